// The receive and send handlers over a scripted Winsock: the table's recv and send entries are
// replaced by fakes that hand out bytes as the test lets them arrive and take as many as the test
// allows, so that partial length words, pieces of payload and WOULDBLOCK happen exactly where the
// test puts them.
#include "Main/Network/Network.h"

#include "Main/SysLib/SysLib.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

constexpr win::SOCKET kSocket = 777;
constexpr win::SOCKET kOtherSocket = 778;

struct Script {
    win::HWND pushKeyTo = nullptr;  // a key event pushed to the window system from inside recv, once
    std::string incoming;  // bytes that have arrived (kSocket's)
    size_t readAt = 0;
    std::string otherIncoming;  // kOtherSocket's
    size_t otherReadAt = 0;
    std::string wire;  // bytes sent
    int sendBudget = INT_MAX;  // bytes the next sends may take, then WOULDBLOCK
    int lastError = 0;
    HANDLE_ID nestedTarget = -1;  // a receive run from inside recv, once
    int nestedResult = 0;
    int recvCalls = 0;
    std::vector<int> asks;  // the lengths the receives asked for
    int sendCalls = 0;
};
Script g_script;

int FakeRecv(win::SOCKET socket, char* buffer, int length, int flags) {
    ++g_script.recvCalls;
    g_script.asks.push_back(length);
    if (g_script.pushKeyTo) {
        win::test::PushKeyEvent(g_script.pushKeyTo, 4, true);  // SDL's scancode of A
        g_script.pushKeyTo = nullptr;
    }
    if (g_script.nestedTarget >= 0) {
        HANDLE_ID target = g_script.nestedTarget;
        g_script.nestedTarget = -1;
        g_script.nestedResult = RecvSocket(target);
    }
    const std::string& incoming = socket == kSocket ? g_script.incoming : g_script.otherIncoming;
    size_t& readAt = socket == kSocket ? g_script.readAt : g_script.otherReadAt;
    const size_t available = incoming.size() - readAt;
    if (available == 0) {
        g_script.lastError = win::WSAEWOULDBLOCK;
        return win::SOCKET_ERROR;
    }
    const size_t n = std::min(available, static_cast<size_t>(length));
    std::memcpy(buffer, incoming.data() + readAt, n);
    if (!(flags & win::MSG_PEEK)) readAt += n;
    return static_cast<int>(n);
}

int FakeSend(win::SOCKET, const char* buffer, int length, int) {
    ++g_script.sendCalls;
    if (g_script.sendBudget == 0) {
        g_script.lastError = win::WSAEWOULDBLOCK;
        return win::SOCKET_ERROR;
    }
    const int n = std::min(length, g_script.sendBudget);
    g_script.sendBudget -= n;
    g_script.wire.append(buffer, static_cast<size_t>(n));
    return n;
}

// The gathering send takes the buffers' bytes in order within the same budget, in one call.
int FakeWSASend(win::SOCKET, win::WSABUF* buffers, win::DWORD count, win::DWORD* sent, win::DWORD, win::WSAOVERLAPPED*,
                win::LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    ++g_script.sendCalls;
    if (g_script.sendBudget == 0) {
        g_script.lastError = win::WSAEWOULDBLOCK;
        return win::SOCKET_ERROR;
    }
    int total = 0;
    for (win::DWORD i = 0; i < count && g_script.sendBudget > 0; ++i) {
        const int n = std::min(static_cast<int>(buffers[i].len), g_script.sendBudget);
        g_script.sendBudget -= n;
        g_script.wire.append(buffers[i].buf, static_cast<size_t>(n));
        total += n;
    }
    *sent = static_cast<win::DWORD>(total);
    return 0;
}

int FakeLastError() { return g_script.lastError; }
int FakeClose(win::SOCKET) { return 0; }

std::string Word(uint32_t length) {
    std::string word(4, '\0');
    for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(length >> (8 * i));
    return word;
}

class NetworkScriptedTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(StartNetwork(), 0);
        saved_ = SysLib;
        SysLib.recv = FakeRecv;
        SysLib.send = FakeSend;
        SysLib.WSASend = FakeWSASend;
        SysLib.WSAGetLastError = FakeLastError;
        SysLib.closesocket = FakeClose;
        g_script = Script{};
    }
    void TearDown() override {
        Network_Terminate();
        SetNetworkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE_SIZE);
        SysLib = saved_;
        EngineTest::TearDown();
    }

    // A connected stream record on a fake socket.
    HANDLE_ID MakeConnection(win::SOCKET socket = kSocket) {
        HANDLE_ID handle = Handle_Entry_Create(HTYPE_NETWORK, 0, -1);
        NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle);
        n->inUse = 1;
        n->connected = 1;
        n->framing = 1;
        n->autoDelete = 1;
        n->socket = socket;
        return handle;
    }

    void Arrive(const std::string& bytes) { g_script.incoming += bytes; }

    SYSLIB_TABLE saved_;
};

TEST_F(NetworkScriptedTest, ALengthWordByteByByteAndAPayloadInThreePieces) {
    HANDLE_ID h = MakeConnection();
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
    const std::string word = Word(9);
    for (int i = 0; i < 3; ++i) {
        Arrive(word.substr(static_cast<size_t>(i), 1));
        ASSERT_EQ(RecvSocket(h), 0);
        EXPECT_EQ(n->receiveWordBytes, i + 1) << "a short word is kept until the rest comes";
        EXPECT_EQ(n->receiveRemaining, 0u);
        EXPECT_EQ(n->receiveRing.held, 0);
    }
    Arrive(word.substr(3));
    ASSERT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(n->receiveRemaining, 9u);
    EXPECT_EQ(n->receiveLength, 9u);
    for (const char* piece : {"abc", "def"}) {
        Arrive(piece);
        ASSERT_EQ(RecvSocket(h), 0);
        EXPECT_EQ(n->receivedComplete, 0);
        EXPECT_EQ(QueryNetworkMessageSize(h), -1);
    }
    Arrive("ghi" + Word(1) + "z");
    ASSERT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(n->receivedComplete, 10) << "the next message is read in the same call";
    char buffer[16];
    ASSERT_EQ(TakeNetworkMessage(h, buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "abcdefghi");
    ASSERT_EQ(TakeNetworkMessage(h, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(n->receivedComplete, 0);
}

TEST_F(NetworkScriptedTest, WouldBlockOnReceiveChangesNothing) {
    HANDLE_ID h = MakeConnection();
    ASSERT_EQ(RecvSocket(h), 0);
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
    EXPECT_EQ(n->receiveRemaining, 0u);
    EXPECT_EQ(n->receiveRing.held, 0);
    EXPECT_EQ(n->error, 0);
}

TEST_F(NetworkScriptedTest, PartialSendsAndWouldBlockResumeWhereTheyStopped) {
    HANDLE_ID h = MakeConnection();
    // One byte a call: the length word goes out in pieces before any payload byte.
    for (int budget : {1, 2}) {
        g_script.sendBudget = budget;
        if (budget == 1) ASSERT_EQ(SendNetworkMessage(h, "abc", 3), 0);
        else ASSERT_EQ(SendSocket(h), 0);
    }
    EXPECT_EQ(g_script.wire, std::string("\x03\0\0", 3));
    EXPECT_EQ(Network_Handle_Get(h)->lengthBytesUnsent, 1);
    g_script.sendBudget = 2;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(g_script.wire, std::string("\x03\0\0\0a", 5));
    g_script.sendBudget = INT_MAX;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(g_script.wire, std::string("\x03\0\0\0abc", 7));
    EXPECT_EQ(SendSocket(h), 0);  // nothing queued
}

TEST_F(NetworkScriptedTest, MessagesQueuedWhileTheSocketIsFullStaySeparate) {
    HANDLE_ID h = MakeConnection();
    g_script.sendBudget = 0;
    ASSERT_EQ(SendNetworkMessage(h, "0123456789", 10), 0);
    ASSERT_EQ(SendNetworkMessage(h, "01234", 5), 0);
    ASSERT_EQ(SendNetworkMessage(h, "", 0), 0);
    EXPECT_EQ(g_script.wire, "");
    g_script.sendBudget = 6;
    ASSERT_EQ(SendSocket(h), 0);
    g_script.sendBudget = INT_MAX;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(g_script.wire, Word(10) + "0123456789" + Word(5) + "01234" + Word(0));
    EXPECT_EQ(Network_Handle_Get(h)->sendRing.held, 0);
}

TEST_F(NetworkScriptedTest, TheSendRingWrapsAround) {
    HANDLE_ID h = MakeConnection();
    std::string expected;
    // Messages taken out in part between queueings move the positions around the ring's end.
    for (int round = 0; round < 40; ++round) {
        std::string m(static_cast<size_t>(100 + round * 37 % 900), static_cast<char>('a' + round % 26));
        g_script.sendBudget = static_cast<int>(m.size() / 2);
        ASSERT_EQ(SendNetworkMessage(h, m.data(), static_cast<int>(m.size())), 0);
        expected += Word(static_cast<uint32_t>(m.size())) + m;
    }
    g_script.sendBudget = INT_MAX;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_TRUE(g_script.wire == expected);
}

// Short messages go out with their length words in one send, long ones straight from the ring; the
// stream stays the same wherever a send stops.
TEST_F(NetworkScriptedTest, ShortAndLongMessagesMixedKeepTheStreamWhereverASendStops) {
    const std::vector<int> sizes = {0, 3, NETWORK_SEND_GATHER_LIMIT - 1, NETWORK_SEND_GATHER_LIMIT, 20000, 1, 0, 64, 70000, 5};
    for (int budget : {1, 3, 5, 4099, 65536, INT_MAX}) {
        HANDLE_ID h = MakeConnection();
        g_script.wire.clear();
        g_script.sendBudget = 0;
        std::string expected;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string m(static_cast<size_t>(sizes[i]), '\0');
            for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>('a' + (i * 7 + k) % 26);
            ASSERT_EQ(SendNetworkMessage(h, m.data(), static_cast<int>(m.size())), 0);
            expected += Word(static_cast<uint32_t>(m.size())) + m;
        }
        for (int round = 0; round < 200000 && g_script.wire.size() < expected.size(); ++round) {
            g_script.sendBudget = budget;
            ASSERT_EQ(SendSocket(h), 0);
        }
        EXPECT_TRUE(g_script.wire == expected) << "budget " << budget;
        NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
        EXPECT_EQ(n->sendRing.held, 0);
        EXPECT_EQ(n->sendLengths.held, 0);
        EXPECT_EQ(n->lengthBytesUnsent, 0);
        CloseNetwork(h);
    }
}

// Winsock brings FD_WRITE only after a send refused with WOULDBLOCK: a send that took a part is
// followed by another until the socket refuses, or the rest would wait for ever.
TEST_F(NetworkScriptedTest, APartlyTakenSendIsAskedAgainUntilTheSocketRefuses) {
    for (int size : {100, 3 * NETWORK_SEND_GATHER_LIMIT}) {
        HANDLE_ID h = MakeConnection();
        g_script.wire.clear();
        g_script.lastError = 0;
        g_script.sendBudget = 9;
        const std::string m(static_cast<size_t>(size), 'm');
        ASSERT_EQ(SendNetworkMessage(h, m.data(), size), 0);
        EXPECT_EQ(g_script.wire.size(), 9u) << size;
        EXPECT_EQ(g_script.lastError, win::WSAEWOULDBLOCK) << size;
        g_script.sendBudget = INT_MAX;
        ASSERT_EQ(SendSocket(h), 0);
        EXPECT_TRUE(g_script.wire == Word(static_cast<uint32_t>(size)) + m) << size;
        CloseNetwork(h);
    }
}

// A long message's length word and payload go out in one send, from the caller's bytes or from the
// send ring (two pieces where the ring wraps). Wherever a send stops (at a message's end, inside
// the word, at its end, inside the payload's first piece, at the ring's end, inside the second)
// the next goes on from there. Without Winsock's gathering send each piece takes a send of its own.
TEST_F(NetworkScriptedTest, ALongMessageGoesOutInOneSendWhereverASendStops) {
    auto pattern = [](int size, int seed) {
        std::string m(static_cast<size_t>(size), '\0');
        for (int k = 0; k < size; ++k) m[static_cast<size_t>(k)] = static_cast<char>(seed + k * 7 + k / 251);
        return m;
    };
    const std::string a = pattern(20000, 1), b = pattern(12000, 2);
    // a queued, all but its last 5000 bytes sent, then b queued behind it.
    auto queueRestOfAThenB = [&](HANDLE_ID h) {
        g_script.wire.clear();
        g_script.sendBudget = 0;
        ASSERT_EQ(SendNetworkMessage(h, a.data(), static_cast<int>(a.size())), 0);
        g_script.sendBudget = 15004;
        ASSERT_EQ(SendSocket(h), 0);
        ASSERT_EQ(SendNetworkMessage(h, b.data(), static_cast<int>(b.size())), 0);
    };
    for (bool gathering : {true, false}) {
        SysLib.WSASend = gathering ? FakeWSASend : nullptr;
        HANDLE_ID h = MakeConnection();
        g_script.wire.clear();
        g_script.sendCalls = 0;
        g_script.sendBudget = INT_MAX;
        ASSERT_EQ(SendNetworkMessage(h, a.data(), static_cast<int>(a.size())), 0);
        EXPECT_TRUE(g_script.wire == Word(20000) + a) << gathering;
        EXPECT_EQ(g_script.sendCalls, gathering ? 1 : 2);
        CloseNetwork(h);
        // The rest of a (5000 bytes) then b: its word, 1000 bytes to the ring's end, 11000 from its start.
        for (int stop : {5000, 5002, 5004, 5500, 6004, 9000}) {
            h = MakeConnection();
            NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
            queueRestOfAThenB(h);
            if (HasFatalFailure()) return;
            ASSERT_LT(n->sendRing.writePosition, n->sendRing.readPosition) << "b wraps";
            g_script.sendBudget = stop;
            g_script.sendCalls = 0;
            ASSERT_EQ(SendSocket(h), 0);
            EXPECT_EQ(g_script.wire.size(), 15004u + static_cast<size_t>(stop)) << gathering << " " << stop;
            g_script.sendBudget = INT_MAX;
            ASSERT_EQ(SendSocket(h), 0);
            EXPECT_TRUE(g_script.wire == Word(20000) + a + Word(12000) + b) << gathering << " stop " << stop;
            EXPECT_EQ(n->sendRing.held + n->sendLengths.held + n->lengthBytesUnsent, 0);
            CloseNetwork(h);
        }
        // Unhindered, the rest of a and b take one send each.
        h = MakeConnection();
        queueRestOfAThenB(h);
        if (HasFatalFailure()) return;
        g_script.sendBudget = INT_MAX;
        g_script.sendCalls = 0;
        ASSERT_EQ(SendSocket(h), 0);
        EXPECT_TRUE(g_script.wire == Word(20000) + a + Word(12000) + b) << gathering;
        EXPECT_EQ(g_script.sendCalls, gathering ? 2 : 4);
        CloseNetwork(h);
    }
}

TEST_F(NetworkScriptedTest, ManySmallMessagesTakeOneSendAndOneReceive) {
    HANDLE_ID h = MakeConnection();
    g_script.sendBudget = 0;
    std::string frames;
    for (int i = 0; i < 100; ++i) {
        const std::string m(64, static_cast<char>('A' + i % 26));
        ASSERT_EQ(SendNetworkMessage(h, m.data(), 64), 0);
        frames += Word(64) + m;
    }
    g_script.sendBudget = INT_MAX;
    g_script.sendCalls = 0;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_TRUE(g_script.wire == frames);
    EXPECT_EQ(g_script.sendCalls, 1);
    Arrive(frames);
    g_script.recvCalls = 0;
    ASSERT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(g_script.recvCalls, 1);
    char buffer[64];
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(TakeNetworkMessage(h, buffer, sizeof buffer), 64) << i;
        EXPECT_EQ(buffer[63], static_cast<char>('A' + i % 26)) << i;
    }
    EXPECT_EQ(TakeNetworkMessage(h, buffer, sizeof buffer), -1);
}

// Pieces of every size, length words split across them, and messages left in the ring between
// receives so that its positions go round its end.
TEST_F(NetworkScriptedTest, AStreamInPiecesComesOutAsItsMessagesAcrossTheRingsEnd) {
    HANDLE_ID h = MakeConnection();
    std::vector<std::string> messages;
    std::string stream;
    for (int i = 0; i < 400; ++i) {
        std::string m(static_cast<size_t>(i * 131 % 3001), '\0');
        for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>(i + k * 3);
        stream += Word(static_cast<uint32_t>(m.size())) + m;
        messages.push_back(m);
    }
    size_t taken = 0, arrived = 0;
    std::string buffer(4096, '\0');
    for (int round = 0; arrived < stream.size() || taken < messages.size(); ++round) {
        ASSERT_LT(round, 100000);
        const size_t piece = std::min<size_t>(stream.size() - arrived, 1 + round * 977 % 9000);
        Arrive(stream.substr(arrived, piece));
        arrived += piece;
        ASSERT_EQ(RecvSocket(h), 0);
        // Take all but the newest few, so that the ring keeps bytes while new ones come in.
        for (int keep = round % 4; taken < messages.size() && QueryNetworkMessageSize(h) >= 0; ++taken) {
            NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
            if (n->receiveLengths.held / 4 <= keep && arrived < stream.size()) break;
            const int length = TakeNetworkMessage(h, buffer.data(), static_cast<int>(buffer.size()));
            ASSERT_EQ(length, static_cast<int>(messages[taken].size())) << taken;
            ASSERT_TRUE(buffer.compare(0, static_cast<size_t>(length), messages[taken]) == 0) << taken;
        }
    }
    EXPECT_EQ(Network_Handle_Get(h)->receivedComplete, 0);
}

// Long payloads are read where they stay, the length word after one by itself: the messages come
// out whole however the stream is cut, the words included.
TEST_F(NetworkScriptedTest, LongMessagesInPiecesComeOutWholeWithTheWordsBetweenThemReadAlone) {
    const std::vector<int> sizes = {NETWORK_SEND_GATHER_LIMIT, 20000, 3, 70000, 0, NETWORK_SEND_GATHER_LIMIT - 1, 9000, 1};
    std::vector<std::string> messages;
    std::string stream;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string m(static_cast<size_t>(sizes[i]), '\0');
        for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>(i * 11 + k * 5);
        stream += Word(static_cast<uint32_t>(m.size())) + m;
        messages.push_back(m);
    }
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4099}, stream.size()}) {
        HANDLE_ID h = MakeConnection();
        g_script.incoming.clear();
        g_script.readAt = 0;
        std::vector<std::string> got;
        std::string buffer(80000, '\0');
        for (size_t arrived = 0; arrived < stream.size();) {
            const size_t n = std::min(piece, stream.size() - arrived);
            Arrive(stream.substr(arrived, n));
            arrived += n;
            ASSERT_EQ(RecvSocket(h), 0);
            for (int length; (length = TakeNetworkMessage(h, buffer.data(), static_cast<int>(buffer.size()))) >= 0;)
                got.push_back(buffer.substr(0, static_cast<size_t>(length)));
        }
        EXPECT_TRUE(got == messages) << "pieces of " << piece;
        EXPECT_EQ(g_script.readAt, stream.size());
        CloseNetwork(h);
    }
}

