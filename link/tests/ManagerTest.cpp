/*
 * Covers the two tables behind the link layer: CClientMap keeps contexts under integer keys and
 * indexes them by IP text and by "ip:port" text, and CClientManager pools released contexts and
 * I/O records for reuse. The map tests check that each text lookup answers the context with the
 * smallest key, and that the indexes follow address changes and removals. The manager tests check
 * what a release resets and what it keeps. They also check that reuse is first released, first
 * reused, so a pool never grows while it holds a free item.
 */
#include <gtest/gtest.h>

#include "link/CClientManager.h"

namespace {

// Allocates a context under `key` and gives it an address through the manager's own map, so the IP
// and ip:port indexes know about it.
CClientContext* MakeLink(CClientManager& manager, unsigned key, const wchar_t* ip, int port) {
    CClientContext* ctx = manager.AllocateClient(key, 1);
    manager.GetClientMap().SetClientAddress(ctx, ip, port);
    return ctx;
}

// Only the key decides a clash. A second AddClient on key 5 returns the first context and does not
// touch the newcomer, which keeps its invalid handle. RemoveClient's second argument picks the
// outcome: 0 returns the context still open, and 1 closes and destroys it and returns nullptr.
TEST(ClientMap, AddFindRemove) {
    CClientMap map;
    auto* first = new CClientContext(kInvalidHandle, L"");
    auto* second = new CClientContext(kInvalidHandle, L"");
    EXPECT_EQ(map.AddClient(5, nullptr), nullptr);
    EXPECT_EQ(map.AddClient(5, first), first);
    EXPECT_EQ(first->socket, 5u);
    EXPECT_EQ(map.AddClient(5, second), first);  // key taken: the earlier context, map unchanged
    EXPECT_EQ(second->socket, kInvalidHandle);
    EXPECT_EQ(map.FindClient(5), first);
    EXPECT_EQ(map.RemoveClient(6, 0), nullptr);
    EXPECT_EQ(map.RemoveClient(5, 0), first);  // handed back still open
    EXPECT_EQ(first->socket, 5u);
    EXPECT_EQ(map.FindClient(5), nullptr);
    EXPECT_EQ(map.AddClient(0, first), first);   // 0 is a valid handle
    EXPECT_EQ(map.RemoveClient(0, 1), nullptr);  // closed and destroyed
    EXPECT_EQ(map.Count(), 0u);
    // `second` never entered the map, so the test still owns it; `first` was destroyed by
    // RemoveClient(0, 1).
    delete second;
}

TEST(ClientMap, TextLookupsAnswerTheFirstLinkInKeyOrder) {
    CClientManager manager;
    CClientMap& map = manager.GetClientMap();
    CClientContext* high = MakeLink(manager, 30, L"127.0.0.2", 4001);
    CClientContext* low = MakeLink(manager, 10, L"127.0.0.2", 4002);
    CClientContext* other = MakeLink(manager, 20, L"127.0.0.3", 4001);
    CClientContext* twin = MakeLink(manager, 40, L"127.0.0.3", 4001);

    EXPECT_EQ(map.IsClientIPExsit(L"127.0.0.2"), low);
    EXPECT_EQ(map.IsClientIPExsit(L"127.0.0.3"), other);
    EXPECT_EQ(map.IsClientIPExsit(L"127.0.0.4"), nullptr);
    EXPECT_EQ(map.FindClientIPort(L"127.0.0.2:4001"), high);
    EXPECT_EQ(map.IsClientExsit(L"127.0.0.3:4001"), other);
    EXPECT_EQ(map.FindClientIPort(L"127.0.0.2:400"), nullptr);  // exact text only
    // SetClientID works by key: it returns the renamed context, or nullptr for a key that is not
    // in the map, such as 99.
    EXPECT_EQ(map.SetClientID(20, L"T1"), other);
    EXPECT_EQ(other->GetClientID(), L"T1");
    EXPECT_EQ(map.SetClientID(99, L"T1"), nullptr);

    map.SetClientAddress(low, L"127.0.0.9", 1);  // the index follows an address change
    EXPECT_EQ(map.IsClientIPExsit(L"127.0.0.2"), high);
    EXPECT_EQ(map.FindClientIPort(L"127.0.0.9:1"), low);

    // With argument 0 the context comes back open and leaves every index, so `twin` (key 40, same
    // text) answers next. The test then owns `other` and deletes it.
    EXPECT_EQ(map.RemoveClientIPort(L"127.0.0.3:4001", 0), other);
    EXPECT_EQ(map.IsClientExsit(L"127.0.0.3:4001"), twin);
    delete other;

    map.RemoveTopClient();  // the smallest key: `low`
    EXPECT_EQ(map.FindClient(10), nullptr);
    EXPECT_EQ(map.FindClientIPort(L"127.0.0.9:1"), nullptr);
    map.CleanAllClient();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.IsClientIPExsit(L"127.0.0.2"), nullptr);
}

