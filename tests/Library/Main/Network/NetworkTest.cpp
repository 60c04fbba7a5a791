// Network handles over real loopback sockets: two engine connections exchanging messages, a plain
// POSIX peer that checks the bytes on the wire or misbehaves, UDP, and shut-down. Every wait pumps
// a bounded number of times and stops by itself.
#include "Main/Network/Network.h"

#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"
#include "Support/EngineTest.h"
#include "Support/RawSocketPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

template <class Done>
bool PumpUntil(Done done) {
    for (int round = 0; round < 5000; ++round) {
        Network_Window_PumpMessages(1);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string TakeMessage(HANDLE_ID handle) {
    const int size = QueryNetworkMessageSize(handle);
    if (size < 0) return "<none>";
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(TakeNetworkMessage(handle, bytes.data(), size), size);
    return bytes;
}

// Waits for the next whole message of a handle.
std::string AwaitMessage(HANDLE_ID handle) {
    PumpUntil([&] { return QueryNetworkMessageSize(handle) >= 0; });
    return TakeMessage(handle);
}

std::string Word(uint32_t length) {
    std::string word(4, '\0');
    for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(length >> (8 * i));
    return word;
}

class NetworkTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(StartNetwork(), 0);
    }
    void TearDown() override {
        Network_Terminate();
        SetNetworkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE_SIZE);
        win::test::Winsock_SetPollInterval(-1);
        for (int fd : raw_) RawClose(fd);
        EngineTest::TearDown();
    }

    // A listener at a free port, and a plain peer connected to it whose engine side is returned.
    HANDLE_ID AcceptRawPeer(bool ipv6, int* peer) {
        if (StartNetworkListen(0, ipv6) != 0) return -1;
        *peer = RawConnect(QueryNetworkListenPort(), ipv6);
        if (*peer < 0) return -1;
        raw_.push_back(*peer);
        HANDLE_ID server = -1;
        PumpUntil([&] { return (server = TakeAcceptedNetwork()) >= 0; });
        return server;
    }

    // Two engine connections to each other.
    bool ConnectPair(bool ipv6, HANDLE_ID* client, HANDLE_ID* server) {
        if (StartNetworkListen(0, ipv6) != 0) return false;
        *client = ConnectNetwork(ipv6 ? "::1" : "127.0.0.1", QueryNetworkListenPort());
        *server = -1;
        return *client >= 0 && PumpUntil([&] {
                   if (*server < 0) *server = TakeAcceptedNetwork();
                   return *server >= 0 && IsNetworkConnected(*client) == 1;
               });
    }

    // Pumps until the handle is gone, reading what is left as a user would.
    bool PumpUntilDeleted(HANDLE_ID handle) {
        return PumpUntil([&] {
            while (QueryNetworkMessageSize(handle) >= 0) TakeMessage(handle);
            IsNetworkConnected(handle);
            return Network_Handle_Get(handle) == nullptr;
        });
    }

    std::vector<int> raw_;
};

// A public call refused: -1, and one log line that names the call.
struct RefusedCall {
    std::string name;  // the call's name, then what is wrong with its arguments
    std::function<int()> run;
};

void ExpectRefusedWithOneLine(LogCapture& log, const RefusedCall& call) {
    log.clear();
    EXPECT_EQ(call.run(), -1) << call.name;
    const std::string text = log.utf8();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << call.name << ":\n" << text;
    EXPECT_NE(text.find(call.name.substr(0, call.name.find(' '))), std::string::npos) << call.name << ":\n" << text;
}

class NetworkNotStartedTest : public EngineTest {};

// The engine's own entries run every frame and at shut-down, started or not: they say nothing.
TEST_F(NetworkNotStartedTest, TheEnginesEntriesReturnAtOnceAndSilently) {
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(RecvSocket(0), -1);
    EXPECT_EQ(SendSocket(0), -1);
    EXPECT_EQ(Network_Window_PumpMessages(1), 0);
    EXPECT_EQ(Network_Terminate(), 0);
    EXPECT_EQ(log().utf8(), "");
}

