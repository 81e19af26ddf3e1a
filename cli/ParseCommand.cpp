// vardeko-cli parse: one description per frame, from the command line or standard input (where the
// lines of the traffic logs are taken as they stand), with what is wrong with each frame.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "cli/FrameOutput.h"
#include "cli/PcapParse.h"
#include "platform/CommandLine.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameParser.h"

namespace {

// Help footer for the parse subcommand. It covers both paths that the run lambda chooses between:
// CParseRun for HEX arguments and standard input, and RunPcapParse for --pcap.
constexpr const char* kFooter =
    "Frames: the HEX arguments joined by spaces form one frame; hex without spaces is split every\n"
    "two characters (68 10 00 ... or 681000...). Without HEX arguments, standard input is read, one\n"
    "frame per line (CR LF or LF); blank lines and the logs' separator lines are skipped. Lines of\n"
    "the traffic logs Logs/StreamData-DD.txt and Logs/RawStreamData-DD.txt are read as they stand:\n"
    "the time, terminal, frame type and direction before the tab are kept in the output.\n"
    "\n"
    "Catalogue: by default dataset.xml and datalist.xml of the home folder, on top of the built-in\n"
    "protocol part (as the master station loads it at start-up). --builtin uses the whole built-in\n"
    "catalogue and reads no file. parse writes no file and creates no folder.\n"
    "\n"
    "Checks: every frame is put to the full frame test (start bytes, equal length fields, enough\n"
    "bytes, checksum, end byte); each fault is named on standard error with what was expected\n"
    "(\"frame: checksum A5, computed A4\"), bytes after the end byte as a note. A frame that does not\n"
    "decode is named with the reason. With --check, each data identifier the catalogue lacks is\n"
    "named as a warning (\"frame: warning: data identifier E2000001 is not in the catalogue\"); it\n"
    "does not change the exit status. --json lists them in check.not_in_catalogue.\n"
    "\n"
    "Output: per frame, the HTML description on one line of standard output (a log line's prefix\n"
    "and a tab before it), or with --text its plain-text rendering followed by a blank line (the\n"
    "prefix on the line before), or with --json one JSON object per line: time (UTC), link,\n"
    "terminal, direction, frame type, hex, check results and the decoded fields as a tree. A frame\n"
    "that is not hex or does not decode prints an empty line (HTML), nothing (--text), or its\n"
    "object without fields (--json, when it was hex).\n"
    "\n"
    "Captures: --pcap FILE reads a pcap or pcapng file (tcpdump, Wireshark, dumpcap, or the\n"
    "captures Vardeko writes) of Ethernet, Linux cooked, loopback or raw IP traffic. Each TCP stream\n"
    "is put back in order per direction (retransmitted and overlapping segments resolved; segments\n"
    "that never came are reported as a gap), UDP datagrams are taken in capture order, and each\n"
    "direction is cut into frames by the same splitter as the links. --port N or --ports A-B names\n"
    "the master station's ports: packets with neither end on them are passed over, and the end on\n"
    "them is the master station; without them, the first frame of each stream tells (a terminal's\n"
    "frame goes to the master station). Every frame is shown with the capture's time (microseconds),\n"
    "the terminal's end and the direction ([收] received by the master station, [发] sent by it);\n"
    "--json adds packet, transport, src and dst; --json --brief gives the link fields alone (no\n"
    "description, no catalogue), the fast form for big captures. Gaps, bytes not captured and IP\n"
    "fragments are named on standard error with their packet.\n"
    "\n"
    "Exit status: 0 every frame decoded (and, with --check, passed the frame test); 1 some frame\n"
    "was not hex, did not decode or (with --check) failed the frame test, or a capture cannot be\n"
    "read, breaks off, misses stream data or holds no frame; 2 usage error.\n";

// The form is chosen once, in the CParseRun constructor. There JSON takes precedence over text,
// although the command line already rejects --text together with --json.
enum class EFormat { Html, Text, Json };

// CLI11 fills these fields in AddParseCommand. The run lambda then reads them directly, or copies
// them into SPcapParseOptions. --port and --ports both write into strPorts.
struct SParseOptions {
    std::string strHome;
    bool bBuiltin = false;
    bool bText = false;
    bool bJson = false;
    bool bCheck = false;
    std::vector<std::string> vecHex;
    std::string strPcap;
    std::string strPorts;
    bool bBrief = false;
};

// A line of a traffic log: "2026-03-05 10:07:12 440100000001 登录帧[收]<TAB>68 ..." (StreamData) or
// "2026-03-05 10:07:12 10.0.0.5:4001[收]<TAB>68 ..." (RawStreamData).
struct SLogLine {
    std::string strPrefix;  ///< everything before the tab
    std::string strHex;
    // The time, terminal and direction taken from the prefix. Only the JSON output uses them.
    SFrameSource source;
};

// True when `text` ends with `end`. An empty `end` always matches.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Returns false for a line with no tab, or one whose prefix does not end in the received or sent
// marker; such a line is then described as plain hex. Direction is 1 for received and -1 for sent.
// A prefix that does not start with a date and time leaves source.time unset, and everything
// before the marker becomes the body.
bool ReadLogLine(const std::string& line, SLogLine& out) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string prefix = line.substr(0, tab);
    static const std::string kReceived = "[收]";
    static const std::string kSent = "[发]";
    const bool received = EndsWith(prefix, kReceived);
    if (!received && !EndsWith(prefix, kSent)) return false;
    out.strPrefix = prefix;
    out.strHex = line.substr(tab + 1);
    out.source = SFrameSource();
    out.source.iDirection = received ? 1 : -1;
    // The time the log wrote (local time), then the terminal text (a StreamData line adds the frame
    // type after a blank).
    std::tm local{};
    // strptime returns the position after the parsed date and time, or null when the prefix does
    // not start with them.
    const char* rest = strptime(prefix.c_str(), "%Y-%m-%d %H:%M:%S", &local);
    // The received marker's length is also used to cut a sent line. The two markers have the same
    // byte length in UTF-8.
    std::string body = prefix.substr(0, prefix.size() - kReceived.size());
    if (rest != nullptr) {
        // A tm_isdst of -1 lets mktime work out whether daylight saving time applied. If mktime
        // fails and returns -1, the time is left unset.
        local.tm_isdst = -1;
        const std::time_t when = std::mktime(&local);
        if (when != static_cast<std::time_t>(-1)) out.source.time = when;
        // Drops the parsed date and time from the body. std::min keeps the start position inside
        // the body.
        body = body.substr(std::min(body.size(), static_cast<std::size_t>(rest - prefix.c_str())));
        if (!body.empty() && body.front() == ' ') body.erase(0, 1);
    }
    // The last blank separates a StreamData line's frame type from the terminal. In "440100000001
    // 登录帧" the terminal is "440100000001". A body with no blank is taken as the terminal whole.
    const std::size_t blank = body.rfind(' ');
    out.source.strTerminal = blank == std::string::npos ? body : body.substr(0, blank);
    return true;
}

