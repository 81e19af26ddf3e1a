/*
 * Builds the data view: a stack of three toolbars (data read and write, packet entry, file
 * transfer) over a property grid where ticked tree items become groups under one group per
 * logged-in terminal. Ticking in the tree, the toolbar buttons and grid edits all run through
 * RunCommand, which holds the view busy with a CBusy guard. Link events arrive through
 * HandleMessages into m_queAnswers and are walked by DrainAnswers only while no command is
 * running; the last guard to end posts the walk back to the event loop. OnInitialUpdate must hand
 * over the server, rule engine, terminal list and tree before ticking can add anything, and it
 * routes the rule engine's answers to this view.
 */
#include "app/CVardekoView.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "app/AppUtil.h"
#include "app/CAnswerWalk.h"
#include "app/CItemWalk.h"
#include "app/COutputWnd.h"
#include "app/CTerminalView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "platform/DateTime.h"
#include "rule/CZelRule.h"

namespace {

// The choices of the density box, shown in this order; entry 0 is selected when the toolbar is
// built.
const char16_t* const kDensities[] = {u"存储密度", u"1分钟", u"5分钟", u"15分钟", u"30分钟", u"60分钟", u"1日", u"1月"};

// The tree's data items and their groups: the AFNs a ticked item is read and written with.
struct STreeItem {
    // The data item identifier; it is shown as eight upper-case hex digits in the name.
    std::uint32_t di = 0;
    QString name;
    // The AFNs the item is written and read with; -1 means the item has no such command.
    int setCmd = -1;
    int getCmd = -1;
    // When true, AddItem lays out rows for every measuring point as soon as the item is ticked.
    bool init = false;
};

// Packs a tree item for AddItem, naming it "name(DI)"; for example DI 0x1F under the name X
// becomes "X(0000001F)".
STreeItem TreeItem(const SDataGroupItem& item) {
    // Only the DI is upper case: the item's own name stays as written.
    const QString di = QStringLiteral("%1").arg(item.m_dwDI, 8, 16, QLatin1Char('0')).toUpper();
    return {item.m_dwDI, QStringLiteral("%1(%2)").arg(item.m_strName, di), item.m_iSetCmd, item.m_iGetCmd,
            item.m_bInit};
}

QLabel* AddLabel(QHBoxLayout* layout, const QString& text) {
    auto* label = new QLabel(text);
    layout->addWidget(label);
    return label;
}

// The object name carries the command id, so two buttons given the same id (both clear buttons use
// IdClear) share an object name.
QToolButton* AddButton(QHBoxLayout* layout, int id, const QString& text) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setText(text);
    button->setAccessibleName(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    layout->addWidget(button);
    return button;
}

// Narrow margins and spacing keep the controls within the toolbar's fixed height.
QHBoxLayout* PageLayout(QWidget* page) {
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    return layout;
}

// The display format drops seconds, which matches the values from ThisMinute.
QDateTimeEdit* MakeTimeEdit(int id, const QString& label, const QDateTime& value) {
    auto* edit = new QDateTimeEdit(value);
    edit->setObjectName(QStringLiteral("time%1").arg(id));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    edit->setCalendarPopup(true);
    edit->setFixedWidth(140);
    edit->setAccessibleName(label);
    return edit;
}

// The current minute (the time controls show no seconds).
QDateTime ThisMinute() {
    QDateTime now = QDateTime::currentDateTime();
    // Rebuilding the time from hour and minute alone sets seconds and milliseconds to zero.
    now.setTime(QTime(now.time().hour(), now.time().minute()));
    return now;
}

}  // namespace

// While one lives the view is busy: answers wait. The last one to go walks what waited.
class CVardekoView::CBusy {
public:
    // Guards nest: each one adds to m_iBusy and only the guard that takes it back to zero may
    // start a walk.
    explicit CBusy(CVardekoView* view) : m_pView(view) { ++m_pView->m_iBusy; }
    ~CBusy() {
        // m_bDrainPosted keeps several guards ending before the event loop runs from posting more
        // than one walk.
        if (--m_pView->m_iBusy == 0 && !m_pView->m_queAnswers.empty() && !m_pView->m_bDrainPosted) {
            // Not from inside the command that is ending: from the event loop, once it is back.
            m_pView->m_bDrainPosted = true;
            // The posted walk clears the flag first, so a guard ending during that walk may post
            // the next one.
            QTimer::singleShot(0, m_pView, [view = m_pView] {
                view->m_bDrainPosted = false;
                view->DrainAnswers();
            });
        }
    }
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

private:
    CVardekoView* m_pView;
};

