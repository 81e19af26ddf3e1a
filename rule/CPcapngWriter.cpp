#include "rule/CPcapngWriter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameDesc.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"

// pcapng blocks, all written least significant byte first (the byte-order magic says so):
//
//   section header    0A0D0D0A len  1A2B3C4D  1 0  section length -1 (8)  options  len
//   interface         00000001 len  link type (2) 0 (2)  snap length (4)  options  len
//   enhanced packet   00000006 len  interface (4)  time high (4) time low (4)  captured (4) length (4)
//                                   packet, padded to 4  options  len
//
// Options are code (2), length (2), value padded to 4, and end with code 0 length 0. Times are in
// microseconds (the default resolution of an interface).
//
// The exported-PDU packet is a list of tags, each tag (2) length (2) value padded to 4 (the length
// counting the padding), in network byte order, ended by tag 0 length 0, then the frame:
//
//   12 dissector name   20/21 IPv4 source/destination   22/23 IPv6 source/destination
//   24 port type (2 TCP, 3 UDP)   25/26 source/destination port   35 direction (0 sent, 1 received)

namespace {

constexpr std::uint32_t kBlockSection = 0x0A0D0D0A;
constexpr std::uint32_t kBlockInterface = 0x00000001;
constexpr std::uint32_t kBlockPacket = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kSnapLength = 262144;  // room for any frame (at most 65,543 bytes) and its tags

constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kOptShbUserAppl = 4;
constexpr std::uint16_t kOptIfName = 2;
constexpr std::uint16_t kOptIfDescription = 3;
constexpr std::uint16_t kOptEpbFlags = 2;
constexpr std::uint32_t kFlagInbound = 1;
constexpr std::uint32_t kFlagOutbound = 2;

constexpr std::uint16_t kTagEnd = 0;
constexpr std::uint16_t kTagDissectorName = 12;
constexpr std::uint16_t kTagIpv4Source = 20;
constexpr std::uint16_t kTagIpv4Destination = 21;
constexpr std::uint16_t kTagIpv6Source = 22;
constexpr std::uint16_t kTagIpv6Destination = 23;
constexpr std::uint16_t kTagPortType = 24;
constexpr std::uint16_t kTagSourcePort = 25;
constexpr std::uint16_t kTagDestinationPort = 26;
constexpr std::uint16_t kTagDirection = 35;
constexpr std::uint32_t kPortTypeTcp = 2;
constexpr std::uint32_t kPortTypeUdp = 3;
constexpr std::uint32_t kDirectionSent = 0;
constexpr std::uint32_t kDirectionReceived = 1;

/// The buffer is written once it holds this much.
constexpr std::size_t kWriteAt = 64 * 1024;

void PutLe16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& out, std::uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}
void SetLe32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutBe16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void PutBe32(std::string& out, std::uint32_t v) {
    PutBe16(out, v >> 16);
    PutBe16(out, v & 0xFFFF);
}
void Pad4(std::string& out) {
    while (out.size() % 4 != 0) out += '\0';
}

void PutOption(std::string& out, std::uint16_t code, const std::string& value) {
    PutLe16(out, code);
    PutLe16(out, static_cast<std::uint32_t>(value.size()));
    out += value;
    Pad4(out);
}

// The length counts the padding: a reader steps from tag to tag by it.
void PutTag(std::string& out, std::uint16_t tag, const void* value, std::size_t size) {
    PutBe16(out, tag);
    PutBe16(out, static_cast<std::uint32_t>((size + 3) & ~std::size_t{3}));
    out.append(static_cast<const char*>(value), size);
    Pad4(out);
}

void PutTag32(std::string& out, std::uint16_t tag, std::uint32_t value) {
    PutBe16(out, tag);
    PutBe16(out, 4);
    PutBe32(out, value);
}

// Opens a block: type and a length to be filled in by CloseBlock.
std::size_t OpenBlock(std::string& out, std::uint32_t type) {
    const std::size_t start = out.size();
    PutLe32(out, type);
    PutLe32(out, 0);
    return start;
}

void CloseBlock(std::string& out, std::size_t start) {
    Pad4(out);
    const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
    PutLe32(out, length);
    SetLe32(out, start + 4, length);
}

