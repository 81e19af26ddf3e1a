// vardeko-cli send, read and write: one request to one terminal and its answer, the way a
// register tool reads or writes one register. The link comes up as the workbench's connection
// commands bring it up (an outgoing link, a listen port the terminal logs in on, a serial line);
// the request is built by the protocol engine's builders, the answer is read by the interpreter.
// Nothing is written to the home folder: no logs, no trace log (traces go to standard error), no
// scheduled task runs.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "cli/FrameOutput.h"
#include "cli/LinkStart.h"
#include "cli/WindowTarget.h"
#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/WindowMessage.h"
#include "platform/CommandLine.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CAnswerMatch.h"
#include "rule/CDataTypeFactory.h"
#include "rule/CFrameParser.h"
#include "rule/CLinkEvent.h"
#include "rule/CZelRule.h"

namespace {

using Clock = std::chrono::steady_clock;

// Chooses the subcommand's path: the typed frame is sent as it is (Send), or DA and DI are built
// and handed to the engine's read builder (Read) or, with the catalogue's encoded values, to its
// write builder (Write); RequestData, Exchange and AddRequest all branch on it.
enum class ERequest { Send, Read, Write };

// Filled by the command-line parser through a shared pointer that the run lambda keeps alive;
// CRequestRun only holds a reference, so these values must outlive the run.
struct SRequestOptions {
    ERequest kind = ERequest::Send;
    std::string strHome;
    std::string strConnect;
    // Stays -1 unless --listen is given; the run lambda refuses a command with none of --connect,
    // --listen and --serial, so Listen mode is reached only with a port the parser accepted (0 to
    // 65535).
    int iListen = -1;
    std::string strSerial;
    bool bTcp = false;
    bool bUdp = false;
    std::string strAddress;
    // Seconds for the whole answer, not per frame; the parser keeps it within 0.1 to 86400, and
    // After turns it into milliseconds.
    double dTimeout = 10;
    double dWait = 60;
    bool bJson = false;
    bool bHtml = false;
    std::vector<std::string> vecHex;  // send
    std::string strDi;                // read, write
    std::string strPoint = "0";
    // Kept as text and read by ReadHexDi in RequestData; up to two hex digits, so "C" is taken as
    // 0x0C.
    std::string strAfn = "0A";           // read
    std::vector<std::string> vecValues;  // write
};

// The footer of --help for all three subcommands, added in AddRequest.
constexpr const char* kLinkHelp =
    "The link: --connect HOST:PORT opens an outgoing link to the terminal (TCP, or datagrams with\n"
    "--udp or LinkType=UDP); it counts as logged in at once, as with ClientLogin=0, and frames go to\n"
    "the area code of Setting.ini and terminal FFFFFF unless --address names the terminal. --listen\n"
    "PORT waits (--wait) for a terminal to log in on the port and speaks to it. --serial DEVICE:BAUD\n"
    "opens a serial line with the line settings of Setting.ini. The protocol settings (station\n"
    "address, password, time label, policies) come from Setting.ini, the catalogue from the home\n"
    "folder's dataset.xml and datalist.xml, as for serve; task.xml is not run and no file is written.\n"
    "\n"
    "Output: the answer's description as plain text (--html: the HTML line, --json: one JSON object\n"
    "per answer frame). Only frames that answer the request are taken: from the terminal as the\n"
    "responding station (PRM 0), with the request's station address, sequence number and AFN (or a\n"
    "confirmation, AFN 00) and the data units asked for; any other frame the terminal sends meanwhile\n"
    "is named on standard error (\"not the answer (REASON): HEX\").\n"
    "\n"
    "Exit status: 0 positive answer; 1 a denial (a confirmation frame with a negative result, a\n"
    "write answered with an error code), no answer within --timeout, or a link that does not come\n"
    "up; 2 usage error.\n";

// The windows of the notification layer for one request: every message is taken (so the link's
// lists do not grow) and queued; the main thread looks for the terminal's login and the answers
// the engine hands to the main data view.
class CRequestWindows {
public:
    using CTarget = CWindowTarget<CRequestWindows>;

