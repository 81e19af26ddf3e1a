#include "sim/CSimOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CommandLine.h"

namespace {

// The shortest frame holds its header, one data unit head and its trailer; the longest is the
// protocol's (a 16-bit length).
constexpr long long kMinFrame = 24;
// The 16-bit L plus the 8 wrapper bytes, that is CSimFrameBuilder::kOverhead's 18 less the 10
// fixed user-data bytes.
constexpr long long kMaxFrame = 65535 + 8;

// 32 hexadecimal digits (blanks between bytes allowed) to 16 bytes.
bool ToPassword(const std::string& text, bstring& out) {
    // Only spaces are skipped. Any other non-hex character, or a count other than 32 digits,
    // rejects the whole text and leaves `out` unchanged.
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() != 32) return false;
    bstring bytes;
    // stoul cannot fail here because every pair is already known to be hex digits. The first pair
    // becomes the first byte.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16));
    out = bytes;
    return true;
}

// The whole text must be the number (strtoll must reach the end) and lie within [low, high]. errno
// catches values beyond long long. With base 16, strtoll also accepts a leading 0x.
bool ToLong(const std::string& text, long long low, long long high, long long& out, int base = 10) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool ToDouble(const std::string& text, double low, double high, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The negated comparison also rejects NaN, which fails every comparison.
    if (errno != 0 || *end != '\0' || !(value >= low && value <= high)) return false;
    out = value;
    return true;
}

// Dotted IPv4 text (four decimal parts) in host order; false for anything else.
bool ToIpv4(const std::string& text, std::uint32_t& out) {
    std::uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', pos);
        // Parts 0 to 2 need a dot after them and part 3 must have none, so three or five parts
        // fail. Empty parts fail in ToLong.
        if ((part < 3) != (dot != std::string::npos)) return false;
        const std::string piece = text.substr(pos, part < 3 ? dot - pos : std::string::npos);
        long long byte = 0;
        if (piece.size() > 3 || !ToLong(piece, 0, 255, byte)) return false;
        value = (value << 8) | static_cast<std::uint32_t>(byte);
        pos = dot + 1;
    }
    out = value;
    return true;
}

// HOST:PORT (IPv6 in brackets) or, when `portAlone`, a bare PORT.
// "[HOST:]PORT" of --listen (port 0 picks a free one), with vardeko-cli's messages.
bool SplitListen(const std::string& text, std::string& host, int& port, std::string& error) {
    // Splits at the last colon, so a bracketed IPv6 host keeps its inner colons: [::1]:7000 gives
    // host ::1 and port 7000. A bare 7000 leaves the host empty (every interface), while :7000 is
    // refused.
    host.clear();
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return CommandLine::ReadPort(text, port, error);
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        error = "'" + text + "' names no host";
        return false;
    }
    return CommandLine::ReadPort(text.substr(colon + 1), port, error);
}

}  // namespace

std::uint32_t CSimOptions::SourceAddress(int index) const {
    // The --source-base callback only accepts 127.x addresses, so 0 here means the option was not
    // given. Every index then gets 0.
    if (sourceBase == 0) return 0;
    // Each block of 256 addresses loses .0 and .255, leaving 254 usable ones.
    std::uint32_t first = sourceBase;
    while ((first & 0xFF) == 0 || (first & 0xFF) == 0xFF) ++first;
    // offsetInBlock runs from 0 for .1 to 253 for .254.
    const std::uint32_t offsetInBlock = (first & 0xFF) - 1;  // 0 to 253
    const std::uint32_t slot = offsetInBlock + static_cast<std::uint32_t>(index);
    return (first & 0xFFFFFF00u) + (slot / 254) * 256 + slot % 254 + 1;
}

