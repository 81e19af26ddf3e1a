/*
 * Builds the file-transfer toolbar and turns its commands into grid rows, scheduled rule tasks and
 * direct query frames. Choosing a file reads it on a worker thread and adds one file group per
 * ticked, connected terminal. Sending or resending builds one task of data units per group and
 * files each unit's key in m_mapLinks under the link. OnClientTaskSend then looks up each reported
 * sent frame there and remembers its group and SEQ. OnFileAnswer uses that memory to match the
 * confirmation carrying the same SEQ, and it also applies query answers to the group whose file
 * matches.
 */
#include "app/CFileTransfer.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "app/CFilePropertyGridProperty.h"
#include "app/COutputWnd.h"
#include "app/CRecordWalk.h"
#include "app/IAnswerHost.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "rule/CFrameParser.h"
#include "rule/CLinkEvent.h"
#include "rule/CTaskList.h"
#include "rule/CZelFileQuery.h"
#include "rule/CZelRule.h"
#include "rule/FrameLayout.h"

// Passes the calling function and line to the output window's trace log, with the rest formatted
// printf-style by QString::asprintf.
#define FILE_TRACE(...) COutputWnd::TraceLog(__func__, __LINE__, QString::asprintf(__VA_ARGS__))

namespace {

const QString kNoTerminal = QStringLiteral("终端没有连接或未选择！");
const QString kNotConnected = QStringLiteral("终端未连接！");
const QString kNoFileGroup = QStringLiteral("没有找到要传输的文件！");
const QString kBadRange = QStringLiteral("请输入合法段号范围！");
const QString kAlreadySending = QStringLiteral("文件已经在传送！");
// A confirmation whose first unit has this DI gets the whole-frame success or failure texts in
// OnFileAnswer; any other DI gets the plain ones.
constexpr std::uint32_t kDiConfirmAll = 0xE0000000u;

// Little-endian: 0x1234 appends 0x34 then 0x12.
void AppendU16(bstring& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Also least significant byte first: kDiFileSection (0xE3010002) appends 02 00 01 E3.
void AppendU32(bstring& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

/// A data unit with DA 0: 00 00, the DI (least significant byte first), the data.
bstring Unit(std::uint32_t di, const bstring& data) {
    // Six head bytes (two of DA, four of DI) precede the data, so a section unit is 00 00 02 00 01
    // E3 followed by the section record.
    bstring unit;
    unit.reserve(6 + data.size());
    AppendU16(unit, 0);
    AppendU32(unit, di);
    unit += data;
    return unit;
}

// Reads a little-endian 16-bit value at `at`; the caller must guarantee that at + 1 is inside
// `bytes`.
unsigned ReadU16(const bstring& bytes, std::size_t at) {
    return bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8);
}

QAbstractButton* AddButton(QHBoxLayout* layout, int id, const QString& text) {
    // The object name "button<id>" lets the buttons be found by control id; the accessible name
    // repeats the visible text.
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setText(text);
    button->setAccessibleName(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    layout->addWidget(button);
    return button;
}

QLineEdit* AddLabelledEdit(QHBoxLayout* layout, int id, const QString& label, const QString& text) {
    auto* caption = new QLabel(label);
    layout->addWidget(caption);
    auto* edit = new QLineEdit(text);
    // The buddy link lets the label's mnemonic move focus to the edit; the width of 50 only fits
    // short numbers.
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    edit->setFixedWidth(50);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    layout->addWidget(edit);
    return edit;
}

}  // namespace

CFileTransfer::CFileTransfer(QWidget* toolbarPage, CSAPropertyGridCtrl* grid, IFileTransferHost* host)
    : QObject(toolbarPage), m_pGrid(grid), m_pHost(host), m_pPage(toolbarPage) {
    CreateControls(toolbarPage);
}

CFileTransfer::~CFileTransfer() = default;

void CFileTransfer::CreateControls(QWidget* page) {
    // A page that already has a horizontal layout receives the controls after its existing items;
    // otherwise a compact layout is made on the page.
    auto* layout = qobject_cast<QHBoxLayout*>(page->layout());
    if (layout == nullptr) {
        layout = new QHBoxLayout(page);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(4);
    }
    // The section length starts from the saved "SectionLen" setting, or 1024 when none is saved;
    // OnChooseFile writes it back after each valid use.
    m_mapEdits[IdSectionLength] =
        AddLabelledEdit(layout, IdSectionLength, QStringLiteral("段长度"),
                        App::ReadSettingString(QStringLiteral("SectionLen"), QStringLiteral("1024")));
    struct SButton {
        int id;
        const char16_t* text;
        void (CFileTransfer::*command)();
    };
    // Creates and registers each button in list order and connects its click to the given member
    // command, so the list order is the left-to-right toolbar order.
    const auto addButtons = [&](std::initializer_list<SButton> buttons) {
        for (const SButton& b : buttons) {
            QAbstractButton* button = AddButton(layout, b.id, QString::fromUtf16(b.text));
            m_mapButtons[b.id] = button;
            connect(button, &QAbstractButton::clicked, this, b.command);
        }
    };
    addButtons(
        {{IdChoose, u"选择文件", &CFileTransfer::OnChooseFile}, {IdSend, u"传输文件", &CFileTransfer::OnSendFiles}});
    m_mapEdits[IdFirstSection] = AddLabelledEdit(layout, IdFirstSection, QStringLiteral("起始段"), QString());
    m_mapEdits[IdLastSection] = AddLabelledEdit(layout, IdLastSection, QStringLiteral("结束段"), QString());
    addButtons({{IdQuery, u"查询", &CFileTransfer::OnQuery},
                {IdResend, u"重传", &CFileTransfer::OnResendRange},
                {IdResendFailed, u"失败重传", &CFileTransfer::OnResendFailed},
                {IdStop, u"停止", &CFileTransfer::OnStop},
                {IdClearFiles, u"清空文件", &CFileTransfer::OnClearFiles}});
    // The trailing stretch keeps all controls packed to the left when the page is wider than they
    // are.
    layout->addStretch(1);
}

QLineEdit* CFileTransfer::GetEdit(int id) const {
    const auto it = m_mapEdits.find(id);
    // Null for an id that CreateControls never registered; SectionLength and Range dereference the
    // result without checking it.
    return it != m_mapEdits.end() ? it->second : nullptr;
}

QAbstractButton* CFileTransfer::GetButton(int id) const {
    const auto it = m_mapButtons.find(id);
    return it != m_mapButtons.end() ? it->second : nullptr;
}

QWidget* CFileTransfer::Parent() const {
    // Message boxes are parented to the page's top-level window; after the page is gone the
    // QPointer is null and so is the parent.
    return m_pPage != nullptr ? m_pPage->window() : nullptr;
}

void CFileTransfer::Message(const QString& text) {
    App::MessageBox(Parent(), text);
}

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

namespace {

/// Runs `fn` with the live link of `key` as a step of that link (it cannot be released
/// meanwhile); false when there is none.
bool WithLink(CIocpServer* server, const tstring& key, const std::function<void(CClientContext*)>& fn) {
    // A null server counts as "no link", and `fn` is then never called.
    return server != nullptr && server->WithLink(key, fn);
}

}  // namespace

CFilePropertyGridProperty* CFileTransfer::FileGroupOf(CDIPropertyGridProperty* row) {
    // Walks from the row up through its DI parents and takes the first one flagged as a file, so a
    // row anywhere inside a file group resolves to that group.
    for (CDIPropertyGridProperty* p = row; p != nullptr; p = p->GetDIParent())
        if (p->IsFile()) return dynamic_cast<CFilePropertyGridProperty*>(p);
    return nullptr;
}

std::vector<CFilePropertyGridProperty*> CFileTransfer::FileGroups(const tstring& key) const {
    std::vector<CFilePropertyGridProperty*> groups;
    // Only direct children of the terminal group count; an unknown key gives an empty list.
    const CDIPropertyGridProperty* terminal = WorkbenchGrid::FindTerminalGroup(m_pGrid, App::FromTString(key));
    if (terminal == nullptr) return groups;
    for (int i = 0; i < terminal->GetSubItemsCount(); ++i)
        if (auto* group = dynamic_cast<CFilePropertyGridProperty*>(terminal->GetSubItem(i))) groups.push_back(group);
    return groups;
}

CFilePropertyGridProperty* CFileTransfer::FindFileGroup(const tstring& key, int serial) const {
    // Serials come from m_iNextSerial and are never reused, so a serial from an earlier task
    // cannot match a newer group.
    for (CFilePropertyGridProperty* group : FileGroups(key))
        if (group->GetSerial() == serial) return group;
    return nullptr;
}

CFileTransfer::UnitKey CFileTransfer::KeyOfUnit(std::uint32_t di, const bstring& data) {
    // The key starts with the four DI bytes, so equal data under different DIs never collide.
    bstring key;
    AppendU32(key, di);
    if (di == kDiFileStart) {
        // A start unit is named by at most kAttrLen bytes of its attribute block; shorter data is
        // taken whole.
        key.append(data.data(), std::min(data.size(), CZelFile::kAttrLen));
    } else if (di == kDiFileSection && data.size() >= 4) {
        // Number, length and the CRC behind the content: the bytes after the record (a time
        // label) do not count.
        const std::size_t length = ReadU16(data, 2);
        // Example: a 1024-byte section has length 1024 at bytes 2..3, so the key holds bytes 0..3
        // and, when data holds at least 1030 bytes, the two CRC bytes at 1028..1029.
        key.append(data.data(), 4);
        if (data.size() >= 6 + length) key.append(data.data() + 4 + length, 2);
    } else {
        // Any other DI, or a section shorter than 4 bytes, is keyed by all of its data.
        key += data;
    }
    return key;
}

// ---------------------------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------------------------

int CFileTransfer::SectionLength() const {
    // Only a base-10 integer of at least 1 is accepted; "abc", "" or "0" give 0.
    bool ok = false;
    const int length = GetEdit(IdSectionLength)->text().trimmed().toInt(&ok, 10);
    return ok && length >= 1 ? length : 0;
}

bool CFileTransfer::Range(int& first, int& last) {
    bool okFirst = false;
    bool okLast = false;
    // Both edits are parsed even when the first one fails, so both out-parameters are always
    // written.
    first = GetEdit(IdFirstSection)->text().trimmed().toInt(&okFirst, 10);
    last = GetEdit(IdLastSection)->text().trimmed().toInt(&okLast, 10);
    // Section numbers are 16-bit on the wire.
    if (!okFirst || !okLast || first < 0 || last < first || last > 0xFFFF) {
        Message(kBadRange);
        return false;
    }
    return true;
}

int CFileTransfer::PrepareFile(const QString& path, int sectionLength, CZelFileQuery& file) {
    struct SJob {
        CZelFileQuery file;
        int result = 0;
        std::atomic<bool> done{false};
    };
    // The job is shared with the thread, so its file, result and done flag stay valid for as long
    // as the worker runs.
    auto job = std::make_shared<SJob>();
    // The worker works on a copy; the caller's `file` changes only when the result is kFileReady.
    job->file = file;
    std::thread worker([job, p = App::ToTString(path), sectionLength] {
        job->result = job->file.InitFileAttribut(p, sectionLength);
        // done is the worker's last write, so once the poll sees it, the join below returns at
        // once.
        job->done = true;
    });
    // The UI keeps running meanwhile (the toolbar is disabled, so no command starts twice); the
    // worker is looked at every kWorkerPollMs.
    QPointer<CFileTransfer> self(this);
    const bool pageWasEnabled = m_pPage != nullptr && m_pPage->isEnabled();
    // Disabling the page stops a second toolbar command from running inside the nested event loop.
    if (m_pPage != nullptr) m_pPage->setEnabled(false);
    m_bPreparing = true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kWorkerPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (job->done) loop.quit();
    });
    poll.start();
    loop.exec();
    worker.join();
    // The nested loop can process the deletion of the panel (its parent page going away); then no
    // member is touched and the file counts as unreadable.
    if (self == nullptr) return CZelFileQuery::kFileUnreadable;
    m_bPreparing = false;
    if (m_pPage != nullptr) m_pPage->setEnabled(pageWasEnabled);
    if (job->result == CZelFileQuery::kFileReady) file = job->file;
    return job->result;
}

