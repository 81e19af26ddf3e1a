#include "sim/CSimTerminal.h"

#include "rule/FrameLayout.h"
#include "sim/CSimCatalog.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace SimFrame;

constexpr std::uint8_t kCtrlConfirm = 0x80;  // PRM 0, acknowledgement
constexpr std::int64_t kMsPerSecond = 1000;
// A history or task read names its range as CC YY MM DD hh mm twice; history and task reads add
// a density byte.
constexpr std::size_t kRangeLen = 12;
constexpr std::size_t kRangeUnitLen = 6 + kRangeLen + 1;
constexpr std::uint32_t kDiTaskBase = 0xE0000300u;
// The longest record a frame can carry: the 16-bit length less C, address, MSA, AFN, SEQ, DA, DI.
constexpr std::size_t kMaxRecordBytes = 65535 - 16;
// A file query answer lists at least this many missing sections, whatever --max-frame says.
constexpr std::size_t kMinQueryNumbers = 64;

// The terminals of a fleet get the seeds N, N + 1, N + 2, ...; the first number a linear
// congruential generator draws from such small, neighbouring seeds is nearly the same for all of them
// (48271 x seed out of 2^31), which put every first heartbeat into the first milliseconds of the
// period. The seed is mixed first (the finaliser of SplitMix64), so neighbouring terminals draw
// unrelated numbers from the start.
std::uint32_t MixedSeed(std::uint32_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z % 2147483646u) + 1;  // the generator's range, never 0
}

bool IsNormalTask(std::uint32_t di) {
    return di >= 0xE0000301u && di <= 0xE00003FEu;
}

// Compares every byte whatever the first difference, so that the time taken tells nothing.
bool SamePassword(const bstring& given, const bstring& expected) {
    if (given.size() != expected.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) difference |= given[i] ^ expected[i];
    return difference == 0;
}

// The DA and DI of the data unit at `pos`, which then moves past them; false when fewer than six
// bytes are left.
bool TakeUnitHead(const bstring& units, std::size_t& pos, std::uint16_t& da, std::uint32_t& di) {
    if (pos + 6 > units.size()) return false;
    da = ReadU16(units, pos);
    di = ReadU32(units, pos + 2);
    pos += 6;
    return true;
}

CDateTime Midnight(const CDateTime& t) {
    return CDateTime(t.GetYear(), t.GetMonth(), t.GetDay(), 0, 0, 0);
}

bstring Time6(const CDateTime& t) {
    return bstring{ToBcd(t.GetSecond()), ToBcd(t.GetMinute()), ToBcd(t.GetHour()),
                   ToBcd(t.GetDay()),    ToBcd(t.GetMonth()),  ToBcd(t.GetYear() % 100)};
}

bstring Year6(const CDateTime& t) {
    return bstring{ToBcd(t.GetYear() / 100), ToBcd(t.GetYear() % 100), ToBcd(t.GetMonth()),
                   ToBcd(t.GetDay()),        ToBcd(t.GetHour()),       ToBcd(t.GetMinute())};
}

// The five-byte minute time of a task group, sent most significant first: YY MM DD hh mm.
bstring Time5Reversed(const CDateTime& t) {
    return bstring{ToBcd(t.GetYear() % 100), ToBcd(t.GetMonth()), ToBcd(t.GetDay()), ToBcd(t.GetHour()),
                   ToBcd(t.GetMinute())};
}

bool ReadBcdFields(const bstring& bytes, std::size_t offset, int count, int* fields) {
    if (bytes.size() < offset + static_cast<std::size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
        fields[i] = FromBcd(bytes[offset + static_cast<std::size_t>(i)]);
        if (fields[i] < 0) return false;
    }
    return true;
}

// ss mm hh DD MM YY
bool DecodeTime6(const bstring& bytes, std::size_t offset, CDateTime& out) {
    int f[6];
    if (!ReadBcdFields(bytes, offset, 6, f)) return false;
    CDateTime t(2000 + f[5], f[4], f[3], f[2], f[1], f[0]);
    if (!t.IsValid()) return false;
    out = t;
    return true;
}

// CC YY MM DD hh mm
bool DecodeYear6(const bstring& bytes, std::size_t offset, CDateTime& out) {
    int f[6];
    if (!ReadBcdFields(bytes, offset, 6, f)) return false;
    CDateTime t(f[0] * 100 + f[1], f[2], f[3], f[4], f[5], 0);
    if (!t.IsValid()) return false;
    out = t;
    return true;
}

// One step of a series of points: whole months, or seconds.
struct SStep {
    std::int64_t seconds = 0;
    int months = 0;
};

// Density codes of a read: 1, 5, 15, 30, 60 minutes, a day, a month; 0 ("actual interval") is the
// terminal's storage interval, 15 minutes. False for the spare codes.
bool DensityStep(std::uint8_t density, SStep& step) {
    static const std::int64_t kSeconds[] = {900, 60, 300, 900, 1800, 3600, 86400};
    if (density > 7) return false;
    step = SStep();
    if (density == 7)
        step.months = 1;
    else
        step.seconds = kSeconds[density];
    return true;
}

