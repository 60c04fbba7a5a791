// Our Winsock over loopback sockets: start-up, error codes, and WSAAsyncSelect's notifications
// with Winsock's re-enabling rules, seen through a message-only window.
#include "Platform/Winsock/Winsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace win;

namespace {

// The message WSAAsyncSelect is asked to post in every test of the fixture. It lies above WM_USER,
// the range left to a window class for its own messages, so it can't be mistaken for a system
// message.
constexpr UINT kMessage = WM_USER + 0x105;

// One notification taken apart: wParam carries the socket, the low word of lParam the FD_ event
// and the high word its error, 0 on success.
struct Note {
    SOCKET socket;
    int event;
    int error;
};
// Global because the window procedure gets no pointer to the fixture. It is filled only while Pump
// dispatches on the test's own thread, so it needs no lock.
std::vector<Note> g_notes;

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMessage) {
        g_notes.push_back({static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WinsockTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
    // window_ starts as nullptr.
    void SetUp() override {
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"WinsockTestWindow";
        RegisterClassExW(&windowClass);
        // HWND_MESSAGE as parent gives a window that is never shown and gets no broadcasts, yet
        // still takes posted messages.
        window_ = CreateWindowExW(0, u"WinsockTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // The vector outlives each fixture, so notes left by an earlier test must go.
        g_notes.clear();
    }
    void TearDown() override {
        // The window goes before its class, since a class can't be unregistered while a window of
        // it exists.
        DestroyWindow(window_);
        UnregisterClassW(u"WinsockTestWindow", nullptr);
        WSACleanup();
    }

    // Empties the window's queue without blocking. DispatchMessageW returns after Procedure has
    // run, so g_notes is up to date when this returns.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // The notes of one socket that come within a bounded number of pumps, waiting for the first.
    std::vector<int> EventsOf(SOCKET socket, bool wait = true) {
        std::vector<int> events;
        // With its pause of 1 ms a round, 2000 rounds allow at least two seconds for a first
        // event; 3 rounds are enough to see that nothing comes. An empty result after waiting
        // means a timeout.
        for (int round = 0; round < (wait ? 2000 : 3); ++round) {
            Pump();
            for (const Note& n : g_notes)
                if (n.socket == socket) events.push_back(n.event);
            // Notes of other sockets are dropped too, so an event another socket got during these
            // rounds can't be asked for later.
            g_notes.clear();
            if (!events.empty()) {
                Pump();  // anything due at the same time
                for (const Note& n : g_notes)
                    if (n.socket == socket) events.push_back(n.event);
                g_notes.clear();
                break;
            }
            // A pause longer than the layer's poll interval, so that every round polls (also when
            // the check is that nothing comes).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return events;
    }

    // A listener on 127.0.0.1 at a free port.
    SOCKET Listen(int* port) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0 from the value initialisation, which lets bind pick a free one;
        // getsockname then tells which it was.
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used
        // in a function that returns one.
        EXPECT_EQ(bind(s, reinterpret_cast<SOCKADDR*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(s, SOMAXCONN), 0);
        int length = sizeof address;
        EXPECT_EQ(getsockname(s, reinterpret_cast<SOCKADDR*>(&address), &length), 0);
        *port = ntohs(address.sin_port);
        return s;
    }
    SOCKADDR_IN Loopback(int port) {
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<win::u_short>(port));
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        return address;
    }
    // A blocking client connected to a listener of its own, and the accepted server end.
    struct Connection {
        SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    };
    // Both ends can be set up on one thread because connect completes once the connection is in
    // the listener's backlog, before accept is called. The caller closes all three sockets.
    Connection Connect() {
        Connection c;
        int port;
        c.listener = Listen(&port);
        c.client = socket(AF_INET, SOCK_STREAM, 0);
        SOCKADDR_IN address = Loopback(port);
        const int connected = connect(c.client, reinterpret_cast<SOCKADDR*>(&address), sizeof address);
        EXPECT_EQ(connected, 0);
        // Accepting after a failed connect would block for good, as nothing would be pending;
        // server then stays INVALID_SOCKET for the caller to check.
        if (connected == 0) c.server = accept(c.listener, nullptr, nullptr);
        EXPECT_NE(c.server, INVALID_SOCKET);
        return c;
    }

    WSADATA data_;
    HWND window_ = nullptr;
};

// Not a TEST_F, as the fixture's SetUp would already have called WSAStartup and the first calls
// here must fail without it.
TEST(WinsockStartTest, CallsNeedAStartUpAndErrorsAreWinsocks) {
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    WSADATA data;
    // MAKEWORD puts the major version in the low byte, so this asks for 0.1. WSAStartup returns
    // its error directly instead of through WSAGetLastError.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 1), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    char byte;
    EXPECT_EQ(recv(12345, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    // The result is in network order: on a little-endian machine htons gives 0x010A and 0x0302,
    // which make 0x0302010A, stored as the bytes 10, 1, 2, 3.
    EXPECT_EQ(inet_addr("10.1.2.3"), htons(0x0A01) | static_cast<win::u_long>(htons(0x0203)) << 16);
    EXPECT_EQ(inet_addr("not an address"), INADDR_NONE);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST_F(WinsockTest, NotificationsFollowTheReEnablingRules) {
    int port;
    SOCKET listener = Listen(&port);
    ASSERT_EQ(WSAAsyncSelect(listener, window_, kMessage, FD_ACCEPT), 0);
    // A client connecting without notifications (blocking).
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN address = Loopback(port);
    ASSERT_EQ(connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof address), 0);
    EXPECT_EQ(EventsOf(listener), std::vector<int>{FD_ACCEPT});
    SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(second, reinterpret_cast<SOCKADDR*>(&address), sizeof address), 0);
    EXPECT_TRUE(EventsOf(listener, false).empty()) << "no FD_ACCEPT again before an accept";

    SOCKADDR_IN peer{};
    int length = sizeof peer;
    // Taking the first connection re-enables FD_ACCEPT, and since the second is still in the
    // backlog it is posted again at once.
    SOCKET server = accept(listener, reinterpret_cast<SOCKADDR*>(&peer), &length);
    ASSERT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(EventsOf(listener), std::vector<int>{FD_ACCEPT}) << "the second connection, after the accept";

    ASSERT_EQ(WSAAsyncSelect(server, window_, kMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    // FD_WRITE comes straight away because the send buffer has room; FD_READ doesn't, as the
    // client has sent nothing yet.
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_WRITE});
    char buffer[16];
    // WSAAsyncSelect has made the socket non-blocking, so an empty recv fails here instead of
    // hanging.
    EXPECT_EQ(recv(server, buffer, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_EQ(send(client, "0123456789", 10, 0), 10);
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_READ});
    EXPECT_TRUE(EventsOf(server, false).empty()) << "FD_READ waits for a recv";
    // Four of the ten bytes are taken and six remain, so this recv brings FD_READ again; the next
    // takes all six and leaves nothing to report.
    ASSERT_EQ(recv(server, buffer, 4, 0), 4);
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_READ}) << "data remain after the recv";
    ASSERT_EQ(recv(server, buffer, 16, 0), 6);
    EXPECT_TRUE(EventsOf(server, false).empty());

    // A peek that finds fewer bytes than it asked for waits for more.
    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_READ});
    ASSERT_EQ(recv(server, buffer, 4, MSG_PEEK), 2);
    EXPECT_TRUE(EventsOf(server, false).empty());
    ASSERT_EQ(send(client, "cd", 2, 0), 2);
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_READ});
    // All four bytes are still there, which shows that the peek removed none of them.
    ASSERT_EQ(recv(server, buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    // The close comes once, after the bytes before it have been offered.
    ASSERT_EQ(send(client, "z", 1, 0), 1);
    ASSERT_EQ(closesocket(client), 0);
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_READ});
    ASSERT_EQ(recv(server, buffer, 16, 0), 1);
    // FD_CLOSE was held back while "z" was unread; the recv that took it let the close through.
    EXPECT_EQ(EventsOf(server), std::vector<int>{FD_CLOSE});
    EXPECT_TRUE(EventsOf(server, false).empty());
    EXPECT_EQ(recv(server, buffer, 16, 0), 0);

    closesocket(second);
    closesocket(server);
    closesocket(listener);
}

