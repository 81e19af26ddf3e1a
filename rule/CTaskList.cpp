/*
 * Reads scheduled tasks from an XML task file and keeps them in named vectors, one per client id
 * or link name, each vector holding its tasks sorted by priority and each task a sequence of
 * commands. LoadTask parses the file without the list's lock, builds each CWorkTask with its SCmd
 * entries, and then files them under their client id through AddTask. CopyTask hands the "all"
 * tasks and a terminal's own tasks to a link's vector. A vector walks its tasks round-robin with
 * GetCurrentTask and SetToNextTask, and each task walks its commands, whose status moves between
 * the values 0 to 4 through CmdIsExecuting and IsExecutingFail. Every change to a vector's set of
 * tasks takes a new stamp from one global counter and calls the list's change hook first.
 */
#include "rule/CTaskList.h"

#include <tinyxml2.h>

#include <algorithm>
#include <ctime>
#include <cwctype>
#include <filesystem>

#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/ZelProtocol.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Seconds since 1970 from std::time; the default start time of a new task and the "now" of
// GetTimeData() without an argument.
std::int64_t SystemWallClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Vector stamps: every vector, and every change of one, takes the next.
std::atomic<std::uint64_t> g_uVectorStamp{0};

// Case-insensitive, whole-text match: "TRUE" and "True" pass, while " true", "1" and an empty text
// (an absent attribute with an empty default) do not.
bool IsTrueWord(const tstring& text) {
    static const wchar_t kTrue[] = L"true";
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i]))) != kTrue[i]) return false;
    return true;
}

// Attribute values arrive as UTF-8 (the file is converted before parsing, as the catalogue files are).
tstring Attr(const XMLElement* element, const char* name, const tstring& absent) {
    // An absent attribute yields `absent`, so each caller picks its own default, such as "-1" for
    // an id that the vector is then to assign.
    const char* value = element->Attribute(name);
    return value ? FromUtf8(value) : absent;
}

// A TIME_YMDHMS text as seconds since 1970 (local time); false when it does not decode.
bool ReadTimeText(const tstring& text, std::int64_t& seconds) {
    // Both the parsed CLTime and the date-time it holds must be valid; an empty text fails before
    // any decoding.
    if (text.empty()) return false;
    CLTime time(text, CLTime::TIME_YMDHMS, 1);
    if (!time.IsValid() || !time.GetTime().IsValid()) return false;
    seconds = time.GetTime().ToUnix();
    return true;
}

// An AFN as the task file writes it: a decimal number 0 to 255, blanks around allowed.
bool IsAfnText(const tstring& text) {
    // Blanks and tabs around the number are trimmed: " 12 " passes, "256" fails on its value, "1a"
    // fails on a character, "0012" fails on length, and an all-blank text fails.
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == tstring::npos) return false;
    const std::size_t last = text.find_last_not_of(L" \t");
    const tstring digits = text.substr(first, last - first + 1);
    if (digits.size() > 3 || digits.find_first_not_of(L"0123456789") != tstring::npos) return false;
    return TextToInt(digits) <= 255;
}

// Hex text of appdata/addidata, spaced ("68 01") or contiguous ("6801"); bytes in the order written.
bool ReadHexData(const XMLElement* element, bstring& out) {
    // A null element, such as an absent addidata, returns false; `out` is only assigned after a
    // full, non-empty decode, so it never holds part of a failed one.
    if (element == nullptr) return false;
    const tstring text = Attr(element, "data", L"");
    bstring bytes;
    if (text.empty() || !HexToBytes(text, bytes) || bytes.empty()) return false;
    out = bytes;
    return true;
}

