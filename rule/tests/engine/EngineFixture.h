#pragma once
// The engine under test without sockets: a small link host that records what would be sent and
// keeps the links, windows that record what is posted, a temporary home folder with its settings
// file, and the engine's clocks set by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/CClientContext.h"
#include "link/CLinkHost.h"
#include "link/CRuleBase.h"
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

/// The engine's link host in the tests: links it files itself, sends it records, releases that
/// reset the link and tell the rule, and a walk that takes each link's lock as the server's does.
class CFakeLinkHost : public CLinkHost {
public:
    struct SSent {
        CClientContext* ctx;
        bstring frame;
    };
    /// The rule that hears of releases; it is given this host.
    void Attach(CRuleBase* rule);
    /// A live link of `kind` filed under a new key, with its address.
    CClientContext* AddLink(int kind, const tstring& ip, int port);
    /// Whether the link is still live (not released).
    bool IsLive(CClientContext* ctx);

    int SendData(CClientContext* ctx, bstring frame) override;
    int SendData(CClientContext* ctx) override;
    int DisconnectAndReleaseClient(CClientContext* ctx, int lingerMode, int flag) override;
    CClientContext* IsClientExsit(const tstring& ipPort) override;
    void ForEachLink(const std::function<void(CClientContext*)>& visit) override;
    void SetMarkIP(int markIp) override { m_iMarkIp = markIp; }
    int GetMarkIP() const { return m_iMarkIp.load(); }

    std::vector<SSent> Sent();
    /// The frames sent to `ctx`, and forgets them.
    std::vector<bstring> TakeSent(CClientContext* ctx);

private:
    std::mutex m_mutex;
    std::vector<SSent> m_sent;
    std::map<unsigned, CClientContext*> m_links;
    std::vector<std::unique_ptr<CClientContext>> m_owned;
    unsigned m_uNextKey = 100;
    CRuleBase* m_pRule = nullptr;
    std::atomic<int> m_iMarkIp{1};
};

/// The engine's clocks in the tests: the engine clock set by hand, and a wall clock that is the
/// system's until a test pins it.
class CTestClock : public CEngineClock {
public:
    std::int64_t WallNow() const override {
        const std::int64_t pinned = m_tWall.load();
        return pinned != 0 ? pinned : CEngineClock::WallNow();
    }
    void PinWall(std::int64_t seconds) { m_tWall = seconds; }

private:
    std::atomic<std::int64_t> m_tWall{0};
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
    /// Appends bytes to the link's receive buffer and runs OnRecv under the link's lock.
    int Receive(CClientContext* ctx, const bstring& bytes);
    /// Runs OnPreTick and OnTick under the link's lock, as the tick thread does.
    int Tick(CClientContext* ctx);
    /// Sets the engine clock.
    void SetClock(std::int64_t seconds) { m_clock.Set(seconds); }
    std::int64_t Clock() const { return m_clock.Now(); }
    /// Advances the engine clock second by second up to `seconds` later, ticking once per step.
    void RunFor(CClientContext* ctx, int seconds);
    /// Logs the link in with a confirmed login and forgets the traffic.
    void LogIn(CClientContext* ctx);

    tstring m_strHome;
    CTestClock m_clock;
    CFakeLinkHost m_host;
    CZelRule m_rule;
    CRecordingTarget m_terminalList;
    CRecordingTarget m_output;
    CRecordingTarget m_alarm;
    CRecordingTarget m_task;
    CRecordingTarget m_dataShow;
};
