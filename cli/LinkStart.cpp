/*
 * Starts the link server the way the command line asks: listening on a port range, connecting to
 * one terminal, or opening a serial line. When CIocpServer refuses, the step is repeated by itself
 * with plain POSIX calls to find the cause. StartLink picks the path by target.mode and TCP or UDP
 * by UsesTcp. Ports and serial settings not given on the command line are read from the settings
 * file. On success it leaves a "ready" line for the caller; on failure it prints a fixed message
 * and the cause on standard error and answers false.
 */
#include "cli/LinkStart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/StartupCheck.h"
#include "link/CIocpServer.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

// The defaults match the ones ReadSerialSettings passes to the profile: parity 2 (shown as "none"
// by ParityName), 8 data bits, stop-bit code 0 and flow code 0.
struct SSerialSettings {
    int iParity = 2;
    int iDataBits = 8;
    int iStopBits = 0;
    int iFlow = 0;
};

SSerialSettings ReadSerialSettings() {
    const tstring path = GetSettingsPath();
    SSerialSettings s;
    s.iParity = ProfileGetInt(kSettingsSection, L"Parity", 2, path);
    // DataBit is read as text and converted, unlike the other three keys, which are read as
    // integers.
    s.iDataBits = TextToInt(ProfileGetString(kSettingsSection, L"DataBit", L"8", path));
    s.iStopBits = ProfileGetInt(kSettingsSection, L"StopBit", 0, path);
    s.iFlow = ProfileGetInt(kSettingsSection, L"fc", 0, path);
    return s;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Why listening on first..last fails: each port tried by itself as the server binds it.
std::string ListenCause(int first, int last, bool tcp) {
    // Each port is bound and closed again at once, and the first that fails is reported with its
    // errno; TCP sockets get SO_REUSEADDR, so a port still held only by closed connections does
    // not count as busy.
    for (int port = first; port <= last; ++port) {
        const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (fd < 0) return "no socket can be made: " + ErrorText(errno);
        const int yes = 1;
        if (tcp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        int error = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (tcp && ::listen(fd, 1) != 0))
            error = errno;
        ::close(fd);
        if (error == 0) continue;
        std::string cause = std::string("cannot listen on ") + (tcp ? "TCP" : "UDP") + " port " + std::to_string(port) +
                            ": " + ErrorText(error);
        if (error == EACCES && port < 1024) cause += " (ports below 1024 need root or CAP_NET_BIND_SERVICE)";
        return cause;
    }
    // Reached when every port could be bound on its own, so the text does not name a single port.
    return "the link server could not listen on ports " + std::to_string(first) + "-" + std::to_string(last) +
           " (each port takes a listener when tried again by itself)";
}

// Why connecting to address:port fails: a connection tried by itself, waiting at most 3 seconds.
std::string ConnectCause(const std::string& address, int port, bool tcp) {
    const std::string where = address + ":" + std::to_string(port);
    // A datagram socket has no handshake to test, so there is nothing to probe.
    if (!tcp) return "cannot open a datagram link to " + where;
    // Non-blocking, so connect returns EINPROGRESS at once and poll bounds the wait at 3000 ms;
    // SO_ERROR then holds the connection's outcome.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return "no socket can be made: " + ErrorText(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 3000) == 1) {
                socklen_t len = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            } else {
                // A poll that times out or fails is reported as ETIMEDOUT.
                error = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    // An error of 0 means the probe's own connection succeeded.
    if (error == 0) return "cannot connect to " + where + " (it answers when tried again by itself)";
    return "cannot connect to " + where + ": " + ErrorText(error);
}

// Codes 0, 1, 3 and 4 have names; 2 and any other value are shown as "none".
const char* ParityName(int parity) {
    switch (parity) {
        case 0:
            return "even";
        case 1:
            return "odd";
        case 3:
            return "mark";
        case 4:
            return "space";
        default:
            return "none";
    }
}

// Why the serial line does not open: the device opened and locked by itself as the server does.
std::string SerialCause(const SLinkTarget& target, const SSerialSettings& s) {
    const std::string& device = target.strDevice;
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting on modem lines.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + device + ": " + ErrorText(errno);
    std::string cause;
    // The checks run in order: a terminal device, then an exclusive non-blocking flock, then
    // TIOCEXCL. Only when all three pass are the line settings named as the cause.
    if (!::isatty(fd)) {
        cause = device + " is no serial line (not a terminal device)";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        cause = device + " is in use by another program (it holds the line's lock)";
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
        cause = "cannot take " + device + " for this program alone: " + ErrorText(errno);
    } else {
        ::ioctl(fd, TIOCNXCL);
        cause = device + " does not take the line settings: " + std::to_string(target.iBaud) +
                " baud, DataBit=" + std::to_string(s.iDataBits) + ", Parity=" + std::to_string(s.iParity) + " (" +
                ParityName(s.iParity) + "), StopBit=" + std::to_string(s.iStopBits) +
                ", fc=" + std::to_string(s.iFlow) + " (Setting.ini)";
        // Stop-bit code 1 stands for 1.5 stop bits and flow code 2 for DTR/DSR, going by these
        // texts.
        if (s.iStopBits == 1) cause += "; 1.5 stop bits cannot be set on this system";
        if (s.iFlow == 2) cause += "; DTR/DSR flow control cannot be set on this system";
    }
    ::close(fd);
    return cause;
}

// The host's first IPv4 address, or false with the reason.
bool Resolve(const std::string& host, std::string& address, std::string& reason) {
    // SOCK_STREAM in the hints keeps getaddrinfo from listing each address once per socket type;
    // only the first IPv4 result is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        reason = "cannot find the IPv4 address of '" + host + "': " + ::gai_strerror(rc);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    address = text;
    return true;
}

// Always answers false, so callers can write `return Fail(...)`.
bool Fail(const char* message, const std::string& program, const std::string& cause) {
    std::fprintf(stderr, "%s\n%s: %s\n", message, program.c_str(), cause.c_str());
    return false;
}

}  // namespace