TEST_F(WinsockTest, ANonBlockingConnectCompletesWithFdConnect) {
    int port;
    SOCKET listener = Listen(&port);
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kMessage, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
    SOCKADDR_IN address = Loopback(port);
    EXPECT_EQ(connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // No notification of the connect can be lost here, since notes arrive only through Pump, which
    // hasn't run since.
    g_notes.clear();
    std::vector<Note> notes;
    // EventsOf won't do here: it drops the error codes and may return after FD_CONNECT alone.
    for (int round = 0; round < 2000 && notes.size() < 2; ++round) {
        Pump();
        for (const Note& n : g_notes) notes.push_back(n);
        g_notes.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].event, FD_CONNECT);
    EXPECT_EQ(notes[0].error, 0);
    EXPECT_EQ(notes[1].event, FD_WRITE);
    closesocket(client);

    // Nobody listens any more: the connect fails through its notification.
    closesocket(listener);
    // The address still holds the closed listener's port, so this connect is refused.
    SOCKET refused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(refused, window_, kMessage, FD_CONNECT | FD_WRITE), 0);
    EXPECT_EQ(connect(refused, reinterpret_cast<SOCKADDR*>(&address), sizeof address), SOCKET_ERROR);
    notes.clear();
    for (int round = 0; round < 2000 && notes.empty(); ++round) {
        Pump();
        for (const Note& n : g_notes) notes.push_back(n);
        g_notes.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].event, FD_CONNECT);
    EXPECT_EQ(notes[0].error, WSAECONNREFUSED);
    closesocket(refused);
}

