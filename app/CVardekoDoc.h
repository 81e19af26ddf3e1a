#pragma once
// The workbench's document: it holds nothing and is never saved. The main frame owns the server, the
// rule engine and the panes; the document only completes the single-document arrangement of
// frame, view and document.

class CVardekoDoc {
public:
    CVardekoDoc() = default;
};
