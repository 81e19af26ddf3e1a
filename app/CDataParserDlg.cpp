/*
 * A modeless dialog that describes frames. OnParse normalises the typed text and reads it as hex
 * through CCommDataType. It then describes the bytes with CFrameParser against the catalogue
 * chosen by DataSetManager. It wraps the result with WriteParserPage and shows it through
 * LoadPage. ShowPage shows a page file written elsewhere. Both paths set m_strPath, which is the
 * file that LoadPage and OnRefresh read. The edit's focus is watched by eventFilter so that its
 * text is selected on entry.
 */
#include "app/CDataParserDlg.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppUtil.h"
#include "app/CMainFrame.h"
#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/CZelRule.h"

namespace {

const char* const kAskForFrame = "请输入报文【格式 00 23 e2...】";
const char* const kInvalidFrame = "输入报文无效，请输入报文【格式 00 23 e2...】";
// The browser draws a rule in its background colour, and ignores the colour attribute.
const char* const kPageStyle = "hr { background-color: blue; }";

// Contiguous hex gets a space after every two characters.
QString SpacedHex(const QString& text) {
    // Reserves one space per two characters plus one, for example "6823E2" becomes "68 23 E2".
    QString spaced;
    spaced.reserve(text.size() + text.size() / 2 + 1);
    for (int i = 0; i < text.size(); i += 2) spaced += text.mid(i, 2) + QLatin1Char(' ');
    return spaced.trimmed();
}

}  // namespace

CDataParserDlg::CDataParserDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CDataParserDlg"));
    setWindowTitle(QStringLiteral("报文解析"));
    // Modeless, so the main window stays usable while descriptions are shown.
    setModal(false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    m_pEdit = new QLineEdit;
    m_pEdit->setObjectName(QStringLiteral("edit1001"));
    m_pEdit->setAccessibleName(QStringLiteral("报文"));
    m_pEdit->setPlaceholderText(QStringLiteral("00 23 e2..."));
    // Routes the edit's events through eventFilter below.
    m_pEdit->installEventFilter(this);
    m_pParse = new QPushButton(QStringLiteral("解析"));
    m_pRefresh = new QPushButton(QStringLiteral("刷新"));
    for (QPushButton* button : {m_pParse, m_pRefresh}) button->setFixedWidth(60);
    m_pParse->setDefault(true);  // Enter in the edit parses
    // With auto-default off, focusing Refresh does not take Enter away from Parse.
    m_pRefresh->setAutoDefault(false);
    m_pBrowser = new QTextBrowser;
    m_pBrowser->setObjectName(QStringLiteral("browser1000"));
    m_pBrowser->setAccessibleName(QStringLiteral("报文解析结果"));
    // Clicking a link in a description does not replace the page.
    m_pBrowser->setOpenLinks(false);
    m_pBrowser->document()->setDefaultStyleSheet(QString::fromUtf8(kPageStyle));

    auto* top = new QHBoxLayout;
    top->setSpacing(3);
    top->addWidget(m_pEdit, 1);
    top->addWidget(m_pParse);
    top->addWidget(m_pRefresh);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_pBrowser, 1);
    resize(760, 540);

    connect(m_pParse, &QPushButton::clicked, this, &CDataParserDlg::OnParse);
    connect(m_pRefresh, &QPushButton::clicked, this, &CDataParserDlg::OnRefresh);
}

CDataParserDlg::~CDataParserDlg() = default;

void CDataParserDlg::ShowPage(const QString& path) {
    m_strPath = path;
    LoadPage();
    // The dialog is centred only when first shown, so later calls keep wherever the user moved it.
    if (!isVisible()) {
        if (QWidget* parent = parentWidget()) {
            const QRect area = parent->window()->frameGeometry();
            // For example, a main window of 1000x800 at 0,0 has centre (500,400), and a 760x540
            // dialog's rect centre is (379,269), so the dialog moves to (121,131).
            move(area.center() - rect().center());
        }
    }
    // showNormal also restores the dialog when it was minimised.
    showNormal();
    raise();
    activateWindow();
}

void CDataParserDlg::OnParse() {
    QString text = m_pEdit->text();
    // Only a truly empty edit gets this prompt. Text of blanks alone trims to nothing and is
    // refused further down as invalid.
    if (text.isEmpty()) {
        App::MessageBox(this, QString::fromUtf8(kAskForFrame));
        return;
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    // The edit shows the normalised text even when the parse is refused.
    m_pEdit->setText(text);
    if (!text.contains(QLatin1Char(' '))) {
        text = SpacedHex(text);
        m_pEdit->setText(text);
    }

    // Bytes in the order typed.
    CCommDataType codec;
    codec.SetEndian(0);
    codec.SetString(App::ToTString(text));
    const bstring frame = codec.GetData();
    // Bytes that are no frame at all describe nothing: refused like text that is no hex.
    const CFrameParser parser(codec.IsValid() ? frame : bstring(), DataSetManager());
    // Refused in three cases: text that is not hex, no bytes, or bytes the parser gives no
    // description for.
    if (!codec.IsValid() || frame.empty() || parser.GetParseDetail().empty()) {
        App::MessageBox(this, QString::fromUtf8(kInvalidFrame));
        return;
    }

    const QString fragment =
        QStringLiteral("<br><h3>%1</h3>%2").arg(text.toHtmlEscaped(), App::FromTString(parser.GetParseDetail()));
    const QString path = App::WriteParserPage(fragment);
    if (path.isEmpty()) {
        // The page file cannot be written: the description is shown all the same.
        m_strPath.clear();
        m_pBrowser->setHtml(fragment);
        return;
    }
    m_strPath = path;
    LoadPage();
}

void CDataParserDlg::OnRefresh() {
    if (!m_strPath.isEmpty()) LoadPage();
}

bool CDataParserDlg::eventFilter(QObject* watched, QEvent* event) {
    // After the click that gave the focus has placed the cursor.
    if (watched == m_pEdit && event->type() == QEvent::FocusIn) QTimer::singleShot(0, m_pEdit, &QLineEdit::selectAll);
    return QDialog::eventFilter(watched, event);
}

CDataSetManager* CDataParserDlg::DataSetManager() {
    // A manager set by SetDataSetManager takes precedence over any search.
    if (m_pManager != nullptr) return m_pManager;
    // A main frame that has no rule engine does not stop the search, which goes on to its own
    // parents.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* frame = qobject_cast<CMainFrame*>(w))
            if (frame->GetRule() != nullptr) return frame->GetRule()->GetDataSetManager();
    // The dialog's own catalogue is created and loaded once, then kept for the dialog's lifetime.
    if (!m_pOwnManager) {
        m_pOwnManager = std::make_unique<CDataSetManager>();
        m_pOwnManager->LoadDataListSet(1);
    }
    return m_pOwnManager.get();
}

void CDataParserDlg::LoadPage() {
    QFile file(m_strPath);
    QString page;
    // A page file that cannot be opened shows as an empty page.
    if (file.open(QIODevice::ReadOnly)) page = App::FromTString(DecodeTextFile(file.readAll().toStdString()));
    // Relative references in the page resolve from the page file's folder.
    m_pBrowser->setSearchPaths({QFileInfo(m_strPath).absolutePath()});
    m_pBrowser->setHtml(page);
}