namespace {

// Joined to the help's description in Define. It is only printed; nothing reads it back.
constexpr const char* kBehaviour =
    R"(Each terminal logs in (login, DI E0001000, asking for confirmation), retries after a denial or when
no answer comes, heartbeats (DI E0001001), and answers the master:
  - parameter reads (AFN 0A) and current data (0C) from its own store, filled from the catalogue's
    defaults (clock, area code and terminal address are live); several measuring points of one
    DA are answered point by point;
  - parameter writes (04) with a result per item: 0 correct, 2 content not acceptable or
    read-only, 3 password wrong (with --password; nothing is written), 4 no such item, 5 time
    label expired; accepted values are stored;
  - history (0D): the DI's value at every point of the asked range and density, each followed by
    its time (CC YY MM DD hh mm), the range set back to the density's grid as the master counts
    its points (15, 30 minutes: to the quarter or half hour; 60: the hour; a day: midnight; a
    month: the first); density 0 is the terminal's 15 minutes; at most 4096 points a unit;
  - events (0E) and alarms (13): a record per asked point, laid out by the catalogue, its times
    at the start of the asked range;
  - tasks: a parameter read (0A) of a normal task's DI (E0000301 to E00003FE) gives the task's
    parameter, that of a task the terminal lacks the same layout marked not valid; a write (04)
    of it defines the task (or, marked not valid, removes it); task data (12) gives a record per
    point of the range, self-describing or task-defined as the task says (density 0: the task's
    own period; at most 4096 records); a relay task (any other DI, such as E0000401) gives its
    relay data set's values, each followed by its time. The task parameter is:
      valid 1 (01) | report base time 5 (mm hh DD MM YY) | report period 1 | unit 1 | mode 1
      (00 self-describing, 01 task-defined) | sample base time 5 | sample period 1 | unit 1 |
      extraction ratio 1 | execution count 2 | DA count n 1 | n DAs 2 each | DI count m 1 |
      m DIs 4 each   (units: 0 minute, 1 hour, 2 day, 3 month)
  - relay (10) and user-defined data (15): units without data read what the relayed device (relay
    data sets of the catalogue) or the terminal holds; units with data hand it over, and the
    answer gives back what is held then;
  - file transfers (0F): start, sections checked by CRC-16, and the query of the sections not
    received: its two words are the first and the last section of the range asked about (both
    included), and the answer lists the sections of that range still missing.
Requests it has no service for get a negative answer. An answer longer than --max-frame goes out
in several frames (FIR on the first, FIN on the last, numbered on from the request's sequence
number), cut only between data units, history points and task records. At the end it sends a
logout and prints a one-line summary.)";

// Help footer, set in Define. The status lines it lists are the ones CSimFleet::Run reports
// through onLine.
constexpr const char* kFooter =
    R"(Status lines: "connecting tcp|udp HOST:PORT N", "listening tcp|udp ADDRESS:PORT" or "serial DEVICE"
once the links are being set up, and "all N terminals logged in after S.SSS s" when every
terminal has had a login confirmed (S counted from the start of the run).

Summary line, printed at the end:
  vardeko-sim: terminals N, logins confirmed N, heartbeats confirmed N, denials N, answers sent N,
  errors N (connects, connect failures, links lost, links dropped on purpose, logins and
  heartbeats sent, reports confirmed/sent, requests, answers withheld, sections lost). Errors count
  connection failures, links lost, confirmations that did not come in time, and bytes or frames
  that made no sense.

Exit status: 0 after a normal run; 1 when the link cannot be set up, no terminal could connect, or
the links kept being replaced (terminals sharing one source address with a master that keeps one
link per address); 2 when the options are wrong.
)";

}  // namespace

