#include "EngineFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/Home.h"
#include "platform/Text.h"

// The header is 68, the length twice (low byte first), then 68 again. The user data follows, then
// the checksum, then 16. For 10 bytes of user data the header is "68 0A 00 0A 00 68".
bstring WrapUserData(const bstring& user) {
    const std::size_t len = user.size();
    bstring frame{0x68,
                  static_cast<std::uint8_t>(len),
                  static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(len),
                  static_cast<std::uint8_t>(len >> 8),
                  0x68};
    frame += user;
    frame += ZelFrame::Checksum(frame, len);
    frame += 0x16;
    return frame;
}

// The user data is laid out as control, the six address bytes given as hex text, MSA, AFN, SEQ,
// then the unit from the DA on.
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

// Control 0xC9 sets DIR and PRM with function 9. AFN 0x02 with DI E0001000 is the login; the
// heartbeat below differs only in E0001001.
bstring LoginFrame(std::uint8_t seq) {
    return TerminalFrame(0xC9, kAddr1, 0x00, 0x02, seq, "00 00 00 10 00 E0");
}
bstring HeartbeatFrame(std::uint8_t seq) {
    return TerminalFrame(0xC9, kAddr1, 0x00, 0x02, seq, "00 00 01 10 00 E0");
}

// The rule is given this host so that it sends and releases links through it. Passing null only
// clears the host's own pointer.
void CFakeLinkHost::Attach(CRuleBase* rule) {
    m_pRule = rule;
    if (rule != nullptr) rule->SetLinkHost(this);
}

// Contexts stay in m_owned until the host is destroyed, so pointers handed out remain valid after
// a link is released. Release and ForEachLink compare each map key with the context's socket.
CClientContext* CFakeLinkHost::AddLink(int kind, const tstring& ip, int port) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const unsigned key = m_uNextKey++;
    m_owned.push_back(std::make_unique<CClientContext>(key, tstring()));
    CClientContext* ctx = m_owned.back().get();
    ctx->linkKind = kind;
    ctx->clientIp = ip;
    ctx->clientPort = port;
    m_links[key] = ctx;
    return ctx;
}

bool CFakeLinkHost::IsLive(CClientContext* ctx) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& entry : m_links)
        if (entry.second == ctx) return true;
    return false;
}

// A null or released context gets -1 and nothing is recorded.
int CFakeLinkHost::SendData(CClientContext* ctx, bstring frame) {
    if (ctx == nullptr || !IsLive(ctx)) return -1;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sent.push_back({ctx, std::move(frame)});
    return 0;
}

// The whole send buffer is drained under the context lock, one recorded frame per buffered frame.
// The host mutex is taken inside that lock, which fixes the order as context first, then host.
int CFakeLinkHost::SendData(CClientContext* ctx) {
    if (ctx == nullptr || !IsLive(ctx)) return -1;
    std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
    bstring frame;
    while (ctx->GetTopSendDataBuffer(frame) != 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sent.push_back({ctx, frame});
    }
    return 0;
}

// A context that is not registered under its socket gives 0, so a second release of the same link
// does nothing and returns 0.
int CFakeLinkHost::DisconnectAndReleaseClient(CClientContext* ctx, int, int flag) {
    if (ctx == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_links.find(ctx->socket);
        if (it == m_links.end() || it->second != ctx) return 0;
        m_links.erase(it);
    }
    // As the server does: reset before the rule hears of it.
    ctx->InitClient(kInvalidHandle, tstring());
    if (m_pRule != nullptr) m_pRule->OnDisconnect(ctx, flag);
    return 1;
}

// Matches the combined IP and port text that GetClientIPort gives, and returns the first link that
// matches.
CClientContext* CFakeLinkHost::IsClientExsit(const tstring& ipPort) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& entry : m_links)
        if (entry.second->GetClientIPort() == ipPort) return entry.second;
    return nullptr;
}

