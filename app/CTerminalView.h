#pragma once
// The pane "终端": every terminal that is or was connected, its online state, the boxes that
// pick the terminals the workbench commands go to, and the terminal address typed for a link.
// Rows are kept by link key (CTerminalListModel); the pane never touches a link context, and acts
// on a live link only through the server, looked up by key at that moment.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"
#include "platform/Bytes.h"

class CReportListView;
class CTerminalListModel;

class CTerminalView : public QWidget {
    Q_OBJECT
public:
    explicit CTerminalView(QWidget* parent = nullptr);
    ~CTerminalView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

    /// Appends the link key of every online terminal whose box matches `mode` (1 ticked, 0 not
    /// ticked, any other value every online terminal) and answers the number of keys in `keys`
    /// afterwards. The caller finds each link with CClientMap::FindClientIPort.
    int GetLoginTerminals(std::vector<tstring>& keys, int mode) const;
    /// Ticks the box of every row of the live link with that key.
    void SetCheckClient(const tstring& linkKey);

    CTerminalListModel* GetModel() { return m_pModel; }
    CReportListView* GetListView() { return m_pList; }

    /// One batch of posted messages, in posting order (the message target calls it once per
    /// event-loop turn; tests feed it records directly).
    void HandleMessages(std::vector<SLinkEvent>& batch);

private:
    /// The end of an in-place edit of column 0: a valid terminal address becomes the live link's
    /// identity; anything else is refused with "设置无效".
    void OnNameEdited(int row, const QString& oldName);

    CTerminalListModel* m_pModel = nullptr;
    CReportListView* m_pList = nullptr;
    CUiMessageTarget m_target;
};