// TCP cuts a long frame into segments, so a long payload's last bytes may come alone: the read
// then asks for them and the next length word only, and the next payload is read where it stays
// instead of behind the word (and moved down over it).
TEST_F(NetworkScriptedTest, ALongPayloadsLastBytesAreReadWithTheNextWordAlone) {
    HANDLE_ID h = MakeConnection();
    const std::string a(20000, 'a'), b(20000, 'b');
    Arrive(Word(20000) + a.substr(0, 19990));
    ASSERT_EQ(RecvSocket(h), 0);
    Arrive(a.substr(19990) + Word(20000) + b);
    g_script.asks.clear();
    ASSERT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(g_script.asks, (std::vector<int>{14, 20004})) << "a's last bytes and b's word, then b's payload";
    std::string buffer(20000, '\0');
    ASSERT_EQ(TakeNetworkMessage(h, buffer.data(), 20000), 20000);
    EXPECT_TRUE(buffer == a);
    ASSERT_EQ(TakeNetworkMessage(h, buffer.data(), 20000), 20000);
    EXPECT_TRUE(buffer == b);
}

TEST_F(NetworkScriptedTest, EveryErrorReturnLeavesTheNextCallWorking) {
    HANDLE_ID broken = MakeConnection(kOtherSocket);
    Network_Handle_Get(broken)->error = 1;
    HANDLE_ID idle = MakeConnection(kOtherSocket);
    Network_Handle_Get(idle)->inUse = 0;
    HANDLE_ID good = MakeConnection();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(RecvSocket(broken), -1);
        EXPECT_EQ(SendSocket(broken), -1);
        EXPECT_EQ(RecvSocket(idle), -1);
        EXPECT_EQ(SendSocket(idle), -1);
    }
    const std::string text = log().utf8();
    EXPECT_NE(text.find("このネットワークハンドルにはエラーが発生しています in RecvSocket\n"), std::string::npos);
    EXPECT_NE(text.find("このネットワークハンドルにはエラーが発生しています in SendSocket\n"), std::string::npos);
    EXPECT_NE(text.find("有効なネットワークハンドルではありません in RecvSocket\n"), std::string::npos);
    EXPECT_NE(text.find("有効なネットワークハンドルではありません in SendSocket\n"), std::string::npos);
    // A refused length also returns through the guards.
    SetNetworkMaxMessageSize(8);
    Arrive(Word(9));
    EXPECT_EQ(RecvSocket(good), -1);
    EXPECT_EQ(Network_Handle_Get(good)->error, 1);
    HANDLE_ID next = MakeConnection();
    Arrive(Word(2) + "ok");
    EXPECT_EQ(RecvSocket(next), 0);
    EXPECT_EQ(QueryNetworkMessageSize(next), 2);
    ASSERT_EQ(SendNetworkMessage(next, "x", 1), 0);
    EXPECT_EQ(g_script.wire, Word(1) + "x");
    SetNetworkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE_SIZE);
    // The pump deletes the handles in error.
    Network_Window_PumpMessages(1);
    EXPECT_EQ(Network_Handle_Get(broken), nullptr);
    EXPECT_EQ(Network_Handle_Get(good), nullptr);
    EXPECT_NE(Network_Handle_Get(next), nullptr);
}

