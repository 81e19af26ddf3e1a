// The ribbon widget on its own: elements found by command id and by accessible name, commands
// announced, states re-evaluated after commands, on edits and on the timer, and the free-text
// spin edit.

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CRibbonBar.h"

namespace {

// Command ids of the test ribbon, one for each element; 12345 is used later as an id that nothing
// registers.
enum : int { kEdit = 1, kSpin = 2, kFree = 3, kList = 4, kCheck = 5, kLarge = 6, kMenuA = 7, kMenuB = 8, kAbout = 9 };

// A ribbon with one element of every kind.
struct SRibbon {
    CRibbonBar bar;
    QToolButton* menuButton = nullptr;
    // Builds two categories. "主页" holds the edits, combos, separator and large button; "视图" holds
    // the check box. The tab row gets a menu button with two items and a plain button.
    SRibbon() {
        bar.SetApplicationButtonText(QStringLiteral("主页"));
        CRibbonCategory* home = bar.AddCategory(QStringLiteral("主页(&H)"));
        CRibbonPanel* panel = home->AddPanel(QStringLiteral("服务器设置"));
        panel->AddEdit(kEdit, QStringLiteral("终端地址"), 100);
        // Given a range of 200 to 65535, this edit becomes a spin edit with up and down arrows.
        // kEdit, which has no range, stays a plain edit with no buttons.
        panel->AddEdit(kSpin, QStringLiteral("起始端口"), 60, 200, 65535);
        // The trailing true makes this combo editable, so it keeps free text. The false on the
        // next call gives a fixed list, which the combo test checks is not editable.
        panel->AddComboBox(kFree, QStringLiteral("波特率"), 45, {QStringLiteral("1200"), QStringLiteral("9600")}, true);
        panel->AddComboBox(kList, QStringLiteral("校验位"), 45, {QStringLiteral("偶校验"), QStringLiteral("无校验")},
                           false);
        panel->AddSeparator();
        panel->AddLargeButton(kLarge, QStringLiteral("启动服务"), QIcon());
        CRibbonCategory* view = bar.AddCategory(QStringLiteral("视图(&V)"));
        view->AddPanel(QStringLiteral("视图窗口"))->AddCheckBox(kCheck, QStringLiteral("状态栏"));
        // The three texts become the button's accessible name, its tooltip and its accessible
        // description, in that order, as checked in the first test.
        menuButton = bar.AddTabRowMenuButton(QStringLiteral("更换主题颜色"), QStringLiteral("更换皮肤和颜色"),
                                             QStringLiteral("选择皮肤主题"), QIcon());
        bar.AddMenuItem(menuButton, kMenuA, QStringLiteral("蓝色"));
        bar.AddMenuItem(menuButton, kMenuB, QStringLiteral("黑色"));
        bar.AddTabRowButton(kAbout, QStringLiteral("关于"), QIcon());
    }
};

}  // namespace

class RibbonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ElementsAreFoundByIdAndByTheirLabels() {
        SRibbon ribbon;
        QCOMPARE(ribbon.bar.ApplicationButtonText(), QStringLiteral("主页"));
        QCOMPARE(ribbon.bar.CategoryCount(), 2);
        QCOMPARE(ribbon.bar.Category(1)->Name(), QStringLiteral("视图(&V)"));
        // Expected kind and accessible name for each id. Each element must also carry the object
        // name "cmd<id>".
        const struct {
            int id;
            CRibbonBar::EKind kind;
            const char* label;
        } rows[] = {
            {kEdit, CRibbonBar::EKind::Edit, "终端地址"},    {kSpin, CRibbonBar::EKind::Edit, "起始端口"},
            {kFree, CRibbonBar::EKind::Combo, "波特率"},     {kList, CRibbonBar::EKind::Combo, "校验位"},
            {kCheck, CRibbonBar::EKind::CheckBox, "状态栏"}, {kLarge, CRibbonBar::EKind::LargeButton, "启动服务"},
            {kAbout, CRibbonBar::EKind::Button, "关于"},
        };
        for (const auto& row : rows) {
            QWidget* element = ribbon.bar.Element(row.id);
            QVERIFY2(element != nullptr, row.label);
            QCOMPARE(ribbon.bar.Kind(row.id), row.kind);
            QCOMPARE(element->accessibleName(), QString::fromUtf8(row.label));
            QCOMPARE(ribbon.bar.findChild<QWidget*>(QStringLiteral("cmd%1").arg(row.id)), element);
        }
        // Edits and combos are labelled by their labels.
        for (int id : {kEdit, kSpin, kFree, kList}) {
            bool labelled = false;
            for (QLabel* label : ribbon.bar.findChildren<QLabel*>())
                labelled |= label->buddy() == ribbon.bar.Element(id) &&
                            label->text() == ribbon.bar.Element(id)->accessibleName();
            QVERIFY(labelled);
        }
        QCOMPARE(ribbon.bar.MenuItem(kMenuB)->text(), QStringLiteral("黑色"));
        QCOMPARE(ribbon.menuButton->accessibleName(), QStringLiteral("更换主题颜色"));
        QCOMPARE(ribbon.menuButton->accessibleDescription(), QStringLiteral("选择皮肤主题"));
        QVERIFY(ribbon.menuButton->toolTip().contains(QStringLiteral("更换皮肤和颜色")));
        QVERIFY(!ribbon.bar.HasCommand(12345));
        QCOMPARE(ribbon.bar.Element(12345), nullptr);
    }

    void PressingAnElementAnnouncesItsCommandOnceAndOnlyWhenEnabled() {
        SRibbon ribbon;
        // The bar is shown so that the simulated mouse clicks reach visible widgets.
        ribbon.bar.show();
        ribbon.bar.SetActiveCategory(0);
        QSignalSpy spy(&ribbon.bar, &CRibbonBar::CommandInvoked);
        QTest::mouseClick(ribbon.bar.Element(kLarge), Qt::LeftButton);
        // The check box sits in the second category, so that tab is made active before it is
        // clicked.
        ribbon.bar.SetActiveCategory(1);
        QTest::mouseClick(ribbon.bar.Element(kCheck), Qt::LeftButton, {}, QPoint(4, 4));
        ribbon.bar.MenuItem(kMenuB)->trigger();
        QTest::mouseClick(ribbon.bar.Element(kAbout), Qt::LeftButton);
        QList<int> ids;
        for (const QList<QVariant>& call : spy) ids << call.at(0).toInt();
        // Exactly one CommandInvoked per press, in the order pressed, whether the press came from
        // a button, the check box, a menu action or the tab-row button.
        QCOMPARE(ids, (QList<int>{kLarge, kCheck, kMenuB, kAbout}));

        spy.clear();
        // The handler disables kLarge, and UpdateCommandStates applies it. Invoking a disabled id,
        // or an unknown one like 12345, must then emit nothing.
        ribbon.bar.SetUpdateHandler(kLarge, [](CRibbonCmdUI& ui) { ui.Enable(false); });
        ribbon.bar.UpdateCommandStates();
        ribbon.bar.Invoke(kLarge);
        ribbon.bar.Invoke(12345);
        QCOMPARE(spy.count(), 0);
    }

    void StatesFollowTheHandlersAfterCommandsEditsAndOnTheTimer() {
        SRibbon ribbon;
        ribbon.bar.show();
        bool running = false;
        int look = kMenuA;
        // The handlers capture running and look by reference, so later changes to these locals
        // show up at the next re-evaluation.
        ribbon.bar.SetUpdateHandler(kLarge, [&](CRibbonCmdUI& ui) {
            ui.SetText(running ? QStringLiteral("停止服务") : QStringLiteral("启动服务"));
        });
        ribbon.bar.SetUpdateHandler(kSpin, [&](CRibbonCmdUI& ui) { ui.Enable(!running); });
        // Both menu items share one handler. It tells them apart by ui.Id() and checks only the
        // one equal to look.
        for (int id : {kMenuA, kMenuB})
            ribbon.bar.SetUpdateHandler(id, [&](CRibbonCmdUI& ui) { ui.SetCheck(ui.Id() == look); });
        // The free-text combo disables the list while it names the "open" item, as a key lookup would.
        ribbon.bar.SetUpdateHandler(
            kList, [&](CRibbonCmdUI& ui) { ui.Enable(ribbon.bar.Text(kFree) != QStringLiteral("9600")); });
        connect(&ribbon.bar, &CRibbonBar::CommandInvoked, [&](int id) {
            if (id == kLarge) running = !running;
            if (id == kMenuA || id == kMenuB) look = id;
        });

        ribbon.bar.Invoke(kLarge);  // the state is re-evaluated right after the command
        QCOMPARE(ribbon.bar.Text(kLarge), QStringLiteral("停止服务"));
        QCOMPARE(ribbon.bar.Element(kLarge)->accessibleName(), QStringLiteral("停止服务"));
        QVERIFY(!ribbon.bar.IsEnabled(kSpin));
        ribbon.bar.MenuItem(kMenuB)->trigger();
        QVERIFY(ribbon.bar.IsChecked(kMenuB));
        QVERIFY(!ribbon.bar.IsChecked(kMenuA));

        // Nothing tells the ribbon about this change. Only its periodic update can restore "启动服务",
        // and it is given up to 5000 ms.
        running = false;  // changed behind the ribbon's back: the timer catches up
        QTRY_COMPARE_WITH_TIMEOUT(ribbon.bar.Text(kLarge), QStringLiteral("启动服务"), 5000);
        QVERIFY(ribbon.bar.IsEnabled(kSpin));

        // An interval of an hour keeps the timer from firing during the test. The kList state can
        // then change only because of the edit made through SetEditText.
        ribbon.bar.SetUpdateInterval(60 * 60 * 1000);  // from here on only the edit triggers the update
        QVERIFY(ribbon.bar.IsEnabled(kList));
        ribbon.bar.SetEditText(kFree, QStringLiteral("9600"));
        QTRY_VERIFY_WITH_TIMEOUT(!ribbon.bar.IsEnabled(kList), 5000);
    }

    void CombosKeepFreeTextAndListsHaveNoSelectionOutsideTheirItems() {
        SRibbon ribbon;
        QSignalSpy changed(&ribbon.bar, &CRibbonBar::ValueChanged);
        // "115200" is not among the items, so the text is kept but no item is current (index -1).
        // Setting "9600" then selects item 1.
        ribbon.bar.SetEditText(kFree, QStringLiteral("115200"));
        QCOMPARE(ribbon.bar.Text(kFree), QStringLiteral("115200"));
        QCOMPARE(ribbon.bar.CurrentIndex(kFree), -1);
        ribbon.bar.SetEditText(kFree, QStringLiteral("9600"));
        QCOMPARE(ribbon.bar.CurrentIndex(kFree), 1);
        QVERIFY(!changed.isEmpty());
        // ValueChanged carries the element's command id as its first argument.
        QCOMPARE(changed.last().at(0).toInt(), kFree);

        QVERIFY(!qobject_cast<QComboBox*>(ribbon.bar.Element(kList))->isEditable());
        // kList is first set to item 1 each time, so the clear is observable. Both the
        // out-of-range index 5 and -1 leave no selection and empty text.
        for (int index : {5, -1}) {
            ribbon.bar.SetCurrentIndex(kList, 1);
            ribbon.bar.SetCurrentIndex(kList, index);
            QCOMPARE(ribbon.bar.CurrentIndex(kList), -1);
            QCOMPARE(ribbon.bar.Text(kList), QString());
        }
        // On a non-editable list, SetEditText selects the item whose text matches; here "无校验" is
        // item 1.
        ribbon.bar.SetEditText(kList, QStringLiteral("无校验"));
        QCOMPARE(ribbon.bar.CurrentIndex(kList), 1);
    }

    void SpinEditKeepsTypedTextAndStepsWithinItsRange() {
        const struct {
            const char* typed;
            int steps;
            const char* after;
        } rows[] = {
            {"5,111", 1, "5112"},   {"5111.7", -1, "5110"}, {"65535", 1, "65535"}, {"200", -3, "200"},
            {"70000", -1, "65535"}, {"abc", 1, "200"},      {"", -1, "200"},       {"12ab", 1, "200"},
        };
        SRibbon ribbon;
        auto* spin = qobject_cast<CRibbonSpinEdit*>(ribbon.bar.Element(kSpin));
        QVERIFY(spin != nullptr);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        for (const auto& row : rows) {
            ribbon.bar.SetEditText(kSpin, QString::fromUtf8(row.typed));
            QCOMPARE(ribbon.bar.Text(kSpin), QString::fromUtf8(row.typed));  // typed text is kept as typed
            spin->stepBy(row.steps);
            QCOMPARE(ribbon.bar.Text(kSpin), QString::fromUtf8(row.after));
        }
        // At the maximum only stepping down stays enabled.
        ribbon.bar.SetEditText(kSpin, QStringLiteral("65535"));
        QVERIFY(!(spin->stepEnabled() & QAbstractSpinBox::StepUpEnabled));
        QVERIFY(spin->stepEnabled() & QAbstractSpinBox::StepDownEnabled);

        // Without a range the edit is a plain edit: no buttons, no stepping.
        auto* plain = qobject_cast<CRibbonSpinEdit*>(ribbon.bar.Element(kEdit));
        QCOMPARE(plain->buttonSymbols(), QAbstractSpinBox::NoButtons);
        // Without a range, stepBy leaves any text untouched, even text that is not a number.
        ribbon.bar.SetEditText(kEdit, QStringLiteral("10.0.0.1"));
        plain->stepBy(1);
        QCOMPARE(ribbon.bar.Text(kEdit), QStringLiteral("10.0.0.1"));
    }

    void LeadingNumberOfPortTexts() {
        const struct {
            const char* text;
            double value;  // NaN: none
        } rows[] = {
            {"5111", 5111}, {"5,111", 5111}, {"5111.7", 5111.7}, {" 42x", 42}, {"-3", -3},
            {".5", 0.5},    {"1e3", 1000},   {"abc", NAN},       {"", NAN},    {",", NAN},
        };
        for (const auto& row : rows) {
            const std::optional<double> value = CRibbonSpinEdit::LeadingNumber(QString::fromUtf8(row.text));
            QVERIFY2(value.has_value() == !std::isnan(row.value), row.text);
            if (value) QCOMPARE(*value, row.value);
        }
    }
};

VARDEKO_GUI_TEST_MAIN(RibbonTest)
#include "RibbonTest.moc"
