#include "cli/ServeCommand.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "catalog/CDataSetManager.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "link/WindowMessage.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/CLinkEvent.h"
#include "rule/CTaskList.h"
#include "rule/CTrafficLog.h"
#include "rule/CZelRule.h"

namespace {

constexpr const char* kHelp =
    "usage: vardeko-cli serve [--home DIR] [--ports FIRST-LAST] [--tcp|--udp] [--connect HOST:PORT]\n"
    "                         [--serial DEVICE:BAUD] [--quiet]\n"
    "\n"
    "Runs the master station without a window: terminals connect and log in, heartbeats are\n"
    "confirmed, denied or ignored as Setting.ini says, quiet links are probed, the tasks of task.xml\n"
    "run, and every frame is logged exactly as the workbench's output window logs it.\n"
    "\n"
    "Start-up, as the workbench: the config and Logs folders of the home folder are created; the\n"
    "protocol settings are read from config/Setting.ini (section Vardeko); the catalogue is loaded\n"
    "from dataset.xml and datalist.xml on top of the built-in protocol part; task.xml is loaded; a\n"
    "soft clock advances the task engine's clock by one every second; then the server listens on\n"
    "StartPort..EndPort with LinkType (TCP or UDP) unless the options below say otherwise.\n"
    "With MarkIP=1 (the default) a new link from an address that already has one replaces it; set\n"
    "MarkIP=0 to serve several terminals from one address.\n"
    "\n"
    "Options:\n"
    "  --home DIR            home folder (default: VARDEKO_HOME, else the program's folder)\n"
    "  --ports FIRST-LAST    listen on these ports instead of StartPort..EndPort (0-0: any free port)\n"
    "  --tcp, --udp          link type instead of LinkType\n"
    "  --connect HOST:PORT   open an outgoing link to a terminal instead of listening (HOST is a\n"
    "                        dotted IPv4 address)\n"
    "  --serial DEVICE:BAUD  open a serial line instead of listening; parity, data bits, stop bits and\n"
    "                        flow control come from Setting.ini (Parity, DataBit, StopBit, fc)\n"
    "  --quiet               write the logs only, print no records\n"
    "  --help                this text\n"
    "\n"
    "Output: once ready, one line on standard output: 'ready tcp FIRST-LAST', 'ready udp FIRST-LAST'\n"
    "(the ports actually bound), 'ready connect HOST:PORT' or 'ready serial DEVICE:BAUD'. Then every\n"
    "interpreted-frame record (as in Logs/StreamData-DD.txt) and trace record (as in\n"
    "Logs/TraceData-DD.txt) is printed as it is written, in UTF-8. The raw-byte records go to\n"
    "Logs/RawStreamData-DD.txt, frame descriptions to Logs/StreamParse-DD.html, reported alarms and\n"
    "task data to Logs/alarmdata-DD.txt and Logs/taskdata-DD.txt.\n"
    "\n"
    "Stop: SIGINT or SIGTERM stops the server, writes what is pending and exits with status 0.\n"
    "\n"
    "Exit status: 0 stopped by a signal; 1 the start failed (the workbench's message is printed on\n"
    "standard error: 启动服务器失败！, 监听端口设置有误, 连接终端失败！ or\n"
    "打开串口失败，请确认串口未被占用); 2 usage error.\n";

std::atomic<bool> g_bStop{false};

void OnSignal(int) { g_bStop = true; }

enum class Mode { Listen, Connect, Serial };

struct SOptions {
    std::string strHome;
    bool bHavePorts = false;
    int iFirstPort = 0;
    int iLastPort = 0;
    int iLinkType = -1;  // -1 from Setting.ini; 0 TCP; 1 UDP
    Mode mode = Mode::Listen;
    tstring strTarget;   // host or device
    int iTargetNumber = 0;  // port or baud
    std::string strTargetText;
    bool bQuiet = false;
};

// "HOST:PORT" or "DEVICE:BAUD", split at the last colon; false when either part is missing.
bool SplitTarget(const std::string& text, tstring& name, int& number) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    const std::string digits = text.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return false;
    name = FromUtf8(text.substr(0, colon));
    number = std::stoi(digits);
    return true;
}

