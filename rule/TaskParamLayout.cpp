/*
 * Parses a normal task's parameter with a reader that fails instead of running past the data, then
 * files it in the task parameter table under its task number. Read takes the fields in wire order.
 * FillDefinedTaskParam clears the task first. Then, for a complete parameter whose valid byte is
 * 01, it marks the task valid and adds each point its DAs name and each DI.
 */
#include "rule/TaskParamLayout.h"

#include "catalog/CDataSetManager.h"

namespace TaskParamLayout {

namespace {

constexpr std::uint8_t kValid = 0x01;
constexpr std::size_t kTimeLen = 5;

// Reads from the front of the bytes and knows what remains; every take fails once they run out.
class CReader {
public:
    explicit CReader(const bstring& bytes) : m_pBytes(&bytes) {}
    std::size_t Used() const { return m_iPos; }
    bool Byte(std::uint8_t& out) {
        if (!Has(1)) return false;
        out = (*m_pBytes)[m_iPos++];
        return true;
    }
    bool Number(int width, std::uint32_t& out) {
        if (!Has(static_cast<std::size_t>(width))) return false;
        out = 0;
        // Bytes are read low byte first, so 01 02 gives 0x0201.
        for (int i = width - 1; i >= 0; --i) out = (out << 8) | (*m_pBytes)[m_iPos + static_cast<std::size_t>(i)];
        m_iPos += static_cast<std::size_t>(width);
        return true;
    }
    bool Bytes(std::size_t count, bstring& out) {
        if (!Has(count)) return false;
        out = m_pBytes->substr(m_iPos, count);
        m_iPos += count;
        return true;
    }

private:
    // This cannot underflow, because every take advances m_iPos only after Has succeeds, so m_iPos
    // never passes the size.
    bool Has(std::size_t count) const { return m_pBytes->size() - m_iPos >= count; }
    const bstring* m_pBytes;
    std::size_t m_iPos = 0;
};

}  // namespace

std::uint32_t TaskNumber(std::uint32_t di) {
    // E0000301 gives 1 and E00003FE gives 254; anything outside that range, including E0000300
    // itself, gives 0.
    return di >= kDiFirstTask && di <= kDiLastTask ? di - kDiTaskBase : 0;
}

std::vector<std::uint32_t> PointNumbers(std::uint16_t da) {
    if (da == 0x0000) return {0};
    if (da == 0xFFFF) return {0xFFFF};
    const unsigned mask = da & 0xFFu;
    const unsigned group = da >> 8;
    std::vector<std::uint32_t> points;
    if (group == 0) return points;
    // DA 03 01 (mask 03, group 1) gives points 1 and 2; mask 80 in group 2 gives point (2 - 1) x 8
    // + 7 + 1 = 16.
    for (unsigned bit = 0; bit < 8; ++bit)
        if (mask & (1u << bit)) points.push_back((group - 1) * 8 + bit + 1);
    return points;
}

std::size_t Read(const bstring& data, STaskParam& out) {
    CReader r(data);
    std::uint32_t execCount = 0;
    std::uint8_t daCount = 0;
    // The short-circuit chain takes the 19 fixed bytes in wire order, and any fields read before a
    // failure stay in out.
    if (!r.Byte(out.valid) || !r.Bytes(kTimeLen, out.reportBase) || !r.Byte(out.reportPeriod) ||
        !r.Byte(out.reportUnit) || !r.Byte(out.mode) || !r.Bytes(kTimeLen, out.sampleBase) ||
        !r.Byte(out.samplePeriod) || !r.Byte(out.sampleUnit) || !r.Byte(out.ratio) || !r.Number(2, execCount) ||
        !r.Byte(daCount))
        return 0;
    out.execCount = static_cast<std::uint16_t>(execCount);
    out.das.clear();
    for (int i = 0; i < daCount; ++i) {
        std::uint32_t da = 0;
        if (!r.Number(2, da)) return 0;
        out.das.push_back(static_cast<std::uint16_t>(da));
    }
    std::uint8_t diCount = 0;
    if (!r.Byte(diCount)) return 0;
    out.dis.clear();
    for (int i = 0; i < diCount; ++i) {
        std::uint32_t di = 0;
        if (!r.Number(4, di)) return 0;
        out.dis.push_back(di);
    }
    // A parameter with no DAs and no DIs takes 21 bytes.
    return r.Used();
}

std::size_t FillDefinedTaskParam(std::uint32_t di, const bstring& data, DefinedTaskParam& table) {
    const std::uint32_t task = TaskNumber(di);
    if (task == 0) return 0;
    // The task is cleared before reading, so an invalid or cut-short parameter leaves behind no
    // points or DIs from an earlier answer.
    table.Clear(task);
    STaskParam param;
    const std::size_t used = Read(data, param);
    // A parameter cut short says nothing reliable about the layout: it is not recorded as valid.
    if (used == 0 || param.valid != kValid) return used;
    table.SetTaskValid(task, 1, param.mode);
    for (std::uint16_t da : param.das)
        for (std::uint32_t point : PointNumbers(da)) table.AddDA(task, point);
    for (std::uint32_t item : param.dis) table.AddDI(task, item);
    // The byte count is returned even when the valid byte is not 01, so a walk over the units can
    // step past this one.
    return used;
}

}  // namespace TaskParamLayout
