/*
 * Checks CFrameParser on frames built by the shared helpers. It covers the link fields and
 * validity decoded with no catalogue, how password and time label are cut from the end of the
 * data, the name lookups, and the HTML description. Decoding happens in the constructor or in
 * SetFrame, but a description is produced only while a catalogue pointer is set. So the tests pass
 * nullptr to see raw fields and the fixture's built-in catalogue to see text. Expected
 * descriptions are compared whole or by substring, with CsText supplying the checksum trailer they
 * end with.
 */
#include "rule/CFrameParser.h"

#include "catalog/CDataSetManager.h"
#include "platform/Text.h"
#include "rule/tests/FrameHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Fixture whose catalogue is filled by LoadDataListSet(0) in SetUp, so tests using Describe see
// built-in data-set names such as 终端时间 for E0000130.
class FrameParserTest : public ::testing::Test {
protected:
    void SetUp() override { m_builtin.LoadDataListSet(0); }

    // Parses with the fixture catalogue and records a failure if the frame does not decode, but
    // still returns the parser's description, which is empty for an invalid frame.
    tstring Describe(const bstring& frame) {
        CFrameParser parser(frame, &m_builtin);
        EXPECT_EQ(parser.IsValid(), 1);
        return parser.GetParseDetail();
    }

    CDataSetManager m_builtin;
};

// The checksum is the second-last byte because the frame closes with its end byte, so a 24-byte
// frame reads index 22. The frame must hold at least two bytes.
tstring CsText(const bstring& frame) {
    return FormatText(L"<br>校验和:<font color=blue>【%02X】</font><br><hr color=blue>", frame[frame.size() - 2]);
}

}  // namespace

