#pragma once
// The Asio objects behind a link, hidden from the public headers: a stream socket (accepted or
// outgoing TCP, or the key socket of a datagram peer), a datagram socket (server or outgoing), or
// a serial line descriptor.

#include <asio.hpp>

#include <optional>
#include <vector>

struct CClientOverData;

class CLinkIo {
public:
    CLinkIo() = default;
    ~CLinkIo() { Close(false); }
    CLinkIo(const CLinkIo&) = delete;
    CLinkIo& operator=(const CLinkIo&) = delete;

    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::optional<asio::ip::tcp::socket> tcp;
    std::optional<asio::ip::udp::socket> udp;
    std::optional<asio::posix::stream_descriptor> serial;
    /// For a datagram peer: the server's socket that carries its traffic (the peer's own `tcp` is
    /// only its unique key). Listeners outlive their peers.
    CLinkIo* datagramServer = nullptr;
    /// Sender of the one receive outstanding on `udp`.
    asio::ip::udp::endpoint from;
    /// Where a datagram link's writes go: the outgoing link's target, or the server's peer.
    asio::ip::udp::endpoint peer;
    /// A listener that ran out of descriptors waits a moment before accepting again, instead of
    /// failing and re-posting its accepts in a tight loop.
    std::optional<asio::steady_timer> retryTimer;
    std::vector<CClientOverData*> retryRecords;

    /// The descriptor, or all ones when none is open.
    unsigned Handle();
    /// Closes whatever is open; `reset` aborts a TCP connection (linger on, zero time-out)
    /// instead of closing it gracefully. Pending operations complete as aborted.
    void Close(bool reset);
    /// Cancels the outstanding operations of the link's own socket or line, leaving it open: a
    /// write that has not yet written anything completes as aborted.
    void Cancel();
    bool IsOpen() const;
    /// The executor of the io_context the link's objects were made on; call only while IsOpen().
    asio::any_io_executor Executor();
};
