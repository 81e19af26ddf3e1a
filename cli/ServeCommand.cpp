// vardeko-cli serve: the master station without a window. It starts like the desktop program
// (settings, catalogue, task file, soft clock, listeners or an outgoing or serial link), stands in
// for the terminal list, output window and report views, writes the traffic logs, and prints each
// interpreted-frame and trace record as it writes it (or each frame as a JSON object).

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "cli/FrameOutput.h"
#include "cli/LinkStart.h"
#include "cli/StartupCheck.h"
#include "cli/WindowTarget.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/WindowMessage.h"
#include "platform/CommandLine.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameParser.h"
#include "rule/CLinkEvent.h"
#include "rule/CTaskList.h"
#include "rule/CTrafficLog.h"
#include "rule/CZelRule.h"
#include "rule/ZelProtocol.h"

namespace {

constexpr const char* kFooter =
    "Runs the master station without a window: terminals connect and log in, heartbeats are\n"
    "confirmed, denied or ignored as Setting.ini says, quiet links are probed, the tasks of task.xml\n"
    "run, and every frame is logged exactly as the workbench's output window logs it.\n"
    "\n"
    "Start-up, as the workbench: the protocol settings are read from config/Setting.ini (section\n"
    "Vardeko); the catalogue is loaded from dataset.xml and datalist.xml on top of the built-in\n"
    "protocol part; task.xml is loaded (a missing one means no tasks); a soft clock advances the task\n"
    "engine's clock by one every second; then the server listens on StartPort..EndPort with LinkType\n"
    "(TCP or UDP) unless the options say otherwise. Bad values in Setting.ini and task.xml are\n"
    "named on standard error and in the trace log Logs/runlog.log, with what is used instead.\n"
    "With MarkIP=1 (the default) a new link from an address that already has one replaces it; set\n"
    "MarkIP=0 to serve several terminals from one address. serve writes the logs of the Logs folder\n"
    "and nothing else.\n"
    "\n"
    "Output: once ready, one line on standard output: 'ready tcp FIRST-LAST', 'ready udp FIRST-LAST'\n"
    "(the ports actually bound), 'ready connect HOST:PORT' or 'ready serial DEVICE:BAUD'. Then every\n"
    "interpreted-frame record (as in Logs/StreamData-DD.txt) and trace record (as in\n"
    "Logs/TraceData-DD.txt) is printed as it is written, in UTF-8; with --json every line is a JSON\n"
    "object instead: {\"record\":\"ready\",...}, one {\"record\":\"frame\",...} per frame (time in UTC,\n"
    "link, terminal, direction, frame type, hex, check results, the decoded fields as a tree) and\n"
    "{\"record\":\"trace\",...} per trace record. The raw-byte records go to Logs/RawStreamData-DD.txt,\n"
    "frame descriptions to Logs/StreamParse-DD.html, reported alarms and task data to\n"
    "Logs/alarmdata-DD.txt and Logs/taskdata-DD.txt. --status prints a status line on standard error.\n"
    "A serial line that goes away is opened again every 2 seconds until it is back.\n"
    "\n"
    "Stop: SIGINT or SIGTERM stops the server, writes what is pending, prints a summary on standard\n"
    "error and exits with status 0.\n"
    "\n"
    "Exit status: 0 stopped by a signal; 1 the start failed (the workbench's message, then the cause\n"
    "on standard error: 启动服务器失败！, 监听端口设置有误, 连接终端失败！ or\n"
    "打开串口失败，请确认串口未被占用); 2 usage error.\n";

std::atomic<bool> g_bStop{false};

void OnSignal(int) {
    g_bStop = true;
}

struct SServeOptions {
    std::string strHome;
    std::string strPorts;
    bool bTcp = false;
    bool bUdp = false;
    std::string strConnect;
    std::string strSerial;
    bool bQuiet = false;
    bool bJson = false;
    int iStatusSeconds = 0;
};

// The four windows of the notification layer. Posting never blocks for long: what the window
// would take from the link (the frame of its list, the raw bytes, the link's texts) is taken at
// once, under the link's lock that the poster already holds, and queued for the main thread,
// which describes, logs and prints it. So nothing is lost when a link is released (and its lists
// emptied) before the main thread gets to the message, and no queued message keeps a context.
class CServeWindows {
public:
    using Window = EWindowRole;

    using CTarget = CWindowTarget<CServeWindows>;

