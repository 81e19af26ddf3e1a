// The sample catalogue files of samples/ laid over answers: ranges with numbered names, groups,
// bit fields in both orders, counted items and blocks, data references and relay data sets.

#include "catalog/CDataSetManager.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

namespace {

// Loads the sample list and data-set XML files from VARDEKO_SAMPLES_DIR. ASSERT_EQ in SetUp ends
// the test when either load does not return 1, so no row runs against a partly loaded catalogue.
class SampleCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_manager.LoadListData(FromUtf8(VARDEKO_SAMPLES_DIR "/datalist.xml")), 1);
        ASSERT_EQ(m_manager.LoadDataSet(FromUtf8(VARDEKO_SAMPLES_DIR "/dataset.xml")), 1);
    }

    // What the answer shows after its first point line, up to the checksum.
    tstring Describe(std::uint8_t afn, const std::string& fromDi) {
        // Uplink answer (0x88) at point 00 00 with the given AFN; fromDi begins with the DI bytes,
        // low byte first.
        CFrameParser parser(MakeFrame(0x88, afn, 0x60, "00 00 " + fromDi), &m_manager);
        EXPECT_EQ(parser.IsValid(), 1);
        const tstring desc = parser.GetParseDetail();
        // Unlike UnitText in ItemValuesTest, the slice keeps the unit's DI line, so each expected
        // text starts with 数据标识:.
        const std::size_t start = desc.find(L"数据标识:");
        const std::size_t end = desc.rfind(L"<br>校验和");
        // A missing marker gives an empty string, which fails the exact comparison.
        return start == tstring::npos || end == tstring::npos ? tstring() : desc.substr(start, end - start);
    }

    CDataSetManager m_manager;
};

}  // namespace

// Values read low byte first: 78 56 34 12 00 is BCD 0012345678, shown with four decimals as
// 1234.5678, and 20 02 is 22.0. Bit fields print the group name line first in either order. The
// event row's reference 00 01 00 E0 is followed into E0000100, whose trailing 04 is named through
// a list. With AFN 0x10, E0000301 is found among the relay data sets.
TEST_F(SampleCatalogTest, AnswersDescribedByTheSampleFiles) {
    const struct {
        const char* name;
        std::uint8_t afn;
        std::string fromDi;
        tstring text;
    } rows[] = {
        {"range with numbered names", 0x0A, "02 01 00 E1 78 56 34 12 00",
         L"数据标识:<font color=blue>【E1000102(当前正向有功电能示值2)】</font><br>"
         L"正向有功(kWh):<font color=blue>【78 56 34 12 00(1234.5678)】</font><br>"},
        {"transparent group", 0x0A, "01 02 00 E1 20 02 21 02 22 02",
         L"数据标识:<font color=blue>【E1000201(当前电压)】</font><br>"
         L"A相电压(V):<font color=blue>【20 02(22.0)】</font><br>"
         L"B相电压(V):<font color=blue>【21 02(22.1)】</font><br>"
         L"C相电压(V):<font color=blue>【22 02(22.2)】</font><br>"},
        {"bit field with a group name and a list", 0x0A, "00 0A 00 E0 06",
         L"数据标识:<font color=blue>【E0000A00(终端状态字)】</font><br>"
         L"终端状态<font color=blue>【06】</font><br>"
         L"门节点<font color=blue>【0(闭合)】</font><br>"
         L"上电<font color=blue>【06(1)】</font><br>"
         L"保留<font color=blue>【06(1)】</font><br>"},
        {"bit field in reverse order", 0x0A, "01 0A 00 E0 06",
         L"数据标识:<font color=blue>【E0000A01(终端状态字(逆序))】</font><br>"
         L"状态字<font color=blue>【06】</font><br>"
         L"门节点<font color=blue>【0(闭合)】</font><br>"
         L"上电<font color=blue>【06(1)】</font><br>"
         L"保留<font color=blue>【06(1)】</font><br>"},
        {"counted repetitions", 0x0A, "00 0D 00 E0 02 01 00 01 02 00 00",
         L"数据标识:<font color=blue>【E0000D00(测量点状态表)】</font><br>"
         L"测量点数:<font color=blue>【02(2)】</font><br>"
         L"测量点号0:<font color=blue>【01 00(1)】</font><br>测量点状态0:<font color=blue>【01(有效)】</font><br>"
         L"测量点号1:<font color=blue>【02 00(2)】</font><br>测量点状态1:<font color=blue>【00(无效)】</font><br>"},
        {"counted text block", 0x0A, "00 0E 00 E0 03 41 42 43",
         L"数据标识:<font color=blue>【E0000E00(终端自定义信息)】</font><br>"
         L"信息长度:<font color=blue>【03(3)】</font><br>信息:<font color=blue>【41 42 43(ABC)】</font><br>"},
        {"data reference", 0x0E, "01 00 01 E2 45 30 12 06 05 13 00 01 00 E0 90 1F 28 1E 14 0A 00 00 04",
         L"数据标识:<font color=blue>【E2010001(事件记录)】</font><br>"
         L"发生时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>"
         L"关联数据标识:<font color=blue>【00 01 00 E0(E0000100)】</font><br>"
         L"数据标识:<font color=blue>【E0000100(主站通信地址)】</font><br>"
         L"通信地址:<font color=blue>【90 1F 28 1E 14 0A 00 00(10.20.30.40:8080)】</font><br>"
         L"通信通道类型:<font color=blue>【04(Ethernet)】</font><br>"},
        {"relay answer from the special group", 0x10, "01 03 00 E0 03 01 02 03",
         L"数据标识:<font color=blue>【E0000301(中继任务1)】</font><br>"
         L"中继数据长度:<font color=blue>【03(3)】</font><br>中继数据:<font color=blue>【01 02 03(01 02 "
         L"03)】</font><br>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Describe(row.afn, row.fromDi), row.text);
    }
}