// Next period boundary after `ref` (local calendar), or an invalid date-time.
CDateTime NextBoundary(const CDateTime& ref, int timetype, int interval) {
    // Worked cases. Hours: 14:37 with interval 6 starts at 12:00 and gives 18:00. Days: day 17
    // with interval 5 truncates to 15 and gives the 1st plus 19 days, the 20th. Months: month 11
    // with step 3 gives index 13, February 1 of the next year. Years: step 5 moves year 7 to year
    // 10. Minutes: 10:47 with step 15 gives 11:00. Years past 9999 return the all-zero date-time
    // as the invalid result.
    const int year = ref.GetYear();
    const int month = ref.GetMonth();
    const int day = ref.GetDay();
    const int hour = ref.GetHour();
    const int minute = ref.GetMinute();
    switch (timetype) {
        case 1: {
            const int step = interval > 0 ? interval : 24;
            const CDateTime start(year, month, day, (hour / step) * step, 0, 0);
            return start.AddSeconds(static_cast<std::int64_t>(step) * 3600);
        }
        case 2: {
            // A day of the month below the interval truncates to "day 0": taken as the last day of
            // the previous month, so that the boundaries stay I days apart across the month start.
            const int trunc = (day / interval) * interval;
            // Case 2 divides by `interval` and has no default, so a positive interval is required;
            // GetTimeData rewrites interval 0 before calling.
            const CDateTime first(year, month, 1, 0, 0, 0);
            return first.AddSeconds((static_cast<std::int64_t>(trunc) - 1 + interval) * 86400);
        }
        case 3: {
            const int step = interval > 0 ? interval : 12;
            const long long index = static_cast<long long>(month) - 1 + step;
            const long long y = year + index / 12;
            if (y > 9999) return CDateTime(0, 0, 0, 0, 0, 0);
            return CDateTime(static_cast<int>(y), static_cast<int>(index % 12) + 1, 1, 0, 0, 0);
        }
        case 4: {
            const int step = interval > 0 ? interval : 1;
            const long long y = static_cast<long long>(step) * (year / step + 1);
            if (y > 9999) return CDateTime(0, 0, 0, 0, 0, 0);
            return CDateTime(static_cast<int>(y), 1, 1, 0, 0, 0);
        }
        default: {
            const int step = interval > 0 ? interval : 60;
            const CDateTime start(year, month, day, hour, (minute / step) * step, 0);
            return start.AddSeconds(static_cast<std::int64_t>(step) * 60);
        }
    }
}

}  // namespace

// ======================================================================================
// STimeAttr
// ======================================================================================

bstring STimeAttr::GetTimeData() {
    return GetTimeData(SystemWallClock());
}

// Mutates the stored fields: an unset start time takes `now`, and day scheduling with no positive
// interval becomes monthly with interval 1, which keeps NextBoundary's day case from dividing by
// zero. With settime 0 the stored data is returned unchanged.
bstring STimeAttr::GetTimeData(std::int64_t now) {
    if (settime == 0) return m_timeData;
    if (starttime == 0) starttime = now;
    if (timetype == 2 && timeinterval <= 0) {
        timetype = 3;
        timeinterval = 1;
    }
    // From the later of the stored boundary and now: a run that comes late, or a sparse schedule,
    // must never set a terminal's clock into the past.
    const std::int64_t ref = std::max(starttime, now);
    const CDateTime boundary = NextBoundary(CDateTime::FromUnix(ref), timetype, timeinterval);
    // Cleared before the checks, so every failure returns empty data rather than the previous
    // time.
    m_timeData.clear();
    if (!boundary.IsValid()) return m_timeData;
    // The start time advances to the boundary, so the next call moves on to the boundary after it;
    // the `timesp` offset goes only into the target, never into the stored start.
    starttime = boundary.ToUnix();
    // `timesp` is a seconds offset from the boundary: boundary 12:00 with timesp 30 sets the clock
    // to 12:00:30.
    const CDateTime target = CDateTime::FromUnix(starttime + timesp);
    CLTime time(target, CLTime::TIME_YMDHMS, 1);
    const bstring bytes = time.GetData();
    if (!time.IsValid() || bytes.size() != 6) return m_timeData;
    // The clock-setting data unit: the clock's unit (DA 00 00, DI E0000130), then the six-byte time.
    m_timeData = ZelFrame::kClockUnit + bytes;
    return m_timeData;
}

