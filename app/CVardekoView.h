#pragma once
// The main view: the data-item workbench where parameters and data are read and written and the
// answers appear item by item. A toolbar (one of three layouts) over a property grid that holds a
// group per terminal, inside it a group per ticked data item (DI), inside that a group or row per
// measuring point with the item's value rows. Requests go to the terminals ticked in the terminal
// list; their answers come back as WM_CLIENT_RECV and are laid into the same grid by the answer walk.
// The third toolbar layout belongs to the file transfer (CFileTransfer): its file groups live in the
// same grid, and the view hands it the frames sent by its tasks, the answers to them and the edits
// of its rows.
//
// Nothing here is re-entered: while a command, a tick or an answer walk runs (a message box or the
// context menu spins the event loop), answers that arrive wait in a queue and are walked one frame
// at a time afterwards, and a command the user starts during a walk runs after it.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/CAnswerWalk.h"
#include "app/CFileTransfer.h"
#include "app/CUiMessageTarget.h"
#include "platform/Bytes.h"

class CClientContext;
class CDataSetManager;
class CDateTime;
class CDIPropertyGridProperty;
class CIocpServer;
class CItemWalk;
class CPropertyGridProperty;
class CSAPropertyGridCtrl;
class CTerminalView;
class CXmlTreeCtrl;
class CZelRule;
class QAbstractButton;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTreeWidgetItem;

class CVardekoView : public QWidget, private IAnswerHost, private IFileTransferHost {
    Q_OBJECT
public:
    /// The toolbar layouts of the workbench, chosen by the ribbon's 数据读写, 组包发送 and 文件传输.
    enum class EToolbar { DataReadWrite, Packet, FileTransfer };
    /// Control ids of the toolbars.
    enum ControlId {
        IdPointEdit = 702,
        IdPacketEdit = 704,
        IdRead = 707,
        IdWrite = 708,
        IdSend = 709,
        IdClear = 711,
        IdStartTime = 712,
        IdEndTime = 713,
        IdDensity = 714,
    };
    /// Commands of the grid's context menu: the base plus the position n of the chosen terminal, the
    /// measuring point n, or the task number minus one.
    enum MenuCommand {
        CmdCopyToTerminal = 10000,
        CmdMoveToTerminal = 20000,
        CmdCopyToPoint = 30000,
        CmdMoveToPoint = 40000,
        CmdMoveToTask = 50000,
    };
    static constexpr int kToolbarHeight = 23;
    /// Measuring points the context menu offers (0 to 15).
    static constexpr int kMenuPoints = 16;
    /// The last measuring point a DA can name.
    static constexpr int kHighestPoint = 2040;
    /// Key of the "发送报文" row of a terminal group (no DI, point or position is this large).
    static constexpr std::uint64_t kSentFrameKey = std::uint64_t{1} << 40;

    explicit CVardekoView(QWidget* parent = nullptr);
    ~CVardekoView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

    /// What the view works with, once the main frame has its server, rule engine and panes: joins the
    /// tree's clicks and registers the view with the rule engine as its main data window, from when on
    /// the answers to the workbench's requests come here.
    void OnInitialUpdate(CIocpServer& server, CZelRule& rule, CTerminalView& terminals, CXmlTreeCtrl& tree);

    /// Switches the workbench's toolbar to the layout of `which`.
    void ShowToolbar(EToolbar which);
    EToolbar CurrentToolbar() const { return m_eToolbar; }

    // Toolbar commands (also run by the buttons).
    /// "读数据" (707): one request per read AFN to every ticked terminal.
    void OnParamerRead();
    /// "写数据" (708): the grid's values, encoded, one frame per write AFN to every ticked terminal.
    void OnParamerWrite();
    /// "发送" (709): the frame typed in edit 704 to every ticked terminal.
    void OnPacketSend();
    /// "清空数据" (711): Yes empties the grid and unticks the tree, No clears the values, Cancel nothing.
    void OnClearAll();

    /// A click on a check box of the data-item tree (`wasChecked`: its state before the click).
    void OnTreeCheckClicked(QTreeWidgetItem* node, bool wasChecked);
    /// The grid's change of a value by the user: validation, count editing.
    void OnPropertyChanged(CPropertyGridProperty* prop);
    /// The context menu of the row (what CreateContextMenu offers), run at `globalPos`.
    void OnPropertyRightClicked(CPropertyGridProperty* prop, const QPoint& globalPos);
    /// The context menu of a row, its actions carrying their commands as data; null when the row
    /// offers nothing. The row is remembered for the command that follows.
    std::unique_ptr<QMenu> CreateContextMenu(CPropertyGridProperty* prop);
    /// A command of the context menu (10000 to 59999) on the row last right-clicked.
    void OnContextCommand(int command);