    /// What the console gets: the records as text, nothing (quiet), or JSON objects.
    enum class EPrint { Text, None, Json };

    /// The traffic counted for the status line and the summary.
    struct SCounts {
        std::uint64_t framesIn = 0;
        std::uint64_t framesOut = 0;
        std::uint64_t confirmations = 0;  ///< positive confirmations sent
        std::uint64_t drops = 0;          ///< links that went away
    };

    explicit CServeWindows(EPrint print) : m_print(print) {}

    HWND Target(Window window) { return &m_targets[static_cast<int>(window)]; }

    void Post(Window window, UINT message, CClientContext* ctx, LPARAM lParam) {
        // Messages a window does nothing with are dropped here, before the link's lock and texts
        // are taken: a heartbeat alone posts seven messages.
        if (!Handles(window, message)) return;
        SLinkEvent m = TakeLinkEvent(window, message, ctx, lParam);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.push_back(std::move(m));
        }
        m_ready.notify_one();
    }

    /// Waits up to `wait` for messages and handles all that are queued; then flushes logs and output.
    void HandlePending(std::chrono::milliseconds wait) {
        std::deque<SLinkEvent> batch;
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_ready.wait_for(guard, wait, [this] { return !m_queue.empty() || g_bStop.load(); });
            batch.swap(m_queue);
        }
        for (const SLinkEvent& message : batch) Handle(message);
        if (!batch.empty()) {
            m_log.Flush();
            ReportLogFailure();
            std::fflush(stdout);
        }
    }

    std::size_t OnlineCount() const {
        std::size_t count = 0;
        for (const auto& row : m_mapTerminals) count += row.second ? 1 : 0;
        return count;
    }
    std::size_t TerminalCount() const { return m_mapTerminals.size(); }
    const SCounts& Counts() const { return m_counts; }

