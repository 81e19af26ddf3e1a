// The settings pane "参数属性": its rows and defaults, edits that are stored and reach the rule
// engine, refusals that store nothing, and the link type handed to the main frame.

#include <QDockWidget>
#include <QFile>
#include <QRegularExpression>
#include <QTreeView>
#include <QtTest>

#include <functional>

#include "app/CMainFrame.h"
#include "app/CPropertiesWnd.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "rule/CZelRule.h"

namespace {

using Row = CPropertyGridProperty;

QString Setting(const char* key) {
    return App::ReadSettingString(QString::fromUtf8(key), QStringLiteral("<none>"));
}

// The rows' names in grid order, groups included.
void CollectNames(const Row* row, QStringList& names) {
    // Names are collected pre-order, each row before its sub-items, so a group's name comes before
    // the names of its rows, as in the list compared below.
    names << row->GetName();
    for (int i = 0; i < row->GetSubItemsCount(); ++i) CollectNames(row->GetSubItem(i), names);
}

// Each int is cut to uint8_t. For example {1, 0xA0} gives the two bytes 0x01 and 0xA0.
bstring Bytes(std::initializer_list<int> values) {
    bstring bytes;
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// kSixteenBytes holds exactly sixteen bytes. Its last byte contains letters, so a change of case
// made during storage shows in the stored text.
const QString kSixteenBytes = QStringLiteral("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F A0");

// A pane with its own rule engine, shown so that its rows can be edited.
struct SPane {
    // rule is declared before pane, so the engine outlives the pane that holds its address through
    // SetRule.
    CZelRule rule;
    CPropertiesWnd pane;
    SPane() {
        pane.SetRule(&rule);
        pane.resize(360, 560);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
    }
    // Edit types text into the row's editor inside the grid. It reports whether the grid took the
    // text, not whether the pane stored it: refused texts still return true.
    bool Edit(int id, const QString& text) { return GuiTest::EditGridValue(*pane.GetGrid(), pane.FindRow(id), text); }
};

}  // namespace

class PropertiesWndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void RowsDefaultsAndDescriptions() {
        GuiTest::CTempHome home;
        // This pane has no rule engine and is never shown, so every row and default checked here
        // comes from construction alone.
        CPropertiesWnd pane;
        CSAPropertyGridCtrl* grid = pane.GetGrid();
        QStringList names;
        for (int i = 0; i < grid->GetPropertyCount(); ++i) CollectNames(grid->GetProperty(i), names);
        QCOMPARE(names,
                 QString::fromUtf8("服务参数|链路方式|规约参数|主站地址A3|消息验证码PW|区域码|启动帧发送时标获取方式|"
                                   "时间标签TPV|自动取发送时间|输入发送时标|传输延时时间(分)|FCV是否有效|"
                                   "TCP连接是否要登录|规约测试参数|终端登录确认|终端心跳确认|终端告警确认|"
                                   "终端任务确认")
                     .split(QLatin1Char('|')));
        QVERIFY(grid->GetTreeView()->isHeaderHidden());
        QVERIFY(grid->IsDescriptionAreaEnabled());
        QCOMPARE(grid->GetTreeView()->accessibleName(), QStringLiteral("参数属性"));
        // Every top-level group must start expanded.
        for (int i = 0; i < grid->GetPropertyCount(); ++i) QVERIFY(grid->GetProperty(i)->IsExpanded());