SStep TaskStep(const SSimTask& task) {
    SStep step;
    if (task.sampleUnit == SSimTask::Month)
        step.months = task.samplePeriod;
    else
        step.seconds = task.PeriodSeconds();
    if (step.seconds <= 0 && step.months <= 0) step.seconds = 900;
    return step;
}

// A time set back to the step's grid, as the master counts its expected points: to the last whole
// multiple of the step within the day (steps that divide a day), to midnight (whole days), to the
// first of the month (months); other steps only lose the seconds.
CDateTime Align(const CDateTime& t, const SStep& step) {
    if (step.months > 0) return CDateTime(t.GetYear(), t.GetMonth(), 1, 0, 0, 0);
    if (step.seconds % 86400 == 0) return Midnight(t);
    const std::int64_t ofDay = t.GetHour() * 3600 + t.GetMinute() * 60;
    const std::int64_t aligned = 86400 % step.seconds == 0 ? ofDay - ofDay % step.seconds : ofDay;
    return Midnight(t).AddSeconds(aligned);
}

CDateTime Next(const CDateTime& t, const SStep& step) {
    if (step.months == 0) return t.AddSeconds(step.seconds);
    const int index = t.GetYear() * 12 + (t.GetMonth() - 1) + step.months;
    return CDateTime(index / 12, index % 12 + 1, 1, 0, 0, 0);
}

// The point times of a history or task read: from the aligned start, one per step, while before
// the aligned end; at most `cap`. The master expects exactly this many points for its density.
std::vector<CDateTime> PointTimes(const CDateTime& start, const CDateTime& end, const SStep& step, int cap) {
    std::vector<CDateTime> times;
    const CDateTime last = Align(end, step);
    for (CDateTime t = Align(start, step); t < last && static_cast<int>(times.size()) < cap; t = Next(t, step))
        times.push_back(t);
    return times;
}

// The single points a DA names: each point of a DA1 mask in group DA2 is answered in a unit of
// its own. Point 0 (the terminal), all points (FFFF) and a group 0 stand as they are.
std::vector<std::uint16_t> SplitPoints(std::uint16_t da) {
    const std::uint8_t mask = static_cast<std::uint8_t>(da);
    const std::uint8_t group = static_cast<std::uint8_t>(da >> 8);
    if (da == 0xFFFF || group == 0 || mask == 0) return {da};
    std::vector<std::uint16_t> points;
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit)) points.push_back(static_cast<std::uint16_t>((group << 8) | (1 << bit)));
    return points;
}

}  // namespace

SSimCounters& SSimCounters::operator+=(const SSimCounters& o) {
    loginsSent += o.loginsSent;
    loginsConfirmed += o.loginsConfirmed;
    heartbeatsSent += o.heartbeatsSent;
    heartbeatsConfirmed += o.heartbeatsConfirmed;
    reportsSent += o.reportsSent;
    reportsConfirmed += o.reportsConfirmed;
    denials += o.denials;
    requests += o.requests;
    answersSent += o.answersSent;
    answersWithheld += o.answersWithheld;
    sectionsLost += o.sectionsLost;
    errors += o.errors;
    return *this;
}

CSimTerminal::CSimTerminal(const SSimTerminalConfig& config, const CSimCatalog& catalog)
    : m_config(config),
      m_catalog(catalog),
      m_builder(config.areaCode, config.termAddr),
      m_random(MixedSeed(config.seed)) {
    // A task keeps only the DIs this catalogue can lay out; one left with none is not kept.
    for (SSimTask task : config.tasks) {
        std::erase_if(task.dis, [&](std::uint32_t di) { return !catalog.Knows(di); });
        if (task.number >= 1 && task.number <= 254 && !task.dis.empty() && !task.das.empty())
            m_mapTasks[task.number] = task;
    }
    m_config.tasks.clear();  // the map holds them from here on (a fleet keeps thousands of configs)
}

std::uint8_t CSimTerminal::NextSeq() {
    const int seq = m_iSeq;
    m_iSeq = (m_iSeq + 1) & 0x0F;
    return static_cast<std::uint8_t>(seq);
}

bool CSimTerminal::Roll(double rate) {
    if (rate <= 0.0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < rate;
}

CDateTime CSimTerminal::ClockNow() const {
    return CDateTime::Now().AddSeconds(m_tClockOffset);
}

void CSimTerminal::OnLinkUp(std::int64_t nowMs, std::vector<bstring>& out) {
    m_splitter.Clear();
    m_vecLate.clear();
    m_iReportsWaiting = 0;
    m_tReportDeadline = kNever;
    SendLogin(nowMs, out);
}

void CSimTerminal::OnLinkDown() {
    m_state = State::Offline;
    m_linkWait = LinkWait::None;
    m_tLinkDeadline = m_tNextHeartbeat = m_tNextAlarm = m_tNextTask = m_tReportDeadline = kNever;
    m_iReportsWaiting = 0;
    m_iHeartbeatMisses = 0;
    m_vecLate.clear();
    m_splitter.Clear();
}

void CSimTerminal::Stop(std::vector<bstring>& out) {
    if (m_state == State::Online)
        out.push_back(
            m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), false), Unit(0, kDiLogout, {})));
    OnLinkDown();
}