// The message target passes each batch of link events to HandleMessages on this view.
CVardekoView::CVardekoView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::DataView, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CVardekoView"));
    CreateToolbars();
    CreateGrid();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pToolbars);
    // The grid takes all the height the toolbars leave.
    layout->addWidget(m_pGrid, 1);
    // The file transfer fills the third toolbar layout and keeps its file groups in the grid.
    m_pFileTransfer = new CFileTransfer(m_pPages[static_cast<int>(EToolbar::FileTransfer)], m_pGrid,
                                        static_cast<IFileTransferHost*>(this));
    // The answer walk reports back through this view's IAnswerHost side (tracing, messages, file
    // answers).
    m_pAnswerWalk = std::make_unique<CAnswerWalk>(static_cast<IAnswerHost*>(this));
}

CVardekoView::~CVardekoView() = default;

// The pages are added to the stack in EToolbar order, since the stack index is the enum value cast
// to int.
void CVardekoView::CreateToolbars() {
    m_pToolbars = new QStackedWidget(this);
    m_pToolbars->setObjectName(QStringLiteral("toolbars"));
    m_pToolbars->setFixedHeight(kToolbarHeight);

    // Data read and write.
    QWidget* page = m_pPages[static_cast<int>(EToolbar::DataReadWrite)] = new QWidget;
    QHBoxLayout* layout = PageLayout(page);
    QLabel* pointLabel = AddLabel(layout, QStringLiteral("测量点"));
    m_pPointEdit = new QLineEdit(QStringLiteral("0"));
    m_pPointEdit->setObjectName(QStringLiteral("edit702"));
    m_pPointEdit->setFixedWidth(60);
    m_pPointEdit->setToolTip(QStringLiteral("当前测量点（支持0,1,2...和0-3等多测量点格式）"));
    m_pPointEdit->setAccessibleName(pointLabel->text());
    pointLabel->setBuddy(m_pPointEdit);
    layout->addWidget(m_pPointEdit);
    // Seeding m_strPoints with the starting text keeps the first textChanged for the same text
    // from unticking the tree.
    m_strPoints = m_pPointEdit->text();

    // History reads start at midnight and end at the current minute.
    QDateTime midnight = ThisMinute();
    // The start time is today at 00:00; the end time is the current minute.
    midnight.setTime(QTime(0, 0));
    QLabel* startLabel = AddLabel(layout, QStringLiteral("起始"));
    m_pStartTime = MakeTimeEdit(IdStartTime, startLabel->text(), midnight);
    startLabel->setBuddy(m_pStartTime);
    layout->addWidget(m_pStartTime);
    QLabel* endLabel = AddLabel(layout, QStringLiteral("结束"));
    m_pEndTime = MakeTimeEdit(IdEndTime, endLabel->text(), ThisMinute());
    endLabel->setBuddy(m_pEndTime);
    layout->addWidget(m_pEndTime);

    QLabel* densityLabel = AddLabel(layout, QStringLiteral("密度"));
    m_pDensity = new QComboBox;
    m_pDensity->setObjectName(QStringLiteral("combo714"));
    for (const char16_t* text : kDensities) m_pDensity->addItem(QString::fromUtf16(text));
    m_pDensity->setCurrentIndex(0);
    m_pDensity->setFixedWidth(80);
    m_pDensity->setAccessibleName(densityLabel->text());
    densityLabel->setBuddy(m_pDensity);
    layout->addWidget(m_pDensity);

    m_pReadButton = AddButton(layout, IdRead, QStringLiteral("读数据"));
    m_pWriteButton = AddButton(layout, IdWrite, QStringLiteral("写数据"));
    m_pClearButton = AddButton(layout, IdClear, QStringLiteral("清空数据"));
    layout->addStretch(1);

    // Packet composition.
    page = m_pPages[static_cast<int>(EToolbar::Packet)] = new QWidget;
    layout = PageLayout(page);
    QLabel* packetLabel = AddLabel(layout, QStringLiteral("输入报文"));
    m_pPacketEdit = new QLineEdit;
    m_pPacketEdit->setObjectName(QStringLiteral("edit704"));
    m_pPacketEdit->setFixedWidth(550);
    m_pPacketEdit->setAccessibleName(packetLabel->text());
    packetLabel->setBuddy(m_pPacketEdit);
    layout->addWidget(m_pPacketEdit);
    m_pSendButton = AddButton(layout, IdSend, QStringLiteral("发送"));
    // This clear button uses the same id as the one on the data page; GetButton returns whichever
    // belongs to the page on show.
    m_pPacketClearButton = AddButton(layout, IdClear, QStringLiteral("清空数据"));
    layout->addStretch(1);

    // File transfer: the file panel puts its controls on this page.
    page = m_pPages[static_cast<int>(EToolbar::FileTransfer)] = new QWidget;
    page->setObjectName(QStringLiteral("fileTransferToolbar"));
    // The layout is made here so the file panel finds one on the page; the page stays empty until
    // the file panel fills it.
    PageLayout(page);

    for (QWidget* p : m_pPages) m_pToolbars->addWidget(p);
    // The page on show is m_eToolbar's starting value, so ShowToolbar can compare against it
    // later.
    m_pToolbars->setCurrentIndex(static_cast<int>(m_eToolbar));

    // Each button runs its handler through RunCommand, so it waits while answers are being walked
    // and holds answers back while it runs.
    connect(m_pReadButton, &QAbstractButton::clicked, this, [this] { RunCommand([this] { OnParamerRead(); }); });
    connect(m_pWriteButton, &QAbstractButton::clicked, this, [this] { RunCommand([this] { OnParamerWrite(); }); });
    connect(m_pSendButton, &QAbstractButton::clicked, this, [this] { RunCommand([this] { OnPacketSend(); }); });
    for (QAbstractButton* clear : {m_pClearButton, m_pPacketClearButton})
        connect(clear, &QAbstractButton::clicked, this, [this] { RunCommand([this] { OnClearAll(); }); });
    connect(m_pPointEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The measuring-point field: a new non-empty text unticks the tree (the grid keeps its groups).
        if (text.isEmpty() || text == m_strPoints) return;
        m_strPoints = text;
        // Rows laid out for the old points no longer match, so the ticks are cleared; the tree may
        // not be set yet when the field changes.
        if (m_pTree != nullptr) m_pTree->ClearAllChecks();
    });
}

