/*
 * Turns `--task` text into SSimTask values and converts between point numbers and DA words, where
 * each DA is a group byte above a bit mask of up to eight points. It also writes and reads the
 * byte form of a task's parameters; `EncodeParam` and `DecodeParam` share one layout, whose fixed
 * head is `kFixedLen` bytes. `Parse` validates the text, `PointsToDas` packs the points, and
 * `PutTask` stores the result in a task list, replacing any task with the same number. `PointDas`
 * undoes the packing, splitting each DA back into one DA per set bit.
 */
#include "sim/CSimTask.h"

#include "sim/CSimFrameBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using namespace SimFrame;

// The highest point maps to group 255, mask 0x80: (2040 - 1) / 8 + 1 = 255 and (2040 - 1) % 8 = 7.
constexpr int kMaxPoint = 2040;  // group 255, bit 8
// The bytes before the DA count: flag 1, base time 5, report period and unit 2, defined flag 1,
// base time 5, sample period, unit and ratio 3, exec count 2.
constexpr std::size_t kFixedLen = 19;

// mm hh DD MM YY
bstring BaseTime(const CDateTime& day) {
    // Minute and hour are always zero, so the base time is midnight of `day`.
    return bstring{0x00, 0x00, ToBcd(day.GetDay()), ToBcd(day.GetMonth()), ToBcd(day.GetYear() % 100)};
}

// Point 10 gives group 9 / 8 + 1 = 2 and bit 9 % 8 = 1, so DA 0x0202; point 0 stays DA 0.
std::uint16_t PointDa(int point) {
    if (point == 0) return 0;
    const int group = (point - 1) / 8 + 1;
    return static_cast<std::uint16_t>((group << 8) | (1 << ((point - 1) % 8)));
}

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part, which `Number` then
// rejects.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// Signs and a leading space are refused here because strtoull would skip whitespace and negate a
// "-" value; errno catches overflow and `*end` catches trailing characters.
bool Number(const std::string& text, int base, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && out <= high;
}

// Ranges are inclusive and may repeat or overlap points ("3,2-4" yields 3, 2, 3, 4); a reversed
// range such as "5-2" fails.
bool ParsePoints(const std::string& text, std::vector<int>& points) {
    for (const std::string& piece : Split(text, ',')) {
        const std::size_t dash = piece.find('-');
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (dash == std::string::npos) {
            if (!Number(piece, 10, kMaxPoint, first)) return false;
            last = first;
        } else if (!Number(piece.substr(0, dash), 10, kMaxPoint, first) ||
                   !Number(piece.substr(dash + 1), 10, kMaxPoint, last) || last < first) {
            return false;
        }
        for (unsigned long long p = first; p <= last; ++p) points.push_back(static_cast<int>(p));
    }
    return !points.empty();
}

// The number needs at least one digit before the suffix and must be 1 to 255, so "min" alone or
// "0h" fails.
bool ParsePeriod(const std::string& text, std::uint8_t& period, std::uint8_t& unit) {
    static const struct {
        const char* suffix;
        SSimTask::Unit unit;
    } kUnits[] = {{"min", SSimTask::Minute}, {"mon", SSimTask::Month}, {"h", SSimTask::Hour}, {"d", SSimTask::Day}};
    for (const auto& u : kUnits) {
        const std::string suffix = u.suffix;
        if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        unsigned long long value = 0;
        if (!Number(text.substr(0, text.size() - suffix.size()), 10, 255, value) || value == 0) return false;
        period = static_cast<std::uint8_t>(value);
        unit = u.unit;
        return true;
    }
    return false;
}

}  // namespace

// A DA holding several bits is split into one DA per bit, e.g. 0x0103 becomes 0x0101 and 0x0102;
// DA 0 and group-0 DAs pass through unchanged.
std::vector<std::uint16_t> SSimTask::PointDas() const {
    std::vector<std::uint16_t> points;
    for (std::uint16_t da : das) {
        const std::uint8_t mask = static_cast<std::uint8_t>(da);
        const std::uint8_t group = static_cast<std::uint8_t>(da >> 8);
        if (da == 0 || group == 0) {
            points.push_back(da);
            continue;
        }
        for (int bit = 0; bit < 8; ++bit)
            if (mask & (1 << bit)) points.push_back(static_cast<std::uint16_t>((group << 8) | (1 << bit)));
    }
    return points;
}

// Indexed by the unit: unit 0 with period 15 gives 900; unit 3 and any unit above 3 give 0.
std::int64_t SSimTask::PeriodSeconds() const {
    static const std::int64_t kUnitSeconds[] = {60, 3600, 86400, 0};
    return sampleUnit < 4 ? samplePeriod * kUnitSeconds[sampleUnit] : 0;
}

// Each list is written as a one-byte count followed by its entries, after the fixed head.
bstring SSimTask::EncodeParam(const CDateTime& baseDay) const {
    bstring out{0x01};
    out += BaseTime(baseDay);
    out += reportPeriod;
    out += reportUnit;
    out += static_cast<std::uint8_t>(taskDefined ? 0x01 : 0x00);
    out += BaseTime(baseDay);
    out += samplePeriod;
    out += sampleUnit;
    out += ratio;
    AppendU16(out, execCount);
    out += static_cast<std::uint8_t>(das.size());
    for (std::uint16_t da : das) AppendU16(out, da);
    out += static_cast<std::uint8_t>(dis.size());
    for (std::uint32_t di : dis) AppendU32(out, di);
    return out;
}

