#include "sim/CSimSplitter.h"

#include <algorithm>

#include "rule/FrameLayout.h"

void CSimSplitter::Clear() {
    m_buffer.clear();
    m_pos = 0;
    m_bSumValid = false;
}

int CSimSplitter::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<bstring>& frames) {
    m_buffer.append(bytes, count);
    int cut = 0;
    for (;;) {
        const int step = Step(frames);
        if (step == 0) ++cut;
        if (step == 1) break;
    }
    // Compact once: the bytes before the read offset are consumed.
    if (m_pos > 0) {
        m_bSumValid = false;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    if (m_buffer.size() > kMaxBuffered) {
        const std::size_t excess = m_buffer.size() - kMaxBuffered;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(excess));
        m_dropped += excess;
        m_bSumValid = false;
    }
    return cut;
}

int CSimSplitter::Step(std::vector<bstring>& frames) {
    using namespace ZelFrame;
    const std::size_t size = m_buffer.size();
    // Skip to the next start byte.
    const auto start = std::find(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos), m_buffer.end(), kStart);
    const std::size_t at = static_cast<std::size_t>(start - m_buffer.begin());
    m_dropped += at - m_pos;
    m_pos = at;
    if (size - m_pos < kHeadLen) return 1;
    const std::uint8_t* p = m_buffer.data() + m_pos;
    const std::size_t len = p[1] + p[2] * 256u;
    if (p[5] != kStart || len != p[3] + p[4] * 256u) {
        ++m_pos;
        ++m_dropped;
        return -1;
    }
    if (size - m_pos < len + kHeadLen + kTrailerLen) return 1;
    // The checksum of the candidate one byte further on with the same length is the previous sum
    // minus the byte that left the window plus the byte that entered it, so a long run of identical
    // headers (0x68 garbage) costs one pass, not one pass per byte.
    std::uint8_t sum = 0;
    if (m_bSumValid && m_sumLen == len && m_sumPos + 1 == m_pos) {
        sum = static_cast<std::uint8_t>(m_sum - p[kHeadLen - 1] + p[kHeadLen + len - 1]);
    } else {
        for (std::size_t i = 0; i < len; ++i) sum = static_cast<std::uint8_t>(sum + p[kHeadLen + i]);
    }
    m_bSumValid = true;
    m_sum = sum;
    m_sumLen = len;
    m_sumPos = m_pos;
    if (sum != p[kHeadLen + len] || p[kHeadLen + len + 1] != kEnd) {
        ++m_pos;
        ++m_dropped;
        return -1;
    }
    frames.emplace_back(p, len + kHeadLen + kTrailerLen);
    m_pos += len + kHeadLen + kTrailerLen;
    return 0;
}
