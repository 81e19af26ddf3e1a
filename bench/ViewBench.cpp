// The workbench grid built by a tick: the main window runs offscreen in a temporary home folder, a
// fleet of vardeko-sim terminals logs in, all of them are ticked in the terminal list, and one
// benchmark iteration is the tick of a tree group of 200 data items (a value, an enumeration, a
// counted item with two sub-items and a bit field each) for every ticked terminal, which lays out
// the grid: a terminal group each, 200 data-item groups in it, every item's initial rows. The tick
// is taken back between iterations (not timed). Target: at most 1 s for 10 terminals.
// Usage: view_bench [--terminals N] [benchmark options]   (vardeko-sim from this program's folder)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/AppUtil.h"
#include "app/CMainFrame.h"
#include "app/CMenuView.h"
#include "app/CTerminalView.h"
#include "app/CVardekoView.h"
#include "app/CXmlTreeCtrl.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "platform/Home.h"
#include "platform/Profile.h"

namespace {

// This must match the 200 ids E0000A01..E0000AC8 in the catalogue and the child count checked in
// main.
constexpr int kItems = 200;

// The dataset: one data range expanding to 200 items, each holding a value, an enumeration tied to
// list 0, a counted item with two sub-items, and a bit field split 1 + 1 + 6.
const char* const kDataset = R"(<?xml version="1.0" encoding="UTF-8"?>
<dataset><group>
  <data id="E0000A01-E0000AC8" name="参数{1-200}">
    <item name="数值" type="bcd" len="2" decimal="1"/>
    <item name="通道" type="dec" len="1" listid="0" default="4"/>
    <item name="费率数" type="dec" len="1"><item name="起始" type="bcd" len="1"/><item name="费率" type="dec" len="1"/></item>
    <item name="状态字" type="dec" len="8" unit="bit">
      <item name="A" type="dec" len="1" unit="bit"/><item name="B" type="dec" len="1" unit="bit"/>
      <item name="C" type="dec" len="6" unit="bit"/>
    </item>
  </data>
</group></dataset>
)";

// List 0, which the "通道" item refers to through listid="0".
const char* const kDatalist = R"(<?xml version="1.0" encoding="UTF-8"?>
<datalist><list id="0" name="通道">
  <item value="2" name="GPRS/CDMA"/><item value="4" name="Ethernet"/><item value="6" name="RS232/RS485"/>
</list></datalist>
)";

// The menu group "两百项" (id 2) is the tree node that main finds and the benchmark ticks.
const char* const kMenu = R"(<?xml version="1.0" encoding="UTF-8"?>
<menu><group id="1" name="测试"><group id="2" name="两百项"/></group></menu>
)";

// Ties menu group 2 to the same 200-item range.
const char* const kDataGroups = R"(<?xml version="1.0" encoding="UTF-8"?>
<datagroup><group id="2" getcmd="10" setcmd="4" init="true">
  <data id="E0000A01-E0000AC8" name="参数{1-200}"/>
</group></datagroup>
)";

bool WriteFile(const QString& path, const char* text) {
    QFile file(path);
    // True only when the whole text was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == qint64(std::strlen(text));
}

// Filled by main before the benchmark is registered; BM_TickGroupBuildsTheGrid reads it and never
// changes it.
struct SBench {
    CMainFrame* frame = nullptr;
    QTreeWidgetItem* group = nullptr;
    int terminals = 0;
};
SBench g_bench;

// The tree gets focus, the node becomes current, and Space on the current item toggles its tick;
// the same call both ticks and unticks.
void Click(CXmlTreeCtrl& tree, QTreeWidgetItem* node) {
    tree.setFocus();
    tree.setCurrentItem(node);
    QTest::keyClick(&tree, Qt::Key_Space);
}

// A property and all its descendants: one with two leaf sub-items counts 3.
std::size_t CountRows(const CPropertyGridProperty* prop) {
    std::size_t n = 1;
    for (int i = 0; i < prop->GetSubItemsCount(); ++i) n += CountRows(prop->GetSubItem(i));
    return n;
}

void BM_TickGroupBuildsTheGrid(benchmark::State& state) {
    CXmlTreeCtrl& tree = *g_bench.frame->GetMenuView()->GetTreeCtrl();
    CSAPropertyGridCtrl& grid = *g_bench.frame->GetView()->GetGrid();
    std::size_t groups = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        Click(tree, g_bench.group);
        // Events are processed inside the timed part, so layout and painting are part of the
        // figure.
        QCoreApplication::processEvents();  // the grid laid out and painted
        state.PauseTiming();
        // The grid must be what the tick promises, or the figure measures nothing.
        groups = 0;
        rows = 0;
        for (int i = 0; i < grid.GetPropertyCount(); ++i) {
            groups += std::size_t(grid.GetProperty(i)->GetSubItemsCount());
            rows += CountRows(grid.GetProperty(i));
        }
        // Expected: one top-level property per ticked terminal, and kItems item groups under each;
        // for 10 terminals that is 2000 groups.
        if (grid.GetPropertyCount() != g_bench.terminals || groups != std::size_t(kItems * g_bench.terminals)) {
            state.SkipWithError("the tick did not build the grid");
            break;
        }
        Click(tree, g_bench.group);  // untick: the terminals' groups go
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The counters report the grid of the last iteration.
    state.counters["terminals"] = g_bench.terminals;
    state.counters["item_groups"] = double(groups);
    state.counters["rows"] = double(rows);
}

}  // namespace

