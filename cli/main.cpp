// vardeko-cli: the headless front end. The first argument names the subcommand; each subcommand
// adds its options (cli/Commands.h), and the command line is read once for all of them.

#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
    CLI::App app(
        "Zel upstream protocol master station tools: frame descriptions, a headless master "
        "station, one-shot requests to a terminal.",
        "vardeko-cli");
    app.set_version_flag("--version", "vardeko-cli " VARDEKO_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 failure, 2 usage error. 'vardeko-cli COMMAND --help' describes a command.\n");

    std::vector<std::pair<CLI::App*, CommandRun>> commands(2);
    commands[0].first = AddParseCommand(app, commands[0].second);
    commands[1].first = AddServeCommand(app, commands[1].second);
    AddRequestCommands(app, commands);
    commands.emplace_back();
    commands.back().first = AddDissectorCommand(app, commands.back().second);

    const int status = CommandLine::Parse(app, argc, argv);
    if (status >= 0) return status;
    for (auto& [command, run] : commands)
        if (command->parsed()) return run();
    return CommandLine::UsageError(app, "a command is needed");
}
