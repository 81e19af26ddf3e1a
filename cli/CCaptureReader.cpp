/*
 * Reads a pcap or pcapng capture offline through libpcap and hands every frame of the station
 * protocol found in it to a caller's handler, reporting trouble to a second handler. Open checks
 * the file and its link type; Read then takes packet after packet, strips the link header down to
 * IPv4 or IPv6 and TCP or UDP, or walks an exported-PDU record, and finally finishes every stream.
 * Traffic is grouped into flows keyed by transport and an ordered pair of endpoints, with separate
 * reassembly state for each direction. TCP bytes are put into sequence order, held beyond holes
 * until filled or given up, and fed to CZelRule::SplitFrames. An optional master-station port
 * range filters packets and tells which end is the master station.
 */
#include "cli/CCaptureReader.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "rule/CZelRule.h"

namespace {

// Link types (the numbers of the capture file, which are libpcap's DLT_ values on Linux).
constexpr int kLinkNull = 0;  // BSD loopback: 4-byte family in the writer's byte order
constexpr int kLinkEthernet = 1;
constexpr int kLinkRaw = 12;  // raw IP (DLT_RAW on Linux; LINKTYPE_RAW 101 is mapped to it)
constexpr int kLinkRawOpenBsd = 14;
constexpr int kLinkLoop = 108;  // OpenBSD loopback: 4-byte family, network byte order
constexpr int kLinkLinuxCooked = 113;
constexpr int kLinkIpv4 = 228;
constexpr int kLinkIpv6 = 229;
// Captures made of exported-PDU records rather than link frames; UpperPdu reads them.
constexpr int kLinkUpperPdu = 252;
constexpr int kLinkLinuxCooked2 = 276;

constexpr std::uint8_t kIpTcp = 6;
constexpr std::uint8_t kIpUdp = 17;

// The SYN bit of the TCP flags byte, which is byte 13 of the TCP header.
constexpr std::uint8_t kTcpSyn = 0x02;

/// Out-of-order data held per direction before the hole in front of it is taken for lost.
constexpr std::size_t kMaxPendingBytes = 8u << 20;
// When the held bytes exceed 8u << 20 (8,388,608) or the held segments exceed this count,
// TcpSegment gives up the hole in front of the first held segment.
constexpr std::size_t kMaxPendingSegments = 8192;

// Big-endian reads; callers must make sure that 2 or 4 bytes are there.
std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// An address and port. An IPv4 address fills the first 4 bytes of addr and leaves the rest zero,
// so comparing all 16 bytes stays correct for both families.
struct SEndpoint {
    std::uint8_t family = 0;  // 4 or 6; 0 none
    std::uint8_t addr[16] = {};
    std::uint16_t port = 0;

