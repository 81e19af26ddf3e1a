// The task model and task.xml: loading rules and defaults, bookkeeping of vectors and copies,
// and the clock-setting data unit.

#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "platform/tests/TextTestUtil.h"

namespace {

// Converts a local date-time to Unix seconds through CDateTime, the same way the loader reads
// starttime.
std::int64_t At(int y, int mo, int d, int h, int mi, int s) {
    return CDateTime(y, mo, d, h, mi, s).ToUnix();
}

// The clock-setting unit for a local date-time: DA, DI E0000130, ss mm hh DD MM YY in BCD.
bstring ClockUnit(const std::string& time6) {
    return Hex("00 00 30 01 00 E0 " + time6);
}

std::string ReadAll(const tstring& path) {
    std::string bytes;
    ReadFileBytes(ToPath(path), bytes);
    return bytes;
}

// Loads task.xml into a CTaskList of its own, apart from the engine's list, so loading can be
// checked without a link. Load returns LoadTask's result: 1 for a file that loads and 0 for one
// that does not.
class TaskFileTest : public EngineTest {
protected:
    int Load(const std::string& xml) {
        WriteTextFile(m_strHome + L"task.xml", xml);
        // Clearing first means each Load starts empty, which matters where one test loads twice.
        m_list.Clear();
        return m_list.LoadTask();
    }
    CTaskList m_list;
};

}  // namespace

TEST_F(TaskFileTest, CommandDefaultsWhenAttributesAreAbsent) {
    // enable="TRUE" is accepted, so the check for true ignores case.
    ASSERT_EQ(
        Load(
            R"(<tasklist><task clientid="440100000001" enable="TRUE"><cmd><appdata data="00 00 01 00 00 E0"/></cmd></task></tasklist>)"),
        1);
    CTaskVector* vec = m_list.FindTaskVector(kId1);
    ASSERT_NE(vec, nullptr) << "the first task of a name must not be dropped";
    ASSERT_EQ(vec->Size(), 1u);
    CWorkTask* task = vec->At(0);
    EXPECT_EQ(task->enable, 1);
    // A task without an id gets 0, the first free id of its vector.
    EXPECT_EQ(task->id, 0);
    EXPECT_EQ(task->exetimes, 0);
    EXPECT_EQ(task->exeinterval, 0);
    // A task filed under a terminal identity is marked for removal after its runs; copies of "all"
    // are not.
    EXPECT_EQ(task->IsDelete(), 1);
    ASSERT_EQ(task->m_vecCmds.size(), 1u);
    const SCmd& cmd = task->m_vecCmds[0];
    EXPECT_EQ(cmd.afn, 0);
    // 253 is the default recvnotify that later goes out as MSA 0xFD.
    EXPECT_EQ(cmd.recvnotify, 253);
    EXPECT_EQ(cmd.sendnotify, 0);
    EXPECT_EQ(cmd.confirm, 0);
    EXPECT_EQ(cmd.confirmtimeout, 0);
    EXPECT_EQ(cmd.trytimes, 0);
    EXPECT_EQ(cmd.delaybefore, 0);
    EXPECT_EQ(cmd.delayafter, 0);
    EXPECT_EQ(cmd.id, 0);
    EXPECT_EQ(cmd.data, Hex("00 00 01 00 00 E0"));
}