void CVardekoView::CreateGrid() {
    // Edits reach OnPropertyChanged and right clicks reach OnPropertyRightClicked.
    m_pGrid = new CSAPropertyGridCtrl(this);
    m_pGrid->setObjectName(QStringLiteral("workbenchGrid"));
    m_pGrid->EnableHeaderCtrl(false);
    m_pGrid->EnableDescriptionArea(true);
    // Changed values are shown as modified; ClearValues resets the original value so a cleared row
    // shows as unchanged.
    m_pGrid->MarkModifiedProperties(true);
    m_pGrid->SetAccessibleNames(QStringLiteral("数据读写"));
    connect(m_pGrid, &CSAPropertyGridCtrl::PropertyChanged, this,
            [this](CPropertyGridProperty* prop) { OnPropertyChanged(prop); });
    connect(m_pGrid, &CSAPropertyGridCtrl::PropertyRightClicked, this,
            [this](CPropertyGridProperty* prop, const QPoint& pos) { OnPropertyRightClicked(prop, pos); });
}

// Until this runs, the server, rule, terminal and tree pointers are null, and the methods that use
// them check for that and do nothing.
void CVardekoView::OnInitialUpdate(CIocpServer& server, CZelRule& rule, CTerminalView& terminals, CXmlTreeCtrl& tree) {
    m_pServer = &server;
    m_pRule = &rule;
    m_pTerminals = &terminals;
    m_pTree = &tree;
    // The item walk lays rows out from the rule engine's data set catalogue.
    m_pItemWalk = std::make_unique<CItemWalk>(rule.GetDataSetManager());
    // wasChecked is the node's state from before the click, so OnTreeCheckClicked works out the
    // new state itself.
    connect(&tree, &CXmlTreeCtrl::NodeCheckClicked, this, [this](QTreeWidgetItem* node, bool wasChecked) {
        RunCommand([this, node, wasChecked] { OnTreeCheckClicked(node, wasChecked); });
    });
    // From here on the rule engine's answers come to HandleMessages through this view's message
    // target.
    rule.SetDataShowWnd(MessageTarget());
}