private:
    // The headless terminal list keeps only the online state, so it takes fewer messages than the
    // window's list does.
    static bool Handles(Window window, UINT message) {
        if (window == Window::TerminalList)
            return message == WM_CLIENT_CONNECT || message == WM_CLIENT_LOGIN || message == WM_CLIENT_RECV ||
                   message == WM_CLIENT_DISCONNECT || message == WM_CLIENT_DISCONNECT_ALL;
        return window != Window::DataView && WindowTakes(window, message);
    }

    // Logs that cannot be written (no Logs folder, no permission, a full disk) cost the records,
    // not the service: the first failure is reported once on standard error, and serving goes on.
    void ReportLogFailure() {
        if (m_bLogFailureReported || m_log.GetFailedWrites() == 0) return;
        m_bLogFailureReported = true;
        std::fprintf(stderr, "vardeko-cli serve: cannot write the logs in %s: %s; serving goes on without them\n",
                     ToUtf8(HomePath(L"Logs")).c_str(), std::strerror(m_log.GetLastFailure()));
    }

    void Print(const tstring& record) {
        if (m_print != EPrint::Text) return;
        const std::string line = ToUtf8(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }

    void PrintJson(nlohmann::json object) {
        if (m_print != EPrint::Json) return;
        const std::string line = JsonLine(object);
        std::fwrite(line.data(), 1, line.size(), stdout);
    }

    void Trace(const tstring& terminal, const tstring& message) {
        Print(m_log.WriteTrace(CDateTime::Now(), terminal, message));
        if (m_print == EPrint::Json)
            PrintJson({{"record", "trace"},
                       {"time", IsoUtcTime(std::time(nullptr))},
                       {"terminal", ToUtf8(terminal)},
                       {"message", ToUtf8(message)}});
    }

    void Handle(const SLinkEvent& m) {
        if (m.message == WM_CLIENT_DISCONNECT_ALL) {
            if (m.window == Window::Output) Trace(TrafficText::AllTerminalsText(), TrafficText::DisconnectAllText());
            if (m.window == Window::TerminalList)
                for (auto& row : m_mapTerminals) row.second = false;
            return;
        }
        if (!m.bHaveLink) return;
        switch (m.window) {
            case Window::TerminalList:
                HandleTerminalList(m);
                break;
            case Window::Output:
                HandleOutput(m);
                break;
            case Window::Alarm:
            case Window::Task:
                HandleReport(m);
                break;
            case Window::DataView:
                break;
        }
    }

    // The terminal list keeps one row per link key with its online state.
    void HandleTerminalList(const SLinkEvent& m) {
        if (m.message == WM_CLIENT_CONNECT || m.message == WM_CLIENT_LOGIN || m.message == WM_CLIENT_RECV) {
            if (m.message != WM_CLIENT_LOGIN && m.bNeedsLogin) return;
            m_mapTerminals[m.strKey] = true;
        } else if (m.message == WM_CLIENT_DISCONNECT) {
            auto row = m_mapTerminals.find(m.strKey);
            if (row != m_mapTerminals.end()) row->second = false;
        }
    }

    void HandleOutput(const SLinkEvent& m) {
        const CDateTime now = CDateTime::Now();
        if (m.message == WM_CLIENT_CONNECT) {
            Trace(m.strName, m.strText);
        } else if (m.message == WM_CLIENT_DISCONNECT) {
            ++m_counts.drops;
            Trace(m.strName,
                  TrafficText::DisconnectText(m.lParam, m.iLastError, static_cast<unsigned>(m.iSystemError)));
        } else if (m.message == WM_CLIENT_LOGIN) {
            Trace(m.strName, TrafficText::LoginText(m.strKey));
        } else if (m.message == WM_CLIENT_HEARDBEAT) {
            Trace(m.strName, TrafficText::HeartbeatText(m.strKey));
        } else if ((m.message == WM_CLIENT_RECV || m.message == WM_CLIENT_SEND) && m.bHaveFrame) {
            const bool received = m.message == WM_CLIENT_RECV;
            CFrameParser parser(m.frame, reinterpret_cast<CDataSetManager*>(m.lParam));
            const tstring terminal =
                received ? TrafficText::ReceivedTerminalText(m.strName, m.strKey, parser) : m.strName;
            const tstring type = received ? TrafficText::ReceivedFrameType(parser) : TrafficText::SentFrameType(parser);
            Print(m_log.WriteStream(now, terminal, type, received, m.frame));
            m_log.WriteParse(now, m.frame, parser.GetDescription());
            ++(received ? m_counts.framesIn : m_counts.framesOut);
            if (!received && type == L"肯定确认帧") ++m_counts.confirmations;
            // A terminal that logs out is gone, although a datagram peer's link stays.
            if (received && type == L"退出帧") {
                auto row = m_mapTerminals.find(m.strKey);
                if (row != m_mapTerminals.end()) row->second = false;
            }
            if (m_print == EPrint::Json) {
                SFrameSource source;
                source.time = std::time(nullptr);
                source.strLink = ToUtf8(m.strKey);
                source.strTerminal = ToUtf8(terminal);
                source.iDirection = received ? 1 : -1;
                nlohmann::json object = FrameJson(m.frame, parser, source);
                object["record"] = "frame";
                PrintJson(std::move(object));
            }
        } else if ((m.message == WM_CLIENT_RECV_PART || m.message == WM_CLIENT_SEND_PART) && m.bHaveFrame) {
            m_log.WriteRaw(now, m.strName, m.message == WM_CLIENT_RECV_PART, m.frame);
        }
    }

    void HandleReport(const SLinkEvent& m) {
        if (m.message != WM_CLIENT_RECV || !m.bHaveFrame) return;
        const bool alarm = m.window == Window::Alarm;
        CFrameParser parser(m.frame, nullptr);
        if (parser.IsValid() != 1 || parser.m_afn != (alarm ? ZelFrame::kAfnReadAlarm : ZelFrame::kAfnReadTask)) return;
        const tstring terminal = TrafficText::ReceivedTerminalText(m.strName, m.strKey, parser);
        if (alarm)
            m_log.WriteAlarm(CDateTime::Now(), terminal, m.frame);
        else
            m_log.WriteTask(CDateTime::Now(), terminal, TrafficText::FirstDi(parser), m.frame);
    }

    EPrint m_print;
    SCounts m_counts;
    CTrafficLog m_log;
    bool m_bLogFailureReported = false;
    CTarget m_targets[4] = {
        {*this, Window::TerminalList}, {*this, Window::Output}, {*this, Window::Alarm}, {*this, Window::Task}};
    std::map<tstring, bool> m_mapTerminals;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SLinkEvent> m_queue;
};

// The engine's clock, one second per second as the workbench's 1000 ms timer, with the status
// line and the serial line's reopening on the same beat.
class CServeLoop {
public:
    CServeLoop(CIocpServer& server, CZelRule& rule, CServeWindows& windows, SLinkTarget& target, int statusSeconds)
        : m_server(server), m_rule(rule), m_windows(windows), m_target(target), m_iStatusSeconds(statusSeconds) {}