// Frames here have six header bytes, sixteen bytes of user data and two trailer bytes. So index 22
// is the checksum, index 7 the first area-code byte, and substr(0, 22) drops the trailer. A wrong
// checksum still decodes, and extra bytes move CS and end byte to the last two bytes. A non-BCD
// area code, a missing trailer, L below 16, an L far beyond the frame and an empty frame all fail.
TEST(FrameParserDecode, LinkFieldsAndValidity) {
    // MakeFrame takes the control byte, AFN, SEQ and the hex from DA onward, here DA 00 00 and DI
    // 30 01 00 E0.
    const bstring good = MakeFrame(0x4B, 0x0A, 0x70, "00 00 30 01 00 E0");
    bstring badCs = good;
    badCs[22] ^= 0xFF;
    bstring badArea = good;
    badArea[7] = 0xAB;
    bstring extra = good;
    extra += Hex("AA BB");
    // Fifteen bytes of user data end one byte into the DI, one short of the sound frame.
    bstring shortL = WrapUserData(Hex("4B 00 01 44 2C 01 00 05 0A 70 00 00 30 01 00"));  // L = 15
    const struct {
        const char* name;
        bstring frame;
        int valid;
        std::uint8_t cs, tail;
    } rows[] = {
        {"sound", good, 1, good[22], 0x16},
        {"wrong CS still decodes", badCs, 1, badCs[22], 0x16},
        {"CS and end byte from the last two bytes", extra, 1, 0xAA, 0xBB},
        {"area code not BCD", badArea, 0, 0, 0},
        {"header and user data only", good.substr(0, 22), 0, 0, 0},
        {"L below 16", shortL, 0, 0, 0},
        {"L = FFFF in a short frame", Hex("68 FF FF FF FF 68 4B 00 01 44 2C 01 00 05 0A 70 00 00 30 01 00 E0 00 16"), 0,
         0, 0},
        {"empty", bstring{}, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // No catalogue is passed, so fields are decoded but the description stays empty for every
        // row, valid or not.
        CFrameParser parser(row.frame, nullptr);
        EXPECT_EQ(parser.IsValid(), row.valid);
        // m_frame holds the input as given, including the two extra bytes and the frames that
        // fail.
        EXPECT_EQ(parser.m_frame, row.frame);
        EXPECT_TRUE(parser.GetParseDetail().empty());
        if (row.valid == 0) {
            // An invalid frame reports the same placeholder for both the function name and the AFN
            // name.
            EXPECT_EQ(parser.GetFrameFun(), L"无效");
            EXPECT_EQ(parser.GetFrameAfn(), L"无效");
            continue;
        }
        // m_len keeps the L field of 16 even in the row with two extra bytes, so trailing bytes do
        // not change the decoded length.
        EXPECT_EQ(parser.m_len, 16);
        EXPECT_EQ(parser.m_head, 0x68);
        // Area bytes 00 01 44 read as 440100, and terminal address bytes 2C 01 read low byte first
        // as 300 (0x012C).
        EXPECT_EQ(parser.m_addr.GetAreaCodeString(), L"440100");
        EXPECT_EQ(parser.m_addr.GetDWAddr(), 300u);
        EXPECT_EQ(parser.m_msa, 5);
        EXPECT_EQ(parser.m_afn, 0x0A);
        EXPECT_EQ(parser.m_seq.ToByte(), 0x70);
        // DI bytes 30 01 00 E0 assemble low byte first into 0xE0000130. With nothing after the DI,
        // the application data is empty.
        EXPECT_EQ(parser.m_di.GetDWordValue(), 0xE0000130u);
        EXPECT_EQ(parser.m_da.GetDA(), 0);
        EXPECT_TRUE(parser.m_appData.GetData().empty());
        EXPECT_EQ(parser.m_cs, row.cs);
        EXPECT_EQ(parser.m_tail, row.tail);
        // Without a catalogue a DI name falls back to 未知, unlike the 未定义 given for an unlisted DI
        // once a catalogue is attached.
        EXPECT_EQ(parser.GetDIName(0xE0000130), L"未知");
    }
}

// A downlink write or authentication ends with a 16-byte password, followed by a 5-byte time label
// when the SEQ 0x80 flag is set. They are cut only when bytes remain ahead of them, so exactly 16
// or 21 bytes stay data. An uplink control byte or a read AFN keeps everything as data.
TEST(FrameParserDecode, PasswordAndTimeLabelOnlyInDownlinkWrites) {
    const std::string pw = " 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00";
    const std::string tp = " 00 30 12 06 05";
    const struct {
        const char* name;
        std::uint8_t ctrl, afn, seq;
        // Hex of DA, DI and what follows, so the counted data starts six bytes in.
        std::string fromDa;
        std::size_t app, pw, tp;
    } rows[] = {
        {"write, TpV 1: value, PW, Tp", 0x4A, 0x04, 0x80, "00 00 07 01 00 E0 15 16 17 18" + pw + tp, 4, 16, 5},
        {"authentication, TpV 0: value, PW", 0x4A, 0x06, 0x00, "00 00 07 01 00 E0 15" + pw, 1, 16, 0},
        {"write, TpV 0, exactly 16 bytes: all data", 0x4A, 0x04, 0x00, "00 00 07 01 00 E0" + pw, 16, 0, 0},
        {"write, TpV 1, 21 bytes: all data", 0x4A, 0x04, 0x80, "00 00 07 01 00 E0" + pw + tp, 21, 0, 0},
        {"uplink write: no PW", 0xCA, 0x04, 0x00, "00 00 07 01 00 E0 15" + pw, 17, 0, 0},
        {"downlink read: no PW", 0x4A, 0x0A, 0x80, "00 00 07 01 00 E0 15" + pw + tp, 22, 0, 0},
    };
    // app counts the bytes after the DI that remain once the password (pw) and time label (tp)
    // have been cut from the end.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CFrameParser parser(MakeFrame(row.ctrl, row.afn, row.seq, row.fromDa), nullptr);
        // ASSERT_EQ returns from the whole test, so a frame that fails to decode skips the
        // remaining rows instead of reading empty fields.
        ASSERT_EQ(parser.IsValid(), 1);
        EXPECT_EQ(parser.m_appData.GetData().size(), row.app);
        EXPECT_EQ(parser.m_pw.GetData().size(), row.pw);
        EXPECT_EQ(parser.m_tp.GetData().size(), row.tp);
    }
    // A reused parser keeps nothing of the previous frame's trailer.
    CFrameParser parser(MakeFrame(0x4A, 0x04, 0x80, "00 00 07 01 00 E0 15 16 17 18" + pw + tp), nullptr);
    // SetFrame re-decodes in place. The new frame is a read with no trailer, so the first frame's
    // password and time label must be cleared, not kept.
    parser.SetFrame(MakeFrame(0x4A, 0x0A, 0x00, "00 00 07 01 00 E0"));
    EXPECT_TRUE(parser.m_pw.GetData().empty());
    EXPECT_TRUE(parser.m_tp.GetData().empty());
}