TEST_F(NetworkNotStartedTest, EveryPublicCallIsRefusedWithALogLine) {
    char buffer[8];
    const std::vector<RefusedCall> calls = {
        {"StartNetworkListen", [] { return StartNetworkListen(0, 0); }},
        {"StopNetworkListen", [] { return StopNetworkListen(); }},
        {"QueryNetworkListenPort", [] { return QueryNetworkListenPort(); }},
        {"TakeAcceptedNetwork", [] { return TakeAcceptedNetwork(); }},
        {"ConnectNetwork", [] { return ConnectNetwork("127.0.0.1", 1); }},
        {"IsNetworkConnected", [] { return IsNetworkConnected(0); }},
        {"SendNetworkMessage", [] { return SendNetworkMessage(0, "x", 1); }},
        {"QueryNetworkMessageSize", [] { return QueryNetworkMessageSize(0); }},
        {"TakeNetworkMessage", [&] { return TakeNetworkMessage(0, buffer, sizeof buffer); }},
        {"CloseNetwork", [] { return CloseNetwork(0); }},
        {"MakeUdpSocket", [] { return MakeUdpSocket(0, 0); }},
        {"QueryUdpPort", [] { return QueryUdpPort(0); }},
        {"SendUdpMessage", [] { return SendUdpMessage(0, "127.0.0.1", 9, "x", 1); }},
        {"ReceiveUdpMessage", [&] { return ReceiveUdpMessage(0, buffer, sizeof buffer, nullptr, nullptr); }},
    };
    for (const RefusedCall& call : calls) {
        ExpectRefusedWithOneLine(log(), call);
        EXPECT_NE(log().utf8().find("StartNetwork が呼ばれていません"), std::string::npos) << call.name;
    }
    // The setting may be made before the start; a negative one is refused all the same.
    EXPECT_EQ(SetNetworkMaxMessageSize(1000), 0);
    ExpectRefusedWithOneLine(log(), {"SetNetworkMaxMessageSize -1", [] { return SetNetworkMaxMessageSize(-1); }});
    EXPECT_EQ(Network_MaxMessageSize(), 1000);
    SetNetworkMaxMessageSize(NETWORK_DEFAULT_MAX_MESSAGE_SIZE);
}

class NetworkLoopbackTest : public NetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NetworkLoopbackTest, MessagesArriveWholeAndInOrderBothWays) {
    const bool ipv6 = GetParam();
    if (ipv6 && !RawIpv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback";
    HANDLE_ID client, server;
    ASSERT_TRUE(ConnectPair(ipv6, &client, &server));
    std::string big(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    const std::vector<std::string> messages = {"", "abc", "0123456789", "01234", big};
    for (const std::string& m : messages) ASSERT_EQ(SendNetworkMessage(client, m.data(), static_cast<int>(m.size())), 0);
    for (const std::string& m : messages) {
        std::string got = AwaitMessage(server);
        ASSERT_EQ(got.size(), m.size());
        EXPECT_TRUE(got == m);
    }
    EXPECT_EQ(QueryNetworkMessageSize(server), -1);
    ASSERT_EQ(SendNetworkMessage(server, "reply", 5), 0);
    EXPECT_EQ(AwaitMessage(client), "reply");
    EXPECT_EQ(IsNetworkConnected(client), 1);
    EXPECT_EQ(IsNetworkConnected(server), 1);
    EXPECT_EQ(CloseNetwork(client), 0);
    EXPECT_EQ(IsNetworkConnected(client), -1);
    EXPECT_TRUE(PumpUntilDeleted(server));
}

INSTANTIATE_TEST_SUITE_P(Families, NetworkLoopbackTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST_F(NetworkTest, MessagesGoOutAsLengthWordAndPayload) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    ASSERT_EQ(SendNetworkMessage(server, "abc", 3), 0);
    EXPECT_EQ(RawReceive(peer, 7), std::string("\x03\0\0\0abc", 7));
    // Ten bytes, then five more queued at once: two messages.
    ASSERT_EQ(SendNetworkMessage(server, "0123456789", 10), 0);
    ASSERT_EQ(SendNetworkMessage(server, "01234", 5), 0);
    ASSERT_EQ(SendNetworkMessage(server, "", 0), 0);
    EXPECT_EQ(RawReceive(peer, 27), Word(10) + "0123456789" + Word(5) + "01234" + Word(0));
}

TEST_F(NetworkTest, APeerSendingOneByteAtATimeIsReadWhole) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    const std::string frame = Word(6) + "hollow" + Word(2) + "me";
    for (size_t i = 0; i < frame.size(); ++i) {
        // Nothing counts as received before a message's last byte.
        EXPECT_EQ(QueryNetworkMessageSize(server), -1) << i;
        ASSERT_TRUE(RawSendAll(peer, &frame[i], 1));
        for (int k = 0; k < 3; ++k) Network_Window_PumpMessages(1);
        if (i == 9) {
            ASSERT_TRUE(PumpUntil([&] { return QueryNetworkMessageSize(server) >= 0; }));
            EXPECT_EQ(TakeMessage(server), "hollow");
        }
    }
    EXPECT_EQ(AwaitMessage(server), "me");
}

struct HostileLength {
    const char* name;
    uint32_t length;
};

class NetworkHostileLengthTest : public NetworkTest, public ::testing::WithParamInterface<HostileLength> {};

TEST_P(NetworkHostileLengthTest, IsRefusedAndTheConnectionDropped) {
    SetNetworkMaxMessageSize(1000);
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(RawSendLengthWord(peer, GetParam().length));
    ASSERT_TRUE(RawSendAll(peer, std::string(2000, 'x').data(), 2000));
    ASSERT_TRUE(PumpUntil([&] { return Network_Handle_Get(server) == nullptr; }));
    EXPECT_NE(log().utf8().find("上限の 1000 byte を超えています"), std::string::npos) << log().utf8();
    EXPECT_EQ(IsNetworkConnected(server), -1);
    EXPECT_TRUE(RawSeesEndOfFile(peer));
}

INSTANTIATE_TEST_SUITE_P(Lengths, NetworkHostileLengthTest,
                         ::testing::Values(HostileLength{"SignBit", 0x80000000u}, HostileLength{"AllOnes", 0xFFFFFFFFu},
                                           HostileLength{"OneAboveTheMaximum", 1001}),
                         [](const auto& info) { return info.param.name; });

TEST_F(NetworkTest, TheMaximumItselfIsAccepted) {
    SetNetworkMaxMessageSize(1000);
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(RawSendLengthWord(peer, 1000));
    ASSERT_TRUE(RawSendAll(peer, std::string(1000, 'y').data(), 1000));
    EXPECT_EQ(AwaitMessage(server), std::string(1000, 'y'));
}

TEST_F(NetworkTest, AnAnnouncedLengthHoldsOnlyWhatArrives) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(RawSendLengthWord(peer, NETWORK_DEFAULT_MAX_MESSAGE_SIZE));
    ASSERT_TRUE(RawSendAll(peer, "0123456789", 10));
    ASSERT_TRUE(PumpUntil([&] { return Network_Handle_Get(server)->receiveRing.held == 10; }));
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(server);
    EXPECT_EQ(n->receiveRemaining, static_cast<uint32_t>(NETWORK_DEFAULT_MAX_MESSAGE_SIZE - 10));
    EXPECT_LE(n->receiveRing.size, NETWORK_RECEIVE_GROW_STEP + 1000);
    EXPECT_EQ(QueryNetworkMessageSize(server), -1);
}