TEST_F(WinsockTest, ASendThatWouldBlockGetsFdWriteOnceThereIsRoom) {
    const Connection c = Connect();
    ASSERT_NE(c.server, INVALID_SOCKET);
    const SOCKET listener = c.listener, client = c.client, server = c.server;
    ASSERT_EQ(WSAAsyncSelect(client, window_, kMessage, FD_WRITE), 0);
    EXPECT_EQ(EventsOf(client), std::vector<int>{FD_WRITE});
    std::vector<char> chunk(65536, 'x');
    // The client is non-blocking by now; a blocking send would hang once the buffers filled, as
    // this same thread does the reading later.
    while (send(client, chunk.data(), static_cast<int>(chunk.size()), 0) > 0) {
    }
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_TRUE(EventsOf(client, false).empty());
    // Draining the other end (non-blocking now, without notifications) makes room.
    ASSERT_EQ(WSAAsyncSelect(server, window_, kMessage, 0), 0);
    std::vector<char> sink(1 << 20);
    long long drained = 0;
    for (int got; (got = recv(server, sink.data(), static_cast<int>(sink.size()), 0)) > 0;) drained += got;
    EXPECT_GT(drained, 0);
    // The send that failed with WSAEWOULDBLOCK is what re-enabled FD_WRITE.
    EXPECT_EQ(EventsOf(client), std::vector<int>{FD_WRITE});
    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

// WSASend sends its buffers' bytes in order in one call; on a full non-blocking socket it takes
// part of them and counts what it took, then refuses with WOULDBLOCK (FD_WRITE following once
// there is room). Overlapped sends are refused, as are bad buffers.
TEST_F(WinsockTest, AGatheringSendTakesItsBuffersInOrderAndCountsAPart) {
    const Connection c = Connect();
    ASSERT_NE(c.server, INVALID_SOCKET);
    const SOCKET listener = c.listener, client = c.client, server = c.server;
    char word[] = "WORD", empty[] = "", payload[] = "payload";
    // 4 + 0 + 7 gives the 11 bytes expected below; the empty buffer in the middle must neither end
    // the send nor be refused.
    WSABUF three[3] = {{4, word}, {0, empty}, {7, payload}};
    DWORD sent = 99;
    ASSERT_EQ(WSASend(client, three, 3, &sent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sent, 11u);
    char got[16] = {};
    int have = 0;
    // TCP keeps no message boundaries, so the bytes may arrive in several pieces and are gathered
    // until all 11 are there.
    for (int round = 0; round < 1000 && have < 11; ++round) {
        const int n = recv(server, got + have, static_cast<int>(sizeof got) - have, 0);
        if (n > 0) have += n;
    }
    EXPECT_EQ(std::string(got, static_cast<size_t>(have)), "WORDpayload");

    // Only its being non-null matters, as the call is expected to refuse it.
    WSAOVERLAPPED* overlapped = reinterpret_cast<WSAOVERLAPPED*>(&sent);
    EXPECT_EQ(WSASend(client, three, 3, &sent, 0, overlapped, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
    EXPECT_EQ(WSASend(client, three, 3, nullptr, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // A null pointer with a length of 5, unlike the valid empty buffer above.
    WSABUF hole[1] = {{5, nullptr}};
    EXPECT_EQ(WSASend(client, hole, 1, &sent, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    std::vector<WSABUF> many(WSA_MAX_BUFFERS + 1, WSABUF{4, word});
    EXPECT_EQ(WSASend(client, many.data(), static_cast<DWORD>(many.size()), &sent, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);

    // Full: a part is taken and counted, then WOULDBLOCK, and FD_WRITE once the other end drains.
    ASSERT_EQ(WSAAsyncSelect(client, window_, kMessage, FD_WRITE), 0);
    EXPECT_EQ(EventsOf(client), std::vector<int>{FD_WRITE});
    std::vector<char> chunk(1 << 20, 'x');
    WSABUF big[2] = {{4, word}, {static_cast<win::u_long>(chunk.size()), chunk.data()}};
    bool sawPart = false;
    for (int round = 0; round < 1000; ++round) {
        // Reset each round so that the count compared below comes from this call.
        sent = 0;
        if (WSASend(client, big, 2, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) break;
        // A full send counts 1048576 + 4 = 1048580 bytes; anything less is a part.
        sawPart = sawPart || sent < chunk.size() + 4;
    }
    EXPECT_TRUE(sawPart);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(WSAAsyncSelect(server, window_, kMessage, 0), 0);
    std::vector<char> sink(1 << 20);
    for (int n; (n = recv(server, sink.data(), static_cast<int>(sink.size()), 0)) > 0;) {
    }
    EXPECT_EQ(EventsOf(client), std::vector<int>{FD_WRITE});
    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

}  // namespace
