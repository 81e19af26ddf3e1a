// vardeko_screenshots FOLDER: pictures of the workbench without a display. The main window runs
// offscreen in a temporary home folder with a few simulated terminals online, reporting alarms and
// task data; each entry of the table below brings one window forward and saves it as
// FOLDER/<name>.png. Add an entry to show another window.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

#include "app/AppUtil.h"
#include "app/CAlarmDataView.h"
#include "app/CAnswerWalk.h"
#include "app/CDataParserDlg.h"
#include "app/CFilePropertyGridProperty.h"
#include "app/CFileTransfer.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/CTerminalView.h"
#include "app/CTaskDataView.h"
#include "app/CUiMessageTarget.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "link/CClientManager.h"
#include "platform/Bytes.h"
#include "rule/CFrameParser.h"
#include "rule/CZelRule.h"
#include "rule/FrameLayout.h"

namespace {

// A terminal's login (area 440100, terminal 1) as the parser dialog's example.
const char* const kExampleUserData = "C9 00 01 44 01 00 00 00 02 70 00 00 00 10 00 E0";

QWidget* ShowParserDialog(CMainFrame& frame) {
    bstring user;
    HexToBytes(std::string(kExampleUserData), user);
    const bstring bytes = ZelFrame::WrapUserData(user);
    CFrameParser parser(bytes, frame.GetRule()->GetDataSetManager());
    const QString fragment = QStringLiteral("<br><h3>%1</h3>%2")
                                 .arg(App::FromTString(BytesToHex(bytes)), App::FromTString(parser.GetParseDetail()));
    CDataParserDlg* dialog = frame.GetOutputWnd()->GetParserDialog();
    dialog->resize(760, 560);
    dialog->ShowPage(App::WriteParserPage(fragment));
    return dialog;
}

QWidget* ShowSettingsPane(CMainFrame& frame) {
    QDockWidget* pane = frame.GetPane(CMainFrame::kPropertiesPaneId);
    pane->show();
    pane->raise();
    pane->setFloating(true);  // a picture of its own size, not of the column it shares
    pane->resize(420, 600);
    return pane;
}

// The file transfer's toolbar over a grid, as the workbench shows them, with a file half sent to
// the first simulated terminal.
class CFileTransferPicture : public IFileTransferHost, public CWindowAnswerHost {
public:
    explicit CFileTransferPicture(CMainFrame& frame)
        : m_frame(frame),
          m_transfer(&m_page, &m_grid, this),
          m_walk(this),
          m_target(&m_window, EWindowRole::DataView, [this](std::vector<SLinkEvent>& batch) {
              for (const SLinkEvent& e : batch) {
                  if (e.message == WM_CLIENT_RECV) m_walk.OnClientRecv(&m_grid, e);
                  if (e.message == WM_CLIENT_SEND) m_transfer.OnClientTaskSend(e);
              }
          }) {
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&m_page);
        layout->addWidget(&m_grid, 1);
        m_window.resize(900, 520);
        frame.GetRule()->SetDataShowWnd(&m_target);
    }
    ~CFileTransferPicture() override { m_frame.GetRule()->SetDataShowWnd(nullptr); }

    CIocpServer* GetServer() override { return &m_frame.GetServer(); }
    CZelRule* GetRule() override { return m_frame.GetRule(); }
    std::vector<tstring> GetTargetKeys() override {
        std::vector<tstring> keys;
        m_frame.GetTerminalView()->GetLoginTerminals(keys, 1);
        return keys;
    }
    void ClearAll() override { m_grid.RemoveAll(); }
    bool OnFileAnswer(SAnswerFrame& answer) override { return m_transfer.OnFileAnswer(answer); }