TEST_F(NetworkTest, GarbageFromAPeerHarmsNothing) {
    SetNetworkMaxMessageSize(4096);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        int peer;
        HANDLE_ID server = AcceptRawPeer(false, &peer);
        ASSERT_GE(server, 0);
        std::mt19937 random(seed);
        std::string garbage(3000, '\0');
        for (char& c : garbage) c = static_cast<char>(random());
        // Small lengths now and then, so that some messages go through.
        for (size_t at = 0; at + 4 < garbage.size(); at += 700) garbage.replace(at, 4, Word(random() % 300));
        ASSERT_TRUE(RawSendAll(peer, garbage.data(), garbage.size()));
        RawClose(peer);
        raw_.pop_back();
        EXPECT_TRUE(PumpUntilDeleted(server)) << seed;
        StopNetworkListen();
    }
}

struct PeerEnd {
    const char* name;
    bool reset;
};

class NetworkPeerEndTest : public NetworkTest, public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(NetworkPeerEndTest, MarksTheConnectionLostAndThePumpDeletesIt) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(RawSendAll(peer, (Word(4) + "last").data(), 8));
    ASSERT_TRUE(PumpUntil([&] { return QueryNetworkMessageSize(server) >= 0; }));
    if (GetParam().reset)
        RawReset(peer);
    else
        RawClose(peer);
    raw_.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return !Network_Handle_Get(server)->connected; }));
    // The message before the end is still there; the handle stays until it is read out.
    EXPECT_EQ(IsNetworkConnected(server), -1);
    for (int k = 0; k < 3; ++k) Network_Window_PumpMessages(1);
    ASSERT_NE(Network_Handle_Get(server), nullptr);
    EXPECT_EQ(TakeMessage(server), "last");
    Network_Window_PumpMessages(1);
    EXPECT_EQ(Network_Handle_Get(server), nullptr);
    EXPECT_EQ(SendNetworkMessage(server, "x", 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Ends, NetworkPeerEndTest, ::testing::Values(PeerEnd{"Orderly", false}, PeerEnd{"Reset", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(NetworkTest, AnEventForASocketNoHandleHoldsIsLogged) {
    EXPECT_EQ(Network_Socket_OnNotify(g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, 12345,
                                      win::WSAMAKESELECTREPLY(win::FD_READ, 0)),
              0);
    EXPECT_NE(log().utf8().find("通信エラー No.1\n"), std::string::npos);
}

TEST_F(NetworkTest, AConnectionRefusedFailsAndIsDeleted) {
    int port = 0;
    int listener = RawListen(false, &port);
    ASSERT_GE(listener, 0);
    RawClose(listener);  // nobody listens there now
    HANDLE_ID client = ConnectNetwork("127.0.0.1", port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(SendNetworkMessage(client, "early", 5), 0);  // queued while it connects
    ASSERT_TRUE(PumpUntil([&] { return IsNetworkConnected(client) != 0; }));
    EXPECT_EQ(IsNetworkConnected(client), -1);
    EXPECT_TRUE(PumpUntil([&] { return Network_Handle_Get(client) == nullptr; }));
    EXPECT_NE(log().utf8().find("接続に失敗しました"), std::string::npos);
}

TEST_F(NetworkTest, AMessageQueuedWhileConnectingGoesOnceItStands) {
    int port = 0;
    int listener = RawListen(false, &port);
    ASSERT_GE(listener, 0);
    raw_.push_back(listener);
    HANDLE_ID client = ConnectNetwork("127.0.0.1", port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(SendNetworkMessage(client, "hello", 5), 0);
    int peer = RawAccept(listener);
    ASSERT_GE(peer, 0);
    raw_.push_back(peer);
    ASSERT_TRUE(PumpUntil([&] { return IsNetworkConnected(client) == 1 && Network_Handle_Get(client)->sendRing.held == 0; }));
    EXPECT_EQ(RawReceive(peer, 9), Word(5) + "hello");
}

TEST_F(NetworkTest, ShutDownClosesOpenConnections) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    EXPECT_EQ(Network_Terminate(), 0);
    EXPECT_TRUE(RawSeesEndOfFile(peer));
    const std::string text = log().utf8();
    EXPECT_NE(text.find("ネットワークログ。ネットワーク関連の終了処理を行います \n["), std::string::npos) << text;
    EXPECT_NE(text.find("ネットワーク関連の終了処理は完了しました\n"), std::string::npos);
    EXPECT_EQ(IsNetworkConnected(server), -1);
    // It starts again afterwards.
    ASSERT_EQ(StartNetwork(), 0);
    EXPECT_EQ(StartNetworkListen(0, 0), 0);
}

TEST_F(NetworkTest, UdpDatagramsGoBetweenTwoSockets) {
    HANDLE_ID a = MakeUdpSocket(0, 0), b = MakeUdpSocket(0, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(SendUdpMessage(a, "127.0.0.1", QueryUdpPort(b), "ping", 4), 0);
    char buffer[16];
    char from[46];
    int fromPort = 0;
    int got = -1;
    ASSERT_TRUE(PumpUntil([&] { return (got = ReceiveUdpMessage(b, buffer, sizeof buffer, from, &fromPort)) >= 0; }));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "ping");
    EXPECT_STREQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, QueryUdpPort(a));
    EXPECT_EQ(ReceiveUdpMessage(b, buffer, sizeof buffer, nullptr, nullptr), -1);  // nothing more waits
    // A datagram larger than the buffer is dropped.
    ASSERT_EQ(SendUdpMessage(b, "127.0.0.1", QueryUdpPort(a), "0123456789", 10), 0);
    ASSERT_TRUE(PumpUntil([&] { return Network_Handle_Get(a)->readable == 1; }));
    EXPECT_EQ(ReceiveUdpMessage(a, buffer, 4, nullptr, nullptr), -1);
    EXPECT_EQ(CloseNetwork(a), 0);
    EXPECT_EQ(CloseNetwork(b), 0);
}

// Every public call over the bad arguments it can be given: each is refused with -1 and one log
// line naming it, and what the handles held is still there afterwards.
TEST_F(NetworkTest, BadArgumentsAreRefusedWithOneLogLineEach) {
    HANDLE_ID client, server;
    ASSERT_TRUE(ConnectPair(false, &client, &server));
    const HANDLE_ID udp = MakeUdpSocket(0, 0);
    ASSERT_GE(udp, 0);
    const HANDLE_ID closed = MakeUdpSocket(0, 0);
    ASSERT_EQ(CloseNetwork(closed), 0);
    ASSERT_EQ(SendNetworkMessage(client, "waits", 5), 0);
    ASSERT_TRUE(PumpUntil([&] { return QueryNetworkMessageSize(server) == 5; }));
    const int udpPort = QueryUdpPort(udp);

    struct HandleCall {
        const char* name;
        int kind;  // 0 a connection, 1 a UDP socket, -1 either
        std::function<int(HANDLE_ID)> run;
    };
    char buffer[16];
    const std::vector<HandleCall> handleCalls = {
        {"IsNetworkConnected", 0, [](HANDLE_ID h) { return IsNetworkConnected(h); }},
        {"SendNetworkMessage", 0, [](HANDLE_ID h) { return SendNetworkMessage(h, "x", 1); }},
        {"QueryNetworkMessageSize", 0, [](HANDLE_ID h) { return QueryNetworkMessageSize(h); }},
        {"TakeNetworkMessage", 0, [&](HANDLE_ID h) { return TakeNetworkMessage(h, buffer, sizeof buffer); }},
        {"CloseNetwork", -1, [](HANDLE_ID h) { return CloseNetwork(h); }},
        {"QueryUdpPort", 1, [](HANDLE_ID h) { return QueryUdpPort(h); }},
        {"SendUdpMessage", 1, [&](HANDLE_ID h) { return SendUdpMessage(h, "127.0.0.1", udpPort, "x", 1); }},
        {"ReceiveUdpMessage", 1, [&](HANDLE_ID h) { return ReceiveUdpMessage(h, buffer, sizeof buffer, nullptr, nullptr); }},
    };
    const HANDLE_ID foreign = static_cast<HANDLE_ID>(HTYPE_FONT << HANDLE_TYPE_SHIFT | 1);
    std::vector<RefusedCall> calls;
    for (const HandleCall& c : handleCalls) {
        const std::vector<std::pair<const char*, HANDLE_ID>> handles = {
            {"stale", closed}, {"foreign", foreign}, {"-1", -1}, {"huge", INT_MAX}, {"of the other kind", c.kind == 0 ? udp : server}};
        for (const auto& [what, handle] : handles) {
            if (c.kind < 0 && handle == server) continue;
            calls.push_back({std::string(c.name) + " " + what, [run = c.run, handle = handle] { return run(handle); }});
        }
    }
    const std::vector<RefusedCall> others = {
        {"SendNetworkMessage null data", [&] { return SendNetworkMessage(client, nullptr, 5); }},
        {"SendNetworkMessage size -1", [&] { return SendNetworkMessage(client, "x", -1); }},
        {"SendNetworkMessage size INT_MIN", [&] { return SendNetworkMessage(client, "x", INT_MIN); }},
        {"TakeNetworkMessage null buffer", [&] { return TakeNetworkMessage(server, nullptr, 5); }},
        {"TakeNetworkMessage size -1", [&] { return TakeNetworkMessage(server, buffer, -1); }},
        {"TakeNetworkMessage buffer too small", [&] { return TakeNetworkMessage(server, buffer, 4); }},
        {"SendUdpMessage null data", [&] { return SendUdpMessage(udp, "127.0.0.1", udpPort, nullptr, 5); }},
        {"SendUdpMessage size -1", [&] { return SendUdpMessage(udp, "127.0.0.1", udpPort, "x", -1); }},
        {"SendUdpMessage null host", [&] { return SendUdpMessage(udp, nullptr, udpPort, "x", 1); }},
        {"SendUdpMessage port -1", [&] { return SendUdpMessage(udp, "127.0.0.1", -1, "x", 1); }},
        {"SendUdpMessage port 65536", [&] { return SendUdpMessage(udp, "127.0.0.1", 65536, "x", 1); }},
        {"ReceiveUdpMessage null buffer", [&] { return ReceiveUdpMessage(udp, nullptr, 5, nullptr, nullptr); }},
        {"ReceiveUdpMessage size -1", [&] { return ReceiveUdpMessage(udp, buffer, -1, nullptr, nullptr); }},
        {"ConnectNetwork null host", [] { return ConnectNetwork(nullptr, 80); }},
        {"ConnectNetwork port -1", [] { return ConnectNetwork("127.0.0.1", -1); }},
        {"ConnectNetwork port 65536", [] { return ConnectNetwork("127.0.0.1", 65536); }},
        {"StartNetworkListen port -1", [] { return StartNetworkListen(-1, 0); }},
        {"StartNetworkListen port INT_MAX", [] { return StartNetworkListen(INT_MAX, 1); }},
        {"StartNetworkListen while listening", [] { return StartNetworkListen(0, 0); }},
        {"MakeUdpSocket port -1", [] { return MakeUdpSocket(-1, 0); }},
        {"MakeUdpSocket port 65536", [] { return MakeUdpSocket(65536, 1); }},
        {"SetNetworkMaxMessageSize -1", [] { return SetNetworkMaxMessageSize(-1); }},
        {"SetNetworkMaxMessageSize INT_MIN", [] { return SetNetworkMaxMessageSize(INT_MIN); }},
    };
    calls.insert(calls.end(), others.begin(), others.end());
    for (const RefusedCall& call : calls) ExpectRefusedWithOneLine(log(), call);
    // Without a listener.
    ASSERT_EQ(StopNetworkListen(), 0);
    ExpectRefusedWithOneLine(log(), {"StopNetworkListen without a listener", [] { return StopNetworkListen(); }});
    ExpectRefusedWithOneLine(log(), {"QueryNetworkListenPort without a listener", [] { return QueryNetworkListenPort(); }});

    // Nothing was lost, and the answers "none yet" stay silent.
    log().clear();
    EXPECT_EQ(Network_MaxMessageSize(), NETWORK_DEFAULT_MAX_MESSAGE_SIZE);
    EXPECT_EQ(TakeMessage(server), "waits");
    EXPECT_EQ(QueryNetworkMessageSize(server), -1);
    EXPECT_EQ(TakeNetworkMessage(server, buffer, sizeof buffer), -1);
    EXPECT_EQ(TakeAcceptedNetwork(), -1);
    EXPECT_EQ(ReceiveUdpMessage(udp, buffer, sizeof buffer, nullptr, nullptr), -1);
    EXPECT_EQ(IsNetworkConnected(client), 1);
    EXPECT_EQ(log().utf8(), "");
}

// A lost connection refuses a send, and says so.
TEST_F(NetworkTest, ASendOnALostConnectionIsRefusedWithALogLine) {
    int peer;
    HANDLE_ID server = AcceptRawPeer(false, &peer);
    ASSERT_GE(server, 0);
    RawClose(peer);
    raw_.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return !Network_Handle_Get(server)->connected; }));
    EXPECT_EQ(IsNetworkConnected(server), -1);
    ExpectRefusedWithOneLine(log(), {"SendNetworkMessage lost", [&] { return SendNetworkMessage(server, "x", 1); }});
}

// The payload of the i-th flooded message: its number, then bytes that follow from it.
std::string FloodPayload(int i, int size) {
    std::string payload = Word(static_cast<uint32_t>(i));
    payload.resize(static_cast<size_t>(size));
    for (int k = 4; k < size; ++k) payload[static_cast<size_t>(k)] = static_cast<char>(i * 7 + k);
    return payload;
}

double ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A peer sends 1 KiB messages as fast as the connection takes them and never reads; a second
// peer sends one numbered message a frame. For its first frames the program takes none of the
// flood, then all of it every frame. The flooded connection holds no more than the limit (TCP
// then holds the peer back), reads again once the program takes, and no pump does much work;
// the numbered message of each frame is read by that frame's pump.
TEST_F(NetworkTest, AFloodingPeerIsHeldAtTheLimitWhileTheOtherConnectionIsServed) {
    constexpr int kSize = 1024, kFlood = 65536, kBatch = 64, kIdleFrames = 20;
    SetNetworkMaxMessageSize(kSize);
    const int64_t limit = Network_ReceiveHoldLimit();
    EXPECT_LE(limit, 1 << 20) << "a few times the maximum message size";
    // Every pump polls the sockets: what has arrived is seen by the next pump however soon it runs.
    win::test::Winsock_SetPollInterval(0);
    int floodPeer;
    const HANDLE_ID flood = AcceptRawPeer(false, &floodPeer);
    ASSERT_GE(flood, 0);
    const int otherPeer = RawConnect(QueryNetworkListenPort(), false);
    ASSERT_GE(otherPeer, 0);
    raw_.push_back(otherPeer);
    HANDLE_ID other = -1;
    ASSERT_TRUE(PumpUntil([&] { return (other = TakeAcceptedNetwork()) >= 0; }));
    const int otherSocket = static_cast<int>(Network_Handle_Get(other)->socket);
    int number = 0;
    auto sendNumbered = [&] {
        const std::string text = std::to_string(number);
        return RawSendAll(otherPeer, (Word(static_cast<uint32_t>(text.size())) + text).data(), 4 + text.size());
    };
    ASSERT_TRUE(sendNumbered());
    ASSERT_EQ(AwaitMessage(other), std::to_string(number++));
    const int64_t base = Memory_Stats_GetTotalSize();

    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        for (int i = 0; i < kFlood && !stop; i += kBatch) {
            std::string frames;
            for (int k = i; k < i + kBatch; ++k) frames += Word(kSize) + FloodPayload(k, kSize);
            if (!RawSendAll(floodPeer, frames.data(), frames.size())) return;
            sent = i + kBatch;
        }
    });
    struct Joined {
        std::thread& thread;
        std::atomic<bool>& stop;
        ~Joined() {
            stop = true;
            thread.join();
        }
    } joined{flooder, stop};

    std::string got(kSize, '\0');
    int taken = 0;
    int64_t mostHeld = 0;
    double longestPump = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int frame = 0; taken < kFlood; ++frame) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << taken << " taken of " << sent << " sent";
        ASSERT_TRUE(sendNumbered());
        ASSERT_TRUE(RawWaitReadable(otherSocket));
        // The pump's own work, in the thread's processor time, so that a busy machine's
        // preemption does not count.
        const double start = ThreadCpuMilliseconds();
        Network_Window_PumpMessages(1);
        longestPump = std::max(longestPump, ThreadCpuMilliseconds() - start);
        mostHeld = std::max<int64_t>(mostHeld, static_cast<int64_t>(Memory_Stats_GetTotalSize()) - base);
        ASSERT_EQ(TakeMessage(other), std::to_string(number++)) << "frame " << frame;
        ASSERT_EQ(QueryNetworkMessageSize(other), -1) << "frame " << frame;
        if (frame < kIdleFrames) continue;
        for (int length; (length = TakeNetworkMessage(flood, got.data(), kSize)) >= 0; ++taken) {
            ASSERT_EQ(length, kSize) << taken;
            ASSERT_TRUE(got == FloodPayload(taken, kSize)) << "message " << taken;
        }
    }
    EXPECT_EQ(sent, kFlood);
    EXPECT_EQ(QueryNetworkMessageSize(flood), -1);
    EXPECT_LE(mostHeld, limit + 32 * 1024) << "the limit is " << limit;
    EXPECT_LT(longestPump, 50.0) << "ms";
}

}  // namespace

