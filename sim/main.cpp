// vardeko-sim: plays field terminals against a master station (see --help).

#include "platform/CommandLine.h"
#include "platform/Text.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimOptions.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    CLI::App app("", "vardeko-sim");
    app.set_version_flag("--version", "vardeko-sim " VARDEKO_VERSION);
    CSimOptions options;
    options.Define(app);
    const int parsed = CommandLine::Parse(app, argc, argv);
    if (parsed >= 0) return parsed;
    if (const std::string error = options.Check(); !error.empty()) return CommandLine::UsageError(app, error);

    // A master that closes a link while a write is on its way must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    CSimCatalog catalog(FromUtf8(options.catalogFolder));
    CSimFleet fleet(options, catalog);
    std::string error;
    const int status = fleet.Run(error, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (status != 0) {
        std::fprintf(stderr, "vardeko-sim: %s\n", error.c_str());
        return CommandLine::kFailure;
    }
    const SSimFleetTotals totals = fleet.Totals();
    std::printf("%s\n", totals.Summary().c_str());
    if (options.latency) std::printf("%s\n", fleet.LatencySummary().c_str());
    std::fflush(stdout);
    // A fleet that did not get to work says why and fails the run.
    if (const std::string why = totals.Failure(options); !why.empty()) {
        std::fprintf(stderr, "vardeko-sim: %s\n", why.c_str());
        return CommandLine::kFailure;
    }
    return CommandLine::kSuccess;
}