TEST_F(TaskFileTest, AttributeReadings) {
    // The first command's hex has a space in an odd place and does not decode, so that command is
    // dropped. m_vecCmds[0] is the second command in the file.
    ASSERT_EQ(Load(R"(<?xml version="1.0" encoding="utf-8"?>
<tasklist>
  <task clientid="T" enable="true" id="4" priority="-2" exetimes="3" exeinterval="60" starttime="2030-01-02 03:04:05">
    <cmd afn="4" recvnotify="TRUE" sendnotify="True" confirm="true" confirmtimeout="15" trytimes="2"
         delaybefore="3" delayafter="4" id="9"><appdata data="000001000 0E0"/><addidata data="AB CD"/></cmd>
    <cmd recvnotify="7"><appdata data="0000010000E0"/></cmd>
    <cmd recvnotify="0"><appdata data="00 00"/></cmd>
    <cmd recvnotify="300"><appdata data="00 00"/></cmd>
    <cmd recvnotify="false"><appdata data="00 00"/></cmd>
  </task>
</tasklist>)"),
              1);
    CWorkTask* task = m_list.FindTask(L"T", 4);
    ASSERT_NE(task, nullptr);
    // A negative priority is read as it stands.
    EXPECT_EQ(task->priority, -2);
    EXPECT_EQ(task->exetimes, 3);
    EXPECT_EQ(task->exeinterval, 60);
    EXPECT_EQ(task->starttime, At(2030, 1, 2, 3, 4, 5));
    ASSERT_EQ(task->m_vecCmds.size(), 4u) << "the spaced-oddly hex of the first command does not decode";
    const SCmd& second = task->m_vecCmds[0];
    EXPECT_EQ(second.recvnotify, 7);
    EXPECT_EQ(second.data, Hex("00 00 01 00 00 E0")) << "contiguous hex, bytes in the order written";
    EXPECT_EQ(second.id, 0) << "an id of -1 is the index among the commands kept";
    // "0", "300" and "false" all fall back to 253: a number is kept only when it is in byte range
    // and above zero, as "7" shows, and any word other than true gets the default.
    EXPECT_EQ(task->m_vecCmds[1].recvnotify, 253);
    EXPECT_EQ(task->m_vecCmds[2].recvnotify, 253);
    EXPECT_EQ(task->m_vecCmds[3].recvnotify, 253);

    // The same command with valid hex keeps every attribute; "True" and "TRUE" read as true, and
    // contiguous "ABCD" decodes to AB CD.
    ASSERT_EQ(Load(R"(<tasklist><task clientid="T" enable="true">
    <cmd afn="4" recvnotify="TRUE" sendnotify="True" confirm="true" confirmtimeout="15" trytimes="2"
         delaybefore="3" delayafter="4" id="9"><appdata data="00 00 01 00 00 E0"/><addidata data="ABCD"/></cmd>
    </task></tasklist>)"),
              1);
    const SCmd& cmd = m_list.FindTask(L"T", 0)->m_vecCmds[0];
    EXPECT_EQ(cmd.afn, 4);
    EXPECT_EQ(cmd.recvnotify, 254);
    EXPECT_EQ(cmd.sendnotify, 1);
    EXPECT_EQ(cmd.confirm, 1);
    EXPECT_EQ(cmd.confirmtimeout, 15);
    EXPECT_EQ(cmd.trytimes, 2);
    EXPECT_EQ(cmd.delaybefore, 3);
    EXPECT_EQ(cmd.delayafter, 4);
    EXPECT_EQ(cmd.id, 9);
    EXPECT_EQ(cmd.addidata, Hex("AB CD"));
}

TEST_F(TaskFileTest, DisabledAndEmptyEntriesAreSkippedWithTheirTraces) {
    // A is refused because only a true value enables a task, and B because it has no enable
    // attribute. C loses all three commands (one disabled, one without appdata, one with settime
    // false and no data) and so is dropped. D's single byte of data is enough.
    ASSERT_EQ(Load(R"(<tasklist>
  <task clientid="A" enable="yes"><cmd><appdata data="00 00"/></cmd></task>
  <task clientid="B"><cmd><appdata data="00 00"/></cmd></task>
  <task clientid="C" enable="true" id="7">
    <cmd enable="false"><appdata data="00 00"/></cmd>
    <cmd afn="10"/>
    <cmd><appdata settime="false"/></cmd>
  </task>
  <task clientid="D" enable="True"><cmd><appdata data="01"/></cmd></task>
</tasklist>)"),
              1);
    EXPECT_EQ(m_list.FindTaskVector(L"A"), nullptr);
    EXPECT_EQ(m_list.FindTaskVector(L"B"), nullptr);
    EXPECT_EQ(m_list.FindTaskVector(L"C"), nullptr) << "a task left without commands is dropped";
    EXPECT_NE(m_list.FindTaskVector(L"D"), nullptr);
    // Each skip leaves a trace in the run log: task lines carry the clientid, command lines carry
    // the task id, and the no-data line also carries the AFN.
    const std::string log = ReadAll(GetRunLogPath());
    EXPECT_NE(log.find("(A)任务未启用"), std::string::npos);
    EXPECT_NE(log.find("(B)任务未启用"), std::string::npos);
    EXPECT_NE(log.find("任务(7)命令未启用"), std::string::npos);
    EXPECT_NE(log.find("任务(7)命令没有数据内容(AFN=10)"), std::string::npos);
}