void CVardekoView::ShowToolbar(EToolbar which) {
    // ToolbarChanged is emitted only when the page shown actually changes.
    if (which == m_eToolbar) return;
    m_eToolbar = which;
    m_pToolbars->setCurrentIndex(static_cast<int>(which));
    Q_EMIT ToolbarChanged(which);
}

// Maps a command id to its button; unknown ids give null.
QAbstractButton* CVardekoView::GetButton(int id) const {
    switch (id) {
        case IdRead:
            return m_pReadButton;
        case IdWrite:
            return m_pWriteButton;
        case IdSend:
            return m_pSendButton;
        case IdClear:
            return m_eToolbar == EToolbar::Packet ? m_pPacketClearButton : m_pClearButton;
        default:
            return nullptr;
    }
}

QWidget* CVardekoView::GetToolbarPage(EToolbar which) const {
    return m_pPages[static_cast<int>(which)];
}

// ---------------------------------------------------------------------------------------------
// Window messages
// ---------------------------------------------------------------------------------------------

void CVardekoView::HandleMessages(std::vector<SLinkEvent>& batch) {
    // Events are queued first so a batch that arrives while a command is running waits in order,
    // not lost.
    for (SLinkEvent& e : batch) m_queAnswers.push_back(std::move(e));
    DrainAnswers();
}

// Answers are handled in the order they were queued; WM_CLIENT_RECV frames go to the answer walk,
// WM_CLIENT_SEND to the file transfer, and any other message is dropped.
void CVardekoView::DrainAnswers() {
    // A walk in progress (or a command waiting in a message box) finishes first; the queue is walked
    // when it is done, one frame after the other.
    if (m_iBusy > 0) return;
    CBusy busy(this);
    // While m_bWalking is set, a command started from inside the walk is put off by RunCommand
    // instead of running among the answers.
    m_bWalking = true;
    while (!m_queAnswers.empty()) {
        // The event is taken off the queue before it is handled, so anything queued during its
        // handling comes after it.
        const SLinkEvent event = std::move(m_queAnswers.front());
        m_queAnswers.pop_front();
        if (event.message == WM_CLIENT_RECV) {
            m_pAnswerWalk->OnClientRecv(m_pGrid, event);
        } else if (event.message == WM_CLIENT_SEND) {
            OnClientTaskSend(event);
        }
    }
    m_bWalking = false;
}

void CVardekoView::OnClientTaskSend(const SLinkEvent& event) {
    // The frames a scheduled command sends with its notification flag set are the file transfer's
    // sections; the file panel shows their progress in its file groups.
    m_pFileTransfer->OnClientTaskSend(event);
}

// A command asked for mid-walk is posted back to the event loop and tried again there, once the
// walk has ended.
void CVardekoView::RunCommand(const std::function<void()>& command) {
    if (m_bWalking) {
        QTimer::singleShot(0, this, [this, command] { RunCommand(command); });
        return;
    }
    // The guard keeps answers that arrive during the command (a modal message box runs its own
    // event loop) in the queue; its destructor posts their walk.
    CBusy busy(this);
    command();
}

// Prefixes the text with the operation and line, for example "OnTreeCheckClicked(435)...".
void CVardekoView::TraceAt(const char* operation, int line, const QString& text) {
    COutputWnd::TraceLog(operation, line, QStringLiteral("%1(%2)%3").arg(QLatin1String(operation)).arg(line).arg(text));
}

