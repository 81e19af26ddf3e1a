#pragma once
// Cuts complete frames out of the byte stream a terminal receives, whatever the pieces the bytes
// arrive in. A byte that cannot start a frame is skipped by moving a read offset; the buffer is
// compacted once per feed, so re-synchronising through garbage costs time linear in the bytes.

#include <cstddef>

#include "platform/Bytes.h"

class CSimSplitter {
public:
    /// Bytes held beyond this without a frame are dropped, oldest first.
    static constexpr std::size_t kMaxBuffered = 1u << 20;

    /// Appends received bytes and cuts every complete frame into `frames` (appended); answers the
    /// number of frames cut.
    int Feed(const std::uint8_t* bytes, std::size_t count, std::vector<bstring>& frames);
    int Feed(const bstring& bytes, std::vector<bstring>& frames) { return Feed(bytes.data(), bytes.size(), frames); }

    /// Bytes skipped so far because they could not start a frame or belonged to a broken one.
    std::size_t DroppedBytes() const { return m_dropped; }
    std::size_t Buffered() const { return m_buffer.size() - m_pos; }
    void Clear();

private:
    // 0 frame cut at m_pos, 1 need more bytes, -1 byte at m_pos skipped.
    int Step(std::vector<bstring>& frames);

    bstring m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_dropped = 0;
    // Checksum of the last candidate whose lengths agreed: its offset, length and sum.
    bool m_bSumValid = false;
    std::size_t m_sumPos = 0;
    std::size_t m_sumLen = 0;
    std::uint8_t m_sum = 0;
};