// A typo in what a command sends is no AFN 0 and no clock setting: the command is dropped and traced.
TEST_F(TaskFileTest, CommandsWithATypoAreDroppedNotSentAsZero) {
    // The AFN must be a decimal number from 0 to 255 with nothing else in it. Spaces around it, as
    // in " 10 ", are accepted, but "1x", "256" and "0x0A" are not. Data that is not hex drops its
    // command even when settime is set.
    ASSERT_EQ(Load(R"(<tasklist><task clientid="T" enable="true" id="5">
    <cmd afn="abc"><appdata data="00 00 01 00 00 E0"/></cmd>
    <cmd afn="1x"><appdata data="00 00 01 00 00 E0"/></cmd>
    <cmd afn="256"><appdata data="00 00 01 00 00 E0"/></cmd>
    <cmd afn="0x0A"><appdata data="00 00 01 00 00 E0"/></cmd>
    <cmd afn="10"><appdata data="00 00 zz" settime="true" timetype="1"/></cmd>
    <cmd afn=" 10 "><appdata data="00 00 07 01 00 E0"/></cmd>
  </task></tasklist>)"),
              1);
    CWorkTask* task = m_list.FindTask(L"T", 5);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->m_vecCmds.size(), 1u);
    EXPECT_EQ(task->m_vecCmds[0].afn, 10);
    EXPECT_EQ(task->m_vecCmds[0].data, Hex("00 00 07 01 00 E0"));
    const std::string log = ReadAll(GetRunLogPath());
    for (const char* afn : {"abc", "1x", "256", "0x0A"})
        EXPECT_NE(log.find(std::string("任务(5)命令的AFN无效(afn=\"") + afn + "\")，命令不执行"), std::string::npos)
            << afn;
    EXPECT_NE(log.find("任务(5)命令的数据不是十六进制(data=\"00 00 zz\")，命令不执行"), std::string::npos);
}

TEST_F(TaskFileTest, MalformedOrMissingFilesLoadNothing) {
    // Every row must leave the list empty. Only the empty tasklist loads, with 1, and it reports
    // no problem and writes no trace.
    const struct {
        const char* name;
        std::string xml;
        int result;
        const char* reason;  // in the trace and the load problem; none for a file that loads
    } rows[] = {
        {"not XML", "<tasklist><task", 0, "not well-formed XML"},
        {"other root", "<tasks/>", 0, "no tasklist root element"},
        {"empty file", "", 0, "not well-formed XML"},
        {"empty list", "<tasklist/>", 1, nullptr},
        {"garbage bytes", std::string("\xFF\xFE\x00\x01<tasklist>", 14), 0, "not well-formed XML"},
    };
    const tstring path = m_strHome + L"task.xml";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The run log is removed before each row, so the checks see only the lines from that row's
        // load.
        std::remove(ToPath(GetRunLogPath()).c_str());
        EXPECT_EQ(Load(row.xml), row.result);
        EXPECT_EQ(m_list.VectorCount(), 0u);
        const std::string log = ReadAll(GetRunLogPath());
        if (row.reason == nullptr) {
            EXPECT_TRUE(m_list.GetLoadProblem().empty());
            EXPECT_TRUE(log.empty()) << log;
            continue;
        }
        // A failed load names both the file path and the reason, in the trace and in
        // GetLoadProblem.
        EXPECT_NE(log.find(ToUtf8(path)), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        EXPECT_NE(m_list.GetLoadProblem().find(path), tstring::npos);
        EXPECT_NE(ToUtf8(m_list.GetLoadProblem()).find(row.reason), std::string::npos);
    }
    // A folder in its place cannot be read.
    std::remove(ToPath(path).c_str());
    std::filesystem::create_directory(ToPath(path));
    EXPECT_EQ(m_list.LoadTask(), 0);
    // The problem text carries the system's error message for reading a directory.
    EXPECT_NE(ToUtf8(m_list.GetLoadProblem()).find("Is a directory"), std::string::npos);
    std::filesystem::remove(ToPath(path));
    // No file at all is no problem: there are simply no tasks.
    EXPECT_EQ(m_list.LoadTask(), 0);
    EXPECT_TRUE(m_list.GetLoadProblem().empty());
    // The engine works on without tasks and says why.
    InitRule();
    EXPECT_NE(ReadAll(GetRunLogPath()).find("加载task.xml失败，请检查task.xml文件是否非法"), std::string::npos);
}