void CVardekoView::TraceLog(const char* operation, int line, const QString& text) {
    COutputWnd::TraceLog(operation, line, text);
}

void CVardekoView::ShowMessage(const QString& text) {
    App::MessageBox(this, text);
}

bool CVardekoView::OnFileAnswer(SAnswerFrame& answer) {
    return m_pFileTransfer->OnFileAnswer(answer);
}

// ---------------------------------------------------------------------------------------------
// Links and targets
// ---------------------------------------------------------------------------------------------

bool CVardekoView::WithLink(const tstring& key, const std::function<void(CClientContext*)>& fn) {
    // False when the server is not set yet or has no link under this key; fn runs only when the
    // link is found.
    return m_pServer != nullptr && m_pServer->WithLink(key, fn);
}

// Asks the terminal list for its logged-in terminals under this mode and drops repeats, keeping
// the first of each in order.
std::vector<tstring> CVardekoView::TargetKeys(int mode) const {
    std::vector<tstring> keys;
    if (m_pTerminals == nullptr) return keys;
    std::vector<tstring> all;
    m_pTerminals->GetLoginTerminals(all, mode);
    for (tstring& key : all)
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    return keys;
}

// The target is filled inside the link callback, so it is complete only when the function returns
// true.
bool CVardekoView::FindTarget(const tstring& key, STarget& target) {
    return WithLink(key, [&](CClientContext* ctx) {
        target.key = key;
        target.name = App::FromTString(ctx->GetClientIDorIPort());
        target.ip = App::FromTString(ctx->GetClientIP());
    });
}

CDataSetManager* CVardekoView::DataSetManager() const {
    return m_pRule != nullptr ? m_pRule->GetDataSetManager() : nullptr;
}

// Reads the points field in the tooltip's list and range format; pieces that are not numbers,
// below 0 or above kHighestPoint are skipped, and repeats are kept once, so the pieces 3, -1, x
// and 3 give just [3].
std::vector<int> CVardekoView::MeasuringPoints() const {
    std::vector<int> points;
    for (const QString& piece : ExpandNumberList(m_pPointEdit->text().trimmed(), false)) {
        bool ok = false;
        const int point = piece.trimmed().toInt(&ok);
        if (!ok || point < 0 || point > kHighestPoint) continue;
        if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
    }
    return points;
}

// ---------------------------------------------------------------------------------------------
// Ticking in the tree
// ---------------------------------------------------------------------------------------------

void CVardekoView::OnTreeCheckClicked(QTreeWidgetItem* node, bool wasChecked) {
    // Targets are the logged-in terminals in mode 1; a terminal whose link cannot be found is
    // traced and left out.
    if (node == nullptr || m_pTree == nullptr) return;
    std::vector<STarget> targets;
    for (const tstring& key : TargetKeys(1)) {
        STarget target;
        if (FindTarget(key, target)) {
            targets.push_back(target);
        } else {
            TraceAt(__func__, __LINE__, QStringLiteral("没找到终端%1").arg(App::FromTString(key)));
        }
    }
    const std::vector<int> points = MeasuringPoints();
    if (targets.empty() || points.empty()) {
        // Nothing to put the item under: the tick is taken back.
        m_pTree->ClearCheckLater(node);
        return;
    }
    const bool ticking = !wasChecked;

    m_pGrid->BeginUpdate();
    // A node that is not a data item is a group: ticking it adds each child that is a data item,
    // and unticking it removes the terminal groups.
    if (!CXmlTreeCtrl::IsDataItemNode(node)) {
        // A leaf group: all its items at once.
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            const SDataGroupItem* item = m_pTree->GetDataItem(child);
            if (item == nullptr || !m_pTree->IsDataItem(item->m_dwDI)) continue;
            if (ticking) {
                const STreeItem t = TreeItem(*item);
                AddItem(targets, t.di, t.name, t.setCmd, t.getCmd, t.init, points);
            }
            // Children are set to the group's new state whether or not they were added, so a child
            // already there stays ticked.
            CXmlTreeCtrl::SetCheck(child, ticking);
        }
        // Unticking a group removes each target's whole terminal group, with every item in it, not
        // only this group's items.
        if (!ticking)
            for (const STarget& target : targets) DelTerminalGroupAndAllItems(target.key);
    } else if (const SDataGroupItem* item = m_pTree->GetDataItem(node)) {
        QTreeWidgetItem* parent = node->parent();
        if (ticking) {
            const STreeItem t = TreeItem(*item);
            AddItem(targets, t.di, t.name, t.setCmd, t.getCmd, t.init, points);
            // The parent is ticked only once every sibling is ticked; the clicked node counts as
            // ticked, since its own check may not show it yet.
            bool all = true;
            for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
                all = all && (parent->child(i) == node || CXmlTreeCtrl::GetCheck(parent->child(i)));
            if (parent != nullptr && all) CXmlTreeCtrl::SetCheck(parent, true);
        } else {
            // The item group is found by the read and write AFN pair it was added with.
            for (const STarget& target : targets)
                DelDItemGroupAndAllItems(target.key, item->m_dwDI, item->m_iGetCmd, item->m_iSetCmd);
            // Any unticked child leaves the parent unticked.
            if (parent != nullptr) CXmlTreeCtrl::SetCheck(parent, false);
        }
    }
    // Every path that reached BeginUpdate ends it here.
    m_pGrid->EndUpdate();
}

