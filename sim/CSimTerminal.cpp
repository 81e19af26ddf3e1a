#include "sim/CSimTerminal.h"

#include "rule/FrameLayout.h"
#include "sim/CSimCatalog.h"

#include <algorithm>

namespace {

using namespace SimFrame;

constexpr std::uint8_t kCtrlConfirm = 0x80;  // PRM 0, acknowledgement
constexpr std::int64_t kMsPerSecond = 1000;
constexpr int kMaxHistoryPoints = 96;
constexpr int kMaxTaskRecords = 24;
// A history or task read names its range as CC YY MM DD hh mm, then one density byte.
constexpr std::size_t kRangeLen = 12;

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

// The point times of a history or task read: from the start, one per density step, while before
// the end (the master counts its expected points the same way). Density 0 ("actual interval") and
// unknown codes step by 15 minutes.
std::vector<CDateTime> PointTimes(const CDateTime& start, const CDateTime& end, std::uint8_t density, int cap) {
    std::vector<CDateTime> times;
    static const int kMinutes[] = {15, 1, 5, 15, 30, 60, 1440};
    CDateTime t = start;
    while (t < end && static_cast<int>(times.size()) < cap) {
        times.push_back(t);
        if (density == 7) {
            const int month = t.GetMonth() % 12 + 1;
            const int year = t.GetYear() + (month == 1 ? 1 : 0);
            t = CDateTime(year, month, std::min(t.GetDay(), CDateTime::DaysInMonth(year, month)), t.GetHour(),
                          t.GetMinute(), t.GetSecond());
        } else {
            t = t.AddSeconds(60LL * kMinutes[density < 7 ? density : 0]);
        }
    }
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
    : m_config(config), m_catalog(catalog), m_builder(config.areaCode, config.termAddr), m_random(config.seed) {}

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
        out.push_back(m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), false),
                                      Unit(0, kDiLogout, {})));
    OnLinkDown();
}

void CSimTerminal::SendLogin(std::int64_t nowMs, std::vector<bstring>& out) {
    // The login carries the protocol version, two BCD bytes; 2013 when the catalogue gives none.
    bstring version;
    if (!m_catalog.DefaultData(kDiLogin, version) || version == bstring(version.size(), 0)) version = {0x13, 0x20};
    out.push_back(m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), true),
                                  Unit(0, kDiLogin, version)));
    ++m_counters.loginsSent;
    m_state = State::LoginWait;
    m_linkWait = LinkWait::Login;
    m_tLinkDeadline = nowMs + kMsPerSecond * m_config.answerTimeoutSeconds;
    m_tNextHeartbeat = m_tNextAlarm = m_tNextTask = kNever;
}

void CSimTerminal::SendHeartbeat(std::int64_t nowMs, std::vector<bstring>& out) {
    out.push_back(m_builder.Build(kCtrlLinkRequest, 0, kAfnLinkCheck, SeqByte(NextSeq(), true),
                                  Unit(0, kDiHeartbeat, {})));
    ++m_counters.heartbeatsSent;
    m_linkWait = LinkWait::Heartbeat;
    m_tLinkDeadline = nowMs + kMsPerSecond * m_config.answerTimeoutSeconds;
}

void CSimTerminal::SendReport(std::uint8_t afn, std::int64_t nowMs, std::vector<bstring>& out) {
    bstring unit;
    const CDateTime now = ClockNow();
    if (afn == kAfnReadAlarm) {
        bstring data;
        if (!m_catalog.DefaultData(m_config.alarmDi, data)) data = Time6(now);
        unit = Unit(0, m_config.alarmDi, data);
    } else {
        // One self-describing record: one group (the terminal clock of point 0) and its times.
        bstring record{0x00, 0x01, 0x00};
        record += Unit(0, kDiClock, Time6(now));
        record += Time5Reversed(now);
        record += Year6(now);
        unit = Unit(0, m_config.taskDi, record);
    }
    out.push_back(m_builder.Build(kCtrlReport, 0, afn, SeqByte(NextSeq(), true), unit));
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
    bstring answer;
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
        case kAfnLinkCheck:
            answer = Confirm(req, true);
            break;
        default:
            answer = Confirm(req, false);
            break;  // relay, authentication, user-defined: no such service
    }
    if (answer.empty()) return;
    if (Roll(m_config.noAnswerRate)) {
        ++m_counters.answersWithheld;
        return;
    }
    Deliver(std::move(answer), nowMs, out);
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

bstring CSimTerminal::Answer(const SSimRequest& req, const bstring& units) const {
    return m_builder.Build(kCtrlAnswer, req.msa, req.afn, SeqByte(req.SeqNumber(), false), units);
}

bstring CSimTerminal::Confirm(const SSimRequest& req, bool positive) const {
    return m_builder.Build(positive ? kCtrlConfirm : kCtrlNoData, req.msa, kAfnConfirm,
                           SeqByte(req.SeqNumber(), false),
                           Unit(0, kDiConfirm, {positive ? std::uint8_t{0} : std::uint8_t{1}}));
}

