// Messages over loopback between two engine connections on one thread, against the same frames
// written and read with plain POSIX calls on one thread with the same queueing, and with a
// blocking writer thread and reader thread (NetworkBenchPeer.cpp). The engine runs started as a
// game starts it, its window shown (on Xvfb under scripts/bench.sh), so that every pump of the
// socket window runs where a game's does.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "NetworkBenchPeer.h"

#include "Main/Network/Network.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {
// The smoke run (KOVRA_BENCH_SMOKE) checks the messages with a hundredth of them.
int Scaled(int64_t count) { return static_cast<int>(std::getenv("KOVRA_BENCH_SMOKE") ? std::max<int64_t>(1, count / 100) : count); }

HANDLE_ID g_client = -1, g_server = -1;
// Messages sent between two pumps, as a game would queue them within a frame.
constexpr int kBatch = 256;

bool ConnectPair() {
    if (g_client >= 0) return true;
    if (!bench::Engine_Started()) return false;
    if (StartNetwork() != 0 || StartNetworkListen(0, 0) != 0) return false;
    g_client = ConnectNetwork("127.0.0.1", QueryNetworkListenPort());
    for (int round = 0; round < 100000 && (g_server < 0 || IsNetworkConnected(g_client) != 1); ++round) {
        Network_Window_PumpMessages(1);
        if (g_server < 0) g_server = TakeAcceptedNetwork();
    }
    return g_server >= 0 && IsNetworkConnected(g_client) == 1;
}

// Sends `count` messages of `size` bytes from the client and takes them all at the server, pumping
// as a game's frames would; false when one did not arrive as sent.
bool EngineMessages(int count, int size) {
    std::vector<uint8_t> payload(static_cast<size_t>(size)), got(static_cast<size_t>(size));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    int taken = 0;
    bool whole = true;
    auto take = [&] {
        for (int length; (length = TakeNetworkMessage(g_server, got.data(), size)) >= 0; ++taken)
            whole = whole && length == size;
    };
    NETWORK_HANDLE_DATA* client = Network_Handle_Get(g_client);
    for (int sent = 0; sent < count; ++sent) {
        if (SendNetworkMessage(g_client, payload.data(), size) != 0) return false;
        // As the peer reads what has arrived when a send would wait, the frame's pump runs when the
        // connection did not take the whole message (it is queued), and after every batch.
        if (sent % kBatch == kBatch - 1 || client->sendRing.held > 0) {
            Network_Window_PumpMessages(1);
            take();
        }
    }
    for (int round = 0; taken < count && round < 10000000; ++round) {
        Network_Window_PumpMessages(1);
        take();
    }
    return whole && taken == count && got == payload;
}

enum class Side { Engine, OneThread, TwoThreads };

bool RunOnce(Side side, int count, int size) {
    switch (side) {
        case Side::Engine: return ConnectPair() && EngineMessages(count, size);
        case Side::OneThread: return bench::PlainFramesOneThread_Run(count, size, kBatch);
        case Side::TwoThreads: return bench::PlainFrames_Run(count, size);
    }
    return false;
}

// The engine against a peer (range(2): 0 one thread, 1 two threads), the two timed in turn (a
// paired row), each first checked to deliver every message as sent.
void BM_Network_Messages(benchmark::State& state) {
    const int count = Scaled(state.range(0)), size = static_cast<int>(state.range(1));
    const Side peer = state.range(2) == 0 ? Side::OneThread : Side::TwoThreads;
    if (!RunOnce(Side::Engine, count, size) || !RunOnce(peer, count, size)) {
        state.SkipWithError("a message did not arrive as sent");
        return;
    }
    bench::Paired_Run(
        state, [&] { benchmark::DoNotOptimize(RunOnce(Side::Engine, count, size)); },
        [&] { benchmark::DoNotOptimize(RunOnce(peer, count, size)); });
}
}  // namespace

double ThreadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One frame of a server with a hundred connections whose peers send 1 KiB messages as fast as
// the connections take them: the frame's pump, then every whole message taken. Against the same
// frames read with plain recv round a hundred sockets of its own, each up to its share of the
// pump's budget, and parsed. The counters give the longest pump's processor time and the bytes
// a pump read.
void BM_Network_FloodPump(benchmark::State& state) {
    constexpr int kPeers = 100, kSize = 1024;
    if (!ConnectPair() || !bench::Flood_Start(QueryNetworkListenPort(), kPeers, kSize)) {
        state.SkipWithError("the connections could not be made");
        return;
    }
    std::vector<HANDLE_ID> handles;
    for (int round = 0; round < 100000 && static_cast<int>(handles.size()) < kPeers; ++round) {
        Network_Window_PumpMessages(1);
        for (HANDLE_ID h; (h = TakeAcceptedNetwork()) >= 0;) handles.push_back(h);
    }
    std::vector<uint8_t> got(kSize);
    double longestPump = 0;
    int64_t pumps = 0, bytes = 0;
    bool whole = true;
    auto engineFrame = [&] {
        const double start = ThreadCpuMilliseconds();
        Network_Window_PumpMessages(1);
        longestPump = std::max(longestPump, ThreadCpuMilliseconds() - start);
        ++pumps;
        int taken = 0;
        for (HANDLE_ID h : handles) {
            if (NETWORK_HANDLE_DATA* n = Network_Handle_Get(h)) bytes += n->receivedSincePump;
            for (int length; (length = TakeNetworkMessage(h, got.data(), kSize)) >= 0; ++taken) whole = whole && length == kSize;
        }
        return taken;
    };
    const int share = NETWORK_RECEIVE_PUMP_BUDGET / kPeers;
    // Both sides first take what the flood has begun to send (its thread may start late).
    int engineTaken = 0, peerRead = 0;
    for (int k = 0; k < 5000 && (k < 20 || engineTaken <= 0 || peerRead == 0); ++k) {
        engineTaken += engineFrame();
        const int read = bench::Flood_ReadPlain(share);
        peerRead = read < 0 || peerRead < 0 ? -1 : peerRead + read;
        if (engineTaken <= 0 || peerRead == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<int>(handles.size()) < kPeers || engineTaken <= 0 || !whole || peerRead <= 0) {
        state.SkipWithError("a message did not arrive as sent");
    } else {
        bench::Paired_Run(
            state, [&] { benchmark::DoNotOptimize(engineFrame()); },
            [&] { benchmark::DoNotOptimize(bench::Flood_ReadPlain(share)); });
        state.counters["longest_pump_cpu_ms"] = longestPump;
        state.counters["pump_MiB"] = static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(1, pumps)) / 1048576.0;
        if (!whole) state.SkipWithError("a message did not arrive as sent");
    }
    for (HANDLE_ID h : handles) CloseNetwork(h);
    bench::Flood_Stop();
    Network_Window_PumpMessages(1);
}

BENCHMARK(BM_Network_Messages)->ArgsProduct({{100000}, {64}, {0, 1}})->ArgsProduct({{1000}, {65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Network_FloodPump)->Unit(benchmark::kMillisecond);

// The engine runs both ends on one thread: its like-for-like peer does too. The two-thread peer
// overlaps the sending and the receiving copies on two cores and is shown without a goal.
KOVRA_PAIRED_ROW("network: 100,000 messages of 64 bytes over loopback", "BM_Network_Messages/100000/64/0",
                 "POSIX sockets, one thread", 1.5);
KOVRA_PAIRED_ROW("network: 1,000 messages of 64 KiB over loopback", "BM_Network_Messages/1000/65536/0",
                 "POSIX sockets, one thread", 1.5);
KOVRA_PAIRED_ROW("network: 100,000 messages of 64 bytes, peer on two threads", "BM_Network_Messages/100000/64/1",
                 "POSIX sockets, two threads", 0);
KOVRA_PAIRED_ROW("network: 1,000 messages of 64 KiB, peer on two threads", "BM_Network_Messages/1000/65536/1",
                 "POSIX sockets, two threads", 0);
// The pump's own processor time is the counter longest_pump_cpu_ms (a game's frame allows 50 ms).
KOVRA_PAIRED_ROW("network: a frame's pump and takes, 100 flooding connections", "BM_Network_FloodPump",
                 "POSIX recv round 100 sockets, one thread", 0);