// Function code 11 is named 请求2级数据 downlink (0x4B) and 链路状态 uplink (0x8B), so the function name
// depends on the direction bit too. AFN 0x01 has no name and gets 未知.
TEST(FrameParserDecode, NameLookups) {
    const struct {
        std::uint8_t ctrl, afn;
        const wchar_t* fun;
        const wchar_t* afnName;
    } rows[] = {
        {0x4B, 0x0A, L"请求2级数据", L"读参数"},    {0x8B, 0x00, L"链路状态", L"确认\u2215否定"},
        {0x88, 0x01, L"用户数据", L"未知"},         {0x89, 0x13, L"否定\uFF1A无所召唤的数据", L"读告警数据"},
        {0xC9, 0x02, L"链路测试", L"链路接口检测"},
    };
    for (const auto& row : rows) {
        CFrameParser parser(MakeFrame(row.ctrl, row.afn, 0x60, "00 00 30 01 00 E0"), nullptr);
        EXPECT_EQ(parser.GetFrameFun(), row.fun);
        EXPECT_EQ(parser.GetFrameAfn(), row.afnName);
    }
    // Error codes outside the table, 8 and the negative -1, both fall back to 未知错误, while density
    // code 8 is named 备用.
    EXPECT_EQ(CFrameParser::GetErrorName(4), L"无此数据项");
    EXPECT_EQ(CFrameParser::GetErrorName(8), L"未知错误");
    EXPECT_EQ(CFrameParser::GetErrorName(-1), L"未知错误");
    EXPECT_EQ(CFrameParser::GetDataMName(3), L"15分钟");
    EXPECT_EQ(CFrameParser::GetDataMName(8), L"备用");
    EXPECT_EQ(CFrameParser::GetAfnDiDataType(1, 0x0C), 0);
    EXPECT_EQ(CFrameParser::GetAfnDiDataType(1, 0x04), 2);
    EXPECT_EQ(CFrameParser::GetAfnDiDataType(0, 0x0D), 5);
    EXPECT_EQ(CFrameParser::GetAfnDiDataType(0, 0x13), 4);
}

// Control 0x88 shows function 8, direction 1 and start 0, and SEQ 0x60 sets first and last only.
// Data length 17 is the sixteen user-data bytes plus the result byte, whose name comes from
// GetErrorName(4). The bracketed control label reads 请求访问 here for an uplink frame and 帧计数 for the
// downlink frame below.
TEST_F(FrameParserTest, ExactDescriptionOfAWriteAnswer) {
    // Uplink write answer: DA 0, DI E0000130, result 04.
    const bstring frame = MakeFrame(0x88, 0x04, 0x60, "00 00 30 01 00 E0 04");
    // The terminal address 300 appears zero-padded in decimal with its hex form 00012C in
    // brackets.
    const tstring expected =
        L"<h3>报文解析详情</h3><br><hr color=blue><br>"
        L"数据长度:<font color=blue>【17】</font>"
        L"功能码:<font color=blue>【8(用户数据)】</font> 方向:<font color=blue>【1】</font> 启动:<font "
        L"color=blue>【0】</font> "
        L"计数有效位:<font color=blue>【0】</font> 【请求访问】:<font color=blue>【0】</font><br>"
        L"区域码:<font color=blue>【440100】</font> 终端地址:<font color=blue>【000300(00012C)】</font> "
        L"主站地址:<font color=blue>【5】</font><br>"
        L"AFN:<font color=blue>【4(写参数)】</font><br>"
        L"时标:<font color=blue>【0】</font> 首位:<font color=blue>【1】</font> 末位:<font color=blue>【1】</font> "
        L"请求确认(Con):<font color=blue>【0】</font> 帧序号:<font color=blue>【0】</font><br><hr color=blue><br>"
        L"信息点:<font color=blue>【00 00(0)】</font><br>"
        L"数据标识:<font color=blue>【E0000130(终端时间)】</font><br>"
        L"数据:<font color=blue>【04(无此数据项)】</font><br>" +
        CsText(frame);
    EXPECT_EQ(Describe(frame), expected);
}

