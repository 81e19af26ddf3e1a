// Hostile byte streams against the master station over loopback: a link that announces the
// longest frame and then dribbles, megabytes of garbage before a login, and datagrams of every
// size. The master must stay up, keep the other links going, and still find the valid frames.

#include "sim/tests/FaultSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Fault;

// The longest frame the 16-bit length allows: 0xFFFF user bytes in a frame of 65,543.
constexpr std::size_t kLongestFrame = 0xFFFF + 8;

TEST(FaultStream, LinkAnnouncingTheLongestFrameDelaysNoOtherLink) {
    CTempFolder root;
    CServeChild serve;
    ASSERT_TRUE(serve.Start(root.Path(), {"--tcp"}));
    const int port = serve.WaitReady();
    ASSERT_GT(port, 0) << serve.ReadyLine();

    // 68 FF FF FF FF 68: both lengths agree on 0xFFFF, so the master must hold this link's bytes
    // until 65,543 have come. Most of them come at once, the rest one a second.
    CRawLink slow;
    ASSERT_TRUE(slow.Open("127.4.0.1", port));
    bstring start{0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0x68};
    start += bstring(60000, 0x00);
    ASSERT_TRUE(slow.Send(start));
    // The raw-byte log shows when the master has taken them (three characters a byte).
    ASSERT_TRUE(WaitFor([&] { return ReadLogs(serve.Logs(), "RawStreamData-").size() > 3 * start.size(); },
                        std::chrono::seconds(10)));
    const long rssHolding = ResidentKiB(serve.Pid());

    std::atomic<int> dribbled{0};
    std::atomic<long> rssPeak{rssHolding};
    std::thread dribble([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::uint8_t zero = 0;
            if (slow.Send(&zero, 1)) ++dribbled;
            rssPeak = std::max(rssPeak.load(), ResidentKiB(serve.Pid()));
        }
    });
    // Meanwhile another terminal logs in and heartbeats every second; every confirmation must
    // come within 2 s, or the terminal counts an error.
    const SFleetRun other = RunFleet(port, {"--count", "1", "--first-address", "7", "--source-base", "127.4.0.2",
                                            "--heartbeat", "1", "--answer-timeout", "2", "--duration", "3.5"});
    dribble.join();

    EXPECT_EQ(dribbled.load(), 4);
    EXPECT_EQ(other.totals.counters.loginsConfirmed, 1u);
    EXPECT_GE(other.totals.counters.heartbeatsConfirmed, 2u);
    EXPECT_EQ(other.totals.counters.errors, 0u);
    EXPECT_EQ(other.totals.linksLost + other.totals.connectFailures, 0u);
    // The slow link costs its own buffer and nothing per byte: 4 MiB of slack for the other
    // link's records and the allocator.
    EXPECT_LE(rssPeak.load(), rssHolding + 4 * 1024) << "holding " << rssHolding << " KiB";

    // Once the announced length has passed, the bytes fail the frame test and the link finds
    // the login that follows them.
    const std::size_t sent = start.size() + 4;
    ASSERT_TRUE(slow.Send(bstring(kLongestFrame - sent, 0x00) + LinkFrame(SimFrame::kDiLogin, 8)));
    EXPECT_TRUE(slow.WaitConfirmation(std::chrono::seconds(10)));
    EXPECT_EQ(serve.Stop(), 0);
}

// `size` bytes of garbage: random bytes with many stray 0x68, and now and then a whole header
// 68 L L 68 whose lengths agree (the splitter then waits for L + 8 bytes before it can reject
// it). The last stretch, longer than any frame, holds no 0x68, so that no candidate that opens
// in the garbage can reach the frame sent after it.
bstring Garbage(std::size_t size) {
    std::minstd_rand random(6);
    bstring bytes(size, 0x00);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned r = random();
        bytes[i] = (r % 32 == 0) ? 0x68 : static_cast<std::uint8_t>(r >> 8);
    }
    for (std::size_t at = 1000; at + 6 < size; at += 65536) {
        const auto len = static_cast<std::uint16_t>(16 + random() % 0xFFF0);
        const bstring head{0x68,
                           static_cast<std::uint8_t>(len),
                           static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(len),
                           static_cast<std::uint8_t>(len >> 8),
                           0x68};
        std::copy(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::size_t i = size - (kLongestFrame + 4096); i < size; ++i)
        if (bytes[i] == 0x68) bytes[i] = 0x00;
    return bytes;
}

