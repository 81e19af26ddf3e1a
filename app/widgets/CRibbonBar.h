#pragma once
// A small ribbon of our own: a tab row of categories (with an application button at its left and a
// few elements at its right), each category a row of captioned panels holding large buttons,
// labelled edits with spin buttons, combo boxes, check boxes and separators. Every element is
// addressed by its command id. Commands are announced by a signal; the state of every element
// (enabled, label, check mark) comes from update handlers that the bar runs after every command,
// whenever an edit or combo changes, and on a short timer, so the owner never pushes state itself.

#include <QAbstractSpinBox>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QGridLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class CRibbonBar;

/// What an update handler says about one command. Anything it leaves alone stays as it was.
class CRibbonCmdUI {
public:
    explicit CRibbonCmdUI(int id) : m_iId(id) {}
    int Id() const { return m_iId; }
    void Enable(bool enabled) { m_bEnabled = enabled; }
    void SetText(const QString& text) { m_strText = text; }
    void SetCheck(bool checked) { m_bChecked = checked; }

    bool m_bEnabled = true;
    std::optional<QString> m_strText;
    std::optional<bool> m_bChecked;

private:
    int m_iId;
};

/// An edit with spin buttons whose text stays free (thousands separators, fractions and anything
/// else the user types are kept as typed); the buttons step the number the text starts with and
/// keep it within the range. Without a range it is a plain edit.
class CRibbonSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit CRibbonSpinEdit(QWidget* parent = nullptr);
    /// The range the buttons step within; max < min removes the buttons.
    void SetRange(int min, int max);
    int Minimum() const { return m_iMin; }
    int Maximum() const { return m_iMax; }
    bool HasRange() const { return m_iMax >= m_iMin; }
    void SetText(const QString& text);

    /// The decimal number a text starts with once its commas are removed ("5,111" 5111, "5111.7"
    /// 5111.7, "12ab" 12), or nullopt when it starts with none.
    static std::optional<double> LeadingNumber(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override;

Q_SIGNALS:
    void TextChanged(const QString& text);

private:
    /// The number the text starts with (commas ignored), or nullopt when it starts with none.
    std::optional<double> Number() const;

    int m_iMin = 0;
    int m_iMax = -1;
};

/// One captioned group of elements. Small elements (edits, combos, check boxes) stack in columns
/// of three; large buttons and separators stand alone.
class CRibbonPanel : public QFrame {
    Q_OBJECT
public:
    CRibbonPanel(CRibbonBar* bar, const QString& caption, QWidget* parent);
    QString Caption() const { return m_strCaption; }

    QToolButton* AddLargeButton(int id, const QString& label, const QIcon& icon);
    /// `width` is the edit's width in pixels at 96 dpi; spin buttons when spinMax >= spinMin.
    CRibbonSpinEdit* AddEdit(int id, const QString& label, int width, int spinMin = 0, int spinMax = -1);
    /// A combo box with free text (`freeText`) or a drop-down list; `width` as for AddEdit.
    QComboBox* AddComboBox(int id, const QString& label, int width, const QStringList& items, bool freeText);
    QCheckBox* AddCheckBox(int id, const QString& label);
    void AddSeparator();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The grid of the column being filled (a new one when the last is full or closed).
    QGridLayout* SmallColumn();
    void CloseColumn() { m_pColumn = nullptr; }
    void AddLabelled(int id, const QString& label, QWidget* control);
    int CaptionHeight() const;

    CRibbonBar* m_pBar;
    QString m_strCaption;
    QHBoxLayout* m_pRow;
    QGridLayout* m_pColumn = nullptr;
    int m_iColumnRows = 0;
};

/// One tab of the ribbon: a row of panels.
class CRibbonCategory : public QWidget {
    Q_OBJECT
public:
    CRibbonCategory(CRibbonBar* bar, const QString& name, QWidget* parent);
    QString Name() const { return m_strName; }
    CRibbonPanel* AddPanel(const QString& caption);

private:
    CRibbonBar* m_pBar;
    QString m_strName;
    QHBoxLayout* m_pRow;
};

