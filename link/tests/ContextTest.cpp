/*
 * Unit tests of a link's context and of the named-message registry. They cover the sequence
 * counters and frame-count bit, the frame lists and chunked sending, the address texts, the reset
 * done before a context is reused, and the byte buffers with their counts. The message tests check
 * id registration across threads and posting to a target. Each test builds its own context; only
 * registered names persist, in the process-wide registry.
 */
#include <gtest/gtest.h>

#include "link/CClientContext.h"
#include "link/WindowMessage.h"
#include "platform/Text.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Builds a byte string from a brace list, so expected frames read as their bytes.
bstring Frame(std::initializer_list<std::uint8_t> bytes) {
    return bstring(bytes);
}

// An argument of 1 answers the current number and advances it, while 0 only answers it. Sixteen
// calls give 0 to 15, and the seventeenth gives 0 again and leaves 1 for the two peeks.
TEST(ClientContext, SequenceCountersWrapAtSixteen) {
    CClientContext ctx(7, L"");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx.GetSeqID(1), i);
    EXPECT_EQ(ctx.GetSeqID(1), 0);
    EXPECT_EQ(ctx.GetSeqID(0), 1);
    EXPECT_EQ(ctx.GetSeqID(0), 1);

    // The passive counter starts at 0xFF, which it answers once before stepping to 0; after
    // answering 0 to 15 it has wrapped to 0 again.
    EXPECT_EQ(ctx.GetPassiveSeqID(1), 0xFF);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx.GetPassiveSeqID(1), i);
    EXPECT_EQ(ctx.GetPassiveSeqID(0), 0);
}

// With Fcv 0 the bit stays 0 however often it is read. With Fcv 1 each read answers the bit and
// flips it, starting from 0.
TEST(ClientContext, FcbTogglesOnlyWhileFcvIsSet) {
    CClientContext ctx(7, L"");
    ctx.SetFcv(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx.GetFcb(), 0);
    ctx.SetFcv(1);
    const int expected[] = {0, 1, 0, 1};
    for (int value : expected) EXPECT_EQ(ctx.GetFcb(), value);
}

// Runs one body over three send lists through member pointers. Each list must drop empty frames,
// hand frames out first in, first out, and answer 0 once empty.
TEST(ClientContext, FrameListsIgnoreEmptyFramesAndKeepOrder) {
    struct SRow {
        const char* name;
        void (CClientContext::*add)(bstring);
        int (CClientContext::*top)(bstring&);
    };
    const SRow rows[] = {
        {"send", &CClientContext::AddFrameToSendList, &CClientContext::GetTopSendDataBuffer},
        {"output send", &CClientContext::AddFrameToOutputSenList, &CClientContext::GetTopOutputSendDataBuffer},
        {"task send", &CClientContext::AddTaskFrameToSendList, &CClientContext::GetTopTaskSendDataBuffer},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CClientContext ctx(1, L"");
        (ctx.*row.add)(bstring());
        (ctx.*row.add)(Frame({1}));
        (ctx.*row.add)(bstring());
        (ctx.*row.add)(Frame({2, 3}));
        bstring out = Frame({9});
        EXPECT_EQ((ctx.*row.top)(out), 1);
        EXPECT_EQ(out, Frame({1}));
        EXPECT_EQ((ctx.*row.top)(out), 1);
        EXPECT_EQ(out, Frame({2, 3}));
        EXPECT_EQ((ctx.*row.top)(out), 0);
        EXPECT_EQ(out, Frame({2, 3}));  // untouched on an empty list
    }

    // AddFrameToAllRecvList files one frame on all four receive lists and skips an empty frame,
    // while AddFrameToRecvList adds to recvList alone. So recvList holds {5} then {6}, and the
    // others hold only {5}.
    CClientContext ctx(1, L"");
    ctx.AddFrameToAllRecvList(Frame({5}));
    ctx.AddFrameToAllRecvList(bstring());
    ctx.AddFrameToRecvList(Frame({6}));
    for (bstrings* list : {&ctx.recvList, &ctx.alarmRecvList, &ctx.taskRecvList, &ctx.outputRecvList}) {
        bstring out;
        EXPECT_EQ(ctx.GetTopRecvDataBuffer(*list, out), 1);
        EXPECT_EQ(out, Frame({5}));
    }
    bstring out;
    EXPECT_EQ(ctx.GetTopRecvDataBuffer(ctx.recvList, out), 1);
    EXPECT_EQ(out, Frame({6}));
    EXPECT_EQ(ctx.GetTopRecvDataBuffer(ctx.alarmRecvList, out), 0);
}

