#include "EngineFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/Home.h"
#include "platform/Text.h"

bstring WrapUserData(const bstring& user) {
    const std::size_t len = user.size();
    bstring frame{0x68, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), 0x68};
    frame += user;
    frame += ZelFrame::Checksum(frame, len);
    frame += 0x16;
    return frame;
}

bstring TerminalFrame(std::uint8_t ctrl, const std::string& address, std::uint8_t msa, std::uint8_t afn,
                      std::uint8_t seq, const std::string& fromDa) {
    bstring user{ctrl};
    user += Hex(address);
    user += msa;
    user += afn;
    user += seq;
    user += Hex(fromDa);
    return WrapUserData(user);
}

bstring LoginFrame(std::uint8_t seq) { return TerminalFrame(0xC9, kAddr1, 0x00, 0x02, seq, "00 00 00 10 00 E0"); }
bstring HeartbeatFrame(std::uint8_t seq) { return TerminalFrame(0xC9, kAddr1, 0x00, 0x02, seq, "00 00 01 10 00 E0"); }

int CRecordingServer::SendData(CClientContext* ctx, bstring frame) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sent.push_back({ctx, std::move(frame)});
    return 0;
}

std::vector<CRecordingServer::SSent> CRecordingServer::Sent() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sent;
}

std::vector<bstring> CRecordingServer::TakeSent(CClientContext* ctx) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<bstring> frames;
    std::vector<SSent> rest;
    for (auto& sent : m_sent) {
        if (sent.ctx == ctx)
            frames.push_back(sent.frame);
        else
            rest.push_back(sent);
    }
    m_sent.swap(rest);
    return frames;
}

void CRecordingTarget::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_posted.push_back({message, wParam, lParam});
}

std::vector<CRecordingTarget::SPosted> CRecordingTarget::Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<SPosted> out;
    out.swap(m_posted);
    return out;
}

int CRecordingTarget::Count(UINT message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int count = 0;
    for (const auto& posted : m_posted) count += posted.message == message ? 1 : 0;
    return count;
}

void WriteTextFile(const tstring& path, const std::string& content) {
    const std::size_t cut = path.find_last_of(L'/');
    if (cut != tstring::npos) EnsureFolder(path.substr(0, cut + 1));
    std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
    out << content;
}

void EngineTest::SetUp() {
    char pattern[] = "/tmp/engine-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    m_strHome = FromUtf8(made) + L"/";
    SetHomeFolder(m_strHome);
    m_tSavedClock = CTaskList::m_tSoftTimer.load();
    SetClock(1000000);
    m_server.SetRule(&m_rule);
}

void EngineTest::TearDown() {
    m_server.SetRule(nullptr);
    SetHomeFolder(L"");
    CTaskList::m_tSoftTimer = m_tSavedClock;
    std::string command = "rm -rf '" + ToUtf8(m_strHome) + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", ToUtf8(m_strHome).c_str());
}

void EngineTest::WriteSettings(const std::string& lines) {
    WriteTextFile(m_strHome + L"config/Setting.ini", "[Vardeko]\n" + lines);
}

void EngineTest::InitRule() { m_rule.InitRule(&m_terminalList, &m_output, &m_alarm, &m_task, 1); }

CClientContext* EngineTest::Connect(int kind, const std::string& ip, int port) {
    CClientContext* ctx = m_server.GetClientManager().AllocateClient(m_uNextKey++, 1);
    if (ctx == nullptr) return nullptr;
    ctx->linkKind = kind;
    m_server.GetClientManager().GetClientMap().SetClientAddress(ctx, FromUtf8(ip), port);
    std::lock_guard<std::recursive_mutex> guard(m_server.GetLock());
    m_rule.OnConnect(ctx);
    return ctx;
}

int EngineTest::Receive(CClientContext* ctx, const bstring& bytes) {
    std::lock_guard<std::recursive_mutex> guard(m_server.GetLock());
    ctx->AddDataToRecvBuffer(bytes);
    ctx->SetRecvDataLen(static_cast<int>(bytes.size()));
    return m_rule.OnRecv(ctx);
}

int EngineTest::Tick(CClientContext* ctx) {
    std::lock_guard<std::recursive_mutex> guard(m_server.GetLock());
    std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
    m_rule.OnPreTick(ctx);
    return m_rule.OnTick(ctx);
}

void EngineTest::RunFor(CClientContext* ctx, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        SetClock(Clock() + 1);
        Tick(ctx);
    }
}

void EngineTest::LogIn(CClientContext* ctx) {
    Receive(ctx, LoginFrame());
    ASSERT_EQ(ctx->IsLogin(), 1);
    m_server.TakeSent(ctx);
    for (CRecordingTarget* target : {&m_terminalList, &m_output, &m_alarm, &m_task, &m_dataShow}) target->Take();
}
