/*
 * Support code for GUI tests: it isolates the process environment and home folder, finds free
 * loopback ports, runs the simulator as a child process, and intercepts message boxes, file opens
 * and file dialogs through global App hooks. CTempHome points the home folder at a temporary
 * directory and writes settings there, while CSimProcess gathers the child's stdout and stderr in
 * buffers that tests poll. The capture classes install their hooks in the constructor and clear
 * them in the destructor, so only one instance of each should live at a time. The remaining
 * helpers read models, edit property grid rows and navigate or dump the grid's tree.
 */
#include "app/tests/GuiTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "app/CDIPropertyGridProperty.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace GuiTest {

namespace {

// Binds to loopback port 0 so the kernel picks an unused port, reads the chosen port back, then
// closes the socket to free it again; returns 0 if socket, bind or getsockname fails.
int FreePort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The folder name combines the process id and the name, so repeat calls in one process reuse the
// same folder; permissions are owner-only, as the XDG base directory rules require of a runtime
// folder.
QString MakePrivateFolder(const char* name) {
    const QString path =
        QDir::tempPath() + QStringLiteral("/vardeko-gui-%1-%2").arg(::getpid()).arg(QLatin1String(name));
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

}  // namespace

// An existing QT_QPA_PLATFORM is kept, and offscreen is used only when it is unset; the theme and
// home variables are cleared and the XDG folders are redirected so the user's own configuration is
// never read.
void PrepareEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("VARDEKO_HOME");
    qputenv("XDG_RUNTIME_DIR", MakePrivateFolder("runtime").toUtf8());
    qputenv("XDG_CONFIG_HOME", MakePrivateFolder("config").toUtf8());
    qputenv("XDG_DATA_HOME", MakePrivateFolder("data").toUtf8());
}

// Creates the config and Logs subfolders up front so code that writes settings or logs finds them
// present.
CTempHome::CTempHome() {
    m_dir.setAutoRemove(true);
    SetHomeFolder(App::ToTString(m_dir.path()));
    QDir().mkpath(Path() + QStringLiteral("config"));
    QDir().mkpath(Path() + QStringLiteral("Logs"));
}

// Resetting to an empty home folder keeps later code from using the directory after it has been
// removed.
CTempHome::~CTempHome() {
    SetHomeFolder(tstring());
}

// The trailing slash lets callers append relative names directly, as ReadFile and the constructor
// do.
QString CTempHome::Path() const {
    return m_dir.path() + QLatin1Char('/');
}

void CTempHome::SetSetting(const QString& key, const QString& value) {
    ProfileWriteString(kSettingsSection, App::ToTString(key), App::ToTString(value), GetSettingsPath());
}

// Start and end are set to the same port, giving a range of exactly one, e.g. 41234 for both; a
// failed port lookup writes 0.
int CTempHome::ListenOnFreePort() {
    const int port = FreeTcpPort();
    SetSetting(QStringLiteral("StartPort"), QString::number(port));
    SetSetting(QStringLiteral("EndPort"), QString::number(port));
    return port;
}

// A missing file and an empty file both yield an empty string.
QString CTempHome::ReadFile(const QString& relative) const {
    QFile file(Path() + relative);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// Returns a path relative to Path(), named from the current date and time, so it matches the file
// written today.
QString CTempHome::TodaysLog(CTrafficLog::Kind kind) {
    return QStringLiteral("Logs/") + App::FromTString(CTrafficLog::FileName(kind, CDateTime::Now()));
}

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}
int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

// Both streams are appended to buffers as data arrives; a failure to start within 10 seconds is
// not reported here.
CSimProcess::CSimProcess(const QStringList& arguments) {
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_out += m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_err += m_process.readAllStandardError(); });
    m_process.start(QStringLiteral(VARDEKO_SIM_PATH), arguments);
    m_process.waitForStarted(10000);
}

CSimProcess::~CSimProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// qWait runs the event loop, so the readyRead handlers keep filling the buffers; on timeout or
// process exit one last check still counts text printed just before the end. With 1000 ms this is
// about 50 polls of 20 ms.
bool CSimProcess::WaitForOutput(const QString& text, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Output().contains(text)) {
        if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) return Output().contains(text);
        QTest::qWait(20);
    }
    return true;
}