// A 20000-byte frame under a cap of 8192 goes out as 8192, 8192 and 3616 bytes. The 3-byte and
// 1-byte frames then go out separately, though both would fit in one chunk, and each chunk is also
// kept as the last sent data.
TEST(ClientContext, GetBufferToSendCutsLongFramesAndNeverMergesFrames) {
    CClientContext ctx(1, L"");
    bstring big(20000, 0xAB);
    ctx.AddFrameToSendList(big);
    ctx.AddFrameToSendList(Frame({1, 2, 3}));
    ctx.AddFrameToSendList(Frame({4}));
    const std::size_t sizes[] = {8192, 8192, 3616, 3, 1};
    for (std::size_t size : sizes) {
        const bstring chunk = ctx.GetBufferToSend(8192);
        EXPECT_EQ(chunk.size(), size);
        EXPECT_EQ(ctx.GetLastSendData(), chunk);
    }
    EXPECT_TRUE(ctx.GetBufferToSend(8192).empty());
    EXPECT_EQ(ctx.GetLastSendData(), Frame({4}));  // nothing queued: left as it was

    // The last chunk is appended after what is left of the frame in hand.
    ctx.AddFrameToSendList(Frame({7, 8}));
    ctx.AddFrameToSendList(Frame({9}));
    // A cap of 1 sends {7} and keeps {8} in hand.
    EXPECT_EQ(ctx.GetBufferToSend(1), Frame({7}));
    ctx.SetLastSendDataToCurrentSendBuffer();
    EXPECT_EQ(ctx.GetBufferToSend(8192), Frame({8, 7}));
    EXPECT_EQ(ctx.GetBufferToSend(8192), Frame({9}));
}

// Until a client id is set, the id-or-address text falls back to "ip:port". GetClientIDIP puts the
// bare ip in brackets after whichever of the two applies.
TEST(ClientContext, AddressTexts) {
    CClientContext ctx(1, L"");
    ctx.clientIp = L"10.0.0.5";
    ctx.clientPort = 4001;
    EXPECT_EQ(ctx.GetClientIPort(), L"10.0.0.5:4001");
    EXPECT_EQ(ctx.GetClientIDorIPort(), L"10.0.0.5:4001");
    EXPECT_EQ(ctx.GetClientIDIP(), L"10.0.0.5:4001(10.0.0.5)");
    ctx.SetClientID(L"3201-0001");
    EXPECT_EQ(ctx.GetClientIDorIPort(), L"3201-0001");
    EXPECT_EQ(ctx.GetClientIDIP(), L"3201-0001(10.0.0.5)");

    // The number is read from the trailing digits of the name, several digits included, so ttyS10
    // gives 10; a name without digits, or an empty one, gives 0.
    const struct {
        const wchar_t* name;
        int number;
    } ports[] = {{L"COM3", 3}, {L"/dev/ttyUSB1", 1}, {L"/dev/ttyS10", 10}, {L"/dev/pts/7", 7}, {L"COM", 0}, {L"", 0}};
    for (const auto& row : ports) {
        ctx.clientIp = row.name;
        EXPECT_EQ(ctx.GetComPortNumber(), row.number) << ToUtf8(row.name);
    }
}

