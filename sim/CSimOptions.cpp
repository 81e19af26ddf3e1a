#include "sim/CSimOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The shortest frame holds its header, one data unit head and its trailer; the longest is the
// protocol's (a 16-bit length).
constexpr long long kMinFrame = 24;
constexpr long long kMaxFrame = 65535 + 8;

// 32 hexadecimal digits (blanks between bytes allowed) to 16 bytes.
bool ToPassword(const std::string& text, bstring& out) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() != 32) return false;
    bstring bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16));
    out = bytes;
    return true;
}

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
bool SplitHostPort(const std::string& text, bool portAlone, std::string& host, int& port) {
    std::string portText = text;
    host.clear();
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) return false;
    } else if (!portAlone) {
        return false;
    }
    long long value = 0;
    if (!ToLong(portText, 0, 65535, value)) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

std::uint32_t CSimOptions::SourceAddress(int index) const {
    if (sourceBase == 0) return 0;
    // Each block of 256 addresses loses .0 and .255, leaving 254 usable ones.
    std::uint32_t first = sourceBase;
    while ((first & 0xFF) == 0 || (first & 0xFF) == 0xFF) ++first;
    const std::uint32_t offsetInBlock = (first & 0xFF) - 1;  // 0 to 253
    const std::uint32_t slot = offsetInBlock + static_cast<std::uint32_t>(index);
    return (first & 0xFFFFFF00u) + (slot / 254) * 256 + slot % 254 + 1;
}

CSimOptions::ParseResult CSimOptions::Parse(const std::vector<std::string>& args, std::string& error) {
    bool haveMode = false;
    bool haveCount = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") return Help;
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        auto integer = [&](long long low, long long high, auto& out, int base = 10) {
            if (!value(text)) return false;
            if (!ToLong(text, low, high, number, base)) {
                error = "invalid value for " + name + ": " + text;
                return false;
            }
            out = static_cast<std::remove_reference_t<decltype(out)>>(number);
            return true;
        };
        auto real = [&](double low, double high, double& out) {
            if (!value(text)) return false;
            if (!ToDouble(text, low, high, out)) {
                error = "invalid value for " + name + ": " + text;
                return false;
            }
            return true;
        };
        auto setMode = [&](Mode m) {
            if (haveMode) {
                error = "choose one of --connect, --listen and --serial";
                return false;
            }
            haveMode = true;
            mode = m;
            return true;
        };
        bool ok = true;
        if (name == "--connect") {
            ok = setMode(Mode::Connect) && value(text);
            if (ok && (!SplitHostPort(text, false, host, port) || port == 0)) {
                error = "--connect needs HOST:PORT, got " + text;
                ok = false;
            }
        } else if (name == "--listen") {
            ok = setMode(Mode::Listen) && value(text);
            if (ok && !SplitHostPort(text, true, host, port)) {
                error = "--listen needs PORT or HOST:PORT, got " + text;
                ok = false;
            }
        } else if (name == "--serial") {
            ok = setMode(Mode::Serial) && value(device);
        } else if (name == "--udp") {
            udp = true;
        } else if (name == "--baud") {
            ok = integer(50, 4000000, baud);
        } else if (name == "--count") {
            ok = integer(1, 1000000, count);
            haveCount = true;
        } else if (name == "--area") {
            ok = integer(0, 999999, areaCode);
        } else if (name == "--first-address") {
            ok = integer(0, 0xFFFFFE, firstAddress);
        } else if (name == "--heartbeat") {
            ok = integer(0, 86400, heartbeatSeconds);
        } else if (name == "--source-base") {
            ok = value(text);
            if (ok && (!ToIpv4(text, sourceBase) || (sourceBase >> 24) != 127)) {
                error = "--source-base needs an address in 127.0.0.0/8, got " + text;
                ok = false;
            }
        } else if (name == "--duration") {
            ok = real(0, 1e9, durationSeconds);
        } else if (name == "--threads") {
            ok = integer(1, 64, threads);
        } else if (name == "--answer-timeout") {
            ok = integer(1, 3600, answerTimeoutSeconds);
        } else if (name == "--retry") {
            ok = integer(0, 3600, retrySeconds);
        } else if (name == "--reconnect") {
            ok = real(0, 3600, reconnectSeconds);
        } else if (name == "--alarm-every") {
            ok = integer(0, 86400, alarmSeconds);
        } else if (name == "--task-every") {
            ok = integer(0, 86400, taskSeconds);
        } else if (name == "--alarm-di") {
            ok = integer(0, 0xFFFFFFFFLL, alarmDi, 16);
        } else if (name == "--task-di") {
            ok = integer(0xE0000301LL, 0xE00003FELL, taskDi, 16);
        } else if (name == "--catalog") {
            ok = value(catalogFolder);
        } else if (name == "--max-frame") {
            ok = integer(kMinFrame, kMaxFrame, maxFrameBytes);
        } else if (name == "--password") {
            ok = value(text);
            if (ok && !ToPassword(text, password)) {
                error = "--password needs 16 bytes in hexadecimal (32 digits, spaces allowed), got " + text;
                ok = false;
            }
        } else if (name == "--task") {
            SSimTask task;
            ok = value(text) && SSimTask::Parse(text, task, error);
            if (ok) {
                PutTask(tasks, task);
                namedTasks.push_back(task.number);
            }
        } else if (name == "--file-dir") {
            ok = value(fileDir);
            if (ok && fileDir.empty()) {
                error = "--file-dir needs a folder";
                ok = false;
            }
        } else if (name == "--seed") {
            ok = integer(0, 0xFFFFFFFFLL, seed);
        } else if (name == "--closed-loop") {
            closedLoop = true;
        } else if (name == "--latency") {
            latency = true;
        } else if (name == "--verbose" || name == "-v") {
            verbose = true;
        } else if (name == "--drop-mid-frame") {
            ok = real(0, 1, faults.dropMidFrameRate);
        } else if (name == "--reconnect-at-once") {
            reconnectAtOnce = true;
        } else if (name == "--byte-by-byte") {
            faults.byteByByte = true;
        } else if (name == "--slow") {
            ok = integer(0, 60000, faults.slowMs);
        } else if (name == "--garbage") {
            ok = real(0, 1, faults.garbageRate);
        } else if (name == "--bad-checksum") {
            ok = real(0, 1, faults.badChecksumRate);
        } else if (name == "--split") {
            faults.split = true;
        } else if (name == "--late") {
            ok = integer(0, 3600000, lateAnswerMs);
        } else if (name == "--no-answer") {
            ok = real(0, 1, noAnswerRate);
        } else if (name == "--lose-sections") {
            ok = real(0, 1, lostSectionRate);
        } else {
            error = "unknown option: " + name;
            ok = false;
        }
        if (!ok) return Invalid;
    }
    if (!haveMode) {
        error = "one of --connect HOST:PORT, --listen PORT or --serial DEVICE is needed";
        return Invalid;
    }
    if (mode != Mode::Connect && (haveCount || sourceBase != 0)) {
        error = "--count and --source-base go with --connect only";
        return Invalid;
    }
    if (mode == Mode::Serial && udp) {
        error = "--udp does not go with --serial";
        return Invalid;
    }
    bool reported = false;
    for (const SSimTask& task : tasks) reported = reported || task.Di() == taskDi;
    if (!reported) {
        error = "--task-di names a task the terminal does not have (define it with --task)";
        return Invalid;
    }
    if (static_cast<std::uint64_t>(firstAddress) + static_cast<std::uint64_t>(count) - 1 > 0xFFFFFEu) {
        error = "--first-address plus --count passes the last terminal address FFFFFE";
        return Invalid;
    }
    if (sourceBase != 0 && host.find(':') != std::string::npos) {
        error = "--source-base gives IPv4 source addresses; --connect names an IPv6 host";
        return Invalid;
    }
    if (sourceBase != 0 && (SourceAddress(count - 1) >> 24) != 127) {
        error = "--count terminals do not fit in 127.0.0.0/8 from --source-base";
        return Invalid;
    }
    return Run;
}