// An address as 4 or 16 bytes; IPv4 written inside IPv6 (::ffff:a.b.c.d) is taken as IPv4.
struct SAddress {
    int iFamily = 0;  // 0 unknown, 4 or 6
    unsigned char bytes[16] = {};
};

SAddress ReadAddress(const std::string& text) {
    SAddress out;
    if (text.empty()) return out;
    if (inet_pton(AF_INET, text.c_str(), out.bytes) == 1) {
        out.iFamily = 4;
        return out;
    }
    std::string bare = text;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), out.bytes) == 1) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(out.bytes, kMapped, sizeof kMapped) == 0) {
            std::memmove(out.bytes, out.bytes + 12, 4);
            out.iFamily = 4;
        } else {
            out.iFamily = 6;
        }
    }
    return out;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

const char* LinkName(ECaptureLink link) {
    switch (link) {
        case ECaptureLink::Tcp:
            return "tcp";
        case ECaptureLink::Udp:
            return "udp";
        case ECaptureLink::Serial:
            return "serial";
    }
    return "link";
}

const char* LinkDescription(ECaptureLink link) {
    switch (link) {
        case ECaptureLink::Tcp:
            return "Zel frames of the TCP links";
        case ECaptureLink::Udp:
            return "Zel frames of the UDP links";
        case ECaptureLink::Serial:
            return "Zel frames of the serial links";
    }
    return "Zel frames";
}

char HexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0x0F];
}

}  // namespace

std::vector<std::uint32_t> FrameDataIdentifiers(const CFrameParser& parser) {
    std::vector<std::uint32_t> out;
    if (parser.IsValid() != 1) return out;
    const CFrameDesc& desc = parser.GetDescription();
    for (std::size_t i = 0; i < desc.NodeCount(); ++i) {
        const CFrameDesc::SNode& node = desc.Node(i);
        if (node.kind != CFrameDesc::ENode::Data || !node.bHaveDi || node.iParent == CFrameDesc::kNone) continue;
        // A unit's own identifier; those named inside its data (references, changed parameters) are not.
        if (desc.Node(static_cast<std::size_t>(node.iParent)).kind == CFrameDesc::ENode::Unit) out.push_back(node.uDi);
    }
    if (out.empty()) out.push_back(parser.m_di.GetDWordValue());
    return out;
}

std::string CaptureComment(const CFrameParser& parser, bool received) {
    std::string out = ToUtf8(received ? TrafficText::ReceivedFrameType(parser) : TrafficText::SentFrameType(parser));
    if (parser.IsValid() != 1) return out;
    out += ' ';
    out += ToUtf8(parser.m_addr.GetString());
    char separator = ' ';
    for (const std::uint32_t di : FrameDataIdentifiers(parser)) {
        out += separator;
        separator = ',';
        for (int shift = 28; shift >= 0; shift -= 4) out += HexDigit(di >> shift);
    }
    return out;
}

CPcapngWriter::~CPcapngWriter() {
    Close();
}

std::string CPcapngWriter::RotatedName(const std::string& path, int index) {
    if (index <= 1) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    return stem + "-" + std::to_string(index) + extension;
}

std::string CPcapngWriter::ExportedPdu(const SCaptureFrame& frame) {
    std::string out;
    out.reserve(64 + frame.frame.size());
    PutTag(out, kTagDissectorName, kDissectorName, std::strlen(kDissectorName));
    if (frame.link != ECaptureLink::Serial) {
        const SAddress peer = ReadAddress(frame.strPeer);
        SAddress local = ReadAddress(frame.strLocal);
        if (local.iFamily != peer.iFamily) local.iFamily = 0;  // a pair of mixed families names no flow
        const SAddress& source = frame.bReceived ? peer : local;
        const SAddress& destination = frame.bReceived ? local : peer;
        if (source.iFamily != 0)
            PutTag(out, source.iFamily == 4 ? kTagIpv4Source : kTagIpv6Source, source.bytes,
                   source.iFamily == 4 ? 4 : 16);
        if (destination.iFamily != 0)
            PutTag(out, destination.iFamily == 4 ? kTagIpv4Destination : kTagIpv6Destination, destination.bytes,
                   destination.iFamily == 4 ? 4 : 16);
        PutTag32(out, kTagPortType, frame.link == ECaptureLink::Tcp ? kPortTypeTcp : kPortTypeUdp);
        const std::uint32_t peerPort = frame.uPeerPort & 0xFFFF;
        PutTag32(out, kTagSourcePort, frame.bReceived ? peerPort : frame.wLocalPort);
        PutTag32(out, kTagDestinationPort, frame.bReceived ? frame.wLocalPort : peerPort);
    }
    PutTag32(out, kTagDirection, frame.bReceived ? kDirectionReceived : kDirectionSent);
    PutBe16(out, kTagEnd);
    PutBe16(out, 0);
    out.append(reinterpret_cast<const char*>(frame.frame.data()), frame.frame.size());
    return out;
}