    // The grid operations of the tick workflow.
    /// The terminal group of the link `key`, made ("%s(%s)", name and IP) when missing.
    CDIPropertyGridProperty* AddTerminalPropGroup(const tstring& key, const QString& name, const QString& ip);
    /// Fills the data-item group of `di` and `afn` (its read AFN, or its write AFN) with the DI's
    /// catalogue items and, for every point, the point's group or row of initial rows.
    void InitDIAllDatas(CDIPropertyGridProperty* terminal, std::uint32_t di, int afn, const std::vector<int>& points);
    /// The group or row of one measuring point in a data-item group, with its initial rows.
    void InitDIData(CDIPropertyGridProperty* diGroup, int point);
    /// Removes the terminal group of the link `key` with everything in it.
    void DelTerminalGroupAndAllItems(const tstring& key);
    /// Removes the data-item group of `di` (matched as a ticked item is: by its read AFN, or its
    /// write AFN when it has none) from the terminal group of `key`; the terminal group stays.
    void DelDItemGroupAndAllItems(const tstring& key, std::uint32_t di, int readAfn, int writeAfn);

    /// Data points of a read from `start` to `end` at density `density` (the combo's index): 0 for
    /// equal times, -1 for an end before the start or a density without a period (0 "存储密度");
    /// otherwise the number of whole periods, after both times are set back to the period's grid (5,
    /// 15, 30 minutes; the hour; midnight; the first of the month). The aligned times are written back.
    static int CountDataPoints(CDateTime& start, CDateTime& end, int density);

    /// The measuring points of edit 702 (decimal list or range), in the order typed, without repeats
    /// and without what names no point.
    std::vector<int> MeasuringPoints() const;

    CSAPropertyGridCtrl* GetGrid() const { return m_pGrid; }
    QLineEdit* GetPointEdit() const { return m_pPointEdit; }
    QLineEdit* GetPacketEdit() const { return m_pPacketEdit; }
    QDateTimeEdit* GetStartTime() const { return m_pStartTime; }
    QDateTimeEdit* GetEndTime() const { return m_pEndTime; }
    QComboBox* GetDensityCombo() const { return m_pDensity; }
    /// A toolbar button by control id (both "清空数据" buttons share 711: the visible layout's).
    QAbstractButton* GetButton(int id) const;
    /// The toolbar page of a layout (the file-transfer page holds the file transfer's controls).
    QWidget* GetToolbarPage(EToolbar which) const;
    /// The file transfer of the third toolbar layout, whose file groups live in this grid.
    CFileTransfer* GetFileTransfer() const { return m_pFileTransfer; }

Q_SIGNALS:
    void ToolbarChanged(CVardekoView::EToolbar which);

private:
    /// A live link's texts, read under the server lock.
    struct STarget {
        tstring key;
        QString name;  ///< GetClientIDorIPort()
        QString ip;    ///< GetClientIP()
    };
    /// One request frame of a read: its AFN, data units and, for task data, the task-parameter units
    /// to be read first.
    struct SReadRequest {
        int afn = -1;
        bstring units;
        bstring taskParamUnits;
    };
    /// Marks the view busy while it lives; when the last one goes, queued answers are walked.
    class CBusy;
    friend class CBusy;

    void CreateToolbars();
    void CreateGrid();

    // Window messages.
    void HandleMessages(std::vector<SLinkEvent>& batch);
    /// Walks the queued answers one frame at a time, unless the view is busy.
    void DrainAnswers();
    /// WM_CLIENT_SEND of a scheduled command: the file-transfer progress of the file panel.
    void OnClientTaskSend(const SLinkEvent& event);
    /// Runs a user command now, or after the answer walk in progress.
    void RunCommand(const std::function<void()>& command);

    /// The view's own trace line: "operation(line)" followed by `text`.
    void TraceAt(const char* operation, int line, const QString& text);

    // IAnswerHost: the walks hand over the whole line, operation and line already in it.
    void TraceLog(const char* operation, int line, const QString& text) override;
    void ShowMessage(const QString& text) override;
    /// Confirmations of file frames and file query answers go to the file transfer.
    bool OnFileAnswer(SAnswerFrame& answer) override;

    // IFileTransferHost.
    CIocpServer* GetServer() override { return m_pServer; }
    CZelRule* GetRule() override { return m_pRule; }
    std::vector<tstring> GetTargetKeys() override { return TargetKeys(1); }
    void ClearAll() override { OnClearAll(); }

