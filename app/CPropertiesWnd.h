#pragma once
// The pane "参数属性": the protocol and test settings in a property grid. Every change is checked,
// written to Setting.ini and passed at once to the rule engine of the main frame (the link type to
// the main frame itself). A refused text stays in its row and nothing is stored.

#include <QString>
#include <QWidget>

class CMainFrame;
class CPropertyGridProperty;
class CSAPropertyGridCtrl;
class CZelRule;

class CPropertiesWnd : public QWidget {
    Q_OBJECT
public:
    /// Row identifiers (the rows' item data); the change handler dispatches on them.
    enum ERowId : int {
        IdStationAddr = 1,
        IdPwd = 2,
        IdTpv = 3,
        IdTpType = 4,
        IdTpTime = 5,
        IdTpDelay = 6,
        IdFcv = 7,
        IdClientLogin = 8,
        IdAreaCode = 9,
        IdLoginType = 10,
        IdAlarmType = 11,
        IdTaskType = 12,
        IdHeartBeatType = 13,
        IdLinkType = 14,
    };

    /// Inside a main frame (parent or further up) the pane takes the frame's rule engine and
    /// link type; SetRule names another rule engine.
    explicit CPropertiesWnd(QWidget* parent = nullptr);
    ~CPropertiesWnd() override;

    void SetRule(CZelRule* rule) { m_pRule = rule; }
    CSAPropertyGridCtrl* GetGrid() const { return m_pGrid; }
    /// The row of an identifier, or null.
    CPropertyGridProperty* FindRow(int id) const;

private:
    /// Builds the groups and rows from the stored settings (defaults for missing keys).
    void InitPropList();
    void OnPropertyChanged(CPropertyGridProperty* row);
    /// Writes a key; a file that cannot be written is reported. False then.
    bool Store(const QString& key, const QString& text);
    bool StoreFlag(const QString& key, bool value);
    void Refuse(const QString& message);
    CZelRule* Rule() const;
    CMainFrame* MainFrame() const;

    CSAPropertyGridCtrl* m_pGrid = nullptr;
    CZelRule* m_pRule = nullptr;
};
