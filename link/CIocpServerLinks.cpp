#include "link/CIocpServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/CIocpServerImpl.h"

// Outgoing links: TCP and datagram links to a terminal, and serial lines.

using namespace iocp;

namespace {

bool BaudToSpeed(int baud, speed_t& speed) {
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
        {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000},
    };
    for (const auto& row : table)
        if (row.baud == baud) {
            speed = row.speed;
            return true;
        }
    return false;
}

}  // namespace

int CIocpServer::Connect(const tstring& host, int port, int tcp) {
    return tcp != 0 ? TcpConnect(host, port) : UdpConnect(host, port);
}

int CIocpServer::TcpConnect(const tstring& host, int port) {
    asio::io_context* ioContext = nullptr;
    asio::io_context* first = nullptr;
    {
        Guard guard(m_lock);
        m_strTargetText = host;
        m_iTargetPort = port;
        if (m_iRunning.load() == 0 || !m_pImpl->Io())
            return 0;
        first = m_pImpl->Io();
        ioContext = &m_pImpl->NextIo();
    }
    std::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(host), ec);
    if (ec || port <= 0 || port > 65535)
        return 0;
    auto* io = new CLinkIo;
    io->tcp.emplace(*ioContext);
    io->tcp->open(asio::ip::tcp::v4(), ec);
    // The connect waits for the handshake without the server lock, so that the owner's other calls
    // (a stop) are not held up while a silent target keeps this caller waiting.
    if (!ec)
        io->tcp->connect(asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    if (ec) {
        delete io;
        return 0;
    }
    Guard guard(m_lock);
    if (m_iRunning.load() == 0 || m_pImpl->Io() != first) {
        delete io;
        return 0;
    }
    return OpenOutgoingLink(io, kLinkTcpOut, host, port, nullptr);
}

int CIocpServer::OpenOutgoingLink(CLinkIo* io, int kind, const tstring& text, int port, CClientOverData* recv) {
    const unsigned handle = io->Handle();
    // Outgoing links take a pooled context when there is one (no spare kept, unlike accepts).
    CClientContext* ctx = NewLink(io, kind, text, port, 0);
    if (ctx == nullptr) {
        m_manager.ReleaseOverData(recv);
        return 0;
    }
    CLinkStep step(*this, ctx);
    // A datagram link receives on its own socket.
    if (kind == kLinkUdpOut)
        ctx->ioSocket = handle;
    return OpenLink(ctx, handle, recv);
}

int CIocpServer::UdpConnect(const tstring& host, int port) {
    Guard guard(m_lock);
    m_strTargetText = host;
    m_iTargetPort = port;
    if (m_iRunning.load() == 0 || !m_pImpl->Io())
        return 0;
    std::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(ToUtf8(host), ec);
    if (ec || port <= 0 || port > 65535)
        return 0;
    auto* io = new CLinkIo;
    io->udp.emplace(m_pImpl->NextIo());
    io->udp->open(asio::ip::udp::v4(), ec);
    if (!ec)
        io->udp->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) {
        delete io;
        return 0;
    }
    CClientOverData* recv = m_manager.AllocateOverData(kOpRecv);
    if (recv != nullptr)
        recv->peerAddress = ToSockaddr(asio::ip::udp::endpoint(address, static_cast<unsigned short>(port)));
    return OpenOutgoingLink(io, kLinkUdpOut, host, port, recv);
}

int CIocpServer::SetComSetting(unsigned& handle, int baudRate, Parity parity, int byteSize, StopBits stopBits,
                               FlowControl flowControl) {
    const int fd = static_cast<int>(handle);
    if (handle == kInvalidHandle)
        return 0;
    // Driver queue sizes have no equivalent here: the tty layer sizes its own buffers.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return 0;
    speed_t speed = B9600;
    if (!BaudToSpeed(baudRate, speed))
        return 0;
    tcflag_t size = CS8;
    switch (byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return 0;
    }
    // 1.5 stop bits cannot be had from a Linux serial line: refuse rather than open with 1 or 2.
    if (stopBits == StopBitsOnePointFive)
        return 0;
    // DSR as an output handshake has no termios form either.
    if (flowControl == FlowDsrDtr || flowControl == FlowDsrRts)
        return 0;

    // Binary mode: no line editing, echo, signals, translation or output processing.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= size | CREAD | CLOCAL;
    switch (parity) {
    case ParityEven: tio.c_cflag |= PARENB; break;
    case ParityOdd: tio.c_cflag |= PARENB | PARODD; break;
    case ParityMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ParitySpace: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Parity checking is on whenever a parity bit is in use.
    if (tio.c_cflag & PARENB)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (stopBits == StopBitsTwo)
        tio.c_cflag |= CSTOPB;
    switch (flowControl) {
    case FlowNone:
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        break;
    case FlowXonXoff:
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXANY);
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        break;
    case FlowCtsRts:
    case FlowCtsDtr:
        // CTS gates output; the receive handshake is RTS in both cases, since the tty layer
        // cannot drive DTR as a handshake.
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        break;
    default:
        break;   // the port's own flow settings stay
    }
    // No time-outs: a read completes when the requested byte has arrived.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

int CIocpServer::ConnectCom(const tstring& portName, int baudRate, Parity parity, int byteSize, StopBits stopBits,
                            FlowControl flowControl) {
    Guard guard(m_lock);
    m_strTargetText = portName;
    m_iTargetPort = baudRate;
    if (m_iRunning.load() == 0 || !m_pImpl->Io() || portName.empty())
        return 0;
    const int fd = ::open(ToPath(portName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Exclusive: an advisory lock against programs that lock (most serial tools do) and the tty's
    // exclusive mode against those that do not.
    unsigned handle = static_cast<unsigned>(fd);
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return 0;
    }
    if (SetComSetting(handle, baudRate, parity, byteSize, stopBits, flowControl) == 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 0;
    }
    auto* io = new CLinkIo;
    std::error_code ec;
    io->serial.emplace(m_pImpl->NextIo());
    io->serial->assign(fd, ec);
    if (ec) {
        io->serial.reset();
        delete io;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 0;
    }
    return OpenOutgoingLink(io, kLinkSerial, portName, baudRate, nullptr);
}