    // Links and targets.
    /// Runs `fn` with the live link of `key` under the server lock, so the link cannot be released
    /// meanwhile; false (fn not run) when there is none.
    bool WithLink(const tstring& key, const std::function<void(CClientContext*)>& fn);
    /// The link keys of the terminals ticked (mode 1) or online (mode 2) in the terminal list.
    std::vector<tstring> TargetKeys(int mode) const;
    bool FindTarget(const tstring& key, STarget& target);
    CDataSetManager* DataSetManager() const;

    // Tick workflow.
    /// Adds the item to every target terminal's group (step by step as a tick does).
    void AddItem(const std::vector<STarget>& targets, std::uint32_t di, const QString& name, int setCmd, int getCmd,
                 bool init, const std::vector<int>& points);

    // Grid editing.
    /// True for a measuring point's group or row (keyed point + 100).
    static bool IsPointNode(const CDIPropertyGridProperty* node);
    /// True when the row is the count row of a counted group of its own catalogue item.
    static bool IsCountRow(const CDIPropertyGridProperty* row);
    /// A change of a row inside a file group: the file transfer takes or refuses it.
    void OnFilePropertyChanged(CDIPropertyGridProperty* row);

    // Requests.
    /// The read requests of a terminal group for the points, one per read AFN in grid order; sets
    /// `timeError` when a history read has fewer than one point to read.
    std::vector<SReadRequest> BuildReadRequests(const CDIPropertyGridProperty* terminal, const std::vector<int>& points,
                                                const CDateTime& start, const CDateTime& end, int density,
                                                int dataPoints, bool& timeError) const;
    /// The data units of every write AFN of the terminal group, in grid order of the AFNs; false when
    /// a value does not encode.
    bool BuildWriteUnits(const CDIPropertyGridProperty* terminal, std::vector<std::pair<int, bstring>>& out) const;
    bstring MakeReadFrame(CClientContext* ctx, int afn, const bstring& units);
    bstring MakeWriteFrame(CClientContext* ctx, int afn, const bstring& units);
    /// The task-parameter read and then the task-data frame, one second after the read command.
    void SendTaskDataLater(const tstring& key, const bstring& paramUnits, const bstring& taskUnits);

    // Context menu.
    bool IsInGrid(const CPropertyGridProperty* prop) const;
    void OnCopyToTerminal(int command);
    void OnMoveToTerminal(int command);
    void OnCopyToPoint(int point);
    void OnMoveToPoint(int point);
    void OnMoveToTask(std::uint32_t task);
    /// The chosen terminal of a menu command: its link's texts, or a message and false.
    bool MenuTarget(int position, STarget& target);
    /// Copies the data-item groups of `from` into `to`, each replacing the group of the same item.
    void CopyDIGroups(const CDIPropertyGridProperty* from, CDIPropertyGridProperty* to);

    CUiMessageTarget m_target;
    EToolbar m_eToolbar = EToolbar::DataReadWrite;

    CIocpServer* m_pServer = nullptr;
    CZelRule* m_pRule = nullptr;
    CTerminalView* m_pTerminals = nullptr;
    CXmlTreeCtrl* m_pTree = nullptr;
    std::unique_ptr<CItemWalk> m_pItemWalk;
    std::unique_ptr<CAnswerWalk> m_pAnswerWalk;

    QStackedWidget* m_pToolbars = nullptr;
    QLineEdit* m_pPointEdit = nullptr;
    QDateTimeEdit* m_pStartTime = nullptr;
    QDateTimeEdit* m_pEndTime = nullptr;
    QComboBox* m_pDensity = nullptr;
    QLineEdit* m_pPacketEdit = nullptr;
    QAbstractButton* m_pReadButton = nullptr;
    QAbstractButton* m_pWriteButton = nullptr;
    QAbstractButton* m_pClearButton = nullptr;
    QAbstractButton* m_pSendButton = nullptr;
    QAbstractButton* m_pPacketClearButton = nullptr;
    QWidget* m_pPages[3] = {};
    CSAPropertyGridCtrl* m_pGrid = nullptr;
    CFileTransfer* m_pFileTransfer = nullptr;  ///< owned by its toolbar page

    QString m_strPoints;  ///< the measuring-point text last stored
    std::deque<SLinkEvent> m_queAnswers;
    int m_iBusy = 0;
    bool m_bWalking = false;
    bool m_bDrainPosted = false;

    // The row of the last right click and the online terminals its menu listed.
    CPropertyGridProperty* m_pMenuRow = nullptr;
    std::vector<tstring> m_vecMenuTerminals;
};
