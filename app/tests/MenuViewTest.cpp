// The data-item tree: menu.xml and datagroup.xml in every encoding the catalogue accepts, the
// built-in tree when they give nothing, list expansion, the queries of the workbench view, the
// check boxes as the user and the view use them, and the default files shipped with the program.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "app/CMenuView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/tests/GuiTestSupport.h"
#include "catalog/CDataSetManager.h"
#include "rule/CTaskList.h"

namespace {

// A failed QVERIFY or QCOMPARE inside this void helper returns from the helper only. The failure
// is still recorded for the calling test.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The groups are pasted in as raw bytes behind a UTF-8 declaration, under a menu root.
QByteArray MenuXml(const QByteArray& groups) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu>" + groups + "</menu>\n";
}
// The same for datagroup.xml, under a datagroup root.
QByteArray DataGroupXml(const QByteArray& groups) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datagroup>" + groups + "</datagroup>\n";
}

// The nodes of a tree, depth first, as "text" lines indented by depth, with "[ ]" for a box.
QStringList Outline(const CXmlTreeCtrl& tree) {
    // QTreeWidgetItemIterator visits every node depth first but needs a non-const tree, hence the
    // const_cast. "[ ] " marks that a node has a box, whether it is ticked or not.
    QStringList lines;
    for (QTreeWidgetItemIterator it(const_cast<CXmlTreeCtrl*>(&tree)); *it; ++it) {
        int depth = 0;
        // The depth is the number of ancestors, so top-level nodes get no indent and each level
        // adds two spaces.
        for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) ++depth;
        lines << QString(depth * 2, QLatin1Char(' ')) +
                     (CXmlTreeCtrl::HasCheckBox(*it) ? QStringLiteral("[ ] ") : QString()) + (*it)->text(0);
    }
    return lines;
}

QTreeWidgetItem* FindNode(const CXmlTreeCtrl& tree, const QString& text) {
    // Searches the whole tree for an exact text match and answers the first one found.
    const QList<QTreeWidgetItem*> found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

std::vector<std::uint32_t> ItemDIs(const SDataGroup& group) {
    std::vector<std::uint32_t> dis;
    // The DIs in the order the group keeps its items, for comparing whole lists at once.
    for (const SDataGroupItem& item : group.m_vecItems) dis.push_back(item.m_dwDI);
    return dis;
}

// The check indicator of a node, as the style places it.
QPoint CheckBoxCentre(CXmlTreeCtrl& tree, QTreeWidgetItem* node) {
    // Builds the style option an item view paints with, so that the click lands on the indicator
    // wherever the running style places it.
    QStyleOptionViewItem option;
    option.initFrom(tree.viewport());
    option.rect = tree.visualItemRect(node);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = node->text(0);
    return tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree).center();
}

// The trees of the default catalogue's data-item files: the built-in one and the shipped files.
const char* const kBuiltinGroups[] = {"通讯参数", "时间参数", "版本参数", "测量点参数"};

}  // namespace