    // Indexes m_targets by the enum's value, so the array must list the roles in the enum's order;
    // the address of the target object serves as the window handle the engine posts to.
    HWND Target(EWindowRole window) { return &m_targets[static_cast<int>(window)]; }

    void Post(EWindowRole window, UINT message, CClientContext* ctx, LPARAM lParam) {
        // The event is taken before the filter, so every message is consumed from the link even
        // when it is then dropped.
        SLinkEvent event = TakeLinkEvent(window, message, ctx, lParam);
        // Only three kinds are queued: a login on the terminal list, a received frame on the data
        // view, and a disconnect on the output window.
        const bool wanted = (window == EWindowRole::TerminalList && message == WM_CLIENT_LOGIN) ||
                            (window == EWindowRole::DataView && message == WM_CLIENT_RECV && event.bHaveFrame) ||
                            (window == EWindowRole::Output && message == WM_CLIENT_DISCONNECT);
        if (!wanted) return;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.push_back(std::move(event));
        }
        // Notified after the lock is released, so the waiting main thread can take the lock at
        // once.
        m_ready.notify_one();
    }

    /// The next queued message that `match` accepts (others are dropped), waiting until `deadline`.
    template <class Match>
    bool Next(Clock::time_point deadline, Match&& match, SLinkEvent& out) {
        // Events that `match` rejects are popped and lost: while the login is awaited, a frame
        // received meanwhile is dropped, and later calls never see it.
        std::unique_lock<std::mutex> guard(m_mutex);
        for (;;) {
            while (!m_queue.empty()) {
                SLinkEvent event = std::move(m_queue.front());
                m_queue.pop_front();
                if (match(event)) {
                    out = std::move(event);
                    return true;
                }
            }
            // A timeout with events still queued loops once more to check them; the next
            // wait_until then times out at once and returns false if nothing matched. Spurious
            // wake-ups just loop.
            if (m_ready.wait_until(guard, deadline) == std::cv_status::timeout && m_queue.empty()) return false;
        }
    }

private:
    // One target per EWindowRole value, in the enum's order, because Target casts the role to the
    // index.
    CTarget m_targets[5] = {{*this, EWindowRole::TerminalList},
                            {*this, EWindowRole::Output},
                            {*this, EWindowRole::Alarm},
                            {*this, EWindowRole::Task},
                            {*this, EWindowRole::DataView}};
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SLinkEvent> m_queue;
};

Clock::time_point After(double seconds) {
    // Truncates to whole milliseconds: 0.1 gives 100 ms, 10 gives 10000 ms.
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::uint32_t ReadHexDi(const std::string& text, bool& ok) {
    // Empty text, more than 8 digits or any non-hex character gives ok false and 0; at most 8 hex
    // digits always fit in 32 bits, so "E0000130" gives 0xE0000130. Also used for the AFN, whose
    // length is checked by the caller.
    ok = !text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return ok ? static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)) : 0;
}

bstring LowFirst(std::uint32_t di) {
    // Low byte first: 0xE0000130 becomes 30 01 00 E0.
    return bstring{static_cast<std::uint8_t>(di), static_cast<std::uint8_t>(di >> 8),
                   static_cast<std::uint8_t>(di >> 16), static_cast<std::uint8_t>(di >> 24)};
}