// Returns 1 after regenerating when no data exists yet or the target time has been reached. With
// start time 12:00 and timesp 30, at 12:00:30 the condition `starttime + timesp > now` is false,
// so the data moves on to the next boundary.
int STimeAttr::RefreshIfPast(std::int64_t now) {
    if (settime == 0) return 0;
    if (!m_timeData.empty() && starttime + timesp > now) return 0;
    GetTimeData(now);
    return 1;
}

// ======================================================================================
// SCmd
// ======================================================================================

void SCmd::ResetCmdStatus() {
    // The timestamps are zeroed because the delay and confirmation methods stamp them on their
    // first call and treat 0 as "not started".
    status = 0;
    m_iTryCount = 0;
    m_iConfirmed = 0;
    m_tBefore = 0;
    m_tAfter = 0;
    m_tConfirm = 0;
}

// Looks only at status 3 and returns 1 whenever it found it, whatever the status becomes. The
// confirmation clock starts on the first call. With confirmtimeout 10 first seen at 100, the
// status falls to 1 at 111, when the elapsed time strictly exceeds the limit.
int SCmd::CmdIsExecuting(std::int64_t now) {
    if (status != 3) return 0;
    if (confirm == 0 || m_iConfirmed != 0) {
        status = 4;
    } else {
        if (m_tConfirm == 0) m_tConfirm = now;
        if (now - m_tConfirm > confirmtimeout) status = 1;
    }
    return 1;
}

// Counts the attempt and clears the confirmation state for the next one. A trytimes of 0 or less
// never moves the status to 2 on the count alone.
int SCmd::IsExecutingFail() {
    if (status != 1) return 0;
    ++m_iTryCount;
    m_iConfirmed = 0;
    m_tConfirm = 0;
    // ">=": a denial sets the count beyond trytimes, and the attempt must then fail for good.
    if (trytimes > 0 && m_iTryCount >= trytimes) status = 2;
    return 1;
}

// The first call stamps the start, so the delay runs from when the caller first asks; a
// delaybefore of 0 or less gives 1 at once.
int SCmd::BeforeExecutingDelayTimeout(std::int64_t now) {
    if (m_tBefore == 0) m_tBefore = now;
    return now - m_tBefore >= delaybefore ? 1 : 0;
}

int SCmd::AfterExecutingDelayTimeout(std::int64_t now) {
    if (m_tAfter == 0) m_tAfter = now;
    return now - m_tAfter >= delayafter ? 1 : 0;
}

// Acts only when the command awaits confirmation, is not yet confirmed, and the answer's MSA
// equals recvnotify. Parameter-write and file commands are judged on a confirm-AFN answer through
// ConformCmd; any other command is confirmed by an answer with its own AFN.
void SCmd::SetConfirm(unsigned char msa, unsigned char answerAfn, std::uint32_t di, const bstring& appData) {
    if (confirm != 1 || m_iConfirmed != 0 || msa != recvnotify) return;
    if ((afn == ZelFrame::kAfnWriteParam || afn == ZelFrame::kAfnFile) && answerAfn == ZelFrame::kAfnConfirm) {
        ConformCmd(di, appData);
    } else if (answerAfn == afn) {
        m_iConfirmed = 1;
    }
}