// Each slot makes its own home folder, so each CMenuView reads only the files that slot wrote.
class MenuViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void FilesLoadInEveryEncoding() {
        // GB18030 bytes of 通讯参数 and 终端时间.
        const QByteArray gbGroup("\xcd\xa8\xd1\xb6\xb2\xce\xca\xfd");
        const QByteArray gbItem("\xd6\xd5\xb6\xcb\xca\xb1\xbc\xe4");
        const QByteArray utfGroup("通讯参数");
        const QByteArray utfItem("终端时间");
        // Makes both files behind a given declaration: menu group 7 with the group text, and data
        // group 7 holding DI E0000130 with the item text.
        const auto files = [](const QByteArray& declaration, const QByteArray& group, const QByteArray& item) {
            return std::make_pair(declaration + "<menu><group id=\"7\" name=\"" + group + "\"/></menu>",
                                  declaration +
                                      "<datagroup><group id=\"7\" getcmd=\"10\"><data id=\"E0000130\" name=\"" + item +
                                      "\"/></group></datagroup>");
        };
        // An editor's "Unicode": UTF-16 in either byte order, behind its byte-order mark.
        const auto utf16 = [](const std::pair<QByteArray, QByteArray>& utf8, bool littleEndian) {
            // Puts the byte-order mark first (FF FE for little-endian, FE FF for big-endian), then
            // each UTF-16 code unit as two bytes in that order. The declaration is encoded too, so
            // it says UTF-16 in UTF-16.
            const auto encode = [littleEndian](const QByteArray& text) {
                QByteArray out = littleEndian ? QByteArray("\xff\xfe", 2) : QByteArray("\xfe\xff", 2);
                for (const QChar c : QString::fromUtf8(text)) {
                    const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
                    out.append(littleEndian ? low : high).append(littleEndian ? high : low);
                }
                return out;
            };
            return std::make_pair(encode(utf8.first), encode(utf8.second));
        };
        const QByteArray utf16Declaration("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
        const struct {
            const char* name;
            std::pair<QByteArray, QByteArray> files;
        } rows[] = {
            {"UTF-8", files("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", utfGroup, utfItem)},
            {"UTF-16 little-endian", utf16(files(utf16Declaration, utfGroup, utfItem), true)},
            {"UTF-16 big-endian", utf16(files(utf16Declaration, utfGroup, utfItem), false)},
            {"UTF-8 with BOM", files("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>", utfGroup, utfItem)},
            {"UTF-8 without declaration", files("", utfGroup, utfItem)},
            {"GB18030 declared as GB2312", files("<?xml version=\"1.0\" encoding=\"GB2312\"?>", gbGroup, gbItem)},
            {"GB18030 detected", files("<?xml version=\"1.0\"?>", gbGroup, gbItem)},
        };
        // Every encoding must give the same two-node outline and the same tooltip, and the run log
        // must stay empty.
        for (const auto& row : rows) {
            GuiTest::CTempHome home;
            WriteBytes(home.Path() + QStringLiteral("menu.xml"), row.files.first);
            WriteBytes(home.Path() + QStringLiteral("datagroup.xml"), row.files.second);
            CMenuView view;
            const CXmlTreeCtrl& tree = *view.GetTreeCtrl();
            // The row name in the message shows which encoding failed.
            QVERIFY2(!tree.IsBuiltinTree(), row.name);
            QCOMPARE(Outline(tree), (QStringList{QStringLiteral("[ ] 通讯参数"), QStringLiteral("  [ ] 终端时间")}));
            QCOMPARE(tree.topLevelItem(0)->child(0)->toolTip(0), QStringLiteral("终端时间 DI:E0000130"));
            QVERIFY2(home.ReadFile(QStringLiteral("Logs/runlog.log")).isEmpty(), row.name);
        }
    }

