// Task data answers (AFN 0x12): self-describing and task-defined records of normal tasks, and
// relay tasks.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The units encode this DI little-endian, so "01 04 00 E0" after the DA is relay task 1. The value
// is above INT_MAX, so the cast yields a negative int with the same bits.
constexpr int kRelayTask = static_cast<int>(0xE0000401);

// SetUp registers relay task 1 in the special data sets on top of the loaded list, so relay
// records have an item to be read against.
class TaskDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager.LoadDataListSet(0);
        m_manager.m_mapSpecialDataSet.AddDataSetData(kRelayTask, L"中继任务1", L"");
        // RelayTasksAndShortData expects each record of this task to show two bytes under this
        // item, "34 12" as 1234, followed by a year6 record time.
        m_manager.m_mapSpecialDataSet.AddDataSetItemData(kRelayTask, L"返回", L"hex", 2, 0, 0, 0, 1, L"byte", -1, L"",
                                                         L"", L"", L"");
    }

    // The description of an uplink task data answer, from the DA on.
    tstring Describe(const std::string& fromDa) {
        // Control 0x88 with AFN 0x12 makes this an uplink task data answer. EXPECT rather than
        // ASSERT lets the description still be returned and checked when the frame is invalid.
        CFrameParser parser(MakeFrame(0x88, 0x12, 0x60, fromDa), &m_manager);
        EXPECT_EQ(parser.IsValid(), 1);
        return parser.GetParseDetail();
    }

    CDataSetManager m_manager;
};

// Six BCD bytes, year first with the century, shown as 2013-05-06 12:30.
const std::string kRecordTime = " 20 13 05 06 12 30";  // year6
// The same moment in five bytes without the century. Self-describing groups carry this form before
// the record's own year6 time.
const std::string kGroupTime = " 13 05 06 12 30";      // time5 sent year first

}  // namespace

// Each record reads in order: mode 00, group count "01 00" = 1, point "01 01" = 1, DI "07 01 00
// E0" = E0000107, value 15, group time, then record time. The unit DI "05 03 00 E0" names normal
// task 5.
TEST_F(TaskDataTest, SelfDescribingRecords) {
    // Task 5, two records: one group of E0000107 (1 BCD byte) each.
    const std::string record = " 00 01 00 01 01 07 01 00 E0 15" + kGroupTime + kRecordTime;
    const tstring desc = Describe("00 00 05 03 00 E0" + record + record);
    EXPECT_THAT(
        desc, HasSubstr(L"数据标识:<font color=blue>【E0000305(普通任务5)】</font><br>"
                        L"<hr color=blue>任务数据【0】：<br>数据结构方式:<font color=blue>【00(自描述方式)】</font><br>"
                        L"数据组数（n×m）:<font color=blue>【01 00(1)】</font><br>"
                        L"<hr color=blue>信息点:<font color=blue>【01 01(1)】</font><br>"
                        L"数据标识:<font color=blue>【E0000107(心跳周期)】</font><br>"
                        L"心跳周期:<font color=blue>【15(15)】</font><br>"
                        L"数据时间:<font color=blue>【13 05 06 12 30(2013-05-06 12:30)】</font><br>"
                        L"数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br>"
                        L"<hr color=blue>任务数据【1】："));
}