    // Orders by family and port first, then by the address bytes. The order gives map keys, and
    // fixes which end becomes end[0] of a flow.
    friend bool operator<(const SEndpoint& a, const SEndpoint& b) {
        return std::tie(a.family, a.port) < std::tie(b.family, b.port) ||
               (std::tie(a.family, a.port) == std::tie(b.family, b.port) && std::memcmp(a.addr, b.addr, 16) < 0);
    }
    friend bool operator==(const SEndpoint& a, const SEndpoint& b) {
        return a.family == b.family && a.port == b.port && std::memcmp(a.addr, b.addr, 16) == 0;
    }
};

// Gives address:port for IPv4, [address]:port for IPv6, and empty text for an endpoint with no
// family.
std::string EndpointText(const SEndpoint& e) {
    if (e.family == 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(e.family == 4 ? AF_INET : AF_INET6, e.addr, text, sizeof text);
    const std::string port = std::to_string(e.port);
    return e.family == 4 ? std::string(text) + ":" + port : "[" + std::string(text) + "]:" + port;
}

/// One direction of a flow: the TCP reassembly state and the splitter's buffer.
struct SHalf {
    bool bStarted = false;
    std::uint32_t uNextSeq = 0;                ///< the sequence number of the next byte in order
    std::uint64_t uNextAt = 0;                 ///< its offset in the stream
    std::map<std::uint64_t, bstring> pending;  ///< segments beyond a hole, by stream offset
    // The sum of the sizes in pending, kept in step on every insert and removal; it is checked
    // against kMaxPendingBytes.
    std::size_t uPendingBytes = 0;
    // Stream bytes taken in but not yet cut into frames by SplitFrames.
    bstring buffer;
    std::uint64_t uBytes = 0;  ///< stream bytes taken in
    // Bytes SplitFrames threw away between frames, plus partial frames dropped at gaps. FinishHalf
    // reports the total and resets it.
    std::uint64_t uDropped = 0;
    // Frames emitted from this direction. FinishHalf speaks up about leftovers only when this is
    // non-zero.
    std::uint64_t uFrames = 0;
    std::string strFrom, strTo;  ///< the ends' texts, made once
};

struct SFlow {
    SEndpoint end[2];  ///< end[0] < end[1]; half[i] carries the bytes end[i] sends
    SHalf half[2];
    int iMaster = -1;         ///< the end that is the master station, -1 not known yet
    std::string strTerminal;  ///< the other end's text, once the master station is known
    // Set when the flow is created; UDP flows skip all sequence bookkeeping in Deliver.
    bool bTcp = true;
};

// The two endpoints in order, a not above b, so that both directions of a connection find one
// flow. TCP and UDP flows on the same ends stay apart.
struct SFlowKey {
    bool bTcp;
    SEndpoint a, b;
    friend bool operator<(const SFlowKey& x, const SFlowKey& y) {
        if (x.bTcp != y.bTcp) return x.bTcp < y.bTcp;
        if (!(x.a == y.a)) return x.a < y.a;
        return x.b < y.b;
    }
};

}  // namespace

// State shared by the steps of one Read. The handler and count pointers are set at the start of
// Read and point at objects that live only as long as that call.
struct CCaptureReader::SImpl {
    pcap_t* pcap = nullptr;
    int iLinkType = 0;
    std::string strPath;
    SOptions options;
    std::map<SFlowKey, SFlow> flows;
    bool bFragmentsNoted = false;
    const FrameHandler* pOnFrame = nullptr;
    const ProblemHandler* pOnProblem = nullptr;
    SCounts* pCounts = nullptr;
    std::uint64_t uPacket = 0;
    // The current packet's capture time in microseconds.
    std::int64_t llTime = 0;
    /// The record handed over, reused so that its texts keep their room from frame to frame.
    SCapturedFrame scratch;

    // pcap is set only by a successful Open.
    ~SImpl() {
        if (pcap) pcap_close(pcap);
    }

    // An iPortHigh of 0 or less means no range is set. Otherwise both bounds count, so low 2000
    // and high 2010 accept 2010.
    bool OnMasterPort(std::uint16_t port) const {
        return options.iPortHigh > 0 && port >= options.iPortLow && port <= options.iPortHigh;
    }

    // fault is true for errors. FinishHalf passes false for notes about stream ends, and packet 0
    // for notes not tied to a packet.
    void Problem(std::uint64_t packet, const std::string& text, bool fault = true) const {
        (*pOnProblem)(packet, text, fault);
    }