TEST_F(TaskFileTest, LegacyEncodedFileIsRead) {
    // A GB18030 file of the Windows-era tool: clientid "终端" encoded in GB18030.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?><tasklist><task clientid=\"\xD6\xD5\xB6\xCB\" "
        "enable=\"true\"><cmd><appdata data=\"00 00\"/></cmd></task></tasklist>";
    // The gb2312 declaration is read as GB18030, and the clientid comes out as the wide string
    // "终端".
    ASSERT_EQ(Load(xml), 1);
    EXPECT_NE(m_list.FindTaskVector(L"终端"), nullptr);
    // The same task saved by an editor as "Unicode", in either byte order.
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<tasklist><task clientid=\"终端\" "
        "enable=\"true\"><cmd><appdata data=\"00 00\"/></cmd></task></tasklist>\r\n";
    // The same UTF-8 text is handed to Utf16File once for each byte order, and both must load to
    // the same clientid.
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "UTF-16 big endian" : "UTF-16");
        ASSERT_EQ(Load(Utf16File(utf8, bigEndian)), 1);
        EXPECT_NE(m_list.FindTaskVector(L"终端"), nullptr);
    }
}

TEST(TaskVector, IdsPrioritiesAndDeletion) {
    CTaskVector vec;
    CWorkTask task;
    task.id = 1;
    task.priority = 5;
    // The vector keeps its tasks sorted by ascending priority, so the priority-1 task added second
    // ends up at index 0.
    EXPECT_EQ(vec.AddTask(task), 1);
    task.id = -1;  // the count (1) is taken by the explicit id: the next free one at or above it
    task.priority = 1;
    EXPECT_EQ(vec.AddTask(task), 1);
    EXPECT_NE(vec.FindTask(2), nullptr);
    task.id = 1;
    EXPECT_EQ(vec.AddTask(task), 0) << "an id already there is not added";
    ASSERT_EQ(vec.Size(), 2u);
    EXPECT_EQ(vec.At(0)->priority, 1);
    EXPECT_EQ(vec.At(1)->priority, 5);

    // Tasks keep their addresses while the vector grows and re-sorts.
    CWorkTask* kept = vec.FindTask(1);
    // A hundred more tasks, each with a lower priority value than the last, are sorted ahead of
    // task 1, yet FindTask(1) must return the same address.
    for (int i = 0; i < 100; ++i) {
        task.id = -1;
        task.priority = 100 - i;
        vec.AddTask(task);
    }
    EXPECT_EQ(vec.FindTask(1), kept);
    // A second DeleteTask of the same id returns 0. Contains then compares addresses and no longer
    // finds the kept pointer.
    EXPECT_EQ(vec.DeleteTask(1), 1);
    EXPECT_EQ(vec.DeleteTask(1), 0);
    EXPECT_EQ(vec.Contains(kept), 0);
}