// The map is copied under the host lock, and visit runs without holding it, so the callback can
// send or release. A link whose socket no longer equals its key is skipped.
void CFakeLinkHost::ForEachLink(const std::function<void(CClientContext*)>& visit) {
    std::vector<std::pair<unsigned, CClientContext*>> links;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        links.assign(m_links.begin(), m_links.end());
    }
    for (const auto& [key, ctx] : links) {
        std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
        if (ctx->socket == key) visit(ctx);
    }
}

std::vector<CFakeLinkHost::SSent> CFakeLinkHost::Sent() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sent;
}

// Removes and returns the frames recorded for ctx. Frames recorded for other links keep their
// order.
std::vector<bstring> CFakeLinkHost::TakeSent(CClientContext* ctx) {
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

// Hands over everything posted so far and leaves the record empty. Count below only reads it.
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

// The folder is the path up to its last '/', so a path without a '/' creates no folder. An
// existing file is overwritten.
void WriteTextFile(const tstring& path, const std::string& content) {
    const std::size_t cut = path.find_last_of(L'/');
    if (cut != tstring::npos) EnsureFolder(path.substr(0, cut + 1));
    std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
    out << content;
}

// mkdtemp gives each test its own folder. The trailing '/' lets callers append paths such as
// config/Setting.ini, and the clock starts at 1000000.
void EngineTest::SetUp() {
    char pattern[] = "/tmp/engine-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    m_strHome = FromUtf8(made) + L"/";
    SetHomeFolder(m_strHome);
    m_rule.SetClock(m_clock);
    SetClock(1000000);
    m_host.Attach(&m_rule);
}

// If the folder cannot be removed, only a message is printed; the test does not fail.
void EngineTest::TearDown() {
    SetHomeFolder(L"");
    std::string command = "rm -rf '" + ToUtf8(m_strHome) + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", ToUtf8(m_strHome).c_str());
}

void EngineTest::WriteSettings(const std::string& lines) {
    // Every settings file starts with the [Vardeko] section header, so the lines given end up in
    // that section.
    WriteTextFile(m_strHome + L"config/Setting.ini", "[Vardeko]\n" + lines);
}

void EngineTest::InitRule() {
    // Only four targets reach the rule; m_dataShow is not passed, although LogIn empties it too.
    m_rule.InitRule(&m_terminalList, &m_output, &m_alarm, &m_task, 1);
}

CClientContext* EngineTest::Connect(int kind, const std::string& ip, int port) {
    CClientContext* ctx = m_host.AddLink(kind, FromUtf8(ip), port);
    std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
    m_rule.OnConnect(ctx);
    return ctx;
}

// The bytes are appended to the receive buffer and their count is set as the received length
// before OnRecv runs. OnRecv's result is returned.
int EngineTest::Receive(CClientContext* ctx, const bstring& bytes) {
    std::lock_guard<std::recursive_mutex> guard(ctx->GetLock());
    ctx->AddDataToRecvBuffer(bytes);
    ctx->SetRecvDataLen(static_cast<int>(bytes.size()));
    return m_rule.OnRecv(ctx);
}

int EngineTest::Tick(CClientContext* ctx) {
    std::lock_guard<std::recursive_mutex> ctxGuard(ctx->GetLock());
    m_rule.OnPreTick(ctx);
    return m_rule.OnTick(ctx);
}

// The clock moves one second before each tick; from 1000000, RunFor(ctx, 3) ticks at 1000001,
// 1000002 and 1000003.
void EngineTest::RunFor(CClientContext* ctx, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        SetClock(Clock() + 1);
        Tick(ctx);
    }
}

// After the login succeeds, the frames sent to this link and the messages posted to all five
// targets are discarded, so the test's checks see only what follows.
void EngineTest::LogIn(CClientContext* ctx) {
    Receive(ctx, LoginFrame());
    ASSERT_EQ(ctx->IsLogin(), 1);
    m_host.TakeSent(ctx);
    for (CRecordingTarget* target : {&m_terminalList, &m_output, &m_alarm, &m_task, &m_dataShow}) target->Take();
}