// Drains anything the signal has not yet delivered; the buffer accumulates, so each call returns
// all output since start.
QString CSimProcess::Output() {
    m_out += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_out);
}

QString CSimProcess::Errors() {
    m_err += m_process.readAllStandardError();
    return QString::fromUtf8(m_err);
}

// Asks the process to end, kills it after 10 seconds, then drains both streams so later Output and
// Errors calls include the final text.
void CSimProcess::Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) m_process.kill();
    Output();
    Errors();
}

CMessageBoxCapture::CMessageBoxCapture() {
    // The one-shot action is moved out and cleared before it runs, so it can arm a new one or
    // trigger another box without running twice. Queued answers are used first; otherwise Yes|No
    // gets Yes, Ok|Cancel gets Ok, and Retry|Cancel falls through to Ok.
    App::SetMessageBoxHook([this](const App::SMessageBoxCall& call) {
        m_calls.push_back(call);
        if (m_whileShown) {
            const auto action = std::move(m_whileShown);
            m_whileShown = nullptr;
            action(call);
        }
        if (!m_answers.empty()) {
            const QMessageBox::StandardButton answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::Ok})
            if (call.buttons.testFlag(b)) return b;
        return QMessageBox::Ok;
    });
}

CMessageBoxCapture::~CMessageBoxCapture() {
    App::SetMessageBoxHook({});
}

QStringList CMessageBoxCapture::Texts() const {
    QStringList texts;
    for (const App::SMessageBoxCall& call : m_calls) texts << call.strText;
    return texts;
}

CDesktopCapture::CDesktopCapture() {
    // Every open request is recorded and reported as successful; each file dialog takes the next
    // queued answer, or an empty string once the queue is empty.
    App::SetOpenFileHook([this](const QString& path) {
        m_opened << path;
        return true;
    });
    App::SetFileDialogHook([this](const App::SFileDialogCall& call) {
        m_dialogs.push_back(call);
        if (m_answers.empty()) return QString();
        const QString answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

CDesktopCapture::~CDesktopCapture() {
    App::SetOpenFileHook({});
    App::SetFileDialogHook({});
}

// The link pointer travels in wParam; with a null link only window, message and parameters are
// set, and the link fields keep their defaults.
SLinkEvent LinkEvent(EWindowRole window, UINT message, const void* link, const QString& key, const QString& name,
                     LPARAM lParam) {
    SLinkEvent e;
    e.window = window;
    e.message = message;
    e.wParam = reinterpret_cast<WPARAM>(link);
    e.lParam = lParam;
    if (link == nullptr) return e;
    e.pLink = link;
    e.bHaveLink = true;
    e.strKey = App::ToTString(key);
    e.strName = App::ToTString(name);
    e.strCounts = L"0|0";
    return e;
}

QString CellText(const QAbstractItemModel* model, int row, int column, int role) {
    return model->data(model->index(row, column), role).toString();
}

// A cell without a background brush gives a default QBrush, whose colour is black.
QRgb CellColour(const QAbstractItemModel* model, int row, int column) {
    return model->data(model->index(row, column), Qt::BackgroundRole).value<QBrush>().color().rgb();
}

// Invalid hex gives an empty result, discarding any partly converted bytes.
bstring HexBytes(const char* hex) {
    bstring bytes;
    if (!HexToBytes(std::string(hex), bytes)) bytes.clear();
    return bytes;
}

bool HaveCjkFont() {
    return !QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty();
}

bool SaveWidgetPicture(QWidget* widget, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return widget->grab().save(path, "PNG");
}

// The environment variable wins only when it is set and its folder can be created; otherwise the
// fallback is returned unchanged.
QString PictureFolder(const QString& fallback) {
    const QString named = qEnvironmentVariable("VARDEKO_PICTURES");
    if (named.isEmpty() || !QDir().mkpath(named)) return fallback;
    return QDir(named).absolutePath() + QLatin1Char('/');
}

namespace {

// Ctrl+A then Delete clears any existing text before typing.
void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // ASCII as key presses; other characters arrive the way an input method delivers them.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(edit, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(edit, &commit);
        }
    }
}

}  // namespace