namespace {

// A number option read from text by the helpers above (decimal, or hex for identifiers), with its
// range named when the text is out of it.
template <class T>
CLI::Option* AddNumber(CLI::App& app, const std::string& name, T& out, long long low, long long high,
                       const std::string& description, int base = 10) {
    // The lambda holds `out` by reference, so the bound field must outlive the parse. The cast to
    // T happens only after ToLong has checked the range. The type name set here can be replaced by
    // the caller, as --heartbeat does with SECONDS.
    return app
        .add_option_function<std::string>(
            name,
            [&out, low, high, base, name](const std::string& text) {
                long long value = 0;
                if (!ToLong(text, low, high, value, base)) {
                    char range[96];
                    if (base == 16)
                        std::snprintf(range, sizeof range, "%llX to %llX (hex)", low, high);
                    else
                        std::snprintf(range, sizeof range, "%lld to %lld", low, high);
                    // Example: --task-di 12 is outside E0000301 to E00003FE, and the message names
                    // that range in hex.
                    throw CLI::ValidationError(name, text + " is not a whole number from " + range);
                }
                out = static_cast<T>(value);
            },
            description)
        ->type_name(base == 16 ? "HEX" : "N");
}

CLI::Option* AddReal(CLI::App& app, const std::string& name, double& out, double low, double high,
                     const std::string& description, const char* type = "SECONDS") {
    return app
        .add_option_function<std::string>(
            name,
            [&out, low, high, name](const std::string& text) {
                if (!ToDouble(text, low, high, out))
                    throw CLI::ValidationError(name, text + " is not a number from " + CLI::detail::to_string(low) +
                                                         " to " + CLI::detail::to_string(high));
            },
            description)
        ->type_name(type);
}

}  // namespace

