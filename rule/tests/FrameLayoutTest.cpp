/*
 * Checks the frame layout helpers against one sound frame and against copies of it with single
 * bytes changed or cut. The control and SEQ bytes are split into bit fields and must rebuild
 * exactly. CheckFrameValid and ExamineFrame must give the same verdict on a table of frames, and
 * ExamineFrame must also report every fault of one frame at once. GetCompleteFrame must either
 * rebuild the trailer or give nothing, and the function and AFN name lookups are probed at their
 * edges.
 */
#include "rule/FrameLayout.h"

#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

namespace {

// 16 user-data bytes: C 4B, area 440100, terminal 300, MSA 5, AFN 0A, SEQ 70, DA 0000, DI E0000130.
const bstring kGood = MakeFrame(0x4B, 0x0A, 0x70, "00 00 30 01 00 E0");

// Takes the frame by value, so kGood is never changed and calls can nest, as in the two-fault
// case.
bstring With(bstring frame, std::size_t offset, std::uint8_t value) {
    frame[offset] = value;
    return frame;
}

}  // namespace

TEST(FrameLayout, ControlAndSeqFieldsRoundTrip) {
    // All 256 values round trip, so the split into fields neither loses nor moves a bit.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(SCtrlField::FromByte(byte).ToByte(), byte);
        EXPECT_EQ(SSeqField::FromByte(byte).ToByte(), byte);
    }
    // Read from low bit to high: fun is the low four bits 1001, then fcv 0, fcb 1, prm 0 and dir
    // 1.
    const SCtrlField c = SCtrlField::FromByte(0xA9);  // 1010 1001
    EXPECT_EQ(c.fun, 9);
    EXPECT_EQ(c.fcv, 0);
    EXPECT_EQ(c.fcb, 1);
    EXPECT_EQ(c.prm, 0);
    EXPECT_EQ(c.dir, 1);
    // From 1001 1010: seq is the low four bits 1010, then con 1, fin 0, fir 0 and tpv 1.
    const SSeqField s = SSeqField::FromByte(0x9A);  // 1001 1010
    EXPECT_EQ(s.seq, 10);
    EXPECT_EQ(s.con, 1);
    EXPECT_EQ(s.fin, 0);
    EXPECT_EQ(s.fir, 0);
    EXPECT_EQ(s.tpv, 1);
}

TEST(FrameLayout, FullFrameTest) {
    // 24 bytes: 6 of header, 16 of user data, the checksum at offset 22 and the end byte at 23.
    // The rows below edit those offsets.
    ASSERT_EQ(kGood.size(), 24u);
    bstring extra = kGood;
    extra += Hex("AA BB");
    const struct {
        const char* name;
        bstring frame;
        int valid;
    } rows[] = {
        {"sound frame", kGood, 1},
        {"two bytes after the end byte", extra, 1},
        {"wrong CS", With(kGood, 22, kGood[22] + 1), 0},
        {"L fields differ", With(kGood, 3, 0x11), 0},
        {"first start byte", With(kGood, 0, 0x69), 0},
        {"second start byte", With(kGood, 5, 0x69), 0},
        {"end byte", With(kGood, 23, 0x17), 0},
        {"one byte short", kGood.substr(0, 23), 0},
        {"7 bytes", kGood.substr(0, 7), 0},
        {"empty", bstring{}, 0},
        {"L = FFFF in a short frame", Hex("68 FF FF FF FF 68 4B 00 01 44"), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CFrameParser::CheckFrameValid(row.frame), row.valid);
        // Looking at every step gives the same answer as the test that stops at the first.
        EXPECT_EQ(ZelFrame::ExamineFrame(row.frame).Valid(), row.valid == 1);
    }
}

TEST(FrameLayout, ExaminingAFrameFindsEveryFault) {
    // Wrong checksum and wrong end byte at once, two bytes after the end byte.
    bstring frame = With(With(kGood, 22, 0xA5), 23, 0x15);
    frame += Hex("AA BB");
    const ZelFrame::SFrameCheck check = ZelFrame::ExamineFrame(frame);
    EXPECT_FALSE(check.bTooShort);
    EXPECT_TRUE(check.StartsSound());
    EXPECT_TRUE(check.LengthsAgree());
    EXPECT_TRUE(check.bComplete);
    EXPECT_EQ(check.checksum, 0xA5);
    EXPECT_EQ(check.computed, kGood[22]);
    EXPECT_EQ(check.end, 0x15);
    EXPECT_EQ(check.trailing, 2u);
    // Lengths that disagree and announce more than there is: both are seen.
    const ZelFrame::SFrameCheck shortOne = ZelFrame::ExamineFrame(With(kGood, 1, 0x40));
    EXPECT_FALSE(shortOne.LengthsAgree());
    EXPECT_EQ(shortOne.length, 0x40);
    EXPECT_EQ(shortOne.lengthAgain, 0x10);
    EXPECT_FALSE(shortOne.bComplete);
    EXPECT_TRUE(ZelFrame::ExamineFrame(kGood.substr(0, 7)).bTooShort);
}

// A whole header with enough user data gets a fresh checksum and end byte, and anything after them
// is dropped. Any other input gives an empty frame.
TEST(FrameLayout, CompletingAFrame) {
    bstring extra = kGood;
    extra += Hex("AA BB");
    bstring oldTrailer = kGood;
    oldTrailer[22] = 0x00;
    oldTrailer[23] = 0x00;
    const struct {
        const char* name;
        bstring in;
        bstring out;
    } rows[] = {
        {"header and user data only", kGood.substr(0, 22), kGood},
        {"wrong CS and end byte", oldTrailer, kGood},
        {"extra bytes dropped", extra, kGood},
        {"15 bytes with a sound header", kGood.substr(0, 15), {}},
        {"L fields differ", With(kGood, 3, 0x11), {}},
        {"start byte", With(kGood, 5, 0x00), {}},
        {"user data cut short", kGood.substr(0, 21), {}},
        {"L = FFFF in a short frame", Hex("68 FF FF FF FF 68 4B 00 01 44 2C 01 00 05 0A 70"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CFrameParser::GetCompleteFrame(row.in), row.out);
    }
}

TEST(FrameLayout, NameTables) {
    EXPECT_STREQ(ZelFrame::GetFunName(1, 11), L"请求2级数据");
    EXPECT_STREQ(ZelFrame::GetFunName(0, 9), L"否定\uFF1A无所召唤的数据");
    EXPECT_STREQ(ZelFrame::GetFunName(0, 0), L"认可");
    EXPECT_STREQ(ZelFrame::GetFunName(1, 15), L"备用");
    // 16 lies past the four-bit function code, so the lookup answers null.
    EXPECT_EQ(ZelFrame::GetFunName(1, 16), nullptr);
    EXPECT_STREQ(ZelFrame::GetAfnName(0x00), L"确认\u2215否定");
    EXPECT_STREQ(ZelFrame::GetAfnName(0x15), L"用户自定义数据");
    int named = 0;
    for (int afn = 0; afn < 256; ++afn) named += ZelFrame::GetAfnName(static_cast<std::uint8_t>(afn)) != nullptr;
    EXPECT_EQ(named, 14);  // the table's rows; every other AFN is unnamed
}