int main(int argc, char** argv) {
    int terminals = 10;
    // argv[0] and every argument other than --terminals are kept for benchmark::Initialize.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--terminals") == 0 && i + 1 < argc) {
            terminals = std::atoi(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Zero, negative or non-numeric counts fall back to one terminal.
    if (terminals < 1) terminals = 1;

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vardeko-view-bench-XXXXXX"));
    const QString root = home.path() + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("config"));
    QDir().mkpath(root + QStringLiteral("xdg-runtime"));
    QFile::setPermissions(root + QStringLiteral("xdg-runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("xdg-runtime")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("xdg-config")).toUtf8());
    SetHomeFolder(App::ToTString(root));
    // The catalogue is written into the home folder before the window is created, and the fleet
    // reads the same folder through --catalog.
    if (!WriteFile(root + QStringLiteral("dataset.xml"), kDataset) ||
        !WriteFile(root + QStringLiteral("datalist.xml"), kDatalist) ||
        !WriteFile(root + QStringLiteral("menu.xml"), kMenu) ||
        !WriteFile(root + QStringLiteral("datagroup.xml"), kDataGroups)) {
        std::fprintf(stderr, "view_bench: cannot write the catalogue in %s\n", qPrintable(root));
        return 1;
    }

    // Qt sees only the program name, so the benchmark flags never reach it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString sim = QCoreApplication::applicationDirPath() + QStringLiteral("/vardeko-sim");
    if (!QFileInfo(sim).isExecutable()) {
        std::fprintf(stderr, "view_bench: %s not found\n", qPrintable(sim));
        return 1;
    }
    ProfileWriteString(kSettingsSection, L"StartPort", L"0", GetSettingsPath());
    ProfileWriteString(kSettingsSection, L"EndPort", L"0", GetSettingsPath());
    App::SetMessageBoxHook([](const App::SMessageBoxCall& call) {
        std::fprintf(stderr, "view_bench: message box: %s\n", qPrintable(call.strText));
        return QMessageBox::Yes;
    });

    auto frame = std::make_unique<CMainFrame>();
    if (!frame->Create() || !frame->GetServer().ServerIsRunning()) {
        std::fprintf(stderr, "view_bench: the workbench did not start its server\n");
        return 1;
    }
    frame->resize(1400, 900);
    frame->show();
    const int port = frame->GetServer().GetListenPort(0);

    QProcess fleet;
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    // Heartbeat 0 and a 3600 s duration keep the fleet connected through the run; it is terminated
    // at the end.
    fleet.start(sim, {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--count"),
                      QString::number(terminals), QStringLiteral("--heartbeat"), QStringLiteral("0"),
                      QStringLiteral("--source-base"), QStringLiteral("127.0.5.1"), QStringLiteral("--catalog"), root,
                      QStringLiteral("--duration"), QStringLiteral("3600")});
    if (!fleet.waitForStarted(10000)) {
        std::fprintf(stderr, "view_bench: vardeko-sim did not start\n");
        return 1;
    }
    std::vector<tstring> online;
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms, for up to 60 s, until the terminal list shows every terminal logged in.
    while (waited.elapsed() < 60000) {
        online.clear();
        frame->GetTerminalView()->GetLoginTerminals(online, 2);
        if (online.size() >= std::size_t(terminals)) break;
        QTest::qWait(50);
    }
    if (online.size() < std::size_t(terminals)) {
        std::fprintf(stderr, "view_bench: %zu of %d terminals online\n", online.size(), terminals);
        return 1;
    }
    // Every online terminal is ticked, so each one gets a group in the grid.
    for (const tstring& key : online) frame->GetTerminalView()->SetCheckClient(key);

    CXmlTreeCtrl& tree = *frame->GetMenuView()->GetTreeCtrl();
    tree.expandAll();
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        if ((*it)->text(0) == QStringLiteral("两百项")) g_bench.group = *it;
    // A missing group, or one without exactly kItems children, means the catalogue did not load as
    // written.
    if (g_bench.group == nullptr || g_bench.group->childCount() != kItems) {
        std::fprintf(stderr, "view_bench: the tree has no group of %d items\n", kItems);
        return 1;
    }
    g_bench.frame = frame.get();
    g_bench.terminals = terminals;

    benchmark::RegisterBenchmark("TickGroupOf200ItemsBuildsTheGrid", BM_TickGroupBuildsTheGrid)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    int benchArgc = int(rest.size());
    benchmark::Initialize(&benchArgc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The fleet is stopped before the window, so the server closes with no new links arriving.
    fleet.terminate();
    fleet.waitForFinished(10000);
    frame.reset();
    return 0;
}