    void Packet(const std::uint8_t* data, std::size_t size);
    void Ip(const std::uint8_t* data, std::size_t size);
    void Transport(bool tcp, const SEndpoint& from, const SEndpoint& to, const std::uint8_t* segment, std::size_t size,
                   std::size_t announced);
    void UpperPdu(const std::uint8_t* data, std::size_t size);
    void TcpSegment(SFlow& flow, int side, std::uint32_t seq, std::uint8_t flags, const std::uint8_t* payload,
                    std::size_t size, std::size_t missing);
    void Deliver(SFlow& flow, int side, const std::uint8_t* bytes, std::size_t size);
    void SkipGap(SFlow& flow, int side, std::uint64_t to, const char* why);
    void FinishHalf(SFlow& flow, int side, bool atEnd);
    void Emit(SFlow& flow, int side, bstring&& frame);
};

CCaptureReader::CCaptureReader() : m_pImpl(std::make_unique<SImpl>()) {}

CCaptureReader::~CCaptureReader() = default;

// Returns 1 with the capture ready for Read, or 0 with a reason in error; the reader state is
// touched only on success.
int CCaptureReader::Open(const std::string& path, const SOptions& options, std::string& error) {
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_open_offline(path.c_str(), message);
    if (pcap == nullptr) {
        std::string why = message;
        // libpcap names the file itself; the caller does too.
        if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
        if (why.find("unknown file format") != std::string::npos ||
            why.find("bad dump file format") != std::string::npos)
            error = "not a pcap or pcapng capture (" + why + ")";
        else
            error = why;
        return 0;
    }
    const int link = pcap_datalink(pcap);
    // Only link types that Packet can take apart are accepted. Any other is closed again and named
    // in the error when libpcap knows its name.
    switch (link) {
        case kLinkNull:
        case kLinkEthernet:
        case kLinkRaw:
        case kLinkRawOpenBsd:
        case kLinkLoop:
        case kLinkLinuxCooked:
        case kLinkIpv4:
        case kLinkIpv6:
        case kLinkUpperPdu:
        case kLinkLinuxCooked2:
            break;
        default: {
            const char* name = pcap_datalink_val_to_name(link);
            error = "link type " + std::to_string(link) + (name ? std::string(" (") + name + ")" : std::string()) +
                    " carries no IP traffic this reader knows";
            pcap_close(pcap);
            return 0;
        }
    }
    m_pImpl->pcap = pcap;
    m_pImpl->iLinkType = link;
    m_pImpl->strPath = path;
    m_pImpl->options = options;
    return 1;
}

// Open must have succeeded first. The result is 1 when the file was read to its end, or 0 when
// libpcap reports an error part way; even then, every stream read so far is finished.
int CCaptureReader::Read(const FrameHandler& onFrame, const ProblemHandler& onProblem, std::string& error) {
    SImpl& impl = *m_pImpl;
    if (impl.pcap == nullptr) {
        error = "no capture is open";
        return 0;
    }
    impl.pOnFrame = &onFrame;
    impl.pOnProblem = &onProblem;
    impl.pCounts = &m_counts;
    int status = 1;
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(impl.pcap, &header, &data);
        if (got == PCAP_ERROR_BREAK) break;  // the end of the file
        if (got != 1) {
            error =
                "the capture breaks off after packet " + std::to_string(impl.uPacket) + ": " + pcap_geterr(impl.pcap);
            status = 0;
            break;
        }
        ++impl.uPacket;
        ++m_counts.packets;
        // For example, 3 seconds and 250 microseconds give 3000250.
        impl.llTime = static_cast<std::int64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        // Only exported-PDU packets are reported as cut here. For IP packets, Ip and Transport
        // find the cut from the announced lengths and report it per stream.
        if (header->caplen < header->len && impl.iLinkType == kLinkUpperPdu)
            impl.Problem(impl.uPacket, "packet cut to " + std::to_string(header->caplen) + " of " +
                                           std::to_string(header->len) + " bytes when it was captured");
        impl.Packet(data, header->caplen);
    }
    // At the end of the file each direction of each flow gives up its remaining holes and reports
    // any unfinished frame and dropped bytes.
    for (auto& [key, flow] : impl.flows)
        for (int side = 0; side < 2; ++side) impl.FinishHalf(flow, side, true);
    return status;
}

// Finds where the IP header starts for the link type; anything that does not lead to IPv4 or IPv6
// is counted as another packet.
void CCaptureReader::SImpl::Packet(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    std::uint16_t ethertype = 0;
    switch (iLinkType) {
        case kLinkUpperPdu:
            UpperPdu(data, size);
            return;
        case kLinkNull:
        case kLinkLoop:
        case kLinkRaw:
        case kLinkRawOpenBsd:
        case kLinkIpv4:
        case kLinkIpv6:
            // The loopback header's family is read from the IP version instead (its byte order and
            // IPv6 value differ between systems).
            at = (iLinkType == kLinkNull || iLinkType == kLinkLoop) ? 4 : 0;
            if (size > at) Ip(data + at, size - at);
            return;
        case kLinkEthernet:
            // A frame too short for the Ethernet header leaves ethertype 0, so it is counted as
            // another packet.
            if (size < 14) break;
            ethertype = Be16(data + 12);
            at = 14;
            // VLAN tags (802.1Q, 802.1ad, and the old QinQ value).
            while ((ethertype == 0x8100 || ethertype == 0x88A8 || ethertype == 0x9100) && size >= at + 4) {
                // Each tag takes 4 bytes, and the next ethertype sits after its 2-byte tag control
                // field. The loop stops at the first non-tag type or when fewer than 4 bytes
                // remain.
                ethertype = Be16(data + at + 2);
                at += 4;
            }
            break;
        case kLinkLinuxCooked:
            // The Linux cooked header is 16 bytes with the protocol at offset 14; version 2 is 20
            // bytes with the protocol first.
            if (size < 16) break;
            ethertype = Be16(data + 14);
            at = 16;
            break;
        case kLinkLinuxCooked2:
            if (size < 20) break;
            ethertype = Be16(data);
            at = 20;
            break;
        default:
            break;
    }
    // Only the IPv4 (0x0800) and IPv6 (0x86DD) types go on.
    if ((ethertype == 0x0800 || ethertype == 0x86DD) && size > at) {
        Ip(data + at, size - at);
        return;
    }
    ++pCounts->otherPackets;
}

