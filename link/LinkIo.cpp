/*
 * Helpers over whichever Asio objects a link holds: acceptor, TCP socket, datagram socket or
 * serial descriptor. Handle, IsOpen and Executor inspect them, Cancel stops pending operations but
 * leaves them open, and Close shuts everything down. The destructor calls Close gracefully.
 */
#include "link/LinkIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "link/CClientContext.h"

// Checks in a fixed order, acceptor first, and answers the descriptor of the first open object;
// with nothing open it answers kInvalidHandle.
unsigned CLinkIo::Handle() {
    if (acceptor && acceptor->is_open()) return static_cast<unsigned>(acceptor->native_handle());
    if (tcp && tcp->is_open()) return static_cast<unsigned>((*tcp).native_handle());
    if (udp && udp->is_open()) return static_cast<unsigned>((*udp).native_handle());
    if (serial && serial->is_open()) return static_cast<unsigned>((*serial).native_handle());
    return kInvalidHandle;
}

bool CLinkIo::IsOpen() const {
    return (acceptor && acceptor->is_open()) || (tcp && tcp->is_open()) || (udp && udp->is_open()) ||
           (serial && serial->is_open());
}

// Takes the first engaged object, open or not, and uses serial when none of the first three is
// engaged.
asio::any_io_executor CLinkIo::Executor() {
    if (acceptor) return acceptor->get_executor();
    if (tcp) return tcp->get_executor();
    if (udp) return udp->get_executor();
    return serial->get_executor();
}

void CLinkIo::Cancel() {
    std::error_code ec;
    if (tcp && tcp->is_open()) tcp->cancel(ec);
    if (udp && udp->is_open()) udp->cancel(ec);
    if (serial && serial->is_open()) serial->cancel(ec);
}

// The retry timer is cancelled first, so its pending wait ends as aborted. Each object is
// cancelled before it is closed, and every error is dropped into ec.
void CLinkIo::Close(bool reset) {
    std::error_code ec;
    if (retryTimer) retryTimer->cancel();
    if (acceptor && acceptor->is_open()) {
        acceptor->cancel(ec);
        acceptor->close(ec);
    }
    if (tcp && tcp->is_open()) {
        if (reset) tcp->set_option(asio::socket_base::linger(true, 0), ec);
        tcp->cancel(ec);
        tcp->close(ec);
    }
    if (udp && udp->is_open()) {
        udp->cancel(ec);
        udp->close(ec);
    }
    if (serial && serial->is_open()) {
        serial->cancel(ec);
        // The exclusive mode would outlive this descriptor while the line stays open elsewhere (a
        // pseudo-terminal's other side), locking everyone else out: clear it before closing.
        ::ioctl(serial->native_handle(), TIOCNXCL);
        serial->close(ec);  // also drops the advisory lock taken at open
    }
}

// Sets close-on-exec; a negative descriptor, or a failing F_GETFD, leaves the descriptor as it is.
void KeepFromChildProcesses(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