std::string CSimOptions::HelpText() {
    return R"(vardeko-sim: plays field terminals of the Zel metering-automation terminal protocol (2013
edition) against a master station, for demos, end-to-end tests and load tests.

Usage:
  vardeko-sim --connect HOST:PORT [--udp] [--count N] [--area CODE] [--first-address N]
              [--heartbeat SECONDS] [--source-base 127.0.0.2] [options]
  vardeko-sim --listen [HOST:]PORT [--udp] [options]
  vardeko-sim --serial DEVICE [--baud RATE] [options]

Each terminal logs in (login, DI E0001000, asking for confirmation), retries after a denial or when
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
logout and prints a one-line summary.

Where the terminals go:
  --connect HOST:PORT     connect out to the master station over TCP (or UDP with --udp); HOST is
                          an IPv4 or IPv6 address or localhost. Only this address is contacted.
  --listen [HOST:]PORT    one terminal waits for the master to connect (TCP) or to send (UDP);
                          port 0 picks a free port. Prints "listening tcp|udp ADDRESS:PORT" when
                          ready. Without HOST it listens on every interface.
  --serial DEVICE         one terminal on a serial device (for example /dev/ttyUSB0), 8N1
  --baud RATE             serial speed (default 9600)
  --udp                   datagrams instead of TCP

The fleet (--connect):
  --count N               terminals to run (default 1), from one process
  --area CODE             area code, six decimal digits (default 440100)
  --first-address N       terminal address of the first terminal (default 1); the others follow
  --source-base A         each terminal connects from its own source address: A, A+1, ...,
                          stepping over addresses ending in .0 and .255; must stay in 127.0.0.0/8.
                          A master that keeps one link per address (the workbench does) drops
                          the older link when a second terminal comes from the same address, so
                          a fleet on loopback wants this option
  --threads N             I/O threads (default 2)
  --reconnect SECONDS     pause before reconnecting after the link drops (default 1)

