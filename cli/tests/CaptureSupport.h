#pragma once
// What the capture tests share: frames made from hex user data, capture files put together byte by
// byte (classic pcap with Ethernet, cooked or raw IP headers, TCP segments and UDP datagrams), the
// program run to completion, and tshark found or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Bytes.h"
#include "platform/tests/ChildProcess.h"
#include "rule/FrameLayout.h"

namespace capture_test {

namespace fs = std::filesystem;

/// A whole frame around user data given in hex (C, A, AFN, SEQ, DA, DI, data).
inline bstring Frame(const std::string& userHex) {
    bstring user;
    HexToBytes(userHex, user);
    return ZelFrame::WrapUserData(user);
}

inline std::string Str(const bstring& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
inline void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutLe16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

/// An IPv4 address a.b.c.d as 4 bytes.
inline std::string V4(int a, int b, int c, int d) {
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kAck = 0x10;
constexpr std::uint8_t kPsh = 0x08;
constexpr std::uint8_t kFin = 0x01;

inline std::string TcpHeader(std::uint16_t from, std::uint16_t to, std::uint32_t seq, std::uint8_t flags) {
    std::string tcp;
    Put16(tcp, from);
    Put16(tcp, to);
    Put32(tcp, seq);
    Put32(tcp, 0);  // ack
    tcp += static_cast<char>(5 << 4);
    tcp += static_cast<char>(flags);
    Put16(tcp, 65535);
    Put32(tcp, 0);  // checksum, urgent pointer: not checked by a reader
    return tcp;
}

inline std::string UdpHeader(std::uint16_t from, std::uint16_t to, std::size_t payload) {
    std::string udp;
    Put16(udp, from);
    Put16(udp, to);
    Put16(udp, static_cast<std::uint32_t>(8 + payload));
    Put16(udp, 0);
    return udp;
}

inline std::string Ipv4(const std::string& src, const std::string& dst, std::uint8_t protocol,
                        const std::string& payload) {
    std::string ip;
    ip += '\x45';
    ip += '\0';
    Put16(ip, static_cast<std::uint32_t>(20 + payload.size()));
    Put32(ip, 0);
    ip += '\x40';
    ip += static_cast<char>(protocol);
    Put16(ip, 0);
    return ip + src + dst + payload;
}

inline std::string Ipv6(const std::string& src16, const std::string& dst16, std::uint8_t protocol,
                        const std::string& payload) {
    std::string ip;
    Put32(ip, 0x60000000);
    Put16(ip, static_cast<std::uint32_t>(payload.size()));
    ip += static_cast<char>(protocol);
    ip += '\x40';
    return ip + src16 + dst16 + payload;
}

inline std::string Ethernet(const std::string& ip, bool v6 = false, bool vlan = false) {
    std::string frame(12, '\x02');
    if (vlan) {
        Put16(frame, 0x8100);
        Put16(frame, 7);
    }
    Put16(frame, v6 ? 0x86DD : 0x0800);
    return frame + ip;
}

/// A classic pcap file (microsecond times, least significant byte first).
class CPcapFile {
public:
    explicit CPcapFile(std::uint32_t linkType = 1) {
        PutLe32(m_bytes, 0xA1B2C3D4);
        PutLe16(m_bytes, 2);
        PutLe16(m_bytes, 4);
        PutLe32(m_bytes, 0);
        PutLe32(m_bytes, 0);
        PutLe32(m_bytes, 262144);
        PutLe32(m_bytes, linkType);
    }
    /// A packet captured whole at `micros`, or cut to `captured` bytes.
    void Add(std::int64_t micros, const std::string& packet, std::size_t captured = std::string::npos) {
        const std::size_t kept = std::min(captured, packet.size());
        PutLe32(m_bytes, static_cast<std::uint32_t>(micros / 1000000));
        PutLe32(m_bytes, static_cast<std::uint32_t>(micros % 1000000));
        PutLe32(m_bytes, static_cast<std::uint32_t>(kept));
        PutLe32(m_bytes, static_cast<std::uint32_t>(packet.size()));
        m_bytes += packet.substr(0, kept);
    }
    const std::string& Bytes() const { return m_bytes; }
    void Save(const fs::path& path, std::size_t cutTo = std::string::npos) const {
        std::ofstream out(path, std::ios::binary);
        out << m_bytes.substr(0, std::min(cutTo, m_bytes.size()));
    }

private:
    std::string m_bytes;
};

/// One TCP connection between a terminal and the master station over IPv4 and Ethernet: each call
/// makes the next segment of one direction.
class CTcpTalk {
public:
    CTcpTalk(std::string terminal, std::uint16_t terminalPort, std::string master, std::uint16_t masterPort)
        : m_terminal(std::move(terminal)),
          m_master(std::move(master)),
          m_terminalPort(terminalPort),
          m_masterPort(masterPort) {}

    std::string Syn(bool fromTerminal) {
        std::uint32_t& seq = fromTerminal ? m_terminalSeq : m_masterSeq;
        const std::string packet = Packet(fromTerminal, seq, fromTerminal ? kSyn : (kSyn | kAck), "");
        ++seq;
        return packet;
    }
    /// The next `bytes` of one direction.
    std::string Data(bool fromTerminal, const std::string& bytes) {
        std::uint32_t& seq = fromTerminal ? m_terminalSeq : m_masterSeq;
        const std::string packet = Packet(fromTerminal, seq, kAck | kPsh, bytes);
        seq += static_cast<std::uint32_t>(bytes.size());
        return packet;
    }
    /// Bytes at a given sequence number (a retransmission or an overlap), the counter unchanged.
    std::string At(bool fromTerminal, std::uint32_t seq, const std::string& bytes) const {
        return Packet(fromTerminal, seq, kAck | kPsh, bytes);
    }
    std::uint32_t NextSeq(bool fromTerminal) const { return fromTerminal ? m_terminalSeq : m_masterSeq; }
    std::string Fin(bool fromTerminal) {
        std::uint32_t& seq = fromTerminal ? m_terminalSeq : m_masterSeq;
        const std::string packet = Packet(fromTerminal, seq, kFin | kAck, "");
        ++seq;
        return packet;
    }

private:
    std::string Packet(bool fromTerminal, std::uint32_t seq, std::uint8_t flags, const std::string& payload) const {
        const std::string tcp = TcpHeader(fromTerminal ? m_terminalPort : m_masterPort,
                                          fromTerminal ? m_masterPort : m_terminalPort, seq, flags) +
                                payload;
        return Ethernet(Ipv4(fromTerminal ? m_terminal : m_master, fromTerminal ? m_master : m_terminal, 6, tcp));
    }

    std::string m_terminal, m_master;
    std::uint16_t m_terminalPort, m_masterPort;
    std::uint32_t m_terminalSeq = 0xFFFFFF00;  // wraps inside the test's streams
    std::uint32_t m_masterSeq = 1000;
};

struct SRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline SRun RunProgram(const std::string& program, const std::vector<std::string>& args, int ms = 60000) {
    CChildProcess child(program, args);
    SRun run;
    run.status = child.Wait(0, ms);
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

/// The JSON objects of a JSON Lines text.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return out;
}

/// The path of a program found on PATH, or empty.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (!dirs.substr(start, end - start).empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::string();
}

/// A fresh temporary folder, removed with the object.
class CTempDir {
public:
    CTempDir() {
        char pattern[] = "/tmp/vardeko-capture-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const fs::path& Path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

}  // namespace capture_test