TEST_F(NetworkScriptedTest, AReceiveRefusedInsideAReceiveRunsOnceItHasEnded) {
    HANDLE_ID outer = MakeConnection();
    HANDLE_ID inner = MakeConnection(kOtherSocket);
    g_script.nestedTarget = inner;
    Arrive(Word(1) + "q");
    g_script.otherIncoming = Word(2) + "in";
    ASSERT_EQ(RecvSocket(outer), 0);
    EXPECT_EQ(g_script.nestedResult, -1);
    EXPECT_EQ(QueryNetworkMessageSize(outer), 1);
    // Its notification was taken by the refused call; the receive it asked for still happens.
    EXPECT_EQ(QueryNetworkMessageSize(inner), 2);
}

TEST_F(NetworkScriptedTest, FramingOffReceivesAndSendsNothing) {
    HANDLE_ID h = MakeConnection();
    Network_Handle_Get(h)->framing = 0;
    Arrive(Word(1) + "q");
    EXPECT_EQ(RecvSocket(h), 0);
    EXPECT_EQ(g_script.readAt, 0u);
}

TEST_F(NetworkScriptedTest, NotificationsReachTheHandlers) {
    HANDLE_ID h = MakeConnection();
    Arrive(Word(2) + "hi");
    EXPECT_EQ(Network_Socket_OnNotify(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, kSocket,
                                      win::WSAMAKESELECTREPLY(win::FD_READ, 0)),
              1);
    EXPECT_EQ(QueryNetworkMessageSize(h), 2);
    EXPECT_EQ(Network_Socket_OnNotify(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, kSocket,
                                      win::WSAMAKESELECTREPLY(win::FD_CLOSE, 0)),
              1);
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
    EXPECT_EQ(n->connected, 0);
    EXPECT_EQ(n->closedByPeer, 0);
    // A datagram handle only notes readable and writable.
    HANDLE_ID udp = MakeConnection(kOtherSocket);
    Network_Handle_Get(udp)->datagram = 1;
    Network_Socket_OnNotify(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, kOtherSocket,
                            win::WSAMAKESELECTREPLY(win::FD_READ, 0));
    Network_Socket_OnNotify(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, kOtherSocket,
                            win::WSAMAKESELECTREPLY(win::FD_WRITE, 0));
    EXPECT_EQ(Network_Handle_Get(udp)->readable, 1);
    EXPECT_EQ(Network_Handle_Get(udp)->writable, 1);
}

