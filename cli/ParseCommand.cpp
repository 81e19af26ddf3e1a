// vardeko-cli parse: one description per frame, from the command line or standard input.

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kHelp =
    "usage: vardeko-cli parse [--home DIR] [--builtin] [--text] [HEX ...]\n"
    "\n"
    "Describes frames of the Zel upstream protocol.\n"
    "\n"
    "Frames: the HEX arguments joined by spaces form one frame; hex without spaces is split every\n"
    "two characters (68 10 00 ... or 681000...). Without HEX arguments, standard input is read, one\n"
    "frame per line; blank lines are skipped.\n"
    "\n"
    "Catalogue: by default dataset.xml and datalist.xml of the home folder, on top of the built-in\n"
    "protocol part (as the rule engine loads it at start-up). --builtin uses the whole built-in\n"
    "catalogue and reads no file.\n"
    "\n"
    "Options:\n"
    "  --home DIR  home folder (default: VARDEKO_HOME, else the program's folder)\n"
    "  --builtin   use the built-in catalogue\n"
    "  --text      readable plain text instead of the HTML description\n"
    "  --help      this text\n"
    "\n"
    "Output: per frame, the HTML description on one line of standard output (with --text, its\n"
    "plain-text rendering followed by a blank line). A frame that is not hex or does not decode\n"
    "prints an empty line (HTML) or nothing (--text) and a message naming it on standard error.\n"
    "\n"
    "Exit status: 0 every frame decoded; 1 some frame was not hex or did not decode; 2 usage error.\n";

struct SOptions {
    bool bBuiltin = false;
    bool bText = false;
    std::string strHome;
    std::vector<std::string> vecHex;
};

// Answers 0 to go on, or an exit status to stop with.
int ReadOptions(int argc, char** argv, SOptions& options, bool& stop) {
    stop = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kHelp, stdout);
            stop = true;
            return 0;
        }
        if (std::strcmp(arg, "--builtin") == 0) {
            options.bBuiltin = true;
        } else if (std::strcmp(arg, "--text") == 0) {
            options.bText = true;
        } else if (std::strcmp(arg, "--home") == 0) {
            if (i + 1 >= argc) {
                std::fputs("vardeko-cli parse: --home needs a folder\n", stderr);
                stop = true;
                return 2;
            }
            options.strHome = argv[++i];
        } else if (std::strncmp(arg, "--", 2) == 0) {
            std::fprintf(stderr, "vardeko-cli parse: unknown option '%s' (see --help)\n", arg);
            stop = true;
            return 2;
        } else {
            options.vecHex.emplace_back(arg);
        }
    }
    return 0;
}

// Describes one frame; false (with a message naming `where`) when it is not hex or does not decode.
bool DescribeFrame(const std::string& hex, const std::string& where, CDataSetManager& manager, bool text) {
    bstring frame;
    if (!HexToBytes(hex, frame) || frame.empty()) {
        std::fprintf(stderr, "vardeko-cli parse: %s: not hex\n", where.c_str());
        if (!text) std::fputs("\n", stdout);
        return false;
    }
    CFrameParser parser(frame, &manager);
    if (!parser.IsValid()) {
        std::fprintf(stderr, "vardeko-cli parse: %s: the frame does not decode\n", where.c_str());
        if (!text) std::fputs("\n", stdout);
        return false;
    }
    const std::string out = ToUtf8(text ? parser.GetDescription().RenderText() + L"\n" : parser.GetParseDetail());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputs("\n", stdout);
    return true;
}

}  // namespace

int RunParseCommand(int argc, char** argv) {
    SOptions options;
    bool stop = false;
    const int status = ReadOptions(argc, argv, options, stop);
    if (stop) return status;

    if (!options.strHome.empty()) {
        tstring home = FromUtf8(options.strHome);
        if (home.back() != L'/') home += L'/';
        SetHomeFolder(home);
    }
    CDataSetManager manager;
    manager.LoadDataListSet(options.bBuiltin ? 0 : 1);

    bool allGood = true;
    if (!options.vecHex.empty()) {
        std::string joined;
        for (const auto& part : options.vecHex) {
            if (!joined.empty()) joined += ' ';
            joined += part;
        }
        allGood = DescribeFrame(joined, "frame", manager, options.bText);
    } else {
        std::string line;
        long number = 0;
        while (std::getline(std::cin, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            if (!DescribeFrame(line, "line " + std::to_string(number), manager, options.bText)) allGood = false;
        }
    }
    std::fflush(stdout);
    return allGood ? 0 : 1;
}
