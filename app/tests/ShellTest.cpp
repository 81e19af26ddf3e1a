// The workbench shell end to end: the main window in a temporary home folder, a simulated
// terminal against its listen server, the close confirmation.

#include <QtTest>

#include "app/CMainFrame.h"
#include "app/tests/GuiTestSupport.h"
#include "link/CClientManager.h"

class ShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CjkFontIsInstalled() {
        QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese: labels would be boxes");
    }

    void ListensOnTheStoredPortsAndKeepsLinksWhenCloseIsDeclined() {
        GuiTest::CTempHome home;
        const int port = GuiTest::FreeTcpPort();
        home.SetSetting(QStringLiteral("StartPort"), QString::number(port));
        home.SetSetting(QStringLiteral("EndPort"), QString::number(port));
        GuiTest::CMessageBoxCapture boxes;

        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.show();
        QVERIFY(frame.GetServer().ServerIsRunning());
        QCOMPARE(frame.windowTitle(), QStringLiteral("Zel计量自动化上行规约2013版调试软件V1.16-20160729"));

        GuiTest::CSimProcess sim({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                                  QStringLiteral("--heartbeat"), QStringLiteral("1")});
        CClientMap& map = frame.GetServer().GetClientManager().GetClientMap();
        QTRY_COMPARE_WITH_TIMEOUT(map.Count(), std::size_t{1}, 20000);

        boxes.Answer(QMessageBox::No);
        QVERIFY(!frame.close());
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("您选择了退出程序，确定要退出程序吗？")});
        QCOMPARE(boxes.Calls().front().strTitle, QStringLiteral("退出程序确认"));
        QVERIFY(frame.GetServer().ServerIsRunning());
        QCOMPARE(map.Count(), std::size_t{1});

        boxes.Answer(QMessageBox::Yes);
        QVERIFY(frame.close());
        QVERIFY(!frame.GetServer().ServerIsRunning());
    }
};

VARDEKO_GUI_TEST_MAIN(ShellTest)
#include "ShellTest.moc"
