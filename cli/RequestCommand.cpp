#include "cli/Commands.h"

void AddRequestCommands(CLI::App&, std::vector<std::pair<CLI::App*, CommandRun>>&) {}