int CPcapngWriter::Open(const std::string& path, const SOptions& options) {
    Close();
    std::lock_guard<std::mutex> guard(m_lock);
    m_options = options;
    m_strPath = path;
    m_strError.clear();
    m_vecFiles.clear();
    m_uFrames = 0;
    m_uPendingFrames = 0;
    return OpenFile(path);
}

int CPcapngWriter::OpenFile(const std::string& path) {
    m_iFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_iFd < 0) {
        Stop("cannot create " + path + ": " + ErrnoText(errno));
        return 0;
    }
    m_strCurrent = path;
    m_vecFiles.push_back(path);
    m_uFileBytes = 0;
    m_uGoodBytes = 0;
    m_uFilePackets = 0;
    m_uInterfaces = 0;
    for (int& id : m_iInterface) id = -1;
    m_buffer.clear();
    AppendSectionHeader();
    // The file is a valid (empty) capture from the start.
    return WriteOut() ? 1 : 0;
}

void CPcapngWriter::AppendSectionHeader() {
    const std::size_t start = OpenBlock(m_buffer, kBlockSection);
    PutLe32(m_buffer, kByteOrderMagic);
    PutLe16(m_buffer, 1);
    PutLe16(m_buffer, 0);
    PutLe32(m_buffer, 0xFFFFFFFF);  // section length not given
    PutLe32(m_buffer, 0xFFFFFFFF);
    if (!m_options.strApplication.empty()) PutOption(m_buffer, kOptShbUserAppl, m_options.strApplication);
    PutLe32(m_buffer, kOptEnd);
    CloseBlock(m_buffer, start);
    m_uFileBytes += m_buffer.size() - start;
}

namespace {

// The interface of a link kind: every one has the same link type and snap length, as a reader of
// pcapng (libpcap) requires of the interfaces of a section.
void AppendInterfaceBlock(std::string& out, ECaptureLink link) {
    const std::size_t start = OpenBlock(out, kBlockInterface);
    PutLe16(out, CPcapngWriter::kLinkTypeUpperPdu);
    PutLe16(out, 0);
    PutLe32(out, kSnapLength);
    PutOption(out, kOptIfName, LinkName(link));
    PutOption(out, kOptIfDescription, LinkDescription(link));
    PutLe32(out, kOptEnd);
    CloseBlock(out, start);
}

}  // namespace

std::size_t CPcapngWriter::InterfaceBlockSize(ECaptureLink link) {
    std::string block;
    AppendInterfaceBlock(block, link);
    return block.size();
}

std::uint32_t CPcapngWriter::InterfaceFor(ECaptureLink link) {
    int& id = m_iInterface[static_cast<int>(link)];
    if (id >= 0) return static_cast<std::uint32_t>(id);
    const std::size_t start = m_buffer.size();
    AppendInterfaceBlock(m_buffer, link);
    m_uFileBytes += m_buffer.size() - start;
    id = static_cast<int>(m_uInterfaces++);
    return static_cast<std::uint32_t>(id);
}