void CSimOptions::Define(CLI::App& app) {
    app.description(
        "vardeko-sim: plays field terminals of the Zel metering-automation terminal protocol (2013 "
        "edition) against a master station, for demos, end-to-end tests and load tests.\n\n" +
        std::string(kBehaviour));
    app.footer(kFooter);

    // Where the terminals go.
    CLI::Option* connect = app.add_option_function<std::string>(
                                  "--connect",
                                  [this](const std::string& text) {
                                      // Each of the three mode options sets `mode` itself, so
                                      // whichever one is given decides the mode. The connect
                                      // address goes through CommandLine::ReadHostPort, whose
                                      // message is passed on.
                                      mode = Mode::Connect;
                                      std::string error;
                                      if (!CommandLine::ReadHostPort(text, host, port, error))
                                          throw CLI::ValidationError("--connect", error);
                                  },
                                  "connect out to the master station over TCP (or UDP with --udp); HOST is an IPv4 or "
                                  "IPv6 address or localhost. Only this address is contacted.")
                               ->type_name("HOST:PORT");
    CLI::Option* listen = app.add_option_function<std::string>(
                                 "--listen",
                                 [this](const std::string& text) {
                                     mode = Mode::Listen;
                                     std::string error;
                                     if (!SplitListen(text, host, port, error))
                                         throw CLI::ValidationError("--listen", error);
                                 },
                                 "one terminal waits for the master to connect (TCP) or to send (UDP); port 0 picks a "
                                 "free port. Prints \"listening tcp|udp ADDRESS:PORT\" when ready. Without HOST it "
                                 "listens on every interface.")
                              ->type_name("[HOST:]PORT");
    CLI::Option* serial = app.add_option_function<std::string>(
                                 "--serial",
                                 [this](const std::string& text) {
                                     mode = Mode::Serial;
                                     device = text;
                                 },
                                 "one terminal on a serial device (for example /dev/ttyUSB0), 8N1")
                              ->type_name("DEVICE");
    // CLI11 refuses any two mode options together. Requiring one of them is left to Check, which
    // counts them through m_pModes.
    connect->excludes(listen)->excludes(serial);
    listen->excludes(serial);
    m_pModes[0] = connect;
    m_pModes[1] = listen;
    m_pModes[2] = serial;
    AddNumber(app, "--baud", baud, 50, 4000000, "serial speed (default 9600)");
    m_pUdp = app.add_flag("--udp", udp, "datagrams instead of TCP");

    // The fleet.
    m_pCount =
        AddNumber(app, "--count", count, 1, 1000000, "terminals to run (default 1), from one process (--connect)");
    AddNumber(app, "--area", areaCode, 0, 999999, "area code, six decimal digits (default 440100)");
    AddNumber(app, "--first-address", firstAddress, 0, 0xFFFFFE,
              "terminal address of the first terminal (default 1); the others follow");
    m_pSourceBase =
        app.add_option_function<std::string>(
               "--source-base",
               [this](const std::string& text) {
                   // ToIpv4 returns host order, so the top byte is the first dotted part and must
                   // be 127.
                   if (!ToIpv4(text, sourceBase) || (sourceBase >> 24) != 127)
                       throw CLI::ValidationError("--source-base", "needs an address in 127.0.0.0/8, got " + text);
               },
               "each terminal connects from its own source address: A, A+1, ..., stepping over addresses "
               "ending in .0 and .255; must stay in 127.0.0.0/8. A master that keeps one link per address "
               "(the workbench does) drops the older link when a second terminal comes from the same "
               "address, so a fleet on loopback wants this option")
            ->type_name("A");
    AddNumber(app, "--threads", threads, 1, 64, "I/O threads (default 2)");
    AddReal(app, "--reconnect", reconnectSeconds, 0, 3600,
            "pause before reconnecting after the link drops (default 1)");

    // Timing.
    AddNumber(app, "--heartbeat", heartbeatSeconds, 0, 86400,
              "heartbeat period after the login is confirmed (default 60; 0: none); the first heartbeat comes at a "
              "random moment of the first period, so the heartbeats of a fleet spread evenly")
        ->type_name("SECONDS");
    AddNumber(app, "--answer-timeout", answerTimeoutSeconds, 1, 3600,
              "wait for the confirmation of a login, heartbeat or report (default 10); three heartbeats in a row "
              "without one start a new login")
        ->type_name("SECONDS");
    AddNumber(app, "--retry", retrySeconds, 0, 3600, "pause after a denial before logging in again (default 10)")
        ->type_name("SECONDS");
    AddReal(app, "--duration", durationSeconds, 0, 1e9, "stop after this long (default: run until SIGINT or SIGTERM)");

    // Reports on the terminal's own initiative.
    AddNumber(app, "--alarm-every", alarmSeconds, 0, 86400, "report an alarm this often (default never)")
        ->type_name("SECONDS");
    // Parsed in base 16, so --alarm-di E2000001 is read as hexadecimal. The full 32-bit range is
    // allowed.
    AddNumber(app, "--alarm-di", alarmDi, 0, 0xFFFFFFFFLL,
              "DI of the reported alarm (default E2000001); laid out by the catalogue, or a six-byte time stamp "
              "when the catalogue lacks it",
              16);
    AddNumber(app, "--task-every", taskSeconds, 0, 86400, "report task data this often (default never)")
        ->type_name("SECONDS");
    // The range limits --task-di to normal task DIs. Whether the terminal has that task is checked
    // later, in Check.
    AddNumber(app, "--task-di", taskDi, 0xE0000301LL, 0xE00003FELL,
              "normal task of the reported data (default E0000301); the record is self-describing or task-defined "
              "as the task says",
              16);

    // Tasks.
    app.add_option_function<std::vector<std::string>>(
           "--task",
           [this](const std::vector<std::string>& texts) {
               // allow_extra_args(false) makes each --task take one value, so several tasks need
               // the option repeated. Each value goes through SSimTask::Parse, and its number is
               // also kept in namedTasks.
               for (const std::string& text : texts) {
                   SSimTask task;
                   std::string error;
                   if (!SSimTask::Parse(text, task, error)) throw CLI::ValidationError("--task", error);
                   PutTask(tasks, task);
                   namedTasks.push_back(task.number);
               }
           },
           "define task N (1 to 254), or redefine one of the defaults; repeat for more. MODE is self "
           "(self-describing records) or defined (task-defined: values only, laid out by the task's parameter); "
           "POINTS are measuring point numbers 0 to 2040 and ranges (0 the terminal itself: 0 or 1,3-5); DIS "
           "hexadecimal DIs the catalogue knows (E0000130,E0000107); PERIOD the sample period: 15min (default), 1h, "
           "1d, 1mon and the like. Example: --task 4:defined:1-3:E0800002,E0800003:1h. Without --task a terminal has "
           "tasks 1 (self, point 0: E0000130), 2 (defined, point 0: E0000130,E0000107) and 3 (defined, points 1 and "
           "2: E0800002,E0800003), sampled every 15 minutes and reported every hour; default tasks keep only the DIs "
           "the catalogue knows")
        ->type_name("N:MODE:POINTS:DIS[:PERIOD]")
        ->allow_extra_args(false);

    // Protocol details.
    AddNumber(app, "--max-frame", maxFrameBytes, kMinFrame, kMaxFrame,
              "longest frame a terminal sends (default 8192, what a master takes in one datagram); longer answers "
              "go out in several frames. A file query answer is one frame listing at least 64 missing sections")
        ->type_name("BYTES");
    app.add_option_function<std::string>(
           "--password",
           [this](const std::string& text) {
               // The text must hold exactly 32 hex digits, and it is kept as 16 raw bytes in
               // `password`.
               if (!ToPassword(text, password))
                   throw CLI::ValidationError("--password",
                                              "needs 16 bytes in hexadecimal (32 digits, spaces allowed), got " + text);
           },
           "the 16-byte password writes (AFN 04) must carry, as 32 hexadecimal digits; a write with another password "
           "is refused item by item with result 3. Without it writes are not checked. (The option is visible to "
           "other users of the machine: use a test password.)")
        ->type_name("HEX");
    app.add_option_function<std::string>(
           "--file-dir",
           [this](const std::string& text) {
               // An empty folder is refused here, so a given --file-dir always names a path.
               if (text.empty()) throw CLI::ValidationError("--file-dir", "needs a folder");
               fileDir = text;
           },
           "write each file received whole to DIR/AAAAAA-TTTTTTTT/NAME (area code, terminal address, the file's own "
           "name with every character but letters, digits, '.', '-' and '_' replaced by '_'), through a temporary "
           "file")
        ->type_name("DIR");

    // Misbehaviour.
    AddReal(app, "--drop-mid-frame", faults.dropMidFrameRate, 0, 1,
            "send only the first half of a frame, then drop the connection (over UDP a fresh socket follows; on a "
            "serial line the terminal falls silent for the reconnect pause and logs in again)",
            "RATE");
    app.add_flag("--reconnect-at-once", reconnectAtOnce,
                 "after a drop, reconnect at once from the same address (and, when the system allows, the same "
                 "port) instead of pausing");
    app.add_flag("--byte-by-byte", faults.byteByByte, "send every frame one byte per write");
    AddNumber(app, "--slow", faults.slowMs, 0, 60000,
              "pause MS milliseconds between the bytes of a frame (implies byte by byte)")
        ->type_name("MS");
    AddReal(app, "--garbage", faults.garbageRate, 0, 1, "send 1 to 16 garbage bytes before a frame", "RATE");
    AddReal(app, "--bad-checksum", faults.badChecksumRate, 0, 1, "send frames with a wrong checksum", "RATE");
    app.add_flag("--split", faults.split, "split every frame across two TCP segments or two datagrams");
    AddNumber(app, "--late", lateAnswerMs, 0, 3600000, "hold every answer back for MS milliseconds")->type_name("MS");
    AddReal(app, "--no-answer", noAnswerRate, 0, 1, "leave requests without an answer", "RATE");
    app.add_flag("--chatty", chatty,
                 "before every answer, send frames that answer nothing: one of the terminal's own (PRM 1, AFN 00, "
                 "MSA FF, DI E0800001), copies of the answer with MSA 00, with MSA FF, with another AFN and with the "
                 "next sequence number, and an answer about another data unit (the clock, or the heartbeat period "
                 "when the clock was asked)");
    AddReal(app, "--lose-sections", lostSectionRate, 0, 1,
            "ignore file sections as if they never arrived (no answer; a query lists them); a section is lost once "
            "at most, so one resend of the sections a query lists completes the file",
            "RATE");
    AddNumber(app, "--seed", seed, 0, 0xFFFFFFFFLL,
              "seed of the random choices above (default 1; terminal i uses N + i)");

    // Other.
    app.add_option("--catalog", catalogFolder,
                   "load dataset.xml and datalist.xml from FOLDER (on top of the protocol's own data sets) instead "
                   "of the built-in catalogue")
        ->type_name("FOLDER");
    app.add_flag("-v,--verbose", verbose,
                 "print every frame sent (>) and received (<) in hex with its terminal, as it went on the wire "
                 "(garbage, a spoiled checksum, half a frame included)");
    app.add_flag("--closed-loop", closedLoop,
                 "(load tests) heartbeat again as soon as a heartbeat is confirmed; the first heartbeat still comes "
                 "within the first --heartbeat period");
    app.add_flag("--latency", latency,
                 "(load tests) after the summary, print the heartbeats confirmed between the moment the whole fleet "
                 "is logged in and the end of the run, their rate, and the percentiles of their round trips: "
                 "\"heartbeat latency: N confirmed in S s (R/s), p50 X ms, p90 X ms, p99 X ms, max X ms\"");
}

