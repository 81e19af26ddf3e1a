// The workbench's UI thread under a fleet: the main window runs offscreen in a temporary home
// folder, a vardeko-sim fleet logs in and heartbeats against its listen server, and this program
// measures what the user would feel and what the logs keep:
//   - event-loop latency: a 10 ms precise timer on the UI thread; each firing's delay past its
//     period is one sample (p50/p99/max over the run and after the whole fleet logged in);
//   - resident memory: VmRSS once a second; flat after the first minute;
//   - the logs: every frame the fleet sent and every confirmation it got has its record in
//     Logs/StreamData-DD.txt once the fleet has stopped and the window has drained its queue.
// Usage: vardeko-ui-bench [--terminals N] [--seconds S] [--heartbeat S] [--keep]
// (vardeko-sim is taken from the folder of this program; a Release build is what to measure).

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "app/AppUtil.h"
#include "app/CMainFrame.h"
#include "platform/Home.h"
#include "platform/Profile.h"

namespace {

// Defaults of 1000 terminals, a 180 s run and a heartbeat every second; ReadOptions overwrites
// them from the command line and then range-checks all three.
struct SOptions {
    int iTerminals = 1000;
    int iSeconds = 180;
    int iHeartbeat = 1;
    bool bKeep = false;
};

// One timed measurement: dAt is read from the run clock `now()`, and dValue is either a probe
// delay in ms or a resident size in MB.
struct SSample {
    double dAt;  // seconds since the fleet started
    double dValue;
};

// The first three space-separated fields of /proc/loadavg, or "?" when the file cannot be opened.
QString LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// VmRSS is reported in kB, so "VmRSS:   204800 kB" gives 204800 / 1024 = 200.0 MB; the result is 0
// when the file or the line is missing.
double ResidentMb() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return 0.0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0.0;
}

// User plus system CPU time of this process alone; the vardeko-sim child is not included in
// RUSAGE_SELF. The two microsecond fields are summed before dividing, so a sum above 1e6 still
// adds correctly.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nearest-rank percentile on a sorted copy, so the caller's order is untouched. With 200 values
// and share 0.99, ceil(198) - 1 = 197 picks the 198th smallest; with 3 values and share 0.5,
// ceil(1.5) - 1 = 1 picks the middle one. An empty input gives 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(std::ceil(share * double(values.size()))) - 1);
    return values[at];
}

// Least-squares slope of the samples, per minute.
double SlopePerMinute(const std::vector<SSample>& samples) {
    // A slope needs at least two points.
    if (samples.size() < 2) return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SSample& s : samples) {
        sx += s.dAt;
        sy += s.dValue;
        sxx += s.dAt * s.dAt;
        sxy += s.dAt * s.dValue;
    }
    const double n = double(samples.size());
    // d is zero only when every dAt is equal, which would divide by zero; the factor 60 turns the
    // per-second slope into per-minute.
    const double d = n * sxx - sx * sx;
    return d == 0.0 ? 0.0 : 60.0 * (n * sxy - sx * sy) / d;
}

const char* Verdict(bool ok) {
    return ok ? "PASS" : "MISS";
}