// Whether an answer is positive: a confirmation frame carries its result byte, a write answer a
// result code per item; any other answer is the data asked for. `why` names a denial.
bool IsPositive(const CFrameParser& answer, std::string& why) {
    const bstring data = answer.m_appData.GetData();
    // A confirmation is a denial only when its first data byte is non-zero; an empty confirmation
    // counts as positive.
    if (answer.m_afn == ZelFrame::kAfnConfirm) {
        if (!data.empty() && data[0] != 0) {
            why = "the terminal denied the request (confirmation result " + BytesToHexA(bstring{data[0]}) + ")";
            return false;
        }
        return true;
    }
    // Only a write answer coming from the terminal (dir 1) carries result codes; a write request
    // echoed back is not checked.
    if (answer.m_afn == ZelFrame::kAfnWriteParam && answer.m_ctrl.dir == 1) {
        // The first unit's code, then DA, DI and code per further unit.
        std::uint32_t di = answer.m_di.GetDWordValue();
        // Layout per unit: code at `at`, two DA bytes, four DI bytes, then the next unit's code at
        // `at + 7`. With 00 DA DA 30 01 00 E0 05, the first code is 0, the DI becomes 0xE0000130,
        // and the code 05 at offset 7 is named as a refusal of E0000130.
        for (std::size_t at = 0; at < data.size();) {
            if (data[at] != 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%08X", di);
                why = std::string("the terminal refused the write of ") + text + ": " + BytesToHexA(bstring{data[at]}) +
                      " " + ToUtf8(CFrameParser::GetErrorName(data[at]));
                return false;
            }
            // Stops when no further unit's code byte exists; trailing bytes shorter than a unit
            // are ignored.
            if (at + 7 >= data.size()) break;
            // The top byte is cast before the shift so that it is not shifted as a signed int.
            di = data[at + 3] | (data[at + 4] << 8) | (data[at + 5] << 16) |
                 (static_cast<std::uint32_t>(data[at + 6]) << 24);
            at += 7;
        }
    }
    return true;
}

// One object per run: it owns the notification windows and the answer matcher, and keeps the built
// frame, DI and AFN between RequestData and Exchange.
class CRequestRun {
public:
    CRequestRun(const SRequestOptions& options, const char* name)
        : m_options(options), m_strProgram(std::string("vardeko-cli ") + name) {}

    int Run() {
        // The home folder is made read-only before it is chosen, so neither the engine nor its
        // logs write anything there; traces go only to standard error.
        SetHomeReadOnly(true);
        if (!m_options.strHome.empty()) SetHomeFolder(FromUtf8(m_options.strHome));
        SetTraceTargets(TraceTarget::kStandardError, m_strProgram);
        SLinkTarget target;
        // The link options are checked before any engine or server exists, so a usage error opens
        // nothing.
        if (!Target(target)) return CommandLine::kUsageError;

        CIocpServer server;
        CZelRule rule;
        rule.InitRule(m_windows.Target(EWindowRole::TerminalList), m_windows.Target(EWindowRole::Output),
                      m_windows.Target(EWindowRole::Alarm), m_windows.Target(EWindowRole::Task), 1);
        // The data view is set apart from InitRule's four windows; the answers reach
        // CRequestWindows through this target, where Post queues them.
        rule.SetDataShowWnd(m_windows.Target(EWindowRole::DataView));
        // One request, not the schedule: the tasks of task.xml stay at home.
        rule.GetTaskList()->Clear();
        // An outgoing link is taken as logged in at once, so the request can be sent without
        // waiting for a login frame.
        if (target.mode == SLinkTarget::EMode::Connect) rule.SetTCPClientLogin(0);
        // Needed by RequestData and EncodeValues, so it is taken before RequestData runs.
        m_pManager = rule.GetDataSetManager();

        bstring data;
        // The request data is checked against the catalogue before the link starts, so a bad --di,
        // --point or --value never opens a link.
        if (!RequestData(data)) return CommandLine::kUsageError;

        server.SetRule(&rule);
        std::string ready;
        if (!StartLink(server, target, ready, m_strProgram)) {
            // The rule is detached on every path after SetRule(&rule): `rule` is declared after
            // `server` and is therefore destroyed first.
            server.SetRule(nullptr);
            return CommandLine::kFailure;
        }
        const int status = Exchange(server, rule, target, data);
        // The server is stopped before the rule is detached, so no network thread still reaches
        // the rule.
        server.StopServer();
        server.SetRule(nullptr);
        return status;
    }

private:
    int Fail(const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", m_strProgram.c_str(), message.c_str());
        // Exit status 1, as in the help text.
        return CommandLine::kFailure;
    }