void CSimTerminal::SendLogin(std::int64_t nowMs, std::vector<bstring>& out) {
    // The login carries the protocol version, two BCD bytes; 2013 when the catalogue gives none.
    bstring version;
    if (!m_catalog.DefaultData(kDiLogin, version) || version == bstring(version.size(), 0)) version = {0x13, 0x20};
    out.push_back(
        m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), true), Unit(0, kDiLogin, version)));
    ++m_counters.loginsSent;
    m_state = State::LoginWait;
    m_linkWait = LinkWait::Login;
    m_tLinkDeadline = nowMs + kMsPerSecond * m_config.answerTimeoutSeconds;
    m_tNextHeartbeat = m_tNextAlarm = m_tNextTask = kNever;
}

void CSimTerminal::SendHeartbeat(std::int64_t nowMs, std::vector<bstring>& out) {
    out.push_back(
        m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), true), Unit(0, kDiHeartbeat, {})));
    ++m_counters.heartbeatsSent;
    m_linkWait = LinkWait::Heartbeat;
    m_tLinkDeadline = nowMs + kMsPerSecond * m_config.answerTimeoutSeconds;
}

void CSimTerminal::SendReport(std::uint8_t afn, std::int64_t nowMs, std::vector<bstring>& out) {
    bstring unit;
    const CDateTime now = ClockNow();
    if (afn == kAfnReadAlarm) {
        bstring data;
        if (!ReadValueAt(0, m_config.alarmDi, &now, data)) data = Time6(now);
        unit = Unit(0, m_config.alarmDi, data);
    } else {
        // The record of the reported task at this moment, in the task's own form; nothing when
        // the task is gone (a write made it not valid).
        const SSimTask* task = FindTask(static_cast<int>(m_config.taskDi - kDiTaskBase));
        if (task == nullptr) return;
        unit = Unit(0, m_config.taskDi, TaskRecord(*task, now));
    }
    bstring frame = m_builder.Build(kCtrlReport, 0, afn, SeqByte(NextSeq(), true), unit);
    if (frame.empty()) {
        ++m_counters.errors;  // more than a frame can hold
        return;
    }
    out.push_back(std::move(frame));
    ++m_counters.reportsSent;
    if (m_iReportsWaiting++ == 0) m_tReportDeadline = nowMs + kMsPerSecond * m_config.answerTimeoutSeconds;
}

std::int64_t CSimTerminal::NextWake() const {
    std::int64_t wake = std::min({m_tLinkDeadline, m_tReportDeadline});
    if (m_state == State::Online) {
        if (m_linkWait == LinkWait::None) wake = std::min(wake, m_tNextHeartbeat);
        wake = std::min({wake, m_tNextAlarm, m_tNextTask});
    }
    if (!m_vecLate.empty()) wake = std::min(wake, m_vecLate.front().first);
    return wake;
}

void CSimTerminal::OnTimer(std::int64_t nowMs, std::vector<bstring>& out) {
    while (!m_vecLate.empty() && m_vecLate.front().first <= nowMs) {
        out.push_back(std::move(m_vecLate.front().second));
        m_vecLate.erase(m_vecLate.begin());
        ++m_counters.answersSent;
    }
    if (m_state == State::Offline) return;
    if (m_state == State::LoginPause && nowMs >= m_tLinkDeadline) {
        SendLogin(nowMs, out);
    } else if (m_linkWait != LinkWait::None && nowMs >= m_tLinkDeadline) {
        // Silence: a login goes out again; a heartbeat counts as missed, and enough of them in a
        // row mean the master has forgotten the terminal.
        ++m_counters.errors;
        if (m_linkWait == LinkWait::Login || ++m_iHeartbeatMisses >= m_config.heartbeatMisses) {
            SendLogin(nowMs, out);
        } else {
            m_linkWait = LinkWait::None;
            m_tLinkDeadline = kNever;
        }
    }
    if (m_iReportsWaiting > 0 && nowMs >= m_tReportDeadline) {
        m_counters.errors += static_cast<std::uint64_t>(m_iReportsWaiting);
        m_iReportsWaiting = 0;
        m_tReportDeadline = kNever;
    }
    if (m_state != State::Online) return;
    if (m_linkWait == LinkWait::None && nowMs >= m_tNextHeartbeat) {
        SendHeartbeat(nowMs, out);
        m_tNextHeartbeat = std::max(m_tNextHeartbeat + kMsPerSecond * m_config.heartbeatSeconds, nowMs + 1);
    }
    if (nowMs >= m_tNextAlarm) {
        SendReport(kAfnReadAlarm, nowMs, out);
        m_tNextAlarm = std::max(m_tNextAlarm + kMsPerSecond * m_config.alarmSeconds, nowMs + 1);
    }
    if (nowMs >= m_tNextTask) {
        SendReport(kAfnReadTask, nowMs, out);
        m_tNextTask = std::max(m_tNextTask + kMsPerSecond * m_config.taskSeconds, nowMs + 1);
    }
}

