// Request frames: control field, SEQ and FCB from the link's counters, the MSA override, the
// password and time label of writes, and the confirmation frames.

#include "EngineFixture.h"

namespace {

// The parts of a downlink frame's user data, as Fields reads them at fixed offsets.
struct SFields {
    std::uint8_t ctrl;
    bstring address;
    std::uint8_t msa;
    std::uint8_t afn;
    std::uint8_t seq;
    bstring rest;  // from the DA to the end of the user data
};

// Bytes 1 and 2 hold the user data length, low byte first; the user data starts at byte 6.
// Control, the six address bytes, MSA, AFN and SEQ take 10 bytes, so rest is len - 10 bytes from
// offset 16.
SFields Fields(const bstring& frame) {
    EXPECT_EQ(ZelFrame::CheckFrameValid(frame), 1);
    const std::size_t len = frame[1] | (frame[2] << 8);
    return {frame[6], frame.substr(7, 6), frame[13], frame[14], frame[15], frame.substr(16, len - 10)};
}

// Every test starts with the rule initialised and one accepted link named kId1, whose frames then
// carry kAddr1.
class BuilderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InitRule();
        m_ctx = Connect(kLinkAccepted);
        m_ctx->SetClientID(kId1);
    }
    CClientContext* m_ctx = nullptr;
};

}  // namespace

// SEQ keeps 0x60 in its high bits and counts the low nibble 0 to 15, so frame 17 wraps back to
// 0x60. 0x5B is 0x40 PRM, 0x10 FCV and function 11, and 0x7B adds FCB 0x20. Once FCV is cleared,
// every frame is 0x4B with no FCB.
TEST_F(BuilderTest, SequenceAndFrameCountBit) {
    std::vector<std::uint8_t> seqs;
    std::vector<std::uint8_t> ctrls;
    for (int i = 0; i < 17; ++i) {
        const SFields f = Fields(m_rule.MakeGetParamerFrame(m_ctx, Hex("00 00 01 00 00 E0"), 0));
        seqs.push_back(f.seq);
        ctrls.push_back(f.ctrl);
    }
    EXPECT_EQ(seqs[0], 0x60);
    EXPECT_EQ(seqs[1], 0x61);
    EXPECT_EQ(seqs[15], 0x6F);
    EXPECT_EQ(seqs[16], 0x60);
    EXPECT_EQ(ctrls[0], 0x5B);  // PRM 1, FCV 1, FCB 0, function 11
    EXPECT_EQ(ctrls[1], 0x7B);  // FCB toggles
    EXPECT_EQ(ctrls[2], 0x5B);

    m_rule.SetFCV(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fields(m_rule.MakeGetParamerFrame(m_ctx, Hex("00 00"), 0)).ctrl, 0x4B);
}