    // A usage error found once the values are looked at together with the catalogue; false.
    bool Refuse(const std::string& message) {
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", m_strProgram.c_str(), message.c_str(),
                     m_strProgram.c_str());
        // Callers turn false into exit status 2 (CommandLine::kUsageError).
        return false;
    }

    // Picks connect, then serial, then listen; the parser's excludes allow only one of them, and
    // its checks have already accepted the host, port, device and baud text.
    bool Target(SLinkTarget& target) {
        std::string error;
        // --tcp or --udp overrides LinkType; without either flag the target's default is kept.
        if (m_options.bTcp) target.iLinkType = 0;
        if (m_options.bUdp) target.iLinkType = 1;
        if (!m_options.strConnect.empty()) {
            target.mode = SLinkTarget::EMode::Connect;
            CommandLine::ReadHostPort(m_options.strConnect, target.strHost, target.iPort, error);
            target.strText = m_options.strConnect;
            // A host that still contains ':' after the port is split off is taken for an IPv6
            // address.
            if (target.strHost.find(':') != std::string::npos)
                return Refuse("--connect needs an IPv4 address or a host name; " + target.strHost +
                              " is an IPv6 address");
        } else if (!m_options.strSerial.empty()) {
            target.mode = SLinkTarget::EMode::Serial;
            CommandLine::ReadDeviceBaud(m_options.strSerial, target.strDevice, target.iBaud, error);
            target.strText = m_options.strSerial;
        } else {
            target.mode = SLinkTarget::EMode::Listen;
            target.bHavePorts = true;
            // Listen mode uses a range of one port, the --listen port.
            target.iFirstPort = target.iLastPort = m_options.iListen;
        }
        if (!m_options.strAddress.empty()) {
            CAddrType address;
            address.SetString(FromUtf8(m_options.strAddress));
            // The address is only checked here; it is given to the link inside Exchange, where the
            // link exists.
            if (!address.IsValid())
                return Refuse("--address " + m_options.strAddress +
                              " is not a terminal address (twelve digits: area code and terminal)");
        }
        return true;
    }

    // The data units of the request: the typed bytes (send), or DA and DI (read), followed by the
    // item values encoded by the catalogue (write).
    bool RequestData(bstring& data) {
        if (m_options.kind == ERequest::Send) {
            std::string joined;
            // Joining the arguments with spaces lets "68 32 00" typed as one argument or as
            // several give the same bytes.
            for (const auto& part : m_options.vecHex) joined += part + " ";
            if (!HexToBytes(joined, m_frame) || m_frame.empty()) return Refuse("the frame is not hex");
            // A typed frame gets its checksum and end byte, as the workbench completes it.
            const bstring complete = ZelFrame::GetCompleteFrame(m_frame);
            // An empty result means GetCompleteFrame found no valid header, so the frame cannot be
            // completed.
            if (complete.empty()) return Refuse("the frame has no sound header (68 L L 68 and at least 16 bytes)");
            m_frame = complete;
            return true;
        }
        bool ok = false;
        m_uDi = ReadHexDi(m_options.strDi, ok);
        if (!ok) return Refuse("--di " + m_options.strDi + " is not a data identifier (up to 8 hex digits)");
        CDA point(FromUtf8(m_options.strPoint));
        if (!point.IsValid())
            return Refuse("--point " + m_options.strPoint +
                          " is not an information point (0, All or a list of points of one group)");
        // The request's data begins with the DA, followed by the DI low byte first.
        data = point.GetData();
        data += LowFirst(m_uDi);
        if (m_options.kind == ERequest::Read) {
            const std::uint32_t afn = ReadHexDi(m_options.strAfn, ok);
            // The digit check comes from ReadHexDi and the length check from here: "10A" is
            // refused, "C" is accepted.
            if (!ok || m_options.strAfn.size() > 2)
                return Refuse("--afn " + m_options.strAfn + " is not an AFN (two hex digits)");
            m_uAfn = static_cast<std::uint8_t>(afn);
            return true;
        }
        return EncodeValues(data);
    }

    bool EncodeValues(bstring& data) {
        // The catalogue is keyed by the DI as an int; a missing identifier is a usage error.
        const CDataSetItemVector* set = m_pManager->m_mapDataSet.FindDataSetData(static_cast<int>(m_uDi));
        if (set == nullptr) return Refuse("the catalogue has no data identifier " + m_options.strDi);
        std::vector<const DataSetItem*> items;
        for (const DataSetItem& item : set->m_vecItems) {
            // Only flat items can be encoded from --value; an identifier with any sub-items is
            // refused as a whole.
            if (!item.m_vecSubItems.empty())
                return Refuse(m_options.strDi + " has items made of sub-items; give its data with send");
            items.push_back(&item);
        }
        // One --value per item: an identifier of 3 items given 2 values is refused.
        if (items.size() != m_options.vecValues.size())
            return Refuse(m_options.strDi + " has " + std::to_string(items.size()) + " item(s); " +
                          std::to_string(m_options.vecValues.size()) + " --value given");
        for (std::size_t i = 0; i < items.size(); ++i) {
            const DataSetItem& item = *items[i];
            tstring text = FromUtf8(m_options.vecValues[i]);
            // A list item takes the name of an entry as well as its value.
            if (item.m_iListId != -1) {
                // An empty result means the text named no entry, and the text is then encoded as
                // given.
                const tstring value = m_pManager->GetListItemValue(item.m_iListId, text);
                if (!value.empty()) text = value;
            }
            CDataTypeFactory factory(item);
            factory.SetString(text);
            // A value the item's data type cannot hold is refused with the item's name, type and
            // size.
            if (factory.GetDataType() == nullptr || factory.IsValid() == 0)
                return Refuse("--value " + m_options.vecValues[i] + " is no value of " + ToUtf8(item.GetItemName()) +
                              " (" + ToUtf8(item.m_strType) + ", " + std::to_string(item.GetSize()) + " bytes)");
            // Values are appended in catalogue order after DA and DI.
            data += factory.GetData();
        }
        return true;
    }

    // Finds the link, sends the request, waits for the answer and shows it.
    int Exchange(CIocpServer& server, CZelRule& rule, const SLinkTarget& target, const bstring& data) {
        // For connect and serial the key comes from the target; in Listen mode it is replaced by
        // the key of the terminal that logs in.
        tstring key = LinkKey(target);
        if (target.mode == SLinkTarget::EMode::Listen) {
            SLinkEvent login;
            // Only a login with a live link is accepted; disconnects and frames queued while
            // waiting are dropped by Next.
            const auto isLogin = [](const SLinkEvent& e) { return e.message == WM_CLIENT_LOGIN && e.bHaveLink; };
            if (!m_windows.Next(After(m_options.dWait), isLogin, login))
                return Fail("no terminal logged in within " + Seconds(m_options.dWait));
            key = login.strKey;
        }
        // As a step of the link: the terminal's login may be handled on a network thread
        // meanwhile, and it sets the addresses the request is built from.
        std::string failure;
        const bool live = server.WithLink(key, [&](CClientContext* ctx) {
            if (!m_options.strAddress.empty()) {
                CAddrType address;
                address.SetString(FromUtf8(m_options.strAddress));
                // Set before the frame is built, so the read and write builders address the
                // terminal named by --address.
                ctx->SetClientID(address.GetString());
            }
            bstring frame;
            switch (m_options.kind) {
                case ERequest::Send:
                    frame = m_frame;
                    break;
                case ERequest::Read:
                    frame = rule.MakeGetDataFrame(ctx, m_uAfn, data, 0);
                    break;
                case ERequest::Write:
                    frame = rule.MakeSetParamerFrame(ctx, data, 0);
                    break;
            }
            // The matcher learns the request before the frame goes out, and a frame it cannot
            // decode is never sent.
            if (frame.empty())
                failure = "no request frame could be built for the link";
            else if (!m_match.SetRequest(frame))
                failure = "the request frame does not decode";
            else if (server.SendData(ctx, frame) != 0)
                failure = "the request could not be sent";
        });
        // WithLink returned false: no link with this key existed when the step was run.
        if (!live) return Fail("the link to " + ToUtf8(key) + " went away");
        if (!failure.empty()) return Fail(failure);

        // The answer: the frames the engine hands to the main data view that answer this request
        // (rule/CAnswerMatch), up to the last of a multi-frame answer. Whatever else the terminal
        // sends meanwhile (frames of its own, answers to other requests) is named on standard
        // error and never taken for the answer.
        const auto deadline = After(m_options.dTimeout);
        // Only received frames are taken: a disconnect event is dropped by Next, so a link lost
        // while waiting shows up as a timeout.
        const auto isAnswer = [](const SLinkEvent& e) { return e.message == WM_CLIENT_RECV; };
        bool positive = true;
        std::string why;
        int answers = 0;
        SLinkEvent event;
        while (!m_match.Complete() && m_windows.Next(deadline, isAnswer, event)) {
            CFrameParser parser(event.frame, m_pManager);
            const CAnswerMatch::EVerdict verdict = m_match.Take(parser);
            // Frames that are not the answer are named on standard error and do not count.
            if (verdict != CAnswerMatch::EVerdict::Answer) {
                std::fprintf(stderr, "%s: not the answer (%s): %s\n", m_strProgram.c_str(),
                             CAnswerMatch::VerdictText(verdict), BytesToHexA(event.frame).c_str());
                continue;
            }
            ++answers;
            Show(event, parser);
            std::string denial;
            // A single denial makes the whole answer negative; a later denial replaces `why`, so
            // the last one is reported.
            if (!IsPositive(parser, denial)) {
                positive = false;
                why = denial;
            }
        }
        // Flushed first, so all answer output is written out before any failure message on
        // standard error.
        std::fflush(stdout);
        // Frames that only failed to match still leave the count at zero and end in a failure.
        if (answers == 0) return Fail("no answer within " + Seconds(m_options.dTimeout));
        if (!positive) return Fail(why);
        return CommandLine::kSuccess;
    }

    void Show(const SLinkEvent& event, const CFrameParser& parser) {
        std::string out;
        if (m_options.bJson) {
            SFrameSource source;
            source.time = std::time(nullptr);
            source.strLink = ToUtf8(event.strKey);
            source.strTerminal = ToUtf8(event.strName);
            // Answer frames are always received, so the direction is 1; the time is the moment of
            // showing, not of receiving.
            source.iDirection = 1;
            out = JsonLine(FrameJson(event.frame, parser, source));
        } else if (m_options.bHtml) {
            out = ToUtf8(parser.GetParseDetail()) + "\n";
        } else {
            out = BytesToHexA(event.frame) + "\n" + ToUtf8(parser.GetDescription().RenderText()) + "\n\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
    }

    static std::string Seconds(double seconds) {
        char text[32];
        // "%g" drops trailing zeros: 10 gives "10 s", 0.5 gives "0.5 s".
        std::snprintf(text, sizeof text, "%g s", seconds);
        return text;
    }

    // The options are owned by the shared pointer captured in the run lambda.
    const SRequestOptions& m_options;
    std::string m_strProgram;
    // A member, so the targets given to the rule outlive the server and rule, which are locals of
    // Run.
    CRequestWindows m_windows;
    CAnswerMatch m_match;
    CDataSetManager* m_pManager = nullptr;
    bstring m_frame;
    std::uint32_t m_uDi = 0;
    // Used only on the Read path, where RequestData overwrites it from --afn.
    std::uint8_t m_uAfn = ZelFrame::kAfnReadParam;
};

