// The property grid on its own: editing through its editors, bold modified values, keys, the
// right-click notification, expanding, read-only rows, the description area, and a model that
// stays consistent while rows come and go.

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"

namespace {

using Row = CPropertyGridProperty;

// A small grid: a group with a text row, a list row, a list row with free text, a yes/no row, a
// read-only row, and a nested bit-field group whose value lists its rows.
struct SFixture {
    CSAPropertyGridCtrl grid;
    Row* group = new Row(QStringLiteral("规约参数"), 1000);
    Row* text = new Row(QStringLiteral("主站地址A3"), QStringLiteral("1"), QStringLiteral("地址说明"), 1);
    Row* list = new Row(QStringLiteral("终端登录确认"), QStringLiteral("确认"), QStringLiteral("登录说明"), 10);
    Row* combo = new Row(QStringLiteral("段长度"), QStringLiteral("512"), QString(), 11);
    Row* yesNo = new Row(QStringLiteral("FCV是否有效"), Row::EYesNo::Yes, QStringLiteral("FCV说明"), 7);
    Row* readOnly = new Row(QStringLiteral("文件总段数"), QStringLiteral("12"), QStringLiteral("只读"), 12);
    Row* bits = new Row(QStringLiteral("状态字"), 2000, true);
    Row* bit0 = new Row(QStringLiteral("A"), QStringLiteral("1"), QString(), 100);
    Row* bit1 = new Row(QStringLiteral("B"), QStringLiteral("0"), QString(), 101);

    SFixture() {
        for (const char* option : {"确认", "否认", "不响应"}) list->AddOption(QString::fromUtf8(option));
        for (const char* option : {"512", "1024"}) combo->AddOption(QString::fromUtf8(option));
        combo->AllowEdit(true);
        readOnly->Enable(false);
        bits->AddSubItems({bit0, bit1});
        group->AddSubItems({text, list, combo, yesNo, readOnly, bits});
        grid.AddProperty(group);
        grid.resize(480, 420);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
    }
    bool Bold(Row* row) const {
        return grid.GetTreeView()->model()->data(grid.IndexOf(row, 1), Qt::FontRole).value<QFont>().bold();
    }
};

}  // namespace

class PropertyGridTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void EditsThroughTheEditorsAnnounceTheChangeAndShowItBold() {
        SFixture f;
        QSignalSpy changed(&f.grid, &CSAPropertyGridCtrl::PropertyChanged);
        const struct {
            const char* name;
            Row* row;
            QString text;
            QString value;
        } cases[] = {
            {"text", f.text, QStringLiteral("200"), QStringLiteral("200")},
            {"list without free text", f.list, QStringLiteral("不响应"), QStringLiteral("不响应")},
            {"list with free text", f.combo, QStringLiteral("300"), QStringLiteral("300")},
            {"yes/no", f.yesNo, Row::NoText(), Row::NoText()},
        };
        for (const auto& c : cases) {
            changed.clear();
            QVERIFY2(!f.Bold(c.row), c.name);
            QVERIFY2(GuiTest::EditGridValue(f.grid, c.row, c.text), c.name);
            QCOMPARE(c.row->GetValue(), c.value);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.front().front().value<Row*>(), c.row);
            QVERIFY2(c.row->IsModified() && f.Bold(c.row), c.name);
        }
        QVERIFY(!f.yesNo->GetBool());

        // The same text again is no change; a list without free text takes only its options.
        changed.clear();
        QVERIFY(GuiTest::EditGridValue(f.grid, f.text, QStringLiteral("200")));
        QVERIFY(!GuiTest::EditGridValue(f.grid, f.list, QStringLiteral("随便")));
        f.grid.GetTreeView()->model()->setData(f.grid.IndexOf(f.list, 1), QStringLiteral("随便"));
        QCOMPARE(f.list->GetValue(), QStringLiteral("不响应"));
        QCOMPARE(changed.count(), 0);

        // Choosing in a list commits at once (keyboard or mouse choice in the drop-down).
        QVERIFY(f.grid.EditItem(f.yesNo));
        auto* box = qobject_cast<QComboBox*>(f.grid.GetOpenEditor());
        QVERIFY(box != nullptr && !box->isEditable());
        QTest::keyClick(box, Qt::Key_Up);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(f.yesNo->GetBool());
        QVERIFY(!f.yesNo->IsModified());

        // Back to the original value: no longer bold; values set by the program count as well, and
        // ResetOriginalValue or switching the marking off clears the bold face.
        QVERIFY(GuiTest::EditGridValue(f.grid, f.text, QStringLiteral("1")));
        QVERIFY(!f.Bold(f.text));
        f.text->SetValue(QStringLiteral("9"));
        QVERIFY(f.Bold(f.text));
        QVERIFY(f.Bold(f.bits) == false);
        f.bit1->SetValue(QStringLiteral("1"));
        QVERIFY(f.Bold(f.bits));
        f.text->ResetOriginalValue();
        QVERIFY(!f.Bold(f.text));
        f.grid.MarkModifiedProperties(false);
        QVERIFY(!f.Bold(f.combo));
    }

    void ReadOnlyRowsAndGroupsCannotBeEdited() {
        SFixture f;
        QSignalSpy changed(&f.grid, &CSAPropertyGridCtrl::PropertyChanged);
        for (Row* row : {f.readOnly, f.group, f.bits}) {
            QVERIFY(!(f.grid.IndexOf(row, 1).flags() & Qt::ItemIsEditable));
            QVERIFY(!f.grid.EditItem(row));
            QVERIFY(!GuiTest::EditGridValue(f.grid, row, QStringLiteral("99")));
        }
        f.grid.GetTreeView()->model()->setData(f.grid.IndexOf(f.readOnly, 1), QStringLiteral("99"));
        QCOMPARE(f.readOnly->GetValue(), QStringLiteral("12"));
        QCOMPARE(changed.count(), 0);
        // Shown grey; enabled again it is editable.
        QVERIFY(f.grid.GetTreeView()->model()->data(f.grid.IndexOf(f.readOnly, 1), Qt::ForegroundRole).isValid());
        f.readOnly->Enable(true);
        QVERIFY(GuiTest::EditGridValue(f.grid, f.readOnly, QStringLiteral("99")));
        QCOMPARE(changed.count(), 1);
    }

    void ValueListGroupsShowTheirRowsValues() {
        SFixture f;
        QCOMPARE(f.grid.GetTreeView()->model()->data(f.grid.IndexOf(f.bits, 1)).toString(), QStringLiteral("1, 0"));
        f.bit0->SetValue(QStringLiteral("0"));
        f.bits->AddSubItem(new Row(QStringLiteral("C"), QStringLiteral("1"), QString(), 102));
        QCOMPARE(f.grid.GetTreeView()->model()->data(f.grid.IndexOf(f.bits, 1)).toString(), QStringLiteral("0, 0, 1"));
        f.group->SetValue(QStringLiteral("组值"));
        QCOMPARE(f.grid.GetTreeView()->model()->data(f.grid.IndexOf(f.group, 1)).toString(), QStringLiteral("组值"));
    }

    void RowsAreFoundByTheirKeys() {
        CSAPropertyGridCtrl grid;
        // Two terminals with the same DI and points inside: a key is found within its parent.
        for (int t = 0; t < 2; ++t) {
            auto* terminal = new Row(QStringLiteral("终端%1").arg(t), 0x7000 + t);
            terminal->SetKey(QStringLiteral("127.0.0.1:%1").arg(5000 + t));
            auto* item = new Row(QStringLiteral("项(E0000130)"), 0xE0000130);
            for (int point = 0; point < 3; ++point)
                item->AddSubItem(new Row(QStringLiteral("测量点：%1").arg(point), QString::number(t * 10 + point),
                                         QString(), point + 100));
            terminal->AddSubItem(item);
            grid.AddProperty(terminal);
        }
        Row* second = grid.FindItemByKey(QStringLiteral("127.0.0.1:5001"));
        QVERIFY(second != nullptr && second->GetData() == 0x7001);
        QCOMPARE(grid.FindItemByData(0x7000, false), grid.GetProperty(0));
        QVERIFY(grid.FindItemByData(0xE0000130, false) == nullptr);           // top level only
        QCOMPARE(grid.FindItemByData(102)->GetValue(), QStringLiteral("2"));  // first terminal first
        Row* item = second->FindSubItemByData(0xE0000130);
        QVERIFY(item != nullptr);
        QVERIFY(second->FindSubItemByData(101) == nullptr);  // not a direct sub-item
        QCOMPARE(second->FindSubItemByData(101, true)->GetValue(), QStringLiteral("11"));
        QCOMPARE(item->FindSubItemByName(QStringLiteral("测量点：2"))->GetData(), Row::ItemData{102});
        QVERIFY(grid.FindItemByKey(QStringLiteral("nobody")) == nullptr);
        // Item data holds a pointer used as an identity.
        int identity = 0;
        second->SetData(reinterpret_cast<quintptr>(&identity));
        QCOMPARE(grid.FindItemByData(reinterpret_cast<quintptr>(&identity)), second);
    }

    void RightClickAnnouncesTheRowUnderTheCursor() {
        SFixture f;
        QSignalSpy clicked(&f.grid, &CSAPropertyGridCtrl::PropertyRightClicked);
        QTreeView* tree = f.grid.GetTreeView();
        for (Row* row : {f.list, f.group}) {
            clicked.clear();
            const QPoint at = tree->visualRect(f.grid.IndexOf(row, 1)).center();
            QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(clicked.front().at(0).value<Row*>(), row);
            QCOMPARE(clicked.front().at(1).toPoint(), tree->viewport()->mapToGlobal(at));
            QCOMPARE(f.grid.GetCurrentProperty(), row);
        }
        QVERIFY(f.grid.GetOpenEditor() == nullptr);  // no editor opened
        clicked.clear();
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, QPoint(10, tree->viewport()->height() - 3));
        QCOMPARE(clicked.count(), 0);
        // The left button edits as before.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(f.grid.IndexOf(f.text, 1)).center());
        QTRY_VERIFY(qobject_cast<QLineEdit*>(f.grid.GetOpenEditor()) != nullptr);
    }

    void GroupsExpandAndCollapse() {
        SFixture f;
        QTreeView* tree = f.grid.GetTreeView();
        QVERIFY(tree->isExpanded(f.grid.IndexOf(f.group)) && tree->isExpanded(f.grid.IndexOf(f.bits)));
        f.grid.ExpandAll(false);
        QVERIFY(!tree->isExpanded(f.grid.IndexOf(f.group)) && !tree->isExpanded(f.grid.IndexOf(f.bits)));
        QVERIFY(!f.group->IsExpanded() && !f.bits->IsExpanded());
        f.grid.ExpandAll(true);
        QVERIFY(tree->isExpanded(f.grid.IndexOf(f.group)) && tree->isExpanded(f.grid.IndexOf(f.bits)));
        f.bits->Expand(false);
        QVERIFY(!tree->isExpanded(f.grid.IndexOf(f.bits)));
        QVERIFY(tree->isExpanded(f.grid.IndexOf(f.group)));
        // The user's clicks are kept in the rows.
        tree->collapse(f.grid.IndexOf(f.group));
        QVERIFY(!f.group->IsExpanded());

        // A group made collapsed stays collapsed when added, with its own groups as they were set;
        // an emptied group filled again keeps its state.
        auto* record = new Row(QStringLiteral("事件数据【0】"), 1);
        auto* inner = new Row(QStringLiteral("子项[包含子项]"), 2);
        inner->AddSubItem(new Row(QStringLiteral("值"), QStringLiteral("1")));
        record->AddSubItem(inner);
        record->Expand(false);
        f.grid.AddProperty(record);
        QVERIFY(!tree->isExpanded(f.grid.IndexOf(record)));
        QVERIFY(tree->isExpanded(f.grid.IndexOf(inner)));
        f.bits->Expand(true);
        f.bits->RemoveAllSubItems();
        f.bits->AddSubItem(new Row(QStringLiteral("A"), QStringLiteral("0")));
        QVERIFY(tree->isExpanded(f.grid.IndexOf(f.bits)));
    }

    void DescriptionAreaFollowsTheCurrentRow() {
        SFixture f;
        QVERIFY(f.grid.IsDescriptionAreaEnabled());
        QVERIFY(!f.grid.GetDescriptionArea()->accessibleName().isEmpty());
        QVERIFY(!f.grid.GetTreeView()->accessibleName().isEmpty());
        f.grid.SetCurrentProperty(f.text);
        QCOMPARE(f.grid.GetDescriptionName(), QStringLiteral("主站地址A3"));
        QCOMPARE(f.grid.GetDescriptionText(), QStringLiteral("地址说明"));
        f.grid.GetTreeView()->setFocus();
        QTest::keyClick(f.grid.GetTreeView(), Qt::Key_Down);
        QCOMPARE(f.grid.GetCurrentProperty(), f.list);
        QCOMPARE(f.grid.GetDescriptionText(), QStringLiteral("登录说明"));
        f.list->SetDescription(QStringLiteral("新说明"));
        QCOMPARE(f.grid.GetDescriptionText(), QStringLiteral("新说明"));
        // The current row removed: the area shows the row that became current.
        Row* gone = f.list;
        QVERIFY(f.grid.DeleteProperty(gone));
        QVERIFY(gone == nullptr);
        QCOMPARE(f.grid.GetDescriptionName(), f.grid.GetCurrentProperty()->GetName());
        f.grid.RemoveAll();
        QCOMPARE(f.grid.GetDescriptionName(), QString());
        f.grid.EnableDescriptionArea(false);
        QVERIFY(!f.grid.IsDescriptionAreaEnabled());
    }

    // Rows added one by one, in batches, updated and removed, under the model checker; an edited row
    // removed while its editor is open.
    void ModelStaysConsistentWhileRowsComeAndGo() {
        CSAPropertyGridCtrl grid;
        grid.show();
        QAbstractItemModelTester tester(grid.GetTreeView()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(grid.GetTreeView()->model(), &QAbstractItemModel::rowsInserted);
        for (int t = 0; t < 3; ++t) {
            auto* terminal = new Row(QStringLiteral("终端%1").arg(t), t);
            grid.AddProperty(terminal);
            for (int item = 0; item < 4; ++item) {
                auto* group = new Row(QStringLiteral("项%1").arg(item), 0xE0000000 + item);
                terminal->AddSubItem(group);
                std::vector<Row*> rows;
                for (int r = 0; r < 25; ++r) rows.push_back(new Row(QStringLiteral("值%1").arg(r), QString::number(r)));
                QCOMPARE(group->AddSubItems(rows), 25);
            }
        }
        // 3 terminals + 12 groups + 12 batches of 25 rows.
        QCOMPARE(inserted.count(), 27);
        Row* terminal = grid.GetProperty(1);
        Row* group = terminal->GetSubItem(2);
        QCOMPARE(group->GetSubItem(7)->GetIndexInParent(), 7);
        Row* middle = group->GetSubItem(10);
        QVERIFY(group->RemoveSubItem(middle));
        QCOMPARE(group->GetSubItemsCount(), 24);
        QCOMPARE(group->GetSubItem(10)->GetName(), QStringLiteral("值11"));
        QCOMPARE(grid.IndexOf(group->GetSubItem(10)).row(), 10);
        group->RemoveSubItemsFrom(20);
        QCOMPARE(group->GetSubItemsCount(), 20);
        // A row cannot be added twice, to itself or under its own descendant.
        Row* first = group->GetSubItem(0);
        QVERIFY(!terminal->AddSubItem(first));
        QVERIFY(!group->AddSubItem(group));
        QCOMPARE(group->AddSubItems({first, nullptr}), 0);
        // Taken out without deleting, then added elsewhere.
        QVERIFY(group->RemoveSubItem(first, false));
        QVERIFY(first != nullptr && first->GetParent() == nullptr && first->GetGrid() == nullptr);
        QVERIFY(grid.GetProperty(2)->AddSubItem(first));
        QCOMPARE(first->GetGrid(), &grid);
        QVERIFY(!first->AddSubItem(grid.GetProperty(2)));

        // The editor of a row that goes away closes without a commit.
        Row* edited = group->GetSubItem(3);
        QVERIFY(grid.EditItem(edited));
        QSignalSpy changed(&grid, &CSAPropertyGridCtrl::PropertyChanged);
        terminal->RemoveAllSubItems();
        QVERIFY(grid.GetOpenEditor() == nullptr);
        QVERIFY(!grid.EndEditItem());
        QCOMPARE(changed.count(), 0);
        grid.RemoveAll();
        QCOMPARE(grid.GetPropertyCount(), 0);
    }

    void PictureOfAGrid() {
        QVERIFY(GuiTest::HaveCjkFont());
        GuiTest::CTempHome home;
        SFixture f;
        f.grid.EnableHeaderCtrl(true);
        f.text->SetValue(QStringLiteral("7"));
        f.grid.SetCurrentProperty(f.list);
        const QString path = GuiTest::PictureFolder(home.Path()) + QStringLiteral("property-grid.png");
        QVERIFY(GuiTest::SaveWidgetPicture(&f.grid, path));
        QVERIFY(!QImage(path).isNull());
    }
};

VARDEKO_GUI_TEST_MAIN(PropertyGridTest)
#include "PropertyGridTest.moc"