void CSimTerminal::OnBytes(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs,
                           std::vector<bstring>& out) {
    // After a stop the link stays open only for the logout to leave; what the master still sends
    // (the confirmation of the last heartbeat) is no longer this terminal's business.
    if (m_state == State::Offline) return;
    std::vector<bstring> frames;
    const std::size_t droppedBefore = m_splitter.DroppedBytes();
    m_splitter.Feed(bytes, count, frames);
    if (m_splitter.DroppedBytes() != droppedBefore) ++m_counters.errors;
    for (const bstring& frame : frames) OnFrame(frame, nowMs, out);
}

void CSimTerminal::OnFrame(const bstring& frame, std::int64_t nowMs, std::vector<bstring>& out) {
    if (m_state == State::Offline) return;  // stopped: see OnBytes
    SSimRequest req;
    if (!ReadRequest(frame, req) || req.Dir()) {
        ++m_counters.errors;
        return;
    }
    // Frames for another terminal are not ours to answer; terminal number FFFFFF addresses
    // whatever terminal sits on the link (serial links and links the master opened).
    const bool ours =
        req.termAddr == 0xFFFFFFu || (req.areaCode == m_builder.AreaCode() && req.termAddr == m_builder.TermAddr());
    if (!ours) {
        ++m_counters.errors;
        return;
    }
    if (!req.Prm()) {
        if (req.afn == kAfnConfirm) {
            OnConfirmation(req, nowMs);
            if (m_config.closedLoop) OnTimer(nowMs, out);  // the next heartbeat, without a timer trip
        } else {
            ++m_counters.errors;
        }
        return;
    }
    OnRequest(req, nowMs, out);
}

void CSimTerminal::OnConfirmation(const SSimRequest& req, std::int64_t nowMs) {
    // The first unit's result byte decides (0 confirmed); a unit without one counts as confirmed.
    const bool positive = req.units.size() < 7 || req.units[6] == 0;
    bool link = m_linkWait != LinkWait::None;
    const bool report = m_iReportsWaiting > 0;
    // With both waiting, the function code tells them apart: link status (11) answers a login
    // or heartbeat, user data (8) a report.
    if (link && report) link = req.Fun() == 11;
    if (link) {
        const LinkWait wait = m_linkWait;
        m_linkWait = LinkWait::None;
        m_tLinkDeadline = kNever;
        if (!positive) {
            ++m_counters.denials;
            m_state = State::LoginPause;
            m_tLinkDeadline = nowMs + kMsPerSecond * m_config.retrySeconds;
            return;
        }
        if (wait == LinkWait::Heartbeat) {
            ++m_counters.heartbeatsConfirmed;
            m_iHeartbeatMisses = 0;
            if (m_config.closedLoop) m_tNextHeartbeat = nowMs;
            return;
        }
        ++m_counters.loginsConfirmed;
        m_state = State::Online;
        m_iHeartbeatMisses = 0;
        // The first heartbeat comes at a random moment of the first period, so that the heartbeats
        // of a fleet that logged in together spread evenly over the period.
        m_tNextHeartbeat = kNever;
        if (m_config.heartbeatSeconds > 0) {
            const std::int64_t period = kMsPerSecond * m_config.heartbeatSeconds;
            m_tNextHeartbeat = nowMs + std::uniform_int_distribution<std::int64_t>(1, period)(m_random);
        }
        m_tNextAlarm = m_config.alarmSeconds > 0 ? nowMs + kMsPerSecond * m_config.alarmSeconds : kNever;
        m_tNextTask = m_config.taskSeconds > 0 ? nowMs + kMsPerSecond * m_config.taskSeconds : kNever;
    } else if (report) {
        if (positive) {
            ++m_counters.reportsConfirmed;
        } else {
            ++m_counters.denials;
        }
        if (--m_iReportsWaiting == 0) m_tReportDeadline = kNever;
    } else {
        ++m_counters.errors;
    }
}

void CSimTerminal::OnRequest(const SSimRequest& req, std::int64_t nowMs, std::vector<bstring>& out) {
    ++m_counters.requests;
    std::vector<bstring> answer;
    switch (req.afn) {
        case kAfnWriteParam:
            answer = AnswerWrite(req);
            break;
        case kAfnReadParam:
        case kAfnReadCurrent:
            answer = AnswerRead(req);
            break;
        case kAfnReadHistory:
            answer = AnswerHistory(req);
            break;
        case kAfnReadEvent:
        case kAfnReadAlarm:
            answer = AnswerRecords(req);
            break;
        case kAfnReadTask:
            answer = AnswerTask(req);
            break;
        case kAfnFile:
            answer = AnswerFile(req);
            break;
        case kAfnRelay:
            answer = AnswerEcho(req, true);
            break;
        case kAfnUserDefined:
            answer = AnswerEcho(req, false);
            break;
        case kAfnLinkCheck:
            answer = Confirm(req, true);
            break;
        default:
            answer = Confirm(req, false);
            break;  // authentication, cascade: no such service
    }
    if (answer.empty()) return;
    if (Roll(m_config.noAnswerRate)) {
        ++m_counters.answersWithheld;
        return;
    }
    // The chatter goes at once, a late answer after it.
    if (m_config.chatty)
        for (bstring& frame : ChatterBefore(req, answer.front())) out.push_back(std::move(frame));
    for (bstring& frame : answer) Deliver(std::move(frame), nowMs, out);
}