// All 21 bytes are zero, so `DecodeParam` reads it as invalid, with no DAs and no DIs, and
// consumes all 21 bytes.
bstring SSimTask::EncodeInvalidParam() {
    return bstring(kFixedLen + 2, 0);
}

// Answers the bytes consumed, or 0 when `bytes` is too short; `out` may already be partly
// overwritten by then. The base times are skipped, not read.
std::size_t SSimTask::DecodeParam(const bstring& bytes, std::size_t offset, SSimTask& out, bool& valid) {
    std::size_t pos = offset;
    if (bytes.size() < pos + kFixedLen + 1) return 0;
    valid = bytes[pos] == 0x01;
    out.reportPeriod = bytes[pos + 6];
    out.reportUnit = bytes[pos + 7];
    out.taskDefined = bytes[pos + 8] != 0;
    out.samplePeriod = bytes[pos + 14];
    out.sampleUnit = bytes[pos + 15];
    out.ratio = bytes[pos + 16];
    out.execCount = ReadU16(bytes, pos + 17);
    pos += kFixedLen;
    const std::size_t daCount = bytes[pos++];
    if (bytes.size() < pos + 2 * daCount + 1) return 0;
    out.das.clear();
    for (std::size_t i = 0; i < daCount; ++i, pos += 2) out.das.push_back(ReadU16(bytes, pos));
    const std::size_t diCount = bytes[pos++];
    if (bytes.size() < pos + 4 * diCount) return 0;
    out.dis.clear();
    for (std::size_t i = 0; i < diCount; ++i, pos += 4) out.dis.push_back(ReadU32(bytes, pos));
    return pos - offset;
}

// Ascending points in one group are OR-ed into the previous DA: 1,2,3 gives 0x0107, then 9 starts
// 0x0201. A repeated or falling point, or point 0, starts a new DA: 3,1 gives 0x0104, 0x0101.
bool SSimTask::PointsToDas(const std::vector<int>& points, std::vector<std::uint16_t>& das) {
    das.clear();
    int lastGroup = -1;
    int lastPoint = -1;
    for (int point : points) {
        if (point < 0 || point > kMaxPoint) return false;
        const std::uint16_t da = PointDa(point);
        const int group = da >> 8;
        if (point != 0 && group == lastGroup && point > lastPoint) {
            das.back() = static_cast<std::uint16_t>(das.back() | (da & 0xFF));
        } else {
            das.push_back(da);
        }
        lastGroup = point == 0 ? -1 : group;
        lastPoint = point;
    }
    return true;
}

// Task 3's DA 0x0103 covers points 1 and 2 of group 1.
std::vector<SSimTask> SSimTask::Defaults() {
    std::vector<SSimTask> tasks(3);
    tasks[0].number = 1;
    tasks[0].das = {0x0000};
    tasks[0].dis = {0xE0000130u};
    tasks[1].number = 2;
    tasks[1].taskDefined = true;
    tasks[1].das = {0x0000};
    tasks[1].dis = {0xE0000130u, 0xE0000107u};
    tasks[2].number = 3;
    tasks[2].taskDefined = true;
    tasks[2].das = {0x0103};
    tasks[2].dis = {0xE0800002u, 0xE0800003u};
    return tasks;
}

bool SSimTask::Parse(const std::string& text, SSimTask& out, std::string& error) {
    const std::vector<std::string> parts = Split(text, ':');
    // The general format message is set first, so any early return without its own message reports
    // it; `out` is written only on success.
    error = "--task needs N:self|defined:POINTS:DIS[:PERIOD], got " + text;
    if (parts.size() != 4 && parts.size() != 5) return false;
    SSimTask task;
    unsigned long long number = 0;
    if (!Number(parts[0], 10, 254, number) || number == 0) {
        error = "--task: the task number is 1 to 254, got " + parts[0];
        return false;
    }
    task.number = static_cast<int>(number);
    if (parts[1] == "defined") {
        task.taskDefined = true;
    } else if (parts[1] != "self") {
        error = "--task: the mode is self or defined, got " + parts[1];
        return false;
    }
    std::vector<int> points;
    if (!ParsePoints(parts[2], points) || !PointsToDas(points, task.das) || task.das.size() > 255) {
        error = "--task: points are numbers 0 to 2040 and ranges A-B, separated by commas, got " + parts[2];
        return false;
    }
    for (const std::string& piece : Split(parts[3], ',')) {
        unsigned long long di = 0;
        // The count is checked before each push, so at most 255 DIs fit in the one-byte count that
        // `EncodeParam` writes.
        if (!Number(piece, 16, 0xFFFFFFFFull, di) || task.dis.size() == 255) {
            error = "--task: DIs are hexadecimal, separated by commas (at most 255), got " + parts[3];
            return false;
        }
        task.dis.push_back(static_cast<std::uint32_t>(di));
    }
    if (parts.size() == 5 && !ParsePeriod(parts[4], task.samplePeriod, task.sampleUnit)) {
        error = "--task: the period is a number 1 to 255 and min, h, d or mon, got " + parts[4];
        return false;
    }
    out = task;
    error.clear();
    return true;
}

// A task with an existing number replaces it in place and keeps its position; a new number is
// appended.
void PutTask(std::vector<SSimTask>& tasks, const SSimTask& task) {
    for (SSimTask& existing : tasks)
        if (existing.number == task.number) {
            existing = task;
            return;
        }
    tasks.push_back(task);
}
