#include "app/COutputWnd.h"

#include "app/CDataParserDlg.h"
#include "platform/TraceLog.h"

COutputWnd::COutputWnd(QWidget* parent)
    : QWidget(parent),
      m_target(this, EWindowRole::Output, [this](std::vector<SLinkEvent>& batch) { HandleMessages(batch); }) {
    setObjectName(QStringLiteral("COutputWnd"));
    m_pParserDlg = new CDataParserDlg(this);
}

void COutputWnd::TraceLog(const char* operation, int line, const QString& message) {
    (void)message;
    WriteRunLog(L"%s(%d) pMain Is Null", operation, line);
}

COutputWnd::~COutputWnd() = default;

void COutputWnd::HandleMessages(std::vector<SLinkEvent>& batch) {
    (void)batch;
}
