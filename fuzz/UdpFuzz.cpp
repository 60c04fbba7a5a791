// libFuzzer target over UDP receive: datagrams sent over loopback (IPv4 and IPv6) from sockets of
// the target to the engine's UDP sockets, each taken by ReceiveUdpMessage into a buffer as large
// as it, larger, smaller or empty (a datagram too large for the buffer is dropped whole). The
// sender's address may be replaced by any address as recvfrom hands it over, so that the
// sender's text is made of every address. What is taken must be the datagram, the sender's text
// must read back as the sender's address, and nothing may be left waiting afterwards.
//
// The input is a list of datagrams, each: a flags byte (bit 0 IPv6; bit 1 a sender address
// follows; bits 2-3 the buffer: the datagram's size, 7 more, 1 less, none; bits 4-6 the length's
// high bits; bit 7 the replaced sender of the other family), the length's low byte, with bit 1
// 16 address bytes (IPv4 takes the first 4) and 2 port bytes, then the datagram's bytes (cut by
// the input's end).
#include "Kovra.h"
#include "Main/SysLib/SysLib.h"

// Winsock's address families, named before the POSIX headers make their names macros.
namespace {
constexpr short kWinsockInet = win::AF_INET, kWinsockInet6 = win::AF_INET6;
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

struct Family {
    HANDLE_ID engine = -1;  // the engine's UDP socket
    int sender = -1;        // the target's socket on the loopback address
    int enginePort = 0, senderPort = 0;
};
Family g_families[2];  // IPv4, IPv6

decltype(SysLib.recvfrom) g_recvfrom = nullptr;
bool g_expecting = false;  // a datagram was sent that has not been received yet
bool g_replace = false;
int g_replaceFamily = 0;  // 0 IPv4, 1 IPv6
uint8_t g_replaceAddress[16];
uint16_t g_replacePort = 0;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "udp fuzz: %s\n", what);
        std::abort();
    }
}

// The engine's recvfrom: waits a moment for a datagram that loopback has not delivered yet, and
// hands over the replaced sender where the input gives one.
int Recvfrom(win::SOCKET socket, char* buffer, int length, int flags, win::SOCKADDR* from, int* fromLength) {
    int got = g_recvfrom(socket, buffer, length, flags, from, fromLength);
    const auto start = std::chrono::steady_clock::now();
    while (got == win::SOCKET_ERROR && g_expecting && win::WSAGetLastError() == win::WSAEWOULDBLOCK &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        usleep(20);
        got = g_recvfrom(socket, buffer, length, flags, from, fromLength);
    }
    if (g_replace && from && fromLength) {
        if (g_replaceFamily == 0) {
            win::SOCKADDR_IN v4{};
            v4.sin_family = kWinsockInet;
            v4.sin_port = htons(g_replacePort);
            std::memcpy(&v4.sin_addr, g_replaceAddress, 4);
            std::memcpy(from, &v4, sizeof v4);
            *fromLength = sizeof v4;
        } else {
            win::SOCKADDR_IN6 v6{};
            v6.sin6_family = kWinsockInet6;
            v6.sin6_port = htons(g_replacePort);
            std::memcpy(&v6.sin6_addr, g_replaceAddress, 16);
            std::memcpy(from, &v6, sizeof v6);
            *fromLength = sizeof v6;
        }
    }
    return got;
}

bool OpenFamily(int ipv6, Family* f) {
    f->engine = MakeUdpSocket(0, ipv6);
    if (f->engine == -1) return false;
    f->enginePort = QueryUdpPort(f->engine);
    f->sender = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (f->sender < 0) return false;
    sockaddr_storage own{};
    socklen_t size;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&own);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&own);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *a;
    }
    if (bind(f->sender, reinterpret_cast<sockaddr*>(&own), size) != 0 ||
        getsockname(f->sender, reinterpret_cast<sockaddr*>(&own), &size) != 0)
        return false;
    f->senderPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&own)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&own)->sin_port);
    return f->enginePort > 0;
}