void CPcapngWriter::OnCaptureFrame(const SCaptureFrame& frame) {
    // The packet is put together before the lock: the tap's threads share only the file.
    const std::string pdu = ExportedPdu(frame);
    std::string comment = frame.strComment;
    if (frame.link == ECaptureLink::Serial) {
        // No address tag names a serial line: the comment does.
        comment = frame.strPeer + ":" + std::to_string(frame.uPeerPort) + (comment.empty() ? "" : " ") + comment;
    }
    std::string block;
    block.reserve(pdu.size() + comment.size() + 64);
    const std::size_t start = OpenBlock(block, kBlockPacket);
    const std::size_t interfaceAt = block.size();
    PutLe32(block, 0);  // the interface, known under the lock
    const auto when = static_cast<std::uint64_t>(frame.llTimeMicros < 0 ? 0 : frame.llTimeMicros);
    PutLe32(block, static_cast<std::uint32_t>(when >> 32));
    PutLe32(block, static_cast<std::uint32_t>(when & 0xFFFFFFFFu));
    PutLe32(block, static_cast<std::uint32_t>(pdu.size()));
    PutLe32(block, static_cast<std::uint32_t>(pdu.size()));
    block += pdu;
    Pad4(block);
    if (!comment.empty()) PutOption(block, kOptComment, comment);
    std::string flags;
    PutLe32(flags, frame.bReceived ? kFlagInbound : kFlagOutbound);
    PutOption(block, kOptEpbFlags, flags);
    PutLe32(block, kOptEnd);
    CloseBlock(block, start);

    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iFd < 0) return;
    // The packet, and the interface block it may need first, must fit the file.
    const std::size_t interfaceBytes =
        m_iInterface[static_cast<int>(frame.link)] < 0 ? InterfaceBlockSize(frame.link) : 0;
    if (m_options.uRotateBytes > 0 && m_uFilePackets > 0 &&
        m_uFileBytes + interfaceBytes + block.size() > m_options.uRotateBytes) {
        if (!WriteOut()) return;
        CloseFile();
        if (!OpenFile(RotatedName(m_strPath, static_cast<int>(m_vecFiles.size()) + 1))) return;
    }
    SetLe32(block, interfaceAt, InterfaceFor(frame.link));
    m_buffer += block;
    m_uFileBytes += block.size();
    ++m_uFilePackets;
    ++m_uPendingFrames;
    const auto now = std::chrono::steady_clock::now();
    if (m_buffer.size() >= kWriteAt || now - m_lastWrite >= m_options.flushEvery) WriteOut();
}

bool CPcapngWriter::WriteOut() {
    m_lastWrite = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_iFd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Whatever part of the buffer went out is cut off again, so that the file ends with a
            // whole block and stays readable.
            if (::ftruncate(m_iFd, static_cast<off_t>(m_uGoodBytes)) != 0) {
                // Some files cannot be cut (a device); the reader then reports the torn block.
            }
            Stop("writing " + m_strCurrent + " failed: " + ErrnoText(error));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_uGoodBytes += m_buffer.size();
    m_buffer.clear();
    m_uFrames += m_uPendingFrames;
    m_uPendingFrames = 0;
    return true;
}

void CPcapngWriter::Stop(const std::string& reason) {
    m_strError = (m_vecFiles.empty() ? "capture not started: " : "capture stopped: ") + reason + " (" +
                 std::to_string(m_uFrames) + " frames captured)";
    WriteRunLogText(FromUtf8(m_strError));
    m_buffer.clear();
    m_uPendingFrames = 0;
    CloseFile();
}

void CPcapngWriter::CloseFile() {
    if (m_iFd >= 0) ::close(m_iFd);
    m_iFd = -1;
    m_strCurrent.clear();
}

void CPcapngWriter::Flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iFd >= 0 && !m_buffer.empty()) WriteOut();
}

void CPcapngWriter::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iFd < 0) return;
    if (!m_buffer.empty() && !WriteOut()) return;
    CloseFile();
}

bool CPcapngWriter::IsCapturing() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iFd >= 0;
}

std::string CPcapngWriter::GetError() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strError;
}

std::string CPcapngWriter::GetCurrentFile() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strCurrent;
}

std::vector<std::string> CPcapngWriter::GetFiles() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecFiles;
}

std::uint64_t CPcapngWriter::GetFramesWritten() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uFrames;
}
