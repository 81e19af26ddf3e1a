// Which frames of a link answer a request of the master station: direction, PRM, terminal, station
// address, sequence number, AFN and the data units asked about, and multi-frame answers.

#include "rule/CAnswerMatch.h"

#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EVerdict = CAnswerMatch::EVerdict;

// A frame of area 440100 and terminal `terminal` (three bytes, low first) with the station address
// `msa`; `fromDa` is everything from the first DA on.
bstring Frame(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, std::uint8_t seq, const std::string& fromDa,
              const std::string& terminal = "2C 01 00") {
    bstring user{ctrl, 0x00, 0x01, 0x44};
    user += Hex(terminal);
    user += bstring{msa, afn, seq};
    user += Hex(fromDa);
    return WrapUserData(user);
}

constexpr std::uint8_t kRequest = 0x4B;  // DIR 0, PRM 1, request of class 2 data
constexpr std::uint8_t kAnswer = 0x88;   // DIR 1, PRM 0, user data
constexpr std::uint8_t kOwn = 0xE4;      // DIR 1, PRM 1, ACD: a terminal's own frame
constexpr std::uint8_t kSingle = 0x63;   // FIR, FIN, sequence number 3

// A read of E0000107 for the terminal itself and of E0800002 for points 1 and 2, sequence number 3,
// station address 5.
const std::string kAsked = "00 00 07 01 00 E0 03 01 02 00 80 E0";

CAnswerMatch Read(const std::string& units = kAsked, const std::string& terminal = "2C 01 00") {
    CAnswerMatch match;
    EXPECT_TRUE(match.SetRequest(Frame(kRequest, 5, 0x0A, 0x73, units, terminal)));
    return match;
}

}  // namespace

TEST(AnswerMatch, OneFrameAnswersOnlyItsOwnRequest) {
    const struct {
        const char* name;
        bstring frame;
        EVerdict verdict;
    } rows[] = {
        {"the answer", Frame(kAnswer, 5, 0x0A, kSingle, "00 00 07 01 00 E0 15"), EVerdict::Answer},
        {"the answer for one of the points asked",
         Frame(kAnswer, 5, 0x0A, kSingle, "02 01 02 00 80 E0 01 02 03 04 05 06"), EVerdict::Answer},
        {"a denial of the whole request", Frame(0x89, 5, 0x00, kSingle, "00 00 00 00 00 E0 01"), EVerdict::Answer},
        {"a confirmation per unit asked", Frame(kAnswer, 5, 0x00, kSingle, "00 00 07 01 00 E0 00"), EVerdict::Answer},
        {"the terminal's own frame (PRM 1), MSA FF", Frame(kOwn, 0xFF, 0x00, kSingle, "00 00 01 00 80 E0 A2 05"),
         EVerdict::SentOnItsOwn},
        {"the terminal's own frame (PRM 1) with everything else right",
         Frame(kOwn, 5, 0x0A, kSingle, "00 00 07 01 00 E0 15"), EVerdict::SentOnItsOwn},
        {"MSA 00", Frame(kAnswer, 0x00, 0x0A, kSingle, "00 00 07 01 00 E0 15"), EVerdict::OtherStation},
        {"MSA FF", Frame(kAnswer, 0xFF, 0x0A, kSingle, "00 00 07 01 00 E0 15"), EVerdict::OtherStation},
        {"another sequence number", Frame(kAnswer, 5, 0x0A, 0x64, "00 00 07 01 00 E0 15"), EVerdict::OtherSequence},
        {"another AFN", Frame(kAnswer, 5, 0x0C, kSingle, "00 00 07 01 00 E0 15"), EVerdict::OtherFunction},
        {"an alarm report", Frame(0xC4, 5, 0x13, 0x73, "00 00 01 00 00 E2 00"), EVerdict::SentOnItsOwn},
        {"another DI", Frame(kAnswer, 5, 0x0A, kSingle, "00 00 30 01 00 E0 00 00 00 01 01 24"), EVerdict::OtherUnit},
        {"a point not asked", Frame(kAnswer, 5, 0x0A, kSingle, "04 01 02 00 80 E0 01 02 03 04 05 06"),
         EVerdict::OtherUnit},
        {"a denial for a point", Frame(0x89, 5, 0x00, kSingle, "01 01 00 00 00 E0 01"), EVerdict::OtherUnit},
        {"another terminal", Frame(kAnswer, 5, 0x0A, kSingle, "00 00 07 01 00 E0 15", "2D 01 00"),
         EVerdict::OtherTerminal},
        {"a frame towards a terminal", Frame(kRequest, 5, 0x0A, 0x73, kAsked), EVerdict::Downlink},
        {"no frame", Hex("68 01 00 01 00 68 88 89 16"), EVerdict::Undecoded},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CAnswerMatch match = Read();
        EXPECT_EQ(match.Take(CFrameParser(row.frame, nullptr)), row.verdict);
        EXPECT_EQ(match.Complete(), row.verdict == EVerdict::Answer);
        EXPECT_NE(std::string(CAnswerMatch::VerdictText(row.verdict)), "");
    }
}

