// The terminal list and the output window end to end: the main window listens on a free port in a
// temporary home folder, simulated terminals log in and heartbeat, and their rows, frames, traces,
// raw bytes and log records are checked against what the link and the log writer give; then one
// link is closed by the user and the server is stopped.

#include <QDockWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include "app/CDataParserDlg.h"
#include "app/CMainFrame.h"
#include "app/COutputWnd.h"
#include "app/CTerminalListModel.h"
#include "app/CTerminalView.h"
#include "app/CTrafficListModel.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CReportListView.h"
#include "platform/DateTime.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"
#include "rule/CZelRule.h"

namespace {

const QRgb kRecvColours[3] = {qRgb(173, 224, 181), qRgb(218, 238, 182), qRgb(188, 231, 226)};
const QRgb kSendColours[3] = {qRgb(255, 206, 255), qRgb(255, 180, 255), qRgb(255, 140, 255)};

using GuiTest::CellColour;
using GuiTest::CellText;

// The newest row whose cells in `column` and `column2` are the texts (empty: any), or -1.
int FindRow(QAbstractItemModel* model, int column, const QString& text, int column2 = -1,
            const QString& text2 = QString()) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (CellText(model, row, column) == text && (column2 < 0 || CellText(model, row, column2) == text2)) return row;
    return -1;
}

int TerminalRow(CTerminalListModel* model, const QString& name) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->Row(row).strName == name) return row;
    return -1;
}

bool IsReceived(QAbstractItemModel* frames, int row) {
    return CellText(frames, row, 2, Qt::ToolTipRole) == QStringLiteral("从终端接收的数据");
}

QString Today(CTrafficLog::Kind kind) {
    return GuiTest::CTempHome::TodaysLog(kind);
}

QString Separator(int hyphens) {
    return QStringLiteral("\r\n\r\n") + QString(hyphens, QLatin1Char('-')) + QStringLiteral("\r\n\r\n");
}

QString Line(const tstring& record) {
    return App::FromTString(record) + QStringLiteral("\r\n");
}

}  // namespace

class TrafficTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void CjkFontIsInstalled() {
        QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese: rows would be boxes");
    }

    void TerminalsTheirFramesAndTheLogs() {
        GuiTest::CTempHome home;
        const int port = home.ListenOnFreePort();
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.resize(1400, 900);
        frame.show();
        CTerminalListModel* terminals = frame.GetTerminalView()->GetModel();
        COutputWnd* output = frame.GetOutputWnd();
        CTrafficListModel* frames = output->GetListModel(COutputWnd::TabFrames);
        CTrafficListModel* trace = output->GetListModel(COutputWnd::TabTrace);
        CTrafficListModel* raw = output->GetListModel(COutputWnd::TabRaw);

        // Two terminals from their own addresses; a closed link is not reopened during the test.
        auto simArgs = [port](const char* source, const char* address) {
            return QStringList{QStringLiteral("--connect"),       QStringLiteral("127.0.0.1:%1").arg(port),
                               QStringLiteral("--source-base"),   QString::fromLatin1(source),
                               QStringLiteral("--first-address"), QString::fromLatin1(address),
                               QStringLiteral("--heartbeat"),     QStringLiteral("1"),
                               QStringLiteral("--reconnect"),     QStringLiteral("600")};
        };
        GuiTest::CSimProcess first(simArgs("127.0.0.2", "1"));
        GuiTest::CSimProcess second(simArgs("127.0.0.3", "2"));
        const QString a = QStringLiteral("440100000001");
        const QString b = QStringLiteral("440100000002");
        QTRY_VERIFY_WITH_TIMEOUT(TerminalRow(terminals, a) >= 0 && TerminalRow(terminals, b) >= 0, 20000);
        const int rowA = TerminalRow(terminals, a);
        const int rowB = TerminalRow(terminals, b);
        const QString keyA = CellText(terminals, rowA, 0, Qt::ToolTipRole);
        QVERIFY2(keyA.startsWith(QStringLiteral("127.0.0.2:")), qPrintable(keyA));
        for (int row : {rowA, rowB}) {
            QCOMPARE(CellText(terminals, row, 1), QStringLiteral("在线"));
            QCOMPARE(CellColour(terminals, row), qRgb(0, 255, 0));
            QCOMPARE(terminals->data(terminals->index(row, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        }

        // Frames with their types, from the terminal and to it, and the heartbeats' traces.
        QTRY_VERIFY_WITH_TIMEOUT(FindRow(frames, 1, a, 2, QStringLiteral("心跳帧")) >= 0 &&
                                     FindRow(trace, 2, keyA + QStringLiteral(":终端心跳")) >= 0,
                                 20000);
        QTRY_VERIFY(QRegularExpression(QStringLiteral("^[1-9]\\d*\\|[1-9]\\d*$"))
                        .match(CellText(terminals, rowA, 1, Qt::ToolTipRole))
                        .hasMatch());
        const int login = FindRow(frames, 1, a, 2, QStringLiteral("登录帧"));
        QVERIFY(login >= 0);
        QVERIFY(IsReceived(frames, login));
        QVERIFY(FindRow(frames, 1, a, 2, QStringLiteral("肯定确认帧")) >= 0);
        bstring loginFrame;
        QVERIFY(HexToBytes(App::ToTString(CellText(frames, login, 3)), loginFrame));
        const CFrameParser parser(loginFrame, frame.GetRule()->GetDataSetManager());
        QCOMPARE(CellText(frames, login, 0, Qt::ToolTipRole), a);  // the frame's address
        QCOMPARE(CellText(frames, login, 1, Qt::ToolTipRole), keyA);
        QCOMPARE(CellText(frames, login, 3, Qt::ToolTipRole), App::FromTString(parser.GetParseDetail()));
        QVERIFY(Qt::mightBeRichText(CellText(frames, login, 3, Qt::ToolTipRole)));
        QVERIFY(frames->data(frames->index(login, 4), CTrafficListModel::kButtonRole).toBool());
        // Rows move down as traffic comes in: what is checked later is held by its texts.
        const QString loginTime = CellText(frames, login, 0);
        const QString loginHex = CellText(frames, login, 3);
        for (int row = 0; row < frames->rowCount(); ++row) {
            const QRgb colour = CellColour(frames, row);
            const QRgb* palette = IsReceived(frames, row) ? kRecvColours : kSendColours;
            QVERIFY(colour == palette[0] || colour == palette[1] || colour == palette[2]);
        }
        QVERIFY(FindRow(trace, 2, QStringLiteral("终端已经连接，但未登录")) >= 0);
        QCOMPARE(CellText(trace, FindRow(trace, 2, keyA + QStringLiteral(":终端已经成功登录")), 1), a);
        QVERIFY(raw->rowCount() > 0);

        // The trace entry of the other windows reaches the trace list.
        COutputWnd::TraceLog("OnReadParam", 7, QStringLiteral("读取参数"));
        QCOMPARE(CellText(trace, 0, 1), QStringLiteral("Trace"));
        QCOMPARE(CellText(trace, 0, 2), QStringLiteral("读取参数"));

        // Every row of every list is a record of its log, as CTrafficLog puts it together.
        const QString stream = home.ReadFile(Today(CTrafficLog::Stream));
        QVERIFY(stream.startsWith(Separator(117)));
        for (int row = 0; row < frames->rowCount(); ++row) {
            const tstring record = CTrafficLog::StreamRecord(
                App::ToTString(CellText(frames, row, 0)), App::ToTString(CellText(frames, row, 1)),
                App::ToTString(CellText(frames, row, 2)), IsReceived(frames, row),
                App::ToTString(CellText(frames, row, 3)));
            QVERIFY2(stream.contains(Line(record)), qPrintable(App::FromTString(record)));
        }
        const QString traceLog = home.ReadFile(Today(CTrafficLog::Trace));
        QVERIFY(traceLog.startsWith(Separator(115)));
        for (int row = 0; row < trace->rowCount(); ++row)
            QVERIFY(traceLog.contains(Line(CTrafficLog::TraceRecord(App::ToTString(CellText(trace, row, 0)),
                                                                    App::ToTString(CellText(trace, row, 1)),
                                                                    App::ToTString(CellText(trace, row, 2))))));
        const QString rawLog = home.ReadFile(Today(CTrafficLog::Raw));
        QVERIFY(rawLog.startsWith(Separator(116)));
        for (int row = 0; row < raw->rowCount(); ++row) {
            const bool received = CellText(raw, row, 1, Qt::ToolTipRole) == QStringLiteral("从终端接收的数据");
            QVERIFY(rawLog.contains(Line(CTrafficLog::RawRecord(App::ToTString(CellText(raw, row, 0)),
                                                                App::ToTString(CellText(raw, row, 1)), received,
                                                                App::ToTString(CellText(raw, row, 2))))));
        }
        QVERIFY(home.ReadFile(Today(CTrafficLog::Parse))
                    .contains(App::FromTString(CTrafficLog::ParseRecord(
                        App::ToTString(loginTime), App::ToTString(loginHex), parser.GetParseDetail()))));

        // The row button shows the frame in the parser dialog.
        CReportListView* list = output->GetListView(COutputWnd::TabFrames);
        output->GetTabs()->setCurrentIndex(COutputWnd::TabFrames);
        const QModelIndex button = frames->index(FindRow(frames, 3, loginHex), 4);
        list->scrollTo(button);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->ButtonRect(button).center());
        QVERIFY(output->GetParserDialog()->isVisible());
        QVERIFY(home.ReadFile(QStringLiteral("Logs/ParserTemp.html"))
                    .contains(QStringLiteral("<br><h3>") + loginHex + QStringLiteral("</h3>") +
                              App::FromTString(parser.GetParseDetail())));
        output->GetParserDialog()->hide();

        SavePictures(frame);

        // Closed by the user: pink, with its trace; the other terminal stays green.
        frame.GetServer().StopClient(App::ToTString(keyA));
        QTRY_COMPARE_WITH_TIMEOUT(CellText(terminals, rowA, 1), QStringLiteral("掉线"), 20000);
        QCOMPARE(CellColour(terminals, rowA), qRgb(255, 100, 122));
        QCOMPARE(CellColour(terminals, rowB), qRgb(0, 255, 0));
        // The link is released before it is reported, so the trace names it by its key.
        QTRY_VERIFY(CellText(trace, FindRow(trace, 1, keyA), 2).startsWith(QStringLiteral("连接故障掉线(")));

        // Stopping the server: every row red, and the trace for all terminals.
        frame.OnStartServer();
        QVERIFY(!frame.GetServer().ServerIsRunning());
        QTRY_COMPARE_WITH_TIMEOUT(CellText(terminals, rowB, 1), QStringLiteral("掉线"), 20000);
        QCOMPARE(CellColour(terminals, rowA), qRgb(255, 0, 0));
        QCOMPARE(CellColour(terminals, rowB), qRgb(255, 0, 0));
        QTRY_VERIFY(FindRow(trace, 1, QStringLiteral("所有终端"), 2, QStringLiteral("终端已经退出")) >= 0);
        QVERIFY(boxes.Texts().isEmpty());
    }

private:
    // With VARDEKO_SCREENSHOT_DIR set, pictures of the two panes with traffic go there.
    static void SavePictures(CMainFrame& frame) {
        const QString folder = qEnvironmentVariable("VARDEKO_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        if (auto* dock = qobject_cast<QDockWidget*>(frame.GetTerminalView()->parentWidget())) dock->raise();
        QTest::qWait(200);
        QVERIFY(GuiTest::SaveWidgetPicture(&frame, folder + QStringLiteral("/main-window.png")));
        QVERIFY(GuiTest::SaveWidgetPicture(frame.GetTerminalView(), folder + QStringLiteral("/terminal-list.png")));
        COutputWnd* output = frame.GetOutputWnd();
        for (int tab = 0; tab < COutputWnd::TabCount; ++tab) {
            output->GetTabs()->setCurrentIndex(tab);
            QVERIFY(GuiTest::SaveWidgetPicture(output, folder + QStringLiteral("/output-window-%1.png").arg(tab)));
        }
        output->GetTabs()->setCurrentIndex(COutputWnd::TabFrames);
        // The description of the newest frame as its tooltip shows it.
        CReportListView* list = output->GetListView(COutputWnd::TabFrames);
        const QModelIndex data = list->model()->index(0, 3);
        QToolTip::showText(list->viewport()->mapToGlobal(list->visualRect(data).center()),
                           data.data(Qt::ToolTipRole).toString(), list->viewport());
        QTest::qWait(100);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                QVERIFY(GuiTest::SaveWidgetPicture(widget, folder + QStringLiteral("/frame-tooltip.png")));
        QToolTip::hideText();
    }
};

VARDEKO_GUI_TEST_MAIN(TrafficTest)
#include "TrafficTest.moc"