bool CSimTerminal::ReadValue(std::uint16_t da, std::uint32_t di, bstring& out) const {
    if (!m_catalog.Knows(di)) return false;
    // The clock and the identity are live values; everything else is what was written or the
    // catalogue's default.
    if (di == kDiClock) {
        out = Time6(ClockNow());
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
    return m_catalog.DefaultData(di, out);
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

bstring CSimTerminal::AnswerWrite(const SSimRequest& req) {
    // Result codes: 0 correct, 2 content not acceptable (short, not decodable or read-only),
    // 4 no such item, 5 the command's time label has expired.
    const bstring& u = req.units;
    const bool expired = !req.timeLabel.empty() && TimeLabelExpired(req.timeLabel);
    bstring units;
    std::size_t pos = 0;
    while (pos + 6 <= u.size()) {
        const std::uint16_t da = ReadU16(u, pos);
        const std::uint32_t di = ReadU32(u, pos + 2);
        pos += 6;
        const int size = m_catalog.MeasureData(di, u, pos);
        if (size < 0) {
            // Without the item's size the following units cannot be found: the walk ends here.
            units += Unit(da, di, {static_cast<std::uint8_t>(size == -1 ? 4 : 2)});
            break;
        }
        const bstring data = u.substr(pos, static_cast<std::size_t>(size));
        pos += static_cast<std::size_t>(size);
        std::uint8_t code = 0;
        if (expired) {
            code = 5;
        } else if (m_catalog.IsReadOnly(di) || !m_catalog.CheckData(di, data)) {
            code = 2;
        } else if (di == kDiClock) {
            CDateTime set;
            if (DecodeTime6(data, 0, set)) {
                m_tClockOffset = set.GetSerialSeconds() - CDateTime::Now().GetSerialSeconds();
            } else {
                code = 2;
            }
        } else {
            for (std::uint16_t point : SplitPoints(da)) m_mapValues[{point, di}] = data;
        }
        units += Unit(da, di, {code});
    }
    if (units.empty()) return Confirm(req, false);
    return Answer(req, units);
}

bstring CSimTerminal::AnswerRead(const SSimRequest& req) { return AnswerValues(req, 6); }

// One value per point of each asked unit of `stride` bytes (DA, DI and what the request adds).
bstring CSimTerminal::AnswerValues(const SSimRequest& req, std::size_t stride) {
    const bstring& u = req.units;
    bstring units;
    for (std::size_t pos = 0; pos + stride <= u.size(); pos += stride) {
        const std::uint32_t di = ReadU32(u, pos + 2);
        for (std::uint16_t da : SplitPoints(ReadU16(u, pos))) {
            bstring value;
            if (!ReadValue(da, di, value) || units.size() + 6 + value.size() > kMaxUserData) break;
            units += Unit(da, di, value);
        }
    }
    if (units.empty()) return Confirm(req, false);
    return Answer(req, units);
}

bstring CSimTerminal::AnswerHistory(const SSimRequest& req) {
    const bstring& u = req.units;
    bstring units;
    for (std::size_t pos = 0; pos + 6 + kRangeLen + 1 <= u.size(); pos += 6 + kRangeLen + 1) {
        const std::uint32_t di = ReadU32(u, pos + 2);
        CDateTime start;
        CDateTime end;
        if (!DecodeYear6(u, pos + 6, start) || !DecodeYear6(u, pos + 12, end)) continue;
        for (std::uint16_t da : SplitPoints(ReadU16(u, pos))) {
            bstring value;
            if (!ReadValue(da, di, value)) break;
            bstring data;
            for (const CDateTime& t : PointTimes(start, end, u[pos + 18], kMaxHistoryPoints)) {
                if (units.size() + 6 + data.size() + value.size() + 6 > kMaxUserData) break;
                data += value;
                data += Year6(t);
            }
            if (units.size() + 6 + data.size() > kMaxUserData) break;
            units += Unit(da, di, data);
        }
    }
    if (units.empty()) return Confirm(req, false);
    return Answer(req, units);
}

bstring CSimTerminal::AnswerRecords(const SSimRequest& req) {
    // Events and alarms: one record per asked unit (DA, DI, time range), laid out by the catalogue.
    return AnswerValues(req, 6 + kRangeLen);
}

bstring CSimTerminal::AnswerTask(const SSimRequest& req) {
    // The whole answer belongs to its first unit: self-describing records of a normal task, one
    // group each (the terminal clock of the asked point at the record's time).
    const bstring& u = req.units;
    if (u.size() < 6 + kRangeLen + 1 || !m_catalog.Knows(kDiClock)) return Confirm(req, false);
    const std::uint16_t da = ReadU16(u, 0);
    const std::uint32_t di = ReadU32(u, 2);
    CDateTime start;
    CDateTime end;
    if (di < 0xE0000301u || di > 0xE00003FEu || !DecodeYear6(u, 6, start) || !DecodeYear6(u, 12, end))
        return Confirm(req, false);
    bstring data;
    for (const CDateTime& t : PointTimes(start, end, u[18], kMaxTaskRecords)) {
        data += bstring{0x00, 0x01, 0x00};
        data += Unit(da, kDiClock, Time6(t));
        data += Time5Reversed(t);
        data += Year6(t);
    }
    if (data.empty()) return Confirm(req, false);
    return Answer(req, Unit(da, di, data));
}

bstring CSimTerminal::AnswerFile(const SSimRequest& req) {
    const bstring& u = req.units;
    if (u.size() < 6) return Confirm(req, false);
    const std::uint16_t da = ReadU16(u, 0);
    const std::uint32_t di = ReadU32(u, 2);
    const bstring data = u.substr(6);
    switch (di) {
        case kDiFileStart:
            return Confirm(req, m_files.Start(data) == CSimFileStore::Accepted);
        case kDiFileSection:
            if (Roll(m_config.lostSectionRate)) {
                // Lost on the way: no answer, and the query will list it.
                ++m_counters.sectionsLost;
                return {};
            }
            return Confirm(req, m_files.Section(data) == CSimFileStore::Accepted);
        case kDiFileQuery: {
            bstring answer;
            const std::size_t maxNumbers = (kMaxUserData - 16 - CSimFileStore::kQueryLen - 2) / 2;
            if (!m_files.Query(data, maxNumbers, answer)) return Confirm(req, false);
            return Answer(req, Unit(da, di, answer));
        }
        default:
            return Confirm(req, false);
    }
}
