#include "platform/CommandLine.h"

#include <cstdio>
#include <memory>
#include <regex>

namespace CommandLine {

namespace {

// What an option's value is, in words, from its type name ("DIR" says "a folder").
std::string ValueWords(const std::string& typeName) {
    if (typeName == "DIR") return "a folder";
    if (typeName.empty() || typeName == "TEXT") return "a value";
    return typeName;
}

// CLI11's wording of a missing value ("--home: 1 required DIR missing") becomes "--home needs a
// folder"; other messages stay as CLI11 words them.
std::string Reword(const CLI::Error& error) {
    static const std::regex missing("^(\\S+): [0-9]+ required (\\S*) missing$");
    std::smatch m;
    const std::string message = error.what();
    if (std::regex_match(message, m, missing)) return m[1].str() + " needs " + ValueWords(m[2].str());
    static const std::regex expected("^Expected exactly [0-9]+ arguments? to (\\S+), got 0$");
    if (std::regex_match(message, m, expected)) return m[1].str() + " needs a value";
    if (message.rfind("A subcommand is required", 0) == 0) return "a command is needed";
    return message;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string CommandPath(const CLI::App& app) {
    std::string path = app.get_name();
    for (const CLI::App* parent = app.get_parent(); parent != nullptr; parent = parent->get_parent())
        path = parent->get_name() + " " + path;
    return path;
}

int UsageError(const CLI::App& app, const std::string& message) {
    const std::string path = CommandPath(app);
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", path.c_str(), message.c_str(),
                 path.c_str());
    return kUsageError;
}

namespace {

void AllowExtras(CLI::App& app) {
    app.allow_extras();
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) AllowExtras(*sub);
}

// The subcommand parsed last (the program itself when none was).
const CLI::App& Innermost(const CLI::App& app) {
    const CLI::App* where = &app;
    for (const CLI::App* sub = &app; sub != nullptr;) {
        where = sub;
        const auto subs = sub->get_subcommands();
        sub = subs.empty() ? nullptr : subs.front();
    }
    return *where;
}

// Leftovers of the program or a subcommand, in the order given: an unknown option or an argument
// nobody takes is a usage error (2); -1 when there are none.
int ReportLeftover(const CLI::App& app) {
    for (const CLI::App* sub = &app; sub != nullptr;) {
        const std::vector<std::string> extras = sub->remaining();
        if (!extras.empty()) {
            const std::string& first = extras.front();
            const bool option = first.size() > 1 && first[0] == '-';
            return UsageError(*sub, (option ? "unknown option '" : "unexpected argument '") + first + "'");
        }
        const auto subs = sub->get_subcommands();
        sub = subs.empty() ? nullptr : subs.front();
    }
    return -1;
}

// The value column of --help: the value's name (HOST:PORT, SECONDS, DIR) without CLI11's "TEXT:"
// in front of a validator's name or the range after it (the description says the range), and
// without the list of excluded options (using two of them together says so).
std::string HelpTypeName(const std::string& full) {
    const std::size_t range = full.find(" in [");
    if (range != std::string::npos) {
        const std::size_t colon = full.rfind(':', range);
        return colon == std::string::npos ? full : full.substr(0, colon);
    }
    if (full.rfind("TEXT:", 0) == 0) return full.substr(5);
    return full;
}

class CHelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) return std::string();
        // A positional argument is its own name.
        std::string out = opt->nonpositional() ? " " + HelpTypeName(opt->get_type_name()) : std::string();
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
        if (opt->get_required()) out += " REQUIRED";
        return out;
    }
};

void UseHelpFormatter(CLI::App& app, const std::shared_ptr<CHelpFormatter>& formatter) {
    app.formatter(formatter);
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) UseHelpFormatter(*sub, formatter);
}

}  // namespace