// Each target gets its terminal group, made when it is missing, and one item group for this DI and
// AFN pair.
void CVardekoView::AddItem(const std::vector<STarget>& targets, std::uint32_t di, const QString& name, int setCmd,
                           int getCmd, bool init, const std::vector<int>& points) {
    for (const STarget& target : targets) {
        CDIPropertyGridProperty* terminal = AddTerminalPropGroup(target.key, target.name, target.ip);
        // One group per item and AFN: a tick of an item already there changes nothing.
        if (WorkbenchGrid::FindItemGroup(terminal, di, getCmd, setCmd) != nullptr) continue;
        WorkbenchGrid::AddDIGroup(terminal, di, name, getCmd, setCmd, nullptr);
        // The rows are laid out with the read AFN, or with the write AFN when there is none:
        // getCmd 12 and setCmd 4 give 12, while getCmd -1 and setCmd 4 give 4.
        if (init) InitDIAllDatas(terminal, di, getCmd != -1 ? getCmd : setCmd, points);
    }
}

// ---------------------------------------------------------------------------------------------
// Grid operations
// ---------------------------------------------------------------------------------------------

CDIPropertyGridProperty* CVardekoView::AddTerminalPropGroup(const tstring& key, const QString& name,
                                                            const QString& ip) {
    return WorkbenchGrid::AddTerminalGroup(m_pGrid, App::FromTString(key), WorkbenchGrid::TerminalGroupName(name, ip));
}

void CVardekoView::InitDIAllDatas(CDIPropertyGridProperty* terminal, std::uint32_t di, int afn,
                                  const std::vector<int>& points) {
    CDataSetManager* manager = DataSetManager();
    if (manager == nullptr) {
        TraceAt(__func__, __LINE__, QStringLiteral(" pDataSetManager Is Null"));
        return;
    }
    // The lookup first takes the AFN as the read command and then as the write command, which
    // finds the group whichever one AddItem chose.
    CDIPropertyGridProperty* group = WorkbenchGrid::FindItemGroup(terminal, di, afn, -1);
    if (group == nullptr) group = WorkbenchGrid::FindItemGroup(terminal, di, -1, afn);
    if (group == nullptr) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到DI:%1").arg(di, 8, 16, QLatin1Char('0')).toUpper());
        return;
    }
    // The group keeps the catalogue entry for the DI, and InitDIData lays each point's rows out
    // from it.
    group->SetDataSet(manager->m_mapDataSet.FindDataSetData(static_cast<int>(di)));
    for (int point : points) InitDIData(group, point);
}