// A connection stops reading when its rings reach the hold limit, or when it has read its budget
// since the frame's pump, with bytes left on the socket and no notification to come for them: the
// frame's pump goes on with it, once the program has taken some (for the limit) or at once (for
// the budget). Nothing is lost or reordered.
TEST_F(NetworkScriptedTest, ReadingPausedAtTheLimitOrTheBudgetGoesOnAtTheNextPump) {
    for (int size : {1000, 1 << 20}) {
        SetNetworkMaxMessageSize(size);
        const int limit = Network_ReceiveHoldLimit();
        HANDLE_ID h = MakeConnection();
        g_script.incoming.clear();
        g_script.readAt = 0;
        std::vector<std::string> messages;
        for (int i = 0; static_cast<int64_t>(messages.size()) * size < 3 * static_cast<int64_t>(
                                                                            std::max(limit, NETWORK_RECEIVE_PUMP_BUDGET));
             ++i) {
            std::string m(static_cast<size_t>(size), '\0');
            for (int k = 0; k < size; ++k) m[static_cast<size_t>(k)] = static_cast<char>(i * 13 + k);
            Arrive(Word(static_cast<uint32_t>(size)) + m);
            messages.push_back(m);
        }
        NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
        std::string buffer(static_cast<size_t>(size), '\0');
        size_t taken = 0;
        bool sawLimit = false, sawBudget = false;
        for (int frame = 0; taken < messages.size(); ++frame) {
            ASSERT_LT(frame, 10000) << size;
            // The notifications of a frame: as many receives as the socket would ask for.
            for (int k = 0; k < 64 && !n->receivePaused && g_script.readAt < g_script.incoming.size(); ++k)
                ASSERT_EQ(RecvSocket(h), 0);
            // The rings hold no more than the limit beyond the connection's own room.
            EXPECT_LE(g_Network.intake.charged, limit) << size;
            EXPECT_EQ(g_Network.intake.charged, std::max(0, n->receiveRing.size - NETWORK_RECEIVE_OWN) +
                                                    std::max(0, n->receiveLengths.size - NETWORK_RECEIVE_OWN_LENGTHS))
                << size;
            if (n->receivePaused && n->receiveWaitsForRoom) {
                // At the limit the pump leaves it until the program takes a message.
                sawLimit = true;
                EXPECT_GE(n->receiveRing.held + n->receiveLengths.held, limit / 2) << size;
                const size_t readAt = g_script.readAt;
                Network_Window_PumpMessages(1);
                EXPECT_EQ(g_script.readAt, readAt) << size;
                EXPECT_EQ(n->receivePaused, 1) << size;
            } else if (n->receivePaused) {
                sawBudget = true;
            }
            // For four frames in eight the program takes nothing.
            const bool takes = frame % 8 < 4;
            if (takes) {
                for (int length; (length = TakeNetworkMessage(h, buffer.data(), size)) >= 0; ++taken) {
                    ASSERT_EQ(length, size);
                    ASSERT_TRUE(buffer == messages[taken]) << size << " message " << taken;
                }
            }
            const bool resumes = n->receivePaused && (takes || !n->receiveWaitsForRoom) &&
                                 g_script.readAt < g_script.incoming.size();
            const size_t readAt = g_script.readAt;
            Network_Window_PumpMessages(1);
            if (resumes) {
                EXPECT_GT(g_script.readAt, readAt) << size << " frame " << frame;
            }
        }
        EXPECT_TRUE(sawLimit) << size;
        EXPECT_TRUE(sawBudget || limit < NETWORK_RECEIVE_PUMP_BUDGET) << size;
        EXPECT_EQ(g_script.readAt, g_script.incoming.size());
        CloseNetwork(h);
        EXPECT_EQ(g_Network.intake.charged, 0) << size;
    }
}