// ---------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------

void CFileTransfer::OnChooseFile() {
    // A click delivered while an earlier file is still being read is dropped.
    if (m_bPreparing) return;
    const std::vector<tstring> keys = m_pHost->GetTargetKeys();
    if (keys.empty()) {
        Message(kNoTerminal);
        return;
    }
    const int sectionLength = SectionLength();
    if (sectionLength < 1) {
        Message(QStringLiteral("请输入段长度"));
        return;
    }
    App::WriteSettingString(QStringLiteral("SectionLen"), QString::number(sectionLength));
    const QString path =
        App::GetOpenFileName(Parent(), QStringLiteral("选择文件"), QString(), QStringLiteral("文件(*)"));
    if (path.isEmpty()) {
        Message(QStringLiteral("请选择文件"));
        return;
    }
    // The size limit is checked before reading, so a file over 5 MiB never reaches the worker.
    if (QFileInfo(path).size() > kMaxFileSize) {
        Message(QStringLiteral("仅支持5M以内文件"));
        return;
    }
    CZelFileQuery file;
    // Any result other than the named ones, including the unreadable result after the panel was
    // deleted, ends with the generic read-failure message.
    switch (PrepareFile(path, sectionLength, file)) {
        case CZelFileQuery::kFileReady:
            break;
        case CZelFileQuery::kBadSectionLength:
            Message(QStringLiteral("段长度超出范围（1-%1）").arg(CZelFileQuery::kMaxSectionLength));
            return;
        case CZelFileQuery::kNameTooLong:
        case CZelFileQuery::kNameNotAscii:
            Message(QStringLiteral("文件名须为32字节以内的ASCII字符"));
            return;
        case CZelFileQuery::kTooManySections:
            Message(QStringLiteral("文件段数超过65535，请增大段长度"));
            return;
        default:
            Message(QStringLiteral("无法读取文件或文件为空"));
            return;
    }

    // Each connected terminal gets its own group with its own serial, so one chosen file sent to
    // three terminals makes three groups.
    for (const tstring& key : keys) {
        QString name;
        QString ip;
        // The name and IP are read inside the link step, while the link cannot be released.
        if (!WithLink(m_pHost->GetServer(), key, [&](CClientContext* ctx) {
                name = App::FromTString(ctx->GetClientIDorIPort());
                ip = App::FromTString(ctx->GetClientIP());
            })) {
            Message(kNotConnected);
            continue;
        }
        CDIPropertyGridProperty* terminal =
            WorkbenchGrid::AddTerminalGroup(m_pGrid, App::FromTString(key), WorkbenchGrid::TerminalGroupName(name, ip));
        // AddTerminalGroup reuses or makes the terminal's group; a null result skips this terminal
        // silently.
        if (terminal == nullptr) continue;
        const std::vector<CFilePropertyGridProperty*> groups = FileGroups(key);
        // Equality of the CZelFile base decides duplicates; the same file chosen again for one
        // terminal is refused, for another terminal it is not.
        if (std::any_of(groups.begin(), groups.end(), [&](const CFilePropertyGridProperty* g) {
                return static_cast<const CZelFile&>(g->GetFile()) == file;
            })) {
            Message(QStringLiteral("文件已经存在！"));
            continue;
        }
        terminal->AddSubItem(new CFilePropertyGridProperty(file, m_iNextSerial++));
    }
}

