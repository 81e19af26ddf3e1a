#include "app/CVardekoApp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CMainFrame.h"
#include "platform/Home.h"
#include "platform/Text.h"

namespace {

constexpr const char* kHelp =
    "usage: vardeko [--home DIR]\n"
    "\n"
    "The master-station workbench: listens for terminals on the stored port range, connects out to\n"
    "terminals over TCP/UDP or a serial line, reads and writes their parameters and data, and shows\n"
    "every frame as hex and as a detailed description.\n"
    "\n"
    "Options:\n"
    "  --home DIR, --home=DIR  home folder: config/Setting.ini, the catalogue and task files, Logs/\n"
    "                          (default: VARDEKO_HOME, else the program's folder)\n"
    "  --help                  this text\n";

// -1 to go on, else an exit status.
int ReadOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        std::string home;
        if (arg == "--home") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vardeko: --home needs a folder\n(vardeko --help)\n");
                return 2;
            }
            home = argv[++i];
        } else if (arg.rfind("--home=", 0) == 0) {
            home = arg.substr(7);
        } else if (arg.rfind("-", 0) == 0) {
            // Qt's own options (-platform, -style, ...) are Qt's business.
            continue;
        }
        if (!home.empty()) SetHomeFolder(FromUtf8(home));
    }
    return -1;
}

}  // namespace

CVardekoApp::CVardekoApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Vardeko"));
    setApplicationName(QStringLiteral("Vardeko"));
}

CVardekoApp::~CVardekoApp() = default;

bool CVardekoApp::InitInstance() {
    m_pMainFrame = std::make_unique<CMainFrame>();
    if (!m_pMainFrame->Create()) return false;
    m_pMainFrame->show();
    return true;
}

int CVardekoApp::Run(int argc, char** argv) {
    const int early = ReadOptions(argc, argv);
    if (early >= 0) return early;
    CVardekoApp app(argc, argv);
    if (!app.InitInstance()) return 1;
    return app.exec();
}