Timing:
  --heartbeat SECONDS     heartbeat period after the login is confirmed (default 60; 0: none);
                          the first heartbeat comes at a random moment of the first period, so
                          the heartbeats of a fleet spread evenly
  --answer-timeout SECONDS  wait for the confirmation of a login, heartbeat or report (default 10);
                          three heartbeats in a row without one start a new login
  --retry SECONDS         pause after a denial before logging in again (default 10)
  --duration SECONDS      stop after this long (default: run until SIGINT or SIGTERM)

Reports on the terminal's own initiative (asking for confirmation):
  --alarm-every SECONDS   report an alarm this often (default never)
  --alarm-di HEX          DI of the reported alarm (default E2000001); laid out by the catalogue,
                          or a six-byte time stamp when the catalogue lacks it
  --task-every SECONDS    report task data this often (default never)
  --task-di HEX           normal task of the reported data, E0000301 to E00003FE (default E0000301);
                          the record is self-describing or task-defined as the task says

Tasks (normal tasks E0000301 to E00003FE; relay tasks need only the catalogue's relay data sets):
  --task N:MODE:POINTS:DIS[:PERIOD]
                          define task N (1 to 254), or redefine one of the defaults; repeat for
                          more. MODE is self (self-describing records) or defined (task-defined:
                          values only, laid out by the task's parameter); POINTS are measuring
                          point numbers 0 to 2040 and ranges (0 the terminal itself: 0 or 1,3-5);
                          DIS hexadecimal DIs the catalogue knows (E0000130,E0000107); PERIOD the
                          sample period: 15min (default), 1h, 1d, 1mon and the like.
                          Example: --task 4:defined:1-3:E0800002,E0800003:1h
                          Without --task a terminal has tasks 1 (self, point 0: E0000130), 2
                          (defined, point 0: E0000130,E0000107) and 3 (defined, points 1 and 2:
                          E0800002,E0800003), sampled every 15 minutes and reported every hour;
                          default tasks keep only the DIs the catalogue knows

Protocol details:
  --max-frame BYTES       longest frame a terminal sends, 24 to 65543 (default 8192, what a
                          master takes in one datagram); longer answers go out in several frames.
                          A file query answer is one frame listing at least 64 missing sections
  --password HEX          the 16-byte password writes (AFN 04) must carry, as 32 hexadecimal
                          digits; a write with another password is refused item by item with
                          result 3. Without it writes are not checked. (The option is visible to
                          other users of the machine: use a test password.)
  --file-dir DIR          write each file received whole to DIR/AAAAAA-TTTTTTTT/NAME (area code,
                          terminal address, the file's own name with every character but letters,
                          digits, '.', '-' and '_' replaced by '_'), through a temporary file

Misbehaviour, to rehearse how a set-up copes with bad terminals (RATE is a share from 0 to 1):
  --drop-mid-frame RATE   send only the first half of a frame, then drop the connection (over UDP
                          a fresh socket follows; on a serial line the terminal falls silent for
                          the reconnect pause and logs in again)
  --reconnect-at-once     after a drop, reconnect at once from the same address (and, when the
                          system allows, the same port) instead of pausing
  --byte-by-byte          send every frame one byte per write
  --slow MS               pause MS milliseconds between the bytes of a frame (implies byte by byte)
  --garbage RATE          send 1 to 16 garbage bytes before a frame
  --bad-checksum RATE     send frames with a wrong checksum
  --split                 split every frame across two TCP segments or two datagrams
  --late MS               hold every answer back for MS milliseconds
  --no-answer RATE        leave requests without an answer
  --lose-sections RATE    ignore file sections as if they never arrived (no answer; a query lists
                          them); a section is lost once at most, so one resend of the sections
                          a query lists completes the file
  --seed N                seed of the random choices above (default 1; terminal i uses N + i)

Other:
  --catalog FOLDER        load dataset.xml and datalist.xml from FOLDER (on top of the protocol's
                          own data sets) instead of the built-in catalogue
  --verbose, -v           print every frame sent (>) and received (<) in hex with its terminal
  --closed-loop           (load tests) heartbeat again as soon as a heartbeat is confirmed; the
                          first heartbeat still comes within the first --heartbeat period
  --latency               (load tests) after the summary, print the heartbeats confirmed between
                          the moment the whole fleet is logged in and the end of the run, their
                          rate, and the percentiles of their round trips:
                          "heartbeat latency: N confirmed in S s (R/s), p50 X ms, p90 X ms,
                          p99 X ms, max X ms"
  --help, -h              this text

Status lines: "connecting tcp|udp HOST:PORT N", "listening tcp|udp ADDRESS:PORT" or "serial DEVICE"
once the links are being set up, and "all N terminals logged in after S.SSS s" when every
terminal has had a login confirmed (S counted from the start of the run).

Summary line, printed at the end:
  vardeko-sim: terminals N, logins confirmed N, heartbeats confirmed N, denials N, answers sent N,
  errors N (connects, connect failures, links lost, links dropped on purpose, logins and
  heartbeats sent, reports confirmed/sent, requests, answers withheld, sections lost). Errors count
  connection failures, links lost, confirmations that did not come in time, and bytes or frames
  that made no sense.

Exit status: 0 after a normal run, 1 when the options are wrong or the link cannot be set up.
)";
}