// Handles frames from HEX arguments or standard input, one Describe call per frame. Any failure
// clears m_bAllGood, and that decides the exit status.
class CParseRun {
public:
    // Keeps a reference to the options, so they must outlive the run. AddParseCommand holds them
    // in a shared_ptr that the run lambda captures.
    explicit CParseRun(const SParseOptions& options)
        : m_options(options),
          m_format(options.bJson   ? EFormat::Json
                   : options.bText ? EFormat::Text
                                   : EFormat::Html) {}

    // The trace targets and the read-only home are set before the catalogue loads, so the loaders
    // neither write files nor create folders. LoadDataListSet gets 0 with --builtin and 1
    // otherwise.
    int Run() {
        // Traces of the catalogue loaders (a file that is there but loads nothing) go to standard
        // error only: parse writes no file and makes no folder.
        SetTraceTargets(TraceTarget::kStandardError, "vardeko-cli parse");
        SetHomeReadOnly(true);
        if (!m_options.strHome.empty()) SetHomeFolder(FromUtf8(m_options.strHome));
        m_manager.LoadDataListSet(m_options.bBuiltin ? 0 : 1);

        // All HEX arguments make up one frame. They are joined with single spaces, so "68 10" and
        // "00" become "68 10 00".
        if (!m_options.vecHex.empty()) {
            std::string joined;
            for (const auto& part : m_options.vecHex) {
                if (!joined.empty()) joined += ' ';
                joined += part;
            }
            Describe(joined, "frame", nullptr);
        } else {
            std::string line;
            // Counts every line read, blank and separator lines included, so "line N" in a message
            // matches the input.
            long number = 0;
            while (std::getline(std::cin, line)) {
                ++number;
                // Removes the CR of CR LF input before any other test.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.find_first_not_of(" \t") == std::string::npos) continue;
                // The separator that opens each day's log after a start.
                if (line.find_first_not_of('-') == std::string::npos) continue;
                const std::string where = "line " + std::to_string(number);
                SLogLine logLine;
                // From a log line only the hex after the tab is decoded, and its prefix is kept
                // for the output. Any other line is passed whole as hex.
                if (ReadLogLine(line, logLine))
                    Describe(logLine.strHex, where, &logLine);
                else
                    Describe(line, where, nullptr);
            }
        }
        // Print writes through stdio's buffer, so it is flushed before the exit status is
        // returned.
        std::fflush(stdout);
        return m_bAllGood ? 0 : 1;
    }

private:
    // Every message goes to standard error as "vardeko-cli parse: WHERE: MESSAGE".
    void Error(const std::string& where, const std::string& message) {
        std::fprintf(stderr, "vardeko-cli parse: %s: %s\n", where.c_str(), message.c_str());
    }

