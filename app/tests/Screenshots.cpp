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
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/AppUtil.h"
#include "app/CAlarmDataView.h"
#include "app/CDataParserDlg.h"
#include "app/CFilePropertyGridProperty.h"
#include "app/CFileTransfer.h"
#include "app/CMainFrame.h"
#include "app/CMenuView.h"
#include "app/COutputWnd.h"
#include "app/CTaskDataView.h"
#include "app/CTerminalView.h"
#include "app/CVardekoView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/WorkbenchGrid.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CRibbonBar.h"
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

// Waits (bounded) until `done` holds, letting the event loop run.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs) QTest::qWait(20);
    return done();
}

// Ticks the first simulated terminal (by link key) in the terminal list: its key, or empty.
tstring TickFirstTerminal(CMainFrame& frame) {
    std::vector<tstring> online;
    frame.GetTerminalView()->GetLoginTerminals(online, 2);
    if (online.empty()) return tstring();
    std::sort(online.begin(), online.end());
    frame.GetTerminalView()->SetCheckClient(online.front());
    return online.front();
}

// The workbench after a read: the first simulated terminal ticked, a few of its communication and
// time parameters ticked in the tree, set ("写数据") and read back ("读数据"), the rows filled from the
// terminal's answers.
QWidget* ShowReadGrid(CMainFrame& frame) {
    const tstring key = TickFirstTerminal(frame);
    if (key.empty()) return nullptr;
    CVardekoView* view = frame.GetView();
    frame.GetRibbonBar()->Invoke(Cmd::kDataReadWrite);
    CXmlTreeCtrl* tree = frame.GetMenuView()->GetTreeCtrl();
    tree->expandAll();
    for (const char16_t* name : {u"主站通信地址", u"APN", u"心跳周期", u"终端时间"}) {
        QTreeWidgetItem* node = nullptr;
        for (QTreeWidgetItemIterator it(tree); *it != nullptr && node == nullptr; ++it)
            if ((*it)->text(0) == QString::fromUtf16(name)) node = *it;
        if (node == nullptr) return nullptr;
        // A tick as the keyboard gives it.
        tree->setFocus();
        tree->setCurrentItem(node);
        QTest::keyClick(tree, Qt::Key_Space);
    }
    CSAPropertyGridCtrl* grid = view->GetGrid();
    CDIPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(grid, App::FromTString(key));
    if (terminal == nullptr) return nullptr;
    const auto point = [&](std::uint32_t di) {
        CDIPropertyGridProperty* group = WorkbenchGrid::FindDIGroup(terminal, di, 4);
        return group != nullptr ? group->FindChild(WorkbenchGrid::PointKey(0)) : nullptr;
    };
    CDIPropertyGridProperty* address = point(0xE0000100);
    CDIPropertyGridProperty* apn = point(0xE0000104);
    CDIPropertyGridProperty* heartbeat = point(0xE0000107);
    if (address == nullptr || address->FindChild(0) == nullptr || apn == nullptr || heartbeat == nullptr)
        return nullptr;
    address->FindChild(0)->SetValue(QStringLiteral("10.18.4.20:9001"));
    apn->SetValue(QStringLiteral("cmnet"));
    heartbeat->SetValue(QStringLiteral("15"));
    view->GetButton(CVardekoView::IdWrite)->click();
    if (!WaitFor([&] { return heartbeat->GetValue() == QStringLiteral("正确"); }, 20000)) return nullptr;
    view->GetButton(CVardekoView::IdRead)->click();
    CDIPropertyGridProperty* clock = point(0xE0000130);
    if (!WaitFor(
            [&] {
                return heartbeat->GetValue() == QStringLiteral("15") && clock != nullptr &&
                       !clock->GetDescription().isEmpty();
            },
            20000))
        return nullptr;
    grid->ExpandAll();
    return &frame;
}

// The view's file-transfer toolbar over its grid, with a file half sent to the first simulated
// terminal, stopped, queried and being resent.
QWidget* ShowFileTransfer(CMainFrame& frame, const QString& folder) {
    if (TickFirstTerminal(frame).empty()) return nullptr;
    CVardekoView* view = frame.GetView();
    // A grid of its own: the groups of earlier pictures go, the tree is unticked.
    view->GetGrid()->RemoveAll();
    frame.GetMenuView()->GetTreeCtrl()->ClearAllChecks();
    frame.GetRibbonBar()->Invoke(Cmd::kFileTransfer);
    CFileTransfer* transfer = view->GetFileTransfer();
    const QString path = folder + QStringLiteral("/firmware-v2.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return nullptr;
    file.write(QByteArray(200 * 1024, '\x5A'));
    file.close();
    GuiTest::CDesktopCapture desktop;
    desktop.AnswerDialog(path);
    transfer->GetButton(CFileTransfer::IdChoose)->click();
    transfer->GetButton(CFileTransfer::IdSend)->click();
    transfer->GetEdit(CFileTransfer::IdFirstSection)->setText(QStringLiteral("0"));
    transfer->GetEdit(CFileTransfer::IdLastSection)->setText(QStringLiteral("199"));
    CSAPropertyGridCtrl* grid = view->GetGrid();
    const auto* group = dynamic_cast<const CFilePropertyGridProperty*>(
        grid->GetPropertyCount() > 0 ? grid->GetProperty(0)->FindSubItemByName(QStringLiteral("文件(firmware-v2.bin)"))
                                     : nullptr);
    QFile::remove(path);
    if (group == nullptr) return nullptr;
    // Some way into the file: a section transfer in progress.
    WaitFor([&] { return group->GetStatus().startsWith(QStringLiteral("段传输：4")); }, 30000);
    // Stopped there, queried (the sections not received are listed), and resumed with them.
    transfer->GetButton(CFileTransfer::IdStop)->click();
    QTest::qWait(500);
    transfer->GetButton(CFileTransfer::IdQuery)->click();
    WaitFor([&] { return group->FindSubItemByData(CFilePropertyGridProperty::kFailedCountRow, true) != nullptr; },
            10000);
    transfer->GetButton(CFileTransfer::IdResendFailed)->click();
    QTest::qWait(300);
    return view;
}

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
    {"workbench-read", ShowReadGrid},
    {"file-transfer", [](CMainFrame& frame) { return ShowFileTransfer(frame, QDir::tempPath()); }},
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
    terminals.Stop();
    boxes.Answer(QMessageBox::Yes);
    return failed == 0 ? 0 : 1;
}
