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

const char* const kLookKey = "ApplicationLook";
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
    pal.setColor(QPalette::Light, window.lighter(118));
    pal.setColor(QPalette::Midlight, window.lighter(108));
    pal.setColor(QPalette::Mid, window.darker(135));
    pal.setColor(QPalette::Dark, window.darker(170));
    pal.setColor(QPalette::Disabled, QPalette::Base, window.lighter(110));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x808080));
    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 QColor(look.windowText).lightness() > 128 ? QColor(0xB0B0B0) : QColor(0x808080));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, pal.color(QPalette::Disabled, QPalette::WindowText));
    return pal;
}

}  // namespace

CVardekoApp::CVardekoApp(int& argc, char** argv) : QApplication(argc, argv) {
    setOrganizationName(QStringLiteral("Vardeko"));
    setApplicationName(QStringLiteral("Vardeko"));
    setWindowIcon(AppIcon());
}

int CVardekoApp::ReadApplicationLook() {
    const int id = QSettings().value(QLatin1String(kLookKey), kDefaultLook).toInt();
    return FindLook(id) != nullptr ? id : kDefaultLook;
}

void CVardekoApp::WriteApplicationLook(int id) {
    QSettings settings;
    settings.setValue(QLatin1String(kLookKey), id);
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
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
