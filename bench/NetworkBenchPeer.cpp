#include "NetworkBenchPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {
namespace {
int g_writer = -1, g_reader = -1;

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
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return false;
    }
    g_writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

bool PlainFrames_Run(int count, int size) {
    if (!Connect()) return false;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::thread writer([&] {
        const uint8_t word[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
        for (int i = 0; i < count; ++i)
            if (!SendAll(g_writer, word, 4) || !SendAll(g_writer, payload.data(), payload.size())) return;
    });
    bool whole = true;
    std::vector<uint8_t> got(payload.size());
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

void PlainFrames_Close() {
    if (g_writer >= 0) close(g_writer);
    if (g_reader >= 0) close(g_reader);
    g_writer = g_reader = -1;
}

}  // namespace bench
