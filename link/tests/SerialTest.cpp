/*
 * Runs the serial link path against a pseudo-terminal, where the server opens the slave by name
 * and the test acts as the device on the master. The line-settings test checks which ConnectCom
 * arguments are accepted. For each accepted one, it reads back the termios flags the server wrote,
 * then stops the link so the same path can be opened by the next row. The other tests check that
 * bytes pass both ways, that losing the device releases the link, and that a line held by this
 * server or locked by another holder does not open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>

#include "link/tests/LinkTestSupport.h"

namespace {

using namespace linktest;

// A pseudo-terminal pair: the server opens the slave by path, the test plays the device on the
// master side.
class SerialTest : public ::testing::Test {
protected:
    // openpty writes the slave's path into `name`. StartClient must succeed before any test calls
    // ConnectCom.
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = FromUtf8(name);
        server.SetRule(&rule);
        ASSERT_EQ(server.StartClient(), 1);
    }
    // The server stops before the descriptors close. `master` is -1 when a test has already closed
    // it.
    void TearDown() override {
        server.StopServer();
        if (master >= 0) ::close(master);
        ::close(slave);
    }
    // The text a serial link is filed under: the device path, a colon and the baud rate, for
    // example "/dev/pts/3:9600".
    std::wstring Text(int baud) { return path + L":" + std::to_wstring(baud); }

    CTempHome home;
    CRecordingRule rule;
    CIocpServer server;
    int master = -1;
    int slave = -1;  // kept open: it reads back the settings the server made
    std::wstring path;
};

// Each row gives ConnectCom's inputs, the return value expected, and the bits that must be set or
// clear afterwards. Rows expecting 0 are refused whole: 1.5 stop bits, the DSR flow modes, 9 data
// bits and baud 12345. Parity 7 is treated as no parity, and stop bits 5 leaves CSTOPB clear. Flow
// 9 leaves the port's prior CRTSCTS and IXON in place.
TEST_F(SerialTest, LineSettings) {
    using S = CIocpServer;
    const struct {
        const char* name;
        int baud;
        int parity;
        int byteSize;
        int stopBits;
        int flow;
        int opens;
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
        tcflag_t iflagClear;
    } rows[] = {
        {"9600 8N1 no flow", 9600, S::ParityNone, 8, S::StopBitsOne, S::FlowNone, 1, CS8, PARENB | CSTOPB | CRTSCTS, 0,
         IXON | IXOFF},
        {"even 7 bits 2 stops", 19200, S::ParityEven, 7, S::StopBitsTwo, S::FlowNone, 1, CS7 | PARENB | CSTOPB,
         PARODD | CMSPAR, INPCK, 0},
        {"odd", 9600, S::ParityOdd, 8, S::StopBitsOne, S::FlowNone, 1, PARENB | PARODD, CMSPAR, INPCK, 0},
        {"mark", 9600, S::ParityMark, 8, S::StopBitsOne, S::FlowNone, 1, PARENB | CMSPAR | PARODD, 0, 0, 0},
        {"space", 9600, S::ParitySpace, 8, S::StopBitsOne, S::FlowNone, 1, PARENB | CMSPAR, PARODD, 0, 0},
        {"parity 7 means none", 9600, 7, 8, 5, S::FlowNone, 1, 0, PARENB | CSTOPB, 0, 0},
        {"xon/xoff", 115200, S::ParityNone, 8, S::StopBitsOne, S::FlowXonXoff, 1, 0, CRTSCTS, IXON | IXOFF, 0},
        {"cts/rts", 9600, S::ParityNone, 8, S::StopBitsOne, S::FlowCtsRts, 1, CRTSCTS, 0, 0, IXON | IXOFF},
        {"cts/dtr", 9600, S::ParityNone, 8, S::StopBitsOne, S::FlowCtsDtr, 1, CRTSCTS, 0, 0, IXON | IXOFF},
        {"flow 9 keeps the port's own", 9600, S::ParityNone, 8, S::StopBitsOne, 9, 1, CRTSCTS, 0, IXON, 0},
        {"1.5 stop bits", 9600, S::ParityNone, 8, S::StopBitsOnePointFive, S::FlowNone, 0, 0, 0, 0, 0},
        {"dsr/dtr", 9600, S::ParityNone, 8, S::StopBitsOne, S::FlowDsrDtr, 0, 0, 0, 0, 0},
        {"dsr/rts", 9600, S::ParityNone, 8, S::StopBitsOne, S::FlowDsrRts, 0, 0, 0, 0, 0},
        {"9 data bits", 9600, S::ParityNone, 9, S::StopBitsOne, S::FlowNone, 0, 0, 0, 0, 0},
        {"unknown baud rate", 12345, S::ParityNone, 8, S::StopBitsOne, S::FlowNone, 0, 0, 0, 0, 0},
    };
    // A pseudo-terminal drops the parity-enable bit whatever is asked; the other bits stick. Where
    // the driver cannot hold it, the check of that one bit is left out.
    termios probe{};
    ASSERT_EQ(::tcgetattr(slave, &probe), 0);
    probe.c_cflag |= PARENB;
    ::tcsetattr(slave, TCSANOW, &probe);
    ::tcgetattr(slave, &probe);
    // The mask is all ones when the driver kept PARENB, and every bit but PARENB otherwise. In the
    // second case the "odd" row checks only PARODD among its set bits.
    const tcflag_t parityMask = (probe.c_cflag & PARENB) ? ~tcflag_t{0} : ~static_cast<tcflag_t>(PARENB);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Start from a port whose own flow settings are CTS/RTS and XON on.
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        before.c_cflag |= CRTSCTS;
        before.c_iflag |= IXON;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);

        const int opened =
            server.ConnectCom(path, row.baud, static_cast<S::Parity>(row.parity), row.byteSize,
                              static_cast<S::StopBits>(row.stopBits), static_cast<S::FlowControl>(row.flow));
        ASSERT_EQ(opened, row.opens);
        // A refused open must leave no half-made link in the map; otherwise the next row's open of
        // the same path would meet a held line.
        if (opened == 0) {
            // The open failed whole: no link, and the line is free for the next open.
            EXPECT_EQ(server.GetClientManager().GetClientMap().Count(), 0u);
            continue;
        }
        termios now{};
        ASSERT_EQ(::tcgetattr(slave, &now), 0);
        // Set bits pass through the parity mask; the bits that must be clear are checked in full.
        EXPECT_EQ(now.c_cflag & row.cflagSet & parityMask, row.cflagSet & parityMask);
        EXPECT_EQ(now.c_cflag & row.cflagClear, 0u);
        EXPECT_EQ(now.c_iflag & row.iflagSet, row.iflagSet);
        EXPECT_EQ(now.c_iflag & row.iflagClear, 0u);
        EXPECT_EQ(now.c_lflag & ICANON, 0u);  // binary mode
        // Only three rates reach this point: 115200 and 19200 map to their own speeds, and every
        // other accepted row uses 9600.
        EXPECT_EQ(::cfgetospeed(&now), row.baud == 115200 ? B115200 : row.baud == 19200 ? B19200 : B9600);
        if (row.flow == S::FlowXonXoff) {
            // The XON and XOFF control characters.
            EXPECT_EQ(now.c_cc[VSTART], 0x11);
            EXPECT_EQ(now.c_cc[VSTOP], 0x13);
        }
        CClientContext* ctx = server.IsClientExsit(Text(row.baud));
        ASSERT_NE(ctx, nullptr);
        // Stopping by text releases the line, so the next row can open the same path again.
        server.StopClient(Text(row.baud));
        EXPECT_EQ(server.IsClientExsit(Text(row.baud)), nullptr);
    }
}

// Serial links report linkKind 4. The client IP is the device path and the client port is the baud
// rate. The COM port number is the number after the last '/', e.g. 3 for "/dev/pts/3".
TEST_F(SerialTest, BytesFlowBothWaysOneByteAtATimeUntilTheLineGoes) {
    ASSERT_EQ(
        server.ConnectCom(path, 9600, CIocpServer::ParityNone, 8, CIocpServer::StopBitsOne, CIocpServer::FlowNone), 1);
    CClientContext* ctx = server.IsClientExsit(Text(9600));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Fields(ctx).linkKind, 4);
    EXPECT_EQ(ctx->GetClientIP(), path);
    EXPECT_EQ(ctx->GetClientPort(), 9600);
    EXPECT_EQ(ctx->GetComPortNumber(), TextToInt(path.substr(path.rfind(L'/') + 1)));
    EXPECT_EQ(server.GetTargetText(), path);
    EXPECT_EQ(server.GetTargetPort(), 9600);

    // Opening a line that is already held fails, by this server or by another holder's lock.
    EXPECT_EQ(
        server.ConnectCom(path, 9600, CIocpServer::ParityNone, 8, CIocpServer::StopBitsOne, CIocpServer::FlowNone), 0);

    // The server reads one byte per completion, so a 4-byte frame gives 4 OnRecv calls.
    const bstring frame = Bytes("\x68\x11\x22\x16");
    ASSERT_EQ(::write(master, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(WaitFor([&] { return rule.Received(Text(9600)) == frame; }));
    EXPECT_EQ(rule.RecvCalls(), static_cast<int>(frame.size()));  // one completion per byte

    const bstring reply = Pattern(20000, 3);
    // A 20000-byte reply is larger than one read on the master, so ReadExactly collects it across
    // reads.
    ASSERT_EQ(server.SendData(ctx, reply), 0);
    EXPECT_EQ(ReadExactly(master, reply.size()), reply);

    ::close(master);  // the device goes away: the read fails, the link is released
    // Marked closed so TearDown does not close it a second time.
    master = -1;
    ASSERT_TRUE(rule.WaitCount("disconnect", 1));
    // A read failure releases with flag 1, and the context's socket is already invalid when the
    // rule hears of it.
    EXPECT_EQ(rule.Events("disconnect")[0].flag, 1);
    EXPECT_EQ(Fields(ctx).socket, kInvalidHandle);
    EXPECT_EQ(server.IsClientExsit(Text(9600)), nullptr);
}

// An exclusive flock on a separate descriptor is enough to make ConnectCom fail and leave the map
// empty. A path that does not exist also fails, and once the holder closes, the same path opens.
TEST_F(SerialTest, ALineLockedByAnotherProgramDoesNotOpen) {
    const int holder = ::open(ToPath(path).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(
        server.ConnectCom(path, 9600, CIocpServer::ParityNone, 8, CIocpServer::StopBitsOne, CIocpServer::FlowNone), 0);
    EXPECT_EQ(server.GetClientManager().GetClientMap().Count(), 0u);
    ::close(holder);
    EXPECT_EQ(server.ConnectCom(L"/nonexistent/tty", 9600, CIocpServer::ParityNone, 8, CIocpServer::StopBitsOne,
                                CIocpServer::FlowNone),
              0);
    EXPECT_EQ(
        server.ConnectCom(path, 9600, CIocpServer::ParityNone, 8, CIocpServer::StopBitsOne, CIocpServer::FlowNone), 1);
}

}  // namespace