// A point's rows take one of three shapes: a placeholder row asking for raw bytes when the DI has
// no catalogue items, a single renamed row for one simple item, or a subgroup holding every item.
void CVardekoView::InitDIData(CDIPropertyGridProperty* diGroup, int point) {
    if (diGroup == nullptr || m_pItemWalk == nullptr) return;
    // Points outside 0..kHighestPoint are traced and skipped; PointKey gives the key the point's
    // row or subgroup is found by.
    if (point < 0 || point > kHighestPoint) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到DA:%1").arg(point));
        return;
    }
    const auto key = WorkbenchGrid::PointKey(point);
    const QString name = WorkbenchGrid::PointName(point);
    const CDataSetItemVector* set = diGroup->GetDataSet();
    if (set == nullptr || set->m_vecItems.empty()) {
        m_pItemWalk->AddValueRow(diGroup, key, name, QString(), QStringLiteral("未配置数据项，请按报文00 00格式填写"),
                                 nullptr, -1, false);
        return;
    }
    const std::vector<DataSetItem>& items = set->m_vecItems;
    if (items.size() == 1 && items.front().m_vecSubItems.empty()) {
        // One simple item: its row stands for the point.
        m_pItemWalk->AddInitialItem(diGroup, items.front(), key, CItemWalk::kNoSuffix);
        // The single row is made under the point's key and then takes the point's name, so it
        // reads as the point.
        if (CDIPropertyGridProperty* row = diGroup->FindChild(key)) row->SetName(name);
        return;
    }
    // Built apart and put in at once: one insertion for the grid, however many rows the item has.
    auto* group = new CDIPropertyGridProperty(name, key);
    for (std::size_t j = 0; j < items.size(); ++j)
        m_pItemWalk->AddInitialItem(group, items[j], j, CItemWalk::kNoSuffix);
    // A subgroup already there for this point is removed first, so laying out a point twice still
    // leaves one subgroup.
    if (CDIPropertyGridProperty* old = diGroup->FindChild(key)) {
        CPropertyGridProperty* gone = old;
        diGroup->RemoveSubItem(gone);
    }
    diGroup->AddSubItem(group);
}

// A missing link is only traced; the terminal's grid group is removed whether or not the terminal
// is still connected.
void CVardekoView::DelTerminalGroupAndAllItems(const tstring& key) {
    if (!WithLink(key, [](CClientContext*) {}))
        TraceAt(__func__, __LINE__, QStringLiteral("没找到终端 %1").arg(App::FromTString(key)));
    CPropertyGridProperty* group = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(key));
    if (group == nullptr) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到终端节点 %1").arg(App::FromTString(key)));
        return;
    }
    m_pGrid->DeleteProperty(group);
}

void CVardekoView::DelDItemGroupAndAllItems(const tstring& key, std::uint32_t di, int readAfn, int writeAfn) {
    CPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(key));
    if (terminal == nullptr) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到终端节点%1").arg(App::FromTString(key)));
        return;
    }
    // The grid's terminal groups are made by AddTerminalGroup, which is what this cast relies on.
    auto* t = static_cast<CDIPropertyGridProperty*>(terminal);
    CDIPropertyGridProperty* group = WorkbenchGrid::FindItemGroup(t, di, readAfn, writeAfn);
    if (group == nullptr) {
        TraceAt(__func__, __LINE__, QStringLiteral("没找到DI:%1").arg(di, 8, 16, QLatin1Char('0')).toUpper());
        return;
    }
    // The terminal group stays, even emptied: a read or write then asks for data items.
    CPropertyGridProperty* gone = group;
    t->RemoveSubItem(gone);
}

// ---------------------------------------------------------------------------------------------
// Grid editing
// ---------------------------------------------------------------------------------------------

bool CVardekoView::IsPointNode(const CDIPropertyGridProperty* node) {
    return node != nullptr && node->GetData() >= WorkbenchGrid::PointKey(0) &&
           node->GetData() <= WorkbenchGrid::PointKey(kHighestPoint);
}

// Only a row with key 0, whose parent group was laid out from the same item, with sub-items, a bit
// size of at least 1 and no bit field, holds a repeat count.
bool CVardekoView::IsCountRow(const CDIPropertyGridProperty* row) {
    const DataSetItem* item = row != nullptr ? row->GetDataSetItem() : nullptr;
    const CDIPropertyGridProperty* parent = row != nullptr ? row->GetDIParent() : nullptr;
    // The count row is key 0 of the group laid out from its own item (not a sub-item's row).
    return item != nullptr && parent != nullptr && row->GetData() == 0 && parent->GetDataSetItem() == item &&
           !item->m_vecSubItems.empty() && item->m_iBitSize >= 1 && !CItemWalk::IsBitField(*item);
}