TEST(AnswerMatch, ARequestForWhicheverTerminalTakesTheLinksTerminal) {
    CAnswerMatch any = Read(kAsked, "FF FF FF");
    EXPECT_EQ(any.Take(CFrameParser(Frame(kAnswer, 5, 0x0A, kSingle, "00 00 07 01 00 E0 15", "2D 01 00"), nullptr)),
              EVerdict::Answer);
    // Every point asked for (All): any point answers.
    CAnswerMatch all = Read("FF FF 02 00 80 E0");
    EXPECT_EQ(all.Take(CFrameParser(Frame(kAnswer, 5, 0x0A, kSingle, "80 FF 02 00 80 E0 01 02 03 04 05 06"), nullptr)),
              EVerdict::Answer);
}

// Frames of a long answer carry the request's number and then the next ones; a frame of another
// request among them changes nothing, and FIN ends the answer.
TEST(AnswerMatch, AMultiFrameAnswerIsTakenToItsLastFrame) {
    CAnswerMatch match = Read();
    const auto take = [&](std::uint8_t seq, const std::string& fromDa) {
        return match.Take(CFrameParser(Frame(kAnswer, 5, 0x0A, seq, fromDa), nullptr));
    };
    EXPECT_EQ(take(0x43, "00 00 07 01 00 E0 15"), EVerdict::Answer);  // FIR, number 3
    EXPECT_TRUE(match.Started());
    EXPECT_FALSE(match.Complete());
    EXPECT_EQ(take(0x07, "01 01 02 00 80 E0 01 02 03 04 05 06"), EVerdict::OtherSequence);
    EXPECT_EQ(take(0x04, "01 01 02 00 80 E0 01 02 03 04 05 06"), EVerdict::Answer);  // middle, number 4
    EXPECT_FALSE(match.Complete());
    EXPECT_EQ(take(0x05, "00 00 30 01 00 E0 00 00 00 01 01 24"), EVerdict::OtherUnit);
    EXPECT_EQ(take(0x25, "02 01 02 00 80 E0 01 02 03 04 05 06"), EVerdict::Answer);  // FIN, number 5
    EXPECT_TRUE(match.Complete());
}

TEST(AnswerMatch, TheRequestFrameGivesAfnNumberStationTerminalAndUnits) {
    CAnswerMatch match;
    EXPECT_FALSE(match.SetRequest(Hex("68 01 00 01 00 68 4B 4B 16")));
    // A write asks about its first unit; the data after it is not read as units.
    ASSERT_TRUE(match.SetRequest(Frame(0x4A, 7, 0x04, 0x79, "00 00 07 01 00 E0 20 00 00 30 01 00 E0")));
    EXPECT_EQ(match.Take(CFrameParser(Frame(kAnswer, 7, 0x04, 0x69, "00 00 07 01 00 E0 00"), nullptr)),
              EVerdict::Answer);
    ASSERT_TRUE(match.SetRequest(Frame(0x4A, 7, 0x04, 0x79, "00 00 07 01 00 E0 20 00 00 30 01 00 E0")));
    EXPECT_EQ(match.Take(CFrameParser(Frame(kAnswer, 7, 0x04, 0x69, "00 00 30 01 00 E0 00"), nullptr)),
              EVerdict::OtherUnit);
    // The constructor takes the same things as given.
    CAnswerMatch given(0x0C, 9, 1, 440100, 300, {{0x0101, 0xE1000001}});
    EXPECT_EQ(given.Take(CFrameParser(Frame(kAnswer, 1, 0x0C, 0x69, "01 01 01 00 00 E1 00 00 00 00"), nullptr)),
              EVerdict::Answer);
}
