/*
 * Moves length-prefixed frames over loopback TCP with plain socket calls, as the yardstick for the
 * engine's networking. The two single-connection runs share one lazily made pair of descriptors,
 * and differ in who reads: a second thread lets both ends block, while one thread must read
 * whenever a send would wait. A frame is a four-byte length, low byte first, then a payload of a
 * fixed pattern. The flood keeps its own set of connections: a background thread writes to them
 * all, and the caller drains the plain ones in bounded turns. The flood's start and stop bracket
 * that thread, which is what lets the descriptor lists go without a lock.
 */
#include "NetworkBenchPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {
namespace {
// Both ends of the one connection live in this process. Outside Connect they are either both open
// or both -1, so testing the writer alone tells whether a connection exists.
int g_writer = -1, g_reader = -1;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false return; without it SIGPIPE would end the process.
bool SendAll(int fd, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t sent = send(fd, at, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Gathers exactly n bytes, since TCP keeps no message boundaries and recv may return fewer. An end
// of stream before the last byte counts as failure; n of 0 succeeds without a call.
bool ReceiveAll(int fd, void* bytes, size_t n) {
    char* at = static_cast<char*>(bytes);
    while (n > 0) {
        ssize_t got = recv(fd, at, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool Connect() {
    if (g_writer >= 0) return true;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system picks a free one at bind; getsockname then writes it
    // into the address that connect uses below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return false;
    }
    g_writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can do both steps: the connect completes against the listener's backlog, before
    // accept is called.
    if (g_writer >= 0 && connect(g_writer, reinterpret_cast<sockaddr*>(&address), length) == 0)
        g_reader = accept(listener, nullptr, nullptr);
    close(listener);
    if (g_reader < 0) {
        // Half a connection is none: the next run starts again from nothing.
        if (g_writer >= 0) close(g_writer);
        g_writer = -1;
        return false;
    }
    return true;
}
}  // namespace

// The writer needs its own thread: with blocking sends, a run larger than the socket buffers would
// stop for good if nobody were reading meanwhile.
bool PlainFrames_Run(int count, int size) {
    if (!Connect()) return false;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::thread writer([&] {
        // Low byte first, whatever the machine's byte order: a size of 65536 goes out as 0, 0, 1,
        // 0.
        const uint8_t word[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
        for (int i = 0; i < count; ++i)
            if (!SendAll(g_writer, word, 4) || !SendAll(g_writer, payload.data(), payload.size())) return;
    });
    bool whole = true;
    std::vector<uint8_t> got(payload.size());
    // Each frame's length is checked as it comes, but all payloads land in the same buffer, so the
    // comparison at the end covers the last one.
    for (int i = 0; i < count && whole; ++i) {
        uint8_t word[4];
        whole = ReceiveAll(g_reader, word, 4) &&
                (static_cast<uint32_t>(word[0]) | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24) ==
                    static_cast<uint32_t>(size) &&
                ReceiveAll(g_reader, got.data(), got.size());
    }
    writer.join();
    return whole && got == payload;
}

namespace {
// The reading end of the one-thread peer: a byte stream of frames parsed as it arrives.
struct FrameReader {
    int size = 0;
    // Not owned; must hold at least size bytes and outlive the reader. Successive payloads
    // overwrite one another in it.
    std::vector<uint8_t>* got = nullptr;
    std::vector<uint8_t> stage = std::vector<uint8_t>(64 * 1024);
    uint8_t word[4] = {};
    // Bytes of the length word gathered so far; a word may be split between two reads, so this
    // outlives a call to Parse.
    int wordBytes = 0;
    int payloadBytes = -1;  // -1 between frames
    int frames = 0;
    // Stays false once a length was wrong, while the counting of frames goes on.
    bool whole = true;

    // Closes a frame and makes ready for the next word. Frames are cut by the expected size, not
    // by the length received, so a wrong length clears the flag but cannot make a copy overrun the
    // buffer.
    void Finish() {
        const uint32_t length =
            static_cast<uint32_t>(word[0]) | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
        whole = whole && length == static_cast<uint32_t>(size);
        ++frames;
        payloadBytes = -1;
        wordBytes = 0;
    }
    // Consumes all n bytes, keeping a partial word or payload for the next call. With size 64, 100
    // bytes give one whole frame (4 + 64), then a word and 28 payload bytes, leaving payloadBytes
    // at 28.
    void Parse(const uint8_t* at, size_t n) {
        while (n > 0) {
            if (payloadBytes < 0) {
                const size_t take = std::min<size_t>(n, static_cast<size_t>(4 - wordBytes));
                std::memcpy(word + wordBytes, at, take);
                wordBytes += static_cast<int>(take);
                at += take;
                n -= take;
                if (wordBytes < 4) return;
                payloadBytes = 0;
                // An empty payload brings no bytes to trigger the check below, so a frame whose
                // word ends the data would otherwise stay uncounted.
                if (size == 0) Finish();
                continue;
            }
            const size_t take = std::min<size_t>(n, static_cast<size_t>(size - payloadBytes));
            std::memcpy(got->data() + payloadBytes, at, take);
            payloadBytes += static_cast<int>(take);
            at += take;
            n -= take;
            if (payloadBytes == size) Finish();
        }
    }
    // Reads what has arrived (waiting for some when `wait`); false when the connection failed.
    bool Read(int fd, bool wait) {
        for (;;) {
            const int flags = wait ? 0 : MSG_DONTWAIT;
            // With 8192 or more payload bytes missing, recv writes to their final place and saves
            // a copy. Its length stops at the frame's end, so no byte of the next word can slip
            // into the payload. Smaller remainders go through the stage, where one call can pick
            // up many frames.
            const bool straight = payloadBytes >= 0 && size - payloadBytes >= 8192;
            ssize_t n = straight ? recv(fd, got->data() + payloadBytes, static_cast<size_t>(size - payloadBytes), flags)
                                 : recv(fd, stage.data(), stage.size(), flags);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            // Only the first successful read may block; after it the loop drains what is there and
            // returns at EAGAIN.
            wait = false;
            if (!straight) {
                Parse(stage.data(), static_cast<size_t>(n));
            } else if ((payloadBytes += static_cast<int>(n)) == size) {
                Finish();
            }
        }
    }
};
}  // namespace

// Needs a batch above 0, as it divides by it. Since one thread holds both ends, no send may block:
// the reading that would free it could not run.
bool PlainFramesOneThread_Run(int count, int size, int batch) {
    if (!Connect()) return false;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got(payload.size());
    FrameReader reader;
    reader.size = size;
    reader.got = &got;
    uint8_t word[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                       static_cast<uint8_t>(size >> 24)};
    for (int i = 0; i < count; ++i) {
        // The word and the payload in one call; what the socket does not take now waits until the
        // reading end has made room.
        size_t sent = 0, frame = 4 + payload.size();
        // Resumes a partly sent frame at the exact byte. With size 64, sent at 2 gives the word's
        // last 2 bytes and the whole payload; sent at 10 gives the payload from byte 6, 58 bytes.
        while (sent < frame) {
            iovec parts[2];
            int used = 0;
            if (sent < 4) parts[used++] = {word + sent, 4 - sent};
            const size_t from = sent < 4 ? 0 : sent - 4;
            if (from < payload.size()) parts[used++] = {payload.data() + from, payload.size() - from};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(used);
            const ssize_t n = sendmsg(g_writer, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!reader.Read(g_reader, false)) return false;
                // Waits on both ends, because bytes still on their way may reach the reader before
                // the writer has room; either event lets the loop make progress.
                pollfd waits[2] = {{g_writer, POLLOUT, 0}, {g_reader, POLLIN, 0}};
                while (poll(waits, 2, -1) < 0 && errno == EINTR) {
                }
            } else if (!(n < 0 && errno == EINTR)) {
                return false;
            }
        }
        if (i % batch == batch - 1 && !reader.Read(g_reader, false)) return false;
    }
    // Every frame has been handed to the socket by now, so a blocking read is sure to have bytes
    // coming while the count is short.
    while (reader.frames < count)
        if (!reader.Read(g_reader, true)) return false;
    return reader.whole && got == payload;
}

// Resetting both to -1 makes the next run connect afresh, and makes a second call harmless.
void PlainFrames_Close() {
    if (g_writer >= 0) close(g_writer);
    if (g_reader >= 0) close(g_reader);
    g_writer = g_reader = -1;
}

namespace {
// The flood's connections: the writing ends (to the engine, then the peer's own) and the peer's
// reading ends, each with what it has parsed so far.
struct FloodReader {
    int fd = -1;
    uint8_t word[4] = {};
    int wordBytes = 0;
    int payloadBytes = -1;  // -1 between frames
};
// Filled before the thread starts and cleared after it is joined, so the thread reads it without a
// lock.
std::vector<int> g_floodWriters;
std::vector<FloodReader> g_floodReaders;
// Shared by all the plain connections: payloads of different connections overwrite each other in
// g_floodGot, so only the lengths are checked.
std::vector<uint8_t> g_floodStage, g_floodGot;
int g_floodSize = 0;
std::atomic<bool> g_floodStop{false};
std::thread g_floodThread;

int ConnectTo(const sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Keeps every writing end full: the same frames round the connections, without waiting.
void FloodWrite(std::vector<uint8_t> frames) {
    // Each connection's own place in the repeated block, kept so that a partial send continues
    // mid-frame. With 1024-byte payloads the block is 64 * 1028 = 65792 bytes; a send of 792 from
    // 65000 wraps to 0.
    std::vector<size_t> at(g_floodWriters.size(), 0);
    while (!g_floodStop.load(std::memory_order_relaxed)) {
        bool wrote = false;
        for (size_t i = 0; i < g_floodWriters.size(); ++i) {
            const ssize_t n = send(g_floodWriters[i], frames.data() + at[i], frames.size() - at[i], MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) continue;
            wrote = true;
            at[i] = (at[i] + static_cast<size_t>(n)) % frames.size();
        }
        // Rests briefly when no connection took a byte, rather than spinning on full sockets.
        if (!wrote) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
}  // namespace

bool Flood_Start(int port, int count, int size) {
    // Ends any earlier flood first: assigning to a thread that is still joinable would terminate
    // the program.
    Flood_Stop();
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine.sin_port = htons(static_cast<uint16_t>(port));
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof own;
    bool made = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&own), length) == 0 &&
                listen(listener, count) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&own), &length) == 0;
    for (int i = 0; made && i < count; ++i) {
        const int fd = ConnectTo(engine);
        made = fd >= 0;
        if (made) g_floodWriters.push_back(fd);
    }
    // Connects and accepts in turn, so the backlog holds one of these at a time and reader i
    // belongs to writer count + i.
    for (int i = 0; made && i < count; ++i) {
        const int fd = ConnectTo(own);
        made = fd >= 0;
        if (made) g_floodWriters.push_back(fd);
        // Non-blocking, as Flood_ReadPlain calls recv without flags and relies on it to return
        // when nothing has arrived.
        const int reader = made ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
        made = made && reader >= 0;
        if (made) g_floodReaders.push_back(FloodReader{reader});
    }
    if (listener >= 0) close(listener);
    if (!made) {
        Flood_Stop();
        return false;
    }
    g_floodSize = size;
    g_floodStage.assign(64 * 1024, 0);
    g_floodGot.assign(static_cast<size_t>(size), 0);
    // Many frames laid end to end let one send carry several of them.
    std::vector<uint8_t> frames;
    for (int i = 0; i < 64; ++i) {
        const uint8_t word[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
        frames.insert(frames.end(), word, word + 4);
        for (int k = 0; k < size; ++k) frames.push_back(static_cast<uint8_t>(k * 7));
    }
    g_floodStop = false;
    g_floodThread = std::thread(FloodWrite, std::move(frames));
    return true;
}

int Flood_ReadPlain(int share) {
    int frames = 0;
    for (FloodReader& r : g_floodReaders) {
        // The share bounds what one busy connection can take from a turn. With a share of 3000 and
        // 1024-byte payloads, two frames complete and 944 bytes of the third wait in the reader's
        // state for the next call.
        for (int left = share; left > 0;) {
            const ssize_t n = recv(r.fd, g_floodStage.data(), std::min<size_t>(g_floodStage.size(), static_cast<size_t>(left)), 0);
            if (n <= 0) break;
            left -= static_cast<int>(n);
            for (const uint8_t *at = g_floodStage.data(), *end = at + n; at < end;) {
                if (r.payloadBytes < 0) {
                    const int take = std::min<int>(4 - r.wordBytes, static_cast<int>(end - at));
                    std::memcpy(r.word + r.wordBytes, at, static_cast<size_t>(take));
                    r.wordBytes += take;
                    at += take;
                    if (r.wordBytes < 4) break;
                    const uint32_t length = static_cast<uint32_t>(r.word[0]) | r.word[1] << 8 | r.word[2] << 16 |
                                            static_cast<uint32_t>(r.word[3]) << 24;
                    // Returns in the middle of the received data, dropping the rest, so the stream
                    // cannot be picked up again after a -1.
                    if (length != static_cast<uint32_t>(g_floodSize)) return -1;
                    r.wordBytes = 0;
                    r.payloadBytes = 0;
                    continue;
                }
                const int take = std::min<int>(g_floodSize - r.payloadBytes, static_cast<int>(end - at));
                std::memcpy(g_floodGot.data() + r.payloadBytes, at, static_cast<size_t>(take));
                r.payloadBytes += take;
                at += take;
                if (r.payloadBytes == g_floodSize) {
                    r.payloadBytes = -1;
                    ++frames;
                }
            }
        }
    }
    return frames;
}

// The join must come before the closes, or the thread could send on a descriptor already closed or
// reused. Safe to call with no flood running, and after a start that failed halfway.
void Flood_Stop() {
    if (g_floodThread.joinable()) {
        g_floodStop = true;
        g_floodThread.join();
    }
    for (int fd : g_floodWriters) close(fd);
    for (const FloodReader& r : g_floodReaders) close(r.fd);
    g_floodWriters.clear();
    g_floodReaders.clear();
}

}  // namespace bench
