#include "app/CAnswerWalk.h"

#include "app/AppUtil.h"
#include "app/WorkbenchGrid.h"
#include "app/widgets/CSAPropertyGridCtrl.h"

CAnswerWalk::CAnswerWalk(IAnswerHost* host) : m_pHost(host) {}

CAnswerWalk::~CAnswerWalk() = default;

void CAnswerWalk::OnClientRecv(CSAPropertyGridCtrl* grid, const SLinkEvent& event) {
    // The handlers by AFN come with the answer walk; until then an answer only finds its group.
    (void)grid;
    (void)event;
}