// A busy terminal talks while the master waits: a frame of its own (PRM 1, AFN 00, MSA FF, a
// parameter-change style unit), and copies of the answer that answer nothing: with MSA 00 and FF,
// another AFN, the next sequence number, and an answer about another data unit. A master that takes
// the first frame after its request for the answer gets one of these instead.
std::vector<bstring> CSimTerminal::ChatterBefore(const SSimRequest& req, const bstring& answer) {
    constexpr std::size_t kMsaAt = 13;
    constexpr std::size_t kAfnAt = 14;
    constexpr std::size_t kSeqAt = 15;
    const auto patched = [&answer](std::size_t at, std::uint8_t value) {
        bstring frame = answer;
        frame[at] = value;
        std::uint8_t sum = 0;
        for (std::size_t i = 6; i + 2 < frame.size(); ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
        frame[frame.size() - 2] = sum;
        return frame;
    };
    std::vector<bstring> frames;
    frames.push_back(
        m_builder.Build(0xE4, 0xFF, kAfnConfirm, SeqByte(NextSeq(), false), Unit(0x0101, 0xE0800001u, {0xA2, 0x05})));
    if (answer.size() < 24) return frames;
    frames.push_back(patched(kMsaAt, 0x00));
    frames.push_back(patched(kMsaAt, 0xFF));
    frames.push_back(patched(kAfnAt, answer[kAfnAt] == kAfnReadCurrent ? kAfnReadParam : kAfnReadCurrent));
    frames.push_back(
        patched(kSeqAt, static_cast<std::uint8_t>((answer[kSeqAt] & 0xF0) | ((answer[kSeqAt] + 1) & 0x0F))));
    // The clock, unless that is what was asked; then the heartbeat period.
    const bool clockAsked = req.units.size() >= 6 && (req.units[2] | (req.units[3] << 8) | (req.units[4] << 16) |
                                                      (static_cast<std::uint32_t>(req.units[5]) << 24)) == kDiClock;
    frames.push_back(m_builder.Build(kCtrlAnswer, req.msa, req.afn, SeqByte(req.SeqNumber(), false),
                                     clockAsked ? Unit(0, 0xE0000107u, {0x15}) : Unit(0, kDiClock, Time6(ClockNow()))));
    return frames;
}

void CSimTerminal::Deliver(bstring frame, std::int64_t nowMs, std::vector<bstring>& out) {
    if (m_config.lateAnswerMs <= 0) {
        out.push_back(std::move(frame));
        ++m_counters.answersSent;
        return;
    }
    // Same delay for every answer, so appending keeps the queue in due order.
    m_vecLate.emplace_back(nowMs + m_config.lateAnswerMs, std::move(frame));
}

std::size_t CSimTerminal::MaxUnitsPerFrame() const {
    return m_config.maxFrameBytes > CSimFrameBuilder::kOverhead ? m_config.maxFrameBytes - CSimFrameBuilder::kOverhead
                                                                : 1;
}

std::vector<bstring> CSimTerminal::Answer(const SSimRequest& req, const Pieces& pieces) const {
    if (pieces.empty()) return Confirm(req, false);
    return m_builder.BuildFrames(kCtrlAnswer, req.msa, req.afn, req.SeqNumber(), false,
                                 PackUnits(pieces, MaxUnitsPerFrame()));
}

std::vector<bstring> CSimTerminal::Confirm(const SSimRequest& req, bool positive) const {
    return {m_builder.Build(positive ? kCtrlConfirm : kCtrlNoData, req.msa, kAfnConfirm,
                            SeqByte(req.SeqNumber(), false),
                            Unit(0, kDiConfirm, {positive ? std::uint8_t{0} : std::uint8_t{1}}))};
}

const SSimTask* CSimTerminal::FindTask(int number) const {
    const auto it = m_mapTasks.find(number);
    return it == m_mapTasks.end() ? nullptr : &it->second;
}

bool CSimTerminal::ReadValueAt(std::uint16_t da, std::uint32_t di, const CDateTime* at, bstring& out) const {
    if (!m_catalog.Knows(di)) return false;
    // The clock and the identity are live values; everything else is what was written or the
    // catalogue's default, whose times hold the moment asked for (now, by the terminal's clock).
    const CDateTime now = at != nullptr ? *at : ClockNow();
    if (di == kDiClock) {
        out = Time6(now);
        return true;
    }
    const auto stored = m_mapValues.find({da, di});
    if (stored != m_mapValues.end()) {
        out = stored->second;
        return true;
    }
    const bstring address = EncodeAddress(m_builder.AreaCode(), m_builder.TermAddr());
    if (di == kDiAreaCode) {
        out = address.substr(0, 3);
        return true;
    }
    if (di == kDiTermAddr) {
        out = address.substr(3, 3);
        return true;
    }
    return m_catalog.DefaultData(di, out, CSimCatalog::Sets::Ordinary, &now);
}

bool CSimTerminal::RelayValue(std::uint16_t da, std::uint32_t di, const CDateTime* at, bstring& out) const {
    const auto held = m_mapForwarded.find({kAfnRelay, da, di});
    if (held != m_mapForwarded.end()) {
        out = held->second;
        return true;
    }
    const CDateTime now = at != nullptr ? *at : ClockNow();
    return m_catalog.DefaultData(di, out, CSimCatalog::Sets::Relay, &now);
}

bool CSimTerminal::TimeLabelExpired(const bstring& label) const {
    const int delayMinutes = label[4];
    if (delayMinutes == 0) return false;  // no delay allowed means no limit
    int f[4];
    if (!ReadBcdFields(label, 0, 4, f)) return true;
    const CDateTime now = ClockNow();
    // The label names a day of month: this month's, or last month's when that lies ahead.
    int year = now.GetYear();
    int month = now.GetMonth();
    CDateTime sent(year, month, f[3], f[2], f[1], f[0]);
    if (!sent.IsValid() || now.GetSerialSeconds() + 60 < sent.GetSerialSeconds()) {
        month = month == 1 ? 12 : month - 1;
        year = month == 12 ? year - 1 : year;
        sent = CDateTime(year, month, f[3], f[2], f[1], f[0]);
        if (!sent.IsValid()) return true;
    }
    return now.GetSerialSeconds() - sent.GetSerialSeconds() > 60LL * delayMinutes;
}

bool CSimTerminal::WriteTask(std::uint32_t di, const bstring& data) {
    SSimTask task;
    bool valid = false;
    if (SSimTask::DecodeParam(data, 0, task, valid) != data.size()) return false;
    task.number = static_cast<int>(di - kDiTaskBase);
    if (!valid) {
        m_mapTasks.erase(task.number);  // reads answer the task as not valid from now on
        return true;
    }
    // A task whose reports could not be laid out is no acceptable setting.
    if (task.das.empty() || task.dis.empty()) return false;
    for (std::uint32_t item : task.dis)
        if (!m_catalog.Knows(item)) return false;
    m_mapTasks[task.number] = task;
    return true;
}

std::uint8_t CSimTerminal::WriteResult(std::uint16_t da, std::uint32_t di, const bstring& data) {
    if (IsNormalTask(di)) return WriteTask(di, data) ? 0 : 2;
    if (m_catalog.IsReadOnly(di) || !m_catalog.CheckData(di, data)) return 2;
    if (di == kDiClock) {
        CDateTime set;
        if (!DecodeTime6(data, 0, set)) return 2;
        m_tClockOffset = set.GetSerialSeconds() - CDateTime::Now().GetSerialSeconds();
        return 0;
    }
    for (std::uint16_t point : SplitPoints(da)) m_mapValues[{point, di}] = data;
    return 0;
}

std::vector<bstring> CSimTerminal::AnswerWrite(const SSimRequest& req) {
    // Result codes: 0 correct, 2 content not acceptable (short, not decodable, read-only), 3 the
    // password does not match (every unit; nothing is written), 4 no such item, 5 the command's
    // time label has expired.
    const bstring& u = req.units;
    const bool refused = !m_config.password.empty() && !SamePassword(req.password, m_config.password);
    const bool expired = !req.timeLabel.empty() && TimeLabelExpired(req.timeLabel);
    Pieces pieces;
    std::size_t pos = 0;
    std::uint16_t da = 0;
    std::uint32_t di = 0;
    while (TakeUnitHead(u, pos, da, di)) {
        int size = 0;
        if (IsNormalTask(di)) {
            SSimTask task;
            bool valid = false;
            size = static_cast<int>(SSimTask::DecodeParam(u, pos, task, valid));
            if (size == 0) size = -2;
        } else {
            size = m_catalog.MeasureData(di, u, pos);
        }
        if (size < 0) {
            // Without the item's size the following units cannot be found: the walk ends here.
            const std::uint8_t code = refused ? kCodeBadPassword : size == -1 ? 4 : 2;
            pieces.push_back({Unit(da, di, {code}), {}});
            break;
        }
        const bstring data = u.substr(pos, static_cast<std::size_t>(size));
        pos += static_cast<std::size_t>(size);
        const std::uint8_t code = refused ? kCodeBadPassword : expired ? 5 : WriteResult(da, di, data);
        pieces.push_back({Unit(da, di, {code}), {}});
    }
    return Answer(req, pieces);
}

std::vector<bstring> CSimTerminal::AnswerRead(const SSimRequest& req) {
    // Parameters (AFN 0A) and current data (0C): one value per point of each asked unit. A normal
    // task's DI read as a parameter gives the task's parameter, or the not-valid parameter of a
    // task the terminal does not have.
    const bstring& u = req.units;
    const bool params = req.afn == kAfnReadParam;
    Pieces pieces;
    std::size_t bytes = 0;
    for (std::size_t pos = 0; pos + 6 <= u.size() && bytes < kMaxAnswerBytes; pos += 6) {
        const std::uint32_t di = ReadU32(u, pos + 2);
        for (std::uint16_t da : SplitPoints(ReadU16(u, pos))) {
            bstring value;
            if (params && IsNormalTask(di)) {
                const SSimTask* task = FindTask(static_cast<int>(di - kDiTaskBase));
                value = task != nullptr ? task->EncodeParam(Midnight(ClockNow())) : SSimTask::EncodeInvalidParam();
            } else if (!ReadValue(da, di, value)) {
                break;
            }
            pieces.push_back({Unit(da, di, value), {}});
            bytes += 6 + value.size();
        }
    }
    return Answer(req, pieces);
}

std::vector<bstring> CSimTerminal::AnswerHistory(const SSimRequest& req) {
    // Each point of each asked unit: the DI's value at every point time of the asked range and
    // density, each followed by its time (CC YY MM DD hh mm).
    const bstring& u = req.units;
    Pieces pieces;
    std::size_t bytes = 0;
    for (std::size_t pos = 0; pos + kRangeUnitLen <= u.size() && bytes < kMaxAnswerBytes; pos += kRangeUnitLen) {
        const std::uint32_t di = ReadU32(u, pos + 2);
        CDateTime start;
        CDateTime end;
        SStep step;
        if (!DecodeYear6(u, pos + 6, start) || !DecodeYear6(u, pos + 12, end) || !DensityStep(u[pos + 18], step))
            continue;
        const std::vector<CDateTime> times = PointTimes(start, end, step, kMaxRecords);
        for (std::uint16_t da : SplitPoints(ReadU16(u, pos))) {
            SSimPiece piece{Unit(da, di, {}), {}};
            for (const CDateTime& t : times) {
                bstring value;
                if (!ReadValueAt(da, di, &t, value) || bytes >= kMaxAnswerBytes) break;
                bytes += value.size() + 6;
                piece.records.push_back(value + Year6(t));
            }
            if (piece.records.empty()) break;
            pieces.push_back(std::move(piece));
        }
    }
    return Answer(req, pieces);
}

std::vector<bstring> CSimTerminal::AnswerRecords(const SSimRequest& req) {
    // Events and alarms: one record per point of each asked unit (DA, DI, time range), laid out by
    // the catalogue; its times without a value of their own fall on the start of the range.
    const bstring& u = req.units;
    Pieces pieces;
    std::size_t bytes = 0;
    for (std::size_t pos = 0; pos + 6 + kRangeLen <= u.size() && bytes < kMaxAnswerBytes; pos += 6 + kRangeLen) {
        const std::uint32_t di = ReadU32(u, pos + 2);
        CDateTime start;
        const bool ranged = DecodeYear6(u, pos + 6, start);
        for (std::uint16_t da : SplitPoints(ReadU16(u, pos))) {
            bstring value;
            if (!ReadValueAt(da, di, ranged ? &start : nullptr, value)) break;
            pieces.push_back({Unit(da, di, value), {}});
            bytes += 6 + value.size();
        }
    }
    return Answer(req, pieces);
}

bstring CSimTerminal::TaskRecord(const SSimTask& task, const CDateTime& at) const {
    const std::vector<std::uint16_t> points = task.PointDas();
    bstring record;
    if (task.taskDefined) {
        // Values only: per point its DA, then every DI's value in the task's order.
        record += std::uint8_t{0x01};
        for (std::uint16_t da : points) {
            AppendU16(record, da);
            for (std::uint32_t di : task.dis) {
                bstring value;
                if (ReadValueAt(da, di, &at, value)) record += value;
            }
        }
    } else {
        // Self-describing: a group per point and DI, each DA, DI, value and the time (YY MM DD hh
        // mm, year first). More than 256 groups are counted as n points x m DIs (n in the first
        // byte); a count that cannot be put so keeps the first 256 groups.
        const std::size_t n = std::min<std::size_t>(points.size(), 255);
        std::vector<bstring> groups;
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint32_t di : task.dis) {
                bstring value;
                if (ReadValueAt(points[i], di, &at, value))
                    groups.push_back(Unit(points[i], di, value) + Time5Reversed(at));
            }
        record += std::uint8_t{0x00};
        if (groups.size() <= 256) {
            AppendU16(record, static_cast<std::uint16_t>(groups.size()));
        } else if (groups.size() == n * task.dis.size()) {
            record += static_cast<std::uint8_t>(n);
            record += static_cast<std::uint8_t>(task.dis.size());
        } else {
            groups.resize(256);
            AppendU16(record, 256);
        }
        for (const bstring& group : groups) record += group;
    }
    record += Year6(at);
    return record;
}