bool CFileTransfer::TransferRuns(const CFilePropertyGridProperty* group) {
    CZelRule* rule = m_pHost->GetRule();
    // A group runs only while its task id is set and the rule's task list still holds that task; a
    // finished single-run task has left the list, so the group no longer counts as running.
    return rule != nullptr && group->GetTaskId() >= 0 &&
           rule->GetTaskList()->FindTask(group->GetTaskName(), group->GetTaskId()) != nullptr;
}

int CFileTransfer::NextTaskId(const tstring& name) {
    // emplace leaves an existing counter unchanged and starts a new link name at kFirstTaskId.
    auto it = m_mapNextTaskId.emplace(name, kFirstTaskId).first;
    CTaskList* tasks = m_pHost->GetRule()->GetTaskList();
    int id = it->second;
    while (tasks->FindTask(name, id) != nullptr) ++id;
    // Example: counter 0x10000 with tasks 0x10000 and 0x10001 present returns 0x10002 and stores
    // 0x10003.
    it->second = id + 1;
    return id;
}

std::vector<CFilePropertyGridProperty*> CFileTransfer::LinkedFileGroups(const tstring& key, const QString& none) {
    // Only the link's presence is checked here; AddTransfer looks the link up again, so a link
    // lost in between gives the not-connected message there.
    if (m_pHost->GetServer() == nullptr || m_pHost->GetServer()->IsClientExsit(key) == nullptr) {
        Message(kNotConnected);
        return {};
    }
    std::vector<CFilePropertyGridProperty*> groups = FileGroups(key);
    if (groups.empty()) Message(none);
    return groups;
}