// Reads the IP header for addresses, protocol, header size and the packet's own length, then hands
// the TCP or UDP part to Transport. Short, unknown, fragmented or malformed packets are only
// counted.
void CCaptureReader::SImpl::Ip(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        ++pCounts->otherPackets;
        return;
    }
    SEndpoint from, to;
    std::uint8_t protocol = 0;
    std::size_t header = 0;
    std::size_t total = size;  // the IP packet's own length (padding after it is not payload)
    bool fragment = false;
    const int version = data[0] >> 4;
    if (version == 4) {
        // The header length is in 4-byte words, so a first byte of 0x45 gives 5 × 4 = 20.
        header = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (size < 20 || header < 20 || size < header) {
            ++pCounts->otherPackets;
            return;
        }
        total = Be16(data + 2);
        if (total < header) total = size;  // a sender's length offload leaves 0 here
        const std::uint16_t flagsOffset = Be16(data + 6);
        // A packet is a fragment if the more-fragments flag is set or the offset is non-zero; only
        // then is it left out.
        fragment = (flagsOffset & 0x2000) != 0 || (flagsOffset & 0x1FFF) != 0;
        protocol = data[9];
        from.family = to.family = 4;
        std::memcpy(from.addr, data + 12, 4);
        std::memcpy(to.addr, data + 16, 4);
    } else if (version == 6) {
        if (size < 40) {
            ++pCounts->otherPackets;
            return;
        }
        // The payload length excludes the fixed 40-byte header, so a value of 100 gives a packet
        // of 140 bytes.
        total = 40 + static_cast<std::size_t>(Be16(data + 4));
        if (total == 40) total = size;  // a jumbogram or an offloaded length
        from.family = to.family = 6;
        std::memcpy(from.addr, data + 8, 16);
        std::memcpy(to.addr, data + 24, 16);
        protocol = data[6];
        header = 40;
        // Extension headers: hop-by-hop, routing, destination options, fragment.
        for (int hops = 0; hops < 8; ++hops) {
            if (protocol == 0 || protocol == 43 || protocol == 60) {
                if (size < header + 8) break;
                protocol = data[header];
                header += (static_cast<std::size_t>(data[header + 1]) + 1) * 8;
            } else if (protocol == 44) {
                if (size < header + 8) break;
                const std::uint16_t offsetFlags = Be16(data + header + 2);
                // A non-zero offset or the more-fragments bit makes a fragment. A fragment header
                // with both clear still carries the whole datagram and passes.
                fragment = (offsetFlags & 0xFFF8) != 0 || (offsetFlags & 1) != 0;
                protocol = data[header];
                header += 8;
            } else {
                break;
            }
        }
    } else {
        ++pCounts->otherPackets;
        return;
    }
    if (protocol != kIpTcp && protocol != kIpUdp) {
        ++pCounts->otherPackets;
        return;
    }
    // The note is given once per reader; every fragment is still counted as another packet.
    if (fragment) {
        if (!bFragmentsNoted)
            Problem(uPacket, "IP fragments are not put together: the TCP or UDP data they carry is not read");
        bFragmentsNoted = true;
        ++pCounts->otherPackets;
        return;
    }
    if (header >= total || header >= size) {
        ++pCounts->otherPackets;
        return;
    }
    // What the IP header announces, and what was captured of it.
    const std::size_t announced = total - header;
    // Passes what was captured, at most the packet's own length, together with what the IP header
    // announces. For example, a total of 1500 with a 20-byte header and 96 bytes captured passes
    // 76 captured against 1480 announced.
    Transport(protocol == kIpTcp, from, to, data + header, std::min(size, total) - header, announced);
}