    void Run() {
        using Clock = std::chrono::steady_clock;
        auto nextSecond = Clock::now() + std::chrono::seconds(1);
        while (!g_bStop.load()) {
            const auto now = Clock::now();
            if (now >= nextSecond) {
                // Like a window timer, a late tick is not made up for after the process was held up.
                m_rule.GetClock().Advance();
                // A hand edit of Setting.ini takes effect within the second, as in the workbench.
                m_rule.RefreshSettings();
                nextSecond += std::chrono::seconds(1);
                if (now >= nextSecond) nextSecond = now + std::chrono::seconds(1);
                OnSecond();
                continue;
            }
            m_windows.HandlePending(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(nextSecond - now),
                                             std::chrono::milliseconds(100)));
        }
    }

private:
    void OnSecond() {
        ++m_iSeconds;
        if (m_iStatusSeconds > 0 && m_iSeconds % m_iStatusSeconds == 0) PrintStatus();
        if (m_target.mode == SLinkTarget::EMode::Serial) WatchSerialLine();
    }

    void PrintStatus() {
        const CServeWindows::SCounts& counts = m_windows.Counts();
        const double seconds = m_iStatusSeconds;
        std::fprintf(stderr,
                     "vardeko-cli serve: status: %zu online, %.1f frames/s in, %.1f frames/s out, %llu "
                     "confirmations, %llu drops\n",
                     m_windows.OnlineCount(), static_cast<double>(counts.framesIn - m_last.framesIn) / seconds,
                     static_cast<double>(counts.framesOut - m_last.framesOut) / seconds,
                     static_cast<unsigned long long>(counts.confirmations),
                     static_cast<unsigned long long>(counts.drops));
        m_last = counts;
    }

    // A serial line that went away (unplugged, its driver gone) is opened again every 2 seconds
    // until it is back; each new reason for a failed try is printed once.
    void WatchSerialLine() {
        if (m_bSerialLost) {
            if (m_iSeconds < m_iNextTry) return;
            m_iNextTry = m_iSeconds + 2;
            std::string cause;
            if (OpenSerialLine(m_server, m_target, cause)) {
                m_bSerialLost = false;
                std::fprintf(stderr, "vardeko-cli serve: serial line %s open again\n", m_target.strText.c_str());
            } else if (cause != m_strLastCause) {
                m_strLastCause = cause;
                std::fprintf(stderr, "vardeko-cli serve: serial line %s: %s\n", m_target.strText.c_str(),
                             cause.c_str());
            }
            return;
        }
        if (m_server.IsClientExsit(LinkKey(m_target)) != nullptr) return;
        m_bSerialLost = true;
        m_strLastCause.clear();
        m_iNextTry = m_iSeconds + 2;
        std::fprintf(stderr, "vardeko-cli serve: serial line %s is gone; opening it again every 2 s\n",
                     m_target.strText.c_str());
    }

    CIocpServer& m_server;
    CZelRule& m_rule;
    CServeWindows& m_windows;
    SLinkTarget& m_target;
    int m_iStatusSeconds;
    long long m_iSeconds = 0;
    CServeWindows::SCounts m_last;
    bool m_bSerialLost = false;
    long long m_iNextTry = 0;
    std::string m_strLastCause;
};

