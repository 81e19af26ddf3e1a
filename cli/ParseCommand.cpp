// vardeko-cli parse: one description per frame, from the command line or standard input.

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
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

// Entity of an HTML text starting at `i` ('&'); answers the character and moves `i` past it.
bool DecodeEntity(const tstring& html, std::size_t& i, wchar_t& out) {
    static const struct {
        const wchar_t* name;
        wchar_t ch;
    } kEntities[] = {{L"&lt;", L'<'},   {L"&gt;", L'>'},    {L"&amp;", L'&'},
                     {L"&quot;", L'"'}, {L"&apos;", L'\''}, {L"&nbsp;", L' '}};
    for (const auto& e : kEntities) {
        const std::size_t n = std::wcslen(e.name);
        if (html.compare(i, n, e.name) == 0) {
            out = e.ch;
            i += n;
            return true;
        }
    }
    if (html.compare(i, 2, L"&#") == 0) {
        std::size_t j = i + 2;
        const bool hex = j < html.size() && (html[j] == L'x' || html[j] == L'X');
        if (hex) ++j;
        unsigned long value = 0;
        const std::size_t first = j;
        while (j < html.size() && j - first < 8 && (hex ? std::iswxdigit(html[j]) : std::iswdigit(html[j]))) {
            const wchar_t d = html[j++];
            value = value * (hex ? 16 : 10) +
                    static_cast<unsigned long>(std::iswdigit(d) ? d - L'0' : std::towlower(d) - L'a' + 10);
        }
        if (j > first && j < html.size() && html[j] == L';' && value > 0 && value <= 0x10FFFF) {
            out = static_cast<wchar_t>(value);
            i = j + 1;
            return true;
        }
    }
    return false;
}

// <br> and <hr> become line breaks, other tags are dropped, entities decoded; runs of blank lines
// shrink to one.
tstring HtmlToText(const tstring& html) {
    tstring text;
    std::size_t i = 0;
    while (i < html.size()) {
        const wchar_t c = html[i];
        if (c == L'<') {
            const std::size_t close = html.find(L'>', i);
            if (close == tstring::npos) break;
            tstring tag = html.substr(i + 1, close - i - 1);
            for (auto& ch : tag) ch = static_cast<wchar_t>(std::towlower(ch));
            if (tag.rfind(L"br", 0) == 0 || tag.rfind(L"hr", 0) == 0 || tag == L"/h3") text += L'\n';
            i = close + 1;
        } else if (c == L'&') {
            wchar_t decoded = 0;
            if (DecodeEntity(html, i, decoded)) {
                text += decoded;
            } else {
                text += c;
                ++i;
            }
        } else {
            text += c;
            ++i;
        }
    }
    tstring tidy;
    int newlines = 0;
    for (wchar_t ch : text) {
        if (ch == L'\n') {
            if (tidy.empty() || ++newlines > 2) continue;
        } else {
            newlines = 0;
        }
        tidy += ch;
    }
    while (!tidy.empty() && tidy.back() == L'\n') tidy.pop_back();
    return tidy;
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
    const std::string out = ToUtf8(text ? HtmlToText(parser.GetParseDetail()) + L"\n" : parser.GetParseDetail());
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
    // A catalogue file that is there but loaded nothing is named with the reason; the frames are
    // still described with what is known.
    for (const tstring& problem : manager.GetLoadProblems())
        std::fprintf(stderr, "vardeko-cli parse: %s\n", ToUtf8(problem).c_str());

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
