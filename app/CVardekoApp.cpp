/*
 * Starts the program. Run checks the command line before any Qt object exists, copies missing
 * default files into the home folder, then builds the application and main window and enters the
 * event loop. The application also reads, stores and applies a look, which is one entry of a fixed
 * table giving a style name and palette colours, kept under a settings key. It also shows the
 * about box.
 */
#include "app/CVardekoApp.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CMainFrame.h"
#include "platform/Home.h"
#include "platform/Text.h"

namespace {

constexpr const char* kHelp =
    "usage: vardeko [--home DIR] [Qt options]\n"
    "\n"
    "The master-station workbench: listens for terminals on the stored port range, connects out to\n"
    "terminals over TCP/UDP or a serial line, reads and writes their parameters and data, and shows\n"
    "every frame as hex and as a detailed description.\n"
    "\n"
    "Options:\n"
    "  --home DIR, --home=DIR  home folder: config/Setting.ini, the catalogue and task files, Logs/\n"
    "                          (default: VARDEKO_HOME, else $XDG_DATA_HOME/vardeko for an installed\n"
    "                          program, else the program's folder); catalogue and tree files it lacks\n"
    "                          are copied into it from the shipped defaults, never over a file\n"
    "  --help, -h              this text\n"
    "  --version               the program's version\n"
    "\n"
    "Qt's own options are passed on: -platform NAME, -style NAME, -stylesheet FILE, -reverse,\n"
    "-qwindowgeometry GEOMETRY, -qwindowtitle TITLE, -display DISPLAY and the like.\n"
    "\n"
    "Exit status: 0 after a normal end, --help or --version; 1 when the main window cannot be\n"
    "created; 2 for a usage error.\n";

// The options QApplication reads itself (with a value after them, or not); "--name" and
// "-name=value" are its spellings too.
struct SQtOption {
    const char* szName;
    bool bValue;
};
// bValue tells whether an option takes a value. Options found here are only checked; they stay in
// argv for QApplication to read.
constexpr SQtOption kQtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"style", true},
    {"stylesheet", true},    {"display", true},
    {"geometry", true},      {"title", true},
    {"name", true},          {"reverse", false},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

// The Qt option `arg` names, or null.
const SQtOption* FindQtOption(const std::string& arg, bool& valueJoined) {
    // One or two leading dashes are stripped: "--style=Fusion" gives "style" with a joined value,
    // and "-reverse" gives "reverse".
    std::string name = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    const std::size_t equals = name.find('=');
    valueJoined = equals != std::string::npos;
    if (valueJoined) name.resize(equals);
    for (const SQtOption& option : kQtOptions)
        if (name == option.szName && (option.bValue || !valueJoined)) return &option;
    return nullptr;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vardeko: %s\nRun 'vardeko --help' for more information.\n", message.c_str());
    return 2;
}

// -1 to go on, else an exit status. Help and the version are printed before Qt starts, so they
// need no display; an option neither we nor Qt know is refused, as the other programs refuse one.
int ReadOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version end the parsing at once, and the arguments after them are not checked.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vardeko %s\n", VARDEKO_VERSION);
            return 0;
        }
        std::string home;
        if (arg == "--home") {
            // "--home" as the last argument, or followed by an empty argument, is a usage error.
            if (i + 1 >= argc) return UsageError("--home needs a folder");
            home = argv[++i];
            if (home.empty()) return UsageError("--home needs a folder");
        } else if (arg.rfind("--home=", 0) == 0) {
            // 7 is the length of "--home=".
            home = arg.substr(7);
            if (home.empty()) return UsageError("--home needs a folder");
        } else if (arg.size() > 1 && arg[0] == '-') {
            bool joined = false;
            const SQtOption* qt = FindQtOption(arg, joined);
            if (qt == nullptr) return UsageError("unknown option '" + arg + "'");
            // An unjoined value option uses up the next argument, which is skipped here;
            // "-platform" given last is an error.
            if (qt->bValue && !joined && ++i >= argc) return UsageError(arg + " needs a value");
            continue;
        } else {
            return UsageError("unexpected argument '" + arg + "'");
        }
        // This is called once for each home option, in the order given.
        SetHomeFolder(FromUtf8(home));
    }
    return -1;
}

const char* const kLookKey = "ApplicationLook";
// The default is an id present in kLooks, so the fallback always resolves.
constexpr int kDefaultLook = 215;

struct SLook {
    int iId;
    const char* szStyle;
    QRgb window, button, highlight, windowText, highlightedText;
};

// The older looks take the classic style or Fusion in their era's colours; the four 2007 looks are
// Fusion in blue, black, silver and aqua.
constexpr SLook kLooks[] = {
    {210, "Windows", 0xD4D0C8, 0xD4D0C8, 0x0A246A, 0x000000, 0xFFFFFF},
    {211, "Fusion", 0xF0EEE8, 0xF7F6F3, 0xB6BDD2, 0x000000, 0x000000},
    {212, "Fusion", 0xECE9D8, 0xF4F3EE, 0x316AC5, 0x000000, 0xFFFFFF},
    {213, "Fusion", 0xC3DAF9, 0xDDECFE, 0xF9B966, 0x000000, 0x000000},
    {214, "Fusion", 0xEEEDE5, 0xF5F4EE, 0x316AC5, 0x000000, 0xFFFFFF},
    {215, "Fusion", 0xBFD7F3, 0xE3EEFB, 0x2F6DB5, 0x15428B, 0xFFFFFF},
    {216, "Fusion", 0x5E5E5E, 0x7A7A7A, 0xD98E2B, 0xFFFFFF, 0xFFFFFF},
    {217, "Fusion", 0xD5DAE3, 0xEDF0F5, 0x6D7F99, 0x1E1E1E, 0xFFFFFF},
    {218, "Fusion", 0xC9E3EA, 0xE6F3F6, 0x2A8CA5, 0x16505F, 0xFFFFFF},
};

