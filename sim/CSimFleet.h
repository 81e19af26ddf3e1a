#pragma once
// Runs the terminals of one vardeko-sim process over real links: a fleet of outgoing TCP or UDP
// links (each terminal from its own source address when asked), or one terminal that listens or
// sits on a serial line. One io_context, a few threads, one strand per terminal, so ten thousand
// terminals fit in one process.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/CSimTerminal.h"

class CSimCatalog;
class CSimOptions;

/// Sums over the fleet, read after a run.
struct SSimFleetTotals {
    int terminals = 0;
    SSimCounters counters;
    std::uint64_t connects = 0;         // links that came up
    std::uint64_t connectFailures = 0;  // connection attempts that failed
    std::uint64_t linksLost = 0;        // links the other side or the network ended
    std::uint64_t drops = 0;            // links the terminals dropped on purpose (misbehaviour)

    /// The one-line summary printed at the end.
    std::string Summary() const;
    /// Why the fleet could not do its work, for a run that ends in failure: no terminal could
    /// connect, or the links kept being replaced (terminals that share one source address with a
    /// master that keeps one link per address). Empty otherwise.
    std::string Failure(const CSimOptions& options) const;
};

class CSimFleet {
public:
    CSimFleet(const CSimOptions& options, const CSimCatalog& catalog);
    ~CSimFleet();
    CSimFleet(const CSimFleet&) = delete;
    CSimFleet& operator=(const CSimFleet&) = delete;

    /// Runs until the duration passes, SIGINT or SIGTERM arrives, or Stop() is called. 0 after a
    /// run, 1 when the links cannot be set up (listen address taken, serial device missing, bad
    /// address), with the reason in `error`. `onLine` gets the status lines, from any thread: once
    /// the links are being set up "listening tcp|udp ADDRESS:PORT" (the port actually bound),
    /// "connecting tcp|udp HOST:PORT N" or "serial DEVICE"; then, when every terminal has had a
    /// login confirmed, "all N terminals logged in after S.SSS s" (S counted from the start).
    int Run(std::string& error, const std::function<void(const std::string&)>& onLine);
    /// Ends a run from any thread.
    void Stop();
    SSimFleetTotals Totals() const;
    /// The --latency line (see CSimLoadStats::Summary).
    std::string LatencySummary() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
