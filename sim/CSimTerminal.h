#pragma once
// One simulated field terminal, without any socket: it logs in, heartbeats, reports on its own,
// and answers the master's requests from its parameter store, its tasks, its catalogue and its
// file store. The transport feeds it bytes and link events with a millisecond clock and sends what
// it hands back, so the same terminal runs over TCP, UDP, a serial line or a unit test.
//
// An answer longer than one frame (--max-frame) goes out in several: the first with FIR, the last
// with FIN, numbered upwards from the request's sequence number; history points and task records
// are never cut, and every frame holds whole data units that read on their own.
//
// Link states:
//   Offline --link up--> LoginWait --confirmed--> Online --heartbeat misses / denial--> ...
//   LoginWait --denied--> LoginPause --retry time--> LoginWait;  LoginWait --silence--> LoginWait (resent)
//   any --link down--> Offline

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "sim/CSimFileStore.h"
#include "sim/CSimFrameBuilder.h"
#include "sim/CSimSplitter.h"
#include "sim/CSimTask.h"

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
    double lostSectionRate = 0.0;  // share of file sections ignored as if never received (each once at most)
    bool chatty = false;           // before each answer, frames that answer nothing (ChatterBefore)
    std::uint32_t seed = 1;
    std::size_t maxFrameBytes = 8192;  // longest frame sent; longer answers go out in several
    bstring password;                  // 16 bytes a write must carry; empty: writes are not checked
    std::vector<SSimTask> tasks = SSimTask::Defaults();
    std::string fileDir;  // each completed file is written to DIR/<terminal>/<name>; empty: kept in memory only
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
    /// Data units of one answer (over all its frames) stop before they would pass this many bytes.
    static constexpr std::size_t kMaxAnswerBytes = 1u << 20;
    /// History points of one unit, and task records of one answer, stop at this many.
    static constexpr int kMaxRecords = 4096;
    /// Result code of a write refused for its password.
    static constexpr std::uint8_t kCodeBadPassword = 3;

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
    bool ReadValue(std::uint16_t da, std::uint32_t di, bstring& out) const { return ReadValueAt(da, di, nullptr, out); }
    /// The normal task with this number, or null.
    const SSimTask* FindTask(int number) const;
    /// The path a completed file was written to (empty before the first, or without a file folder).
    const std::string& LastSavedFile() const { return m_strSavedFile; }

private:
    enum class LinkWait { None, Login, Heartbeat };

    std::uint8_t NextSeq();
    void SendLogin(std::int64_t nowMs, std::vector<bstring>& out);
    void SendHeartbeat(std::int64_t nowMs, std::vector<bstring>& out);
    void SendReport(std::uint8_t afn, std::int64_t nowMs, std::vector<bstring>& out);
    void OnConfirmation(const SimFrame::SSimRequest& req, std::int64_t nowMs);
    void OnRequest(const SimFrame::SSimRequest& req, std::int64_t nowMs, std::vector<bstring>& out);
    void Deliver(bstring frame, std::int64_t nowMs, std::vector<bstring>& out);

    using Pieces = std::vector<SimFrame::SSimPiece>;

    // Answers by AFN: the frames to send, none when there is nothing to send.
    std::vector<bstring> AnswerWrite(const SimFrame::SSimRequest& req);
    std::vector<bstring> AnswerRead(const SimFrame::SSimRequest& req);
    std::vector<bstring> AnswerHistory(const SimFrame::SSimRequest& req);
    std::vector<bstring> AnswerRecords(const SimFrame::SSimRequest& req);
    std::vector<bstring> AnswerTask(const SimFrame::SSimRequest& req);
    std::vector<bstring> AnswerEcho(const SimFrame::SSimRequest& req, bool relay);
    std::vector<bstring> AnswerFile(const SimFrame::SSimRequest& req);
    std::vector<bstring> Confirm(const SimFrame::SSimRequest& req, bool positive) const;
    /// What a chatty terminal sends before `answer`'s first frame: frames that answer nothing.
    std::vector<bstring> ChatterBefore(const SimFrame::SSimRequest& req, const bstring& answer);
    /// The answer frames for `pieces`; a denial when there are none.
    std::vector<bstring> Answer(const SimFrame::SSimRequest& req, const Pieces& pieces) const;

    std::uint8_t WriteResult(std::uint16_t da, std::uint32_t di, const bstring& data);
    bool WriteTask(std::uint32_t di, const bstring& data);
    bool ReadValueAt(std::uint16_t da, std::uint32_t di, const CDateTime* at, bstring& out) const;
    bool RelayValue(std::uint16_t da, std::uint32_t di, const CDateTime* at, bstring& out) const;
    bstring TaskRecord(const SSimTask& task, const CDateTime& at) const;
    bool ReportTask(std::int64_t nowMs, std::vector<bstring>& out);
    void SaveFileWhenComplete(bool wasComplete);

    CDateTime ClockNow() const;
    bool TimeLabelExpired(const bstring& label) const;
    bool Roll(double rate);
    std::size_t MaxUnitsPerFrame() const;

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
    // What relayed devices (AFN 10) and user-defined data (AFN 15) hold, by AFN, point and DI.
    std::map<std::tuple<std::uint8_t, std::uint16_t, std::uint32_t>, bstring> m_mapForwarded;
    std::map<int, SSimTask> m_mapTasks;  // normal tasks by number
    std::string m_strSavedFile;
    std::set<int> m_setLostSections;                          // sections of the current file lost once already
    std::vector<std::pair<std::int64_t, bstring>> m_vecLate;  // answers held back, by due time
    SSimCounters m_counters;
};