// An empty answer is ignored. The answer applies when its DI is the general confirm DI or the
// command's first DI, read little-endian from data bytes 2 to 5: data 00 00 30 01 00 E0 gives
// E0000130.
void SCmd::ConformCmd(std::uint32_t di, const bstring& appData) {
    if (appData.empty()) return;
    bool applies = di == ZelFrame::kDiConfirm;
    if (!applies && data.size() > 5) {
        const std::uint32_t first = static_cast<std::uint32_t>(data[2]) | (static_cast<std::uint32_t>(data[3]) << 8) |
                                    (static_cast<std::uint32_t>(data[4]) << 16) |
                                    (static_cast<std::uint32_t>(data[5]) << 24);
        applies = di == first;
    }
    if (!applies) return;
    if (appData[0] == 0)
        m_iConfirmed = 1;
    else
        m_iTryCount = trytimes + 1;  // the attempt runs into its time-out and fails for good
}

// ======================================================================================
// CWorkTask
// ======================================================================================

CWorkTask::CWorkTask() : starttime(SystemWallClock()) {}

void CWorkTask::AddCmd(SCmd& cmd) {
    // An id of -1 becomes the command's position; duplicate ids are not checked. Adding resets the
    // cursor to the first command.
    if (cmd.id == -1) cmd.id = static_cast<int>(m_vecCmds.size());
    m_vecCmds.push_back(cmd);
    m_iCmdIndex = 0;
}

SCmd* CWorkTask::GetCurrentCmd() {
    if (m_vecCmds.empty()) return nullptr;
    // A cursor out of range wraps to the first command and marks the task's state as 2.
    if (m_iCmdIndex < 0 || static_cast<std::size_t>(m_iCmdIndex) >= m_vecCmds.size()) {
        m_iCmdIndex = 0;
        m_iTaskState = 2;
    }
    return &m_vecCmds[static_cast<std::size_t>(m_iCmdIndex)];
}

void CWorkTask::SetToNextCmd() {
    if (m_vecCmds.empty()) return;
    // The command being left is reset, so it starts from its delays again when the task next
    // reaches it.
    if (m_iCmdIndex >= 0 && static_cast<std::size_t>(m_iCmdIndex) < m_vecCmds.size())
        m_vecCmds[static_cast<std::size_t>(m_iCmdIndex)].ResetCmdStatus();
    ++m_iCmdIndex;
    // Stepping past the last command wraps to the first and sets the task's state to 2.
    if (m_iCmdIndex < 0 || static_cast<std::size_t>(m_iCmdIndex) >= m_vecCmds.size()) {
        m_iCmdIndex = 0;
        m_iTaskState = 2;
    }
}

void CWorkTask::RestAllCmdStat() {
    // Does nothing for a task whose IsFinish() is true.
    if (IsFinish()) return;
    for (SCmd& cmd : m_vecCmds) cmd.ResetCmdStatus();
    m_iCmdIndex = 0;
}

// `now` measures the run interval while `wallNow` is compared with the start time. A task already
// in state 1 returns 1 without counting a run. Otherwise a run is counted only after exeinterval
// and while exetimes, 0 meaning no limit, is not reached: exetimes 3 with interval 60 runs at 0,
// 60 and 120, then never.
int CWorkTask::NeedToExecute(std::int64_t now, std::int64_t wallNow) {
    if (enable == 0) return 0;
    if (wallNow < starttime) return 0;
    if (m_iTaskState == 1) return 1;
    if (m_iRunCount > 0 && now - m_tLastRun < exeinterval) return 0;
    if (exetimes > 0 && m_iRunCount >= exetimes) return 0;
    ++m_iRunCount;
    m_tLastRun = now;
    m_iTaskState = 1;
    return 1;
}

// ======================================================================================
// CTaskVector
// ======================================================================================

CTaskVector::CTaskVector() : m_uStamp(++g_uVectorStamp) {}

void CTaskVector::BeforeChange() {
    // The stamp and the hook come before the change, so the hook sees the vector as it was.
    m_uStamp = ++g_uVectorStamp;
    if (m_fnBeforeChange) m_fnBeforeChange(*this);
}