// Fills every counter, list and buffer so the reset can be seen; the two casts serve only as
// non-null pointers whose clearing is checked.
TEST(ClientContext, InitClientResetsALinkButKeepsItsAddress) {
    CClientContext ctx(1, L"old");
    ctx.clientIp = L"10.0.0.5";
    ctx.clientPort = 4001;
    ctx.linkKind = 1;
    ctx.currentTask = reinterpret_cast<CWorkTask*>(&ctx);
    ctx.currentCmd = reinterpret_cast<SCmd*>(&ctx);
    ctx.SetLogin(1);
    ctx.SetNeedLogin(0);
    ctx.SetFcv(0);
    ctx.GetSeqID(1);
    ctx.GetPassiveSeqID(1);
    ctx.linkCheckCount = 3;
    ctx.lastLinkCheckTime = 99;
    ctx.SetRecvDataLen(5);
    ctx.SetSendDataLen(6);
    ctx.AddFrameToAllRecvList(Frame({1}));
    ctx.AddFrameToSendList(Frame({1}));
    ctx.AddFrameToOutputSenList(Frame({1}));
    ctx.AddTaskFrameToSendList(Frame({1}));
    ctx.AddDataToRecvBuffer(Frame({1}));
    ctx.AddDataToSendBuffer(Frame({1}));
    ctx.AddDataToSentRawBuffer(Frame({1}));
    ctx.GetBufferToSend(8192);

    // The reset takes the new key 42 and an empty client id and restores the defaults: need login,
    // Fcv 1, station 1 and passive counter 0xFF. It empties every list and buffer, yet keeps the
    // address, port and linkKind.
    ctx.InitClient(42, L"");
    EXPECT_EQ(ctx.socket, 42u);
    EXPECT_EQ(ctx.ioSocket, kInvalidHandle);
    EXPECT_EQ(ctx.GetClientID(), L"");
    // A recycled context must not lead to the old link's task.
    EXPECT_EQ(ctx.currentTask, nullptr);
    EXPECT_EQ(ctx.currentCmd, nullptr);
    EXPECT_EQ(ctx.IsLogin(), 0);
    EXPECT_EQ(ctx.NeedLogin(), 1);
    EXPECT_EQ(ctx.GetFcv(), 1);
    EXPECT_EQ(ctx.GetStationID(), 1);
    EXPECT_EQ(ctx.GetSeqID(0), 0);
    EXPECT_EQ(ctx.GetPassiveSeqID(0), 0xFF);
    EXPECT_EQ(ctx.linkCheckCount, 0);
    EXPECT_EQ(ctx.lastLinkCheckTime, 0);
    EXPECT_EQ(ctx.lastRecvTime, 0);
    EXPECT_EQ(ctx.GetRecvSendDataString(), L"0|0");
    for (bstrings* list : {&ctx.sendList, &ctx.recvList, &ctx.outputSendList, &ctx.alarmRecvList, &ctx.taskRecvList,
                           &ctx.outputRecvList, &ctx.taskSendList})
        EXPECT_TRUE(list->empty());
    for (bstring* buffer : {&ctx.recvBuffer, &ctx.recvRawBuffer, &ctx.sendBuffer, &ctx.lastSendData, &ctx.sentRawBuffer,
                            &ctx.hasSentBuffer})
        EXPECT_TRUE(buffer->empty());
    EXPECT_EQ(ctx.GetClientIPort(), L"10.0.0.5:4001");
    EXPECT_EQ(ctx.linkKind, 1);
}

