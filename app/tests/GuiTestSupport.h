#pragma once
// What the workbench's GUI tests share: an offscreen Qt environment in temporary folders, a home
// folder per test, free ports, simulated terminals as child processes, answered message boxes and
// pictures of windows.

#include <QByteArray>
#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "platform/Bytes.h"
#include "rule/CLinkEvent.h"
#include "rule/CTrafficLog.h"

class CDIPropertyGridProperty;
class CPropertyGridProperty;
class CSAPropertyGridCtrl;
class QAbstractItemModel;
class QWidget;

namespace GuiTest {

/// Prepares the process before Qt starts: the offscreen platform unless another is set, no platform
/// theme, private runtime and configuration folders (the per-user profile lands there), and a
/// temporary home folder. Called by VARDEKO_GUI_TEST_MAIN.
void PrepareEnvironment();

/// A fresh home folder for one test: made the process's home folder, restored at the end.
class CTempHome {
public:
    CTempHome();
    ~CTempHome();
    QString Path() const;  ///< ends in '/'
    /// Writes key=value into config/Setting.ini (section Vardeko).
    void SetSetting(const QString& key, const QString& value);
    QString ReadFile(const QString& relative) const;
    /// Takes a free TCP port as StartPort and EndPort, so that the main frame listens there;
    /// answers the port.
    int ListenOnFreePort();
    /// Today's traffic log of the kind, relative to the home folder ("Logs/StreamData-DD.txt").
    static QString TodaysLog(CTrafficLog::Kind kind);

private:
    QTemporaryDir m_dir;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
/// The same for datagrams.
int FreeUdpPort();

/// A vardeko-sim child process; killed when this object goes.
class CSimProcess {
public:
    explicit CSimProcess(const QStringList& arguments);
    ~CSimProcess();
    /// Waits until standard output holds `text` (true) or the time is up / the process ended.
    bool WaitForOutput(const QString& text, int timeoutMs = 20000);
    QString Output();
    QString Errors();
    QProcess& Process() { return m_process; }
    /// SIGTERM, then waits for the exit (its summary is in Errors() afterwards).
    void Stop();

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

/// Answers every message box while it lives and keeps what was asked. Answers come from the queue
/// given with Answer(); when the queue is empty, the first of Yes/Ok/the box's buttons.
class CMessageBoxCapture {
public:
    CMessageBoxCapture();
    ~CMessageBoxCapture();
    void Answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    /// Runs `action` while the next box is open, before it is answered (as a user acting in another
    /// window meanwhile; the action may run the event loop).
    void WhileShown(std::function<void(const App::SMessageBoxCall&)> action) { m_whileShown = std::move(action); }
    const std::vector<App::SMessageBoxCall>& Calls() const { return m_calls; }
    /// The texts shown, in order.
    QStringList Texts() const;
    void Clear() { m_calls.clear(); }

private:
    std::vector<App::SMessageBoxCall> m_calls;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::function<void(const App::SMessageBoxCall&)> m_whileShown;
};

/// Answers every file-open dialog and takes the files handed to the desktop's default program while
/// it lives. Dialogs take their answers from the queue given with AnswerDialog() (an empty text
/// cancels); with the queue empty they are cancelled.
class CDesktopCapture {
public:
    CDesktopCapture();
    ~CDesktopCapture();
    void AnswerDialog(const QString& path) { m_answers.push_back(path); }
    const std::vector<App::SFileDialogCall>& Dialogs() const { return m_dialogs; }
    /// The files opened with the default program, in order.
    const QStringList& Opened() const { return m_opened; }
    void Clear() {
        m_dialogs.clear();
        m_opened.clear();
    }

private:
    std::vector<App::SFileDialogCall> m_dialogs;
    std::deque<QString> m_answers;
    QStringList m_opened;
};

/// A posted message as a window gets it (no frame taken), for feeding a window's batch handler:
/// the link's key and name, a link identity (null: a message without a link), the parameter.
SLinkEvent LinkEvent(EWindowRole window, UINT message, const void* link, const QString& key, const QString& name,
                     LPARAM lParam = 0);
/// A model cell's data under `role` as text.
QString CellText(const QAbstractItemModel* model, int row, int column, int role = Qt::DisplayRole);
/// The background colour (BackgroundRole) of a model cell.
QRgb CellColour(const QAbstractItemModel* model, int row, int column = 0);

/// Bytes from hex text ("68 10 00 ..."); empty when the text is not hex.
bstring HexBytes(const char* hex);

/// True when a font that can show simplified Chinese is installed (missing glyphs are boxes).
bool HaveCjkFont();

/// Renders the widget offscreen into `path` (PNG). True when written.
bool SaveWidgetPicture(QWidget* widget, const QString& path);

/// The folder for pictures of windows: the one VARDEKO_PICTURES names (made when missing), so that
/// they can be looked at after the run, else `fallback`.
QString PictureFolder(const QString& fallback);

/// Edits a value of a property grid as a user does: opens the row's editor, types the text (or
/// picks it in the drop-down list) and presses Enter. True when the editor opened, took the text
/// and closed again (the grid has announced the change by then).
bool EditGridValue(CSAPropertyGridCtrl& grid, CPropertyGridProperty* row, const QString& text);

/// Writes dataset.xml and datalist.xml into `folder` (a home folder, or the folder of vardeko-sim's
/// --catalog): the shipped catalogue, whose alarm item E2000001 "停电事件" (发生时间 time6, 相别 dec)
/// simulated terminals report with --alarm-every. True when both were written.
bool WriteCatalogueWithAlarm(const QString& folder);

// Reading the groups and rows of a workbench grid (the workbench view, the report panes).
/// The direct sub-item of `parent` named `name`, or null.
CDIPropertyGridProperty* Child(const CPropertyGridProperty* parent, const QString& name);
/// The row at the end of a path of names from the top of the grid, or null.
CDIPropertyGridProperty* At(const CSAPropertyGridCtrl& grid, const QStringList& path);
/// The names of the direct sub-items.
QStringList Names(const CPropertyGridProperty* group);
/// The rows below a group as "name=value" lines (groups without a value by name only), indented by
/// depth: a compact picture of a subtree.
QString Tree(const CPropertyGridProperty* row, int depth = 0);

}  // namespace GuiTest

/// The main of a Qt Test program of the workbench.
#define VARDEKO_GUI_TEST_MAIN(TestClass)                    \
    int main(int argc, char** argv) {                       \
        GuiTest::PrepareEnvironment();                      \
        QApplication app(argc, argv);                       \
        app.setOrganizationName(QStringLiteral("Vardeko")); \
        app.setApplicationName(QStringLiteral("Vardeko"));  \
        TestClass test;                                     \
        return QTest::qExec(&test, argc, argv);             \
    }