void CTaskVector::SortByPriority() {
    // Stable, so tasks of equal rank keep the order they were added in.
    std::stable_sort(m_vecTasks.begin(), m_vecTasks.end(),
                     [](const std::unique_ptr<CWorkTask>& a, const std::unique_ptr<CWorkTask>& b) { return *a < *b; });
}

// Stores a copy. An explicit id already present returns 0 with nothing changed. With ids 0 and 2
// present, a task with id -1 tries 2 (taken) and gets 3.
int CTaskVector::AddTask(const CWorkTask& task) {
    int id = task.id;
    if (id == -1) {
        // The smallest unused id at or above the count: the count alone can collide with an
        // explicit id given earlier.
        id = static_cast<int>(m_vecTasks.size());
        while (FindTask(id) != nullptr) ++id;
    } else if (FindTask(id) != nullptr) {
        return 0;
    }
    BeforeChange();
    auto copy = std::make_unique<CWorkTask>(task);
    copy->id = id;
    m_vecTasks.push_back(std::move(copy));
    // Sorting can move tasks, so the cursor returns to the first one.
    SortByPriority();
    m_iCurrent = 0;
    return 1;
}

CWorkTask* CTaskVector::FindTask(int id) {
    // Linear search by id; the pointer stays valid only until the vector changes.
    for (auto& task : m_vecTasks)
        if (task->id == id) return task.get();
    return nullptr;
}

int CTaskVector::DeleteTask(int id) {
    for (std::size_t i = 0; i < m_vecTasks.size(); ++i) {
        if (m_vecTasks[i]->id != id) continue;
        BeforeChange();
        m_vecTasks.erase(m_vecTasks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the cursor on the same task when an earlier one goes; removing the current task
        // leaves the cursor on its follower, or past the end, which GetCurrentTask wraps.
        if (m_iCurrent > static_cast<int>(i)) --m_iCurrent;
        return 1;
    }
    return 0;
}

CWorkTask* CTaskVector::GetCurrentTask() {
    if (m_vecTasks.empty()) return nullptr;
    // A cursor out of range returns to the first task.
    if (m_iCurrent < 0 || static_cast<std::size_t>(m_iCurrent) >= m_vecTasks.size()) m_iCurrent = 0;
    return m_vecTasks[static_cast<std::size_t>(m_iCurrent)].get();
}

void CTaskVector::SetToNextTask() {
    CWorkTask* current = GetCurrentTask();
    if (current == nullptr) return;
    // A finished deletable task is erased without advancing the cursor.
    if (current->IsDelete() && current->IsFinish()) {
        // The following task moves into the finished one's place.
        BeforeChange();
        m_vecTasks.erase(m_vecTasks.begin() + m_iCurrent);
        return;
    }
    // Round-robin: after the last task comes the first again. The task taken next has its commands
    // reset and its command state set to 0.
    m_iCurrent = (m_iCurrent + 1) % static_cast<int>(m_vecTasks.size());
    CWorkTask* next = m_vecTasks[static_cast<std::size_t>(m_iCurrent)].get();
    next->RestAllCmdStat();
    next->SetCmdStat(0);
}

// Compares pointers only, so a caller can tell whether a pointer it kept still points into this
// vector.
int CTaskVector::Contains(const CWorkTask* task) const {
    for (const auto& own : m_vecTasks)
        if (own.get() == task) return 1;
    return 0;
}

int CTaskVector::ContainsCmd(const SCmd* cmd) const {
    for (const auto& own : m_vecTasks)
        for (const SCmd& candidate : own->m_vecCmds)
            if (&candidate == cmd) return 1;
    return 0;
}

// ======================================================================================
// CTaskList
// ======================================================================================

void CTaskList::SetChangeHook(std::function<void(CTaskVector&)> hook) {
    // Set under the lock; the vectors read it only when they change.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_fnChangeHook = std::move(hook);
}

// Creates the vector on first use. Its forwarding lambda reads m_fnChangeHook at each call, so a
// hook set later still reaches vectors made earlier; it holds `this`, so the list must outlive its
// vectors.
CTaskVector& CTaskList::VectorFor(const tstring& name) {
    auto found = m_mapTasks.find(name);
    if (found != m_mapTasks.end()) return found->second;
    CTaskVector& vec = m_mapTasks[name];
    m_nVectors = m_mapTasks.size();
    vec.m_fnBeforeChange = [this](CTaskVector& changed) {
        if (m_fnChangeHook) m_fnChangeHook(changed);
    };
    return vec;
}

void CTaskList::EraseVector(std::map<tstring, CTaskVector>::iterator it) {
    m_mapTasks.erase(it);
    m_nVectors = m_mapTasks.size();
}

int CTaskList::AddTask(const tstring& name, CWorkTask& task) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CTaskVector& vec = VectorFor(name);
    const int added = vec.AddTask(task);
    // A failed add into a vector just created leaves it empty; it is erased, so no empty vector
    // stays in the map.
    if (vec.Size() == 0) EraseVector(m_mapTasks.find(name));
    return added;
}