// ReleaseClient returns 1 only when it actually releases. A null context or a second release
// returns 0 and changes no count.
TEST(ClientManager, ReleasedContextsAreResetAndReusedOldestFirst) {
    CClientManager manager;
    CClientContext* a = MakeLink(manager, 0, L"127.0.0.2", 1);
    CClientContext* b = MakeLink(manager, 1, L"127.0.0.3", 1);
    a->SetLogin(1);
    a->GetPassiveSeqID(1);
    a->AddFrameToAllRecvList(bstring{1});

    EXPECT_EQ(manager.ReleaseClient(nullptr, 0), 0);
    EXPECT_EQ(manager.ReleaseClient(a, 0), 1);  // handle 0 is a live link
    EXPECT_EQ(a->socket, kInvalidHandle);
    EXPECT_EQ(a->IsLogin(), 0);
    EXPECT_EQ(a->GetPassiveSeqID(0), 0xFF);
    EXPECT_TRUE(a->recvList.empty());
    EXPECT_EQ(a->GetClientIP(), L"127.0.0.2");  // the lost link is still described
    EXPECT_EQ(manager.ReleaseClient(a, 0), 0);  // already released: nothing changes
    // The repeated release of `a` did not add it to the free pool a second time.
    EXPECT_EQ(manager.FreeClientCount(), 1u);
    EXPECT_EQ(manager.ReleaseClient(b, 1), 1);
    EXPECT_EQ(manager.GetClientMap().Count(), 0u);
    EXPECT_EQ(manager.FindClientByIP(L"127.0.0.2"), nullptr);

    // The pool hands back contexts in release order: `a` first, and its socket becomes the new key
    // 7.
    EXPECT_EQ(manager.AllocateClient(7, 0), a);  // least recently released first
    EXPECT_EQ(a->socket, 7u);
    // With second argument 1, the call does not take the pooled `b`; it makes a new context, which
    // is why ClientsMade reaches 3 (a, b, fresh).
    CClientContext* fresh = manager.AllocateClient(8, 1);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(manager.AllocateClient(9, 0), b);
    EXPECT_EQ(manager.ClientsMade(), 3u);
    EXPECT_EQ(manager.GetClientMap().Count(), 3u);
}

// Records come back in release order (a, b, c). Reuse gives each one a new id and the requested op
// type, clears its data, sets the buffer length back to kIoBufferSize over its own storage, and
// invalidates acceptSocket.
TEST(ClientManager, RecordsAreReusedInReleaseOrderWithNewIds) {
    CClientManager manager;
    CClientOverData* a = manager.AllocateOverData(kOpRecv);
    CClientOverData* b = manager.AllocateOverData(kOpSend);
    CClientOverData* c = manager.AllocateOverData(kOpAccept);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(manager.InFlightOverDataCount(), 3u);
    const int oldId = a->id;
    a->data[0] = 0x55;
    a->buffer.len = 3;
    manager.ReleaseOverData(a);
    manager.ReleaseOverData(b);
    manager.ReleaseOverData(c);
    manager.ReleaseOverData(nullptr);
    EXPECT_EQ(manager.InFlightOverDataCount(), 0u);
    EXPECT_EQ(manager.FreeOverDataCount(), 3u);

    EXPECT_EQ(manager.AllocateOverData(kOpPreSend), a);
    EXPECT_EQ(manager.AllocateOverData(kOpInit), b);
    EXPECT_EQ(manager.AllocateOverData(kOpRecv), c);
    EXPECT_NE(a->id, oldId);
    EXPECT_EQ(a->opType, kOpPreSend);
    EXPECT_EQ(a->data[0], 0);
    EXPECT_EQ(a->buffer.len, static_cast<std::uint32_t>(kIoBufferSize));
    EXPECT_EQ(a->buffer.buf, a->data);
    EXPECT_EQ(a->acceptSocket, kInvalidHandle);
    EXPECT_EQ(manager.OverDataMade(), 3u);
    EXPECT_EQ(manager.InFlightOverDataCount(), 3u);
    // ReleaseAll empties both lists, the records in flight and the free ones.
    manager.ReleaseAll();
    EXPECT_EQ(manager.InFlightOverDataCount(), 0u);
    EXPECT_EQ(manager.FreeOverDataCount(), 0u);
}

}  // namespace
