// vardeko_screenshots FOLDER: pictures of the workbench without a display. The main window runs
// offscreen in a temporary home folder with a few simulated terminals online; each entry of the
// table below brings one window forward and saves it as FOLDER/<name>.png. Add an entry to show
// another window.

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QtTest>

#include <cstdio>
#include <functional>

#include "app/AppUtil.h"
#include "app/CDataParserDlg.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/tests/GuiTestSupport.h"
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

struct SPicture {
    const char* szName;
    std::function<QWidget*(CMainFrame&)> show;
};

const SPicture kPictures[] = {
    {"main-window", [](CMainFrame& frame) -> QWidget* { return &frame; }},
    {"parser-dialog", ShowParserDialog},
    {"settings-pane", ShowSettingsPane},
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
                                    QStringLiteral("127.0.2.1"), QStringLiteral("--heartbeat"), QStringLiteral("1")});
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