class CRibbonBar : public QWidget {
    Q_OBJECT
public:
    using UpdateHandler = std::function<void(CRibbonCmdUI&)>;
    enum class EKind { LargeButton, Button, Edit, Combo, CheckBox, MenuItem };

    explicit CRibbonBar(QWidget* parent = nullptr);
    ~CRibbonBar() override;

    /// The application button at the left of the tab row, with its menu.
    void SetApplicationButtonText(const QString& text);
    QString ApplicationButtonText() const;
    QMenu* ApplicationMenu() { return m_pAppMenu; }
    /// A command in the application button's menu.
    QAction* AddApplicationMenuItem(int id, const QString& text);

    CRibbonCategory* AddCategory(const QString& name);
    int CategoryCount() const;
    CRibbonCategory* Category(int index) const;
    void SetActiveCategory(int index);
    int ActiveCategory() const;

    /// A button with a menu at the right of the tab row (no command of its own).
    QToolButton* AddTabRowMenuButton(const QString& label, const QString& toolTip, const QString& description,
                                     const QIcon& icon);
    /// A command in such a menu; check marks come from the update handlers.
    QAction* AddMenuItem(QToolButton* menuButton, int id, const QString& text);
    /// A plain button at the right of the tab row.
    QToolButton* AddTabRowButton(int id, const QString& label, const QIcon& icon);

    /// The element of a command (button, edit, combo, check box), or null (menu items: MenuItem()).
    QWidget* Element(int id) const;
    QAction* MenuItem(int id) const;
    bool HasCommand(int id) const { return m_mapElements.contains(id); }
    EKind Kind(int id) const;
    QList<int> CommandIds() const { return m_mapElements.keys(); }

    /// An edit's or combo's text, a button's or check box's label, a menu item's text.
    QString Text(int id) const;
    /// Sets an edit's or combo's text (a combo selects the matching item, if any).
    void SetEditText(int id, const QString& text);
    /// A combo's selected index, -1 when none.
    int CurrentIndex(int id) const;
    void SetCurrentIndex(int id, int index);
    bool IsEnabled(int id) const;
    bool IsChecked(int id) const;

    /// The handler that decides command `id`'s state; commands without one stay enabled.
    void SetUpdateHandler(int id, UpdateHandler handler);
    /// Runs every update handler now and applies what they say.
    void UpdateCommandStates();
    /// The period of the state refresh (default 250 ms).
    void SetUpdateInterval(int ms) { m_timer.setInterval(ms); }

    /// Runs command `id` as if its element had been pressed: the command is announced, then the
    /// states are refreshed. Nothing happens for an unknown or disabled command.
    void Invoke(int id);

Q_SIGNALS:
    /// A button, check box or menu item was pressed.
    void CommandInvoked(int id);
    /// The text or selection of an edit or combo changed.
    void ValueChanged(int id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class CRibbonPanel;
    struct SElement {
        EKind kind = EKind::Button;
        QWidget* pWidget = nullptr;
        QAction* pAction = nullptr;
        QLabel* pLabel = nullptr;
    };
    void Register(int id, EKind kind, QWidget* widget, QLabel* label = nullptr, QAction* action = nullptr);
    void Apply(int id, SElement& element, const CRibbonCmdUI& state);
    void ScheduleUpdate();

    QToolButton* m_pAppButton;
    QMenu* m_pAppMenu;
    QTabBar* m_pTabs;
    QHBoxLayout* m_pTabRowRight;
    QStackedWidget* m_pPages;
    QHash<int, SElement> m_mapElements;
    QHash<int, UpdateHandler> m_mapHandlers;
    QTimer m_timer;
    bool m_bUpdateQueued = false;
};
