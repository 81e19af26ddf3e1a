// The data-item workbench against simulated terminals: the toolbar, ticking items in the tree for the
// terminals ticked in the terminal list, the requests of every read AFN, writes, typed frames,
// clearing, the context menu and count editing. What the terminals receive is read from the
// simulator's own print of every frame.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/CFilePropertyGridProperty.h"
#include "app/CFileTransfer.h"
#include "app/CItemWalk.h"
#include "app/CMainFrame.h"
#include "app/CMenuView.h"
#include "app/COutputWnd.h"
#include "app/CTerminalView.h"
#include "app/CTrafficListModel.h"
#include "app/CVardekoView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/WorkbenchGrid.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CRibbonBar.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "rule/CZelRule.h"

namespace {

// A catalogue with an item of every shape, and the tree that reads and writes them with every AFN.
const char* const kDataset = R"(<?xml version="1.0" encoding="UTF-8"?>
<dataset><group>
  <data id="E0000100" name="主站通信地址">
    <item name="通信地址" type="channel" len="8"/>
    <item name="通信通道类型" type="dec" len="1" listid="0" default="4"/>
  </data>
  <data id="E0000107" name="心跳周期"><item name="心跳周期" type="bcd" len="1"/></data>
  <data id="E0000130" name="终端时间"><item name="终端时间" type="time6" len="6" default="TIMENOW"/></data>
  <data id="E0000A20" name="费率电价">
    <item name="费率数" type="dec" len="1"><item name="费率电价" type="bcd" len="2"/></item>
  </data>
  <data id="E0000A21" name="时段表">
    <item name="费率数" type="dec" len="1">
      <item name="时段起始" type="bcd" len="1"/><item name="时段费率" type="dec" len="1"/>
    </item>
  </data>
  <data id="E0000A30" name="状态字">
    <item name="状态字" type="dec" len="8" unit="bit">
      <item name="A" type="bit" len="1" unit="bit"/><item name="B" type="bit" len="1" unit="bit"/>
      <item name="C" type="bit" len="6" unit="bit"/>
    </item>
  </data>
  <data id="E0000904" name="终端组地址"><item name="组地址" type="comm" len="3"/></data>
  <data id="E0000B00" name="规约版本号"><item name="规约版本号" type="bcd" len="2" readonly="true"/></data>
  <data id="E1000001" name="正向有功总电能"><item name="正向有功总电能" type="bcd" len="4" decimal="2" dim="kWh"/></data>
  <data id="E2000001" name="终端停电"><item name="停电时间" type="time6" len="6"/></data>
  <data id="E0000301-E0000302" name="普通任务{1-2}">
    <item name="任务有效性标志" type="dec" len="1"/>
    <item name="上报基准时间" type="time5" len="5"/>
    <item name="上报周期" type="dec" len="1"/>
    <item name="上报周期单位" type="dec" len="1"/>
    <item name="数据结构方式" type="dec" len="1"/>
    <item name="采样基准时间" type="time5" len="5"/>
    <item name="采样周期" type="dec" len="1"/>
    <item name="采样周期单位" type="dec" len="1"/>
    <item name="抽取倍率" type="dec" len="1"/>
    <item name="执行次数" type="dec" len="2"/>
    <item name="测量点组数" type="dec" len="1"><item name="测量点组" type="comm" len="2"/></item>
    <item name="数据标识个数" type="dec" len="1"><item name="数据标识" type="hex" len="4"/></item>
  </data>
</group></dataset>
)";

// The value list that listid="0" of 通信通道类型 refers to. A row shows the name for its stored value,
// so the default 4 appears as "Ethernet", and a chosen name such as "GPRS/CDMA" is written as its
// value 2.
const char* const kDatalist = R"(<?xml version="1.0" encoding="UTF-8"?>
<datalist>
  <list id="0" name="通信通道类型">
    <item value="2" name="GPRS/CDMA"/><item value="4" name="Ethernet"/><item value="6" name="RS232/RS485"/>
  </list>
</datalist>
)";

// The tree's groups. Their ids match the ids in kDataGroups, and their names are what Node() looks
// up. The root group 1 holds all the others.
const char* const kMenu = R"(<?xml version="1.0" encoding="UTF-8"?>
<menu><group id="1" name="测试">
  <group id="2" name="通讯参数"/><group id="3" name="版本参数"/><group id="4" name="当前数据"/>
  <group id="5" name="历史数据"/><group id="6" name="事件记录"/><group id="7" name="任务数据"/>
  <group id="8" name="告警数据"/><group id="9" name="自定义数据"/><group id="10" name="其他数据"/>
  <group id="11" name="组地址参数"/><group id="12" name="只写参数"/>
</group></menu>
)";

// In each group, getcmd is the AFN a read uses and setcmd the AFN a write uses. 版本参数 has setcmd
// -1, and writing it is refused. 只写参数 has no getcmd, so reading it gives nothing. E0000999 is not
// in kDataset. 心跳周期 sits in groups 2, 9 and 12, so one DI appears under read AFNs 10 and 21.
const char* const kDataGroups = R"(<?xml version="1.0" encoding="UTF-8"?>
<datagroup>
  <group id="2" getcmd="10" setcmd="4" init="true">
    <data id="E0000100,E0000107" name="主站通信地址,心跳周期"/>
    <data id="E0000A20,E0000A21,E0000A30" name="费率电价,时段表,状态字"/>
    <data id="E0000999" name="未知项"/>
  </group>
  <group id="3" getcmd="10" setcmd="-1" init="true"><data id="E0000B00" name="规约版本号"/></group>
  <group id="4" getcmd="12"><data id="E1000001" name="正向有功总电能"/></group>
  <group id="5" getcmd="13"><data id="E1000001" name="正向有功总电能"/></group>
  <group id="6" getcmd="14"><data id="E2000001" name="终端停电"/></group>
  <group id="7" getcmd="18" init="true"><data id="E0000301" name="普通任务1"/></group>
  <group id="8" getcmd="19"><data id="E2000001" name="终端停电"/></group>
  <group id="9" getcmd="21" setcmd="21" init="true"><data id="E0000107" name="心跳周期"/></group>
  <group id="10" getcmd="17"><data id="E0000130" name="终端时间"/></group>
  <group id="11" getcmd="10" setcmd="4" init="true"><data id="E0000904" name="Group addr"/></group>
  <group id="12" setcmd="4" init="true"><data id="E0000107" name="心跳周期"/></group>
</datagroup>
)";

