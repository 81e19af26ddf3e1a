#pragma once
// Frames out of a capture file. Reads pcap and pcapng files (libpcap reads both) of Ethernet,
// Linux cooked, loopback and raw IP captures, and the exported-PDU packets Vardeko writes itself.
// Each TCP stream is put back in order per direction (retransmissions and overlaps resolved, the
// bytes first seen kept; segments that never arrive are reported as a gap), UDP datagrams are taken
// in capture order per direction, and the bytes of each direction are cut into frames by the same
// splitter as the links. Each frame comes with the time of the packet that completed it, the two
// ends and the direction: the master station is the side on the given ports, or, without ports, the
// side a terminal's frame (DIR 1) goes to.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Bytes.h"

/// One frame cut from a capture.
struct SCapturedFrame {
    std::uint64_t uPacket = 0;      ///< number (from 1) of the packet that completed the frame
    std::int64_t llTimeMicros = 0;  ///< that packet's time, microseconds since 1970-01-01 UTC
    const char* pTransport = "";    ///< "tcp", "udp", or "serial" (an exported PDU without addresses)
    std::string strSource;          ///< "ip:port" ("[v6]:port"); empty when the capture does not say
    std::string strDestination;
    /// +1 from the terminal to the master station, -1 from the master station, 0 not known.
    int iDirection = 0;
    /// The terminal's end ("ip:port"), as the master station names the link; the source when the
    /// master station is not known.
    std::string strLink;
    bstring frame;
};

class CCaptureReader {
public:
    struct SOptions {
        /// The master station's ports (inclusive); 0 and 0: any port, the frames tell the side.
        /// With ports, packets with neither end on them are passed over.
        int iPortLow = 0;
        int iPortHigh = 0;
    };
    /// What was read, for the summary.
    struct SCounts {
        std::uint64_t packets = 0;
        std::uint64_t tcpPackets = 0;
        std::uint64_t udpPackets = 0;
        std::uint64_t pduPackets = 0;
        std::uint64_t otherPackets = 0;  ///< not TCP, UDP or an exported PDU for this dissector
        std::uint64_t filtered = 0;      ///< TCP or UDP packets off the given ports
        std::uint64_t frames = 0;
        std::uint64_t streams = 0;        ///< TCP directions and UDP flows with data
        std::uint64_t gaps = 0;           ///< stretches of a TCP stream that never arrived
        std::uint64_t retransmitted = 0;  ///< TCP payload bytes that came again
        std::uint64_t dropped = 0;        ///< bytes of streams that were no part of a frame
    };
    using FrameHandler = std::function<void(const SCapturedFrame&)>;
    /// A problem found while reading, in words, with the packet it was found at (0: at the end).
    /// `fault`: data was lost (a gap, bytes not captured, IP fragments); otherwise a note (a stream
    /// that ends inside a frame, bytes of a stream that were no part of a frame).
    using ProblemHandler = std::function<void(std::uint64_t packet, const std::string& text, bool fault)>;

    CCaptureReader();
    ~CCaptureReader();
    CCaptureReader(const CCaptureReader&) = delete;
    CCaptureReader& operator=(const CCaptureReader&) = delete;

    /// Opens the file: 1, or 0 with the reason in `error` (cannot be read, not a capture, a link
    /// type without IP).
    int Open(const std::string& path, const SOptions& options, std::string& error);
    /// Reads every packet, handing over each frame as it is completed and each problem as it is
    /// found (gaps, IP fragments, bytes left in a frame when a stream ends). Answers 1 after the
    /// last packet, 0 when the file breaks off or cannot be read further (the reason in `error`;
    /// the frames before were handed over, and the streams' open ends are reported).
    int Read(const FrameHandler& onFrame, const ProblemHandler& onProblem, std::string& error);
    const SCounts& Counts() const { return m_counts; }

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_pImpl;
    SCounts m_counts;
};
