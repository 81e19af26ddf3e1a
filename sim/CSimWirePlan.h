#pragma once
// How the bytes of one frame go onto the wire: whole, or spoiled on purpose to rehearse how a
// master copes with bad terminals (garbage before the frame, a wrong checksum, the frame split in
// two segments or datagrams, one byte at a time with pauses, or the link dropped half-way).

#include <cstdint>
#include <random>
#include <vector>

#include "platform/Bytes.h"

struct SSimWireFaults {
    double garbageRate = 0.0;       // share of frames preceded by 1 to 16 bytes of garbage
    double badChecksumRate = 0.0;   // share of frames sent with a wrong checksum
    double dropMidFrameRate = 0.0;  // share of frames after whose first half the link is dropped
    bool split = false;             // every frame in two pieces
    bool byteByByte = false;        // every byte a piece of its own
    int slowMs = 0;                 // pause before each piece but the first of a frame

    bool Any() const {
        return garbageRate > 0 || badChecksumRate > 0 || dropMidFrameRate > 0 || split || byteByByte || slowMs > 0;
    }
};

/// One write (a TCP segment, a datagram, a serial write), after a pause.
struct SSimChunk {
    bstring bytes;
    int delayMs = 0;
    bool closeAfter = false;  // drop the link once these bytes are out
};

class CSimWirePlan {
public:
    CSimWirePlan(const SSimWireFaults& faults, std::uint32_t seed) : m_faults(faults), m_random(seed) {}

    /// Appends the pieces of `frame` to `out`.
    void Plan(const bstring& frame, std::vector<SSimChunk>& out);

private:
    bool Roll(double rate);
    int Between(int low, int high);

    SSimWireFaults m_faults;
    std::minstd_rand m_random;  // small state: a fleet holds one per terminal
};