void CVardekoView::OnFilePropertyChanged(CDIPropertyGridProperty* row) {
    // The rows of a file group (its attributes) belong to the file transfer, which checks them.
    m_pFileTransfer->OnFilePropertyChanged(row);
}

void CVardekoView::OnPropertyChanged(CPropertyGridProperty* prop) {
    auto* row = dynamic_cast<CDIPropertyGridProperty*>(prop);
    // Rows without a value (groups) are ignored; rows in a file group go to the file transfer.
    if (row == nullptr || !row->HasValue()) return;
    if (CFileTransfer::FileGroupOf(row) != nullptr) {
        OnFilePropertyChanged(row);
        return;
    }
    if (m_pItemWalk == nullptr) return;
    if (IsCountRow(row)) {
        bool ok = false;
        // The count must parse as an unsigned number; anything else is refused with a message and
        // nothing changes.
        const std::uint32_t count = row->GetValue().trimmed().toUInt(&ok);
        if (!ok) {
            App::MessageBox(this, QStringLiteral("值无效"));
            return;
        }
        const DataSetItem& item = *row->GetDataSetItem();
        CDIPropertyGridProperty* group = row->GetDIParent();
        if (CItemWalk::IsLengthItem(item)) return;  // the length is that of the data typed below it
        // The group is rebuilt with count repetitions of the item's sub-items, following the count
        // row.
        m_pItemWalk->SetRepetitions(group, item, count);
        // A count beyond what one frame carries was capped: the row says how many there are.
        const auto made = static_cast<std::uint32_t>((group->GetSubItemsCount() - 1) / item.m_vecSubItems.size());
        if (made != count) row->SetValue(QString::number(made));
        return;
    }
    // Other rows are encoded only to check them; the bytes are dropped, and a value that will not
    // encode is refused with a message.
    bstring bytes;
    // A raw row without a catalogue item is refused when left blank.
    const bool empty = row->GetDataSetItem() == nullptr && row->GetValue().trimmed().isEmpty();
    if (empty || !m_pItemWalk->EncodeValue(row, bytes)) App::MessageBox(this, QStringLiteral("值无效"));
}

// ---------------------------------------------------------------------------------------------
// Clear
// ---------------------------------------------------------------------------------------------

namespace {

// Walks groups to any depth and blanks each leaf, resetting its original value so the grid no
// longer marks it modified.
void ClearValues(CPropertyGridProperty* prop) {
    for (int i = 0; i < prop->GetSubItemsCount(); ++i) {
        CPropertyGridProperty* child = prop->GetSubItem(i);
        if (child->IsGroup()) {
            ClearValues(child);
        } else {
            child->SetValue(QString());
            child->ResetOriginalValue();
        }
    }
}

}  // namespace

void CVardekoView::OnClearAll() {
    // Yes removes every group and unticks the tree; No blanks the values and keeps the layout;
    // Cancel changes nothing.
    const auto answer =
        App::MessageBox(this, QStringLiteral("清空所有数据选择是，清空数据内容选择否"), QString(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question);
    if (answer == QMessageBox::Yes) {
        m_pGrid->RemoveAll();
        if (m_pTree != nullptr) m_pTree->ClearAllChecks();
    } else if (answer == QMessageBox::No) {
        m_pGrid->BeginUpdate();
        for (int i = 0; i < m_pGrid->GetPropertyCount(); ++i) {
            auto* terminal = dynamic_cast<CDIPropertyGridProperty*>(m_pGrid->GetProperty(i));
            for (int j = 0; terminal != nullptr && j < terminal->GetSubItemsCount(); ++j) {
                CDIPropertyGridProperty* group = terminal->GetDISubItem(j);
                // File groups are skipped, so their attributes stay as they are.
                if (group != nullptr && group->IsGroup() && !group->IsFile()) ClearValues(group);
            }
        }
        m_pGrid->EndUpdate();
    }
}