        // Yes/no rows count as lists too. The checks below expect IsList to be true for both YesNo
        // and List rows.
        enum Kind { Text, YesNo, List };
        const struct {
            int id;
            Kind kind;
            const char* value;
            const char* description;
        } rows[] = {
            {CPropertiesWnd::IdLinkType, List, "TCP", "链路方式：TCP或UDP，改变需重启服务器"},
            {CPropertiesWnd::IdStationAddr, Text, "1", "设置主站地址A3 1~250个主站地址MSA，251~255地址保留给主站使用"},
            {CPropertiesWnd::IdPwd, Text, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
             "消息认证码字段PW用于重要下行报文中，由16字节组成"},
            {CPropertiesWnd::IdAreaCode, Text, "440100", "默认区域码，用于UDP等，仅在连接时设置为默认区域码"},
            {CPropertiesWnd::IdTpv, YesNo, "否", "报文是否带时间标签"},
            {CPropertiesWnd::IdTpType, YesNo, "是", "取报文发送当前时标"},
            {CPropertiesWnd::IdTpTime, Text, nullptr, "日时分秒，格式：16 10:23:23"},
            {CPropertiesWnd::IdTpDelay, Text, "0", "允许传输延时时间为“0”，则从动站不进行上述两项的判断"},
            {CPropertiesWnd::IdFcv, YesNo, "是", "帧计数位FCV是否有效"},
            {CPropertiesWnd::IdClientLogin, YesNo, "是", "TCP连接方式是否需要登录"},
            {CPropertiesWnd::IdLoginType, List, "确认", "终端登录是否确认"},
            {CPropertiesWnd::IdHeartBeatType, List, "确认", "终端心跳是否确认"},
            {CPropertiesWnd::IdAlarmType, List, "确认", "终端主动上送告警是否确认"},
            {CPropertiesWnd::IdTaskType, List, "确认", "终端主动上送任务是否确认"},
        };
        // A row whose expected value is nullptr skips the value check. That is the time label,
        // whose default depends on the clock and is matched by a pattern after the loop.
        for (const auto& r : rows) {
            const Row* row = pane.FindRow(r.id);
            QVERIFY(row != nullptr);
            QCOMPARE(row->GetDescription(), QString::fromUtf8(r.description));
            if (r.value != nullptr) QCOMPARE(row->GetValue(), QString::fromUtf8(r.value));
            QCOMPARE(row->IsYesNo(), r.kind == YesNo);
            QCOMPARE(row->IsList(), r.kind != Text);
            // No row takes free text, and every row starts enabled.
            QVERIFY(!row->IsAllowEdit());
            QVERIFY(row->IsEnabled());
        }
        // The time label: day, hour, minute and second of now, as the time codec shows them.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(pane.FindRow(CPropertiesWnd::IdTpTime)->GetValue())
                    .hasMatch());
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdLinkType)->GetOptions(), (QStringList{"TCP", "UDP"}));
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdTaskType)->GetOptions(),
                 (QStringList{QStringLiteral("确认"), QStringLiteral("否认"), QStringLiteral("不响应")}));
    }

    void StoredValuesAreShown() {
        GuiTest::CTempHome home;
        // An empty stored address falls back to the default "1".
        home.SetSetting(QStringLiteral("StationAddr"), QString());  // empty: the default
        home.SetSetting(QStringLiteral("Pwd"), kSixteenBytes);
        home.SetSetting(QStringLiteral("Fcv"), QStringLiteral("0"));
        home.SetSetting(QStringLiteral("LinkType"), QStringLiteral("UDP"));
        home.SetSetting(QStringLiteral("HeartBeatType"), QStringLiteral("不响应"));
        CPropertiesWnd pane;
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdStationAddr)->GetValue(), QStringLiteral("1"));
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdPwd)->GetValue(), kSixteenBytes);
        // A stored "0" reads as No in a yes/no row.
        QVERIFY(!pane.FindRow(CPropertiesWnd::IdFcv)->GetBool());
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdLinkType)->GetValue(), QStringLiteral("UDP"));
        QCOMPARE(pane.FindRow(CPropertiesWnd::IdHeartBeatType)->GetValue(), QStringLiteral("不响应"));
    }

    // Each edit is stored in its form and passed to the rule engine; a rule engine reading the
    // file afterwards comes to the same settings.
    void EditsAreStoredAndReachTheRuleEngine() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SPane p;
        CZelRule& rule = p.rule;
        const struct {
            int id;
            QString text;
            const char* key;
            QString stored;
            // reached reads the rule engine's getter for the edited setting after the edit, to
            // show the value got there and not only into the file.
            std::function<bool()> reached;
        } edits[] = {
            {CPropertiesWnd::IdStationAddr, QStringLiteral("0"), "StationAddr", QStringLiteral("0"),
             [&] { return rule.GetStationAddr() == 0; }},
            {CPropertiesWnd::IdStationAddr, QStringLiteral(" 250 "), "StationAddr", QStringLiteral("250"),
             [&] { return rule.GetStationAddr() == 250; }},
            // Typed most significant first, in lower case: stored normalised, bytes in typed order.
            {CPropertiesWnd::IdPwd, kSixteenBytes.toLower(), "Pwd", kSixteenBytes,
             [&] {
                 // The rule keeps the bytes in typed order: 01 first and A0 last.
                 return rule.GetPwd() == Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xA0});
             }},
            {CPropertiesWnd::IdTpv, QStringLiteral("是"), "Tpv", QStringLiteral("1"),
             [&] { return rule.GetTPV() == 1; }},
            {CPropertiesWnd::IdTpType, QStringLiteral("否"), "TpType", QStringLiteral("0"),
             [&] { return rule.GetTpType() == 0; }},
            {CPropertiesWnd::IdTpTime, QStringLiteral("16 10:23:05"), "TPTime", QStringLiteral("16 10:23:05"),
             [&] {
                 // "16 10:23:05" becomes seconds, minutes, hours and day, in that order. The
                 // decimal digits of each field are packed as the two hex digits of one byte, so
                 // 23 minutes becomes 0x23.
                 return rule.GetTPTime() == Bytes({0x05, 0x23, 0x10, 0x16});
             }},
            {CPropertiesWnd::IdTpDelay, QStringLiteral("5"), "TPDelay", QStringLiteral("5"),
             [&] { return rule.GetTPTDelay() == 5; }},
            {CPropertiesWnd::IdFcv, QStringLiteral("否"), "Fcv", QStringLiteral("0"),
             [&] { return rule.GetFCV() == 0; }},
            {CPropertiesWnd::IdClientLogin, QStringLiteral("否"), "ClientLogin", QStringLiteral("0"),
             [&] { return rule.GetTCPClientLogin() == 0; }},
            {CPropertiesWnd::IdAreaCode, QStringLiteral("440300"), "AreaCode", QStringLiteral("440300"),
             [&] { return rule.GetAreaCode() == 440300; }},
            {CPropertiesWnd::IdLoginType, QStringLiteral("否认"), "LoginType", QStringLiteral("否认"),
             [&] { return rule.GetLoginConfirmType() == CZelRule::ConfirmNo; }},
            {CPropertiesWnd::IdHeartBeatType, QStringLiteral("不响应"), "HeartBeatType", QStringLiteral("不响应"),
             [&] { return rule.GetHeartBeatConfirmType() == CZelRule::ConfirmNone; }},
            {CPropertiesWnd::IdAlarmType, QStringLiteral("否认"), "AlarmType", QStringLiteral("否认"),
             [&] { return rule.GetAlarmConfirmType() == CZelRule::ConfirmNo; }},
            {CPropertiesWnd::IdTaskType, QStringLiteral("不响应"), "TaskType", QStringLiteral("不响应"),
             [&] { return rule.GetTaskConfirmType() == CZelRule::ConfirmNone; }},
            {CPropertiesWnd::IdLinkType, QStringLiteral("UDP"), "LinkType", QStringLiteral("UDP"), [] { return true; }},
        };
        // what labels a failure with the key and the typed text, so the failing case can be told
        // apart.
        for (const auto& e : edits) {
            const QByteArray what = QByteArray(e.key) + " <- " + e.text.toUtf8();
            QVERIFY2(p.Edit(e.id, e.text), what.constData());
            // The stored form is normalised: " 250 " is trimmed to "250", 是/否 become "1"/"0", and
            // the lower-case password is stored in upper case.
            QCOMPARE(Setting(e.key), e.stored);
            QVERIFY2(e.reached(), what.constData());
            const Row* row = p.pane.FindRow(e.id);
            // Yes/no rows keep showing the typed 是/否; all other rows show the normalised stored
            // text.
            QCOMPARE(row->GetValue(), row->IsYesNo() ? e.text : e.stored);  // texts: the stored form
        }
        // Across all these edits, only the link type change raises a box, the request to restart
        // the service, and it raises it once.
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("请重新启动服务")});

        // A fresh engine that reads only the settings file must come to the same values. This
        // proves the stored forms are ones the rule engine reads back.
        CZelRule reread;
        reread.ReadSettings();
        QCOMPARE(reread.GetStationAddr(), rule.GetStationAddr());
        QCOMPARE(reread.GetPwd(), rule.GetPwd());
        QCOMPARE(reread.GetTPV(), rule.GetTPV());
        QCOMPARE(reread.GetTpType(), rule.GetTpType());
        QCOMPARE(reread.GetTPTime(), rule.GetTPTime());
        QCOMPARE(reread.GetTPTDelay(), rule.GetTPTDelay());
        QCOMPARE(reread.GetFCV(), rule.GetFCV());
        QCOMPARE(reread.GetTCPClientLogin(), rule.GetTCPClientLogin());
        QCOMPARE(reread.GetAreaCode(), rule.GetAreaCode());
        QCOMPARE(reread.GetLoginConfirmType(), rule.GetLoginConfirmType());
        QCOMPARE(reread.GetHeartBeatConfirmType(), rule.GetHeartBeatConfirmType());
        QCOMPARE(reread.GetAlarmConfirmType(), rule.GetAlarmConfirmType());
        QCOMPARE(reread.GetTaskConfirmType(), rule.GetTaskConfirmType());
    }

    void RefusedTextsStayInTheRowAndNothingIsStored() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SPane p;
        // Known good values are set first, so each refusal can be shown to keep them in the file
        // and in the rule engine.
        QVERIFY(p.Edit(CPropertiesWnd::IdStationAddr, QStringLiteral("9")));
        QVERIFY(p.Edit(CPropertiesWnd::IdPwd, kSixteenBytes));
        QVERIFY(p.Edit(CPropertiesWnd::IdTpTime, QStringLiteral("16 10:23:23")));
        const QString file = home.ReadFile(QStringLiteral("config/Setting.ini"));
        const bstring pwd = p.rule.GetPwd();
        const bstring time = p.rule.GetTPTime();

        // Every refused station address gets the same range message, whether it is out of range,
        // negative, not a number or too large for any integer.
        const QString range = QStringLiteral("主站地址用户设置范围为1-250。251-255地址范围保留给主站任务使用！");
        const struct {
            int id;
            QString text;
            QString message;
        } refusals[] = {
            {CPropertiesWnd::IdStationAddr, QStringLiteral("251"), range},
            {CPropertiesWnd::IdStationAddr, QStringLiteral("-1"), range},
            {CPropertiesWnd::IdStationAddr, QStringLiteral("abc"), range},
            {CPropertiesWnd::IdStationAddr, QStringLiteral("99999999999"), range},
            {CPropertiesWnd::IdPwd, QStringLiteral("zz 01"), QStringLiteral("认证码无效")},
            {CPropertiesWnd::IdPwd, QStringLiteral("01 02 03"), QStringLiteral("认证码无效")},  // fewer than 16
            {CPropertiesWnd::IdPwd, kSixteenBytes + QStringLiteral(" 11"), QStringLiteral("认证码无效")},  // 17
            {CPropertiesWnd::IdTpTime, QStringLiteral("32 10:00:00"), QStringLiteral("时标无效")},
            {CPropertiesWnd::IdTpTime, QStringLiteral("16 25:00:00"), QStringLiteral("时标无效")},
            {CPropertiesWnd::IdTpTime, QStringLiteral("时间"), QStringLiteral("时标无效")},
        };
        for (const auto& r : refusals) {
            boxes.Clear();
            // The grid takes the refused text; the refusal comes afterwards from the pane, as a
            // message box.
            QVERIFY(p.Edit(r.id, r.text));
            QCOMPARE(boxes.Texts(), QStringList{r.message});
            // The refused text stays in the row and is not put back, while the file and the rule
            // engine keep the previous values.
            QCOMPARE(p.pane.FindRow(r.id)->GetValue(), r.text);
            QCOMPARE(home.ReadFile(QStringLiteral("config/Setting.ini")), file);
            QCOMPARE(p.rule.GetStationAddr(), static_cast<unsigned char>(9));
            QCOMPARE(p.rule.GetPwd(), pwd);
            QCOMPARE(p.rule.GetTPTime(), time);
        }
    }

    void WithoutARuleEngineNothingHappens() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        CPropertiesWnd pane;
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Without a rule engine, even the out-of-range address 251 raises no box, and the area
        // code is not stored.
        QVERIFY(GuiTest::EditGridValue(*pane.GetGrid(), pane.FindRow(CPropertiesWnd::IdStationAddr), "251"));
        QVERIFY(GuiTest::EditGridValue(*pane.GetGrid(), pane.FindRow(CPropertiesWnd::IdAreaCode), "1"));
        QVERIFY(boxes.Texts().isEmpty());
        QCOMPARE(Setting("AreaCode"), QStringLiteral("<none>"));
    }

    void AnUnwritableSettingsFileIsReported() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        // A folder at the settings file's path makes every write to that file fail.
        QVERIFY(QDir().mkpath(home.Path() + QStringLiteral("config/Setting.ini")));  // a folder: no file can go there
        SPane p;
        QVERIFY(p.Edit(CPropertiesWnd::IdAreaCode, QStringLiteral("440300")));
        QCOMPARE(boxes.Texts().size(), 1);
        // Only the start of the message is fixed; the text after it may vary.
        QVERIFY(boxes.Texts().front().startsWith(QStringLiteral("参数保存失败")));
        // The link type is not announced as changed when it could not be kept.
        boxes.Clear();
        QVERIFY(p.Edit(CPropertiesWnd::IdLinkType, QStringLiteral("UDP")));
        // When storage fails, the link type edit must not ask for a restart.
        QVERIFY(!boxes.Texts().contains(QStringLiteral("请重新启动服务")));
    }

    // In the workbench: the frame's rule engine takes the edits; the link type goes to the frame and
    // the running server keeps running.
    void InTheMainFrame() {
        GuiTest::CTempHome home;
        home.ListenOnFreePort();
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        // Create must succeed before the frame is shown and its pane looked up.
        QVERIFY(frame.Create());
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // The server runs from the start, so the end of the test can show that a link type change
        // leaves it running.
        QVERIFY(frame.GetServer().ServerIsRunning());
        CPropertiesWnd* pane = frame.GetPropertiesWnd();
        QVERIFY(pane != nullptr);
        // When the pane's parent is a dock widget it is raised. QTRY_VERIFY then waits, because
        // the pane becomes visible through the event loop.
        if (auto* dock = qobject_cast<QDockWidget*>(pane->parentWidget())) dock->raise();
        QTRY_VERIFY(pane->isVisible());

        QVERIFY(GuiTest::EditGridValue(*pane->GetGrid(), pane->FindRow(CPropertiesWnd::IdStationAddr), "7"));
        // The edit reaches the frame's own rule engine, not a separate one.
        QCOMPARE(frame.GetRule()->GetStationAddr(), static_cast<unsigned char>(7));
        // The frame's link type starts as TCP, so the change to UDP that follows is visible.
        QCOMPARE(frame.GetLinkType(), static_cast<int>(CMainFrame::LinkTcp));
        QVERIFY(GuiTest::EditGridValue(*pane->GetGrid(), pane->FindRow(CPropertiesWnd::IdLinkType), "UDP"));
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("请重新启动服务")});
        QCOMPARE(frame.GetLinkType(), static_cast<int>(CMainFrame::LinkUdp));
        QCOMPARE(Setting("LinkType"), QStringLiteral("UDP"));
        // Changing the link type only stores it, tells the frame and asks for a restart; the
        // server keeps running.
        QVERIFY(frame.GetServer().ServerIsRunning());
        QVERIFY(GuiTest::EditGridValue(*pane->GetGrid(), pane->FindRow(CPropertiesWnd::IdLinkType), "TCP"));
        // Going back to TCP updates the frame again, so the frame follows every change and not
        // only the first one.
        QCOMPARE(frame.GetLinkType(), static_cast<int>(CMainFrame::LinkTcp));
    }

    void PictureOfThePane() {
        // Without a CJK font the Chinese row names would not render, so the picture is only taken
        // when such a font exists.
        QVERIFY(GuiTest::HaveCjkFont());
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SPane p;
        QVERIFY(p.Edit(CPropertiesWnd::IdStationAddr, QStringLiteral("5")));
        QVERIFY(p.Edit(CPropertiesWnd::IdLoginType, QStringLiteral("否认")));
        // A current row is set, so the description area in the picture shows that row's text.
        p.pane.GetGrid()->SetCurrentProperty(p.pane.FindRow(CPropertiesWnd::IdTpDelay));
        const QString path = GuiTest::PictureFolder(home.Path()) + QStringLiteral("settings-pane.png");
        QVERIFY(GuiTest::SaveWidgetPicture(&p.pane, path));
        QVERIFY(!QImage(path).isNull());
    }
};

VARDEKO_GUI_TEST_MAIN(PropertiesWndTest)
#include "PropertiesWndTest.moc"