// The rows are built in order, so each builder call advances the link's counters. Only the fields
// compared below are checked.
TEST_F(BuilderTest, OperationsUseTheirFunctionCodeAfnAndMsa) {
    const bstring unit = Hex("00 00 01 00 00 E0");
    m_rule.SetStationAddr(7);
    const struct {
        const char* name;
        bstring frame;
        std::uint8_t fun;
        std::uint8_t afn;
        std::uint8_t msa;
    } rows[] = {
        {"read parameters", m_rule.MakeGetParamerFrame(m_ctx, unit, 0), 11, 0x0A, 7},
        {"task parameters", m_rule.MakeGetTaskParamFrame(m_ctx, unit), 11, 0x0A, 0xFF},
        {"relay", m_rule.MakeSetZhongJiFrame(m_ctx, unit, 0), 11, 0x10, 7},
        {"user defined", m_rule.MakeUserDefinedFrame(m_ctx, unit, 0), 11, 0x15, 7},
        {"generic read", m_rule.MakeGetDataFrame(m_ctx, 0x0F, unit, 0), 11, 0x0F, 7},
        {"current data", m_rule.MakeGetCurrentDataFrame(m_ctx, unit, 0), 11, 0x0C, 7},
        {"history", m_rule.MakeGetHisDataFrame(m_ctx, unit, 0), 11, 0x0D, 7},
        {"events", m_rule.MakeGetEventDataFrame(m_ctx, unit, 0), 11, 0x0E, 7},
        {"task data", m_rule.MakeGetTaskDataFrame(m_ctx, unit, 0), 11, 0x12, 7},
        {"alarm data", m_rule.MakeGetAlarmDataFrame(m_ctx, unit, 0), 11, 0x13, 7},
        {"override 5", m_rule.MakeGetParamerFrame(m_ctx, unit, 5), 11, 0x0A, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SFields f = Fields(row.frame);
        EXPECT_EQ(f.ctrl & 0x0F, row.fun);
        EXPECT_EQ(f.ctrl & 0x40, 0x40);  // PRM 1, DIR 0
        EXPECT_EQ(f.ctrl & 0x80, 0x00);
        EXPECT_EQ(f.afn, row.afn);
        EXPECT_EQ(f.msa, row.msa);
        EXPECT_EQ(f.address, Hex(kAddr1));
        EXPECT_EQ(f.rest, unit);
    }
}

// Both links carry client ID kId1, and the frame with MSA 5 built on the second link carries the
// same SEQ as the plain one. Without SetStationAddr, the plain frame's MSA is 1.
TEST_F(BuilderTest, MsaOverrideKeepsTheSequenceNumber) {
    CClientContext* other = Connect(kLinkAccepted, "10.0.0.6", 4002);
    other->SetClientID(kId1);
    const SFields plain = Fields(m_rule.MakeGetParamerFrame(m_ctx, Hex("00 00"), 0));
    const SFields overridden = Fields(m_rule.MakeGetParamerFrame(other, Hex("00 00"), 5));
    EXPECT_EQ(plain.seq, overridden.seq);
    EXPECT_EQ(plain.msa, 1);
    EXPECT_EQ(overridden.msa, 5);
}

// The clock probe ignores the link's address and the station MSA. It uses a fixed address, MSA
// 0xFD and AFN 0x0A, and asks for DI E0000130 ("30 01 00 E0").
TEST_F(BuilderTest, ClockReadProbe) {
    const SFields f = Fields(m_rule.MakeGetCurrentTimeFrame(m_ctx));
    EXPECT_EQ(f.address, Hex("00 01 44 01 00 00"));
    EXPECT_EQ(f.msa, 0xFD);
    EXPECT_EQ(f.afn, 0x0A);
    EXPECT_EQ(f.rest, Hex("00 00 30 01 00 E0"));
}

// A write uses function 10 and AFN 0x04, and the 16-byte password follows the unit. Setting TPV
// raises bit 0x80 of SEQ and appends a time label: with type 0, the four bytes set by SetTPTime
// plus the delay 10 as 0x0A.
TEST_F(BuilderTest, WriteCarriesPasswordAndTimeLabel) {
    const bstring pwd = Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    m_rule.SetPwd(pwd);
    const bstring unit = Hex("00 00 02 01 00 E0 05");

    const bstring plain = m_rule.MakeSetParamerFrame(m_ctx, unit, 0);
    SFields f = Fields(plain);
    EXPECT_EQ(f.ctrl & 0x0F, 10);
    EXPECT_EQ(f.afn, 0x04);
    EXPECT_EQ(f.seq & 0x80, 0x00);
    EXPECT_EQ(f.rest, unit + pwd);

    m_rule.SetTPV(1);
    m_rule.SetTPTDelay(10);
    m_rule.SetTpType(0);
    m_rule.SetTPTime(Hex("11 22 13 14"));
    f = Fields(m_rule.MakeSetParamerFrame(m_ctx, unit, 9));
    EXPECT_EQ(f.seq & 0x80, 0x80);
    EXPECT_EQ(f.msa, 9);
    EXPECT_EQ(f.rest, unit + pwd + Hex("11 22 13 14 0A"));

    m_rule.SetTpType(1);  // the current time: four valid BCD bytes, then the delay
    f = Fields(m_rule.MakeSetParamerFrame(m_ctx, unit, 0));
    // The unit, then 16 password bytes, then a time label of four time bytes and one delay byte.
    ASSERT_EQ(f.rest.size(), unit.size() + 16 + 5);
    const bstring tp = f.rest.substr(unit.size() + 16);
    EXPECT_EQ(tp[4], 0x0A);
    CLTime label(tp.substr(0, 4), CLTime::TIME_DHMS, 1);
    EXPECT_EQ(label.IsValid(), 1);
}

// The answer takes SEQ from the passive counter, so passive ID 5 gives 0x65. MSA 0x22 comes from
// the argument, and the data is a unit for DI E0000000 followed by 01.
TEST_F(BuilderTest, ConfirmationAnswersWithThePassiveCounterAndTheFramesMsa) {
    m_ctx->SetPassiveSeqID(5);
    const SFields f = Fields(m_rule.MakeConfirmFrame(m_ctx, 11, 0x00, 1, 0x22, 1));
    EXPECT_EQ(f.ctrl & 0x40, 0x00);  // PRM 0: an answer
    EXPECT_EQ(f.ctrl & 0x0F, 11);
    EXPECT_EQ(f.seq, 0x65);
    EXPECT_EQ(f.msa, 0x22);
    EXPECT_EQ(f.afn, 0x00);
    EXPECT_EQ(f.rest, Hex("00 00 00 00 00 E0 01"));
    // A frame the master started itself (PRM 0 received) is answered with PRM 1 from the active counter.
    const SFields g = Fields(m_rule.MakeConfirmFrame(m_ctx, 8, 0x00, 0, 0x22, 0));
    // Mask 0x4F keeps PRM and the function; 0x48 means PRM 1 with function 8.
    EXPECT_EQ(g.ctrl & 0x4F, 0x48);
}

// A link that was never given a client ID is addressed with six zero bytes. 70000 bytes exceeds
// the 65535 that two length bytes hold, and a null context also yields an empty frame.
TEST_F(BuilderTest, UnnamedLinkAndOversizedDataGiveSoundResults) {
    CClientContext* fresh = Connect(kLinkAccepted, "10.0.0.9", 4009);
    const SFields f = Fields(m_rule.MakeGetParamerFrame(fresh, Hex("00 00"), 0));
    EXPECT_EQ(f.address, bstring(6, 0x00));
    // User data beyond the 16-bit length cannot be framed: no frame rather than a wrong one.
    EXPECT_TRUE(m_rule.MakeUserDefinedFrame(m_ctx, bstring(70000, 0x01), 0).empty());
    EXPECT_TRUE(m_rule.MakeGetParamerFrame(nullptr, Hex("00 00"), 0).empty());
}