int Parse(CLI::App& app, int argc, const char* const* argv) {
    // Unknown options and arguments are collected rather than thrown, so that each gets the one
    // message form of both programs.
    AllowExtras(app);
    UseHelpFormatter(app, std::make_shared<CHelpFormatter>());
    // A program of subcommands names a word that is none of them.
    const auto subcommands = app.get_subcommands([](CLI::App*) { return true; });
    if (!subcommands.empty() && argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* sub : subcommands) known = known || sub->check_name(argv[1]);
        if (!known) return UsageError(app, std::string("unknown command '") + argv[1] + "'");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the subcommand that was asked for (parse leaves it as the last one parsed).
        std::fputs(Innermost(app).help().c_str(), stdout);
        return kSuccess;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", app.version().c_str());
        return kSuccess;
    } catch (const CLI::ParseError& error) {
        // An unknown option comes first ("vardeko-cli --frobnicate" is not "a subcommand is
        // required"); else the subcommand that was being read names the error.
        if (const int status = ReportLeftover(app); status >= 0) return status;
        return UsageError(Innermost(app), Reword(error));
    }
    return ReportLeftover(app);
}

CLI::Option* AddHomeOption(CLI::App& app, std::string& home) {
    return app
        .add_option(
            "--home", home,
            "home folder: settings, catalogue, task file and logs (default: VARDEKO_HOME, else "
            "$XDG_DATA_HOME/vardeko (~/.local/share/vardeko) for an installed program, else the program's folder)")
        ->type_name("DIR");
}

bool ReadPort(const std::string& text, int& port, std::string& error) {
    if (!AllDigits(text)) {
        error = "'" + text + "' is not a port number (0-65535)";
        return false;
    }
    const long value = std::stol(text);
    if (value > 65535) {
        error = text + " is not a port number (0-65535)";
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

bool ReadPortRange(const std::string& text, int& first, int& last, std::string& error) {
    const std::size_t dash = text.find('-');
    const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string b = dash == std::string::npos ? text : text.substr(dash + 1);
    std::string why;
    if (!ReadPort(a, first, why)) {
        error = "the first port: " + why;
        return false;
    }
    if (!ReadPort(b, last, why)) {
        error = "the last port: " + why;
        return false;
    }
    if (first > last) {
        error = "the first port " + a + " is above the last port " + b;
        return false;
    }
    return true;
}

bool ReadHostPort(const std::string& text, std::string& host, int& port, std::string& error) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "'" + text + "' is not HOST:PORT";
        return false;
    }
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        error = "'" + text + "' names no host";
        return false;
    }
    if (!ReadPort(text.substr(colon + 1), port, error)) return false;
    if (port == 0) {
        error = "port 0 cannot be connected to (1-65535)";
        return false;
    }
    return true;
}

bool ReadDeviceBaud(const std::string& text, std::string& device, int& baud, std::string& error) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "'" + text + "' is not DEVICE:BAUD";
        return false;
    }
    device = text.substr(0, colon);
    const std::string rate = text.substr(colon + 1);
    if (!AllDigits(rate) || std::stol(rate) == 0) {
        error = "'" + rate + "' is not a baud rate (a positive number)";
        return false;
    }
    baud = static_cast<int>(std::stol(rate));
    return true;
}

CLI::Validator PortRange() {
    return CLI::Validator(
        [](std::string& text) {
            int first = 0;
            int last = 0;
            std::string error;
            return ReadPortRange(text, first, last, error) ? std::string() : error;
        },
        "FIRST-LAST", "port range");
}

CLI::Validator HostPort() {
    return CLI::Validator(
        [](std::string& text) {
            std::string host;
            int port = 0;
            std::string error;
            return ReadHostPort(text, host, port, error) ? std::string() : error;
        },
        "HOST:PORT", "host and port");
}

CLI::Validator DeviceBaud() {
    return CLI::Validator(
        [](std::string& text) {
            std::string device;
            int baud = 0;
            std::string error;
            return ReadDeviceBaud(text, device, baud, error) ? std::string() : error;
        },
        "DEVICE:BAUD", "serial device and baud rate");
}

}  // namespace CommandLine
