#pragma once
// Scheduled command lists: commands (SCmd) grouped into tasks (CWorkTask), tasks grouped by link
// name (CTaskVector), and all of them by name in CTaskList, loaded from task.xml. The rule engine
// steps them in each link's tick; every wait is measured on the engine clock (CEngineClock), whose
// reading the engine passes in.
//
// Storage: a vector keeps its tasks behind stable pointers, so a link's currentTask/currentCmd
// never move when a vector grows or is re-sorted. Every change of a vector gives it a new stamp
// (unique in the process) and runs its change hook first: a link keeps the stamp of the vector its
// pointers came from and follows them only while the vector still carries it. The task objects are
// touched only under the list's lock (rank 4 of the lock order in link/CIocpServer.h), which no
// file or socket work runs under.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Bytes.h"
#include "rule/CEngineClock.h"

/// The clock-setting attribute of a command: its data is a "set the terminal's clock" data unit
/// (DA 00 00, DI E0000130, six-byte time) aimed at the next period boundary plus an offset.
struct STimeAttr {
    int settime = 0;
    int timetype = 0;            ///< 0 minutes, 1 hours, 2 days, 3 months, 4 years; others count as minutes
    std::int64_t starttime = 0;  ///< seconds since 1970; the stored boundary once computed; 0 = now
    int timeinterval = 15;
    int timesp = -30;  ///< seconds added to the boundary
    bstring m_timeData;

    int IsSetTime() const { return settime; }
    /// The data unit for the next boundary after the later of the stored boundary and the wall
    /// clock `now` (so a late or sparse run never aims into the past); stored and answered. With
    /// settime 0 the stored data unchanged; empty when the time cannot be encoded.
    bstring GetTimeData(std::int64_t now);
    /// The same at the system's wall clock.
    bstring GetTimeData();
    /// When the stored data would set a clock at or before `now`, recomputes it: 1 recomputed, else 0.
    int RefreshIfPast(std::int64_t now);
};

struct SCmd {
    int status = 0;  ///< 0 idle, 1 failed attempt, 2 failed after all tries, 3 executing, 4 succeeded
    int id = -1;
    bstring data;
    std::uint8_t afn = 0x0A;
    int delaybefore = 0;
    std::int64_t m_tBefore = 0;
    int delayafter = 0;
    std::int64_t m_tAfter = 0;
    int confirm = 0;
    int m_iConfirmed = 0;
    int confirmtimeout = 30;
    std::int64_t m_tConfirm = 0;
    int sendnotify = 0;
    int trytimes = 3;
    int m_iTryCount = 0;
    std::uint8_t recvnotify = 253;
    bstring addidata;
    STimeAttr timeAttr;

    void ResetCmdStatus();
    void SetCmdStatus(int value) { status = value; }
    int ExecutedSucceeded() const { return status == 4 ? 1 : 0; }
    int IsExectingFailAfterAll() const { return status == 2 ? 1 : 0; }
    int IsNotifySendMsg() const { return sendnotify; }
    static int NeedToNotifyUI(unsigned char value) { return value == 254 ? 1 : 0; }
    static int NeedToNotifyNone(unsigned char value) { return value == 253 ? 1 : 0; }

    // The state operations that wait take the engine clock's reading `now`, in seconds.
    /// 1 when the command is in flight (status 3); settles it to 4 (no confirmation needed, or
    /// confirmed) or 1 (confirmation timed out) on the way.
    int CmdIsExecuting(std::int64_t now);
    /// 1 when a failed attempt (status 1) was counted; status becomes 2 once the tries are spent.
    int IsExecutingFail();
    /// 1 once delaybefore seconds have passed since the first call.
    int BeforeExecutingDelayTimeout(std::int64_t now);
    /// 1 once delayafter seconds have passed since the first call.
    int AfterExecutingDelayTimeout(std::int64_t now);
    /// An answer from the terminal; only an answer echoing recvnotify counts.
    void SetConfirm(unsigned char msa, unsigned char answerAfn, std::uint32_t di, const bstring& appData);

private:
    void ConformCmd(std::uint32_t di, const bstring& appData);
};

class CWorkTask {
public:
    CWorkTask();
    virtual ~CWorkTask() = default;
    CWorkTask(const CWorkTask&) = default;
    CWorkTask& operator=(const CWorkTask&) = default;

    bool operator<(const CWorkTask& other) const { return priority < other.priority; }

    void AddCmd(SCmd& cmd);
    /// The command at the index (wrapping to 0 and marking the run finished past the end); null without commands.
    SCmd* GetCurrentCmd();
    void SetToNextCmd();
    void RestAllCmdStat();
    void SetCmdStat(int value) { m_iTaskState = value; }
    int GetCmdStat() const { return m_iTaskState; }
    int IsFinish() const { return (exetimes > 0 && m_iRunCount >= exetimes) ? 1 : 0; }
    int IsDelete() const { return m_iDeletable; }
    /// 1 when a step should run now: a run in progress, or a new run due (which is then started);
    /// `now` on the engine clock, `wallNow` on the wall clock.
    int NeedToExecute(std::int64_t now, std::int64_t wallNow);