    void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    // Runs in this order: hex to bytes, full frame test, decode, catalogue check with --check,
    // then output. Text that is not hex prints a line only in HTML form: empty, or the prefix and
    // a tab. Text and JSON forms print nothing for it.
    void Describe(const std::string& hex, const std::string& where, const SLogLine* logLine) {
        const std::string prefix = logLine ? logLine->strPrefix : std::string();
        bstring frame;
        if (!HexToBytes(hex, frame) || frame.empty()) {
            Error(where, "not hex");
            m_bAllGood = false;
            if (m_format == EFormat::Html) Print(prefix.empty() ? "\n" : prefix + "\t\n");
            return;
        }
        // Faults and notes are always reported. A fault only affects the exit status with --check;
        // a note never does.
        const SFrameFaults faults = DescribeFrameFaults(ZelFrame::ExamineFrame(frame));
        for (const std::string& fault : faults.vecFaults) Error(where, fault);
        for (const std::string& note : faults.vecNotes) Error(where, note);
        if (m_options.bCheck && !faults.vecFaults.empty()) m_bAllGood = false;

        // The parser uses the loaded catalogue. IsValid() == 1 is the only result counted as
        // decoded.
        CFrameParser parser(frame, &m_manager);
        const bool decoded = parser.IsValid() == 1;
        if (!decoded) {
            Error(where, "the frame does not decode: " + DecodeFailureText(parser, frame));
            // A frame that does not decode fails the exit status with or without --check.
            m_bAllGood = false;
        }
        // A data identifier the catalogue lacks is described as not configured, without its data:
        // worth a word when checking, but no fault of the frame.
        if (m_options.bCheck && decoded)
            for (const std::uint32_t di : MissingFromCatalogue(parser.GetDescription())) {
                char text[16];
                // Eight upper-case hex digits, for example E2000001.
                std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(di));
                Error(where, std::string("warning: data identifier ") + text + " is not in the catalogue");
            }
        switch (m_format) {
            case EFormat::Json:
                // JSON is written even for a frame that did not decode. Without a log line the
                // source is a default SFrameSource.
                Print(JsonLine(FrameJson(frame, parser, logLine ? logLine->source : SFrameSource())));
                break;
            case EFormat::Text:
                // A frame that did not decode prints nothing in text form, not even its prefix.
                if (!decoded) break;
                if (!prefix.empty()) Print(prefix + "\n");
                Print(ToUtf8(parser.GetDescription().RenderText()) + "\n\n");
                break;
            case EFormat::Html:
                // The HTML form writes one line per frame whether or not it decoded, so the output
                // keeps one line per input frame.
                Print((prefix.empty() ? std::string() : prefix + "\t") + ToUtf8(parser.GetParseDetail()) + "\n");
                break;
        }
    }

    // A reference into the options object that is shared with the run lambda.
    const SParseOptions& m_options;
    EFormat m_format;
    CDataSetManager m_manager;
    bool m_bAllGood = true;
};

}  // namespace