TEST(FaultStream, LoginAfterTenMegabytesOfGarbageIsConfirmed) {
    CTempFolder root;
    CServeChild serve;
    ASSERT_TRUE(serve.Start(root.Path(), {"--tcp"}));
    const int port = serve.WaitReady();
    ASSERT_GT(port, 0) << serve.ReadyLine();

    CRawLink link;
    ASSERT_TRUE(link.Open("127.4.0.3", port));
    const bstring garbage = Garbage(10u << 20);
    const auto begin = Clock::now();
    ASSERT_TRUE(link.Send(garbage + LinkFrame(SimFrame::kDiLogin, 9)));
    // Not a timing test: a splitter that rescans what it holds would take hours over this, one
    // that is linear in the bytes takes seconds, with the sanitizers too.
    EXPECT_TRUE(link.WaitConfirmation(std::chrono::seconds(20)));
    std::printf("10 MiB of garbage and a login: confirmed after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - begin).count());
    EXPECT_EQ(serve.Stop(), 0);
}

// One datagram of `size` bytes: a whole frame (an answer with current data, padded) from 24
// bytes on, random bytes without 0x68 below that.
bstring Datagram(std::size_t size, std::minstd_rand& random) {
    if (size < 24) {
        bstring bytes(size, 0x00);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 0x68);
        return bytes;
    }
    const CSimFrameBuilder builder(440100, 10);
    return builder.Build(SimFrame::kCtrlAnswer, 0, ZelFrame::kAfnReadCurrent, SimFrame::SeqByte(1, false),
                         SimFrame::Unit(0, 0xE0000130u, bstring(size - 24, 0x33)));
}

TEST(FaultStream, DatagramsOfEverySizeLeaveTheMasterServing) {
    CTempFolder root;
    CServeChild serve;
    ASSERT_TRUE(serve.Start(root.Path(), {"--udp"}));
    const int port = serve.WaitReady();
    ASSERT_GT(port, 0) << serve.ReadyLine();

    // Every size up to 1,024 (all the small and odd cases, whole frames from 24 bytes), then a
    // stride through the rest with the receive size and the largest datagrams on their edges.
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 1024; ++size) sizes.push_back(size);
    for (std::size_t size = 1024 + 509; size < 65506; size += 509) sizes.push_back(size);
    for (std::size_t size : {8191, 8192, 8193, 65506, 65507}) sizes.push_back(size);
    std::sort(sizes.begin(), sizes.end());

    CRawLink peer;
    ASSERT_TRUE(peer.Open("127.5.0.1", port, true));
    std::minstd_rand random(4);
    for (std::size_t size : sizes) {
        const bstring datagram = Datagram(size, random);
        ASSERT_EQ(datagram.size(), size);
        ASSERT_TRUE(peer.Send(datagram)) << size << ": " << std::strerror(errno);
        // A short breath now and then, so that most datagrams find room in the master's queue.
        if (size % 64 == 0 || size > 1024) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(serve.Alive());

    // The same peer logs in: whatever its datagrams left behind must not hold the login back.
    // Datagrams may be lost, so the login is sent up to three times.
    bool confirmed = false;
    for (int attempt = 0; attempt < 3 && !confirmed; ++attempt) {
        ASSERT_TRUE(peer.Send(LinkFrame(SimFrame::kDiLogin, 10, attempt)));
        confirmed = peer.WaitConfirmation(std::chrono::seconds(3));
    }
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(serve.Alive());
    EXPECT_EQ(serve.Stop(), 0);
}

}  // namespace