bool UsesTcp(const SLinkTarget& target) {
    // A link type given on the command line wins (0 is TCP, anything else UDP); otherwise LinkType
    // from the settings file is upper-cased in ASCII, so "tcp" counts as TCP, and the default is
    // TCP.
    if (target.iLinkType >= 0) return target.iLinkType == 0;
    tstring text = ProfileGetString(kSettingsSection, L"LinkType", L"TCP", GetSettingsPath());
    for (wchar_t& c : text) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return text == L"TCP";
}

tstring LinkKey(const SLinkTarget& target) {
    // A serial link is keyed "device:baud", for example "/dev/ttyS0:9600"; the others use the
    // numeric address, which Resolve has filled in for a connect target.
    if (target.mode == SLinkTarget::EMode::Serial)
        return FromUtf8(target.strDevice + ":" + std::to_string(target.iBaud));
    return FromUtf8(target.strAddress + ":" + std::to_string(target.iPort));
}

bool OpenSerialLine(CIocpServer& server, const SLinkTarget& target, std::string& cause) {
    const SSerialSettings s = ReadSerialSettings();
    // ConnectCom reports success with non-zero; the settings' integers are cast straight to the
    // server's enums.
    if (server.ConnectCom(FromUtf8(target.strDevice), target.iBaud, static_cast<CIocpServer::Parity>(s.iParity),
                          s.iDataBits, static_cast<CIocpServer::StopBits>(s.iStopBits),
                          static_cast<CIocpServer::FlowControl>(s.iFlow)) != 0)
        return true;
    cause = SerialCause(target, s);
    return false;
}

bool StartLink(CIocpServer& server, SLinkTarget& target, std::string& ready, const std::string& program) {
    const bool tcp = UsesTcp(target);
    constexpr const char* kStartFailed = "启动服务器失败！";
    if (target.mode == SLinkTarget::EMode::Listen) {
        int first = target.iFirstPort;
        int last = target.iLastPort;
        // Without command-line ports, both StartPort and EndPort must read from the settings, and
        // EndPort below StartPort is refused before the server is tried.
        if (!target.bHavePorts) {
            std::string reason;
            if (!ReadSettingsPort(L"StartPort", first, reason) || !ReadSettingsPort(L"EndPort", last, reason))
                return Fail(kStartFailed, program, reason);
            if (last < first)
                return Fail("监听端口设置有误", program,
                            ToUtf8(GetSettingsPath()) + ": EndPort=" + std::to_string(last) +
                                " is below StartPort=" + std::to_string(first));
        }
        // StartServers reports failure with 0; ListenCause then binds the ports one by one to name
        // the port that failed.
        if (server.StartServers(first, last, tcp ? 1 : 0) == 0)
            return Fail(kStartFailed, program, ListenCause(first, last, tcp));
        // Port 0 asks the system for a free port: the line names the ports actually bound.
        if (first == 0) first = last = server.GetListenPort(0);
        ready = std::string("ready ") + (tcp ? "tcp " : "udp ") + std::to_string(first) + "-" + std::to_string(last);
        return true;
    }
    // Both client modes need the server's threads. Each later failure calls StopServer, so no
    // threads are left running after false is returned.
    if (server.StartClient() == 0) return Fail(kStartFailed, program, "the link server's threads cannot be started");
    if (target.mode == SLinkTarget::EMode::Connect) {
        std::string reason;
        if (!Resolve(target.strHost, target.strAddress, reason)) {
            server.StopServer();
            return Fail("连接终端失败！", program, reason);
        }
        if (server.Connect(FromUtf8(target.strAddress), target.iPort, tcp ? 1 : 0) == 0) {
            server.StopServer();
            return Fail("连接终端失败！", program, ConnectCause(target.strAddress, target.iPort, tcp));
        }
        ready = "ready connect " + target.strText;
        // When the host was given as a name, the resolved address and port follow in brackets.
        if (target.strAddress != target.strHost)
            ready += " (" + target.strAddress + ":" + std::to_string(target.iPort) + ")";
        return true;
    }
    std::string cause;
    if (!OpenSerialLine(server, target, cause)) {
        server.StopServer();
        return Fail("打开串口失败，请确认串口未被占用", program, cause);
    }
    ready = "ready serial " + target.strText;
    return true;
}