// SEQ 0x9D splits as time label 1, first 0, last 0, confirm 1 and frame number 13, the low nibble
// D. Data length 38 is 16 + 1 value byte + 16 password bytes + 5 time-label bytes. The first four
// label bytes print as day hour:minute:second and the fifth as the delay in minutes.
TEST_F(FrameParserTest, ExactDescriptionOfADownlinkWriteWithPasswordAndTimeLabel) {
    // Downlink write of E0000107 (heartbeat period, 1 BCD byte) = 15, PW, Tp day 06 12:30:00, delay 5.
    const bstring frame = MakeFrame(0x4A, 0x04, 0x9D,
                                    "01 01 07 01 00 E0 15 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00"
                                    " 00 30 12 06 05");
    const tstring expected =
        L"<h3>报文解析详情</h3><br><hr color=blue><br>"
        L"数据长度:<font color=blue>【38】</font>"
        L"功能码:<font color=blue>【10(请求1级数据)】</font> 方向:<font color=blue>【0】</font> 启动:<font "
        L"color=blue>【1】</font> "
        L"计数有效位:<font color=blue>【0】</font> 【帧计数】:<font color=blue>【0】</font><br>"
        L"区域码:<font color=blue>【440100】</font> 终端地址:<font color=blue>【000300(00012C)】</font> "
        L"主站地址:<font color=blue>【5】</font><br>"
        L"AFN:<font color=blue>【4(写参数)】</font><br>"
        L"时标:<font color=blue>【1】</font> 首位:<font color=blue>【0】</font> 末位:<font color=blue>【0】</font> "
        L"请求确认(Con):<font color=blue>【1】</font> 帧序号:<font color=blue>【13】</font><br><hr color=blue><br>"
        L"信息点:<font color=blue>【01 01(1)】</font><br>"
        L"数据标识:<font color=blue>【E0000107(心跳周期)】</font><br>"
        L"心跳周期:<font color=blue>【15(15)】</font><br>"
        L"密码:<font color=blue>【11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00】</font><br>"
        L"启动帧发送时标:<font color=blue>【00 30 12 06(06 12:30:00)】</font><br>"
        L"允许发送传输延时时间:<font color=blue>【5】</font>分<br>" +
        CsText(frame);
    EXPECT_EQ(Describe(frame), expected);
}

// The description follows the current frame and catalogue. It is empty while the pointer is null
// and filled once SetDataSetManager attaches one, with no new SetFrame call.
TEST_F(FrameParserTest, DescriptionFollowsTheCatalogueAndTheFrame) {
    const bstring frame = MakeFrame(0x88, 0x04, 0x60, "00 00 30 01 00 E0 00");
    CFrameParser parser(frame, nullptr);
    EXPECT_TRUE(parser.GetParseDetail().empty());
    parser.SetDataSetManager(&m_builtin);
    EXPECT_THAT(parser.GetParseDetail(),
                StartsWith(L"<h3>报文解析详情</h3><br><hr color=blue><br>数据长度:<font color=blue>【17】"));
    EXPECT_THAT(parser.GetParseDetail(), EndsWith(CsText(frame)));
    // With a catalogue, an unlisted DI is named 未定义 rather than the 未知 given with none.
    EXPECT_EQ(parser.GetDIName(0xE0000130), L"终端时间");
    EXPECT_EQ(parser.GetDIName(0xE0000131), L"未定义");

    // The copy holds the same catalogue pointer, the fixture's own manager, and so yields the same
    // description.
    const CFrameParser copy = parser;
    EXPECT_EQ(copy.GetParseDetail(), parser.GetParseDetail());
    EXPECT_EQ(copy.GetDataSetManager(), &m_builtin);

    // A frame that no longer decodes leaves no stale description behind.
    parser.SetFrame(frame.substr(0, 22));
    EXPECT_EQ(parser.IsValid(), 0);
    EXPECT_TRUE(parser.GetParseDetail().empty());
}