// Reads ports, applies the port filter, finds or creates the flow and passes the payload on: TCP
// to reassembly, UDP straight to Deliver.
void CCaptureReader::SImpl::Transport(bool tcp, const SEndpoint& fromAddress, const SEndpoint& toAddress,
                                      const std::uint8_t* segment, std::size_t size, std::size_t announced) {
    std::size_t header = tcp ? 20 : 8;
    if (size < header) {
        ++pCounts->otherPackets;
        return;
    }
    if (tcp) {
        ++pCounts->tcpPackets;
        // The TCP data offset is the high nibble of byte 12, in 4-byte words. A bad value drops
        // the segment after it has been counted as TCP.
        header = static_cast<std::size_t>(segment[12] >> 4) * 4;
        if (header < 20 || size < header) return;
    } else {
        ++pCounts->udpPackets;
        const std::size_t length = Be16(segment + 4);
        // The UDP length includes its 8-byte header. When it is shorter than the IP payload, only
        // that length counts as announced.
        if (length >= 8 && length < announced) announced = length;
    }
    SEndpoint from = fromAddress, to = toAddress;
    from.port = Be16(segment);
    to.port = Be16(segment + 2);
    // With a range set, a packet is kept only when one of its ports lies in it.
    if (options.iPortHigh > 0 && !OnMasterPort(from.port) && !OnMasterPort(to.port)) {
        ++pCounts->filtered;
        return;
    }
    // The packet travels from end[0] when its source sorts first (or both ends are equal), and
    // that direction is half 0.
    const bool forward = from < to || from == to;
    SFlowKey key{tcp, forward ? from : to, forward ? to : from};
    auto [it, added] = flows.try_emplace(key);
    SFlow& flow = it->second;
    if (added) {
        flow.bTcp = tcp;
        flow.end[0] = key.a;
        flow.end[1] = key.b;
        const bool aMaster = OnMasterPort(key.a.port), bMaster = OnMasterPort(key.b.port);
        // The ports settle the master station only when exactly one end is on the range; otherwise
        // Emit decides from the first frame.
        if (aMaster != bMaster) flow.iMaster = aMaster ? 0 : 1;
        for (int side = 0; side < 2; ++side) {
            flow.half[side].strFrom = EndpointText(flow.end[side]);
            flow.half[side].strTo = EndpointText(flow.end[1 - side]);
        }
    }
    const int side = forward ? 0 : 1;
    const std::uint8_t* payload = segment + header;
    const std::size_t captured = size - header;
    // Bytes the IP or UDP length announces but the capture lacks, for example when the snap length
    // cut the packet.
    const std::size_t missing = announced > size ? announced - size : 0;
    if (tcp) {
        TcpSegment(flow, side, Be32(segment + 4), segment[13], payload, captured, missing);
    } else {
        if (missing > 0)
            Problem(uPacket, flow.half[side].strFrom + " > " + flow.half[side].strTo + ": " + std::to_string(missing) +
                                 " bytes of the datagram were not captured");
        Deliver(flow, side, payload, captured);
    }
}