std::vector<bstring> CSimTerminal::AnswerTask(const SSimRequest& req) {
    // The whole answer belongs to the first unit (DA, DI, range, density): a record per point time
    // of the range, as the task's mode says; a relay task's records are its relay data set's
    // values, each followed by its time. Density 0 is the task's own sample period.
    const bstring& u = req.units;
    if (u.size() < kRangeUnitLen) return Confirm(req, false);
    const std::uint16_t da = ReadU16(u, 0);
    const std::uint32_t di = ReadU32(u, 2);
    CDateTime start;
    CDateTime end;
    if (!DecodeYear6(u, 6, start) || !DecodeYear6(u, 12, end)) return Confirm(req, false);
    const SSimTask* task = IsNormalTask(di) ? FindTask(static_cast<int>(di - kDiTaskBase)) : nullptr;
    SStep step;
    if (u[18] == 0 && task != nullptr) {
        step = TaskStep(*task);
    } else if (!DensityStep(u[18], step)) {
        return Confirm(req, false);
    }
    if (task == nullptr && !m_catalog.Knows(di, CSimCatalog::Sets::Relay)) return Confirm(req, false);
    SSimPiece piece{Unit(da, di, {}), {}};
    std::size_t bytes = 0;
    for (const CDateTime& t : PointTimes(start, end, step, kMaxRecords)) {
        if (bytes >= kMaxAnswerBytes) break;
        bstring record;
        if (task != nullptr) {
            record = TaskRecord(*task, t);
        } else if (RelayValue(da, di, &t, record)) {
            record += Year6(t);
        }
        if (record.size() > kMaxRecordBytes) {
            ++m_counters.errors;  // a task too large for any frame: it has no data to give
            break;
        }
        bytes += record.size();
        piece.records.push_back(std::move(record));
    }
    if (piece.records.empty()) return Confirm(req, false);
    return Answer(req, {piece});
}