// Each pair of count bytes, sent after mode 00 and followed only by the record time, must print
// with the value its row gives in brackets.
TEST_F(TaskDataTest, GroupCounts) {
    const struct {
        std::string bytes;
        tstring line;
    } rows[] = {
        {"05 00", L"【05 00(5)】"},
        {"02 03", L"【02 03(6)】"},
        {"00 01", L"【00 01(256)】"},
        {"00 00", L"【00 00(0)】"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        const tstring desc = Describe("00 00 05 03 00 E0 00 " + row.bytes + kRecordTime);
        EXPECT_THAT(desc, HasSubstr(L"数据组数（n×m）:<font color=blue>" + row.line + L"</font><br>"));
    }
    // No groups: the record time follows the count at once.
    EXPECT_THAT(Describe("00 00 05 03 00 E0 00 00 00" + kRecordTime),
                HasSubstr(L"【00 00(0)】</font><br>数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】"));
}

// Mode 01 lays the data out from the task parameter table. Task 7 has no entry yet, so all six
// bytes are shown as not matching the parameter.
TEST_F(TaskDataTest, TaskDefinedRecords) {
    // Never read parameters: nothing can be placed.
    EXPECT_THAT(Describe("00 00 07 03 00 E0 01 15 16 17 18 19 1A"),
                HasSubstr(L"任务数据【0】：<br>数据结构方式:<font color=blue>【01(任务定义方式)】</font><br>"
                          L"任务数据与任务参数不匹配:<font color=blue>【15 16 17 18 19 1A(无效解析)】</font><br>"));

    // Task 7: two points, three DIs (one of them unknown to the catalogue).
    m_manager.m_taskParam.SetTaskValid(7, 1, 1);
    m_manager.m_taskParam.AddDA(7, 1);
    m_manager.m_taskParam.AddDA(7, 2);
    m_manager.m_taskParam.AddDI(7, 0xE0000107);
    m_manager.m_taskParam.AddDI(7, 0xE0000B00);
    m_manager.m_taskParam.AddDI(7, 0xE0000107);
    // Point "01 01" = 1, then 15 for E0000107, "10 02" for E0000B00 shown as 0210, then 30 for the
    // repeated E0000107. block2 is point 2 with 20, "11 02" and 45.
    const std::string block1 = " 01 01 15 10 02 30";
    const std::string block2 = " 02 01 20 11 02 45";
    const tstring desc = Describe("00 00 07 03 00 E0 01" + block1 + block2 + kRecordTime);
    EXPECT_THAT(desc, HasSubstr(L"<hr color=blue>测量点:<font color=blue>【01 01(1)】</font><br>"
                                L"数据标识:<font color=blue>【E0000107(心跳周期)】</font><br>"
                                L"心跳周期:<font color=blue>【15(15)】</font><br>"
                                L"数据标识:<font color=blue>【E0000B00(规约版本号)】</font><br>"
                                L"规约版本号:<font color=blue>【10 02(0210)】</font><br>"
                                L"数据标识:<font color=blue>【E0000107(心跳周期)】</font><br>"
                                L"心跳周期:<font color=blue>【30(30)】</font><br>"
                                L"<hr color=blue>测量点:<font color=blue>【02 01(2)】</font><br>"));
    EXPECT_THAT(desc, HasSubstr(L"心跳周期:<font color=blue>【45(45)】</font><br>"
                                L"数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br>"));

    // A DI without catalogue items clears the rest.
    m_manager.m_taskParam.AddDI(7, 0xE0009999);
    EXPECT_THAT(Describe("00 00 07 03 00 E0 01" + block1 + " 77" + kRecordTime),
                HasSubstr(L"数据标识:<font color=blue>【E0009999(未配置)】</font><br>"
                          L"数据:<font color=blue>【E0009999(未配置数据项)】</font><br>"
                          L"数据时间:<font color=blue>【(时间错误)】</font><br><br>校验和"));
}

// Relay task 1 repeats two value bytes plus a year6 time per record, and both records are shown.
// Task 2 (E0000402) was never registered, so only its DI line appears before the checksum.
TEST_F(TaskDataTest, RelayTasksAndShortData) {
    EXPECT_THAT(Describe("00 00 01 04 00 E0 34 12" + kRecordTime + " 78 56" + kRecordTime),
                HasSubstr(L"数据标识:<font color=blue>【E0000401(中继任务1)】</font><br>"
                          L"返回:<font color=blue>【34 12(1234)】</font><br>"
                          L"数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br>"
                          L"返回:<font color=blue>【78 56(5678)】</font><br>"));
    EXPECT_THAT(Describe("00 00 02 04 00 E0 34 12" + kRecordTime),
                HasSubstr(L"数据标识:<font color=blue>【E0000402(未配置)】</font><br><br>校验和"));
    // Five bytes of task data: nothing is written after the point line.
    EXPECT_THAT(Describe("00 00 05 03 00 E0 00 01 00 01 01"),
                HasSubstr(L"信息点:<font color=blue>【00 00(0)】</font><br><br>校验和"));
}
