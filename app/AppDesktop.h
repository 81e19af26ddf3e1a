#pragma once
// What the windows ask of the desktop and of the window tree: opening a file with the desktop's
// default program, the file-open dialog (both replaceable, so that tests answer them instead of a
// person), and finding the main frame from any window.

#include <QString>

#include <functional>

class QObject;
class QWidget;
class CMainFrame;

namespace App {

/// Opens the file with the program the desktop associates with it. True when it was handed over.
bool OpenWithDefaultProgram(const QString& path);

/// The file-open dialog: answers the chosen file, or an empty text when the user cancelled.
/// `startPath` names the folder and file name it starts at; `filter` is Qt's form ("日志数据(*.txt)").
QString GetOpenFileName(QWidget* parent, const QString& title, const QString& startPath, const QString& filter);

/// One file-open dialog as a window asks for it.
struct SFileDialogCall {
    QString strTitle;
    QString strStartPath;
    QString strFilter;
};

using OpenFileHook = std::function<bool(const QString& path)>;
using FileDialogHook = std::function<QString(const SFileDialogCall& call)>;
/// Replace the default program and the dialog by hooks (empty hooks restore the real ones).
void SetOpenFileHook(OpenFileHook hook);
void SetFileDialogHook(FileDialogHook hook);

/// The main frame `from` belongs to (its parent chain, so a floating pane still finds it); with a
/// null `from` the first main frame among the top-level windows. Null when there is none.
CMainFrame* FindMainFrame(const QObject* from = nullptr);

}  // namespace App