    QWidget* Show(const QString& folder) {
        std::vector<tstring> online;
        m_frame.GetTerminalView()->GetLoginTerminals(online, 2);
        if (online.empty()) return nullptr;
        m_frame.GetTerminalView()->SetCheckClient(online.front());
        const QString path = folder + QStringLiteral("/firmware-v2.bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return nullptr;
        file.write(QByteArray(200 * 1024, '\x5A'));
        file.close();
        GuiTest::CDesktopCapture desktop;
        desktop.AnswerDialog(path);
        m_transfer.GetButton(CFileTransfer::IdChoose)->click();
        m_transfer.GetButton(CFileTransfer::IdSend)->click();
        m_transfer.GetEdit(CFileTransfer::IdFirstSection)->setText(QStringLiteral("0"));
        m_transfer.GetEdit(CFileTransfer::IdLastSection)->setText(QStringLiteral("199"));
        // Some way into the file: a section transfer in progress.
        QElapsedTimer waited;
        waited.start();
        const auto* group = dynamic_cast<const CFilePropertyGridProperty*>(
            m_grid.GetPropertyCount() > 0
                ? m_grid.GetProperty(0)->FindSubItemByName(QStringLiteral("文件(firmware-v2.bin)"))
                : nullptr);
        if (group == nullptr) return nullptr;
        while (waited.elapsed() < 30000 && !group->GetStatus().startsWith(QStringLiteral("段传输：4")))
            QTest::qWait(20);
        // Stopped there, queried (the sections not received are listed), and resumed with them.
        m_transfer.GetButton(CFileTransfer::IdStop)->click();
        QTest::qWait(500);
        m_transfer.GetButton(CFileTransfer::IdQuery)->click();
        while (waited.elapsed() < 40000 &&
               group->FindSubItemByData(CFilePropertyGridProperty::kFailedCountRow, true) == nullptr)
            QTest::qWait(20);
        m_transfer.GetButton(CFileTransfer::IdResendFailed)->click();
        QTest::qWait(300);
        QFile::remove(path);
        m_window.show();
        return &m_window;
    }

private:
    CMainFrame& m_frame;
    QWidget m_window;
    QWidget m_page;
    CSAPropertyGridCtrl m_grid;
    CFileTransfer m_transfer;
    CAnswerWalk m_walk;
    CUiMessageTarget m_target;
};

// Lives until the main frame goes (it is the frame's data view while it lives).
std::unique_ptr<CFileTransferPicture> g_pFilePicture;
// A report pane on its own, its groups expanded.
QWidget* ShowReportPane(CMainFrame& frame, int paneId, CReportDataView* view) {
    QDockWidget* pane = frame.GetPane(paneId);
    pane->show();
    pane->raise();
    pane->setFloating(true);
    pane->resize(560, 680);
    if (view->ExpandsNext()) view->OnCommand(CReportDataView::IdExpandCollapse);
    return pane;
}

struct SPicture {
    const char* szName;
    std::function<QWidget*(CMainFrame&)> show;
};

const SPicture kPictures[] = {
    {"main-window", [](CMainFrame& frame) -> QWidget* { return &frame; }},
    {"parser-dialog", ShowParserDialog},
    {"settings-pane", ShowSettingsPane},
    {"file-transfer",
     [](CMainFrame& frame) -> QWidget* {
         g_pFilePicture = std::make_unique<CFileTransferPicture>(frame);
         return g_pFilePicture->Show(QDir::tempPath());
     }},
    {"alarm-pane",
     [](CMainFrame& frame) { return ShowReportPane(frame, CMainFrame::kAlarmPaneId, frame.GetAlarmDataView()); }},
    {"task-pane",
     [](CMainFrame& frame) { return ShowReportPane(frame, CMainFrame::kTaskPaneId, frame.GetTaskDataView()); }},
};

}  // namespace

int main(int argc, char** argv) {
    GuiTest::PrepareEnvironment();
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Vardeko"));
    app.setApplicationName(QStringLiteral("Vardeko"));
    const QString folder =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots")).absolutePath();
    if (!GuiTest::HaveCjkFont()) {
        std::fprintf(stderr, "vardeko_screenshots: no font for simplified Chinese installed (fonts-wqy-microhei)\n");
        return 1;
    }

    GuiTest::CTempHome home;
    GuiTest::CMessageBoxCapture boxes;
    // The workbench and the terminals share a catalogue that lays out the alarms they report.
    if (!GuiTest::WriteCatalogueWithAlarm(home.Path())) {
        std::fprintf(stderr, "vardeko_screenshots: cannot write the catalogue into %s\n", qPrintable(home.Path()));
        return 1;
    }
    const int port = GuiTest::FreeTcpPort();
    home.SetSetting(QStringLiteral("StartPort"), QString::number(port));
    home.SetSetting(QStringLiteral("EndPort"), QString::number(port));
    CMainFrame frame;
    if (!frame.Create() || !frame.GetServer().ServerIsRunning()) {
        std::fprintf(stderr, "vardeko_screenshots: the workbench did not start listening on port %d\n", port);
        return 1;
    }
    frame.show();

    GuiTest::CSimProcess terminals({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                                    QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--source-base"),
                                    QStringLiteral("127.0.2.1"), QStringLiteral("--heartbeat"), QStringLiteral("1"),
                                    QStringLiteral("--catalog"), home.Path(), QStringLiteral("--alarm-every"),
                                    QStringLiteral("2"), QStringLiteral("--task-every"), QStringLiteral("2")});
    CClientMap& links = frame.GetServer().GetClientManager().GetClientMap();
    QElapsedTimer waited;
    waited.start();
    while (links.Count() < 3 && waited.elapsed() < 30000) QTest::qWait(50);
    if (links.Count() < 3) {
        std::fprintf(stderr, "vardeko_screenshots: the simulated terminals did not come online\n%s",
                     qPrintable(terminals.Errors()));
        return 1;
    }
    QTest::qWait(3000);  // logins, heartbeats and their answers reach the panes; timer 1 maximises
    frame.showNormal();
    frame.resize(1440, 900);
    QTest::qWait(100);
    frame.ResetPaneSizes();
    QTest::qWait(300);

    int failed = 0;
    for (const SPicture& picture : kPictures) {
        QWidget* window = picture.show(frame);
        QTest::qWait(300);
        const QString path = QStringLiteral("%1/%2.png").arg(folder, QLatin1String(picture.szName));
        if (window != nullptr && GuiTest::SaveWidgetPicture(window, path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "vardeko_screenshots: could not write %s\n", qPrintable(path));
            ++failed;
        }
    }
    g_pFilePicture.reset();
    terminals.Stop();
    boxes.Answer(QMessageBox::Yes);
    return failed == 0 ? 0 : 1;
}