// Each row builds a frame at point 0, and the AFN and direction choose which reader lays out the
// units. Requests list DIs with 没有数据 and no separator, while answers put an <hr> before each later
// point. Event reads need two 6-byte times and history reads also a density byte; shorter data
// shows the raw bytes as 无效数据. An unknown DI reads 未配置 in reads and authentication and 未绑定配置 in
// writes and time-range reads, and stops its unit.
TEST_F(FrameParserTest, UnitsOfTheReaders) {
    const struct {
        const char* name;
        std::uint8_t ctrl, afn;
        std::string fromDa;
        // Substrings that must each appear in the description.
        std::vector<tstring> pieces;  // in this order
        // Substrings that must not appear, showing that a reader stopped or used another data set.
        std::vector<tstring> absent;
    } rows[] = {
        {"read request: no data, no separator",
         0x4B,
         0x0C,
         "00 00 30 01 00 E0 01 01 31 01 00 E0",
         {L"数据标识:<font color=blue>【E0000130(终端时间)】</font> 数据:<font color=blue>没有数据</font><br>"
          L"信息点:<font color=blue>【01 01(1)】</font><br>"
          L"数据标识:<font color=blue>【E0000131(未配置)】</font> 数据:<font color=blue>没有数据</font><br>"},
         {L"<hr color=blue>信息点"}},
        {"read answer: values, separator",
         0x88,
         0x0C,
         "00 00 30 01 00 E0 45 30 12 06 05 13 01 01 31 01 00 E0",
         {L"数据标识:<font color=blue>【E0000130(终端时间)】</font><br>"
          L"终端时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>"
          L"<hr color=blue>信息点:<font color=blue>【01 01(1)】</font><br>"
          L"数据标识:<font color=blue>【E0000131(未配置)】</font><br>"},
         {}},
        {"authentication answer 00",
         0x88,
         0x06,
         "00 00 00 00 00 E0 00",
         {L"数据标识:<font color=blue>【E0000000(确定/否定)】</font><br>数据:<font "
          L"color=blue>【00(全部肯定)】</font><br>"},
         {}},
        {"authentication answer 01",
         0x88,
         0x06,
         "00 00 00 00 00 E0 01",
         {L"数据:<font color=blue>【01(全部否定)】</font><br>"},
         {}},
        {"authentication answer without data",
         0x88,
         0x06,
         "00 00 00 00 00 E0",
         {L"数据:<font color=blue>【无效数据】</font><br>"},
         {}},
        {"authentication answer for an unknown DI",
         0x88,
         0x06,
         "00 00 99 99 00 E0 00",
         {L"数据标识:<font color=blue>【E0009999(未配置)】</font><br>"},
         {L"数据:"}},
        {"write answer for an unknown DI",
         0x88,
         0x04,
         "00 00 99 99 00 E0 00",
         {L"数据标识:<font color=blue>【E0009999(未绑定配置)】</font><br>"},
         {L"数据:"}},
        {"event read with 11 bytes",
         0x4B,
         0x0E,
         "00 00 30 01 00 E0 20 13 05 06 12 30 20 13 05 06 12",
         {L"数据标识:<font color=blue>【E0000130(终端时间)】</font><br>"
          L"数据:<font color=blue>【20 13 05 06 12 30 20 13 05 06 12(无效数据)】</font><br>"},
         {L"起始时间"}},
        {"event read with a range",
         0x4B,
         0x0E,
         "00 00 30 01 00 E0 20 13 05 06 12 30 20 13 05 07 00 00",
         {L"起始时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br>"
          L"结束时间:<font color=blue>【20 13 05 07 00 00(2013-05-07 00:00)】</font><br>"},
         {}},
        {"history read with density 03",
         0x4B,
         0x0D,
         "00 00 30 01 00 E0 20 13 05 06 12 30 20 13 05 07 00 00 03",
         {L"时间密度:<font color=blue>【03(15分钟)】</font><br>"},
         {}},
        {"history read without the density",
         0x4B,
         0x0D,
         "00 00 30 01 00 E0 20 13 05 06 12 30 20 13 05 07 00 00",
         {L"数据:<font color=blue>【20 13 05 06 12 30 20 13 05 07 00 00(无效数据)】</font><br>"},
         {L"时间密度"}},
        {"unknown DI in a time range read",
         0x4B,
         0x13,
         "00 00 99 99 00 E0 20 13 05 06 12 30 20 13 05 07 00 00",
         {L"数据标识:<font color=blue>【E0009999(未绑定配置)】</font><br>"},
         {L"起始时间"}},
        {"downlink relay uses the ordinary data sets",
         0x4B,
         0x10,
         "00 00 30 01 00 E0 45 30 12 06 05 13",
         {L"终端时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>"},
         {}},
        {"uplink relay uses the special data sets",
         0x88,
         0x10,
         "00 00 30 01 00 E0 45 30 12 06 05 13",
         {L"数据标识:<font color=blue>【E0000130(未配置)】</font><br>"},
         {L"终端时间:"}},
        {"downlink write goes to the item reader",
         0x4A,
         0x04,
         "00 00 07 01 00 E0 15",
         {L"心跳周期:<font color=blue>【15(15)】</font><br>"},
         {}},
        {"1 to 5 bytes after a unit stay undescribed",
         0x88,
         0x0C,
         "00 00 07 01 00 E0 15 01 01 31 01",
         {L"心跳周期:<font color=blue>【15(15)】</font><br><br>校验和"},
         {L"信息点:<font color=blue>【01 01"}},
    };
    // Uplink relay (AFN 0x10) looks DIs up in a separate set where E0000130 is unconfigured. After
    // a unit, fewer than six bytes cannot hold another DA and DI, so the four bytes 01 01 31 01
    // print no point line.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // SEQ 0x60 has no time label and the rows hold no password-bearing writes beyond one value
        // byte, so no trailer is cut from the data.
        const tstring desc = Describe(MakeFrame(row.ctrl, row.afn, 0x60, row.fromDa));
        for (const auto& piece : row.pieces) EXPECT_THAT(desc, HasSubstr(piece));
        for (const auto& piece : row.absent) EXPECT_THAT(desc, Not(HasSubstr(piece)));
    }
}

