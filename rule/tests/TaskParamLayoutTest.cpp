// The normal task parameter as terminals answer it, and the task parameter table it fills: the
// table then lays out the task's task-defined data.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"
#include "rule/TaskParamLayout.h"
#include "rule/tests/FrameHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Valid, report base 2013-05-06 12:30 every 1 hour, mode, sample base the same every 15 minutes,
// ratio 1, no execution limit.
std::string Fixed(const std::string& valid, const std::string& mode) {
    return valid + " 30 12 06 05 13 01 01 " + mode + " 30 12 06 05 13 0F 00 01 00 00";
}

// Task 7: DAs 03 01 (points 1 and 2) and 01 02 (point 9); DIs E0000107 and E0000B00.
const std::string kLists = " 02 03 01 01 02 02 07 01 00 E0 00 0B 00 E0";

}  // namespace

TEST(TaskParamLayout, FillsTheTableThatLaysOutTaskDefinedData) {
    CDataSetManager manager;
    manager.LoadDataListSet(0);
    const bstring param = Hex(Fixed("01", "01") + kLists);
    // The next unit of the answer follows: the reader answers where this one ends.
    const bstring unit = param + Hex("00 00 08 03 00 E0");
    EXPECT_EQ(TaskParamLayout::FillDefinedTaskParam(0xE0000307u, unit, manager.m_taskParam), param.size());

    const TaskParamDAI* entry = manager.m_taskParam.GetTaskDAIParam(7);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_iValid, 1);
    EXPECT_EQ(entry->m_iStructMode, 1);
    EXPECT_THAT(entry->m_vecDA, ElementsAre(1u, 2u, 9u));
    EXPECT_THAT(entry->m_vecDI, ElementsAre(0xE0000107u, 0xE0000B00u));
    EXPECT_EQ(manager.m_taskParam.NeedToCallTaskParam(7), 0);

    TaskParamLayout::STaskParam read;
    ASSERT_EQ(TaskParamLayout::Read(param, read), param.size());
    EXPECT_EQ(BytesToHexA(read.reportBase), "30 12 06 05 13");
    EXPECT_EQ(read.samplePeriod, 15);
    EXPECT_EQ(read.sampleUnit, 0);
    EXPECT_EQ(read.execCount, 0);

    // Three blocks of task data, one per point, each with both DIs.
    const std::string block = " 15 10 02";
    const bstring frame =
        MakeFrame(0x88, 0x12, 0x60,
                  "00 00 07 03 00 E0 01 01 01" + block + " 02 01" + block + " 01 02" + block + " 20 13 05 06 12 30");
    const tstring desc = CFrameParser(frame, &manager).GetParseDetail();
    EXPECT_THAT(desc, HasSubstr(L"测量点:<font color=blue>【01 02(9)】</font><br>"
                                L"数据标识:<font color=blue>【E0000107(心跳周期)】</font><br>"
                                L"心跳周期:<font color=blue>【15(15)】</font><br>"
                                L"数据标识:<font color=blue>【E0000B00(规约版本号)】</font><br>"
                                L"规约版本号:<font color=blue>【10 02(0210)】</font><br>"
                                L"数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br>"));
    EXPECT_THAT(desc, testing::Not(HasSubstr(L"无效解析")));
}

TEST(TaskParamLayout, OnlyAWholeValidParameterIsRecorded) {
    const bstring whole = Hex(Fixed("01", "01") + kLists);
    const struct {
        const char* name;
        std::uint32_t di;
        bstring data;
        std::size_t used;
        int valid;  // of task 7 afterwards (it was 1 with mode 1)
        int mode;
        bool listed;  // the lists hold what was read (else they are empty)
    } rows[] = {
        {"whole", 0xE0000307u, whole, whole.size(), 1, 1, true},
        {"self-describing", 0xE0000307u, Hex(Fixed("01", "00") + kLists), whole.size(), 1, 0, true},
        {"not valid", 0xE0000307u, Hex(Fixed("00", "01") + kLists), whole.size(), 1, 1, false},
        {"valid byte 02", 0xE0000307u, Hex(Fixed("02", "01") + kLists), whole.size(), 1, 1, false},
        {"no DAs, no DIs", 0xE0000307u, Hex(Fixed("01", "01") + " 00 00"), 21, 1, 1, false},
        {"cut in the fixed part", 0xE0000307u, whole.substr(0, 10), 0, 1, 1, false},
        {"cut in the DA list", 0xE0000307u, whole.substr(0, 22), 0, 1, 1, false},
        {"cut in the last DI", 0xE0000307u, whole.substr(0, whole.size() - 1), 0, 1, 1, false},
        {"empty", 0xE0000307u, bstring(), 0, 1, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DefinedTaskParam table;
        table.SetTaskValid(7, 1, 1);
        table.AddDA(7, 5);
        table.AddDI(7, 0xE0000130u);
        EXPECT_EQ(TaskParamLayout::FillDefinedTaskParam(row.di, row.data, table), row.used);
        const TaskParamDAI* entry = table.GetTaskDAIParam(7);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_iValid, row.valid);
        EXPECT_EQ(entry->m_iStructMode, row.mode);
        if (row.listed) {
            EXPECT_THAT(entry->m_vecDA, ElementsAre(1u, 2u, 9u));
            EXPECT_EQ(entry->m_vecDI.size(), 2u);
        } else {
            EXPECT_TRUE(entry->m_vecDA.empty());
            EXPECT_TRUE(entry->m_vecDI.empty());
        }
    }
    // Another DI is no task's: nothing is touched, not even cleared.
    for (std::uint32_t di : {0xE0000300u, 0xE00003FFu, 0xE0000401u, 0xE0000130u}) {
        DefinedTaskParam table;
        table.AddDA(di & 0xFFu, 5);
        EXPECT_EQ(TaskParamLayout::FillDefinedTaskParam(di, whole, table), 0u);
        EXPECT_EQ(table.GetTaskDAIParam(di & 0xFFu)->m_vecDA.size(), 1u);
    }
    EXPECT_EQ(TaskParamLayout::TaskNumber(0xE0000301u), 1u);
    EXPECT_EQ(TaskParamLayout::TaskNumber(0xE00003FEu), 254u);
}

TEST(TaskParamLayout, PointNumbersOfADa) {
    EXPECT_THAT(TaskParamLayout::PointNumbers(0x0000), ElementsAre(0u));
    EXPECT_THAT(TaskParamLayout::PointNumbers(0xFFFF), ElementsAre(0xFFFFu));
    EXPECT_THAT(TaskParamLayout::PointNumbers(0x0181), ElementsAre(1u, 8u));
    EXPECT_THAT(TaskParamLayout::PointNumbers(0xFF80), ElementsAre(2040u));
    EXPECT_TRUE(TaskParamLayout::PointNumbers(0x0100).empty());
    EXPECT_TRUE(TaskParamLayout::PointNumbers(0x0003).empty());
}