void CFileTransfer::AddTransfer(const tstring& key, CFilePropertyGridProperty* group,
                                const std::vector<bstring>& units) {
    // Runs the task build as a step of the live link, so ctx stays valid for all of it.
    if (!WithLink(m_pHost->GetServer(), key, [&](CClientContext* ctx) { AddTransfer(ctx, key, group, units); }))
        Message(kNotConnected);
}

bool CFileTransfer::AddTransfer(CClientContext* ctx, const tstring& key, CFilePropertyGridProperty* group,
                                const std::vector<bstring>& units) {
    if (TransferRuns(group)) {
        Message(kAlreadySending);
        return false;
    }
    CZelRule* rule = m_pHost->GetRule();
    const tstring name = ctx->GetClientIDIP();
    const int serial = group->GetSerial();
    const bstring attr = group->GetFile().GetFileAttrStream();

    CWorkTask task;
    task.enable = 1;
    task.exetimes = 1;  // one run: the task is removed once it has sent the file
    task.id = NextTaskId(name);
    SLinkFiles& files = m_mapLinks[key];
    // The group's earlier unit keys are dropped before the new ones are filed, so frames of a
    // previous transfer of the same file no longer point at it.
    std::erase_if(files.units, [serial](const auto& entry) { return entry.second == serial; });
    for (const bstring& unit : units) {
        SCmd cmd;
        cmd.afn = ZelFrame::kAfnFile;
        cmd.data = unit;
        cmd.confirm = 1;
        cmd.sendnotify = 1;
        cmd.recvnotify = ctx->GetStationID();
        // Each command also carries the file's attribute block next to its unit.
        cmd.addidata = attr;
        task.AddCmd(cmd);
        // The DI is rebuilt from unit bytes 2..5 behind the zero DA, and the data is the rest, so
        // the key matches what KeyOfUnit later makes from the parsed sent frame.
        files
            .units[KeyOfUnit(static_cast<std::uint32_t>(ReadU16(unit, 2) | (ReadU16(unit, 4) << 16)), unit.substr(6))] =
            serial;
    }
    // The unit keys stay filed even when adding the task fails; the group then keeps its previous
    // task id.
    if (rule->AddLinkTask(name, task) != 1) {
        FILE_TRACE("%s(%d)任务添加失败 %d", __func__, __LINE__, task.id);
        return false;
    }
    // The task is recorded under the link's name, because TransferRuns and StopTransfers look it
    // up with that name.
    group->SetTask(name, task.id);
    return true;
}

