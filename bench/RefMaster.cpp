// The bare reference master of the load benchmark: the smallest Asio program that answers a
// terminal's logins and heartbeats with the same confirmation bytes as the master station, and
// does nothing else (no logs, no windows, no tasks, no link check). `bench/load-serve` runs it
// beside `vardeko-cli serve` in the same run and prints the station's figures as ratios to it.
//
//   vardeko-refmaster [--port N] [--threads N]
//
// Prints "ready tcp PORT-PORT" once listening (port 0 asks for a free one); stops on SIGINT or
// SIGTERM. Each thread runs an io_context of its own; accepted links are spread over them in
// turn. A link's reads and writes run on its own thread: read, answer at once with a plain
// non-blocking write, read again.
//
// The confirmation is the station's: C = function 11 with FCV 1 and FCB alternating from 0 per
// answer, the terminal's six address bytes, its MSA, AFN 00, SEQ 0x60 | the passive sequence
// number (seeded by the link's first terminal-initiated frame, then counting), DA 00 00,
// DI E0000000, result 0. Heartbeats are answered once the link has logged in.

#include <asio.hpp>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::uint32_t kLogin = 0xE0001000u;
constexpr std::uint32_t kHeartbeat = 0xE0001001u;

class CLink : public std::enable_shared_from_this<CLink> {
public:
    explicit CLink(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    void Start() {
        std::error_code ec;
        m_socket.non_blocking(true, ec);
        Read();
    }

private:
    void Read() {
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_chunk), [self](std::error_code ec, std::size_t n) {
            if (ec) return;
            self->m_in.insert(self->m_in.end(), self->m_chunk, self->m_chunk + n);
            self->Split();
            if (!self->m_out.empty() && !self->Write()) return;
            self->Read();
        });
    }

    // Frames are cut as the station cuts them: start byte, equal lengths, second start byte,
    // checksum, end byte; anything else drops one byte.
    void Split() {
        std::size_t pos = 0;
        const std::size_t size = m_in.size();
        while (true) {
            while (pos < size && m_in[pos] != 0x68) ++pos;
            if (size - pos < 6) break;
            const std::size_t len = m_in[pos + 1] | (m_in[pos + 2] << 8);
            if (m_in[pos + 5] != 0x68 || len != static_cast<std::size_t>(m_in[pos + 3] | (m_in[pos + 4] << 8))) {
                ++pos;
                continue;
            }
            if (size - pos < len + 8) break;
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < len; ++i) sum = static_cast<std::uint8_t>(sum + m_in[pos + 6 + i]);
            if (m_in[pos + 6 + len] != sum || m_in[pos + 7 + len] != 0x16) {
                ++pos;
                continue;
            }
            if (len >= 16) Answer(&m_in[pos]);
            pos += len + 8;
        }
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(pos));
    }

    void Answer(const std::uint8_t* frame) {
        const std::uint8_t c = frame[6];
        const bool prm = (c & 0x40) != 0;
        if (prm && m_passiveSeq == 0xFF) m_passiveSeq = frame[15] & 0x0F;
        const std::uint32_t di =
            frame[18] | (frame[19] << 8) | (frame[20] << 16) | (static_cast<std::uint32_t>(frame[21]) << 24);
        if (frame[14] != 0x02 || !(di == kLogin || (di == kHeartbeat && m_bLoggedIn))) return;
        m_bLoggedIn = true;
        std::uint8_t user[17];
        user[0] = static_cast<std::uint8_t>(0x0B | 0x10 | (m_fcb << 5) | (prm ? 0x00 : 0x40));
        m_fcb ^= 1;
        std::memcpy(user + 1, frame + 7, 6);
        user[7] = frame[13];
        user[8] = 0x00;
        user[9] = static_cast<std::uint8_t>(0x60 | (m_passiveSeq & 0x0F));
        m_passiveSeq = static_cast<std::uint8_t>((m_passiveSeq + 1) & 0x0F);
        const std::uint8_t unit[7] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00};
        std::memcpy(user + 10, unit, sizeof unit);
        const std::uint8_t head[6] = {0x68, sizeof user, 0x00, sizeof user, 0x00, 0x68};
        std::uint8_t sum = 0;
        for (std::uint8_t b : user) sum = static_cast<std::uint8_t>(sum + b);
        m_out.insert(m_out.end(), head, head + 6);
        m_out.insert(m_out.end(), user, user + sizeof user);
        m_out.push_back(sum);
        m_out.push_back(0x16);
    }

    // Answers are a few dozen bytes: a plain write takes them; a full socket (never seen with the
    // terminals' pace) waits for room.
    bool Write() {
        std::error_code ec;
        std::size_t done = 0;
        while (done < m_out.size()) {
            const std::size_t n = m_socket.write_some(asio::buffer(m_out.data() + done, m_out.size() - done), ec);
            if (ec == asio::error::would_block) {
                m_socket.wait(asio::socket_base::wait_write, ec);
                continue;
            }
            if (ec) return false;
            done += n;
        }
        m_out.clear();
        return true;
    }

    asio::ip::tcp::socket m_socket;
    std::vector<std::uint8_t> m_in;
    std::vector<std::uint8_t> m_out;
    std::uint8_t m_passiveSeq = 0xFF;
    int m_fcb = 0;
    bool m_bLoggedIn = false;
    std::uint8_t m_chunk[kReadSize];  // last: the pages a short read never reaches stay untouched
};

struct SServer {
    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::size_t next = 0;

    void Accept() {
        asio::io_context& io = *ios[next++ % ios.size()];
        acceptor->async_accept(io, [this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (!ec) {
                // The link starts on its own thread, where all its work runs from then on.
                auto executor = socket.get_executor();
                auto link = std::make_shared<CLink>(std::move(socket));
                asio::post(executor, [link] { link->Start(); });
            }
            if (ec != asio::error::operation_aborted) Accept();
        });
    }
};

int Usage() {
    std::fputs("usage: vardeko-refmaster [--port N] [--threads N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "--threads") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            (arg == "--port" ? port : threads) = value;
        } else {
            return Usage();
        }
    }
    if (threads < 1 || port < 0 || port > 65535) return Usage();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the threads below inherit the mask

    SServer server;
    for (int i = 0; i < threads; ++i) server.ios.push_back(std::make_unique<asio::io_context>(1));
    std::error_code ec;
    server.acceptor = std::make_unique<asio::ip::tcp::acceptor>(*server.ios[0]);
    server.acceptor->open(asio::ip::tcp::v4(), ec);
    if (!ec) server.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        server.acceptor->bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)),
                              ec);
    if (!ec) server.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "vardeko-refmaster: cannot listen: %s\n", ec.message().c_str());
        return 1;
    }
    const int bound = server.acceptor->local_endpoint(ec).port();
    server.Accept();

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    for (auto& io : server.ios) work.push_back(asio::make_work_guard(*io));
    std::vector<std::thread> runners;
    for (auto& io : server.ios) runners.emplace_back([&io] { io->run(); });
    std::printf("ready tcp %d-%d\n", bound, bound);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    work.clear();
    for (auto& io : server.ios) io->stop();
    for (std::thread& runner : runners) runner.join();
    return 0;
}
