// The misbehaviour plans for the bytes of a frame, and the command line.

#include "sim/CSimOptions.h"
#include "sim/CSimSplitter.h"
#include "sim/CSimWirePlan.h"
#include "sim/tests/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Concatenates the chunks' bytes in order, ignoring delays and close flags, so a test can check
// that a plan neither reorders nor adds nor loses bytes.
bstring Join(const std::vector<SSimChunk>& chunks) {
    bstring all;
    for (const SSimChunk& chunk : chunks) all += chunk.bytes;
    return all;
}

// Each fault is switched on alone and made certain (rate 1 or flag set), so each row isolates one
// fault; every row is run with three seeds so the outcome must not depend on the seed.
TEST(SimWirePlan, EachFaultSpoilsTheFrameAsAdvertised) {
    const bstring frame = LinkAnswer(0);  // any sound frame will do
    SSimWireFaults garbage;
    garbage.garbageRate = 1;
    SSimWireFaults checksum;
    checksum.badChecksumRate = 1;
    SSimWireFaults drop;
    drop.dropMidFrameRate = 1;
    SSimWireFaults split;
    split.split = true;
    SSimWireFaults bytes;
    bytes.byteByByte = true;
    SSimWireFaults slow;
    slow.slowMs = 20;
    // One row per fault: what a receiver reassembles from the planned chunks, and whether the
    // sender hangs up afterwards.
    const struct {
        const char* name;
        SSimWireFaults faults;
        std::size_t framesFound;  // by a receiver's splitter over the joined bytes
        // True when the last chunk asks for the connection to close after it is sent; the
        // dropped-half-way row expects this.
        bool closes;
    } rows[] = {
        {"none", SSimWireFaults(), 1, false},
        {"garbage before", garbage, 1, false},
        {"bad checksum", checksum, 0, false},
        {"dropped half-way", drop, 0, true},
        {"split in two", split, 1, false},
        {"byte by byte", bytes, 1, false},
        {"slow", slow, 1, false},
    };
    // A bad checksum is expected to yield no frame at all, not a damaged one, and garbage in front
    // must still leave exactly one frame.
    for (const auto& row : rows)
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed));
            CSimWirePlan plan(row.faults, seed);
            std::vector<SSimChunk> chunks;
            plan.Plan(frame, chunks);
            ASSERT_FALSE(chunks.empty());
            // A close may only follow the last chunk; an earlier close would cut off bytes the
            // plan still meant to send.
            for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_FALSE(chunks[i].closeAfter);
            EXPECT_EQ(chunks.back().closeAfter, row.closes);
            CSimSplitter splitter;
            std::vector<bstring> frames;
            // Feeding chunk by chunk makes the splitter reassemble across chunk boundaries, which
            // the split and byte-by-byte rows rely on.
            for (const SSimChunk& chunk : chunks) splitter.Feed(chunk.bytes, frames);
            ASSERT_EQ(frames.size(), row.framesFound);
            // The one frame found must equal the original byte for byte, so garbage before it must
            // not leak into the frame.
            if (!frames.empty()) {
                EXPECT_EQ(frames[0], frame);
            }
        }
}

// Checks the shape of the chunks, not just what a receiver makes of them.
TEST(SimWirePlan, PiecesAndPauses) {
    const bstring frame = LinkAnswer(0);
    SSimWireFaults slow;
    slow.slowMs = 20;
    CSimWirePlan slowPlan(slow, 1);
    std::vector<SSimChunk> chunks;
    // Slow mode sends one byte per chunk: for a frame of N bytes there are N chunks, the first
    // sent at once and each of the other N-1 after a 20 ms pause.
    slowPlan.Plan(frame, chunks);
    ASSERT_EQ(chunks.size(), frame.size());
    EXPECT_EQ(chunks[0].delayMs, 0);
    for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].delayMs, 20);
    EXPECT_EQ(Join(chunks), frame);

    // Split yields exactly two chunks that join back into the whole frame.
    SSimWireFaults split;
    split.split = true;
    CSimWirePlan splitPlan(split, 7);
    chunks.clear();
    splitPlan.Plan(frame, chunks);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(Join(chunks), frame);

    // Dropping mid-frame keeps the first half by integer division; a 21-byte frame, for example,
    // would keep 10 bytes.
    SSimWireFaults drop;
    drop.dropMidFrameRate = 1;
    CSimWirePlan dropPlan(drop, 1);
    chunks.clear();
    dropPlan.Plan(frame, chunks);
    EXPECT_EQ(Join(chunks), frame.substr(0, frame.size() / 2));

    // One plan is reused 50 times so that different random garbage is drawn; each time the garbage
    // is the first chunk (1 to 17 bytes) and the frame is the second.
    SSimWireFaults garbage;
    garbage.garbageRate = 1;
    CSimWirePlan garbagePlan(garbage, 1);
    for (int i = 0; i < 50; ++i) {
        chunks.clear();
        garbagePlan.Plan(frame, chunks);
        ASSERT_EQ(chunks.size(), 2u);
        const bstring& junk = chunks[0].bytes;
        ASSERT_GE(junk.size(), 1u);
        ASSERT_LE(junk.size(), 17u);
        // At most a lone start byte in front, so no header garbage can announce a length.
        for (std::size_t k = 1; k < junk.size(); ++k) EXPECT_NE(junk[k], 0x68);
    }
}

