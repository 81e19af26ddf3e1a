#pragma once
// The engine under test without sockets: a link server that records what would be sent, windows
// that record what is posted, links made by the server's own client manager, a temporary home
// folder with its settings file, and the engine clock set by hand.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/WindowMessage.h"
#include "platform/Bytes.h"
#include "rule/CFrameParser.h"
#include "rule/CTaskList.h"
#include "rule/CZelRule.h"

inline bstring Hex(const std::string& text) {
    bstring bytes;
    HexToBytes(text, bytes);
    return bytes;
}

/// 68 L L 68 + user data + CS 16, with L and CS computed.
bstring WrapUserData(const bstring& user);

/// An uplink frame (DIR 1) from terminal `address` (6 bytes hex, e.g. "00 01 44 01 00 00"): C,
/// address, MSA, AFN, SEQ, then DA/DI/data as hex.
bstring TerminalFrame(std::uint8_t ctrl, const std::string& address, std::uint8_t msa, std::uint8_t afn,
                      std::uint8_t seq, const std::string& fromDa);

/// Address 440100/1 as the frames carry it, and its identity text.
inline const std::string kAddr1 = "00 01 44 01 00 00";
inline const wchar_t* const kId1 = L"440100000001";

/// Login, heartbeat from terminal 440100/1 (C 0xC9: DIR 1, PRM 1, function 9).
bstring LoginFrame(std::uint8_t seq = 0x71);
bstring HeartbeatFrame(std::uint8_t seq = 0x72);

class CRecordingServer : public CIocpServer {
public:
    struct SSent {
        CClientContext* ctx;
        bstring frame;
    };
    int SendData(CClientContext* ctx, bstring frame) override;
    using CIocpServer::SendData;
    std::vector<SSent> Sent();
    /// The frames sent to `ctx`, and forgets them.
    std::vector<bstring> TakeSent(CClientContext* ctx);

private:
    std::mutex m_mutex;
    std::vector<SSent> m_sent;
};

class CRecordingTarget : public CMessageTarget {
public:
    struct SPosted {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::vector<SPosted> Take();
    /// How many of the recorded messages have this id.
    int Count(UINT message);

private:
    std::mutex m_mutex;
    std::vector<SPosted> m_posted;
};

/// Writes `content` (UTF-8) to `path`, creating folders.
void WriteTextFile(const tstring& path, const std::string& content);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// key=value lines for section Vardeko of config/Setting.ini (the file is replaced).
    void WriteSettings(const std::string& lines);
    /// InitRule with the four recording windows (catalogue from the home folder's files).
    void InitRule();
    /// A link of `kind` filed under a new key, with its address set, announced with OnConnect.
    CClientContext* Connect(int kind, const std::string& ip = "10.0.0.5", int port = 4001);
    /// Appends bytes to the link's receive buffer and runs OnRecv under the server lock.
    int Receive(CClientContext* ctx, const bstring& bytes);
    /// Runs OnTick under the server and link locks, as the tick thread does.
    int Tick(CClientContext* ctx);
    /// Sets the engine clock.
    static void SetClock(std::int64_t seconds) { CTaskList::m_tSoftTimer = seconds; }
    static std::int64_t Clock() { return CTaskList::m_tSoftTimer.load(); }
    /// Advances the engine clock second by second up to `seconds` later, ticking once per step.
    void RunFor(CClientContext* ctx, int seconds);
    /// Logs the link in with a confirmed login and forgets the traffic.
    void LogIn(CClientContext* ctx);

    tstring m_strHome;
    CRecordingServer m_server;
    CZelRule m_rule;
    CRecordingTarget m_terminalList;
    CRecordingTarget m_output;
    CRecordingTarget m_alarm;
    CRecordingTarget m_task;
    CRecordingTarget m_dataShow;
    unsigned m_uNextKey = 100;
    std::int64_t m_tSavedClock = 0;
};