// QVERIFY inside this helper records a failure and returns from the helper only, so Start goes on
// to make the frame even when a file could not be written.
void WriteFile(const QString& path, const char* text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Spaced hex such as "01 02 0A" gives three bytes. The conversion's result is not looked at, so
// callers pass only hex they build themselves or take from the simulator's print.
bstring Bytes(const QString& hex) {
    bstring out;
    HexToBytes(hex.toStdString(), out);
    return out;
}

// A frame the simulator printed: its AFN, MSA and the data units (password and time label of a write
// not included).
struct SSeen {
    // -1 marks a field not yet filled. Received takes afn from byte 14 of the frame and msa from
    // byte 13.
    int afn = -1;
    int msa = -1;
    // The bytes from offset 16 up to the checksum, less 16 bytes when the AFN is 0x04.
    bstring units;
};

// The workbench (main frame, panes, view) listening on a free port in a home folder of its own, with
// the test catalogue and tree, and a fleet of simulated terminals connected to it.
struct SWorkbench {
    // Declared first, so it is destroyed last. Members go in reverse order: the simulator first,
    // then the frame, then the box capture, and only then the temporary home the frame worked in.
    GuiTest::CTempHome home;
    // Records the text of each message box raised while it lives and answers with what Answer()
    // set. Tests call Clear() before the command whose box they check.
    GuiTest::CMessageBoxCapture boxes;
    std::unique_ptr<CMainFrame> frame;
    // Stays null unless Start is given at least one terminal. Received, Answers and
    // WaitForReceived dereference it, so they need such a start.
    std::unique_ptr<GuiTest::CSimProcess> sim;
    // The port taken from the home and passed to the simulator's --connect.
    int iPort = 0;

    // The four catalogue files go into the home before the frame is made. Start then returns false
    // if Create fails or the server is not running afterwards. With zero terminals it returns true
    // at once and starts no simulator.
    bool Start(int terminals, const QStringList& simOptions = {}) {
        WriteFile(home.Path() + QStringLiteral("dataset.xml"), kDataset);
        WriteFile(home.Path() + QStringLiteral("datalist.xml"), kDatalist);
        WriteFile(home.Path() + QStringLiteral("menu.xml"), kMenu);
        WriteFile(home.Path() + QStringLiteral("datagroup.xml"), kDataGroups);
        // Chosen before the frame exists; the same number then goes into the simulator's --connect
        // address.
        iPort = home.ListenOnFreePort();
        frame = std::make_unique<CMainFrame>();
        if (!frame->Create() || !frame->GetServer().ServerIsRunning()) return false;
        frame->resize(1280, 800);
        frame->show();
        Tree().expandAll();
        if (terminals == 0) return true;
        QStringList args{QStringLiteral("--connect"),
                         QStringLiteral("127.0.0.1:%1").arg(iPort),
                         QStringLiteral("--count"),
                         QString::number(terminals),
                         QStringLiteral("--source-base"),
                         QStringLiteral("127.0.4.1"),
                         QStringLiteral("--catalog"),
                         home.Path(),
                         QStringLiteral("--heartbeat"),
                         QStringLiteral("0"),
                         QStringLiteral("-v")};
        sim = std::make_unique<GuiTest::CSimProcess>(args + simOptions);
        // Polls the login list every 50 ms for up to 30 s. The start succeeds only when exactly
        // `terminals` are logged in, so a stray extra login also fails it.
        QElapsedTimer waited;
        waited.start();
        while (Online().size() < static_cast<std::size_t>(terminals) && waited.elapsed() < 30000) QTest::qWait(50);
        return Online().size() == static_cast<std::size_t>(terminals);
    }

    // These dereference the frame and its panes unchecked, so call them only after Start has made
    // the frame.
    CVardekoView& View() { return *frame->GetView(); }
    CSAPropertyGridCtrl& Grid() { return *View().GetGrid(); }
    CXmlTreeCtrl& Tree() { return *frame->GetMenuView()->GetTreeCtrl(); }
    CDataSetManager& Catalogue() { return *frame->GetRule()->GetDataSetManager(); }

    std::vector<tstring> Online() {
        std::vector<tstring> keys;
        frame->GetTerminalView()->GetLoginTerminals(keys, 2);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // at() throws std::out_of_range when fewer than n + 1 terminals are online.
    void TickTerminal(std::size_t n) { frame->GetTerminalView()->SetCheckClient(Online().at(n)); }

    QTreeWidgetItem* Node(const QString& text) {
        // A pre-order walk over every item, collapsed or not, where the first match wins. So 心跳周期,
        // which is in three groups, gives the one met first.
        for (QTreeWidgetItemIterator it(&Tree()); *it; ++it)
            if ((*it)->text(0) == text) return *it;
        return nullptr;
    }
    // A click on the node's box, as the keyboard gives it.
    void Click(QTreeWidgetItem* node) {
        // Focus and the current item are set first, because the space key acts on the current item
        // of the focused tree.
        Tree().setFocus();
        Tree().setCurrentItem(node);
        QTest::keyClick(&Tree(), Qt::Key_Space);
    }

    // Null when the grid has no group for that terminal. Tests compare with nullptr after a move.
    CDIPropertyGridProperty* TerminalGroup(std::size_t n) {
        return WorkbenchGrid::FindTerminalGroup(&Grid(), App::FromTString(Online().at(n)));
    }
    // One DI can have a group per AFN (E0000107 under 10 and under 21), so the lookup takes both.
    CDIPropertyGridProperty* DIGroup(std::size_t n, std::uint32_t di, int afn) {
        return WorkbenchGrid::FindDIGroup(TerminalGroup(n), di, afn);
    }

    // The frames terminal `address` received from the workbench, in order.
    std::vector<SSeen> Received(int address = 1) {
        // For address 1 the prefix is "440100/00000001 < ": the number is padded to eight digits,
        // and "<" marks lines of frames the terminal received.
        std::vector<SSeen> seen;
        const QString prefix = QStringLiteral("440100/%1 < ").arg(address, 8, 10, QLatin1Char('0'));
        for (const QString& line : sim->Output().split(QLatin1Char('\n'))) {
            if (!line.startsWith(prefix)) continue;
            // What arrived in one read: one or more frames back to back.
            const bstring bytes = Bytes(line.mid(prefix.size()).trimmed());
            // A frame's bytes 1 and 2 hold its length L, low byte first, and the frame takes 8 + L
            // bytes. In the packet test's clock read, L = 0x10 = 16, so the frame is 24 bytes and
            // its user data runs from byte 6 to 21. AFN 0x0A is at byte 14, and bytes 16 to 21 are
            // "00 00 30 01 00 E0", which is Unit(0, 0xE0000130). At least 18 bytes must remain for
            // the header reads below.
            for (std::size_t at = 0; at + 18 <= bytes.size();) {
                const bstring f = bytes.substr(at);
                const std::size_t len = f[1] + 256u * f[2];
                // A first byte other than 0x68, or a length running past the line, ends parsing of
                // that line, and the rest of it is dropped.
                if (f[0] != 0x68 || 8 + len > f.size()) break;
                // `at` moves past the frame before the checks below, so the AFN 0 frames skipped
                // by `continue` do not stall the loop.
                at += 8 + len;
                std::size_t end = 6 + len;
                if (f[14] == 0x04) end -= 16;  // the password of a write
                if (f[14] == 0x00) continue;   // confirmations of logins and heartbeats
                seen.push_back({f[14], f[13], bstring(f.begin() + 16, f.begin() + static_cast<long>(end))});
            }
        }
        return seen;
    }
    // The frames it answered with, as hex.
    QStringList Answers(int address = 1) {
        // Each printed line is kept whole, not split into frames. Tests search the joined text for
        // a unit.
        QStringList answers;
        const QString prefix = QStringLiteral("440100/%1 > ").arg(address, 8, 10, QLatin1Char('0'));
        for (const QString& line : sim->Output().split(QLatin1Char('\n')))
            if (line.startsWith(prefix)) answers << line.mid(prefix.size()).trimmed();
        return answers;
    }
    // Waits until terminal `address` has received `count` frames (beyond logins and heartbeats).
    bool WaitForReceived(std::size_t count, int address = 1) {
        // The count covers every frame received since the simulator started, so later waits pass a
        // running total: 4 after 2 earlier, or pass + 1 in a loop. Each poll parses the whole
        // output again. On timeout, the simulator's output and errors go to the log before false
        // is returned.
        QElapsedTimer waited;
        waited.start();
        while (Received(address).size() < count && waited.elapsed() < 20000) QTest::qWait(20);
        if (Received(address).size() < count) qWarning().noquote() << sim->Output() << sim->Errors();
        return Received(address).size() >= count;
    }
};

// A null group gives an empty list.
QStringList Names(const CPropertyGridProperty* group) {
    QStringList names;
    for (int i = 0; group != nullptr && i < group->GetSubItemsCount(); ++i) names << group->GetSubItem(i)->GetName();
    return names;
}

// The values of a group's rows as "name=value" lines, sub-groups indented (their own value shown
// when they have one).
QString Tree(const CPropertyGridProperty* group, const QString& indent = QString()) {
    // Each level indents by two spaces. A plain row always gets "=" even when empty. A group gets
    // "=value" only when it has a value, so after a write a point group reads "测量点：0=正确" above its
    // indented rows.
    QString out;
    for (int i = 0; group != nullptr && i < group->GetSubItemsCount(); ++i) {
        const CPropertyGridProperty* child = group->GetSubItem(i);
        out += indent + child->GetName();
        if (!child->IsGroup() || !child->GetValue().isEmpty()) out += QLatin1Char('=') + child->GetValue();
        out += QLatin1Char('\n');
        if (child->IsGroup()) out += Tree(child, indent + QStringLiteral("  "));
    }
    return out;
}

// Waits (bounded) until `done` holds, letting the event loop run.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    // The condition is evaluated once more after the loop, so the result is the state at return,
    // not at the last poll.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs) QTest::qWait(20);
    return done();
}

// DA of one point and DI low byte first.
bstring Unit(int point, std::uint32_t di) {
    // For point 0 this gives the DA "00 00" followed by 0xE0000107 as "07 01 00 E0". These are the
    // bytes that the simulator's answer "00 00 07 01 00 E0 30" starts with.
    bstring unit = CDA(static_cast<unsigned short>(point), 0).GetData();
    for (int i = 0; i < 4; ++i) unit += static_cast<std::uint8_t>(di >> (8 * i));
    return unit;
}

}  // namespace