// Empty messages cost a length word each and no payload: a peer that sends little else fills the
// length queue, which stops at the limit as the payloads do; the words read past it wait and are
// counted, in their order, once the program has taken some.
TEST_F(NetworkScriptedTest, EmptyMessagesAreHeldWithinTheLimitAndCountedInOrder) {
    SetNetworkMaxMessageSize(1000);
    const int limit = Network_ReceiveHoldLimit();
    HANDLE_ID h = MakeConnection();
    std::vector<std::string> messages;
    for (int i = 0; i < 3 * limit / 4; ++i) {
        const std::string m = i % 1000 == 999 ? Word(static_cast<uint32_t>(i)) : "";
        Arrive(Word(static_cast<uint32_t>(m.size())) + m);
        messages.push_back(m);
    }
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(h);
    size_t taken = 0;
    bool sawWait = false;
    char buffer[16];
    for (int frame = 0; taken < messages.size(); ++frame) {
        ASSERT_LT(frame, 10000);
        for (int k = 0; k < 64 && !n->receivePaused && g_script.readAt < g_script.incoming.size(); ++k)
            ASSERT_EQ(RecvSocket(h), 0);
        EXPECT_LE(g_Network.intake.charged, limit);
        sawWait = sawWait || n->receiveWaitsForRoom;
        if (frame % 2 == 1) {
            for (int k = 0; k < 5000 && taken < messages.size(); ++k, ++taken) {
                const int length = TakeNetworkMessage(h, buffer, sizeof buffer);
                if (length < 0) break;
                ASSERT_EQ(std::string(buffer, static_cast<size_t>(length)), messages[taken]) << taken;
            }
        }
        Network_Window_PumpMessages(1);
    }
    EXPECT_TRUE(sawWait);
    EXPECT_EQ(g_script.readAt, g_script.incoming.size());
    EXPECT_EQ(QueryNetworkMessageSize(h), -1);
}

