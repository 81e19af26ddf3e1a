#pragma once
// The frame parser dialog "报文解析": a typed frame, or one picked in the traffic log, turned into
// its detailed description. Modeless, owned by the output window.

#include <QDialog>

class CDataParserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDataParserDlg(QWidget* parent = nullptr);
    ~CDataParserDlg() override;

    /// Shows the page at `path` (a file written by WriteParserPage or a StreamParse log), normal
    /// size, centred on the main window and on top.
    void ShowPage(const QString& path);
};