bool ParsePorts(const std::string& text, int& first, int& last) {
    const std::size_t dash = text.find('-');
    const std::string a = dash == std::string::npos ? text : text.substr(0, dash);
    const std::string b = dash == std::string::npos ? text : text.substr(dash + 1);
    for (const std::string& part : {a, b})
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    first = std::stoi(a);
    last = std::stoi(b);
    return first <= 65535 && last <= 65535;
}

int Usage(const char* message, const char* argument) {
    std::fprintf(stderr, "vardeko-cli serve: %s%s%s\n(vardeko-cli serve --help)\n", message, argument ? " " : "",
                 argument ? argument : "");
    return 2;
}

// Answers -1 to go on, or an exit status.
int ReadOptions(int argc, char** argv, SOptions& options) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--home") {
            if (!hasValue) return Usage("--home needs a folder", nullptr);
            options.strHome = argv[++i];
        } else if (arg == "--ports") {
            if (!hasValue || !ParsePorts(argv[i + 1], options.iFirstPort, options.iLastPort))
                return Usage("--ports needs FIRST-LAST, e.g. 5111-5120:", hasValue ? argv[i + 1] : nullptr);
            options.bHavePorts = true;
            ++i;
        } else if (arg == "--tcp" || arg == "--udp") {
            const int type = arg == "--tcp" ? 0 : 1;
            if (options.iLinkType != -1 && options.iLinkType != type) return Usage("--tcp and --udp exclude each other", nullptr);
            options.iLinkType = type;
        } else if (arg == "--connect" || arg == "--serial") {
            if (options.mode != Mode::Listen) return Usage("give one of --connect and --serial", nullptr);
            if (!hasValue || !SplitTarget(argv[i + 1], options.strTarget, options.iTargetNumber))
                return Usage(arg == "--connect" ? "--connect needs HOST:PORT:" : "--serial needs DEVICE:BAUD:",
                             hasValue ? argv[i + 1] : nullptr);
            options.mode = arg == "--connect" ? Mode::Connect : Mode::Serial;
            options.strTargetText = argv[++i];
        } else if (arg == "--quiet") {
            options.bQuiet = true;
        } else {
            return Usage("unknown option", argv[i]);
        }
    }
    if (options.mode != Mode::Listen && options.bHavePorts) return Usage("--ports is for listening only", nullptr);
    return -1;
}

// A port setting as the workbench reads its port fields: commas removed, read as a decimal
// floating-point number, truncated.
int PortSetting(const wchar_t* key) {
    tstring text = ProfileGetString(kSettingsSection, key, L"5111", GetSettingsPath());
    tstring digits;
    for (wchar_t c : text)
        if (c != L',') digits += c;
    const double value = TextToDouble(digits);
    return value < 0 || value > 65535 ? -1 : static_cast<int>(value);
}

// The four windows of the notification layer. Posting never blocks for long: what the window
// would take from the link (the frame of its list, the raw bytes, the link's texts) is taken at
// once, under the link's lock that the poster already holds, and queued for the main thread,
// which describes, logs and prints it. So nothing is lost when a link is released (and its lists
// emptied) before the main thread gets to the message, and no queued message keeps a context.
class CServeWindows {
public:
    using Window = EWindowRole;

    class CTarget : public CMessageTarget {
    public:
        CTarget(CServeWindows& owner, Window window) : m_owner(owner), m_window(window) {}
        void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
            m_owner.Post(m_window, message, reinterpret_cast<CClientContext*>(wParam), lParam);
        }

    private:
        CServeWindows& m_owner;
        Window m_window;
    };

    explicit CServeWindows(bool quiet) : m_bQuiet(quiet) {}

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
        if (m_bQuiet) return;
        const std::string line = ToUtf8(record) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }

    void Trace(const tstring& terminal, const tstring& message) {
        Print(m_log.WriteTrace(CDateTime::Now(), terminal, message));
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
        case Window::TerminalList: HandleTerminalList(m); break;
        case Window::Output: HandleOutput(m); break;
        case Window::Alarm:
        case Window::Task: HandleReport(m); break;
        case Window::DataView: break;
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
            Trace(m.strName, TrafficText::DisconnectText(m.lParam, m.iLastError, static_cast<unsigned>(m.iSystemError)));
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

    bool m_bQuiet;
    CTrafficLog m_log;
    bool m_bLogFailureReported = false;
    CTarget m_targets[4] = {
        {*this, Window::TerminalList}, {*this, Window::Output}, {*this, Window::Alarm}, {*this, Window::Task}};
    std::map<tstring, bool> m_mapTerminals;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SLinkEvent> m_queue;
};