TEST(TaskList, AddCopyAndDelete) {
    CTaskList list;
    CWorkTask task;
    SCmd cmd;
    cmd.data = Hex("00 00");
    task.AddCmd(cmd);
    task.enable = 1;
    task.id = 3;
    // Tasks 3 and 4 under "all" both stay in its vector; the first task under a name is not
    // swallowed when the vector is created.
    EXPECT_EQ(list.AddTask(L"all", task), 1);
    task.id = 4;
    EXPECT_EQ(list.AddTask(L"all", task), 1);
    EXPECT_EQ(list.FindTaskVector(L"all")->Size(), 2u) << "the first task of a name is kept";

    task.id = 0;
    task.exetimes = 2;
    EXPECT_EQ(list.AddTask(L"440100000001", task), 1);

    const tstring link = L"440100000001(10.0.0.5)";
    // CopyTask hands the link both "all" tasks and the identity's own task, 3 in all. A second
    // call finds every id already present and adds 0.
    EXPECT_EQ(list.CopyTask(link, L"440100000001"), 3);
    EXPECT_EQ(list.CopyTask(link, L"440100000001"), 0) << "repeated copies add nothing";
    CTaskVector* vec = list.FindTaskVector(link);
    ASSERT_NE(vec, nullptr);
    ASSERT_EQ(vec->Size(), 3u);
    EXPECT_EQ(vec->FindTask(3)->IsDelete(), 0) << "copies of \"all\" are never removed";
    EXPECT_EQ(vec->FindTask(0)->IsDelete(), 1) << "the terminal's own task keeps its flag";

    // A copy of the terminal's own task that ran its course and was removed is not handed out again.
    EXPECT_EQ(list.DeleteTask(link, 0), 1);
    EXPECT_EQ(list.CopyTask(link, L"440100000001"), 0);
    EXPECT_EQ(list.FindTask(link, 0), nullptr);

    EXPECT_EQ(list.DeleteTask(L"nobody", 0), 0);
    EXPECT_EQ(list.DeleteTask(link, 3), 1);
    EXPECT_EQ(list.DeleteTask(link, 4), 1);
    // Deleting the last two tasks removes the link's vector entirely.
    EXPECT_EQ(list.FindTaskVector(link), nullptr) << "an emptied vector is removed";
}

