// The stream splitter: the same frames whatever the chunking, resynchronisation through garbage,
// and cost linear in the bytes.

#include "EngineFixture.h"

namespace {

const bstring kFrameA = LoginFrame(0x71);
const bstring kFrameB = HeartbeatFrame(0x72);

// A frame whose two length fields say `first` and `second` instead of the real length.
bstring WithLengths(bstring frame, std::uint16_t first, std::uint16_t second) {
    frame[1] = static_cast<std::uint8_t>(first);
    frame[2] = static_cast<std::uint8_t>(first >> 8);
    frame[3] = static_cast<std::uint8_t>(second);
    frame[4] = static_cast<std::uint8_t>(second >> 8);
    return frame;
}

bstring WithByte(bstring frame, std::size_t index, std::uint8_t value) {
    frame[index] = value;
    return frame;
}

// Feeds the stream in chunks of `chunk` bytes, splitting after each, as a receive would.
bstrings SplitInChunks(const bstring& stream, std::size_t chunk, bstring* rest = nullptr) {
    bstring buffer;
    bstrings frames;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        buffer += stream.substr(pos, chunk);
        CZelRule::SplitFrames(buffer, frames);
    }
    if (rest) *rest = buffer;
    return frames;
}

}  // namespace

TEST(Splitter, SameFramesWhateverTheChunking) {
    const struct {
        const char* name;
        bstring stream;
        bstrings frames;
    } rows[] = {
        {"one frame", kFrameA, {kFrameA}},
        {"two frames back to back", kFrameA + kFrameB, {kFrameA, kFrameB}},
        {"noise 00 68 01 before a frame", Hex("00 68 01") + kFrameA, {kFrameA}},
        {"lengths disagree, then a frame", WithLengths(kFrameA, 17, 16) + kFrameB, {kFrameB}},
        {"bad checksum, then a frame", WithByte(kFrameA, kFrameA.size() - 2, 0x00) + kFrameB, {kFrameB}},
        {"bad end byte, then a frame", WithByte(kFrameA, kFrameA.size() - 1, 0x17) + kFrameB, {kFrameB}},
        {"byte 5 is not 68, then a frame", WithByte(kFrameA, 5, 0x69) + kFrameA, {kFrameA}},
        {"a run of 68 bytes before a frame", bstring(40, 0x68) + kFrameA, {}},
        {"garbage without 68 between frames", kFrameA + bstring(100, 0x55) + kFrameB, {kFrameA, kFrameB}},
    };
    for (const auto& row : rows) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(SplitInChunks(row.stream, chunk), row.frames);
        }
    }
}

TEST(Splitter, RunOfStartBytesHoldsOnlyWhileItsLengthCanStillArrive) {
    // 68 68 68 68 68 68 reads as a header with L = 0x6868 on both fields: it holds the buffer
    // until that many bytes could have arrived, then resynchronises and finds the frame.
    bstring rest;
    const bstring stream = bstring(40, 0x68) + kFrameA;
    EXPECT_TRUE(SplitInChunks(stream, 4096, &rest).empty());
    EXPECT_EQ(rest, stream);
    const bstring padded = stream + bstring(0x6868 + 8, 0x00);
    EXPECT_EQ(SplitInChunks(padded, 8192), bstrings{kFrameA});
}

TEST(Splitter, ParseFrameStepsAsDocumented) {
    const struct {
        const char* name;
        bstring buffer;
        int code;
        bstring frame;
        bstring rest;
    } rows[] = {
        {"complete frame", kFrameA + Hex("68"), CZelRule::kFrameCut, kFrameA, Hex("68")},
        {"leading garbage dropped, short rest waits", Hex("00 11 68 01"), CZelRule::kNeedMore, {}, Hex("68 01")},
        {"no 68 at all empties the buffer", Hex("00 11 22"), CZelRule::kNeedMore, {}, {}},
        {"header announcing 0x0400 with 100 bytes waits",
         WithLengths(kFrameA, 0x400, 0x400) + bstring(80, 0),
         CZelRule::kNeedMore,
         {},
         WithLengths(kFrameA, 0x400, 0x400) + bstring(80, 0)},
        {"lengths differ: first byte dropped",
         WithLengths(kFrameA, 17, 16),
         CZelRule::kByteDropped,
         {},
         WithLengths(kFrameA, 17, 16).substr(1)},
        {"byte 5 not 68: first byte dropped",
         WithByte(kFrameA, 5, 0x00),
         CZelRule::kByteDropped,
         {},
         WithByte(kFrameA, 5, 0x00).substr(1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bstring buffer = row.buffer;
        bstring frame;
        EXPECT_EQ(CZelRule::ParseFrame(buffer, frame), row.code);
        EXPECT_EQ(frame, row.frame);
        EXPECT_EQ(buffer, row.rest);
    }
}

TEST(Splitter, AgreeingLengthsWithoutSecondStartByteDoNotHoldTheLink) {
    // A corrupted stretch 68 FF FF FF FF 00 ... would otherwise hold the link for 65,543 bytes.
    const bstring stream = Hex("68 FF FF FF FF 00 01 02") + kFrameA;
    bstring rest;
    EXPECT_EQ(SplitInChunks(stream, 4096, &rest), bstrings{kFrameA});
    EXPECT_TRUE(rest.empty());
}

TEST(Splitter, LongGarbageIsCrossedInOnePass) {
    // Two megabytes of start bytes, and two of repeated headers whose lengths agree and whose end
    // byte falls on a 16 (so each candidate's checksum is tested over 4,101 bytes). Dropping byte by
    // byte from the front of the buffer, or summing each candidate afresh, makes this quadratic
    // (hours under the sanitizers); the splitter crosses it in one pass and finds the frame behind.
    bstring headers;
    while (headers.size() < (2u << 20)) headers += Hex("68 05 10 05 10 68 16");
    for (const bstring& garbage : {bstring(2u << 20, 0x68), headers}) {
        bstring buffer = garbage + bstring(0x6868 + 8, 0x00) + kFrameA;
        bstrings frames;
        EXPECT_EQ(CZelRule::SplitFrames(buffer, frames), 1);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), kFrameA);
        EXPECT_TRUE(buffer.empty());
    }
}