// Puts a program name in front as the first argument, so the parser sees the words as the
// arguments that follow it.
CSimOptions::ParseResult Parse(const std::vector<std::string>& words, CSimOptions& options, std::string& error) {
    std::vector<std::string> args{"vardeko-sim"};
    args.insert(args.end(), words.begin(), words.end());
    return options.Parse(args, error);
}

// Each row is a command line and the outcome expected from it. Port 0 is rejected for --connect
// but --listen 0 is accepted; --source-base is only accepted as a 127.x address with an IPv4
// --connect, and it must leave room for --count addresses; --listen rejects --count and --serial
// rejects --udp; a task period of 1h is accepted but 15s is not.
TEST(SimOptions, CommandLines) {
    const struct {
        std::vector<std::string> words;
        CSimOptions::ParseResult result;
    } rows[] = {
        {{"--connect", "127.0.0.1:5000"}, CSimOptions::Run},
        {{"--connect", "127.0.0.1:5000", "--udp", "--count", "100", "--area", "440100", "--first-address", "7",
          "--heartbeat", "10", "--source-base", "127.0.0.2", "--duration", "2.5"},
         CSimOptions::Run},
        {{"--listen", "0", "--udp"}, CSimOptions::Run},
        {{"--listen", "127.0.0.1:0"}, CSimOptions::Run},
        {{"--serial", "/dev/ttyS0", "--baud", "115200"}, CSimOptions::Run},
        {{"--connect",
          "[::1]:5000",
          "--garbage",
          "0.5",
          "--bad-checksum",
          "1",
          "--split",
          "--byte-by-byte",
          "--slow",
          "5",
          "--late",
          "200",
          "--no-answer",
          "0.1",
          "--lose-sections",
          "0.2",
          "--drop-mid-frame",
          "0.01",
          "--reconnect-at-once",
          "--alarm-every",
          "30",
          "--alarm-di",
          "E200002D",
          "--task-every",
          "60"},
         CSimOptions::Run},
        {{"--listen", "0", "--max-frame", "64", "--password", "00112233445566778899AABBCCDDEEFF", "--file-dir",
          "/tmp/files", "--task", "5:defined:1-3,9:E0800002,E0800003:1h", "--task", "1:self:0:E0000130", "--task-di",
          "E0000305"},
         CSimOptions::Run},
        {{"--listen", "0", "--password", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"}, CSimOptions::Run},
        {{"--help"}, CSimOptions::Help},
        {{"--connect", "127.0.0.1:5000", "-h"}, CSimOptions::Help},
        {{}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:0"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:70000"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--count"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--count", "0"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--count", "12x"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--area", "1000000"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--source-base", "10.0.0.1"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--source-base", "127.0.0"}, CSimOptions::Invalid},
        {{"--connect", "[::1]:5000", "--source-base", "127.0.0.2"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--source-base", "127.255.255.250", "--count", "10"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--first-address", "16777214", "--count", "2"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--garbage", "1.5"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--task-di", "E0000401"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--task-di", "E0000305"}, CSimOptions::Invalid},  // no such task
        {{"--listen", "0", "--max-frame", "23"}, CSimOptions::Invalid},
        {{"--listen", "0", "--max-frame", "65544"}, CSimOptions::Invalid},
        {{"--listen", "0", "--password", "00112233"}, CSimOptions::Invalid},
        {{"--listen", "0", "--password", "00112233445566778899AABBCCDDEEXX"}, CSimOptions::Invalid},
        {{"--listen", "0", "--file-dir", ""}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "0:self:0:E0000130"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "255:self:0:E0000130"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:both:0:E0000130"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:self:2041:E0000130"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:self:3-1:E0000130"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:self:0:E000013G"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:self:0:E0000130:15s"}, CSimOptions::Invalid},
        {{"--listen", "0", "--task", "5:self:0"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--listen", "5001"}, CSimOptions::Invalid},
        {{"--listen", "5001", "--count", "3"}, CSimOptions::Invalid},
        {{"--serial", "/dev/ttyS0", "--udp"}, CSimOptions::Invalid},
        {{"--connect", "127.0.0.1:5000", "--frobnicate"}, CSimOptions::Invalid},
    };
    // Joins the words into one line for SCOPED_TRACE, so a failing row names its own command line.
    for (const auto& row : rows) {
        std::string line;
        for (const std::string& w : row.words) line += w + " ";
        SCOPED_TRACE(line);
        CSimOptions options;
        std::string error;
        EXPECT_EQ(Parse(row.words, options, error), row.result);
        // An error message is set exactly when the result is Invalid; Help leaves it empty just as
        // Run does.
        EXPECT_EQ(error.empty(), row.result != CSimOptions::Invalid);
    }
    // Parses one valid line and checks that values reach their fields: host and port are split
    // from "host:port" and the alarm DI is read as hex.
    CSimOptions options;
    std::string error;
    ASSERT_EQ(Parse({"--connect", "127.0.0.1:5000", "--udp", "--count", "100", "--heartbeat", "10", "--alarm-di",
                     "E200002D", "--slow", "5"},
                    options, error),
              CSimOptions::Run);
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, 5000);
    EXPECT_TRUE(options.udp);
    EXPECT_EQ(options.count, 100);
    EXPECT_EQ(options.heartbeatSeconds, 10);
    EXPECT_EQ(options.alarmDi, 0xE200002Du);
    EXPECT_EQ(options.faults.slowMs, 5);

    // The password is given as 32 hex digits without spaces and printed back as 16 spaced bytes.
    CSimOptions tasks;
    ASSERT_EQ(Parse({"--listen", "0", "--max-frame", "64", "--password", "00112233445566778899AABBCCDDEEFF", "--task",
                     "5:defined:1-3,9:E0800002,E0800003:1h", "--task", "1:self:2,1:E0000130"},
                    tasks, error),
              CSimOptions::Run);
    EXPECT_EQ(tasks.maxFrameBytes, 64u);
    EXPECT_EQ(BytesToHexA(tasks.password), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    ASSERT_EQ(tasks.tasks.size(), 4u);  // the defaults 1 (replaced), 2, 3 and the new 5
    // The DA values follow from the points given: point 1 is 0x0101 and point 2 is 0x0102, so each
    // point sets one bit under a group byte.
    EXPECT_EQ(tasks.tasks[0].das, (std::vector<std::uint16_t>{0x0102, 0x0101}));  // 2 then 1: two DAs
    const SSimTask& five = tasks.tasks[3];
    EXPECT_EQ(five.number, 5);
    EXPECT_TRUE(five.taskDefined);
    // By the same scheme, points 1-3 share group 0x01 with bits 0x07, and point 9 starts the next
    // group as 0x0201.
    EXPECT_EQ(five.das, (std::vector<std::uint16_t>{0x0107, 0x0201}));
    EXPECT_EQ(five.dis, (std::vector<std::uint32_t>{0xE0800002u, 0xE0800003u}));
    // The period "1h" comes out as 3600 seconds.
    EXPECT_EQ(five.PeriodSeconds(), 3600);
}

TEST(SimOptions, SourceAddressesStepOverNetworkAndBroadcastEnds) {
    CSimOptions options;
    std::string error;
    ASSERT_EQ(Parse({"--connect", "127.0.0.1:5000", "--source-base", "127.0.0.2", "--count", "600"}, options, error),
              CSimOptions::Run);
    const struct {
        int index;
        const char* address;
    } rows[] = {{0, "127.0.0.2"}, {252, "127.0.0.254"}, {253, "127.0.1.1"}, {506, "127.0.1.254"}, {507, "127.0.2.1"}};
    for (const auto& row : rows) {
        const std::uint32_t a = options.SourceAddress(row.index);
        // Writes the address as a dotted quad, starting from the high byte.
        const std::string text = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                                 std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
        EXPECT_EQ(text, row.address) << row.index;
    }
    // With no --source-base given, SourceAddress returns 0 for any index.
    CSimOptions none;
    EXPECT_EQ(none.SourceAddress(5), 0u);
    // "--task " carries a trailing space so that it cannot be matched by "--task-di" or
    // "--task-every" in the help text.
    for (const char* option : {"--lose-sections", "--max-frame", "--password", "--task ", "--file-dir"})
        EXPECT_NE(CSimOptions::HelpText().find(option), std::string::npos) << option;
}

}  // namespace
