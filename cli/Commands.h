#pragma once
// The subcommands of vardeko-cli. Each adds itself, with its options, to the program's command
// line, and leaves in `run` what to do once the whole line was read; `run` answers the exit
// status: 0 success, 1 failure, 2 usage error (the same in every subcommand).

#include <functional>

#include <CLI/CLI.hpp>

using CommandRun = std::function<int()>;

/// `vardeko-cli parse`: frame descriptions and checks.
CLI::App* AddParseCommand(CLI::App& app, CommandRun& run);
/// `vardeko-cli serve`: the master station without a window.
CLI::App* AddServeCommand(CLI::App& app, CommandRun& run);
/// `vardeko-cli dissector`: the Wireshark dissector for the catalogue.
CLI::App* AddDissectorCommand(CLI::App& app, CommandRun& run);
/// `vardeko-cli send`, `read` and `write`: one request to one terminal and its answer.
void AddRequestCommands(CLI::App& app, std::vector<std::pair<CLI::App*, CommandRun>>& commands);
