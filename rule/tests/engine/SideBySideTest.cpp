// The engine on a real server over loopback: links are served side by side, so one link's work
// held up inside the engine (here a window that takes its time over one message of that link)
// does not delay another link's confirmation.

#include <condition_variable>
#include <mutex>

#include "EngineFixture.h"
#include "link/CIocpServer.h"
#include "link/tests/LinkTestSupport.h"

namespace {

using namespace linktest;

// An output window that keeps the poster waiting on one link's received frame until let go.
class CHoldingTarget : public CMessageTarget {
public:
    void PostMessage(UINT message, WPARAM wParam, LPARAM) override {
        if (message != WM_CLIENT_RECV || wParam != m_held.load()) return;
        std::unique_lock<std::mutex> guard(m_mutex);
        m_bEntered = true;
        m_cv.notify_all();
        m_cv.wait_for(guard, std::chrono::seconds(10), [this] { return m_bOpen; });
    }
    void Hold(CClientContext* ctx) { m_held = reinterpret_cast<WPARAM>(ctx); }
    bool WaitEntered() {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cv.wait_for(guard, std::chrono::seconds(5), [this] { return m_bEntered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bOpen = true;
        m_cv.notify_all();
    }

private:
    std::atomic<WPARAM> m_held{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

bool IsPositiveConfirmation(const bstring& frame) {
    return frame.size() == 25 && frame[14] == ZelFrame::kAfnConfirm &&
           frame.substr(16, 7) == Hex("00 00 00 00 00 E0 00");
}

TEST(SideBySide, ALinkHeldUpInTheEngineDelaysNoOtherLinksConfirmation) {
    CTempHome home(0);
    CRecordingTarget terminalList;
    CHoldingTarget output;
    CZelRule rule;
    rule.InitRule(&terminalList, &output, nullptr, nullptr, 1);
    CIocpServer server;
    server.SetIoContextPerWorker(0);  // one context: any free worker takes the next completion
    server.SetRule(&rule);
    ASSERT_EQ(server.StartServer(0), 1);
    const int port = server.GetListenPort(0);
    const int a = TcpClient("127.0.0.1", port);
    const int b = TcpClient("127.0.0.1", port);
    ASSERT_TRUE(WaitFor([&] { return server.GetClientManager().GetClientMap().Count() == 2; }));
    CClientContext* heldLink = server.IsClientExsit(IPort("127.0.0.1", LocalPort(a)));
    ASSERT_NE(heldLink, nullptr);
    output.Hold(heldLink);

    const bstring login = LoginFrame();
    ASSERT_EQ(::send(a, login.data(), login.size(), 0), static_cast<ssize_t>(login.size()));
    ASSERT_TRUE(output.WaitEntered());
    ASSERT_EQ(::send(b, login.data(), login.size(), 0), static_cast<ssize_t>(login.size()));
    EXPECT_TRUE(IsPositiveConfirmation(ReadExactly(b, 25, std::chrono::milliseconds(3000))))
        << "the other link's login waited for the held one";
    output.Open();
    EXPECT_TRUE(IsPositiveConfirmation(ReadExactly(a, 25)));
    server.StopServer();
    server.SetRule(nullptr);
    ::close(a);
    ::close(b);
}

}  // namespace