// Returns -1 when main should go on, otherwise the exit code: 0 after --help, 2 on an error. A
// value option given as the last argument falls through to "unknown option". A non-numeric value
// parses as 0, which the range check below rejects.
int ReadOptions(int argc, char** argv, SOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        int* target = arg == QLatin1String("--terminals")   ? &options.iTerminals
                      : arg == QLatin1String("--seconds")   ? &options.iSeconds
                      : arg == QLatin1String("--heartbeat") ? &options.iHeartbeat
                                                            : nullptr;
        if (target != nullptr && hasValue) {
            *target = QString::fromLocal8Bit(argv[++i]).toInt();
        } else if (arg == QLatin1String("--keep")) {
            options.bKeep = true;
        } else if (arg == QLatin1String("--help")) {
            std::puts("usage: vardeko-ui-bench [--terminals N] [--seconds S] [--heartbeat S] [--keep]");
            return 0;
        } else {
            std::fprintf(stderr, "vardeko-ui-bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Terminals 1..15000, seconds 10..3600 and heartbeat at least 1; the same bounds appear in the
    // error text.
    if (options.iTerminals < 1 || options.iTerminals > 15000 || options.iSeconds < 10 || options.iSeconds > 3600 ||
        options.iHeartbeat < 1) {
        std::fprintf(stderr, "vardeko-ui-bench: terminals 1..15000, seconds 10..3600, heartbeat >= 1\n");
        return 2;
    }
    return -1;
}

// The records of StreamData by frame type and direction ("心跳帧[收]").
std::map<QString, long> CountRecords(const QString& logs) {
    // Counts are keyed by the captured "type[收]" or "type[发]" text across every StreamData-*.txt
    // in the folder; files that cannot be opened are skipped.
    std::map<QString, long> counts;
    QDirIterator it(logs, {QStringLiteral("StreamData-*.txt")}, QDir::Files);
    // A record line is three whitespace-separated fields, a space, the type with its bracketed
    // direction, then a tab; any other line is not counted. The expression is static, so it is
    // compiled once.
    static const QRegularExpression record(QStringLiteral("^\\S+ \\S+ \\S+ (\\S+\\[[收发]\\])\\t"));
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            const QRegularExpressionMatch m = record.match(line);
            if (m.hasMatch()) ++counts[m.captured(1)];
        }
    }
    return counts;
}