void CFileTransfer::OnSendFiles() {
    const std::vector<tstring> keys = m_pHost->GetTargetKeys();
    if (keys.empty()) {
        Message(kNoTerminal);
        return;
    }
    for (const tstring& key : keys) {
        const std::vector<CFilePropertyGridProperty*> groups = LinkedFileGroups(key, QStringLiteral("未选择文件！"));
        for (CFilePropertyGridProperty* group : groups) {
            const CZelFileQuery& file = group->GetFile();
            std::vector<bstring> units;
            units.reserve(file.sections.size() + 1);
            // The start unit carrying the attributes comes first, followed by every section in
            // file order.
            units.push_back(Unit(kDiFileStart, file.GetFileAttrStream()));
            for (const bstring& section : file.sections) units.push_back(Unit(kDiFileSection, section));
            // Each file group becomes its own task, so two files on one link are sent as two
            // independent tasks.
            AddTransfer(key, group, units);
        }
    }
}

void CFileTransfer::Resend(EResend which) {
    const std::vector<tstring> keys = m_pHost->GetTargetKeys();
    if (keys.empty()) {
        Message(kNoTerminal);
        return;
    }
    int first = 0;
    int last = 0;
    // Only a range resend reads the range edits; a failed-sections resend ignores them.
    if (which == EResend::Range && !Range(first, last)) return;
    for (const tstring& key : keys) {
        const std::vector<CFilePropertyGridProperty*> groups = LinkedFileGroups(key, kNoFileGroup);
        for (CFilePropertyGridProperty* group : groups) {
            const CZelFileQuery& file = group->GetFile();
            bstrings records;
            if (which == EResend::Range) {
                // Both ends are included, so the last section asked for must exist.
                if (last >= file.sectionCount) {
                    Message(QStringLiteral("文件：%1 结束段号超出总段数!").arg(App::FromTString(file.fileName)));
                    return;
                }
                group->ShowRange(first, last);
                // The end is passed as last + 1: a range of 3..5 asks for sections 3, 4 and 5.
                file.GetFileSections(first, last + 1, records);
            } else if (file.GetFileFailSections(records) <= 0) {
                Message(QStringLiteral("没找到失败段！"));
                continue;
            }
            std::vector<bstring> units;
            units.reserve(records.size());
            // Resends carry only section units, without a new start unit.
            for (const bstring& record : records) units.push_back(Unit(kDiFileSection, record));
            AddTransfer(key, group, units);
        }
    }
}