namespace {

// Writes each peer's stream without waiting, a piece at a time round the peers, until every
// stream has gone, one fails, or the test ends; sleeps a moment when no socket took anything.
class RoundRobinWriter {
public:
    RoundRobinWriter(std::vector<int> peers, std::vector<std::string> streams, size_t piece)
        : peers_(std::move(peers)), streams_(std::move(streams)), piece_(piece) {
        thread_ = std::thread([this] { Run(); });
    }
    ~RoundRobinWriter() {
        stop_ = true;
        thread_.join();
    }
    bool failed() const { return failed_; }

private:
    void Run() {
        std::vector<size_t> at(peers_.size(), 0);
        for (size_t left = peers_.size(); left > 0 && !stop_;) {
            bool wrote = false;
            left = 0;
            for (size_t p = 0; p < peers_.size(); ++p) {
                const std::string& stream = streams_[p];
                if (at[p] == stream.size()) continue;
                const long sent = RawSendSome(peers_[p], stream.data() + at[p], std::min(piece_, stream.size() - at[p]));
                if (sent < 0) {
                    failed_ = true;
                    return;
                }
                at[p] += static_cast<size_t>(sent);
                wrote = wrote || sent > 0;
                if (at[p] < stream.size()) ++left;
            }
            if (!wrote) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::vector<int> peers_;
    std::vector<std::string> streams_;
    size_t piece_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

class NetworkManyPeersTest : public NetworkTest {
protected:
    // `count` plain peers accepted one by one; their engine sides in the same order.
    bool AcceptRawPeers(int count, std::vector<int>* peers, std::vector<HANDLE_ID>* handles) {
        if (StartNetworkListen(0, false) != 0) return false;
        const int port = QueryNetworkListenPort();
        for (int i = 0; i < count; ++i) {
            const int peer = RawConnect(port, false);
            if (peer < 0) return false;
            raw_.push_back(peer);
            HANDLE_ID handle = -1;
            if (!PumpUntil([&] { return (handle = TakeAcceptedNetwork()) >= 0; })) return false;
            peers->push_back(peer);
            handles->push_back(handle);
        }
        return true;
    }

    // The bytes the connections read in the frame's pump that has just run.
    static int64_t ReadInLastPump(const std::vector<HANDLE_ID>& handles) {
        int64_t bytes = 0;
        for (HANDLE_ID h : handles)
            if (NETWORK_HANDLE_DATA* n = Network_Handle_Get(h)) bytes += n->receivedSincePump;
        return bytes;
    }
};

// A hundred peers send 1 KiB messages as fast as their connections take them and never read; one
// more sends a numbered message a frame. For its first frames the program takes none of the
// flood, then all of it every frame. What the connections hold stays within the hold limit and a
// small room per connection (TCP holds the peers back), no pump reads more than its budget and
// each connection's least share, the numbered message is taken in the first pump after it has
// arrived, and every flooded message arrives whole and in order.
TEST_F(NetworkManyPeersTest, AHundredFloodingPeersAreHeldInTotalAndTheOtherIsServedEveryPump) {
    constexpr int kPeers = 100, kSize = 1024, kMessages = 512, kIdleFrames = 30;
    SetNetworkMaxMessageSize(kSize);
    const int64_t limit = Network_ReceiveHoldLimit();
    win::test::Winsock_SetPollInterval(0);
    std::vector<int> peers;
    std::vector<HANDLE_ID> handles;
    ASSERT_TRUE(AcceptRawPeers(kPeers + 1, &peers, &handles));
    const int otherPeer = peers.back();
    const HANDLE_ID other = handles.back();
    const int otherSocket = static_cast<int>(Network_Handle_Get(other)->socket);
    int number = 0;
    auto sendNumbered = [&] {
        const std::string text = std::to_string(number);
        const std::string frame = Word(static_cast<uint32_t>(text.size())) + text;
        return RawSendAll(otherPeer, frame.data(), frame.size()) && RawWaitBytes(otherSocket, frame.size());
    };
    ASSERT_TRUE(sendNumbered());
    ASSERT_EQ(AwaitMessage(other), std::to_string(number++));
    const int64_t base = Memory_Stats_GetTotalSize();

    std::vector<std::string> streams(kPeers);
    for (int p = 0; p < kPeers; ++p)
        for (int i = 0; i < kMessages; ++i) streams[p] += Word(kSize) + FloodPayload(p * kMessages + i, kSize);
    RoundRobinWriter writer(std::vector<int>(peers.begin(), peers.end() - 1), std::move(streams), 64 * 1024);

    std::vector<int> taken(kPeers, 0);
    int takenTotal = 0;
    int64_t mostHeld = 0, mostRead = 0;
    std::string got(kSize, '\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int frame = 0; takenTotal < kPeers * kMessages; ++frame) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << takenTotal << " taken";
        ASSERT_FALSE(writer.failed());
        ASSERT_TRUE(sendNumbered()) << "frame " << frame;
        Network_Window_PumpMessages(1);
        mostRead = std::max(mostRead, ReadInLastPump(handles));
        mostHeld = std::max<int64_t>(mostHeld, static_cast<int64_t>(Memory_Stats_GetTotalSize()) - base);
        ASSERT_EQ(TakeMessage(other), std::to_string(number++)) << "frame " << frame;
        ASSERT_EQ(QueryNetworkMessageSize(other), -1) << "frame " << frame;
        if (frame < kIdleFrames) continue;
        for (int p = 0; p < kPeers; ++p) {
            for (int length; (length = TakeNetworkMessage(handles[p], got.data(), kSize)) >= 0; ++taken[p], ++takenTotal) {
                ASSERT_EQ(length, kSize) << "peer " << p;
                ASSERT_TRUE(got == FloodPayload(p * kMessages + taken[p], kSize)) << "peer " << p << " message " << taken[p];
            }
        }
    }
    const int64_t perConnection = 64 * 1024;
    EXPECT_LE(mostHeld, limit + (kPeers + 1) * perConnection) << "the limit is " << limit;
    EXPECT_LE(mostRead, NETWORK_RECEIVE_PUMP_BUDGET + (kPeers + 1) * int64_t{NETWORK_RECEIVE_PUMP_SHARE_MIN});
    EXPECT_LE(g_Network.intake.charged, limit);
}

// A hundred peers each announce a message of the maximum size and send it in small pieces, round
// the peers. Together they need far more than the hold limit: the connections hold what fits,
// one at a time finishes its message in the room kept back, the program takes what is whole, and
// every message arrives whole without the rings growing past the limit and a small room each.
TEST_F(NetworkManyPeersTest, AHundredPeersTricklingMessagesOfTheMaximumSizeAllFinish) {
    constexpr int kPeers = 100, kSize = 1 << 20;
    SetNetworkMaxMessageSize(kSize);
    const int64_t limit = Network_ReceiveHoldLimit();
    ASSERT_LT(limit, int64_t{kPeers} * kSize / 4) << "the messages do not fit together";
    std::vector<int> peers;
    std::vector<HANDLE_ID> handles;
    ASSERT_TRUE(AcceptRawPeers(kPeers, &peers, &handles));
    const int64_t base = Memory_Stats_GetTotalSize();
    std::vector<std::string> streams(kPeers);
    for (int p = 0; p < kPeers; ++p) streams[p] = Word(kSize) + FloodPayload(p, kSize);
    RoundRobinWriter writer(peers, std::move(streams), 4096);

    std::vector<bool> done(kPeers, false);
    int finished = 0;
    int64_t mostHeld = 0;
    std::string got(kSize, '\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int frame = 0; finished < kPeers; ++frame) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << finished << " finished";
        ASSERT_FALSE(writer.failed());
        Network_Window_PumpMessages(1);
        mostHeld = std::max<int64_t>(mostHeld, static_cast<int64_t>(Memory_Stats_GetTotalSize()) - base);
        for (int p = 0; p < kPeers; ++p) {
            if (done[p] || TakeNetworkMessage(handles[p], got.data(), kSize) < 0) continue;
            ASSERT_TRUE(got == FloodPayload(p, kSize)) << "peer " << p;
            done[p] = true;
            ++finished;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(mostHeld, limit + kPeers * int64_t{64 * 1024}) << "the limit is " << limit;
}

}  // namespace