int RunServe(const SServeOptions& options) {
    const std::string program = "vardeko-cli serve";
    SLinkTarget target;
    std::string error;
    if (!options.strPorts.empty()) {
        target.bHavePorts = true;
        CommandLine::ReadPortRange(options.strPorts, target.iFirstPort, target.iLastPort, error);
    }
    if (options.bTcp) target.iLinkType = 0;
    if (options.bUdp) target.iLinkType = 1;
    if (!options.strConnect.empty()) {
        target.mode = SLinkTarget::EMode::Connect;
        CommandLine::ReadHostPort(options.strConnect, target.strHost, target.iPort, error);
        target.strText = options.strConnect;
    } else if (!options.strSerial.empty()) {
        target.mode = SLinkTarget::EMode::Serial;
        CommandLine::ReadDeviceBaud(options.strSerial, target.strDevice, target.iBaud, error);
        target.strText = options.strSerial;
    }
    if (!options.strHome.empty()) SetHomeFolder(FromUtf8(options.strHome));

    // Everything the trace log gets at start-up also goes to standard error (unless --quiet): the
    // files' problems and the engine's own traces.
    SetTraceTargets(TraceTarget::kFile | (options.bQuiet ? 0u : TraceTarget::kStandardError), program);
    for (const tstring& problem : CheckSettingsFile()) WriteRunLogText(problem);
    for (const tstring& problem : CheckTaskFile()) WriteRunLogText(problem);

    g_bStop = false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CServeWindows windows(options.bJson    ? CServeWindows::EPrint::Json
                          : options.bQuiet ? CServeWindows::EPrint::None
                                           : CServeWindows::EPrint::Text);
    CIocpServer server;
    CZelRule rule;
    rule.InitRule(windows.Target(EWindowRole::TerminalList), windows.Target(EWindowRole::Output),
                  windows.Target(EWindowRole::Alarm), windows.Target(EWindowRole::Task), 1);
    server.SetRule(&rule);

    std::string ready;
    if (!StartLink(server, target, ready, program)) {
        server.SetRule(nullptr);
        return CommandLine::kFailure;
    }
    SetTraceTargets(TraceTarget::kFile);
    if (options.bJson)
        std::printf("%s", JsonLine({{"record", "ready"}, {"text", ready}}).c_str());
    else
        std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    CServeLoop(server, rule, windows, target, options.iStatusSeconds).Run();

    windows.HandlePending(std::chrono::milliseconds(0));
    const std::size_t online = windows.OnlineCount();
    server.StopServer();
    windows.HandlePending(std::chrono::milliseconds(0));
    server.SetRule(nullptr);
    const CServeWindows::SCounts& counts = windows.Counts();
    std::fprintf(stderr,
                 "vardeko-cli serve: stopped; %zu terminal link(s) seen, %zu online at the stop; %llu frames in, %llu "
                 "out, %llu confirmations, %llu drops\n",
                 windows.TerminalCount(), online, static_cast<unsigned long long>(counts.framesIn),
                 static_cast<unsigned long long>(counts.framesOut),
                 static_cast<unsigned long long>(counts.confirmations), static_cast<unsigned long long>(counts.drops));
    return CommandLine::kSuccess;
}

}  // namespace

CLI::App* AddServeCommand(CLI::App& app, CommandRun& run) {
    auto options = std::make_shared<SServeOptions>();
    CLI::App* serve = app.add_subcommand("serve", "run the master station without a window");
    serve->footer(kFooter);
    CommandLine::AddHomeOption(*serve, options->strHome);
    CLI::Option* ports = serve
                             ->add_option("--ports", options->strPorts,
                                          "listen on these ports instead of StartPort..EndPort (0-0: any free port)")
                             ->check(CommandLine::PortRange());
    CLI::Option* tcp = serve->add_flag("--tcp", options->bTcp, "TCP instead of LinkType");
    CLI::Option* udp = serve->add_flag("--udp", options->bUdp, "datagrams instead of LinkType");
    tcp->excludes(udp);
    CLI::Option* connect = serve
                               ->add_option("--connect", options->strConnect,
                                            "open an outgoing link to a terminal instead of listening (HOST is an "
                                            "IPv4 address or a host name)")
                               ->check(CommandLine::HostPort());
    CLI::Option* serial = serve
                              ->add_option("--serial", options->strSerial,
                                           "open a serial line instead of listening; parity, data bits, stop bits "
                                           "and flow control come from Setting.ini (Parity, DataBit, StopBit, fc)")
                              ->check(CommandLine::DeviceBaud());
    connect->excludes(serial);
    ports->excludes(connect)->excludes(serial);
    CLI::Option* quiet = serve->add_flag("--quiet", options->bQuiet, "write the logs only, print no records");
    serve->add_flag("--json", options->bJson, "print every frame and trace record as a JSON object (JSON Lines)")
        ->excludes(quiet);
    serve
        ->add_option("--status", options->iStatusSeconds,
                     "print a status line on standard error every SECONDS (online terminals, frames/s in and out, "
                     "confirmations, drops)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 86400));
    run = [options, serve] {
        // The link server speaks IPv4: a host given as an IPv6 address cannot be reached.
        std::string host;
        int port = 0;
        std::string error;
        if (!options->strConnect.empty() && CommandLine::ReadHostPort(options->strConnect, host, port, error) &&
            host.find(':') != std::string::npos)
            return CommandLine::UsageError(
                *serve, "--connect needs an IPv4 address or a host name; " + host + " is an IPv6 address");
        return RunServe(*options);
    };
    return serve;
}