TEST(TaskList, ChangeHookRunsBeforeEveryVectorChange) {
    CTaskList list;
    std::vector<std::size_t> sizesSeen;
    // The hook sees each vector before it changes: size 0 before the first add, 1 before the
    // second accepted add, and 2 before the delete. The refused duplicate adds no entry.
    list.SetChangeHook([&](CTaskVector& vec) { sizesSeen.push_back(vec.Size()); });
    CWorkTask task;
    task.id = 1;
    list.AddTask(L"x", task);
    list.AddTask(L"x", task);  // refused: no change, no hook
    task.id = 2;
    list.AddTask(L"x", task);
    list.DeleteTask(L"x", 1);
    EXPECT_EQ(sizesSeen, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TimeAttr, Boundaries) {
    const struct {
        const char* name;
        int timetype;
        int interval;
        int sp;
        std::int64_t now;
        bstring first;
        bstring second;
    } rows[] = {
        {"quarter hours", 0, 15, -30, At(2026, 3, 5, 10, 7, 12), ClockUnit("30 14 10 05 03 26"),
         ClockUnit("30 29 10 05 03 26")},
        {"minutes, 0 means 60", 0, 0, 0, At(2026, 3, 5, 10, 7, 12), ClockUnit("00 00 11 05 03 26"),
         ClockUnit("00 00 12 05 03 26")},
        {"unknown type counts as minutes", 9, 30, 0, At(2026, 3, 5, 23, 47, 0), ClockUnit("00 00 00 06 03 26"),
         ClockUnit("00 30 00 06 03 26")},
        {"hours", 1, 6, 0, At(2026, 3, 5, 10, 7, 12), ClockUnit("00 00 12 05 03 26"), ClockUnit("00 00 18 05 03 26")},
        {"days", 2, 10, -1, At(2026, 3, 15, 10, 0, 0), ClockUnit("59 59 23 19 03 26"), ClockUnit("59 59 23 29 03 26")},
        {"days below the interval start from day 0", 2, 10, 0, At(2026, 3, 5, 10, 0, 0), ClockUnit("00 00 00 10 03 26"),
         ClockUnit("00 00 00 20 03 26")},
        {"days with interval 0 become months", 2, 0, 0, At(2026, 3, 5, 10, 0, 0), ClockUnit("00 00 00 01 04 26"),
         ClockUnit("00 00 00 01 05 26")},
        {"months from 20 November", 3, 1, -30, At(2026, 11, 20, 8, 0, 0), ClockUnit("30 59 23 30 11 26"),
         ClockUnit("30 59 23 31 12 26")},
        {"months from 20 December", 3, 1, 0, At(2026, 12, 20, 8, 0, 0), ClockUnit("00 00 00 01 01 27"),
         ClockUnit("00 00 00 01 02 27")},
        {"years", 4, 5, 0, At(2026, 6, 1, 0, 0, 0), ClockUnit("00 00 00 01 01 30"), ClockUnit("00 00 00 01 01 35")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        STimeAttr attr;
        attr.settime = 1;
        attr.timetype = row.timetype;
        attr.timeinterval = row.interval;
        attr.timesp = row.sp;
        EXPECT_EQ(attr.GetTimeData(row.now), row.first);
        EXPECT_EQ(attr.GetTimeData(row.now + 1), row.second);
        // m_timeData keeps the last unit computed, which here is the second boundary.
        EXPECT_EQ(attr.m_timeData, row.second);
    }
    STimeAttr off;
    off.m_timeData = Hex("01 02");
    // With settime left at 0, GetTimeData returns the stored bytes whatever the time.
    EXPECT_EQ(off.GetTimeData(At(2026, 1, 1, 0, 0, 0)), Hex("01 02")) << "settime 0 keeps the stored data";
}

TEST(TimeAttr, LateRunNeverAimsIntoThePast) {
    STimeAttr attr;
    attr.settime = 1;
    attr.starttime = At(2026, 3, 5, 9, 0, 0);  // a boundary stored long ago
    // The boundary stored at 09:00 is long past, so the next quarter after 12:01 is used: 12:15,
    // less 30 seconds.
    EXPECT_EQ(attr.GetTimeData(At(2026, 3, 5, 12, 1, 0)), ClockUnit("30 14 12 05 03 26"));
    // Data computed after one run and sent only much later is recomputed before the send.
    EXPECT_EQ(attr.RefreshIfPast(At(2026, 3, 5, 12, 5, 0)), 0);
    EXPECT_EQ(attr.RefreshIfPast(At(2026, 3, 5, 13, 40, 0)), 1);
    EXPECT_EQ(attr.m_timeData, ClockUnit("30 44 13 05 03 26"));
    // The offset counts: at 13:44:45 the stored 13:44:30 is already past.
    EXPECT_EQ(attr.RefreshIfPast(At(2026, 3, 5, 13, 44, 45)), 1);
    EXPECT_EQ(attr.m_timeData, ClockUnit("30 59 13 05 03 26"));
}

TEST_F(TaskFileTest, ClockSettingCommandIsComputedAtLoad) {
    ASSERT_EQ(Load(R"(<tasklist><task clientid="T" enable="true">
        <cmd afn="4"><appdata settime="true" timetype="1" timeinterval="1" timesp="-5" starttime="2026-03-05 10:20:00"/></cmd>
      </task></tasklist>)"),
              1);
    const SCmd& cmd = m_list.FindTask(L"T", 0)->m_vecCmds[0];
    EXPECT_EQ(cmd.timeAttr.settime, 1);
    // The 12 bytes are the 6 of DA and DI followed by the 6 time bytes, and the command's data is
    // exactly the unit that the time attribute computed.
    ASSERT_EQ(cmd.data.size(), 12u);
    EXPECT_EQ(cmd.data, cmd.timeAttr.m_timeData);
    // The starttime in the file only anchors the hourly boundaries. The stored boundary moves to
    // the first one after the current wall time.
    EXPECT_GT(cmd.timeAttr.starttime, m_list.Clock().WallNow()) << "the next boundary after now, not after 2026-03-05";
}
