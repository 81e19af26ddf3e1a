// The shipped catalogue (catalog/default) laid over the frames the programs themselves send and the
// simulator sends by default: task parameters, the alarm, the file transfer, relay tasks. Each is
// described item by item, with nothing left "not configured" or unread.

#include "catalog/CDataSetManager.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/CZelFileQuery.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Texts the description writes where the catalogue does not account for the data.
const wchar_t* const kUnread[] = {L"未配置",  L"未绑定", L"无效解析", L"数据长度不匹配", L"没有找到对应配置项",
                                  L"invalid", L"Invalid"};

// Each test gets its own fixture, so the catalogue is read again from the build's default
// directory before every test.
class ShippedCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // VARDEKO_CATALOG_DEFAULT_DIR is joined to the file name by literal concatenation, so it
        // must expand to a string literal. A result other than 1 stops the test in SetUp, so a
        // catalogue that fails to load is reported there rather than as unread items in the
        // descriptions.
        ASSERT_EQ(m_manager.LoadListData(FromUtf8(VARDEKO_CATALOG_DEFAULT_DIR "/datalist.xml")), 1);
        ASSERT_EQ(m_manager.LoadDataSet(FromUtf8(VARDEKO_CATALOG_DEFAULT_DIR "/dataset.xml")), 1);
    }
    // Each CFrameParser in the test receives this manager by pointer and reads the loaded
    // catalogue through it.
    CDataSetManager m_manager;
};

// Turns the byte streams that CZelFileQuery produces into the same spaced hex text as the rows, so
// they can be spliced into a row's bytes.
std::string HexOf(const bstring& bytes) {
    return BytesToHexA(bytes);
}

}  // namespace

// The file object is built as the program would build it, and its streams feed the transfer rows.
// Section count 3 must show as "03 00(3)", CRC 0x1234 as "34 12(1234)", and queryWord1 0 and
// queryWord2 2 as start section "00 00(0)" and end section "02 00(2)".
TEST_F(ShippedCatalogTest, WhatTheProgramsSendIsDescribedItemByItem) {
    CZelFileQuery file;
    file.fileName = L"firmware.bin";
    file.fileNature = 1;
    file.sectionCount = 3;
    file.fileSize = 2500;
    file.fileCrc = 0x1234;
    file.queryWord1 = 0;
    file.queryWord2 = 2;
    const std::string attributes = HexOf(file.GetFileAttrStream());
    const std::string query = HexOf(file.GetFileQeuryStream());
    const std::string time5 = "00 10 06 05 24";  // 2024-05-06 10:00
    // Each row gives a control byte, an AFN, the bytes from the DA onward, and texts that must
    // appear somewhere in the description.
    const struct {
        const char* name;
        std::uint8_t ctrl;
        std::uint8_t afn;
        std::string fromDa;
        std::vector<const wchar_t*> shown;
    } rows[] = {
        {"a normal task's parameter",
         0x88,
         0x0A,
         "00 00 01 03 00 E0 01 " + time5 + " 01 01 00 " + time5 +
             " 0F 00 01 00 00 02 00 00 01 01 02 30 01 00 E0 07 01 00 E0",
         {L"E0000301(普通任务1)", L"任务有效标志:<font color=blue>【01(有效)】",
          L"上报周期单位:<font color=blue>【01(时)】", L"数据结构方式:<font color=blue>【00(自描述方式)】",
          L"采样基准时间:<font color=blue>【00 10 06 05 24(2024-05-06 10:00)】", L"信息点数:<font color=blue>【02(2)】",
          L"信息点1:<font color=blue>【01 01(1)】", L"数据标识1:<font color=blue>【07 01 00 E0(E0000107)】"}},
        {"the simulator's alarm",
         0xC4,
         0x13,
         "00 00 01 00 00 E2 00 30 10 06 05 24 02",
         {L"E2000001(停电事件)", L"发生时间:<font color=blue>【00 30 10 06 05 24(2024-05-06 10:30:00)】", L"相别"}},
        {"the start of a file transfer",
         0x4B,
         0x0F,
         "00 00 01 00 01 E3 " + attributes,
         {L"E3010001(文件传输启动)", L"总段数:<font color=blue>【03 00(3)】", L"文件名:", L"firmware.bin",
          L"文件校验:<font color=blue>【34 12(1234)】"}},
        {"a section",
         0x4B,
         0x0F,
         "00 00 02 00 01 E3 01 00 04 00 0A 0B 0C 0D 55 AA",
         {L"E3010002(文件段传输)", L"段号:<font color=blue>【01 00(1)】", L"段内容", L"0A 0B 0C 0D",
          L"段校验:<font color=blue>【55 AA(AA55)】"}},
        {"a query",
         0x4B,
         0x0F,
         "00 00 03 00 01 E3 " + query,
         {L"E3010003(文件传输查询)", L"起始段号:<font color=blue>【00 00(0)】",
          L"结束段号:<font color=blue>【02 00(2)】"}},
        {"the answer to a query",
         0x88,
         0x0F,
         "00 00 03 00 01 E3 " + query + " 02 00 00 00 02 00",
         {L"E3010003(文件传输查询)", L"结束段号:<font color=blue>【02 00(2)】",
          L"未收到段数:<font color=blue>【02(2)】", L"段号1:<font color=blue>【02 00(2)】"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CFrameParser parser(MakeFrame(row.ctrl, row.afn, 0x60, row.fromDa), &m_manager);
        // ASSERT inside the loop leaves the whole test at the first frame that does not parse, so
        // the rows after it go unchecked.
        ASSERT_EQ(parser.IsValid(), 1);
        const tstring desc = parser.GetParseDetail();
        // Every row must be free of all kUnread texts, and a failure prints the full description
        // in UTF-8.
        for (const wchar_t* unread : kUnread) EXPECT_EQ(desc.find(unread), tstring::npos) << ToUtf8(desc);
        // The check is a substring search, so the order of the shown texts within the description
        // is not checked.
        for (const wchar_t* text : row.shown)
            EXPECT_NE(desc.find(text), tstring::npos) << ToUtf8(text) << "\n" << ToUtf8(desc);
    }
}