TEST(ClientContext, ByteBuffersAndCounts) {
    CClientContext ctx(1, L"");
    ctx.now = 1000;
    ctx.AddDataToRecvBuffer(Frame({1, 2, 3, 4}));
    // A null pointer or a negative length adds nothing, and resets by 0 or by a negative count
    // remove nothing, so the buffer still holds {1,2,3,4}.
    ctx.AddDataToRecvBuffer(nullptr, 5);
    ctx.AddDataToRecvBuffer(Frame({5}).data(), -1);
    ctx.ResetRecvDataBuffer(0);
    ctx.ResetRecvDataBuffer(-3);
    EXPECT_EQ(ctx.GetCurrentRecvDataBuffer(), Frame({1, 2, 3, 4}));
    ctx.ResetRecvDataBuffer(3);
    EXPECT_EQ(ctx.GetCurrentRecvDataBuffer(), Frame({4}));
    ctx.ResetRecvDataBuffer(50);  // more than it holds: emptied, nothing read past the end
    EXPECT_TRUE(ctx.GetCurrentRecvDataBuffer().empty());
    // The raw copy is not affected by the resets and is drained by reading it, so the second read
    // is empty.
    EXPECT_EQ(ctx.GetCurrentRecvRawData(), Frame({1, 2, 3, 4}));
    EXPECT_TRUE(ctx.GetCurrentRecvRawData().empty());

    // Reading the sent raw bytes drains them, while the has-sent buffer keeps its own copy.
    ctx.AddDataToSentRawBuffer(Frame({7, 8}));
    EXPECT_EQ(ctx.GetCurrentSentRawData(), Frame({7, 8}));
    EXPECT_TRUE(ctx.GetCurrentSentRawData().empty());
    EXPECT_EQ(ctx.GetHasSentDataBuffer(), Frame({7, 8}));

    // Each non-zero length stamps its time with ctx.now, 1000 here. The text is the received
    // count, a bar, then the sent count.
    ctx.SetRecvDataLen(10);
    ctx.SetSendDataLen(4);
    EXPECT_EQ(ctx.lastRecvTime, 1000);
    EXPECT_EQ(ctx.lastSendTime, 1000);
    ctx.now = 2000;
    ctx.SetRecvDataLen(0);  // clears the count, keeps the time stamp
    EXPECT_EQ(ctx.lastRecvTime, 1000);
    EXPECT_EQ(ctx.GetRecvSendDataString(), L"0|4");
    ctx.SetRecvDataLen(0x7FFFFFFF);
    ctx.SetRecvDataLen(2);  // wraps instead of overflowing
    // The count goes 0 + 0x7FFFFFFF + 2 = 0x80000001, which reads back as a negative int.
    EXPECT_EQ(ctx.recvByteCount, static_cast<int>(0x80000001u));
}

// Records posts under its own mutex, since a target may be posted to from any thread.
class CRecordingTarget : public CMessageTarget {
public:
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        posted.push_back({message, wParam, lParam});
    }
    struct SPosted {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex m_mutex;
    std::vector<SPosted> posted;
};

// Each of the ten names gets an id of at least 0xC000 that leads back to the same text; sorting
// and std::unique show that no two names share an id.
TEST(WindowMessage, NamesGiveOneIdPerNameAcrossThreads) {
    const wchar_t* names[] = {L"WM_CLIENT_CONNECT",  L"WM_CLIENT_DISCONNECT", L"WM_CLIENT_DISCONNECT_ALL",
                              L"WM_CLIENT_LOGIN",    L"WM_CLIENT_INIT",       L"WM_CLIENT_RECV_PART",
                              L"WM_CLIENT_RECV",     L"WM_CLIENT_SEND_PART",  L"WM_CLIENT_SEND",
                              L"WM_CLIENT_HEARDBEAT"};
    std::vector<UINT> ids;
    for (const wchar_t* name : names) {
        const UINT id = RegisterWindowMessage(name);
        EXPECT_GE(id, 0xC000u);
        EXPECT_STREQ(GetRegisteredMessageName(id), name);
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // The inline constant, registered during static initialisation, matches a later registration
    // of the same name.
    EXPECT_EQ(WM_CLIENT_RECV, RegisterWindowMessage(L"WM_CLIENT_RECV"));
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
    EXPECT_EQ(RegisterWindowMessage(L""), 0u);

    // Threads registering the same new name at once all get one id.
    std::vector<UINT> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = RegisterWindowMessage(L"WM_TEST_RACE"); });
    for (auto& t : threads) t.join();
    for (UINT id : seen) EXPECT_EQ(id, seen[0]);
}

// A null window and message 0 both answer 0 without posting, so only the third call is recorded,
// with its parameters passed through unchanged.
TEST(WindowMessage, PostReachesTheTargetAndANullTargetIsIgnored) {
    CRecordingTarget target;
    EXPECT_EQ(PostMessage(nullptr, WM_CLIENT_CONNECT, 1, 2), 0);
    EXPECT_EQ(PostMessage(&target, 0, 1, 2), 0);
    EXPECT_EQ(PostMessage(&target, WM_CLIENT_DISCONNECT, 5, -1), 1);
    ASSERT_EQ(target.posted.size(), 1u);
    EXPECT_EQ(target.posted[0].message, WM_CLIENT_DISCONNECT);
    EXPECT_EQ(target.posted[0].wParam, 5u);
    EXPECT_EQ(target.posted[0].lParam, -1);
}

}  // namespace