    void BuiltInTreeWhenTheFilesGiveNothing() {
        // menu.xml decides: when it cannot be read, datagroup.xml is not read either.
        const QByteArray dataGroup =
            DataGroupXml("<group id=\"9\" getcmd=\"12\"><data id=\"00000001\" name=\"x\"/></group>");
        const struct {
            const char* name;
            const char* menu;  // null: no file
            QByteArray dataGroup;
            const char* reason;
        } rows[] = {
            {"no menu.xml, datagroup.xml present", nullptr, dataGroup, "cannot be read"},
            {"menu.xml not well-formed", "<menu><group id=\"9\" name=\"x\"></menu>", dataGroup, "not well-formed"},
            {"menu.xml without a menu root", "<tree><group id=\"9\" name=\"x\"/></tree>", dataGroup, "no menu root"},
            {"both files empty of groups", "<menu/>", DataGroupXml(""), "holds no"},
        };
        for (const auto& row : rows) {
            GuiTest::CTempHome home;
            // A null menu leaves menu.xml unwritten, while datagroup.xml is still written.
            if (row.menu) WriteBytes(home.Path() + QStringLiteral("menu.xml"), row.menu);
            WriteBytes(home.Path() + QStringLiteral("datagroup.xml"), row.dataGroup);
            CMenuView view;
            const CXmlTreeCtrl& tree = *view.GetTreeCtrl();
            QVERIFY2(tree.IsBuiltinTree(), row.name);
            // The built-in tree has one top node without a box, holding the four groups of
            // kBuiltinGroups in order.
            QCOMPARE(tree.topLevelItemCount(), 1);
            QTreeWidgetItem* root = tree.topLevelItem(0);
            QCOMPARE(root->text(0), QStringLiteral("参数设置和查询"));
            QVERIFY(!CXmlTreeCtrl::HasCheckBox(root));
            QCOMPARE(root->childCount(), 4);
            for (int i = 0; i < 4; ++i) QCOMPARE(root->child(i)->text(0), QString::fromUtf8(kBuiltinGroups[i]));
            // DI 00000001 exists only in the unread datagroup.xml, so it must not be known.
            QVERIFY2(!tree.IsDataItem(1), "the data group of an unread file must not be known");
            // The log must name the menu.xml path, the reason for each case, and that the built-in
            // tree was used.
            const QString log = home.ReadFile(QStringLiteral("Logs/runlog.log"));
            QVERIFY2(log.contains(home.Path() + QStringLiteral("menu.xml")), qPrintable(log));
            QVERIFY2(log.contains(QLatin1String(row.reason)), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("built-in tree")), qPrintable(log));
        }
    }

    void BuiltInTreeHoldsTheTerminalParameters() {
        GuiTest::CTempHome home;
        CMenuView view;
        const CXmlTreeCtrl& tree = *view.GetTreeCtrl();
        const struct {
            const char* group;
            std::vector<std::uint32_t> dis;
        } rows[] = {
            {"通讯参数", {0xE0000100, 0xE0000101, 0xE0000102, 0xE0000104, 0xE0000107, 0xE0000120, 0xE0000121}},
            {"时间参数", {0xE0000130}},
            {"版本参数", {0xE0000B00, 0xE0000B01, 0xE0000B02}},
            {"测量点参数", {0xE0800000, 0xE0800001, 0xE0800002, 0xE0800003, 0xE080000A, 0xE0800010}},
        };
        // Each built-in group must list its DIs in this order, have set command 4, get command 10
        // and init set, and have one child node per DI, whose item data is the DI.
        for (const auto& row : rows) {
            QTreeWidgetItem* node = FindNode(tree, QString::fromUtf8(row.group));
            QVERIFY(node);
            const SDataGroup* group = tree.GetNodeDataGroup(node);
            QVERIFY(group);
            QCOMPARE(ItemDIs(*group), row.dis);
            QCOMPARE(std::make_tuple(group->m_iSetCmd, group->m_iGetCmd, group->m_bInit), std::make_tuple(4, 10, true));
            QCOMPARE(node->childCount(), static_cast<int>(row.dis.size()));
            QCOMPARE(CXmlTreeCtrl::GetItemData(node->child(0)), row.dis.front());
        }
        // The heartbeat item carries its description, and its tooltip takes the form "name
        // DI:XXXXXXXX".
        QTreeWidgetItem* heartbeat = FindNode(tree, QStringLiteral("心跳周期"));
        QVERIFY(heartbeat);
        QCOMPARE(tree.GetDataItem(heartbeat)->m_strDesc, QStringLiteral("缺省15分钟"));
        QCOMPARE(heartbeat->toolTip(0), QStringLiteral("心跳周期 DI:E0000107"));
    }

    void NumberAndNameListsExpand() {
        const struct {
            const char* text;
            bool hex;
            QStringList expected;
            bool tooWide;
        } numbers[] = {
            {"0-3", false, {"0", "1", "2", "3"}, false},
            {"3-1", false, {}, false},
            {"0,1,2", false, {"0", "1", "2"}, false},
            {"", false, {}, false},
            {"1,", false, {"1", ""}, false},
            {"1,,2", false, {"1", "", "2"}, false},
            {"0-99999999", false, {}, true},
            {"E0000100-E0000102", true, {"E0000100", "E0000101", "E0000102"}, false},
            {"e00001fe-E0000200", true, {"E00001FE", "E00001FF", "E0000200"}, false},
            {"E0000102-E0000100", true, {}, false},
            {"00000000-FFFFFFFF", true, {}, true},
            {"E0000100, e0000101", true, {"E0000100", " e0000101"}, false},
        };
        for (const auto& row : numbers) {
            // The flag starts opposite to the expected answer, so the check proves that
            // ExpandNumberList writes it in every case.
            bool tooWide = !row.tooWide;
            // A reversed range gives nothing. Empty pieces are kept ("1," gives "1" and ""). Hex
            // ranges come out uppercase. A plain piece is kept as written, including its leading
            // blank. A range too wide gives nothing and sets the flag.
            QCOMPARE(ExpandNumberList(QString::fromUtf8(row.text), row.hex, &tooWide), row.expected);
            QCOMPARE(tooWide, row.tooWide);
        }
        const struct {
            const char* text;
            QStringList expected;
        } names[] = {
            {"终端{1-3}", {"终端1", "终端2", "终端3"}},
            {"A{2-3}tail", {"A2", "A3"}},
            {"{0-1}", {"0", "1"}},
            {"A{3-1}", {}},
            {"A{1}", {}},
            {"A{1-3", {}},
            {"A,B,", {"A", "B", ""}},
            {"", {}},
        };
        // A {a-b} suffix numbers the name, and text after the brace is dropped ("A{2-3}tail" gives
        // A2 and A3). An unclosed, reversed or single-number brace gives nothing.
        for (const auto& row : names) QCOMPARE(ExpandNameList(QString::fromUtf8(row.text)), row.expected);
        // The second argument caps the count, so a range of two billion gives only two names.
        QCOMPARE(ExpandNameList(QStringLiteral("A{1-2000000000}"), 2), (QStringList{"A1", "A2"}));
    }

    void DataElementsPairIdentifiersWithNames() {
        const struct {
            const char* name;
            QByteArray data;
            std::vector<std::pair<std::uint32_t, const char*>> items;
        } rows[] = {
            {"range and numbered names",
             R"(<data id="E0000100-E0000102" name="地址{1-3}"/>)",
             {{0xE0000100, "地址1"}, {0xE0000101, "地址2"}, {0xE0000102, "地址3"}}},
            {"range with two names",
             R"(<data id="E0000100-E0000102" name="A,B"/>)",
             {{0xE0000100, "A"}, {0xE0000101, "B"}}},
            {"trailing comma, two names",
             R"(<data id="E0000100,E0000101," name="A,B"/>)",
             {{0xE0000100, "A"}, {0xE0000101, "B"}}},
            {"blanks around pieces",
             R"(<data id=" E0000100 ,	e0000101" name="A,B"/>)",
             {{0xE0000100, "A"}, {0xE0000101, "B"}}},
            {"a piece that is not hex goes with its name",
             R"(<data id="E0000100,E000010Z,E0000102" name="A,B,C"/>)",
             {{0xE0000100, "A"}, {0xE0000102, "C"}}},
            {"nine digits", R"(<data id="E00001000" name="A"/>)", {}},
            {"no name", R"(<data id="E0000100"/>)", {}},
            {"nested data stands in the group",
             R"(<data id="E0000100" name="A"><data id="E0000101" name="B"/></data><data id="E0000102" name="C"/>)",
             {{0xE0000100, "A"}, {0xE0000101, "B"}, {0xE0000102, "C"}}},
        };
        // Each row puts its data element into group 1 and checks the resulting pairs of DI and
        // name.
        for (const auto& row : rows) {
            GuiTest::CTempHome home;
            WriteBytes(home.Path() + QStringLiteral("menu.xml"), MenuXml(R"(<group id="1" name="g"/>)"));
            WriteBytes(home.Path() + QStringLiteral("datagroup.xml"),
                       DataGroupXml(R"(<group id="1" setcmd="4" getcmd="10" init="true">)" + row.data + "</group>"));
            CMenuView view;
            const SDataGroup* group = view.GetTreeCtrl()->FindDataGroup(1);
            QVERIFY2(group, row.name);
            std::vector<std::pair<std::uint32_t, QString>> items;
            for (const SDataGroupItem& item : group->m_vecItems) items.emplace_back(item.m_dwDI, item.m_strName);
            std::vector<std::pair<std::uint32_t, QString>> expected;
            for (const auto& [di, name] : row.items) expected.emplace_back(di, QString::fromUtf8(name));
            // In data elements, pieces are trimmed and lowercase is accepted. Surplus DIs without
            // a name are dropped. A piece that is not hex drops its own name, so C still pairs
            // with E0000102. Nine digits or a missing name give no item. Nested data counts as
            // part of the group.
            QCOMPARE(items, expected);
            // One child node per item. With no items, group g has no children.
            QCOMPARE(view.GetTreeCtrl()->topLevelItem(0)->childCount(), static_cast<int>(expected.size()));
        }
    }

    void SkippedPiecesAndGroupsAreTraced() {
        GuiTest::CTempHome home;
        WriteBytes(home.Path() + QStringLiteral("menu.xml"),
                   MenuXml("\n<group id=\"1\" name=\"g\"/>\n<group id=\"1\" name=\"again\"/>"));
        WriteBytes(home.Path() + QStringLiteral("datagroup.xml"),
                   DataGroupXml("\n<group id=\"1\">\n<data id=\"E0000100,0xE0000101\" name=\"A,B\"/>\n"
                                "<data id=\"00000000-FFFFFFFF\" name=\"n{1-9}\"/></group>\n"));
        CMenuView view;
        QCOMPARE(ItemDIs(*view.GetTreeCtrl()->FindDataGroup(1)), std::vector<std::uint32_t>{0xE0000100});
        const QString log = home.ReadFile(QStringLiteral("Logs/runlog.log"));
        for (const QString& part : {home.Path() + QStringLiteral("menu.xml line 4"), QStringLiteral("menu group id 1"),
                                    home.Path() + QStringLiteral("datagroup.xml line 4"),
                                    QStringLiteral("data element"), QStringLiteral("\"0xE0000101\""),
                                    QStringLiteral("datagroup.xml line 5"), QStringLiteral("00000000-FFFFFFFF")})
            QVERIFY2(log.contains(part), qPrintable(part + QStringLiteral(" in ") + log));
    }

    void TreeFollowsTheFilesAndAnswersTheView() {
        GuiTest::CTempHome home;
        WriteBytes(home.Path() + QStringLiteral("menu.xml"), MenuXml(R"(
            <group id="1" name="参数">
                <group id="2" name="通讯"/>
                <group id="3" name="没有数据组"/>
                <group id="2" name="重复的组"><group id="8" name="重复组的子组"/></group>
            </group>
            <group id="4" name="有子组也有数据组"><group id="5" name="读写"/></group>
            <group id="6" name="只读"/>)"));
        // Data group 2 has init TRUE, which gives true. Group 5 has an empty setcmd, group 6 has
        // no setcmd and init yes, and the second group 6 is a duplicate.
        WriteBytes(home.Path() + QStringLiteral("datagroup.xml"), DataGroupXml(R"(
            <group id="2" setcmd="4" getcmd="10" init="TRUE"><data id="E0000100,E0000101" name="主站,备用" desc="地址"/></group>
            <group id="4" setcmd="4" getcmd="10"><data id="E0000130" name="不显示"/></group>
            <group id="5" setcmd="" getcmd="12"><data id="E0000101" name="又一个备用"/></group>
            <group id="6" getcmd="10" init="yes"><data id="E0000B00" name="版本"/></group>
            <group id="6" getcmd="99"><data id="E0000B01" name="重复的数据组"/></group>)"));
        CMenuView view;
        CXmlTreeCtrl& tree = *view.GetTreeCtrl();
        QCOMPARE(tree.accessibleName(), QStringLiteral("数据项"));
        // Group 3 has no data group and so no box. The second menu group with id 2 is dropped
        // together with its sub-group 8. Group 4 has sub-groups, so its own data item 不显示 gets no
        // node and the node no box.
        QCOMPARE(Outline(tree),
                 (QStringList{"参数", "  [ ] 通讯", "    [ ] 主站", "    [ ] 备用", "  没有数据组", "有子组也有数据组",
                              "  [ ] 读写", "    [ ] 又一个备用", "[ ] 只读", "  [ ] 版本"}));

        QTreeWidgetItem* group = FindNode(tree, QStringLiteral("通讯"));
        QTreeWidgetItem* item = group->child(1);
        QCOMPARE(group->toolTip(0), QStringLiteral("通讯 GroupID:2"));
        QCOMPARE(FindNode(tree, QStringLiteral("有子组也有数据组"))->toolTip(0),
                 QStringLiteral("有子组也有数据组 GroupID:4"));
        QCOMPARE(item->toolTip(0), QStringLiteral("备用 DI:E0000101"));
        QCOMPARE(CXmlTreeCtrl::GetItemData(group), 2u);
        QCOMPARE(CXmlTreeCtrl::GetItemData(item), 0xE0000101u);
        QVERIFY(CXmlTreeCtrl::IsDataItemNode(item) && !CXmlTreeCtrl::IsDataItemNode(group));
        QCOMPARE(item->parent(), group);

        // The same DI under two groups: each node answers its own group's AFNs.
        const SDataGroupItem* data = tree.GetDataItem(item);
        QVERIFY(data);
        QCOMPARE(std::make_tuple(data->m_iSetCmd, data->m_iGetCmd, data->m_bInit, data->m_strDesc),
                 std::make_tuple(4, 10, true, QStringLiteral("地址")));
        const SDataGroupItem* other = tree.GetDataItem(FindNode(tree, QStringLiteral("又一个备用")));
        // An empty setcmd becomes -1 and a missing init becomes false, even though the DI is also
        // in group 2.
        QCOMPARE(std::make_tuple(other->m_iSetCmd, other->m_iGetCmd, other->m_bInit), std::make_tuple(-1, 12, false));
        QCOMPARE(tree.GetNodeDataGroup(item), tree.FindDataGroup(2));
        QCOMPARE(tree.GetNodeDataGroup(group), tree.FindDataGroup(2));
        // A node with sub-groups answers no data group, even though group 4 exists in
        // datagroup.xml.
        QCOMPARE(tree.GetNodeDataGroup(FindNode(tree, QStringLiteral("有子组也有数据组"))), nullptr);
        // E0000101 is in groups 2 and 5, and the answer is 2, the one earlier in the file.
        // E0000130 is still found in group 4 although it has no node.
        QCOMPARE(tree.FindDataGroupOfDI(0xE0000101)->m_iId, 2);
        QCOMPARE(tree.FindDataGroupOfDI(0xE0000130)->m_iId, 4);
        // The second data group with id 6 is ignored, so its DI is unknown. A group id such as 2
        // is not a DI either.
        QCOMPARE(tree.FindDataGroupOfDI(0xE0000B01), nullptr);
        QVERIFY(tree.IsDataItem(0xE0000B00) && !tree.IsDataItem(0xE0000B01) && !tree.IsDataItem(2));
        const SDataGroup* readOnly = tree.FindDataGroup(6);
        // init yes does not count as true, and the missing setcmd gives -1.
        QCOMPARE(std::make_tuple(readOnly->m_iSetCmd, readOnly->m_iGetCmd, readOnly->m_bInit),
                 std::make_tuple(-1, 10, false));
        QCOMPARE(tree.GetDataItem(group), nullptr);
    }

    // Uses the built-in tree, as no files are written. The view is shown, and the test waits for
    // it to be exposed, so that expandAll gives every node a visual rectangle to click on.
    void CheckBoxesAsTheUserAndTheViewUseThem() {
        GuiTest::CTempHome home;
        CMenuView view;
        view.resize(320, 480);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        CXmlTreeCtrl& tree = *view.GetTreeCtrl();
        tree.expandAll();
        std::vector<std::pair<QTreeWidgetItem*, bool>> checks;
        std::vector<QTreeWidgetItem*> clicks;
        connect(&tree, &CXmlTreeCtrl::NodeCheckClicked, this,
                [&](QTreeWidgetItem* node, bool wasChecked) { checks.emplace_back(node, wasChecked); });
        connect(&tree, &CXmlTreeCtrl::NodeClicked, this, [&](QTreeWidgetItem* node) { clicks.push_back(node); });

        QTreeWidgetItem* group = FindNode(tree, QStringLiteral("通讯参数"));
        QTreeWidgetItem* apn = FindNode(tree, QStringLiteral("APN"));
        // A click on APN's indicator reports the node and that it was unticked before, ticks it
        // and makes it current, but does not count as a plain click.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckBoxCentre(tree, apn));
        QCOMPARE(checks, (std::vector<std::pair<QTreeWidgetItem*, bool>>{{apn, false}}));
        QVERIFY(CXmlTreeCtrl::GetCheck(apn));
        QCOMPARE(tree.currentItem(), apn);
        QVERIFY2(clicks.empty(), "a click on the box is not a plain click");

        // A click on the middle of the group's row is only a plain click and leaves its box alone.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(group).center());
        QCOMPARE(clicks, std::vector<QTreeWidgetItem*>{group});
        QVERIFY(!CXmlTreeCtrl::GetCheck(group));
        QCOMPARE(checks.size(), std::size_t{1});

        tree.setFocus();
        tree.setCurrentItem(apn);
        // Space toggles the current node's box and reports true, because it was ticked before.
        QTest::keyClick(&tree, Qt::Key_Space);
        QCOMPARE(checks.back(), std::make_pair(apn, true));
        QVERIFY(!CXmlTreeCtrl::GetCheck(apn));

        // What the view does: ticks by program (no signal), reads them back, takes them all back.
        CXmlTreeCtrl::SetCheck(group, true);
        for (int i = 0; i < group->childCount(); ++i) CXmlTreeCtrl::SetCheck(group->child(i), true);
        // Ticking by program sends no signal, as the count of two shows, and gives no box to the
        // top node, which has none.
        CXmlTreeCtrl::SetCheck(tree.topLevelItem(0), true);
        QVERIFY2(!CXmlTreeCtrl::HasCheckBox(tree.topLevelItem(0)), "a node without a box does not get one");
        QCOMPARE(checks.size(), std::size_t{2});
        QList<QTreeWidgetItem*> ticked = tree.GetCheckedNodes();
        // The checked nodes come back as the group first, then its children.
        QCOMPARE(ticked.size(), 1 + group->childCount());
        QCOMPARE(ticked.front(), group);
        QTreeWidgetItem* version = FindNode(tree, QStringLiteral("规约版本号"));
        CXmlTreeCtrl::SetCheck(version, true);
        tree.ClearAllChecks();
        QVERIFY(tree.GetCheckedNodes().isEmpty());

        // A tick the view cannot serve is taken back by the tree's one-shot timer.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckBoxCentre(tree, version));
        QVERIFY(CXmlTreeCtrl::GetCheck(version));
        tree.ClearCheckLater(version);
        // QTRY_VERIFY runs the event loop until the one-shot timer has cleared the box or the time
        // runs out.
        QTRY_VERIFY(!CXmlTreeCtrl::GetCheck(version));
        // The last signal recorded is still (version, false), so clearing the tick later sends no
        // report that the box was ticked.
        QCOMPARE(checks.back(), std::make_pair(version, false));

        // Without a CJK font the picture would show boxes in place of the names.
        QVERIFY(GuiTest::HaveCjkFont());
        const QString picture = QDir::currentPath() + QStringLiteral("/screenshots/menu-view.png");
        CXmlTreeCtrl::SetCheck(group, true);
        CXmlTreeCtrl::SetCheck(apn, true);
        QVERIFY(GuiTest::SaveWidgetPicture(&view, picture));
    }

    void ShippedTreeFilesCoverTheBuiltInCatalogue() {
        CDataSetManager catalogue;
        // The built-in catalogue, checked against both the shipped files and the built-in tree.
        catalogue.LoadDataListSet(0);
        // The protocol's own data sets (login, heartbeat, logout, confirmation) are not read or written.
        const std::vector<std::uint32_t> protocol = {0xE0001000, 0xE0001001, 0xE0001002, 0xE0000000};
        for (const bool builtin : {false, true}) {
            GuiTest::CTempHome home;
            if (!builtin)
                for (const char* name : {"menu.xml", "datagroup.xml"})
                    QVERIFY(QFile::copy(QStringLiteral(VARDEKO_APP_DEFAULT_DIR "/") + QLatin1String(name),
                                        home.Path() + QLatin1String(name)));
            CMenuView view;
            const CXmlTreeCtrl& tree = *view.GetTreeCtrl();
            QCOMPARE(tree.IsBuiltinTree(), builtin);
            if (!builtin) QCOMPARE(home.ReadFile(QStringLiteral("Logs/runlog.log")), QString());
            // Each data set apart from the protocol ones needs a data group, a node named after it
            // whose data is its DI, get command 10 and init set.
            for (const auto& [id, set] : catalogue.m_mapDataSet) {
                const auto di = static_cast<std::uint32_t>(id);
                if (std::find(protocol.begin(), protocol.end(), di) != protocol.end()) continue;
                const QString what =
                    QStringLiteral("%1 (%2)").arg(di, 8, 16).arg(QLatin1String(builtin ? "built-in" : "shipped"));
                const SDataGroup* group = tree.FindDataGroupOfDI(di);
                QVERIFY2(group, qPrintable(what));
                const QTreeWidgetItem* node = FindNode(tree, App::FromTString(set.m_strName));
                QVERIFY2(node && CXmlTreeCtrl::GetItemData(node) == di, qPrintable(what));
                QCOMPARE(group->m_iGetCmd, 10);
                QVERIFY(group->m_bInit);
                // Items the catalogue keeps read-only are written by no AFN in the shipped files.
                const bool readOnly = std::all_of(set.m_vecItems.begin(), set.m_vecItems.end(),
                                                  [](const DataSetItem& item) { return item.m_bReadOnly != 0; });
                // Only in the shipped files does a set with every item read-only lose its set
                // command (-1). The built-in tree always uses 4.
                QCOMPARE(group->m_iSetCmd, readOnly && !builtin ? -1 : 4);
            }
        }
    }

    // The shipped tree offers every data set of the shipped catalogue that is read or written through
    // it, and describes nothing the catalogue lacks, but for the parameter-change event (shown by its
    // own reader while the catalogue has no data set for it). The protocol's own data sets and the
    // file transfer's (which has its own panel) are not in the tree.
    void ShippedTreeAndCatalogueCoverEachOther() {
        GuiTest::CTempHome home;
        for (const char* name : {"menu.xml", "datagroup.xml"})
            QVERIFY(QFile::copy(QStringLiteral(VARDEKO_APP_DEFAULT_DIR "/") + QLatin1String(name),
                                home.Path() + QLatin1String(name)));
        CDataSetManager catalogue;
        // Each load must answer 1 for the shipped catalogue files.
        QCOMPARE(catalogue.LoadListData(QStringLiteral(VARDEKO_CATALOG_DEFAULT_DIR "/datalist.xml").toStdWString()), 1);
        QCOMPARE(catalogue.LoadDataSet(QStringLiteral(VARDEKO_CATALOG_DEFAULT_DIR "/dataset.xml").toStdWString()), 1);
        CMenuView view;
        const CXmlTreeCtrl& tree = *view.GetTreeCtrl();
        QVERIFY(!tree.IsBuiltinTree());
        QCOMPARE(home.ReadFile(QStringLiteral("Logs/runlog.log")), QString());
        // The protocol sets and the three file-transfer sets do not appear in the tree.
        const std::vector<std::uint32_t> notInTree = {0xE0001000, 0xE0001001, 0xE0001002, 0xE0000000,
                                                      0xE3010001, 0xE3010002, 0xE3010003};
        for (const auto& [id, set] : catalogue.m_mapDataSet) {
            const auto di = static_cast<std::uint32_t>(id);
            if (std::find(notInTree.begin(), notInTree.end(), di) != notInTree.end()) continue;
            QVERIFY2(tree.IsDataItem(di), qPrintable(QString::number(di, 16)));
        }
        int items = 0;
        for (const SDataGroup& group : tree.GetDataGroups())
            for (const SDataGroupItem& item : group.m_vecItems) {
                ++items;
                const QString what = QStringLiteral("%1 in %2").arg(item.m_dwDI, 8, 16).arg(group.m_strName);
                // Every item in the shipped tree can be read, so no group lacks a get command.
                QVERIFY2(group.m_iGetCmd != -1, qPrintable(what));
                // E2010014 is the one item without a catalogue data set. It is read with get
                // command 14.
                if (item.m_dwDI == 0xE2010014) {
                    QCOMPARE(group.m_iGetCmd, 14);
                    QVERIFY(catalogue.m_mapDataSet.FindDataSetData(static_cast<int>(item.m_dwDI)) == nullptr);
                    continue;
                }
                const CDataSetItemVector* set = catalogue.m_mapDataSet.FindDataSetData(static_cast<int>(item.m_dwDI));
                QVERIFY2(set != nullptr, qPrintable(what));
                QCOMPARE(item.m_strName, App::FromTString(set->m_strName));
            }
        // The tasks' parameters and data, 254 each, the alarm, the event and the basic parameters.
        QCOMPARE(items, 2 * 254 + 3 + 17);
    }

    void ShippedTaskFileRunsNothingAndItsExamplesLoad() {
        GuiTest::CTempHome home;
        QFile shipped(QStringLiteral(VARDEKO_APP_DEFAULT_DIR "/task.xml"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray text = shipped.readAll();
        WriteBytes(home.Path() + QStringLiteral("task.xml"), text);
        CTaskList tasks;
        // The shipped file loads, but it runs nothing because its tasks are inside comments.
        QCOMPARE(tasks.LoadTask(), 1);
        QCOMPARE(tasks.VectorCount(), std::size_t{0});

        // With the comment marks around the examples removed, each is a working task.
        QString examples = QString::fromUtf8(text);
        // The non-greedy pattern takes one comment holding one task element and keeps only the
        // task. The dot option lets a task span several lines.
        examples.replace(QRegularExpression(QStringLiteral("<!--\\s*(<task\\b.*?</task>)\\s*-->"),
                                            QRegularExpression::DotMatchesEverythingOption),
                         QStringLiteral("\\1"));
        WriteBytes(home.Path() + QStringLiteral("task.xml"), examples.toUtf8());
        QCOMPARE(tasks.LoadTask(), 1);
        CTaskVector* all = tasks.FindTaskVector(L"all");
        QVERIFY(all);
        // The uncommented examples give two tasks for "all", each with one command, the second
        // with a set time, plus a vector under its own key.
        QCOMPARE(all->Size(), std::size_t{2});
        for (std::size_t i = 0; i < all->Size(); ++i) QCOMPARE(all->At(i)->m_vecCmds.size(), std::size_t{1});
        QCOMPARE(all->At(1)->m_vecCmds[0].timeAttr.IsSetTime(), 1);
        CTaskVector* one = tasks.FindTaskVector(L"440100000001");
        QVERIFY(one);
        QCOMPARE(one->At(0)->m_vecCmds[0].data.size(), std::size_t{18});
    }

    void DefaultFilesNeverOverwriteTheUsers() {
        QTemporaryDir target;
        WriteBytes(target.path() + QStringLiteral("/menu.xml"), "<menu><group id=\"1\" name=\"mine\"/></menu>");
        const QStringList arguments = {QStringLiteral("-DSRC_DIR=" VARDEKO_APP_DEFAULT_DIR),
                                       QStringLiteral("-DDST_DIR=") + target.path(),
                                       QStringLiteral("-DNAMES=menu.xml,datagroup.xml,task.xml"), QStringLiteral("-P"),
                                       QStringLiteral(VARDEKO_COPY_DEFAULTS_SCRIPT)};
        // Runs the copy script twice. The second run finds all three files in place and must still
        // leave them unchanged.
        for (int run = 0; run < 2; ++run) {
            QProcess cmake;
            cmake.start(QStringLiteral(VARDEKO_CMAKE_COMMAND), arguments);
            // Waits up to a minute for cmake, which must exit with 0.
            QVERIFY(cmake.waitForFinished(60000));
            QCOMPARE(cmake.exitCode(), 0);
        }
        QFile mine(target.path() + QStringLiteral("/menu.xml"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        // The user's own menu.xml keeps its bytes. The two missing files arrive as exact copies of
        // the shipped ones.
        QCOMPARE(mine.readAll(), QByteArray("<menu><group id=\"1\" name=\"mine\"/></menu>"));
        for (const char* name : {"datagroup.xml", "task.xml"}) {
            QFile copied(target.path() + QLatin1Char('/') + QLatin1String(name));
            QFile source(QStringLiteral(VARDEKO_APP_DEFAULT_DIR "/") + QLatin1String(name));
            QVERIFY(copied.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), source.readAll());
        }
    }
};

// Expands to a main that prepares the environment before the QApplication and then runs the slots.
VARDEKO_GUI_TEST_MAIN(MenuViewTest)
#include "MenuViewTest.moc"