void CCaptureReader::SImpl::TcpSegment(SFlow& flow, int side, std::uint32_t seq, std::uint8_t flags,
                                       const std::uint8_t* payload, std::size_t size, std::size_t missing) {
    SHalf& half = flow.half[side];
    if (flags & kTcpSyn) {
        // A new connection on the same ends: what the old one left is finished first.
        if (half.bStarted && seq + 1 != half.uNextSeq) {
            FinishHalf(flow, side, false);
            SHalf fresh;
            fresh.strFrom = std::move(half.strFrom);
            fresh.strTo = std::move(half.strTo);
            half = std::move(fresh);
        }
        if (!half.bStarted) {
            half.bStarted = true;
            half.uNextSeq = seq + 1;
            half.uNextAt = 0;
        }
        ++seq;  // the SYN takes one sequence number before the data
    }
    if (!half.bStarted) {
        // The capture begins inside the connection: the stream starts here.
        half.bStarted = true;
        half.uNextSeq = seq;
        half.uNextAt = 0;
    }
    // Includes the uncaptured bytes, so a cut segment still moves the stream position on through
    // SkipGap.
    const std::size_t length = size + missing;
    if (length > 0) {
        // The signed 32-bit difference survives wraparound. For example, with next expected
        // 0xFFFFFFF0 and sequence 0x10, delta is 32.
        const auto delta = static_cast<std::int32_t>(seq - half.uNextSeq);
        const std::int64_t at64 = static_cast<std::int64_t>(half.uNextAt) + delta;
        if (at64 < 0) {
            // From before the start of the stream as seen: taken for a retransmission.
            pCounts->retransmitted += size;
        } else {
            auto at = static_cast<std::uint64_t>(at64);
            bstring bytes(payload, size);
            // Wholly before the next expected byte: a copy already delivered.
            if (at + size <= half.uNextAt) {
                pCounts->retransmitted += size;
            } else if (at <= half.uNextAt) {
                const std::size_t skip = static_cast<std::size_t>(half.uNextAt - at);
                pCounts->retransmitted += skip;
                Deliver(flow, side, bytes.data() + skip, bytes.size() - skip);
            } else {
                // Beyond a hole: kept until the hole is filled (the first copy of a stretch wins).
                auto found = half.pending.find(at);
                // At the same offset, the longer copy is kept and the held byte count is adjusted;
                // the shorter or equal newcomer counts as retransmitted.
                if (found == half.pending.end() || found->second.size() < bytes.size()) {
                    if (found != half.pending.end()) half.uPendingBytes -= found->second.size();
                    half.uPendingBytes += bytes.size();
                    half.pending[at] = std::move(bytes);
                } else {
                    pCounts->retransmitted += bytes.size();
                }
            }
            if (missing > 0) {
                // The bytes never captured are a hole that nothing will fill.
                const std::uint64_t end = at + length;
                // Only when the captured part was just delivered in order is the uncaptured
                // remainder skipped at once. A cut segment held beyond a hole keeps its lost tail.
                if (half.uNextAt == at + size) SkipGap(flow, side, end, "were not captured (snap length)");
            }
            // Segments that now follow in order.
            while (!half.pending.empty() && half.pending.begin()->first <= half.uNextAt) {
                auto first = half.pending.begin();
                const std::uint64_t from = first->first;
                bstring held = std::move(first->second);
                half.uPendingBytes -= held.size();
                half.pending.erase(first);
                if (from + held.size() <= half.uNextAt) {
                    pCounts->retransmitted += held.size();
                    continue;
                }
                const std::size_t skip = static_cast<std::size_t>(half.uNextAt - from);
                pCounts->retransmitted += skip;
                Deliver(flow, side, held.data() + skip, held.size() - skip);
            }
            // Over either limit, the hole in front of the first held segment is taken as lost.
            if (half.uPendingBytes > kMaxPendingBytes || half.pending.size() > kMaxPendingSegments)
                SkipGap(flow, side, half.pending.begin()->first, "never came");
        }
    }
    // A FIN or RST ends nothing here: segments before it may still come (reordered); each stream
    // is finished at the end of the capture, or when a new connection takes its ends.
}

// Jumps the stream over a hole up to offset to and reports it. Any partial frame in the buffer
// cannot go on across the hole, so it is dropped and counted. Segments held beyond the hole are
// then delivered in order; a to at or before the current position does nothing.
void CCaptureReader::SImpl::SkipGap(SFlow& flow, int side, std::uint64_t to, const char* why) {
    SHalf& half = flow.half[side];
    if (to <= half.uNextAt) return;
    const std::uint64_t missing = to - half.uNextAt;
    ++pCounts->gaps;
    std::string text = half.strFrom + " > " + half.strTo + ": " + std::to_string(missing) + " bytes of the stream " +
                       why + " (sequence " + std::to_string(half.uNextSeq) + " on)";
    if (!half.buffer.empty()) {
        text += "; the " + std::to_string(half.buffer.size()) + " bytes of the frame under way are dropped";
        half.uDropped += half.buffer.size();
        pCounts->dropped += half.buffer.size();
        half.buffer.clear();
    }
    Problem(uPacket, text);
    // Sequence numbers advance modulo 2^32, like the stream itself.
    half.uNextSeq += static_cast<std::uint32_t>(missing);
    half.uNextAt = to;
    // Segments held beyond the hole now follow in order.
    while (!half.pending.empty() && half.pending.begin()->first <= half.uNextAt) {
        auto first = half.pending.begin();
        const std::uint64_t from = first->first;
        bstring held = std::move(first->second);
        half.uPendingBytes -= held.size();
        half.pending.erase(first);
        if (from + held.size() <= half.uNextAt) continue;
        const std::size_t skip = static_cast<std::size_t>(half.uNextAt - from);
        Deliver(flow, side, held.data() + skip, held.size() - skip);
    }
}

