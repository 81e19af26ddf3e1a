#pragma once
// One simulated field terminal, without any socket: it logs in, heartbeats, reports on its own,
// and answers the master's requests from its parameter store, its catalogue and its file store.
// The transport feeds it bytes and link events with a millisecond clock and sends what it hands
// back, so the same terminal runs over TCP, UDP, a serial line or a unit test.
//
// Link states:
//   Offline --link up--> LoginWait --confirmed--> Online --heartbeat misses / denial--> ...
//   LoginWait --denied--> LoginPause --retry time--> LoginWait;  LoginWait --silence--> LoginWait (resent)
//   any --link down--> Offline

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "sim/CSimFileStore.h"
#include "sim/CSimFrameBuilder.h"
#include "sim/CSimSplitter.h"

class CSimCatalog;

struct SSimTerminalConfig {
    std::uint32_t areaCode = 440100;
    std::uint32_t termAddr = 1;
    int heartbeatSeconds = 60;
    int answerTimeoutSeconds = 10;  // wait for the confirmation of a login, heartbeat or report
    int retrySeconds = 10;          // pause after a denial before logging in again
    int heartbeatMisses = 3;        // heartbeats in a row without an answer before a new login
    bool closedLoop = false;        // the next heartbeat goes out as soon as one is confirmed
    int alarmSeconds = 0;           // report an alarm this often (0: never)
    int taskSeconds = 0;            // report task data this often (0: never)
    std::uint32_t alarmDi = 0xE2000001u;
    std::uint32_t taskDi = 0xE0000301u;
    // Misbehaviour towards the master's requests.
    int lateAnswerMs = 0;          // every answer waits this long
    double noAnswerRate = 0.0;     // share of requests left without an answer
    double lostSectionRate = 0.0;  // share of file sections ignored as if never received
    std::uint32_t seed = 1;
};

/// What a terminal did, summed over a fleet at the end.
struct SSimCounters {
    std::uint64_t loginsSent = 0;
    std::uint64_t loginsConfirmed = 0;
    std::uint64_t heartbeatsSent = 0;
    std::uint64_t heartbeatsConfirmed = 0;
    std::uint64_t reportsSent = 0;
    std::uint64_t reportsConfirmed = 0;
    std::uint64_t denials = 0;
    std::uint64_t requests = 0;
    std::uint64_t answersSent = 0;
    std::uint64_t answersWithheld = 0;
    std::uint64_t sectionsLost = 0;
    std::uint64_t errors = 0;  // silences, unreadable or unexpected frames, dropped bytes

    SSimCounters& operator+=(const SSimCounters& other);
};

class CSimTerminal {
public:
    enum class State { Offline, LoginWait, LoginPause, Online };
    static constexpr std::int64_t kNever = INT64_MAX;
    /// Data units of one answer stop before the user data would pass this many bytes.
    static constexpr std::size_t kMaxUserData = 16000;

    CSimTerminal(const SSimTerminalConfig& config, const CSimCatalog& catalog);

    /// The link is up: the login goes out at once.
    void OnLinkUp(std::int64_t nowMs, std::vector<bstring>& out);
    /// The link is gone: waits, pending answers and half-received frames are dropped.
    void OnLinkDown();
    /// Received bytes in any pieces; answers go to `out`.
    void OnBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs, std::vector<bstring>& out);
    /// One complete frame from the master.
    void OnFrame(const bstring& frame, std::int64_t nowMs, std::vector<bstring>& out);
    /// Time-outs, heartbeats, reports and late answers that are due by `nowMs`.
    void OnTimer(std::int64_t nowMs, std::vector<bstring>& out);
    /// The logout frame when logged in (nothing otherwise); the terminal goes offline.
    void Stop(std::vector<bstring>& out);

    /// The earliest time OnTimer has something to do; kNever when nothing waits.
    std::int64_t NextWake() const;

    State GetState() const { return m_state; }
    const SSimCounters& Counters() const { return m_counters; }
    const SSimTerminalConfig& Config() const { return m_config; }
    const CSimFileStore& Files() const { return m_files; }
    /// The stored or factory value of a parameter (DA raw value, DI); false for an unknown DI.
    bool ReadValue(std::uint16_t da, std::uint32_t di, bstring& out) const;

private:
    enum class LinkWait { None, Login, Heartbeat };

    std::uint8_t NextSeq();
    void SendLogin(std::int64_t nowMs, std::vector<bstring>& out);
    void SendHeartbeat(std::int64_t nowMs, std::vector<bstring>& out);
    void SendReport(std::uint8_t afn, std::int64_t nowMs, std::vector<bstring>& out);
    void OnConfirmation(const SimFrame::SSimRequest& req, std::int64_t nowMs);
    void OnRequest(const SimFrame::SSimRequest& req, std::int64_t nowMs, std::vector<bstring>& out);
    void Deliver(bstring frame, std::int64_t nowMs, std::vector<bstring>& out);

    // Answers by AFN; each answers an empty frame when it has nothing to send.
    bstring AnswerWrite(const SimFrame::SSimRequest& req);
    bstring AnswerRead(const SimFrame::SSimRequest& req);
    bstring AnswerHistory(const SimFrame::SSimRequest& req);
    bstring AnswerRecords(const SimFrame::SSimRequest& req);
    bstring AnswerValues(const SimFrame::SSimRequest& req, std::size_t stride);
    bstring AnswerTask(const SimFrame::SSimRequest& req);
    bstring AnswerFile(const SimFrame::SSimRequest& req);
    bstring Confirm(const SimFrame::SSimRequest& req, bool positive) const;
    bstring Answer(const SimFrame::SSimRequest& req, const bstring& units) const;

    CDateTime ClockNow() const;
    bool TimeLabelExpired(const bstring& label) const;
    bool Roll(double rate);

    SSimTerminalConfig m_config;
    const CSimCatalog& m_catalog;
    CSimFrameBuilder m_builder;
    CSimSplitter m_splitter;
    CSimFileStore m_files;
    std::minstd_rand m_random;  // small state: a fleet holds one per terminal

    State m_state = State::Offline;
    LinkWait m_linkWait = LinkWait::None;
    std::int64_t m_tLinkDeadline = kNever;  // confirmation wait or login pause
    std::int64_t m_tNextHeartbeat = kNever;
    int m_iHeartbeatMisses = 0;
    int m_iReportsWaiting = 0;
    std::int64_t m_tReportDeadline = kNever;
    std::int64_t m_tNextAlarm = kNever;
    std::int64_t m_tNextTask = kNever;
    int m_iSeq = 0;
    std::int64_t m_tClockOffset = 0;                                         // seconds the master moved the clock by
    std::map<std::pair<std::uint16_t, std::uint32_t>, bstring> m_mapValues;  // written parameters
    std::vector<std::pair<std::int64_t, bstring>> m_vecLate;                 // answers held back, by due time
    SSimCounters m_counters;
};
