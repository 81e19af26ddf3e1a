// vardeko-sim: plays field terminals against a master station (see --help).

#include "platform/Text.h"
#include "sim/CSimCatalog.h"
#include "sim/CSimFleet.h"
#include "sim/CSimOptions.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    CSimOptions options;
    std::string error;
    switch (options.Parse(args, error)) {
        case CSimOptions::Help:
            std::fputs(CSimOptions::HelpText().c_str(), stdout);
            return 0;
        case CSimOptions::Invalid:
            std::fprintf(stderr, "vardeko-sim: %s (see --help)\n", error.c_str());
            return 1;
        case CSimOptions::Run:
            break;
    }
    // A master that closes a link while a write is on its way must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    CSimCatalog catalog(FromUtf8(options.catalogFolder));
    CSimFleet fleet(options, catalog);
    const int status = fleet.Run(error, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (status != 0) {
        std::fprintf(stderr, "vardeko-sim: %s\n", error.c_str());
        return status;
    }
    std::printf("%s\n", fleet.Totals().Summary().c_str());
    if (options.latency) std::printf("%s\n", fleet.LatencySummary().c_str());
    return 0;
}
