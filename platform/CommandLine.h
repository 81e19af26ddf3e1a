#pragma once
// The command lines of our programs (vardeko-cli, vardeko-sim), read by CLI11 the same way in
// each: --help and --version print on standard output and end with status 0; every usage error
// is one line "PROGRAM: MESSAGE" and a pointer to --help on standard error, status 2. Failures at
// run time are the programs' own business and end with status 1.
//
// Values that CLI11 does not check for us (ports, "HOST:PORT", "DEVICE:BAUD", port ranges) have
// validators here that name the bound or the part that is wrong.

#include <CLI/CLI.hpp>

#include <string>

namespace CommandLine {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

/// Parses `argv`. Answers -1 when the program should go on, else the exit status: 0 after help or
/// the version was printed, 2 after a usage error was reported.
int Parse(CLI::App& app, int argc, const char* const* argv);

/// Reports a usage error found after parsing (values that depend on each other) the way Parse
/// does, for `app` (the program or a subcommand); answers 2.
int UsageError(const CLI::App& app, const std::string& message);

/// "vardeko-cli serve": the program's name followed by the subcommands down to `app`.
std::string CommandPath(const CLI::App& app);

/// A port, 0 to 65535 ("0": any free port, where the option allows it).
bool ReadPort(const std::string& text, int& port, std::string& error);
/// "FIRST-LAST" or one port; both bounds ports, FIRST at most LAST. The error names the bound.
bool ReadPortRange(const std::string& text, int& first, int& last, std::string& error);
/// "HOST:PORT" split at the last colon (an IPv6 host in brackets); the port 1 to 65535.
bool ReadHostPort(const std::string& text, std::string& host, int& port, std::string& error);
/// "DEVICE:BAUD"; the baud rate a positive number.
bool ReadDeviceBaud(const std::string& text, std::string& device, int& baud, std::string& error);

/// The --home DIR option of a program or subcommand (--home=DIR too), read into `home`.
CLI::Option* AddHomeOption(CLI::App& app, std::string& home);

/// Validators for CLI11 options that take the forms above.
CLI::Validator PortRange();
CLI::Validator HostPort();
CLI::Validator DeviceBaud();

}  // namespace CommandLine