void Send(int ipv6, const uint8_t* data, size_t size) {
    const Family& f = g_families[ipv6];
    sockaddr_storage to{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(uint16_t(f.enginePort));
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(uint16_t(f.enginePort));
        length = sizeof *a;
    }
    Check(sendto(f.sender, data, size, 0, reinterpret_cast<sockaddr*>(&to), length) == ssize_t(size),
          "a datagram could not be sent");
}

bool Start() {
    SetLogFileEnabled(0);
    if (StartNetwork() != 0 || !OpenFamily(0, &g_families[0])) return false;
    // Without IPv6 loopback the IPv6 datagrams go over IPv4.
    if (!OpenFamily(1, &g_families[1])) {
        if (g_families[1].engine != -1) CloseNetwork(g_families[1].engine);
        if (g_families[1].sender >= 0) close(g_families[1].sender);
        g_families[1] = g_families[0];
        std::fprintf(stderr, "udp fuzz: no IPv6 loopback, IPv4 only\n");
    }
    g_recvfrom = SysLib.recvfrom;
    SysLib.recvfrom = Recvfrom;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    Check(started, "the network did not start");
    const bool haveIpv6 = g_families[1].engine != g_families[0].engine;
    std::vector<uint8_t> buffer;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const int ipv6 = flags & 1 && haveIpv6 ? 1 : 0;
        size_t length = data[at + 1] | size_t((flags >> 4) & 7) << 8;
        at += 2;
        g_replace = (flags & 2) != 0;
        if (g_replace) {
            if (at + 18 > size) break;
            std::memcpy(g_replaceAddress, data + at, 16);
            g_replacePort = uint16_t(data[at + 16] | data[at + 17] << 8);
            g_replaceFamily = flags & 0x80 ? 1 - (flags & 1) : flags & 1;
            at += 18;
        }
        if (length > size - at) length = size - at;
        const uint8_t* datagram = data + at;
        at += length;
        const int mode = (flags >> 2) & 3;
        const size_t room = mode == 0 ? length : mode == 1 ? length + 7 : mode == 2 && length > 0 ? length - 1 : 0;
        buffer.assign(room + 1, 0xA5);  // one guard byte behind the room

        Send(ipv6, datagram, length);
        g_expecting = true;
        char host[64];
        std::memset(host, 0x5A, sizeof host);
        int port = -1;
        const int got = ReceiveUdpMessage(g_families[ipv6].engine, buffer.data(), int(room), host, &port);
        g_expecting = false;
        Check(buffer[room] == 0xA5, "the receive wrote past the buffer");
        if (room < length) {
            Check(got == -1, "a datagram larger than the buffer was taken");
            continue;
        }
        Check(got == int(length), "the datagram taken has another size");
        Check(length == 0 || std::memcmp(buffer.data(), datagram, length) == 0, "the datagram taken differs");
        Check(std::memchr(host, 0, 46) != nullptr, "the sender's text is not ended within 46 bytes");
        // The text reads back as the address it was made of.
        const int family = g_replace ? g_replaceFamily : ipv6;
        uint8_t address[16] = {};
        Check(inet_pton(family ? AF_INET6 : AF_INET, host, address) == 1, "the sender's text is no address");
        const uint8_t* expected = g_replaceAddress;
        uint8_t loopback[16] = {};
        if (!g_replace) {
            if (family)
                std::memcpy(loopback, &in6addr_loopback, 16);
            else
                loopback[0] = 127, loopback[3] = 1;
            expected = loopback;
        }
        Check(std::memcmp(address, expected, family ? 16 : 4) == 0, "the sender's text names another address");
        Check(port == (g_replace ? g_replacePort : g_families[ipv6].senderPort), "the sender's port differs");
    }
    g_replace = false;
    // Every datagram sent was taken or dropped.
    uint8_t rest[4096];
    for (const Family& f : g_families)
        Check(ReceiveUdpMessage(f.engine, rest, sizeof rest, nullptr, nullptr) == -1, "a datagram was left");
    return 0;
}
