// How fast a long answer shows in the workbench grid: a history answer of 96 points is handed to the
// answer walk as the main data view gets it, into a grid shown offscreen, and the time until the grid
// has painted it is measured. Two shapes of about a thousand value rows each: one DI of ten items,
// and ten DIs of one item. The first answer fills an empty grid; the following ones (the same read
// again) replace its records.
// Usage: vardeko-answer-bench [--rounds N]   (a Release or RelWithDebInfo build is what to measure)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppUtil.h"
#include "app/CAnswerWalk.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "platform/Home.h"
#include "rule/FrameLayout.h"
#include "rule/ZelProtocol.h"
#include "sim/CSimFrameBuilder.h"

namespace {

constexpr int kPoints = 96;
constexpr double kTargetMs = 300.0;

class CQuietHost : public IAnswerHost {
public:
    void TraceLog(const char*, int, const QString& text) override { m_iTraces += text.isEmpty() ? 0 : 1; }
    void ShowMessage(const QString&) override {}
    int m_iTraces = 0;
};

struct SShape {
    const char* name;
    int dis;
    int items;
};

// The catalogue of a shape: DIs E1000001 ... with `items` BCD values of 4 bytes each.
void AddShape(CDataSetManager& manager, const SShape& shape) {
    for (int d = 0; d < shape.dis; ++d) {
        const int di = static_cast<int>(0xE1000001u + static_cast<std::uint32_t>(d));
        manager.m_mapDataSet.AddDataSetData(di, L"电能示值" + std::to_wstring(d + 1), L"");
        for (int i = 0; i < shape.items; ++i)
            manager.m_mapDataSet.AddDataSetItemData(di, L"费率" + std::to_wstring(i + 1), L"bcd", 4, 2, 0, 1, 1, L"",
                                                    -1, L"0", L"", L"kWh", L"");
    }
}

// The history answer of a shape: per DI one unit of kPoints records, each its values and its time.
bstring HistoryAnswer(const SShape& shape) {
    bstring units;
    const CDateTime start(2026, 5, 1, 0, 0, 0);
    for (int d = 0; d < shape.dis; ++d) {
        bstring data;
        for (int p = 0; p < kPoints; ++p) {
            for (int i = 0; i < shape.items; ++i) data += bstring{static_cast<std::uint8_t>(p % 100), 0x12, 0x34, 0x00};
            data += CLTime(start.AddSeconds(p * 900), CLTime::TIME_CYMDHM, 1).GetData();
        }
        units += SimFrame::Unit(0, 0xE1000001u + static_cast<std::uint32_t>(d), data);
    }
    return CSimFrameBuilder(440100, 1).Build(0x88, 1, ZelFrame::kAfnReadHistory, SimFrame::SeqByte(1, false), units);
}

int CountRows(const CPropertyGridProperty* row) {
    int n = 0;
    for (int i = 0; i < row->GetSubItemsCount(); ++i) {
        const CPropertyGridProperty* child = row->GetSubItem(i);
        n += (child->IsGroup() ? 0 : 1) + CountRows(child);
    }
    return n;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf("usage: vardeko-answer-bench [--rounds N]\n");
            return std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ? 0 : 1;
        }
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vardeko-answer-bench-XXXXXX"));
    const QString root = home.path() + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("xdg-runtime"));
    QFile::setPermissions(root + QStringLiteral("xdg-runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("xdg-runtime")).toUtf8());
    SetHomeFolder(App::ToTString(root));
    QApplication app(argc, argv);

    const SShape shapes[] = {{"96 points x 10 items of one DI", 1, 10}, {"96 points x 1 item of 10 DIs", 10, 1}};
    bool met = true;
    for (const SShape& shape : shapes) {
        CDataSetManager manager;
        AddShape(manager, shape);
        manager.m_iDataPoints = kPoints;
        CQuietHost host;
        CAnswerWalk walk(&host);
        CSAPropertyGridCtrl grid;
        grid.resize(800, 900);
        grid.show();
        QCoreApplication::processEvents();

        static const int link = 0;
        SLinkEvent event;
        event.window = EWindowRole::DataView;
        event.message = WM_CLIENT_RECV;
        event.pLink = &link;
        event.bHaveLink = true;
        event.bHaveFrame = true;
        event.strKey = L"127.0.0.1:40001";
        event.strName = L"440100000001";
        event.strIp = L"127.0.0.1";
        event.lParam = reinterpret_cast<LPARAM>(&manager);
        event.frame = HistoryAnswer(shape);

        std::vector<double> times;
        for (int r = 0; r <= rounds; ++r) {
            QElapsedTimer timer;
            timer.start();
            walk.OnClientRecv(&grid, event);
            QCoreApplication::processEvents();
            grid.GetTreeView()->viewport()->repaint();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        const int rows = grid.GetPropertyCount() > 0 ? CountRows(grid.GetProperty(0)) : 0;
        const double first = times.front();
        const std::vector<double> again(times.begin() + 1, times.end());
        const double worst = std::max(first, *std::max_element(again.begin(), again.end()));
        met = met && worst <= kTargetMs && host.m_iTraces <= 1;
        std::printf(
            "%s (%d value rows, %zu bytes): first %.1f ms, again p50 %.1f ms, max %.1f ms (target %.0f ms) %s\n",
            shape.name, rows, event.frame.size(), first, Percentile(again, 0.5), worst, kTargetMs,
            worst <= kTargetMs ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