// The socket window's pumps read the window system once a frame: the frame's pump does with its
// first peek, and neither the peeks that follow nor the pumps the handlers run inside it do, however
// many socket messages they take. What the window system holds then comes with the next read, in
// its order.
TEST_F(NetworkScriptedTest, TheNetworkPumpsReadTheWindowSystemOnceAFrame) {
    win::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = win::DefWindowProcW;
    windowClass.lpszClassName = u"KovraNetworkPumpTest";
    win::RegisterClassExW(&windowClass);
    win::HWND window = win::CreateWindowExW(0, windowClass.lpszClassName, u"", win::WS_POPUP, 0, 0, 64, 64, nullptr,
                                            nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    auto keyQueued = [&] {
        win::MSG msg;
        return win::PeekMessageW(&msg, window, win::WM_KEYDOWN, win::WM_KEYDOWN, win::PM_NOREMOVE | win::PM_QS_POSTMESSAGE) != 0;
    };
    auto takeKey = [&] {
        win::MSG msg;
        return win::PeekMessageW(&msg, window, win::WM_KEYDOWN, win::WM_KEYDOWN, win::PM_REMOVE) != 0;
    };
    HANDLE_ID h = MakeConnection();
    // The frame's pump reads it.
    win::test::PushKeyEvent(window, 4, true);
    Network_Window_PumpMessages(1);
    EXPECT_TRUE(keyQueued());
    EXPECT_TRUE(takeKey());
    // A key that comes while the pump takes socket messages waits for the next read.
    for (int i = 0; i < 20; ++i) {
        Arrive(Word(1) + static_cast<char>('a' + i));
        win::PostMessageW(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, kSocket, win::WSAMAKESELECTREPLY(win::FD_READ, 0));
    }
    g_script.pushKeyTo = window;
    Network_Window_PumpMessages(1);
    for (int i = 0; i < 20; ++i) {
        char byte = 0;
        EXPECT_EQ(TakeNetworkMessage(h, &byte, 1), 1) << i;
        EXPECT_EQ(byte, static_cast<char>('a' + i));
    }
    EXPECT_EQ(g_script.pushKeyTo, nullptr) << "a receive ran";
    EXPECT_FALSE(keyQueued());
    // A handler's pump does not read it either; the next read does.
    Network_Window_PumpMessages(0);
    EXPECT_FALSE(keyQueued());
    EXPECT_TRUE(takeKey());
    win::DestroyWindow(window);
    win::UnregisterClassW(windowClass.lpszClassName, nullptr);
}

}  // namespace
