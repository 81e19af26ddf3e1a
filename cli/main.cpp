// vardeko-cli: the headless front end. The first argument names the subcommand; each subcommand
// parses its own options.

#include <cstdio>
#include <cstring>

#include "cli/Commands.h"
#include "cli/ServeCommand.h"

namespace {

struct SCommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// New subcommands join this table.
constexpr SCommand kCommands[] = {
    {"parse", RunParseCommand, "describe frames given in hex (vardeko-cli parse --help)"},
    {"serve", RunServeCommand, "run the master station without a window (vardeko-cli serve --help)"},
};

void PrintUsage(std::FILE* to) {
    std::fprintf(to, "usage: vardeko-cli <command> [options]\n\ncommands:\n");
    for (const auto& command : kCommands) std::fprintf(to, "  %-8s %s\n", command.name, command.summary);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    for (const auto& command : kCommands)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    std::fprintf(stderr, "vardeko-cli: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