std::vector<bstring> CSimTerminal::AnswerEcho(const SSimRequest& req, bool relay) {
    // Relay (AFN 10) and user-defined data (AFN 15). Units without data (each 6 bytes a DA and a
    // DI the data sets know) ask what the relayed device, or the terminal, holds; units with data
    // laid out by the data set hand it over, and the answer gives back what is held afterwards.
    // Relay DIs are the relay data sets'.
    const CSimCatalog::Sets sets = relay ? CSimCatalog::Sets::Relay : CSimCatalog::Sets::Ordinary;
    const bstring& u = req.units;
    bool reads = u.size() % 6 == 0;
    for (std::size_t pos = 0; reads && pos < u.size(); pos += 6) reads = m_catalog.Knows(ReadU32(u, pos + 2), sets);
    const CDateTime now = ClockNow();
    Pieces pieces;
    std::size_t pos = 0;
    std::uint16_t da = 0;
    std::uint32_t di = 0;
    while (TakeUnitHead(u, pos, da, di)) {
        if (!reads) {
            const int size = m_catalog.MeasureData(di, u, pos, sets);
            if (size < 0) break;
            const bstring data = u.substr(pos, static_cast<std::size_t>(size));
            pos += static_cast<std::size_t>(size);
            if (!m_catalog.CheckData(di, data, sets)) break;
            for (std::uint16_t point : SplitPoints(da)) m_mapForwarded[{req.afn, point, di}] = data;
        }
        for (std::uint16_t point : SplitPoints(da)) {
            bstring value;
            const auto held = m_mapForwarded.find({req.afn, point, di});
            if (held != m_mapForwarded.end()) {
                value = held->second;
            } else if (!m_catalog.DefaultData(di, value, sets, &now)) {
                break;
            }
            pieces.push_back({Unit(point, di, value), {}});
        }
    }
    return Answer(req, pieces);
}