void CFileTransfer::OnResendRange() {
    Resend(EResend::Range);
}

void CFileTransfer::OnResendFailed() {
    Resend(EResend::Failed);
}

void CFileTransfer::OnQuery() {
    const std::vector<tstring> keys = m_pHost->GetTargetKeys();
    if (keys.empty()) {
        Message(kNoTerminal);
        return;
    }
    int first = 0;
    int last = 0;
    // An invalid range stops the command before any frame is sent.
    if (!Range(first, last)) return;
    for (const tstring& key : keys) {
        const std::vector<CFilePropertyGridProperty*> groups = FileGroups(key);
        if (groups.empty()) {
            Message(kNoFileGroup);
            continue;
        }
        for (CFilePropertyGridProperty* group : groups) {
            // The status and range are shown before the link is checked, so they change even when
            // nothing is sent.
            group->SetStatus(QStringLiteral("文件查询"));
            group->ShowRange(first, last);
            CZelFileQuery query = group->GetFile();
            // The range is sent as two 16-bit words; Range already limits both ends to 0..0xFFFF.
            query.queryWord1 = static_cast<std::uint16_t>(first);
            query.queryWord2 = static_cast<std::uint16_t>(last);
            const bstring unit = Unit(kDiFileQuery, query.GetFileQeuryStream());
            bool built = true;
            // The frame is built and sent directly as a step of the link rather than as a
            // scheduled task.
            const bool linked = WithLink(m_pHost->GetServer(), key, [&](CClientContext* ctx) {
                const bstring frame = m_pHost->GetRule()->MakeGetDataFrame(ctx, ZelFrame::kAfnFile, unit, 0);
                built = !frame.empty();
                if (built) m_pHost->GetServer()->SendData(ctx, frame);
            });
            if (!linked) {
                Message(kNotConnected);
                // Without a link the remaining groups of this terminal are skipped, but later
                // terminals are still queried.
                break;
            }
            if (!built) Message(QStringLiteral("数据错误！"));
        }
    }
}

