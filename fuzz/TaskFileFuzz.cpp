// The task file loader given any file, then the bookkeeping the engine does with what loaded:
// copying the "all" tasks and a terminal's own tasks to a link, stepping every task's commands
// and computing clock-setting data. The wall clock is pinned so that a replay repeats a run.

#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "rule/CTaskList.h"

namespace {

constexpr std::int64_t kPinnedDay = 1368000000;  // 2013-05-08, a fixed day

// Answers the pinned instant for every wall-clock read and also sets it at construction, so the
// list sees a single time throughout.
class CPinnedClock : public CEngineClock {
public:
    CPinnedClock() { Set(kPinnedDay); }
    std::int64_t WallNow() const override { return kPinnedDay; }
};

// Walks each task of a vector through its commands, exercising confirmation, execution and failure
// bookkeeping; a null vector from FindTaskVector is skipped.
void StepTasks(CTaskVector* vec) {
    if (vec == nullptr) return;
    for (std::size_t i = 0; i < vec->Size(); ++i) {
        CWorkTask* task = vec->At(i);
        fuzz::Check(vec->Contains(task) == 1, "a vector contains its own tasks");
        task->NeedToExecute(kPinnedDay, kPinnedDay);
        // Runs size() + 1 steps, so SetToNextCmd is called once more after the last command and
        // GetCurrentCmd must still answer a command then.
        for (std::size_t step = 0; step <= task->m_vecCmds.size(); ++step) {
            SCmd* cmd = task->GetCurrentCmd();
            fuzz::Check(cmd != nullptr, "a loaded task has commands");
            fuzz::Check(vec->ContainsCmd(cmd) == 1, "a vector contains its tasks' commands");
            const bstring before = cmd->timeAttr.GetTimeData(kPinnedDay);
            // The twelve-byte rule is checked only for set-time commands that produced data.
            if (cmd->timeAttr.IsSetTime() == 1 && !before.empty())
                fuzz::Check(before.size() == 12, "clock-setting data is DA, DI and six time bytes");
            // One day (86400 seconds) after the pinned instant.
            cmd->timeAttr.RefreshIfPast(kPinnedDay + 86400);
            cmd->SetConfirm(cmd->recvnotify, cmd->afn, 0xE0000130, bstring{0x00});
            cmd->status = 3;
            cmd->CmdIsExecuting(kPinnedDay);
            cmd->IsExecutingFail();
            task->SetToNextCmd();
        }
        task->RestAllCmdStat();
    }
    vec->GetCurrentTask();
    vec->SetToNextTask();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tstring path = fuzz::WriteScratchFile("task.xml", data, size);

    // Static so it is built once and outlives every list that is handed its address.
    static const CPinnedClock clock;
    CTaskList list;
    list.SetClock(&clock);
    const int loaded = list.LoadTask(path);
    fuzz::Check(loaded == 0 || loaded == 1, "LoadTask answers 1 or 0");
    if (loaded == 0) fuzz::Check(list.VectorCount() == 0, "a file that does not load leaves the list empty");

    const tstring link = L"440100000300(127.0.0.1)";
    const int copied = list.CopyTask(link, L"440100000300");
    // Repeating the copy with the same link and terminal must find nothing new to add.
    fuzz::Check(list.CopyTask(link, L"440100000300") == 0, "a second copy for the same link adds nothing");
    CTaskVector* own = list.FindTaskVector(link);
    // A copy count of 0 accepts any vector, including none.
    fuzz::Check(copied == 0 || (own != nullptr && own->Size() >= static_cast<std::size_t>(copied)),
                "copied tasks are in the link's vector");
    StepTasks(list.FindTaskVector(L"all"));
    StepTasks(own);
    if (own != nullptr && own->Size() > 0) {
        // The id is taken from the vector itself, so deleting it must succeed.
        const int id = own->At(0)->id;
        fuzz::Check(list.DeleteTask(link, id) == 1, "a task of a vector can be deleted");
    }
    list.Clear();
    fuzz::Check(list.VectorCount() == 0, "Clear empties the list");
    return 0;
}