    std::vector<SCmd> m_vecCmds;
    int m_iCmdIndex = -1;
    int m_iTaskState = 0;  ///< 0 idle, 1 run in progress, 2 the run passed its last command
    int enable = 0;
    int id = -1;
    int priority = 0;
    int m_iDeletable = 1;
    int m_iRunCount = 0;
    int exeinterval = 0;
    int exetimes = 0;
    std::int64_t starttime;       ///< wall clock, seconds since 1970
    std::int64_t m_tLastRun = 0;  ///< engine clock
    /// Names this task (filed under a terminal's identity) has been copied to, so that a copy
    /// that finished and was removed is not handed out again to the same link name.
    std::set<tstring> m_setCopiedTo;
};

class CTaskVector {
public:
    CTaskVector();
    virtual ~CTaskVector() = default;
    CTaskVector(const CTaskVector&) = delete;
    CTaskVector& operator=(const CTaskVector&) = delete;

    /// Adds a copy: 1 added, 0 when a task with that id is there. An id of -1 takes the smallest
    /// unused id at or above the task count.
    int AddTask(const CWorkTask& task);
    CWorkTask* FindTask(int id);
    /// 1 when removed.
    int DeleteTask(int id);
    /// Null when empty; an index outside the vector becomes 0.
    CWorkTask* GetCurrentTask();
    void SetToNextTask();
    /// 1 when `task` is one of this vector's tasks.
    int Contains(const CWorkTask* task) const;
    /// 1 when `cmd` is a command of one of this vector's tasks.
    int ContainsCmd(const SCmd* cmd) const;
    std::size_t Size() const { return m_vecTasks.size(); }
    CWorkTask* At(std::size_t index) { return m_vecTasks[index].get(); }
    int GetCurrentIndex() const { return m_iCurrent; }
    /// Unique in the process to this vector as it stands: every change gives it a new one.
    std::uint64_t Stamp() const { return m_uStamp; }

    /// Runs before any change of the vector (add, sort, removal).
    std::function<void(CTaskVector&)> m_fnBeforeChange;

private:
    void BeforeChange();
    void SortByPriority();

    std::vector<std::unique_ptr<CWorkTask>> m_vecTasks;  // ascending priority
    int m_iCurrent = -1;
    std::uint64_t m_uStamp;
};

class CTaskList {
public:
    CTaskList() = default;
    virtual ~CTaskList() = default;
    CTaskList(const CTaskList&) = delete;
    CTaskList& operator=(const CTaskList&) = delete;

    /// home folder + "task.xml": 1 when the file exists, parses and has a tasklist root, else 0.
    int LoadTask();
    /// Whether the home folder has a task file at all (no file means no tasks, not a failure).
    static bool TaskFileExists();
    int LoadTask(const tstring& path);
    /// Why the last LoadTask loaded nothing from a file that is there (it cannot be read, is not
    /// well-formed XML or has no tasklist root), naming the file; the trace log has it too. Empty
    /// after a load and when there was no file: no task file is no error.
    tstring GetLoadProblem();

    /// Creates the vector when missing, then adds the task (sorted by priority): 1 added, 0 not.
    int AddTask(const tstring& name, CWorkTask& task);
    CTaskVector* FindTaskVector(const tstring& name);
    CWorkTask* FindTask(const tstring& name, int id);
    /// 1 removed; 0 no such vector or task. An emptied vector is removed.
    int DeleteTask(const tstring& name, int id);
    /// Copies every task of "all" under `name` (not deletable; ids already there are skipped),
    /// then, when `identity` is given and differs from `name`, the tasks filed under that identity
    /// (each once per name). Answers the number of tasks copied.
    int CopyTask(const tstring& name, const tstring& identity = tstring());
    /// The second half of CopyTask: hands the tasks filed under `identity` that `name` has not had
    /// yet to the vector `name`. Answers the number copied.
    int CopyOwnTasks(const tstring& name, const tstring& identity);
    /// Removes every vector.
    void Clear();
    /// The number of vectors, read without the lock (the tick asks it of every link).
    std::size_t VectorCount() const { return m_nVectors.load(); }
    std::recursive_mutex& GetLock() { return m_lock; }

    /// Called before any vector of this list changes (also vectors that are about to be removed).
    void SetChangeHook(std::function<void(CTaskVector&)> hook);

    /// The clocks the list reads (task file defaults, clock-setting data): its own until the rule
    /// engine passes its clock in. Not owned.
    void SetClock(const CEngineClock* clock) { m_pClock = clock != nullptr ? clock : &m_ownClock; }
    const CEngineClock& Clock() const { return *m_pClock; }

private:
    CTaskVector& VectorFor(const tstring& name);
    void EraseVector(std::map<tstring, CTaskVector>::iterator it);

    std::map<tstring, CTaskVector> m_mapTasks;
    std::atomic<std::size_t> m_nVectors{0};
    std::function<void(CTaskVector&)> m_fnChangeHook;
    std::recursive_mutex m_lock;
    CEngineClock m_ownClock;
    const CEngineClock* m_pClock = &m_ownClock;
    tstring m_strLoadProblem;
};
