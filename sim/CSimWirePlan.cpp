/*
 * Turns one frame into the writes that carry it, drawing every choice from the plan's seeded
 * generator, so a seed repeats its pieces. Without faults the frame goes out whole; otherwise
 * optional garbage comes first, then the frame, perhaps with a byte spoiled, perhaps cut at half,
 * in pieces that pause before all but the first.
 */
#include "sim/CSimWirePlan.h"

#include <algorithm>

bool CSimWirePlan::Roll(double rate) {
    // Rates at the ends skip the draw.
    if (rate <= 0.0) return false;
    if (rate >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < rate;
}

int CSimWirePlan::Between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

void CSimWirePlan::Plan(const bstring& frame, std::vector<SSimChunk>& out) {
    if (!m_faults.Any() || frame.empty()) {
        out.push_back({frame, 0, false});
        return;
    }
    if (Roll(m_faults.garbageRate)) {
        // Garbage never holds a start byte except, sometimes, a lone one in front: a receiver
        // must skip it without waiting for a length that garbage announced.
        bstring garbage;
        if (Between(0, 1) == 1) garbage += 0x68;
        const int count = Between(1, 16);
        for (int i = 0; i < count; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>(Between(0, 255));
            if (b == 0x68) b = 0x00;
            garbage += b;
        }
        out.push_back({garbage, 0, false});
    }
    bstring bytes = frame;
    // Adding 1 to 255 modulo 256 always changes the byte.
    if (bytes.size() >= 2 && Roll(m_faults.badChecksumRate))
        bytes[bytes.size() - 2] = static_cast<std::uint8_t>(bytes[bytes.size() - 2] + Between(1, 255));
    std::size_t end = bytes.size();
    const bool drop = Roll(m_faults.dropMidFrameRate);
    // A 21-byte frame stops after 10 bytes; a 1-byte frame still sends its byte.
    if (drop) end = std::max<std::size_t>(1, bytes.size() / 2);
    std::vector<std::size_t> cuts;  // piece boundaries inside [0, end)
    if (m_faults.byteByByte || m_faults.slowMs > 0) {
        for (std::size_t i = 1; i < end; ++i) cuts.push_back(i);
    } else if (m_faults.split && end > 1) {
        cuts.push_back(static_cast<std::size_t>(Between(1, static_cast<int>(end) - 1)));
    }
    cuts.push_back(end);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        out.push_back({bytes.substr(from, cut - from), from == 0 ? 0 : m_faults.slowMs, false});
        from = cut;
    }
    // Only a frame cut short drops the link.
    out.back().closeAfter = drop;
}
