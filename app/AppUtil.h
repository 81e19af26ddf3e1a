#pragma once
// Small utilities every window of the workbench uses: the settings file (section Vardeko of
// config/Setting.ini in the home folder), the report and traffic log writer for single records,
// the trace text of the windows, and the one place where message boxes are shown, so that tests
// can answer them instead of blocking.

#include <QMessageBox>
#include <QString>

#include <functional>

#include "platform/Bytes.h"

class QWidget;

namespace App {

/// The home folder (the program's folder unless VARDEKO_HOME or --home names another), ending in '/'.
QString GetAppDirectory();

/// Setting.ini, section "Vardeko": a missing key yields the default.
int ReadSettingInt(const QString& key, int def);
QString ReadSettingString(const QString& key, const QString& def);
/// Writes the value as "%d". True when the file was written.
bool WriteSettingInt(const QString& key, int value);
bool WriteSettingString(const QString& key, const QString& text);

/// Writes `text` and a CR LF into Logs/<fileName> (the folder is made when missing), appending or,
/// with `append` false, replacing the file. UTF-8. False when the file cannot be written.
bool WriteLogText(const QString& text, const QString& fileName, bool append);

/// Wraps an HTML fragment into the description page and writes it to Logs/ParserTemp.html (any old
/// file is removed first; UTF-8 with a charset declaration). Answers the file's path, or an empty
/// text when the file cannot be written.
QString WriteParserPage(const QString& fragment);

/// A frame typed by the user: every line end becomes a space, the text is trimmed and, when it holds
/// no space, taken as contiguous hex and spaced every two characters (`text` is left in that form);
/// then read as hex bytes in the order typed. False when that gives no bytes.
bool ReadTypedHex(QString& text, bstring& out);

QString FromTString(const tstring& text);
tstring ToTString(const QString& text);

/// One message box as the windows ask for it.
struct SMessageBoxCall {
    QString strText;
    QString strTitle;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::Information;
};

/// Shows a modal message box and answers the button pressed. Every user-facing message of the
/// workbench goes through here. When a hook is set (tests), the hook answers instead and nothing
/// is shown.
QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text, const QString& title = QString(),
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::Icon icon = QMessageBox::Information);

using MessageBoxHook = std::function<QMessageBox::StandardButton(const SMessageBoxCall&)>;
/// Replaces the boxes by `hook` (an empty hook shows real boxes again).
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace App