int StartFailure(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    return 1;
}

}  // namespace

int RunServeCommand(int argc, char** argv) {
    SOptions options;
    const int early = ReadOptions(argc, argv, options);
    if (early >= 0) return early;
    if (!options.strHome.empty()) SetHomeFolder(FromUtf8(options.strHome));
    EnsureFolder(HomePath(L"config/"));
    EnsureFolder(HomePath(L"Logs/"));

    int linkType = options.iLinkType;
    if (linkType < 0) {
        const tstring text = ProfileGetString(kSettingsSection, L"LinkType", L"TCP", GetSettingsPath());
        tstring upper;
        for (wchar_t c : text) upper += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
        linkType = upper == L"TCP" ? 0 : (upper == L"UDP" ? 1 : 2);
    }
    const int tcp = linkType == 0 ? 1 : 0;

    g_bStop = false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CServeWindows windows(options.bQuiet);
    CIocpServer server;
    CZelRule rule;
    rule.InitRule(windows.Target(EWindowRole::TerminalList), windows.Target(EWindowRole::Output),
                  windows.Target(EWindowRole::Alarm), windows.Target(EWindowRole::Task), 1);
    server.SetRule(&rule);

    std::string ready;
    if (options.mode == Mode::Listen) {
        int first = options.iFirstPort;
        int last = options.iLastPort;
        if (!options.bHavePorts) {
            first = PortSetting(L"StartPort");
            last = PortSetting(L"EndPort");
            if (first < 0 || last < 0) return StartFailure("启动服务器失败！");
        }
        if (last < first) return StartFailure("监听端口设置有误");
        if (server.StartServers(first, last, tcp) == 0) return StartFailure("启动服务器失败！");
        // Port 0 asks the system for a free port: the line names the ports actually bound.
        if (first == 0) first = last = server.GetListenPort(0);
        ready = std::string("ready ") + (tcp ? "tcp " : "udp ") + std::to_string(first) + "-" + std::to_string(last);
    } else if (options.mode == Mode::Connect) {
        if (server.StartClient() == 0) return StartFailure("启动服务器失败！");
        if (server.Connect(options.strTarget, options.iTargetNumber, tcp) == 0) {
            server.StopServer();
            return StartFailure("连接终端失败！");
        }
        ready = "ready connect " + options.strTargetText;
    } else {
        if (server.StartClient() == 0) return StartFailure("启动服务器失败！");
        const tstring path = GetSettingsPath();
        const int parity = ProfileGetInt(kSettingsSection, L"Parity", 2, path);
        const int dataBits = TextToInt(ProfileGetString(kSettingsSection, L"DataBit", L"8", path));
        const int stopBits = ProfileGetInt(kSettingsSection, L"StopBit", 0, path);
        const int flow = ProfileGetInt(kSettingsSection, L"fc", 0, path);
        if (server.ConnectCom(options.strTarget, options.iTargetNumber, static_cast<CIocpServer::Parity>(parity),
                              dataBits, static_cast<CIocpServer::StopBits>(stopBits),
                              static_cast<CIocpServer::FlowControl>(flow)) == 0) {
            server.StopServer();
            return StartFailure("打开串口失败，请确认串口未被占用");
        }
        ready = "ready serial " + options.strTargetText;
    }
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    // The soft clock: one second of engine time per second, as the workbench's 1000 ms timer.
    auto nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_bStop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSecond) {
            // Like a window timer, a late tick is not made up for after the process was held up.
            CTaskList::m_tSoftTimer += 1;
            nextSecond += std::chrono::seconds(1);
            if (now >= nextSecond) nextSecond = now + std::chrono::seconds(1);
            continue;
        }
        windows.HandlePending(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(nextSecond - now),
                                       std::chrono::milliseconds(100)));
    }
    windows.HandlePending(std::chrono::milliseconds(0));
    const std::size_t online = windows.OnlineCount();
    server.StopServer();
    windows.HandlePending(std::chrono::milliseconds(0));
    server.SetRule(nullptr);
    std::fprintf(stderr, "vardeko-cli serve: stopped; %zu terminal link(s) seen, %zu online at the stop\n",
                 windows.TerminalCount(), online);
    return 0;
}