CLI::App* AddRequest(CLI::App& app, ERequest kind, const char* name, const char* summary, CommandRun& run) {
    // Shared so that the parser's bindings and the run lambda point to the same options after
    // AddRequest returns.
    auto options = std::make_shared<SRequestOptions>();
    options->kind = kind;
    CLI::App* sub = app.add_subcommand(name, summary);
    sub->footer(kLinkHelp);
    CommandLine::AddHomeOption(*sub, options->strHome);
    CLI::Option* connect = sub->add_option("--connect", options->strConnect, "connect out to the terminal")
                               ->check(CommandLine::HostPort());
    CLI::Option* listen = sub->add_option("--listen", options->iListen, "wait for the terminal to log in on PORT")
                              ->type_name("PORT")
                              ->check(CLI::Range(0, 65535));
    CLI::Option* serial =
        sub->add_option("--serial", options->strSerial, "open a serial line")->check(CommandLine::DeviceBaud());
    // The three link options exclude each other; that at least one is given is checked in the run
    // lambda.
    connect->excludes(listen)->excludes(serial);
    listen->excludes(serial);
    CLI::Option* tcp = sub->add_flag("--tcp", options->bTcp, "TCP instead of LinkType");
    CLI::Option* udp = sub->add_flag("--udp", options->bUdp, "datagrams instead of LinkType");
    tcp->excludes(udp);
    // An address only makes sense for a link opened from this side, so it is refused with
    // --listen.
    sub->add_option("--address", options->strAddress,
                    "the terminal's address for --connect and --serial (twelve digits)")
        ->type_name("ADDRESS")
        ->excludes(listen);
    sub->add_option("--timeout", options->dTimeout, "seconds to wait for the answer (default 10)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 86400.0));
    sub->add_option("--wait", options->dWait, "with --listen: seconds to wait for the login (default 60)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 86400.0));
    CLI::Option* json = sub->add_flag("--json", options->bJson, "each answer frame as a JSON object");
    CLI::Option* html = sub->add_flag("--html", options->bHtml, "each answer's HTML description on one line");
    json->excludes(html);
    // Send takes the frame as positional arguments; read and write need --di, and write also needs
    // one --value per item.
    if (kind == ERequest::Send) {
        sub->add_option("HEX", options->vecHex, "the frame in hex (checksum and end byte may be left out)")->required();
    } else {
        sub->add_option("--di", options->strDi, "the data identifier, in hex (E0000130)")->type_name("DI")->required();
        sub->add_option("--point", options->strPoint,
                        "the information point: 0 (the terminal), All, or points of one "
                        "group such as 1,2 (default 0)")
            ->type_name("POINT");
        if (kind == ERequest::Read)
            sub->add_option("--afn", options->strAfn,
                            "the request's AFN in hex: 0A parameters (default), 0C current data")
                ->type_name("AFN");
        else
            sub->add_option("--value", options->vecValues, "a value per catalogue item of the identifier, in order")
                ->type_name("VALUE")
                ->required();
    }
    // `name` points to a string literal, so capturing the pointer keeps it valid; the option
    // pointers belong to the subcommand.
    run = [options, name, connect, listen, serial, sub] {
        // None of the link options given is a usage error, exit status 2.
        if (connect->count() + listen->count() + serial->count() == 0)
            return CommandLine::UsageError(*sub, "one of --connect, --listen and --serial is needed");
        return CRequestRun(*options, name).Run();
    };
    return sub;
}

}  // namespace

void AddRequestCommands(CLI::App& app, std::vector<std::pair<CLI::App*, CommandRun>>& commands) {
    const struct {
        ERequest kind;
        const char* name;
        const char* summary;
    } requests[] = {
        {ERequest::Send, "send", "send a frame typed in hex to a terminal and show the answer"},
        {ERequest::Read, "read", "read a data item of a terminal through the catalogue"},
        {ERequest::Write, "write", "write a data item of a terminal through the catalogue"},
    };
    for (const auto& request : requests) {
        // The pair is appended first, so AddRequest can fill its run slot in place through
        // commands.back().second.
        commands.emplace_back();
        commands.back().first = AddRequest(app, request.kind, request.name, request.summary, commands.back().second);
    }
}