std::vector<bstring> CSimTerminal::AnswerFile(const SSimRequest& req) {
    const bstring& u = req.units;
    if (u.size() < 6) return Confirm(req, false);
    const std::uint16_t da = ReadU16(u, 0);
    const std::uint32_t di = ReadU32(u, 2);
    const bstring data = u.substr(6);
    switch (di) {
        case kDiFileStart:
            m_setLostSections.clear();
            return Confirm(req, m_files.Start(data) == CSimFileStore::Accepted);
        case kDiFileSection: {
            // Lost on the way: no answer, and the query will list it. A section is lost once at
            // most, so one resend of what a query lists completes the file.
            const int number = data.size() >= 2 ? ReadU16(data, 0) : -1;
            if (!m_setLostSections.count(number) && Roll(m_config.lostSectionRate)) {
                m_setLostSections.insert(number);
                ++m_counters.sectionsLost;
                return {};
            }
            const bool wasComplete = m_files.Complete();
            const bool accepted = m_files.Section(data) == CSimFileStore::Accepted;
            if (accepted) SaveFileWhenComplete(wasComplete);
            return Confirm(req, accepted);
        }
        case kDiFileQuery: {
            // One frame: as many missing sections as --max-frame leaves room for, but at least
            // kMinQueryNumbers (the frame is longer then).
            const std::size_t room = MaxUnitsPerFrame();
            const std::size_t fixed = 6 + CSimFileStore::kQueryLen + 2;
            const std::size_t maxNumbers =
                std::max<std::size_t>(room > fixed ? (room - fixed) / 2 : 0, kMinQueryNumbers);
            bstring answer;
            if (!m_files.Query(data, maxNumbers, answer)) return Confirm(req, false);
            return Answer(req, {{Unit(da, di, answer), {}}});
        }
        default:
            return Confirm(req, false);
    }
}

void CSimTerminal::SaveFileWhenComplete(bool wasComplete) {
    if (m_config.fileDir.empty() || wasComplete || !m_files.Complete()) return;
    char folder[32];
    std::snprintf(folder, sizeof folder, "%06u-%08u", m_builder.AreaCode(), m_builder.TermAddr());
    std::string path;
    if (m_files.SaveTo(m_config.fileDir + "/" + folder, path)) {
        m_strSavedFile = path;
    } else {
        ++m_counters.errors;
    }
}