CTaskVector* CTaskList::FindTaskVector(const tstring& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_mapTasks.find(name);
    // The pointer points into the map and stays valid while other names are added, until this
    // entry is erased.
    return found == m_mapTasks.end() ? nullptr : &found->second;
}

CWorkTask* CTaskList::FindTask(const tstring& name, int id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CTaskVector* vec = FindTaskVector(name);
    return vec ? vec->FindTask(id) : nullptr;
}

int CTaskList::DeleteTask(const tstring& name, int id) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_mapTasks.find(name);
    if (found == m_mapTasks.end()) return 0;
    const int removed = found->second.DeleteTask(id);
    // A vector emptied by the deletion is dropped from the map.
    if (found->second.Size() == 0) EraseVector(found);
    return removed;
}

// Copies each "all" task into the named vector, skipping ids it already has; the copies are marked
// not deletable and carry no hand-out record. The "all" vector is never copied into itself. The
// terminal's own tasks follow.
int CTaskList::CopyTask(const tstring& name, const tstring& identity) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int copied = 0;
    if (CTaskVector* all = FindTaskVector(L"all"); all != nullptr && name != L"all") {
        for (std::size_t i = 0; i < all->Size(); ++i) {
            CWorkTask copy = *all->At(i);
            CTaskVector* target = FindTaskVector(name);
            if (target != nullptr && target->FindTask(copy.id) != nullptr) continue;
            copy.m_iDeletable = 0;
            copy.m_setCopiedTo.clear();
            copied += VectorFor(name).AddTask(copy);
        }
    }
    return copied + CopyOwnTasks(name, identity);
}

int CTaskList::CopyOwnTasks(const tstring& name, const tstring& identity) {
    // Tasks filed under the terminal's identity run on the link's own vector: the tick looks only
    // at that vector, so that one link never runs two vectors (whose commands would then take
    // each other's answers). Each is handed out once per link name (a copy that has run its course
    // and was removed is not given again), under a fresh id when its own is taken there.
    if (identity.empty() || identity == name || identity == L"all") return 0;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CTaskVector* own = FindTaskVector(identity);
    if (own == nullptr) return 0;
    int copied = 0;
    for (std::size_t i = 0; i < own->Size(); ++i) {
        CWorkTask* original = own->At(i);
        if (original->m_setCopiedTo.count(name) != 0) continue;
        CWorkTask copy = *original;
        copy.m_setCopiedTo.clear();
        CTaskVector* target = FindTaskVector(name);
        // An id already taken on the link becomes -1, so the vector's AddTask picks a free one and
        // cannot refuse the copy.
        if (target != nullptr && target->FindTask(copy.id) != nullptr) copy.id = -1;
        // Recorded on the original, so a later call with the same link name skips it even after
        // the copy was deleted.
        original->m_setCopiedTo.insert(name);
        copied += VectorFor(name).AddTask(copy);
    }
    return copied;
}