// QPointer guards against the editor being deleted while typing. A non-editable combo needs an
// exact, case-sensitive match, and a miss cancels the edit. Return goes to the focused child
// inside the editor, such as a combo's line edit, and success means the editor closed within 5
// seconds.
bool EditGridValue(CSAPropertyGridCtrl& grid, CPropertyGridProperty* row, const QString& text) {
    if (!grid.EditItem(row)) return false;
    QWidget* const opened = grid.GetOpenEditor();
    QPointer<QWidget> editor = opened;
    if (editor.isNull()) return false;
    if (auto* combo = qobject_cast<QComboBox*>(editor.data())) {
        if (combo->isEditable()) {
            TypeInto(combo->lineEdit(), text);
        } else {
            const int index = combo->findText(text);
            if (index < 0) {
                grid.EndEditItem(false);
                return false;
            }
            combo->setCurrentIndex(index);
        }
    } else {
        TypeInto(qobject_cast<QLineEdit*>(editor.data()), text);
    }
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr && editor->isAncestorOf(focus) ? focus : editor.data(), Qt::Key_Return);
    QElapsedTimer timer;
    timer.start();
    while (grid.GetOpenEditor() == opened && timer.elapsed() < 5000) QTest::qWait(10);
    return grid.GetOpenEditor() != opened;
}

bool WriteCatalogueWithAlarm(const QString& folder) {
    // The shipped catalogue describes the simulator's alarm E2000001 (停电事件: 发生时间, 相别).
    const QString defaults = QStringLiteral(VARDEKO_SUPPORT_CATALOG_DIR "/");
    for (const char* name : {"dataset.xml", "datalist.xml"}) {
        // QFile::copy does not overwrite an existing target, so each file is removed first.
        QFile::remove(folder + QLatin1String(name));
        if (!QFile::copy(defaults + QLatin1String(name), folder + QLatin1String(name))) return false;
    }
    QFile dataset(folder + QStringLiteral("dataset.xml"));
    return dataset.open(QIODevice::ReadOnly) && dataset.readAll().contains("<data id=\"E2000001\" name=\"停电事件\"");
}

CDIPropertyGridProperty* Child(const CPropertyGridProperty* parent, const QString& name) {
    if (parent == nullptr) return nullptr;
    return dynamic_cast<CDIPropertyGridProperty*>(parent->FindSubItemByName(name));
}

// An empty path compares against an empty name; the result is null if any step is missing or is
// not a CDIPropertyGridProperty. For {"A","B"} it finds top-level row A, then its child B.
CDIPropertyGridProperty* At(const CSAPropertyGridCtrl& grid, const QStringList& path) {
    CDIPropertyGridProperty* row = nullptr;
    for (int i = 0; i < grid.GetPropertyCount() && row == nullptr; ++i)
        if (grid.GetProperty(i)->GetName() == path.value(0))
            row = dynamic_cast<CDIPropertyGridProperty*>(grid.GetProperty(i));
    for (int i = 1; i < path.size() && row != nullptr; ++i) row = Child(row, path[i]);
    return row;
}

QStringList Names(const CPropertyGridProperty* group) {
    QStringList names;
    for (int i = 0; group != nullptr && i < group->GetSubItemsCount(); ++i) names << group->GetSubItem(i)->GetName();
    return names;
}

// Indents two spaces per depth and writes name=value for leaves and valued groups. For example, a
// group Net with no value and a child Port=502 gives "Net\n  Port=502\n".
QString Tree(const CPropertyGridProperty* row, int depth) {
    QString out;
    for (int i = 0; row != nullptr && i < row->GetSubItemsCount(); ++i) {
        const CPropertyGridProperty* child = row->GetSubItem(i);
        out += QString(depth * 2, QLatin1Char(' ')) + child->GetName();
        if (!child->IsGroup() || !child->GetValue().isEmpty()) out += QLatin1Char('=') + child->GetValue();
        out += QLatin1Char('\n') + Tree(child, depth + 1);
    }
    return out;
}

}  // namespace GuiTest