std::string CSimOptions::Check() const {
    // Define fills m_pModes, so a null first entry means the options were never defined. Otherwise
    // at least one mode option must have been given.
    if (m_pModes[0] == nullptr || m_pModes[0]->count() + m_pModes[1]->count() + m_pModes[2]->count() == 0)
        return "one of --connect HOST:PORT, --listen PORT or --serial DEVICE is needed";
    // count() tells whether the option appeared at all, so an explicit --count equal to the
    // default still counts as given.
    if (mode != Mode::Connect && (m_pCount->count() > 0 || m_pSourceBase->count() > 0))
        return "--count and --source-base go with --connect only";
    // Only the serial mode refuses --udp; --listen and --connect accept it.
    if (mode == Mode::Serial && udp) return "--udp does not go with --serial";
    bool reported = false;
    // taskDi must equal the DI of some entry in `tasks` (the defaults or --task ones). Once one
    // matches, the rest are not compared.
    for (const SSimTask& task : tasks) reported = reported || task.Di() == taskDi;
    if (!reported) return "--task-di names a task the terminal does not have (define it with --task)";
    // Summed in 64 bits so the sum cannot wrap: --first-address FFFFF0 with --count 20 ends at
    // 0x1000003, past FFFFFE.
    if (static_cast<std::uint64_t>(firstAddress) + static_cast<std::uint64_t>(count) - 1 > 0xFFFFFEu)
        return "--first-address plus --count passes the last terminal address FFFFFE";
    // Any colon left in the host is taken to mean an IPv6 address, which an IPv4 source cannot
    // reach.
    if (sourceBase != 0 && host.find(':') != std::string::npos)
        return "--source-base gives IPv4 source addresses; --connect names an IPv6 host";
    if (sourceBase != 0 && (SourceAddress(count - 1) >> 24) != 127)
        return "--count terminals do not fit in 127.0.0.0/8 from --source-base";
    return std::string();
}

CSimOptions::ParseResult CSimOptions::Parse(const std::vector<std::string>& args, std::string& error) {
    CLI::App app("", "vardeko-sim");
    Define(app);
    // Unknown arguments are collected instead of failing, so the message below names the first one
    // in the simulator's own words.
    app.allow_extras();
    // CLI11's vector overload of parse takes the arguments in reverse order. The program name,
    // first in args, is therefore last here and is popped off.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program's name
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // A help request returns at once, without running Check.
        return Help;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return Invalid;
    }
    // Anything CLI11 did not take as an option or its value ends up in remaining().
    if (!app.remaining().empty()) {
        error = "unknown option '" + app.remaining().front() + "'";
        return Invalid;
    }
    // Check runs only after every callback has filled its field, because its rules span several
    // options.
    error = Check();
    return error.empty() ? Run : Invalid;
}

std::string CSimOptions::HelpText() {
    CLI::App app("", "vardeko-sim");
    // A fresh CSimOptions gives the callbacks something to bind to. Nothing is parsed, so the help
    // is built without touching any parsed object.
    CSimOptions options;
    options.Define(app);
    return app.help();
}