// Moves a TCP stream's position on, even by zero bytes. It then appends the bytes to the
// direction's buffer, cuts whole frames out with SplitFrames and emits them in order.
void CCaptureReader::SImpl::Deliver(SFlow& flow, int side, const std::uint8_t* bytes, std::size_t size) {
    SHalf& half = flow.half[side];
    if (flow.bTcp) {
        half.uNextAt += size;
        half.uNextSeq += static_cast<std::uint32_t>(size);
    }
    if (size == 0) return;
    // A direction counts as one stream from its first non-empty delivery.
    if (half.uBytes == 0) ++pCounts->streams;
    half.uBytes += size;
    half.buffer.append(bytes, size);
    const std::size_t before = half.buffer.size();
    bstrings frames;
    CZelRule::SplitFrames(half.buffer, frames);
    std::size_t cut = 0;
    for (const bstring& frame : frames) cut += frame.size();
    // Bytes neither returned in frames nor left in the buffer were discarded by the splitter. For
    // example, 50 bytes before, 40 in frames and 4 left give 6 dropped.
    const std::size_t dropped = before - cut - half.buffer.size();
    half.uDropped += dropped;
    pCounts->dropped += dropped;
    for (bstring& frame : frames) Emit(flow, side, std::move(frame));
}

void CCaptureReader::SImpl::Emit(SFlow& flow, int side, bstring&& frame) {
    // Without ports, the first frame tells which end is the master station: a frame from a terminal
    // (DIR 1) goes to it.
    if (flow.iMaster < 0 && frame.size() > 6) flow.iMaster = (frame[6] & 0x80) ? 1 - side : side;
    // The terminal's text is made once, as soon as the master station is known.
    if (flow.iMaster >= 0 && flow.strTerminal.empty()) flow.strTerminal = EndpointText(flow.end[1 - flow.iMaster]);
    // The shared record keeps its texts' room from frame to frame. The handler sees it only during
    // the call, and the next frame overwrites it.
    SCapturedFrame& out = scratch;
    out.uPacket = uPacket;
    out.llTimeMicros = llTime;
    out.pTransport = flow.bTcp ? "tcp" : "udp";
    out.strSource = flow.half[side].strFrom;
    out.strDestination = flow.half[side].strTo;
    if (flow.iMaster >= 0) {
        // -1 for a frame from the master station to the terminal, 1 for the way back.
        out.iDirection = flow.iMaster == side ? -1 : 1;
        out.strLink = flow.strTerminal;
    } else {
        out.iDirection = 0;
        // With the master station unknown, the direction is 0 and the source stands as the link.
        out.strLink = out.strSource;
    }
    out.frame = std::move(frame);
    ++pCounts->frames;
    ++flow.half[side].uFrames;
    (*pOnFrame)(out);
}

// Closes one direction: gives up the first hole, reports a partial frame and dropped bytes when
// the stream carried frames, and empties the buffer. atEnd chooses packet 0 for the end of the
// capture, or the current packet for a stream replaced by a new connection.
void CCaptureReader::SImpl::FinishHalf(SFlow& flow, int side, bool atEnd) {
    SHalf& half = flow.half[side];
    // Skips only to the first held segment; held segments beyond a further hole stay in pending.
    if (!half.pending.empty()) SkipGap(flow, side, half.pending.begin()->first, "never came");
    if (!half.buffer.empty() && half.uFrames > 0) {
        Problem(atEnd ? 0 : uPacket,
                half.strFrom + " > " + half.strTo + ": the stream ends inside a frame (" +
                    std::to_string(half.buffer.size()) + " bytes)",
                false);
    }
    // Leftover bytes always count as dropped, even in a stream that never carried a frame.
    pCounts->dropped += half.buffer.size();
    half.buffer.clear();
    // Bytes between frames of a stream that carries frames (a stream of another protocol carries
    // none and is passed over in silence).
    if (half.uFrames > 0 && half.uDropped > 0)
        Problem(0,
                half.strFrom + " > " + half.strTo + ": " + std::to_string(half.uDropped) +
                    " bytes of the stream were no part of a frame",
                false);
    // Reset so that a later finish of the same direction does not report these bytes again.
    half.uDropped = 0;
}