// Apart from the first two, each slot builds its own SWorkbench with a fresh home, frame and
// simulator. No slot depends on what another left behind.
class VardekoViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A bare CVardekoView with no frame or terminals. ShowToolbar switches the stacked page, hides
    // the controls of the other layout and raises ToolbarChanged once.
    void ToolbarAndGridAsTheUserSeesThem() {
        QVERIFY(GuiTest::HaveCjkFont());
        GuiTest::CTempHome home;
        CVardekoView view;
        view.resize(1100, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QCOMPARE(view.CurrentToolbar(), CVardekoView::EToolbar::DataReadWrite);
        QWidget* toolbars = view.findChild<QStackedWidget*>(QStringLiteral("toolbars"));
        QCOMPARE(toolbars->height(), CVardekoView::kToolbarHeight);
        QCOMPARE(view.GetPointEdit()->text(), QStringLiteral("0"));
        QCOMPARE(view.GetPointEdit()->width(), 60);
        QCOMPARE(view.GetPointEdit()->toolTip(), QStringLiteral("当前测量点（支持0,1,2...和0-3等多测量点格式）"));
        QCOMPARE(view.GetStartTime()->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(view.GetEndTime()->width(), 140);
        QStringList densities;
        for (int i = 0; i < view.GetDensityCombo()->count(); ++i) densities << view.GetDensityCombo()->itemText(i);
        // The combo's index is the density code used elsewhere: index 1 is one minute and index 3
        // is 15 minutes, as the history tests set them.
        QCOMPARE(densities, (QStringList{"存储密度", "1分钟", "5分钟", "15分钟", "30分钟", "60分钟", "1日", "1月"}));
        QCOMPARE(view.GetDensityCombo()->width(), 80);
        QCOMPARE(view.GetButton(CVardekoView::IdRead)->text(), QStringLiteral("读数据"));
        QCOMPARE(view.GetButton(CVardekoView::IdWrite)->text(), QStringLiteral("写数据"));
        QCOMPARE(view.GetButton(CVardekoView::IdClear)->text(), QStringLiteral("清空数据"));
        // Every control is named by its label for assistive tools; the grid by its role.
        QCOMPARE(view.GetPointEdit()->accessibleName(), QStringLiteral("测量点"));
        QCOMPARE(view.GetStartTime()->accessibleName(), QStringLiteral("起始"));
        QCOMPARE(view.GetEndTime()->accessibleName(), QStringLiteral("结束"));
        QCOMPARE(view.GetDensityCombo()->accessibleName(), QStringLiteral("密度"));
        QCOMPARE(view.GetPacketEdit()->accessibleName(), QStringLiteral("输入报文"));
        // The grid's tree view is only checked for having some name.
        QVERIFY(!view.GetGrid()->GetTreeView()->accessibleName().isEmpty());
        QVERIFY(view.GetGrid()->IsDescriptionAreaEnabled());
        QVERIFY(view.GetPointEdit()->isVisible() && !view.GetPacketEdit()->isVisible());
        // VARDEKO_TEST_OUTPUT_DIR must be a string literal, because it is joined to the file name
        // by literal concatenation.
        QVERIFY(GuiTest::SaveWidgetPicture(&view, QStringLiteral(VARDEKO_TEST_OUTPUT_DIR "/view-read-write.png")));

        QSignalSpy changed(&view, &CVardekoView::ToolbarChanged);
        view.ShowToolbar(CVardekoView::EToolbar::Packet);
        QCOMPARE(changed.count(), 1);
        QVERIFY(view.GetPacketEdit()->isVisible() && !view.GetPointEdit()->isVisible());
        QCOMPARE(view.GetPacketEdit()->width(), 550);
        QCOMPARE(view.GetButton(CVardekoView::IdSend)->text(), QStringLiteral("发送"));
        QVERIFY(view.GetButton(CVardekoView::IdClear)->isVisible());
        QVERIFY(GuiTest::SaveWidgetPicture(&view, QStringLiteral(VARDEKO_TEST_OUTPUT_DIR "/view-packet.png")));
        // On the third layout the packet edit is hidden as well.
        view.ShowToolbar(CVardekoView::EToolbar::FileTransfer);
        QVERIFY(view.GetToolbarPage(CVardekoView::EToolbar::FileTransfer)->isVisible());
        QVERIFY(!view.GetPacketEdit()->isVisible());
    }

    void CountDataPointsAlignsTheTimes() {
        // The count is the number of density steps between the aligned times. Take 10:07 to 10:59.
        // At 15 minutes (code 3) it aligns to 10:00 and 10:45, and 45 / 15 = 3. At 5 minutes (code
        // 2) it aligns to 10:05 and 10:55, giving 10 steps. At one minute (code 1) nothing moves
        // and 52 steps remain. A range shorter than one step aligns both ends to 10:00 and counts
        // 0.
        const struct {
            const char* start;
            const char* end;
            int density;
            int count;
            const char* alignedStart;
            const char* alignedEnd;
        } rows[] = {
            {"2024-05-06 10:07", "2024-05-06 10:59", 3, 3, "2024-05-06 10:00", "2024-05-06 10:45"},
            {"2024-05-06 10:07", "2024-05-06 10:09", 3, 0, "2024-05-06 10:00", "2024-05-06 10:00"},
            {"2024-05-06 10:07", "2024-05-06 10:07", 3, 0, "2024-05-06 10:07", "2024-05-06 10:07"},
            {"2024-05-06 10:59", "2024-05-06 10:07", 3, -1, "2024-05-06 10:59", "2024-05-06 10:07"},
            {"2024-05-06 10:07", "2024-05-06 10:59", 0, -1, "2024-05-06 10:07", "2024-05-06 10:59"},
            {"2024-05-06 10:07", "2024-05-06 10:59", 8, -1, "2024-05-06 10:07", "2024-05-06 10:59"},
            {"2024-05-06 10:07", "2024-05-06 10:59", 1, 52, "2024-05-06 10:07", "2024-05-06 10:59"},
            {"2024-05-06 10:07", "2024-05-06 10:59", 2, 10, "2024-05-06 10:05", "2024-05-06 10:55"},
            {"2024-05-06 10:07", "2024-05-06 11:31", 4, 3, "2024-05-06 10:00", "2024-05-06 11:30"},
            {"2024-05-06 09:59", "2024-05-06 12:01", 5, 3, "2024-05-06 09:00", "2024-05-06 12:00"},
            {"2024-02-27 23:00", "2024-03-01 01:00", 6, 3, "2024-02-27 00:00", "2024-03-01 00:00"},
            {"2023-11-15 08:00", "2024-02-01 00:00", 7, 3, "2023-11-01 00:00", "2024-02-01 00:00"},
        };
        // Some inputs are left as given. Equal times count 0, and an end before the start, or a
        // density of 0 or 8, counts -1. Calendar steps align to the day or month. 27 Feb 23:00 to
        // 1 Mar 01:00 in 2024 becomes 27 Feb to 1 Mar, 3 days with the 29th included. 15 Nov 2023
        // to 1 Feb 2024 becomes 1 Nov to 1 Feb, 3 months.
        for (const auto& row : rows) {
            CDateTime start;
            CDateTime end;
            QVERIFY(start.ParseDateTime(QString::fromUtf8(row.start).toStdWString()));
            QVERIFY(end.ParseDateTime(QString::fromUtf8(row.end).toStdWString()));
            // The call is static and aligns start and end in place, so both are read back below.
            const int count = CVardekoView::CountDataPoints(start, end, row.density);
            const QString context = QStringLiteral("%1 .. %2 at %3").arg(row.start, row.end).arg(row.density);
            QVERIFY2(count == row.count, qPrintable(context + QStringLiteral(": %1").arg(count)));
            // Only the first 16 characters of Format are compared, so seconds are not checked.
            QCOMPARE(QString::fromStdWString(start.Format()).left(16), QString::fromUtf8(row.alignedStart));
            QCOMPARE(QString::fromStdWString(end.Format()).left(16), QString::fromUtf8(row.alignedEnd));
        }
    }

    // A tick needs a ticked terminal and a point text naming at least one point. Otherwise the
    // tree's tick is undone and the grid stays empty.
    void TicksNeedATickedTerminalAndAMeasuringPoint() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        QTreeWidgetItem* heartbeat = w.Node(QStringLiteral("心跳周期"));
        w.Tree().expandAll();

        // No terminal ticked: the tick is taken back and the grid stays empty.
        w.Click(heartbeat);
        // Right after the click the box is still ticked. It is taken back only once the event loop
        // turns, hence the QTRY on the next line.
        QVERIFY(CXmlTreeCtrl::GetCheck(heartbeat));
        QTRY_VERIFY(!CXmlTreeCtrl::GetCheck(heartbeat));
        QCOMPARE(w.Grid().GetPropertyCount(), 0);

        // A terminal but no point ("3-1" names none).
        w.TickTerminal(0);
        // "3-1" runs backwards and so names no point.
        w.View().GetPointEdit()->setText(QStringLiteral("3-1"));
        w.Click(heartbeat);
        QTRY_VERIFY(!CXmlTreeCtrl::GetCheck(heartbeat));
        QCOMPARE(w.Grid().GetPropertyCount(), 0);

        w.View().GetPointEdit()->setText(QStringLiteral("0"));
        w.Click(heartbeat);
        // A short wait, so that any deferred untick would have happened before the check.
        QTest::qWait(50);
        QVERIFY(CXmlTreeCtrl::GetCheck(heartbeat));
        QCOMPARE(w.Grid().GetPropertyCount(), 1);
        // A new measuring-point text unticks the tree and keeps the grid.
        w.View().GetPointEdit()->setText(QStringLiteral("0,1"));
        QVERIFY(!CXmlTreeCtrl::GetCheck(heartbeat));
        QCOMPARE(w.Grid().GetPropertyCount(), 1);
        QVERIFY(w.boxes.Texts().isEmpty());

        // Ticked again nothing is added twice; unticked, the item's group goes and the terminal's
        // stays, so a read asks for data items.
        w.Click(heartbeat);
        // Still one item group under the terminal: ticking again after the point change added
        // nothing.
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 1);
        w.Click(heartbeat);
        QVERIFY(!CXmlTreeCtrl::GetCheck(heartbeat));
        QCOMPARE(w.Grid().GetPropertyCount(), 1);
        // Unticking the single item removes its DI group. The terminal group stays, now empty, so
        // a read finds no item in it.
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 0);
        w.View().OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("请选择数据项！")});
    }

    // Both terminals are ticked and two points are given. Each terminal gets a group holding every
    // item of 通讯参数, with a row for each point.
    void TickingBuildsTheGridOfEveryTickedTerminal() {
        SWorkbench w;
        QVERIFY(w.Start(2));
        w.TickTerminal(0);
        w.TickTerminal(1);
        w.View().GetPointEdit()->setText(QStringLiteral("0,1"));
        w.Tree().expandAll();
        QTreeWidgetItem* group = w.Node(QStringLiteral("通讯参数"));
        w.Click(group);

        QCOMPARE(w.Grid().GetPropertyCount(), 2);
        for (std::size_t t = 0; t < 2; ++t) {
            CDIPropertyGridProperty* terminal = w.TerminalGroup(t);
            QVERIFY(terminal != nullptr);
            QVERIFY(terminal->GetName().endsWith(QStringLiteral("(127.0.4.%1)").arg(t + 1)));
            // Names read "name(DI)". The unknown E0000999 is listed too, named from the datagroup
            // file.
            QCOMPARE(Names(terminal), (QStringList{"主站通信地址(E0000100)", "心跳周期(E0000107)", "费率电价(E0000A20)",
                                                   "时段表(E0000A21)", "状态字(E0000A30)", "未知项(E0000999)"}));
            // The group found by read AFN 10 also carries write AFN 4 from the same datagroup
            // entry.
            CDIPropertyGridProperty* address = w.DIGroup(t, 0xE0000100, 10);
            QCOMPARE(address->GetReadAfn(), 10);
            QCOMPARE(address->GetWriteAfn(), 4);
            QCOMPARE(Names(address), (QStringList{"测量点：0", "测量点：1"}));
            // Point rows are keyed 100 + point: 100 for point 0, 101 for point 1. FindChild(1)
            // inside one is the item at index 1, 通信通道类型.
            CDIPropertyGridProperty* point1 = address->FindChild(101);
            QCOMPARE(Names(point1), (QStringList{"通信地址", "通信通道类型"}));
            CDIPropertyGridProperty* channel = point1->FindChild(1);
            QCOMPARE(channel->GetValue(), QStringLiteral("Ethernet"));
            QCOMPARE(channel->GetOptions(), (QStringList{"GPRS/CDMA", "Ethernet", "RS232/RS485"}));
            QVERIFY(!channel->IsAllowEdit());

            // One simple item: the point is a row of its own.
            CDIPropertyGridProperty* heartbeat = w.DIGroup(t, 0xE0000107, 10)->FindChild(100);
            // A DI with one item has no item rows. The point row holds the value itself and points
            // at item 0 of the catalogue entry.
            QVERIFY(!heartbeat->IsGroup() && heartbeat->HasValue());
            QCOMPARE(heartbeat->GetName(), QStringLiteral("测量点：0"));
            QCOMPARE(heartbeat->GetDataSetItem(),
                     &w.Catalogue().m_mapDataSet.FindDataSetData(0xE0000107)->m_vecItems[0]);

            // A counted item becomes a group: the count row first, then its sub-items numbered
            // from 0. The count starts at 1, so there is a single 费率电价0 row.
            CDIPropertyGridProperty* rates = w.DIGroup(t, 0xE0000A20, 10)->FindChild(100)->FindChild(0);
            QCOMPARE(rates->GetName(), QStringLiteral("费率数[包含数量及子项]"));
            QCOMPARE(Names(rates), (QStringList{"费率数", "费率电价0"}));
            QCOMPARE(rates->GetSubItem(0)->GetValue(), QStringLiteral("1"));
            // The bit field is a value list with one row per bit item.
            CDIPropertyGridProperty* bits = w.DIGroup(t, 0xE0000A30, 10)->FindChild(100)->FindChild(0);
            QVERIFY(bits->IsValueList());
            QCOMPARE(Names(bits), (QStringList{"A", "B", "C"}));

            // A DI the catalogue does not know: a raw row to be typed in hex.
            CDIPropertyGridProperty* raw = w.DIGroup(t, 0xE0000999, 10)->FindChild(101);
            // With no catalogue entry there is no item pointer, and the row waits for hex typed as
            // in a frame.
            QCOMPARE(raw->GetName(), QStringLiteral("测量点：1"));
            QCOMPARE(raw->GetValue(), QString());
            QCOMPARE(raw->GetDescription(), QStringLiteral("未配置数据项，请按报文00 00格式填写"));
            QCOMPARE(raw->GetDataSetItem(), nullptr);
        }
        // Ticking the group ticks every child in the tree.
        for (int i = 0; i < group->childCount(); ++i) QVERIFY(CXmlTreeCtrl::GetCheck(group->child(i)));
        QVERIFY(GuiTest::HaveCjkFont());
        w.Grid().ExpandAll(true);
        QVERIFY(
            GuiTest::SaveWidgetPicture(w.frame.get(), QStringLiteral(VARDEKO_TEST_OUTPUT_DIR "/view-ticked-grid.png")));

        // An item unticked leaves every terminal and unticks its group; ticked again, the group is
        // ticked when all its items are.
        QTreeWidgetItem* rates = w.Node(QStringLiteral("费率电价"));
        // Unticking one item removes it from every ticked terminal and unticks its parent. Ticking
        // it back reticks the parent once every child is ticked.
        w.Click(rates);
        QVERIFY(!CXmlTreeCtrl::GetCheck(group));
        QCOMPARE(w.DIGroup(0, 0xE0000A20, 10), nullptr);
        QCOMPARE(w.DIGroup(1, 0xE0000A20, 10), nullptr);
        w.Click(rates);
        QVERIFY(CXmlTreeCtrl::GetCheck(group));
        QVERIFY(w.DIGroup(1, 0xE0000A20, 10) != nullptr);

        // The same DI ticked under another read AFN is a group of its own.
        w.Click(w.Node(QStringLiteral("自定义数据")));
        // 自定义数据 reads E0000107 with AFN 21. Terminal 0 now holds seven groups: the six of 通讯参数 and
        // this one.
        CDIPropertyGridProperty* userDefined = w.DIGroup(0, 0xE0000107, 21);
        QVERIFY(userDefined != nullptr && userDefined != w.DIGroup(0, 0xE0000107, 10));
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 7);
        // A group ticked again adds only what is missing: values typed in the others stay.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), w.DIGroup(0, 0xE0000107, 10)->FindChild(100), QStringLiteral("15")));
        // 费率电价 is unticked first so that the parent is unticked, and the next click ticks the
        // group again instead of unticking it.
        w.Click(rates);
        QVERIFY(!CXmlTreeCtrl::GetCheck(group));
        w.Click(group);
        // Still seven groups: only 费率电价 came back, and the 15 typed earlier was not replaced by a
        // fresh row.
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 7);
        QCOMPARE(w.DIGroup(0, 0xE0000107, 10)->FindChild(100)->GetValue(), QStringLiteral("15"));
        QVERIFY(w.DIGroup(0, 0xE0000A20, 10) != nullptr);

        // The group unticked: the terminals' groups go.
        w.Click(group);
        // Unticking the whole group removes the terminal groups too, unlike the single untick
        // earlier, which left an empty one.
        QCOMPARE(w.Grid().GetPropertyCount(), 0);
        for (int i = 0; i < group->childCount(); ++i) QVERIFY(!CXmlTreeCtrl::GetCheck(group->child(i)));
        QVERIFY(w.boxes.Texts().isEmpty());
    }

    // The messages come in a set order: no ticked terminal, then no item, then only write-only
    // items, then no point.
    void ReadSendsOneFramePerReadAfn() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.View().OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("终端没有连接！")});
        w.TickTerminal(0);
        w.boxes.Clear();
        w.View().OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("请选择数据项！")});

        // Items that are only written give nothing to read.
        w.View().GetPointEdit()->setText(QStringLiteral("0-1"));
        // 只写参数 gives a group under write AFN 4 but has no read AFN, so a read refuses it with
        // 数据错误.
        w.Click(w.Node(QStringLiteral("只写参数")));
        QVERIFY(w.DIGroup(0, 0xE0000107, 4) != nullptr);
        w.boxes.Clear();
        w.View().OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("数据错误！")});

        // Node("心跳周期") gives the one under 通讯参数, read with AFN 10. The grid groups made here stay
        // when the point text changes below, though the tree's ticks do not.
        for (const char* name : {"版本参数", "心跳周期", "当前数据", "事件记录", "告警数据", "自定义数据", "其他数据"})
            w.Click(w.Node(QString::fromUtf8(name)));
        w.View().GetPointEdit()->setText(QStringLiteral("3-1"));
        w.boxes.Clear();
        w.View().OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("请选择测量点！")});

        w.boxes.Clear();
        // With "0-1", points 0 and 1 are both read. The start and end times set here go into the
        // event and alarm requests.
        w.View().GetPointEdit()->setText(QStringLiteral("0-1"));
        w.View().GetStartTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 0)));
        w.View().GetEndTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(11, 0)));
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdRead), Qt::LeftButton);
        QVERIFY(w.boxes.Texts().isEmpty());
        // Six frames, one per read AFN among the ticked groups: 10, 12, 14, 19, 21 and 17. The
        // write-only group gives none.
        QVERIFY(w.WaitForReceived(6));
        const std::vector<SSeen> seen = w.Received();
        QCOMPARE(seen.size(), std::size_t{6});

        // Grid order of the AFNs; both DIs of AFN 10 in one frame, for every point.
        const bstring times = CLTime(CDateTime(2024, 5, 6, 10, 0, 0), CLTime::TIME_CYMDHM, 1).GetData() +
                              CLTime(CDateTime(2024, 5, 6, 11, 0, 0), CLTime::TIME_CYMDHM, 1).GetData();
        // AFN 0x0A carries 版本参数 and 心跳周期 together, point by point: first point 0's two units, then
        // point 1's.
        QCOMPARE(seen[0].afn, 0x0A);
        QCOMPARE(seen[0].msa, 1);
        QCOMPARE(seen[0].units, Unit(0, 0xE0000B00) + Unit(0, 0xE0000107) + Unit(1, 0xE0000B00) + Unit(1, 0xE0000107));
        QCOMPARE(seen[1].afn, 0x0C);
        QCOMPARE(seen[1].units, Unit(0, 0xE1000001) + Unit(1, 0xE1000001));
        // In the event frame (0x0E) and the alarm frame (0x13), each point's unit is followed by
        // the start and end times as CLTime of type TIME_CYMDHM.
        QCOMPARE(seen[2].afn, 0x0E);
        QCOMPARE(seen[2].units, Unit(0, 0xE2000001) + times + Unit(1, 0xE2000001) + times);
        QCOMPARE(seen[3].afn, 0x13);
        QCOMPARE(seen[3].units, Unit(0, 0xE2000001) + times + Unit(1, 0xE2000001) + times);
        QCOMPARE(seen[4].afn, 0x15);
        QCOMPARE(seen[4].units, Unit(0, 0xE0000107) + Unit(1, 0xE0000107));
        // 0x11 (17) comes last although its AFN is lower than 0x13 and 0x15. Frames follow the
        // grid, where 其他数据 was ticked last.
        QCOMPARE(seen[5].afn, 0x11);
        QCOMPARE(seen[5].units, Unit(0, 0xE0000130) + Unit(1, 0xE0000130));
    }

    void HistoryReadAlignsItsTimesAndRefusesAShortRange() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("历史数据")));
        CVardekoView& view = w.View();
        view.GetDensityCombo()->setCurrentIndex(3);  // 15 minutes
        view.GetStartTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 7)));
        view.GetEndTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 59)));
        view.OnParamerRead();
        QVERIFY(w.boxes.Texts().isEmpty());
        // The read writes the aligned times back into the editors: 10:07 to 10:59 at 15 minutes
        // becomes 10:00 to 10:45. The three steps are stored in the catalogue's m_iDataPoints.
        QCOMPARE(view.GetStartTime()->dateTime(), QDateTime(QDate(2024, 5, 6), QTime(10, 0)));
        QCOMPARE(view.GetEndTime()->dateTime(), QDateTime(QDate(2024, 5, 6), QTime(10, 45)));
        QCOMPARE(w.Catalogue().m_iDataPoints, 3);
        QVERIFY(w.WaitForReceived(1));
        const SSeen history = w.Received().front();
        QCOMPARE(history.afn, 0x0D);
        // The history request is the unit, the aligned start and end, and one byte holding the
        // step count 3.
        QCOMPARE(history.units,
                 Unit(0, 0xE1000001) + CLTime(CDateTime(2024, 5, 6, 10, 0, 0), CLTime::TIME_CYMDHM, 1).GetData() +
                     CLTime(CDateTime(2024, 5, 6, 10, 45, 0), CLTime::TIME_CYMDHM, 1).GetData() + bstring{3});

        // 10:07 to 10:09 is shorter than one step. It is refused with a message, the count is
        // reset to 0 and nothing is sent; after 300 ms the total is still one frame.
        view.GetStartTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 7)));
        view.GetEndTime()->setDateTime(QDateTime(QDate(2024, 5, 6), QTime(10, 9)));
        view.OnParamerRead();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("时间选择错误（当前选择的时间段小于一个密度周期）")});
        QCOMPARE(w.Catalogue().m_iDataPoints, 0);
        QTest::qWait(300);
        QCOMPARE(w.Received().size(), std::size_t{1});
    }

    void TaskDataIsReadAfterTheTaskParameter() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("任务数据")));
        w.View().OnParamerRead();
        // The pause before the parameter read is a timer continuation: the command comes back with
        // nothing sent (a sleep would have sent both frames before returning), and the frames
        // follow while the event loop turns.
        QTest::qWait(300);
        QVERIFY(w.Received().empty());
        QVERIFY(w.WaitForReceived(2));
        const std::vector<SSeen> seen = w.Received();
        // The task parameter E0000301 is read first, with AFN 0x0A and an MSA of 0xFF where the
        // other reads here carry 1. The task data follows with AFN 0x12.
        QCOMPARE(seen[0].afn, 0x0A);
        QCOMPARE(seen[0].msa, 0xFF);
        QCOMPARE(seen[0].units, Unit(0, 0xE0000301));
        QCOMPARE(seen[1].afn, 0x12);
        QCOMPARE(seen[1].units.substr(0, 6), Unit(0, 0xE0000301));
        // The task data request is the 6-byte unit and 13 more bytes, checked only by length.
        QCOMPARE(seen[1].units.size(), std::size_t{6 + 6 + 6 + 1});

        // Once the task's layout is known (a self-describing task) its data is read at once.
        w.Catalogue().m_taskParam.SetTaskValid(1, 1, 0);
        w.View().OnParamerRead();
        QVERIFY(w.WaitForReceived(3));
        QCOMPARE(w.Received()[2].afn, 0x12);
        // The read went straight to AFN 0x12. This wait checks that no delayed parameter read
        // follows.
        QTest::qWait(1300);
        QCOMPARE(w.Received().size(), std::size_t{3});
    }

    void WriteSendsTheEditedValuesAndTheTerminalKeepsThem() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.View().GetPointEdit()->setText(QStringLiteral("0"));
        // Ticks groups under two write AFNs. 通讯参数's address, 心跳周期 and 未知项 write with AFN 4, as
        // does Group addr. 自定义数据 writes with AFN 21.
        for (const char* name : {"主站通信地址", "心跳周期", "未知项", "Group addr", "自定义数据"})
            w.Click(w.Node(QString::fromUtf8(name)));
        // One DI in two groups takes two values: 45 in the AFN 21 row and 30 in the AFN 4 row
        // below.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), w.DIGroup(0, 0xE0000107, 21)->FindChild(100), QStringLiteral("45")));
        CDIPropertyGridProperty* heartbeat = w.DIGroup(0, 0xE0000107, 4)->FindChild(100);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, QStringLiteral("30")));
        QVERIFY(heartbeat->IsModified());
        CDIPropertyGridProperty* address = w.DIGroup(0, 0xE0000100, 4)->FindChild(100);
        // The address row and the channel row together make the nine bytes that follow E0000100's
        // unit in the expected frame.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), address->FindChild(0), QStringLiteral("10.1.2.3:8080")));
        // An enumeration row is written with the value of the name shown.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), address->FindChild(1), QStringLiteral("GPRS/CDMA")));
        // Raw rows and "comm" items: shown in wire order, written in the same order.
        CDIPropertyGridProperty* raw = w.DIGroup(0, 0xE0000999, 4)->FindChild(100);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), raw, QStringLiteral("01 02 0A")));
        QCOMPARE(w.DIGroup(0, 0xE0000904, 4)->GetName(), QStringLiteral("Group addr(E0000904)"));
        CDIPropertyGridProperty* group = w.DIGroup(0, 0xE0000904, 4)->FindChild(100);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), group, QStringLiteral("0A 0B 0C")));
        w.View().OnParamerWrite();
        QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(QLatin1Char('|'))));
        // One frame per write AFN, in grid order.
        QVERIFY(w.WaitForReceived(2));
        const SSeen write = w.Received().front();
        QCOMPARE(write.afn, 0x04);
        QCOMPARE(w.Received()[1].afn, 0x15);
        QCOMPARE(w.Received()[1].units, Unit(0, 0xE0000107) + Bytes(QStringLiteral("45")));
        // The points in order, within a point the DIs in order.
        const bstring expected = Unit(0, 0xE0000100) + Bytes(QStringLiteral("90 1F 03 02 01 0A 00 00 02")) +
                                 Unit(0, 0xE0000107) + Bytes(QStringLiteral("30")) + Unit(0, 0xE0000904) +
                                 Bytes(QStringLiteral("0A 0B 0C")) + Unit(0, 0xE0000999) +
                                 Bytes(QStringLiteral("01 02 0A"));
        // Inside point 0 the DIs run upward: E0000904 goes before E0000999, although 未知项 was
        // ticked first. Received has already stripped the password.
        QCOMPARE(write.units, expected);

        // The terminal answers a new read with what it stored.
        w.View().OnParamerRead();
        // Four frames in all: the two writes and the read's two frames, AFN 10 and 21. The answers
        // carry the stored values, e.g. "00 00 07 01 00 E0 30" is Unit(0, 0xE0000107) followed by
        // the 30 written with AFN 4.
        QVERIFY(w.WaitForReceived(4));
        for (const QString& unit :
             {QStringLiteral("00 00 07 01 00 E0 30"), QStringLiteral("00 00 04 09 00 E0 0A 0B 0C"),
              QStringLiteral("00 00 00 01 00 E0 90 1F 03 02 01 0A 00 00 02")})
            QTRY_VERIFY2(w.Answers().join(QLatin1Char('|')).contains(unit), qPrintable(unit));
    }

    void RefusedWrites() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.View().OnParamerWrite();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("终端没有连接！")});
        w.TickTerminal(0);
        w.boxes.Clear();
        w.View().OnParamerWrite();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("未选择任何数据项！")});

        // Items nobody can write.
        w.Click(w.Node(QStringLiteral("版本参数")));
        // 版本参数 has setcmd -1, so its only item is read-only and the write has nothing valid to
        // send.
        w.boxes.Clear();
        w.View().OnParamerWrite();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("数据无效，或数据只读！")});

        // A value that is no value of its item: refused when typed (and kept as typed), and so is
        // the write.
        w.Click(w.Node(QStringLiteral("心跳周期")));
        CDIPropertyGridProperty* heartbeat = w.DIGroup(0, 0xE0000107, 4)->FindChild(100);
        // Typos, none of them read by a leading part (abc would otherwise go out as 00).
        for (const QString& typo : {QStringLiteral("1x"), QStringLiteral("abc"), QStringLiteral("1e1"),
                                    QStringLiteral("1.5"), QStringLiteral("0x10")}) {
            // Each typo raises 值无效 when typed, stays in the row as typed, and makes the whole
            // write refused.
            w.boxes.Clear();
            QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, typo));
            QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("值无效")});
            QCOMPARE(heartbeat->GetValue(), typo);
            w.boxes.Clear();
            w.View().OnParamerWrite();
            QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("数据无效，或数据只读！")});
        }
        // A raw row left empty is nothing to write either.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, QStringLiteral("12")));
        // 心跳周期 is valid now, but the empty raw row of 未知项 is enough to refuse the write as a
        // whole. In none of these cases does anything reach the terminal.
        w.Click(w.Node(QStringLiteral("未知项")));
        w.boxes.Clear();
        w.View().OnParamerWrite();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("数据无效，或数据只读！")});
        QTest::qWait(300);
        QVERIFY(w.Received().empty());
    }

    void TypedFramesAreCheckedCompletedAndSent() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        CVardekoView& view = w.View();
        view.ShowToolbar(CVardekoView::EToolbar::Packet);
        // A parameter read of the clock for terminal 440100/1, without its checksum and end byte.
        const QString user = QStringLiteral("4B 00 01 44 01 00 00 01 0A 61 00 00 30 01 00 E0");
        // The frame's head is 0x68, the length 0x10 twice, and 0x68 again. The sixteen bytes of
        // `user` follow it.
        const QString head = QStringLiteral("68 10 00 10 00 68 ");
        bstring complete = Bytes(head + user);
        std::uint8_t sum = 0;
        // The checksum is the sum of the user data bytes modulo 256, since the uint8 cast wraps.
        // The end byte 0x16 follows it.
        for (std::uint8_t b : Bytes(user)) sum = static_cast<std::uint8_t>(sum + b);
        complete += sum;
        complete += 0x16;

        // Refused in order: nothing typed, a non-hex digit, two lengths that disagree, and a good
        // frame with no ticked terminal. None of them adds a row to the grid.
        const struct {
            QString text;
            QString message;
        } refused[] = {
            {QString(), QStringLiteral("仅支持完整报文或仅缺校验和，报文尾报文")},
            {QStringLiteral("68 1G"), QStringLiteral("输入报文无效，仅支持完整报文或仅缺校验和，报文尾报文")},
            // The two lengths disagree: no completion makes this a frame.
            {QStringLiteral("68 10 00 11 00 68 ") + user,
             QStringLiteral("输入报文无效，仅支持完整报文或仅缺校验和，报文尾报文")},
            {head + user, QStringLiteral("终端没有连接或未选择！")},
        };
        for (const auto& row : refused) {
            w.boxes.Clear();
            view.GetPacketEdit()->setText(row.text);
            QTest::mouseClick(view.GetButton(CVardekoView::IdSend), Qt::LeftButton);
            QCOMPARE(w.boxes.Texts(), QStringList{row.message});
        }
        QCOMPARE(w.Grid().GetPropertyCount(), 0);

        w.TickTerminal(0);
        w.boxes.Clear();
        view.GetPacketEdit()->setText(head + user);
        // The frame goes out completed. Terminal 0's group gets a "发送报文" row under kSentFrameKey
        // holding that frame as spaced hex.
        view.OnPacketSend();
        QVERIFY(w.boxes.Texts().isEmpty());
        QVERIFY(w.WaitForReceived(1));
        CDIPropertyGridProperty* sent = w.TerminalGroup(0)->FindChild(CVardekoView::kSentFrameKey);
        QCOMPARE(sent->GetName(), QStringLiteral("发送报文"));
        QCOMPARE(sent->GetValue(), CItemWalk::Hex(complete));

        // Contiguous hex as the parser dialog takes it, the whole frame.
        view.GetPacketEdit()->setText(CItemWalk::Hex(complete).remove(QLatin1Char(' ')));
        view.OnPacketSend();
        QVERIFY(w.boxes.Texts().isEmpty());
        QVERIFY(w.WaitForReceived(2));
        // A wrong checksum is put right.
        bstring wrong = complete;
        // XOR with 0x5A spoils the checksum byte. The send computes it again, so the row shows the
        // correct frame.
        wrong[wrong.size() - 2] ^= 0x5A;
        view.GetPacketEdit()->setText(CItemWalk::Hex(wrong));
        view.OnPacketSend();
        QVERIFY(w.boxes.Texts().isEmpty());
        QCOMPARE(sent->GetValue(), CItemWalk::Hex(complete));
        QVERIFY(w.WaitForReceived(3));
        // All three sends are the same clock read of point 0.
        for (const SSeen& seen : w.Received()) {
            QCOMPARE(seen.afn, 0x0A);
            QCOMPARE(seen.units, Unit(0, 0xE0000130));
        }
        QTRY_COMPARE(w.Answers().size(), 4);  // the login, and an answer to each read
    }

    void ClearAsksYesNoOrCancel() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        QTreeWidgetItem* group = w.Node(QStringLiteral("通讯参数"));
        w.Click(group);
        CDIPropertyGridProperty* heartbeat = w.DIGroup(0, 0xE0000107, 10)->FindChild(100);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, QStringLiteral("30")));

        // With Cancel the clear changes nothing; the typed 30 stays.
        w.boxes.Answer(QMessageBox::Cancel);
        w.View().OnClearAll();
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("清空所有数据选择是，清空数据内容选择否")});
        QCOMPARE(w.boxes.Calls().back().buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(heartbeat->GetValue(), QStringLiteral("30"));

        // No empties every value, including the channel row's default, but keeps the six item
        // groups and the tree's ticks.
        w.boxes.Answer(QMessageBox::No);
        w.View().OnClearAll();
        QCOMPARE(heartbeat->GetValue(), QString());
        QCOMPARE(w.DIGroup(0, 0xE0000100, 10)->FindChild(100)->FindChild(1)->GetValue(), QString());
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 6);
        QVERIFY(CXmlTreeCtrl::GetCheck(group));

        // Yes removes every group and unticks every node.
        w.boxes.Answer(QMessageBox::Yes);
        w.View().OnClearAll();
        QCOMPARE(w.Grid().GetPropertyCount(), 0);
        QVERIFY(w.Tree().GetCheckedNodes().isEmpty());
    }

    void ContextMenuCopiesAndMovesTerminalGroups() {
        SWorkbench w;
        QVERIFY(w.Start(3));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("心跳周期")));
        CDIPropertyGridProperty* source = w.TerminalGroup(0);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), w.DIGroup(0, 0xE0000107, 10)->FindChild(100), QStringLiteral("45")));

        std::unique_ptr<QMenu> menu = w.View().CreateContextMenu(source);
        QVERIFY(menu != nullptr);
        const QList<QAction*> submenus = menu->actions();
        QCOMPARE(submenus.size(), 2);
        QCOMPARE(submenus[0]->text(), QStringLiteral("复制到"));
        QCOMPARE(submenus[1]->text(), QStringLiteral("转换到"));
        // The other terminals by name and IP; commands by their position among all online ones.
        auto command = [](QAction* submenu, int ip) {
            // Returns the command of the action naming that address, or -1 when none does. Both
            // lists hold only the two other terminals, so the source's address gives -1.
            for (QAction* action : submenu->menu()->actions())
                if (action->text().endsWith(QStringLiteral("(127.0.4.%1)").arg(ip))) return action->data().toInt();
            return -1;
        };
        QCOMPARE(submenus[0]->menu()->actions().size(), 2);
        QCOMPARE(command(submenus[0], 1), -1);
        const int copyTo2 = command(submenus[0], 2);
        const int moveTo2 = command(submenus[1], 2);
        const int moveTo3 = command(submenus[1], 3);
        // A copy's command is 10000 plus the target's position among the online terminals, and a
        // move's is 20000 plus it. So a move is always its copy plus 10000.
        QVERIFY(copyTo2 >= 10000 && copyTo2 < 10003);
        QCOMPARE(moveTo2, copyTo2 + 10000);
        QVERIFY(moveTo3 >= 20000 && moveTo3 < 20003);

        // 10009 lies beyond the three online terminals and raises 终端列表错误.
        w.View().OnContextCommand(10009);
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("终端列表错误")});

        // Copy: the second terminal gets the items and values, and is ticked.
        w.View().OnContextCommand(copyTo2);
        CDIPropertyGridProperty* copy = w.TerminalGroup(1);
        QVERIFY(copy != nullptr && copy != source);
        QCOMPARE(w.DIGroup(1, 0xE0000107, 10)->FindChild(100)->GetValue(), QStringLiteral("45"));
        std::vector<tstring> ticked;
        // With 1 the call lists the ticked terminals: the source and the target of the copy.
        w.frame->GetTerminalView()->GetLoginTerminals(ticked, 1);
        QCOMPARE(ticked.size(), std::size_t{2});

        // Move: the third terminal takes the group over, name and all.
        w.View().CreateContextMenu(source);
        // A menu is made for the source before each command, and the returned menu is dropped at
        // once.
        w.View().OnContextCommand(moveTo3);
        QCOMPARE(w.TerminalGroup(0), nullptr);
        QCOMPARE(w.TerminalGroup(2), source);
        QVERIFY(source->GetName().endsWith(QStringLiteral("(127.0.4.3)")));
        // Two groups remain: terminal 2's copy and the moved group, now terminal 3's.
        QCOMPARE(w.Grid().GetPropertyCount(), 2);
        // Moved onto a terminal that has a group: that group takes the items.
        w.View().CreateContextMenu(source);
        // Moved onto terminal 2, the group's DI joins the copy already there instead of making a
        // second one. One terminal group with one item group is left.
        w.View().OnContextCommand(moveTo2);
        QCOMPARE(w.Grid().GetPropertyCount(), 1);
        QCOMPARE(w.TerminalGroup(1)->GetSubItemsCount(), 1);
    }

    void ContextMenuCopiesAndMovesMeasuringPoints() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("主站通信地址")));
        CDIPropertyGridProperty* group = w.DIGroup(0, 0xE0000100, 10);
        CDIPropertyGridProperty* point0 = group->FindChild(100);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), point0->FindChild(1), QStringLiteral("RS232/RS485")));

        std::unique_ptr<QMenu> menu = w.View().CreateContextMenu(point0);
        QVERIFY(menu != nullptr);
        // The copy targets are points 1 to 15, with commands 30000 + point. Moves use 40000 +
        // point, up to 40015.
        const QList<QAction*> copies = menu->actions()[0]->menu()->actions();
        QCOMPARE(copies.size(), 15);
        QCOMPARE(copies.front()->text(), QStringLiteral("测量点：1"));
        QCOMPARE(copies.front()->data().toInt(), 30001);
        QCOMPARE(menu->actions()[1]->menu()->actions().back()->data().toInt(), 40015);
        // An item row inside a point gets no menu.
        QCOMPARE(w.View().CreateContextMenu(point0->FindChild(1)), nullptr);

        w.View().CreateContextMenu(point0);
        // 30003 copies point 0 to point 3. A new group keyed 103 appears, with point 0's values
        // copied in and marked modified.
        w.View().OnContextCommand(30003);
        CDIPropertyGridProperty* point3 = group->FindChild(103);
        QCOMPARE(point3->GetName(), QStringLiteral("测量点：3"));
        QCOMPARE(point3->FindChild(1)->GetValue(), QStringLiteral("RS232/RS485"));
        QVERIFY(point3->FindChild(1)->IsModified());

        w.View().CreateContextMenu(point3);
        // 40005 moves point 3 to point 5. The same row is renamed and rekeyed to 105, and the
        // point edit follows with "5".
        w.View().OnContextCommand(40005);
        QCOMPARE(point3->GetName(), QStringLiteral("测量点：5"));
        QCOMPARE(point3->GetData(), CPropertyGridProperty::ItemData{105});
        QCOMPARE(w.View().GetPointEdit()->text(), QStringLiteral("5"));
        QCOMPARE(Names(group), (QStringList{"测量点：0", "测量点：5"}));
        QVERIFY(w.boxes.Texts().isEmpty());
    }

    void ContextMenuTurnsATaskIntoAnother() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("任务数据")));
        CDIPropertyGridProperty* task = w.DIGroup(0, 0xE0000301, 18);
        std::unique_ptr<QMenu> menu = w.View().CreateContextMenu(task);
        QVERIFY(menu != nullptr);
        // The targets are tasks 2 to 254, with the source task 1 left out: 253 entries from
        // command 50001 up.
        const QList<QAction*> tasks = menu->actions()[0]->menu()->actions();
        QCOMPARE(tasks.size(), 253);
        QCOMPARE(tasks.front()->text(), QStringLiteral("普通任务2(E0000302)"));
        QCOMPARE(tasks.front()->data().toInt(), 50001);
        QCOMPARE(tasks.back()->text(), QStringLiteral("普通任务254(E00003FE)"));

        w.View().OnContextCommand(50002);  // task 3: not in the catalogue
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("未找到任务配置")});
        // The refused change leaves the group on E0000301.
        QCOMPARE(task->GetData(), CPropertyGridProperty::ItemData{0xE0000301});
        // 50001, the first entry, turns the same group into task 2: its key, name and catalogue
        // entry all change.
        w.View().OnContextCommand(50001);
        QCOMPARE(task->GetData(), CPropertyGridProperty::ItemData{0xE0000302});
        QCOMPARE(task->GetName(), QStringLiteral("普通任务2(E0000302)"));
        QCOMPARE(task->GetDataSet(), w.Catalogue().m_mapDataSet.FindDataSetData(static_cast<int>(0xE0000302)));
    }

    void CountEditingUsesTheRowsOwnItem() {
        // Both DIs have a counted item named "费率数", with different sub-items.
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("费率电价")));
        w.Click(w.Node(QStringLiteral("时段表")));
        CDIPropertyGridProperty* rates = w.DIGroup(0, 0xE0000A20, 10)->FindChild(100)->FindChild(0);
        CDIPropertyGridProperty* periods = w.DIGroup(0, 0xE0000A21, 10)->FindChild(100)->FindChild(0);
        QCOMPARE(Names(periods), (QStringList{"费率数", "时段起始0", "时段费率0", "时段起始1", "时段费率1"}));

        // A count of 3 adds a third pair of rows to the periods. The rates group, with its own
        // 费率数, keeps its single row until its own count is edited.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), periods->FindChild(0), QStringLiteral("3")));
        QCOMPARE(Names(periods),
                 (QStringList{"费率数", "时段起始0", "时段费率0", "时段起始1", "时段费率1", "时段起始2", "时段费率2"}));
        QVERIFY(GuiTest::EditGridValue(w.Grid(), rates->FindChild(0), QStringLiteral("2")));
        QCOMPARE(Names(rates), (QStringList{"费率数", "费率电价0", "费率电价1"}));
        // A count of 0 leaves only the count row. A non-number is refused with 值无效, and the rows
        // stay as they were.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), periods->FindChild(0), QStringLiteral("0")));
        QCOMPARE(Names(periods), QStringList{"费率数"});
        QVERIFY(w.boxes.Texts().isEmpty());
        QVERIFY(GuiTest::EditGridValue(w.Grid(), rates->FindChild(0), QStringLiteral("zwei")));
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("值无效")});
        QCOMPARE(Names(rates), (QStringList{"费率数", "费率电价0", "费率电价1"}));
    }

    // Through the toolbar's buttons against the simulated terminal: values written, the write
    // answer on the rows, the values cleared and read again, each row showing what the terminal
    // keeps (a value, a list name, a channel, a counted group, a bit field).
    void ReadAndWriteShowTheAnswersItemByItem() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.View().GetPointEdit()->setText(QStringLiteral("0"));
        for (const char* name : {"主站通信地址", "心跳周期", "时段表", "状态字"})
            w.Click(w.Node(QString::fromUtf8(name)));
        // The point rows are looked up under the write AFN 4 of 通讯参数's items.
        CDIPropertyGridProperty* heartbeat = w.DIGroup(0, 0xE0000107, 4)->FindChild(100);
        CDIPropertyGridProperty* address = w.DIGroup(0, 0xE0000100, 4)->FindChild(100);
        CDIPropertyGridProperty* periods = w.DIGroup(0, 0xE0000A21, 4)->FindChild(100);
        CDIPropertyGridProperty* status = w.DIGroup(0, 0xE0000A30, 4)->FindChild(100);
        QVERIFY(heartbeat != nullptr && address != nullptr && periods != nullptr && status != nullptr);
        QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, QStringLiteral("30")));
        QVERIFY(GuiTest::EditGridValue(w.Grid(), address->FindChild(0), QStringLiteral("10.1.2.3:8080")));
        QVERIFY(GuiTest::EditGridValue(w.Grid(), address->FindChild(1), QStringLiteral("GPRS/CDMA")));
        CDIPropertyGridProperty* counted = periods->FindChild(0);
        // A count of 2 gives two pairs. GetDISubItem(i + 1) skips the count row at index 0 to fill
        // in 06, 1, 22 and 2.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), counted->FindChild(0), QStringLiteral("2")));
        const QStringList periodValues{"06", "1", "22", "2"};
        for (int i = 0; i < periodValues.size(); ++i)
            QVERIFY(GuiTest::EditGridValue(w.Grid(), counted->GetDISubItem(i + 1), periodValues[i]));
        CDIPropertyGridProperty* bits = status->FindChild(0);
        QVERIFY(bits != nullptr && bits->GetSubItemsCount() == 3);
        // The three bit rows get A=1, B=0 and C=5.
        const QStringList bitValues{"1", "0", "5"};
        for (int i = 0; i < bitValues.size(); ++i)
            QVERIFY(GuiTest::EditGridValue(w.Grid(), bits->GetDISubItem(i), bitValues[i]));
        // The grid as written, kept to compare with what the read brings back.
        const QString written = Tree(w.TerminalGroup(0));
        QVERIFY(w.boxes.Texts().isEmpty());

        QTest::mouseClick(w.View().GetButton(CVardekoView::IdWrite), Qt::LeftButton);
        QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(QLatin1Char('|'))));
        // Every point of the write carries the terminal's answer for its item, the description emptied.
        for (CDIPropertyGridProperty* point : {heartbeat, address, periods, status}) {
            // Each point row shows the write's answer 正确 in place of a value, and its description
            // is emptied.
            QVERIFY2(WaitFor([&] { return point->GetValue() == QStringLiteral("正确"); }),
                     qPrintable(point->GetName() + QLatin1Char('=') + point->GetValue()));
            QCOMPARE(point->GetDescription(), QString());
        }
        QVERIFY(w.boxes.Texts().isEmpty());

        // The values emptied ("否" of "清空数据"), then read back from the terminal.
        w.boxes.Answer(QMessageBox::No);
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdClear), Qt::LeftButton);
        QCOMPARE(heartbeat->GetValue(), QString());
        QCOMPARE(address->FindChild(0)->GetValue(), QString());
        w.boxes.Clear();
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdRead), Qt::LeftButton);
        QVERIFY(w.boxes.Texts().isEmpty());
        // A point group keeps the result of the last write beside the values read.
        const auto shown = [&] {
            // Only the point group lines keep 正确 from the write. Dropping it makes the read-back
            // tree comparable with the snapshot taken before the write.
            return Tree(w.TerminalGroup(0)).replace(QStringLiteral("测量点：0=正确\n"), QStringLiteral("测量点：0\n"));
        };
        QVERIFY2(WaitFor([&] { return shown() == written; }),
                 qPrintable(shown() + QStringLiteral("\nexpected\n") + written));
        QCOMPARE(heartbeat->GetValue(), QStringLiteral("30"));
        QCOMPARE(address->FindChild(0)->GetValue(), QStringLiteral("10.1.2.3:8080"));
        QCOMPARE(address->FindChild(1)->GetValue(), QStringLiteral("GPRS/CDMA"));
        QCOMPARE(bits->GetDescription(), QStringLiteral("15"));  // C=5, B=0, A=1: 000101 0 1
        // The read answer put no second group beside the ticked ones.
        QCOMPARE(w.TerminalGroup(0)->GetSubItemsCount(), 4);
        QVERIFY(w.boxes.Texts().isEmpty());
    }

    // An answer that finds no row of its own (the grid was emptied while the answer was on its way)
    // is traced by the walk, its operation and line named once: "ShowFrame(94)没找到终端 ...".
    void TracesNameTheirOperationOnce() {
        SWorkbench w;
        // --late 800 is passed to the simulator. The read goes out, and the grid is emptied with 是
        // before its answer is walked.
        QVERIFY(w.Start(1, {QStringLiteral("--late"), QStringLiteral("800")}));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("心跳周期")));
        w.View().OnParamerRead();
        w.boxes.Answer(QMessageBox::Yes);
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdClear), Qt::LeftButton);
        QCOMPARE(w.Grid().GetPropertyCount(), 0);
        CTrafficListModel* trace = w.frame->GetOutputWnd()->GetListModel(COutputWnd::TabTrace);
        const auto texts = [trace] {
            QStringList all;
            for (int row = 0; row < trace->rowCount(); ++row)
                all << trace->data(trace->index(row, 2), Qt::DisplayRole).toString();
            return all;
        };
        // Matches a trace that starts with an operation, its number in parentheses and 没找到.
        // `twice` matches one where that prefix repeats at once, as in
        // "ShowFrame(94)ShowFrame(94)".
        const QRegularExpression walk(QStringLiteral("^\\w+\\(\\d+\\)没找到"));
        QVERIFY2(WaitFor([&] { return !texts().filter(walk).isEmpty(); }, 10000), qPrintable(texts().join('\n')));
        const QRegularExpression twice(QStringLiteral("^(\\w+\\(\\d+\\))\\1"));
        for (const QString& text : texts()) QVERIFY2(!twice.match(text).hasMatch(), qPrintable(text));
    }

    // A write the terminal refuses (its password is another) is marked on the point's row with the
    // terminal's reason, and a new read shows the value the terminal kept.
    void RefusedWriteMarksTheRow() {
        SWorkbench w;
        QVERIFY(w.Start(1, {QStringLiteral("--password"), QStringLiteral("01529110E9A61CC35789427C9336AFD3")}));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("心跳周期")));
        CDIPropertyGridProperty* heartbeat = w.DIGroup(0, 0xE0000107, 4)->FindChild(100);
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdRead), Qt::LeftButton);
        // The read's answer fills the row's description. Its value is kept to compare after the
        // refused write.
        QVERIFY(WaitFor([&] { return !heartbeat->GetDescription().isEmpty(); }));
        const QString kept = heartbeat->GetValue();
        QVERIFY(kept != QStringLiteral("31"));

        QVERIFY(GuiTest::EditGridValue(w.Grid(), heartbeat, QStringLiteral("31")));
        QTest::mouseClick(w.View().GetButton(CVardekoView::IdWrite), Qt::LeftButton);
        // The refusal replaces the value with the terminal's reason, empties the description and
        // clears the modified flag, without raising a box.
        QVERIFY(WaitFor([&] { return heartbeat->GetValue() == QStringLiteral("密码权限不足"); }));
        QCOMPARE(heartbeat->GetDescription(), QString());
        QVERIFY(!heartbeat->IsModified());
        QVERIFY(w.boxes.Texts().isEmpty());

        QTest::mouseClick(w.View().GetButton(CVardekoView::IdRead), Qt::LeftButton);
        QVERIFY(WaitFor([&] { return heartbeat->GetValue() == kept; }));
    }

    // A history read over a range at a density: one record per point time, each with its items
    // and "数据时间"; reading again replaces the records.
    void HistoryShowsOneRecordPerPointTime() {
        SWorkbench w;
        QVERIFY(w.Start(1));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("历史数据")));
        CVardekoView& view = w.View();
        const QDate day = QDate::currentDate().addDays(-1);
        view.GetDensityCombo()->setCurrentIndex(3);  // 15 minutes
        view.GetStartTime()->setDateTime(QDateTime(day, QTime(10, 0)));
        view.GetEndTime()->setDateTime(QDateTime(day, QTime(11, 0)));
        QStringList expected;
        // 10:00 to 11:00 at 15 minutes gives four records: 10:00, 10:15, 10:30 and 10:45. Each has
        // the energy row and its 数据时间.
        for (int i = 0; i < 4; ++i) {
            const CDateTime at(day.year(), day.month(), day.day(), 10, 15 * i, 0);
            expected << QStringLiteral("历史数据【%1】").arg(i) << QStringLiteral("  正向有功总电能")
                     << QStringLiteral("  数据时间=%1")
                            .arg(App::FromTString(CLTime(at, CLTime::TIME_CYMDHM, 1).GetString()));
        }
        // A second read must replace the records, not add to them, so one expected list holds for
        // both passes. WaitForReceived counts frames since the start, hence pass + 1.
        for (int pass = 0; pass < 2; ++pass) {
            QTest::mouseClick(view.GetButton(CVardekoView::IdRead), Qt::LeftButton);
            QVERIFY(w.boxes.Texts().isEmpty());
            QCOMPARE(w.Catalogue().m_iDataPoints, 4);
            QVERIFY(w.WaitForReceived(pass + 1));
            CDIPropertyGridProperty* group = w.DIGroup(0, 0xE1000001, 0x0D);
            QVERIFY(group != nullptr);
            const auto shown = [&] {
                QStringList lines = Tree(group->FindChild(100)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                // The energy's value is the terminal's; its name and the times are what is compared.
                for (QString& line : lines)
                    if (line.startsWith(QStringLiteral("  正向有功总电能"))) line = QStringLiteral("  正向有功总电能");
                return lines;
            };
            QVERIFY2(WaitFor([&] { return group->FindChild(100) != nullptr && shown() == expected; }),
                     qPrintable(Tree(group)));
            // The list is checked again after a pause, so no late records can still be arriving.
            QTest::qWait(200);
            QCOMPARE(shown(), expected);
        }
    }

    // The server stops (the ribbon's "停止服务") while a long history answer waits to be shown: the
    // answer comes in while the box of "清空数据" is open (the view takes no answer in then), the
    // server stops and its links go before the box closes, and then the answer is walked. Nothing
    // crashes, what arrived is shown, and the workbench goes on working.
    void ServerStopDuringAnAnswer() {
        SWorkbench w;
        QVERIFY(w.Start(1, {QStringLiteral("--max-frame"), QStringLiteral("256")}));
        w.TickTerminal(0);
        w.Click(w.Node(QStringLiteral("历史数据")));
        CVardekoView& view = w.View();
        const QDate day = QDate::currentDate().addDays(-1);
        view.GetDensityCombo()->setCurrentIndex(1);  // one minute: a day is 1440 records
        view.GetStartTime()->setDateTime(QDateTime(day, QTime(0, 0)));
        view.GetEndTime()->setDateTime(QDateTime(day.addDays(1), QTime(0, 0)));
        const QString key = App::FromTString(w.Online().at(0));  // the link goes with the server
        // Zero while the terminal group, the history group or its point row is missing.
        const auto records = [&] {
            CDIPropertyGridProperty* group =
                WorkbenchGrid::FindDIGroup(WorkbenchGrid::FindTerminalGroup(&w.Grid(), key), 0xE1000001, 0x0D);
            CDIPropertyGridProperty* point = group != nullptr ? group->FindChild(100) : nullptr;
            return point != nullptr ? point->GetSubItemsCount() : 0;
        };
        QTest::mouseClick(view.GetButton(CVardekoView::IdRead), Qt::LeftButton);
        QVERIFY(w.boxes.Texts().isEmpty());

        int shownWhileOpen = -1;
        w.boxes.Answer(QMessageBox::Cancel);
        // Runs while the clear box is open. It waits until the last record's time shows in the
        // simulator's output, stops the server through the ribbon's command, and counts the
        // records shown so far, which must still be 0.
        w.boxes.WhileShown([&](const App::SMessageBoxCall&) {
            // The terminal's answer frames arrive (the last one ends the day's records) and wait.
            const QString last = App::FromTString(BytesToHex(
                CLTime(CDateTime(day.year(), day.month(), day.day(), 23, 59, 0), CLTime::TIME_CYMDHM, 1).GetData()));
            WaitFor([&] { return w.sim->Output().contains(last); });
            QTest::qWait(500);
            w.frame->GetRibbonBar()->Invoke(Cmd::kStartServer);
            QTest::qWait(200);
            shownWhileOpen = records();
        });
        // The box is answered with Cancel, so the clear itself removes nothing.
        QTest::mouseClick(view.GetButton(CVardekoView::IdClear), Qt::LeftButton);
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("清空所有数据选择是，清空数据内容选择否")});
        // The ribbon command stopped the running server and dropped its links while the box was
        // open.
        QVERIFY(!w.frame->GetServer().ServerIsRunning());
        QVERIFY(w.Online().empty());
        QCOMPARE(shownWhileOpen, 0);
        // Once the box closes the answer is walked, and all 1440 one-minute records of the day
        // show.
        QVERIFY2(WaitFor([&] { return records() == 1440; }), qPrintable(QString::number(records())));

        // The workbench still answers its commands: nothing to read from without terminals.
        w.boxes.Clear();
        QTest::mouseClick(view.GetButton(CVardekoView::IdRead), Qt::LeftButton);
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("终端没有连接！")});
    }

    // The file transfer lives on the view's third toolbar layout: a file chosen and sent from there
    // reaches the terminal byte for byte, the sections' confirmations show on the file group (and
    // raise no confirmation box), and the group's "文件性质" row is checked when edited in the grid.
    void FileTransferFromTheViewsToolbar() {
        SWorkbench w;
        const QString received = w.home.Path() + QStringLiteral("received/");
        // The simulator stores the files it receives under this folder.
        QVERIFY(w.Start(1, {QStringLiteral("--file-dir"), received}));
        GuiTest::CDesktopCapture desktop;
        w.TickTerminal(0);
        w.frame->GetRibbonBar()->Invoke(Cmd::kFileTransfer);
        CVardekoView& view = w.View();
        QCOMPARE(view.CurrentToolbar(), CVardekoView::EToolbar::FileTransfer);
        QWidget* page = view.GetToolbarPage(CVardekoView::EToolbar::FileTransfer);
        QVERIFY(page->isVisible());
        const auto button = [&](int id) {
            return page->findChild<QAbstractButton*>(QStringLiteral("button%1").arg(id));
        };
        QVERIFY(button(CFileTransfer::IdChoose) != nullptr && button(CFileTransfer::IdSend) != nullptr);
        QCOMPARE(button(CFileTransfer::IdChoose), view.GetFileTransfer()->GetButton(CFileTransfer::IdChoose));
        // Sections of 512 bytes: the 5000-byte file below makes ten of them, numbered 0 to 9. The
        // first nine are 512 bytes and the last is 392.
        QLineEdit* length = page->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(CFileTransfer::IdSectionLength));
        QVERIFY(length != nullptr);
        length->setText(QStringLiteral("512"));

        QByteArray bytes(5000, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        const QString path = w.home.Path() + QStringLiteral("setup.dat");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        // The next file dialog is answered with this path, so IdChoose picks the file with no
        // user.
        desktop.AnswerDialog(path);
        QTest::mouseClick(button(CFileTransfer::IdChoose), Qt::LeftButton);
        QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(QLatin1Char('|'))));
        // Choosing the file adds a group named after it to terminal 0's group.
        auto* group = dynamic_cast<CFilePropertyGridProperty*>(
            w.TerminalGroup(0)->FindSubItemByName(QStringLiteral("文件(setup.dat)")));
        QVERIFY(group != nullptr);

        // "文件性质" edited in the view's grid goes to the file transfer.
        auto* nature = static_cast<CDIPropertyGridProperty*>(
            group->FindSubItemByData(CFilePropertyGridProperty::kNatureRow, true));
        // 70000 does not fit the 16-bit fileNature, is refused with 值非法, and the row goes back to
        // 0. The 3 typed next is accepted and reaches the group's file.
        QVERIFY(GuiTest::EditGridValue(w.Grid(), nature, QStringLiteral("70000")));
        QCOMPARE(w.boxes.Texts(), QStringList{QStringLiteral("值非法")});
        QCOMPARE(nature->GetValue(), QStringLiteral("0"));
        w.boxes.Clear();
        QVERIFY(GuiTest::EditGridValue(w.Grid(), nature, QStringLiteral("3")));
        QVERIFY(w.boxes.Texts().isEmpty());
        QCOMPARE(group->GetFile().fileNature, std::uint16_t{3});

        QTest::mouseClick(button(CFileTransfer::IdSend), Qt::LeftButton);
        // The simulator stores the file under a folder named for the terminal's address,
        // 440100-00000001.
        const QString kept = received + QStringLiteral("440100-00000001/setup.dat");
        // Waits up to 60 s for the full size, then compares the bytes one for one.
        QVERIFY2(WaitFor([&] { return QFile(kept).size() == bytes.size(); }, 60000), qPrintable(group->GetStatus()));
        QFile arrived(kept);
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), bytes);
        // The last section's confirmation (section 9 of 0 to 9) is shown on the group.
        QVERIFY2(WaitFor([&] { return group->GetStatus().startsWith(QStringLiteral("成功")); }),
                 qPrintable(group->GetStatus()));
        QVERIFY2(w.boxes.Texts().isEmpty(), qPrintable(w.boxes.Texts().join(QLatin1Char('|'))));
    }
};

VARDEKO_GUI_TEST_MAIN(VardekoViewTest)
#include "VardekoViewTest.moc"
