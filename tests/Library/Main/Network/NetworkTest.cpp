// Network handles over real loopback sockets: two engine connections exchanging messages, a plain
// POSIX peer that checks the bytes on the wire or misbehaves, UDP, and shut-down. Every wait pumps
// a bounded number of times and stops by itself.
#include "Main/Network/Network.h"

#include "Main/SysLib.h"
#include "Support/EngineTest.h"
#include "Support/RawSocketPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

class NetworkNotStartedTest : public EngineTest {};

TEST_F(NetworkNotStartedTest, EveryEntryReturnsAtOnce) {
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(RecvSocket(0), -1);
    EXPECT_EQ(SendSocket(0), -1);
    EXPECT_EQ(Network_Window_PumpMessages(1), 0);
    EXPECT_EQ(StartNetworkListen(0, 0), -1);
    EXPECT_EQ(ConnectNetwork("127.0.0.1", 1), -1);
    EXPECT_EQ(MakeUdpSocket(0, 0), -1);
    EXPECT_EQ(SendNetworkMessage(0, "x", 1), -1);
    EXPECT_EQ(TakeAcceptedNetwork(), -1);
    EXPECT_EQ(Network_Terminate(), 0);
    EXPECT_EQ(log().utf8(), "");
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

}  // namespace