void CTaskList::Clear() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Each vector's hook is called before the map is dropped; BeforeChange is bypassed, so no
    // stamps change here.
    for (auto& entry : m_mapTasks)
        if (m_fnChangeHook) m_fnChangeHook(entry.second);
    m_mapTasks.clear();
    m_nVectors = 0;
}

int CTaskList::LoadTask() {
    // The default task file under the home path.
    return LoadTask(HomePath(L"task.xml"));
}

tstring CTaskList::GetLoadProblem() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_strLoadProblem;
}

// A read result of 0 clears the load problem and returns 0 with no tasks added; a negative result
// or an XML failure records the problem, logs it and returns 0. Loaded tasks are added beside
// those already held, and a duplicate id under one client id is refused by AddTask without a
// message.
int CTaskList::LoadTask(const tstring& path) {
    // Read and parsed without the list's lock (file work never runs under it); the tasks and the
    // load problem are stored under it at the end.
    const std::int64_t wallNow = m_pClock->WallNow();
    std::vector<std::pair<tstring, CWorkTask>> loaded;
    std::string text;
    tstring reason;
    tstring problem;
    const int read = ReadTextFileToUtf8(path, text, reason);
    if (read == 0) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_strLoadProblem.clear();
        return 0;
    }
    XMLDocument doc;
    const XMLElement* root = nullptr;
    if (read < 0) {
        problem = FormatText(L"task file %ls cannot be read (%ls); no task is loaded", path.c_str(), reason.c_str());
    } else if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        problem = FormatText(L"task file %ls is not well-formed XML (%ls, line %d); no task is loaded", path.c_str(),
                             FromUtf8(doc.ErrorName()).c_str(), doc.ErrorLineNum());
    } else {
        root = doc.FirstChildElement("tasklist");
        if (root == nullptr)
            problem = FormatText(L"task file %ls has no tasklist root element; no task is loaded", path.c_str());
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_strLoadProblem = problem;
    }
    if (root == nullptr) {
        WriteRunLogText(problem);
        return 0;
    }

    for (const XMLElement* taskElement = root->FirstChildElement("task"); taskElement != nullptr;
         taskElement = taskElement->NextSiblingElement("task")) {
        const tstring clientId = Attr(taskElement, "clientid", L"");
        // The task's enable attribute must say "true", so an absent one disables the task; a
        // command's enable defaults to "true".
        if (!IsTrueWord(Attr(taskElement, "enable", L""))) {
            WriteRunLog(L"(%ls)任务未启用", clientId.c_str());
            continue;
        }
        CWorkTask task;
        task.enable = 1;
        task.id = TextToInt(Attr(taskElement, "id", L"-1"));
        task.priority = TextToInt(Attr(taskElement, "priority", L""));
        task.exetimes = TextToInt(Attr(taskElement, "exetimes", L""));
        task.exeinterval = TextToInt(Attr(taskElement, "exeinterval", L""));
        std::int64_t start = 0;
        // An absent or unreadable start time becomes the load time, so the task may run at once.
        task.starttime = ReadTimeText(Attr(taskElement, "starttime", L""), start) ? start : wallNow;

        for (const XMLElement* cmdElement = taskElement->FirstChildElement("cmd"); cmdElement != nullptr;
             cmdElement = cmdElement->NextSiblingElement("cmd")) {
            SCmd cmd;
            const tstring afnText = Attr(cmdElement, "afn", L"");
            const int afn = TextToInt(afnText);
            if (!IsTrueWord(Attr(cmdElement, "enable", L"true"))) {
                WriteRunLog(L"任务(%d)命令未启用", task.id);
                continue;
            }
            // An AFN that is no number (a typo) would send the command as AFN 0: the command is
            // dropped instead, and so is one whose data is given but is not hex.
            if (!afnText.empty() && !IsAfnText(afnText)) {
                WriteRunLog(L"任务(%d)命令的AFN无效(afn=\"%ls\")，命令不执行", task.id, afnText.c_str());
                continue;
            }
            const XMLElement* appData = cmdElement->FirstChildElement("appdata");
            if (appData == nullptr) {
                WriteRunLog(L"任务(%d)命令没有数据内容(AFN=%d)", task.id, afn);
                continue;
            }
            cmd.id = TextToInt(Attr(cmdElement, "id", L"-1"));
            const tstring notify = Attr(cmdElement, "recvnotify", L"false");
            // "true" gives 254, a number 1 to 255 is used as it stands ("7" gives 7), and anything
            // else, such as "300", gives 253.
            if (IsTrueWord(notify)) {
                cmd.recvnotify = 254;
            } else {
                // "false", a number below 1, and a number that does not fit the MSA byte (which
                // would otherwise wrap to 0, the "no override" value) all mean 253.
                const int value = TextToInt(notify);
                cmd.recvnotify = (value < 1 || value > 255) ? 253 : static_cast<std::uint8_t>(value);
            }
            cmd.afn = static_cast<std::uint8_t>(afn);
            cmd.sendnotify = IsTrueWord(Attr(cmdElement, "sendnotify", L"")) ? 1 : 0;
            cmd.confirm = IsTrueWord(Attr(cmdElement, "confirm", L"")) ? 1 : 0;
            cmd.confirmtimeout = TextToInt(Attr(cmdElement, "confirmtimeout", L""));
            cmd.trytimes = TextToInt(Attr(cmdElement, "trytimes", L""));
            cmd.delaybefore = TextToInt(Attr(cmdElement, "delaybefore", L""));
            cmd.delayafter = TextToInt(Attr(cmdElement, "delayafter", L""));

            const tstring dataText = Attr(appData, "data", L"");
            bstring dataBytes;
            // Data of blanks alone is not an error: it falls through to ReadHexData, which fails,
            // and the command becomes a clock-setting one.
            if (dataText.find_first_not_of(L" \t\r\n") != tstring::npos && !HexToBytes(dataText, dataBytes)) {
                WriteRunLog(L"任务(%d)命令的数据不是十六进制(data=\"%ls\")，命令不执行", task.id, dataText.c_str());
                continue;
            }
            // A command without hex data is built from the time attributes; if settime is not
            // "true" the command is dropped.
            if (!ReadHexData(appData, cmd.data)) {
                STimeAttr& attr = cmd.timeAttr;
                attr.settime = IsTrueWord(Attr(appData, "settime", L"")) ? 1 : 0;
                attr.timetype = TextToInt(Attr(appData, "timetype", L""));
                attr.timeinterval = TextToInt(Attr(appData, "timeinterval", L""));
                attr.timesp = TextToInt(Attr(appData, "timesp", L""));
                std::int64_t reference = 0;
                if (ReadTimeText(Attr(appData, "starttime", L""), reference)) attr.starttime = reference;
                if (attr.settime == 0) continue;
                // The first clock data is computed at load, which also advances attr.starttime to
                // the first boundary.
                cmd.data = attr.GetTimeData(wallNow);
            }
            ReadHexData(cmdElement->FirstChildElement("addidata"), cmd.addidata);
            task.AddCmd(cmd);
        }
        // A task whose commands were all dropped is not kept.
        if (!task.m_vecCmds.empty()) loaded.emplace_back(clientId, std::move(task));
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // AddTask takes the same recursive lock again, which the recursive mutex allows; all tasks are
    // added under one hold.
    for (auto& [clientId, task] : loaded) AddTask(clientId, task);
    return 1;
}

bool CTaskList::TaskFileExists() {
    std::error_code ec;
    // Any filesystem error reads as "no file", since the error code is ignored.
    return std::filesystem::exists(ToPath(HomePath(L"task.xml")), ec);
}
