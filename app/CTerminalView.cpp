#include "app/CTerminalView.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include <mutex>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "app/CMainFrame.h"
#include "app/CTerminalListModel.h"
#include "app/widgets/CReportListView.h"
#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"

namespace {

CTerminalListModel::SLinkTexts LinkTexts(const SLinkEvent& e) {
    CTerminalListModel::SLinkTexts texts;
    texts.pLink = e.pLink;
    texts.strKey = App::FromTString(e.strKey);
    texts.strName = App::FromTString(e.strName);
    texts.strCounts = App::FromTString(e.strCounts);
    return texts;
}

}  // namespace

CTerminalView::CTerminalView(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::TerminalList, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("CTerminalView"));
    m_pModel = new CTerminalListModel(this);
    m_pList = new CReportListView(this);
    m_pList->setObjectName(QStringLiteral("TerminalList"));
    m_pList->setAccessibleName(QStringLiteral("终端"));
    m_pList->setModel(m_pModel);
    m_pList->horizontalHeader()->hide();
    m_pList->SetColumnWidths({140, 85});
    m_pList->SetPlaceholderText(QStringLiteral("请等待终端连接后操作"));
    m_pList->setItemDelegateForColumn(0, new CUpperCaseEditDelegate(m_pList));
    m_pList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::SelectedClicked);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pList);
    // Queued: the answer to an edit may be a message box, which must not open while the editor
    // is still closing.
    connect(m_pModel, &CTerminalListModel::NameEdited, this, &CTerminalView::OnNameEdited, Qt::QueuedConnection);
}

CTerminalView::~CTerminalView() = default;

void CTerminalView::HandleMessages(std::vector<SLinkEvent>& batch) {
    int markIp = -1;  // read once per batch, when a row is searched for
    for (const SLinkEvent& e : batch) {
        if (e.message == WM_CLIENT_DISCONNECT_ALL) {
            m_pModel->DropAll();
            continue;
        }
        if (!e.bHaveLink) continue;
        if (e.message == WM_CLIENT_CONNECT || e.message == WM_CLIENT_RECV || e.message == WM_CLIENT_LOGIN) {
            // An outgoing TCP link that must log in shows up with its login, not before.
            if (e.message != WM_CLIENT_LOGIN && e.bNeedsLogin) continue;
            if (markIp < 0) markIp = App::ReadSettingInt(QStringLiteral("MarkIP"), 1);
            m_pModel->TakeLink(LinkTexts(e), markIp);
        } else if (e.message == WM_CLIENT_DISCONNECT) {
            m_pModel->DropLink(e.pLink, App::FromTString(e.strKey),
                               e.lParam != 0 ? CTerminalListModel::kLostColour : CTerminalListModel::kStoppedColour);
        } else if (e.message == WM_CLIENT_HEARDBEAT || e.message == WM_CLIENT_SEND_PART) {
            m_pModel->SetCounts(e.pLink, App::FromTString(e.strKey), App::FromTString(e.strCounts));
        }
    }
    m_pModel->FlushChanges();
}

int CTerminalView::GetLoginTerminals(std::vector<tstring>& keys, int mode) const {
    return m_pModel->GetLoginTerminals(keys, mode);
}

void CTerminalView::SetCheckClient(const tstring& linkKey) {
    m_pModel->SetCheckClient(App::FromTString(linkKey));
}

void CTerminalView::OnNameEdited(int row, const QString& oldName) {
    if (row < 0 || row >= m_pModel->Count()) return;
    const STerminalRow r = m_pModel->Row(row);
    // A row without a link keeps what was typed: it names the terminal the row waits for.
    if (r.pLink == nullptr) return;
    const CAddrType address(App::ToTString(r.strName));
    QString restore = oldName;
    bool set = false;
    if (CMainFrame* frame = App::FindMainFrame(this)) {
        // As a step of the link: it cannot be released, nor its login handled, before its
        // identity is set.
        frame->GetServer().WithLink(App::ToTString(r.strKey), [&](CClientContext* ctx) {
            if (ctx != r.pLink) return;
            if (address.IsValid()) {
                ctx->SetClientID(address.GetString());
                set = true;
            } else {
                restore = App::FromTString(ctx->GetClientIDorIPort());
            }
        });
    }
    if (set) {
        m_pModel->SetRowName(row, App::FromTString(address.GetString()));
        return;
    }
    App::MessageBox(this, QStringLiteral("设置无效"));
    m_pModel->SetRowName(row, restore);
}