const SLook* FindLook(int id) {
    for (const SLook& look : kLooks)
        if (look.iId == id) return &look;
    return nullptr;
}

QPalette LookPalette(const SLook& look) {
    const QColor window(look.window);
    // The two-colour constructor derives the remaining roles, and the lines below override some of
    // them.
    QPalette pal(QColor(look.button), window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, QColor(look.windowText));
        pal.setColor(group, QPalette::ButtonText, QColor(look.windowText));
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::AlternateBase, window.lighter(112));
        pal.setColor(group, QPalette::Text, Qt::black);
        pal.setColor(group, QPalette::Highlight, QColor(look.highlight));
        pal.setColor(group, QPalette::HighlightedText, QColor(look.highlightedText));
        pal.setColor(group, QPalette::ToolTipBase, QColor(0xFFFFE1));
        pal.setColor(group, QPalette::ToolTipText, Qt::black);
    }
    // Without a group argument, setColor sets the colour in every group.
    pal.setColor(QPalette::Light, window.lighter(118));
    pal.setColor(QPalette::Midlight, window.lighter(108));
    pal.setColor(QPalette::Mid, window.darker(135));
    pal.setColor(QPalette::Dark, window.darker(170));
    pal.setColor(QPalette::Disabled, QPalette::Base, window.lighter(110));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x808080));
    // A light window text, with lightness above 128, gets a lighter grey when disabled, so it
    // still differs from the enabled text.
    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 QColor(look.windowText).lightness() > 128 ? QColor(0xB0B0B0) : QColor(0x808080));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, pal.color(QPalette::Disabled, QPalette::WindowText));
    return pal;
}

}  // namespace

CVardekoApp::CVardekoApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Vardeko"));
    setApplicationName(QStringLiteral("Vardeko"));
    // The desktop entry's name: desktops match the window to its entry (and icon) by it.
    setDesktopFileName(QStringLiteral("org.vardeko.Vardeko"));
    setWindowIcon(AppIcon());
}

int CVardekoApp::ReadApplicationLook() {
    const int id = QSettings().value(QLatin1String(kLookKey), kDefaultLook).toInt();
    // A stored id that is missing from kLooks gives the default look.
    return FindLook(id) != nullptr ? id : kDefaultLook;
}

void CVardekoApp::WriteApplicationLook(int id) {
    QSettings settings;
    settings.setValue(QLatin1String(kLookKey), id);
    // sync writes the value to storage now rather than at some later point.
    settings.sync();
}

bool CVardekoApp::ApplyApplicationLook(int id) {
    const SLook* look = FindLook(id);
    if (look == nullptr) return false;
    const QString styleName = QLatin1String(look->szStyle);
    // A new style object only when the style changes: the palette alone needs no new style.
    if (QApplication::style()->name().compare(styleName, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(styleName)) QApplication::setStyle(style);
    }
    QApplication::setPalette(LookPalette(*look));
    return true;
}

QIcon CVardekoApp::AppIcon() {
    return QIcon(QStringLiteral(":/icons/vardeko.svg"));
}

void CVardekoApp::ShowAboutBox(QWidget* parent) {
    // The dialog lives on the stack; its labels, button and layout are its children and go with it
    // when exec returns.
    QDialog box(parent);
    box.setObjectName(QStringLiteral("CAboutDlg"));
    box.setWindowTitle(QStringLiteral("关于Zel计量自动化上行规约调试软件"));
    box.setWindowIcon(AppIcon());
    auto* icon = new QLabel(&box);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    icon->setAccessibleName(QStringLiteral("图标"));
    auto* text = new QLabel(QStringLiteral("Zel计量自动化上行规约调试软件"), &box);
    auto* ok = new QPushButton(QStringLiteral("确定"), &box);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(row);
    // With SetFixedSize the box takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
}

CVardekoApp::~CVardekoApp() = default;

bool CVardekoApp::InitInstance() {
    m_pMainFrame = std::make_unique<CMainFrame>();
    // Run turns a false result here into exit status 1.
    if (!m_pMainFrame->Create()) return false;
    m_pMainFrame->show();
    return true;
}

int CVardekoApp::Run(int argc, char** argv) {
    // Options are read before QApplication exists, so help and version need no display, and a home
    // folder takes effect before it is filled.
    const int early = ReadOptions(argc, argv);
    if (early >= 0) return early;
    // A home folder of one's own (--home, VARDEKO_HOME) starts with the shipped catalogue and tree,
    // as an installed program's per-user folder does: without them the built-in tree would offer
    // items that the protocol's small catalogue cannot describe.
    const SHomeFill fill = FillHomeFolder(HomeDefaultFiles());
    // The home folder is filled before the application exists, and the result is reported only
    // once the main frame has been created.
    CVardekoApp app(argc, argv);
    if (!app.InitInstance()) return 1;
    app.GetMainFrame()->ReportHomeFill(fill);
    return app.exec();
}

std::vector<tstring> CVardekoApp::HomeDefaultFiles() {
    // These are the files FillHomeFolder copies into the home folder when they are absent there.
    return {L"dataset.xml", L"datalist.xml", L"menu.xml", L"datagroup.xml"};
}