TEST_F(FrameParserTest, ParameterChangeEvent) {
    // Uplink event answer, first DI E2010014 (not in the catalogue): time, then changed DIs.
    const tstring desc =
        Describe(MakeFrame(0x88, 0x0E, 0x60, "00 00 14 00 01 E2 45 30 12 06 05 13 07 01 00 E0 99 99 00 E0 01 02"));
    // The unit reads a 6-byte time and then 4-byte DIs in turn. A catalogued DI (E0000107) is
    // labelled by its name, an unknown one by 数据标识DI, and the two bytes 01 02 that cannot form a
    // DI print nothing before the checksum.
    EXPECT_THAT(desc, HasSubstr(L"信息点:<font color=blue>【00 00(0)】</font><br>"
                                L"数据标识:<font color=blue>【E2010014(参数变更事件)】</font><br>"
                                L"发生时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>"
                                L"心跳周期:<font color=blue>【07 01 00 E0(E0000107)】</font><br>"
                                L"数据标识DI:<font color=blue>【99 99 00 E0(E0009999)】</font><br>"
                                L"<br>校验和"));
}

TEST_F(FrameParserTest, HistoryAnswerPoints) {
    // E0000130 has one time6 item; each point is that item and a year6 time.
    const std::string point0 = " 45 30 12 06 05 13 20 13 05 06 12 30";
    const std::string point1 = " 46 30 12 06 05 13 20 13 05 06 12 45";
    const std::string frameData = "00 00 30 01 00 E0" + point0 + point1;

    m_builtin.m_iDataPoints = 0;  // as many as the data holds
    tstring desc = Describe(MakeFrame(0x88, 0x0D, 0x60, frameData));
    EXPECT_THAT(
        desc,
        HasSubstr(L"数据【0】<br>：终端时间:<font color=blue>【45 30 12 06 05 13(2013-05-06 12:30:45)】</font><br>"
                  L"数据时间:<font color=blue>【20 13 05 06 12 30(2013-05-06 12:30)】</font><br><br>"
                  L"数据【1】<br>："));
    EXPECT_THAT(desc, Not(HasSubstr(L"数据【2】")));

    // With three expected, the third point finds no bytes and shows only a time error before the
    // checksum.
    m_builtin.m_iDataPoints = 3;  // one more than the data holds
    desc = Describe(MakeFrame(0x88, 0x0D, 0x60, frameData));
    EXPECT_THAT(desc,
                HasSubstr(L"<br>数据【2】<br>：数据时间:<font color=blue>【(时间错误)】</font><br><br><br>校验和"));

    // An expected count far beyond the data ends with the first empty point.
    m_builtin.m_iDataPoints = 1000000;
    desc = Describe(MakeFrame(0x88, 0x0D, 0x60, frameData));
    // The reader stops after the first point that had no bytes, so only point 2 is printed past
    // the data whatever the expected count.
    EXPECT_THAT(desc, HasSubstr(L"数据【2】"));
    EXPECT_THAT(desc, Not(HasSubstr(L"数据【3】")));

    m_builtin.m_iDataPoints = 0;
    // Four bytes are fewer than one 12-byte point, so with count 0 no point is shown and the DI
    // line runs straight into the checksum.
    desc = Describe(MakeFrame(0x88, 0x0D, 0x60, "00 00 30 01 00 E0 01 02 03 04"));
    EXPECT_THAT(desc, HasSubstr(L"数据标识:<font color=blue>【E0000130(终端时间)】</font><br><br>校验和"));
}
