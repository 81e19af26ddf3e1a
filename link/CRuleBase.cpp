/*
 * Defaults of the rule: the notifications do nothing, OnInit and the two tick calls answer 0, and
 * OnRecv and OnSend answer -1.
 */
#include "link/CRuleBase.h"

#include "link/CIocpServer.h"

CRuleBase::~CRuleBase() = default;

void CRuleBase::OnConnect(CClientContext*) {}
void CRuleBase::OnDisconnect(CClientContext*, int) {}
void CRuleBase::OnDisconnectAll() {}
int CRuleBase::OnInit(CClientContext*) {
    return 0;
}
int CRuleBase::OnPreTick(CClientContext*) {
    return 0;
}
int CRuleBase::OnTick(CClientContext*) {
    return 0;
}
int CRuleBase::OnRecv(CClientContext*) {
    return -1;
}
int CRuleBase::OnSend(CClientContext*) {
    return -1;
}

void CRuleBase::SetIocpServer(CIocpServer* server) {
    m_pIocpServer = server;
    m_pLinkHost = server;
}

// Clears the server pointer, so GetIocpServer answers null while another host drives the rule.
void CRuleBase::SetLinkHost(CLinkHost* host) {
    m_pIocpServer = nullptr;
    m_pLinkHost = host;
}