// Walks the record's tag-length-value fields, each with a 2-byte tag and a 2-byte length in
// big-endian order, up to tag 0. The bytes after that end tag are the captured frame data.
void CCaptureReader::SImpl::UpperPdu(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    std::string name;
    SEndpoint from, to;
    int portType = -1;
    int direction = 0;
    bool ended = false;
    while (at + 4 <= size) {
        const std::uint16_t tag = Be16(data + at);
        const std::uint16_t length = Be16(data + at + 2);
        at += 4;
        if (tag == 0) {
            ended = true;
            break;
        }
        // A field running past the packet stops the walk without the end tag, so the packet counts
        // as another one.
        if (at + length > size) break;
        const std::uint8_t* value = data + at;
        switch (tag) {
            case 12:  // dissector name
                name.assign(reinterpret_cast<const char*>(value), length);
                // The name is cut at its first NUL, so padding after it does not spoil the
                // comparison.
                name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
                break;
            case 20:
            case 21:
                if (length >= 4) {
                    SEndpoint& e = tag == 20 ? from : to;
                    e.family = 4;
                    std::memcpy(e.addr, value, 4);
                }
                break;
            case 22:
            case 23:
                if (length >= 16) {
                    SEndpoint& e = tag == 22 ? from : to;
                    e.family = 6;
                    std::memcpy(e.addr, value, 16);
                }
                break;
            case 24:
                if (length >= 4) portType = static_cast<int>(Be32(value));
                break;
            case 25:
            case 26:
                if (length >= 4) (tag == 25 ? from : to).port = static_cast<std::uint16_t>(Be32(value));
                break;
            case 35:
                // A value of 1 gives direction 1, and any other value gives -1.
                if (length >= 4) direction = static_cast<std::int32_t>(Be32(value)) == 1 ? 1 : -1;
                break;
            default:
                break;
        }
        at += length;
    }
    // A record needs its end tag. A dissector name, when present, must be "zel"; a record without
    // one is still accepted.
    if (!ended || (!name.empty() && name != "zel")) {
        ++pCounts->otherPackets;
        return;
    }
    ++pCounts->pduPackets;
    // Port types 2 and 3 are the IP ones, shown below as tcp and udp.
    const bool ip = portType == 2 || portType == 3;
    if (ip && options.iPortHigh > 0) {
        // With a known direction, only the master station's end is checked: the destination for 1,
        // the source for -1. Without one, either port may match.
        const SEndpoint& master = direction > 0 ? to : from;
        const bool known = direction != 0;
        if (known ? !OnMasterPort(master.port) : (!OnMasterPort(from.port) && !OnMasterPort(to.port))) {
            ++pCounts->filtered;
            return;
        }
    }
    // A record with no bytes after its end tag is counted but hands over nothing.
    if (at >= size) return;
    SCapturedFrame out;
    out.uPacket = uPacket;
    out.llTimeMicros = llTime;
    // Vardeko's captures give no port type (and no address) for the frames of a serial line.
    out.pTransport = portType == 2 ? "tcp" : portType == 3 ? "udp" : "serial";
    out.strSource = ip ? EndpointText(from) : std::string();
    out.strDestination = ip ? EndpointText(to) : std::string();
    if (ip && from.family == 0) out.strSource.clear();
    if (ip && to.family == 0) out.strDestination.clear();
    out.iDirection = direction;
    // The link is the terminal's end: the destination for frames going to it, otherwise the
    // source.
    out.strLink = direction < 0 ? out.strDestination : out.strSource;
    // A packet holds one frame as it passed, cut by the link's splitter; bytes that the splitter
    // would not cut are handed over whole, so that what is wrong with them can be told.
    bstring payload(data + at, size - at);
    bstrings frames;
    // SplitFrames works on a copy, so the untouched payload can still be handed over whole.
    bstring rest = payload;
    CZelRule::SplitFrames(rest, frames);
    std::size_t cut = 0;
    for (const bstring& frame : frames) cut += frame.size();
    // Unless the splitter cut the payload exactly into frames, the whole payload goes out as one
    // frame, so that its faults can be told.
    if (frames.empty() || cut != payload.size()) {
        frames.clear();
        frames.push_back(std::move(payload));
    }
    for (bstring& frame : frames) {
        out.frame = std::move(frame);
        ++pCounts->frames;
        (*pOnFrame)(out);
    }
}