// The first number following "name " in the fleet's summary, or -1 when the phrase is absent, so
// callers can tell a missing figure from a zero.
long SummaryValue(const QString& summary, const char* name) {
    const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(" (\\d+)"));
    const QRegularExpressionMatch m = re.match(summary);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    SOptions options;
    const int early = ReadOptions(argc, argv, options);
    if (early >= 0) return early;

    // The soft open-file limit is raised to the hard limit, because each terminal link takes a
    // descriptor. The limit is read back to see what took effect, and 256 descriptors are kept
    // spare for the window, the logs and the fleet's pipe.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(options.iTerminals) + 256) {
        std::fprintf(stderr, "vardeko-ui-bench: open-file limit %lu is too low for %d terminals\n",
                     static_cast<unsigned long>(files.rlim_cur), options.iTerminals);
        return 1;
    }

    // A scratch home for this run; it is removed on exit unless --keep was given.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vardeko-ui-bench-XXXXXX"));
    home.setAutoRemove(!options.bKeep);
    const QString root = home.path() + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("config"));
    QDir().mkpath(root + QStringLiteral("xdg-runtime"));
    // The runtime folder is made accessible to its owner only, which Qt expects of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(root + QStringLiteral("xdg-runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Offscreen unless the caller chose a platform, so the window needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("xdg-runtime")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("xdg-config")).toUtf8());
    // Set before any settings are written and before the window is created.
    SetHomeFolder(App::ToTString(root));

    QApplication app(argc, argv);
    const QString sim = QCoreApplication::applicationDirPath() + QStringLiteral("/vardeko-sim");
    if (!QFileInfo(sim).isExecutable()) {
        std::fprintf(stderr, "vardeko-ui-bench: %s not found\n", qPrintable(sim));
        return 1;
    }
    // Port 0: the system picks a free port, and the server says which.
    ProfileWriteString(kSettingsSection, L"StartPort", L"0", GetSettingsPath());
    ProfileWriteString(kSettingsSection, L"EndPort", L"0", GetSettingsPath());
    // Any message box is printed and answered Yes, so the run never stops waiting for a click.
    App::SetMessageBoxHook([](const App::SMessageBoxCall& call) {
        std::fprintf(stderr, "vardeko-ui-bench: message box: %s\n", qPrintable(call.strText));
        return QMessageBox::Yes;
    });

    std::printf(
        "vardeko-ui-bench: %d terminals heartbeating every %d s for %d s against the workbench; %d cores, "
        "load average %s\n",
        options.iTerminals, options.iHeartbeat, options.iSeconds, int(sysconf(_SC_NPROCESSORS_ONLN)),
        qPrintable(LoadAverage()));
    std::fflush(stdout);

    auto frame = std::make_unique<CMainFrame>();
    // Both a created window and a running server are required; without the server there is no port
    // for the fleet to connect to.
    if (!frame->Create() || !frame->GetServer().ServerIsRunning()) {
        std::fprintf(stderr, "vardeko-ui-bench: the workbench did not start its server\n");
        return 1;
    }
    frame->resize(1400, 900);
    frame->show();
    // The port actually bound, since 0 was configured above.
    const int port = frame->GetServer().GetListenPort(0);

    QElapsedTimer clock;
    clock.start();
    // Seconds on the run clock, which starts before the fleet; all sample times and loggedInAt use
    // it.
    auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };

    // The fleet: each terminal from its own loopback address, so that no link replaces another.
    QProcess fleet;
    QByteArray fleetOutput;
    // This stays -1 until the fleet prints its all-logged-in line; in that case the steady figures
    // are not printed.
    double loggedInAt = -1.0;
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&fleet, &QProcess::readyRead, [&] {
        // Output accumulates before the search, so a phrase split across two reads is still found.
        fleetOutput += fleet.readAll();
        if (loggedInAt < 0 && fleetOutput.contains("terminals logged in after")) loggedInAt = now();
    });
    fleet.start(sim, {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--count"),
                      QString::number(options.iTerminals), QStringLiteral("--heartbeat"),
                      QString::number(options.iHeartbeat), QStringLiteral("--source-base"), QStringLiteral("127.0.0.2"),
                      QStringLiteral("--duration"), QString::number(options.iSeconds)});
    if (!fleet.waitForStarted(10000)) {
        std::fprintf(stderr, "vardeko-ui-bench: vardeko-sim did not start\n");
        return 1;
    }
    // The CPU baseline is taken after the window is up and the fleet has started, so start-up work
    // is not counted.
    const double cpuStart = CpuSeconds();

    // The probe: a precise 10 ms timer; how late each firing comes is what a click would wait.
    std::vector<SSample> delays;
    // About 100 firings a second at 10 ms, plus 10% room.
    delays.reserve(std::size_t(options.iSeconds) * 110);
    QElapsedTimer probeClock;
    probeClock.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Each firing measures the gap since the previous one and restarts the probe clock. A 13.4
        // ms gap is a 3.4 ms sample; early firings are clamped to 0.
        const double gap = double(probeClock.nsecsElapsed()) / 1e6;
        probeClock.restart();
        delays.push_back({now(), std::max(0.0, gap - 10.0)});
    });
    probe.start();

    std::vector<SSample> memory;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] { memory.push_back({now(), ResidentMb()}); });
    sampler.start();

    QEventLoop loop;
    QObject::connect(&fleet, &QProcess::finished, &loop, &QEventLoop::quit);
    // The loop ends when the fleet exits, or after its duration plus 120 s grace if it hangs.
    QTimer::singleShot((options.iSeconds + 120) * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double fleetEnd = now();
    probe.stop();
    sampler.stop();
    const QString loadEnd = LoadAverage();
    // Only a normal exit with code 0 counts as done; otherwise the fleet is killed and the log
    // verdict becomes MISS.
    const bool fleetDone = fleet.state() == QProcess::NotRunning && fleet.exitCode() == 0;
    if (!fleetDone) {
        fleet.kill();
        fleet.waitForFinished(10000);
    }
    // Output left in the pipe after the loop quit is collected here.
    fleetOutput += fleet.readAll();
    const QString summary = QString::fromUtf8(fleetOutput);

    // Let the window take what is still queued (the logouts and their links' ends), then stop.
    QElapsedTimer drain;
    drain.start();
    // The drain runs at least 2 s and at most 60 s; after 2 s it stops as soon as the server holds
    // no clients.
    while (drain.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (drain.elapsed() > 2000 && frame->GetServer().GetClientManager().GetClientMap().Count() == 0) break;
    }
    QCoreApplication::processEvents();
    const double cpu = CpuSeconds() - cpuStart;
    frame.reset();  // stops the server, closes the logs

    // Figures.
    std::vector<double> all;
    std::vector<double> steady;
    // The steady set holds only the samples taken at or after the moment the fleet reported all
    // terminals logged in.
    for (const SSample& d : delays) {
        all.push_back(d.dValue);
        if (loggedInAt >= 0 && d.dAt >= loggedInAt) steady.push_back(d.dValue);
    }
    const double p99 = Percentile(all, 0.99);
    std::printf(
        "event loop: %zu probes of 10 ms over %.0f s: delay p50 %.1f ms, p99 %.1f ms, max %.1f ms "
        "(target p99 <= 100 ms) %s\n",
        all.size(), fleetEnd, Percentile(all, 0.5), p99, all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()),
        Verdict(!all.empty() && p99 <= 100.0));
    if (!steady.empty())
        std::printf("   after the whole fleet logged in (%.1f s): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", loggedInAt,
                    Percentile(steady, 0.5), Percentile(steady, 0.99), *std::max_element(steady.begin(), steady.end()));
    else
        std::printf("   the fleet never reported all terminals logged in\n");

    // Memory after the first minute: at60 is the first sample at or after 60 s, and late holds
    // that sample and every one after it.
    std::vector<SSample> late;
    double at60 = 0.0;
    double peak = 0.0;
    for (const SSample& m : memory) {
        peak = std::max(peak, m.dValue);
        if (m.dAt >= 60.0) {
            if (late.empty()) at60 = m.dValue;
            late.push_back(m);
        }
    }
    // Fewer than 10 samples after 60 s are too few for a trend.
    if (late.size() >= 10) {
        const double end = late.back().dValue;
        double lateMax = 0.0;
        for (const SSample& m : late) lateMax = std::max(lateMax, m.dValue);
        const double slope = SlopePerMinute(late);
        // Flat: after the first minute the trend adds less than 2% of the resident size per minute.
        const bool flat = slope <= std::max(1.0, 0.02 * at60);
        std::printf(
            "memory: resident %.1f MB at 60 s, %.1f MB at the end, %.1f MB highest after 60 s (peak %.1f MB); "
            "trend after the first minute %+.2f MB/min (target: flat) %s\n",
            at60, end, lateMax, peak, slope, Verdict(flat));
    } else {
        std::printf("memory: the run is too short to judge the trend after the first minute (peak %.1f MB)\n", peak);
    }

    const std::map<QString, long> counts = CountRecords(root + QStringLiteral("Logs"));
    // A frame type absent from the logs counts as 0.
    auto count = [&counts](const char16_t* key) {
        const auto it = counts.find(QString::fromUtf16(key));
        return it == counts.end() ? 0L : it->second;
    };
    const long loginsSent = SummaryValue(summary, "logins sent");
    const long heartbeatsSent = SummaryValue(summary, "heartbeats sent");
    // Logins and heartbeats confirmed, summed as counted by the fleet.
    const long confirmed = SummaryValue(summary, "logins confirmed") + SummaryValue(summary, "heartbeats confirmed");
    const long linksLost = SummaryValue(summary, "links lost");
    const long terminals = SummaryValue(summary, "terminals");
    const long logins = count(u"登录帧[收]");
    const long heartbeats = count(u"心跳帧[收]");
    const long logouts = count(u"退出帧[收]");
    const long confirmations = count(u"肯定确认帧[发]");
    long records = 0;
    for (const auto& c : counts) records += c.second;
    // Every login and heartbeat sent must be logged as received, and at least as many
    // confirmations must be logged as the fleet counted. One logout per terminal is required only
    // when no link was lost; a missing "logins sent" figure (-1) fails the check.
    const bool complete = loginsSent >= 0 && logins == loginsSent && heartbeats == heartbeatsSent &&
                          confirmations >= confirmed && (linksLost != 0 || logouts == terminals);
    std::printf(
        "logs: logins %ld/%ld, heartbeats %ld/%ld, logouts %ld/%ld received; confirmations %ld written, %ld "
        "counted by the fleet; %ld records in StreamData, %.0f a second (target: no frame missing) %s\n",
        logins, loginsSent, heartbeats, heartbeatsSent, logouts, terminals, confirmations, confirmed, records,
        double(records) / std::max(1.0, fleetEnd), Verdict(complete && fleetDone));
    // The fleet's own summary lines are echoed beneath the figures.
    for (const QString& line : summary.split(QLatin1Char('\n')).filter(QStringLiteral("vardeko-sim:")))
        std::printf("   fleet: %s\n", qPrintable(line));
    std::printf("   workbench CPU %.1f s in %.1f s; load average at the end %s%s\n", cpu, fleetEnd, qPrintable(loadEnd),
                options.bKeep ? qPrintable(QStringLiteral("; home kept in ") + root) : "");
    return 0;
}