// Declares the options and how they depend on each other. The parsed values live in a shared_ptr
// that the returned run lambda shares. CLI11 fills it before the lambda runs.
CLI::App* AddParseCommand(CLI::App& app, CommandRun& run) {
    auto options = std::make_shared<SParseOptions>();
    CLI::App* parse = app.add_subcommand("parse", "describe and check frames given in hex or captured");
    parse->footer(kFooter);
    CommandLine::AddHomeOption(*parse, options->strHome);
    parse->add_flag("--builtin", options->bBuiltin, "use the whole built-in catalogue, read no catalogue file");
    CLI::Option* text = parse->add_flag("--text", options->bText, "readable plain text instead of HTML");
    CLI::Option* json = parse->add_flag("--json", options->bJson, "one JSON object per frame (JSON Lines)");
    // --text and --json rule each other out.
    text->excludes(json);
    parse->add_flag("--check", options->bCheck, "exit with 1 when a frame fails the full frame test");
    CLI::Option* hex = parse->add_option("HEX", options->vecHex, "the frame in hex (several arguments are joined)");
    CLI::Option* pcap =
        parse->add_option("--pcap", options->strPcap, "read the frames of a pcap or pcapng capture")->type_name("FILE");
    // --pcap and HEX rule each other out. Standard input is read only when neither is given.
    pcap->excludes(hex);
    // --port accepts one number from 1 to 65535; --ports accepts a range. Both write into
    // strPorts, and the two rule each other out.
    CLI::Option* port = parse->add_option("--port", options->strPorts, "the master station's port in the capture")
                            ->type_name("N")
                            ->check(CLI::Range(1, 65535));
    CLI::Option* ports = parse->add_option("--ports", options->strPorts, "the master station's ports in the capture")
                             ->type_name("A-B")
                             ->check(CommandLine::PortRange());
    port->excludes(ports);
    port->needs(pcap);
    ports->needs(pcap);
    // --brief needs both --pcap and --json, which matches CPcapParseRun::Brief.
    parse->add_flag("--brief", options->bBrief, "with --pcap --json: the link fields alone, no description")
        ->needs(pcap)
        ->needs(json);
    // Without --pcap, the hex and standard-input path runs. Otherwise the options are copied into
    // SPcapParseOptions and the capture path runs.
    run = [options] {
        if (options->strPcap.empty()) return CParseRun(*options).Run();
        SPcapParseOptions pcapOptions;
        pcapOptions.strPath = options->strPcap;
        pcapOptions.strHome = options->strHome;
        pcapOptions.bBuiltin = options->bBuiltin;
        pcapOptions.bText = options->bText;
        pcapOptions.bJson = options->bJson;
        pcapOptions.bBrief = options->bBrief;
        pcapOptions.bCheck = options->bCheck;
        // Turns the --port or --ports text into the low and high port. Without either option, the
        // two fields stay as SPcapParseOptions sets them.
        if (!options->strPorts.empty()) {
            std::string error;
            CommandLine::ReadPortRange(options->strPorts, pcapOptions.iPortLow, pcapOptions.iPortHigh, error);
        }
        return RunPcapParse(pcapOptions);
    };
    return parse;
}
