/*
 * Opens, drives and ends plain loopback TCP sockets so that a test can play the other side of a
 * connection. Sockets from RawConnect and RawAccept carry send and receive timeouts, which bound
 * the blocking calls made on them later; waits on other descriptors are bounded by poll or a
 * deadline. The caller owns each returned descriptor and ends it with RawClose or RawReset.
 */
#include "Support/RawSocketPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kovra_test {
namespace {
constexpr int kLimitSeconds = 5;

// After the limit a blocked recv or send fails with EAGAIN, which the loops below take as an
// error, unlike EINTR, which they retry.
void Limit(int fd) {
    timeval limit{kLimitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Returns the size of the address structure for the chosen family, which bind and connect need
// instead of the size of the whole storage.
socklen_t Loopback(bool ipv6, int port, sockaddr_storage* address) {
    *address = {};
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *a;
}
}  // namespace

int RawConnect(int port, bool ipv6) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    Limit(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage address;
    socklen_t length = Loopback(ipv6, port, &address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RawListen(bool ipv6, int* port) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage address;
    socklen_t length = Loopback(ipv6, 0, &address);
    // Port 0 lets the system choose at bind, so only getsockname afterwards can tell which port it
    // is.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

int RawAccept(int listener) {
    pollfd wait{listener, POLLIN, 0};
    // The listener has no timeout of its own, so poll bounds the wait before accept4; the accepted
    // socket then gets its limits.
    if (poll(&wait, 1, kLimitSeconds * 1000) <= 0) return -1;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Limit(fd);
    return fd;
}

bool RawSendAll(int fd, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here instead of a SIGPIPE that would end the test process. On false, some bytes
        // may already have gone out.
        ssize_t sent = send(fd, at, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

long RawSendSome(int fd, const void* bytes, size_t n) {
    for (;;) {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return static_cast<long>(sent);
    }
}

bool RawSendLengthWord(int fd, uint32_t length) {
    // Low byte first whatever the host's order: 258 goes out as 2, 1, 0, 0.
    uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return RawSendAll(fd, word, 4);
}

std::string RawReceive(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    // Cuts off the unfilled tail: asked for 10 bytes with 4 received before the end, the result
    // has 4.
    out.resize(got);
    return out;
}

bool RawWaitReadable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&wait, 1, kLimitSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        // Nothing is consumed. The peer's orderly close also makes a socket readable, so true can
        // mean end of file rather than data.
        return ready > 0 && (wait.revents & POLLIN);
    }
}

// poll can't wait for a byte count, so this asks FIONREAD repeatedly, leaving the bytes in place
// for a later read.
bool RawWaitBytes(int fd, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    for (;;) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) return false;
        if (static_cast<size_t>(waiting) >= n) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Reads and discards whatever data is still queued before the end. A reset counts as closed too,
// while a receive timeout gives false.
bool RawSeesEndOfFile(int fd) {
    char byte;
    for (;;) {
        ssize_t r = recv(fd, &byte, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
    }
}

// Accepts the -1 of a failed open, which RawIpv6LoopbackWorks relies on.
void RawClose(int fd) {
    if (fd >= 0) close(fd);
}

void RawReset(int fd) {
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

bool RawIpv6LoopbackWorks() {
    int port = 0;
    int listener = RawListen(true, &port);
    if (listener < 0) return false;
    // Connects without an accept: the system completes the handshake for a connection waiting in
    // the listener's queue.
    int fd = RawConnect(port, true);
    bool works = fd >= 0;
    RawClose(fd);
    RawClose(listener);
    return works;
}

}  // namespace kovra_test