void CFileTransfer::StopTransfers(bool quiet) {
    CZelRule* rule = m_pHost->GetRule();
    for (const tstring& key : m_pHost->GetTargetKeys()) {
        const std::vector<CFilePropertyGridProperty*> groups = FileGroups(key);
        if (groups.empty()) {
            if (!quiet) Message(kNoFileGroup);
            continue;
        }
        for (CFilePropertyGridProperty* group : groups) {
            // Groups without a running task are passed over silently.
            if (!TransferRuns(group)) continue;
            if (rule->DeleteLinkTask(group->GetTaskName(), group->GetTaskId()) != 1) {
                Message(QStringLiteral("停止传输失败！"));
                continue;
            }
            // The task name is kept and the id set to -1, which makes TransferRuns answer false
            // for the group.
            group->SetTask(group->GetTaskName(), -1);
        }
    }
}

void CFileTransfer::OnStop() {
    if (m_pHost->GetTargetKeys().empty()) {
        Message(kNoTerminal);
        return;
    }
    StopTransfers(false);
}

void CFileTransfer::OnClearFiles() {
    if (m_pHost->GetTargetKeys().empty()) {
        Message(kNoTerminal);
        return;
    }
    // Stopping quietly first means no "no file group" messages precede the clear.
    StopTransfers(true);
    m_pHost->ClearAll();
    // Frames of groups that are gone are no longer looked up.
    for (auto it = m_mapLinks.begin(); it != m_mapLinks.end();)
        it = FileGroups(it->first).empty() ? m_mapLinks.erase(it) : std::next(it);
}

// ---------------------------------------------------------------------------------------------
// Progress and answers
// ---------------------------------------------------------------------------------------------

void CFileTransfer::OnClientTaskSend(const SLinkEvent& event) {
    if (!event.bHaveLink) {
        FILE_TRACE("%s(%d)终端无效", __func__, __LINE__);
        return;
    }
    // Events without a frame, and frames that do not parse as valid file frames, change nothing.
    if (!event.bHaveFrame) return;
    const CFrameParser frame(event.frame, nullptr);
    if (frame.IsValid() != 1 || frame.m_afn != ZelFrame::kAfnFile) return;
    const auto link = m_mapLinks.find(event.strKey);
    const std::uint32_t di = frame.m_di.GetDWordValue();
    const bstring data = frame.m_appData.GetData();
    const QString key = App::FromTString(event.strKey);
    // A terminal group is added for any sent file frame whose terminal has none, even when the
    // frame is not one the panel filed.
    if (WorkbenchGrid::FindTerminalGroup(m_pGrid, key) == nullptr) {
        const QString name = App::FromTString(event.strName);
        FILE_TRACE("%s(%d)没找到终端 %s(%s)，增加一项", __func__, __LINE__, qUtf8Printable(key), qUtf8Printable(name));
        WorkbenchGrid::AddTerminalGroup(m_pGrid, key,
                                        WorkbenchGrid::TerminalGroupName(name, App::FromTString(event.strIp)));
    }
    if (link == m_mapLinks.end()) return;
    const auto unit = link->second.units.find(KeyOfUnit(di, data));
    if (unit == link->second.units.end()) return;
    CFilePropertyGridProperty* group = FindFileGroup(event.strKey, unit->second);
    // Only a frame that maps to a live group updates the last-sent memory that OnFileAnswer
    // matches confirmations against.
    if (group == nullptr) return;  // cleared while the task ran
    const int seq = frame.m_seq.seq;
    link->second.lastSentSerial = unit->second;
    link->second.lastSentSeq = seq;
    if (di == kDiFileStart) {
        group->SetStatus(QStringLiteral("文件传输启动(Seq%1)").arg(seq));
    } else if (di == kDiFileSection && data.size() >= 2) {
        // The section number is read from the first two data bytes, and the status shows it with
        // the frame's SEQ.
        group->SetStatus(QStringLiteral("段传输：%1段(Seq%2)").arg(ReadU16(data, 0)).arg(seq));
    } else if (di == kDiFileSection) {
        group->SetStatus(QStringLiteral("段传输：段号未知(Seq%1)").arg(seq));
    }
}

bool CFileTransfer::OnFileAnswer(SAnswerFrame& answer) {
    const CFrameParser& frame = answer.frame;
    const tstring& key = answer.event.strKey;
    if (frame.m_afn == ZelFrame::kAfnConfirm) {
        // The confirmation of the file frame last sent on the link carries that frame's SEQ.
        const auto link = m_mapLinks.find(key);
        // Only a confirmation whose SEQ equals that of the last file frame sent is taken; any
        // other confirmation is left to the answer walk.
        if (link == m_mapLinks.end() || link->second.lastSentSerial < 0 || link->second.lastSentSeq != frame.m_seq.seq)
            return false;
        const int serial = link->second.lastSentSerial;
        // Clearing the serial lets the same confirmation, or a later one with the same SEQ, be
        // matched only once.
        link->second.lastSentSerial = -1;
        CFilePropertyGridProperty* group = FindFileGroup(key, serial);
        if (group == nullptr) return true;  // the group was cleared meanwhile: nothing to show
        CUnitReader units(frame);
        SUnitHead head;
        QString text = QStringLiteral("失败(Seq%1)");
        // A first data byte of 0 means success; a confirmation without units or data keeps the
        // failure text.
        if (units.Next(head) && !units.Rest().empty()) {
            const bool ok = units.Rest()[0] == 0;
            if (head.di == kDiConfirmAll)
                text = ok ? QStringLiteral("成功，全部肯定确认(Seq%1)") : QStringLiteral("失败，全部否认(Seq%1)");
            else
                text = ok ? QStringLiteral("成功(Seq%1)") : QStringLiteral("失败(Seq%1)");
        }
        group->SetStatus(text.arg(frame.m_seq.seq));
        return true;
    }
    // Apart from confirmations, only file query answers are the panel's.
    if (frame.m_afn != ZelFrame::kAfnFile || frame.m_di.GetDWordValue() != kDiFileQuery) return false;

    CZelFileQuery reported;
    if (reported.SetFileQueryData(frame.m_appData.GetData()) != 0) {
        answer.messages << QStringLiteral("查询返回错误");
        return true;
    }
    CFilePropertyGridProperty* group = nullptr;
    // No break: when several groups hold an equal file, the last one in the grid gets the answer.
    for (CFilePropertyGridProperty* g : FileGroups(key))
        if (static_cast<const CZelFile&>(g->GetFile()) == reported) group = g;
    if (group == nullptr) {
        FILE_TRACE("%s(%d)没找到文件 %s", __func__, __LINE__, qUtf8Printable(App::FromTString(reported.fileName)));
        return true;
    }
    group->SetFailedSections(reported.failedSections);
    // The range shown comes from the terminal's answer, not from the range edits.
    group->ShowRange(reported.queryWord1, reported.queryWord2);
    group->ShowFailedSections();
    if (reported.failedSections.empty()) answer.messages << QStringLiteral("未查询到未成功段号");
    return true;
}

void CFileTransfer::OnFilePropertyChanged(CDIPropertyGridProperty* row) {
    CFilePropertyGridProperty* group = FileGroupOf(row);
    // Edits of any other row in a file group, and rows outside file groups, are ignored.
    if (group == nullptr || row == nullptr || row->GetData() != CFilePropertyGridProperty::kNatureRow) return;
    if (!group->TakeNature()) Message(QStringLiteral("值非法"));
}
