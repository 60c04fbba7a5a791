// Winsock calls in the shape the engine's network code calls them, over POSIX sockets (IPv4 and
// IPv6, TCP and UDP). Errors come back through WSAGetLastError as Winsock's codes, made from errno.
//
// WSAAsyncSelect makes a socket non-blocking and registers (socket, window, message, events); the
// notifications are posted to the window whenever a PeekMessageW of the window's thread pumps it,
// with wParam the socket and lParam the event | error << 16, under Winsock's re-enabling rules:
// FD_READ once, again after the next recv (a peek included) while data remain, except that a peek
// that found fewer bytes than it asked for waits for new bytes; FD_WRITE when the registration is
// made or a connect completes, again only after a send that would have blocked, once there is room;
// FD_ACCEPT once, again after the next accept; FD_CONNECT once, with the connect's error; FD_CLOSE
// once, after the peer closed and every byte before the close has been offered by FD_READ (at once
// for a reset connection).
//
// Names clash with the POSIX headers' macros (AF_INET, htons and others): a file that includes
// both must include the POSIX headers first and take their values before it undefines them.
#pragma once

#include "Platform/User/User.h"

#include <cstddef>
#include <cstdint>

namespace win {

using SOCKET = uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;
using u_short = uint16_t;
using u_long = uint32_t;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr int MSG_PEEK = 0x2;
constexpr int SOMAXCONN = 0x7FFFFFFF;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_LOOPBACK = 0x7F000001;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;
constexpr int AI_PASSIVE = 0x1;
constexpr int AI_NUMERICHOST = 0x4;

// WSAAsyncSelect events.
constexpr LONG FD_READ = 0x01;
constexpr LONG FD_WRITE = 0x02;
constexpr LONG FD_OOB = 0x04;
constexpr LONG FD_ACCEPT = 0x08;
constexpr LONG FD_CONNECT = 0x10;
constexpr LONG FD_CLOSE = 0x20;
inline LPARAM WSAMAKESELECTREPLY(int event, int error) { return MAKELPARAM(event, error); }
inline int WSAGETSELECTEVENT(LPARAM lParam) { return LOWORD(static_cast<uintptr_t>(lParam)); }
inline int WSAGETSELECTERROR(LPARAM lParam) { return HIWORD(static_cast<uintptr_t>(lParam)); }

// Error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

inline WORD MAKEWORD(int low, int high) { return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8)); }

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

// Addresses; ports and addresses in network byte order.
struct IN_ADDR {
    u_long s_addr;
};
struct IN6_ADDR {
    BYTE Byte[16];
};
struct SOCKADDR {
    u_short sa_family;
    char sa_data[14];
};
struct SOCKADDR_IN {
    short sin_family;
    u_short sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
};
struct SOCKADDR_IN6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    IN6_ADDR sin6_addr;
    u_long sin6_scope_id;
};
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28);

struct ADDRINFOA {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    SOCKADDR* ai_addr;
    ADDRINFOA* ai_next;
};

// Version 1.1 to 2.2 are accepted; every call below but WSAGetLastError, htons, ntohs and
// inet_addr fails with WSANOTINITIALISED while no start-up is in force. Start-ups count.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);
// events 0 cancels the socket's registration (the socket stays non-blocking).
int WSAAsyncSelect(SOCKET socket, HWND window, UINT message, LONG events);

// An IPv6 socket takes IPv6 addresses only (as Winsock's default), a stream socket's address may
// be bound again at once after a close, and a send to a closed connection fails rather than
// raising a signal.
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET socket, const SOCKADDR* address, int length);
int listen(SOCKET socket, int backlog);
// The address is written when it fits the length given (16 bytes IPv4, 28 IPv6).
SOCKET accept(SOCKET socket, SOCKADDR* address, int* length);
// A non-blocking socket's connect fails with WSAEWOULDBLOCK and completes with FD_CONNECT.
int connect(SOCKET socket, const SOCKADDR* address, int length);
int send(SOCKET socket, const char* buffer, int length, int flags);
// A gathering send: the buffers' bytes in order, in one call, taken as send takes them (a
// non-blocking stream may take part, counted in *sent). Overlapped sends are not provided:
// overlapped and completion must be null (WSAEOPNOTSUPP otherwise), as must flags. At most
// WSA_MAX_BUFFERS buffers (WSAENOBUFS above). 0, or SOCKET_ERROR with *sent left alone.
struct WSABUF {
    u_long len;
    char* buf;
};
struct WSAOVERLAPPED;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD transferred, WSAOVERLAPPED* overlapped,
                                                    DWORD flags);
constexpr DWORD WSA_MAX_BUFFERS = 1024;
int WSASend(SOCKET socket, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, WSAOVERLAPPED* overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
int recv(SOCKET socket, char* buffer, int length, int flags);
int sendto(SOCKET socket, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
// A datagram longer than the buffer is dropped and fails with WSAEMSGSIZE.
int recvfrom(SOCKET socket, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
int getsockname(SOCKET socket, SOCKADDR* address, int* length);
int shutdown(SOCKET socket, int how);
int closesocket(SOCKET socket);
u_short htons(u_short value);
u_short ntohs(u_short value);
// A dotted IPv4 address in network byte order; INADDR_NONE for anything else.
u_long inet_addr(const char* text);
// Names and numeric addresses (the system's resolver); the result is freed with freeaddrinfo.
// 0, or a WSAHOST_NOT_FOUND-style code (also the thread's last error).
int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
void freeaddrinfo(ADDRINFOA* info);

namespace test {
// The least time between two polls of the registered sockets on one thread (50 us; a negative
// value restores it): 0 polls at every PeekMessageW, so that a test's pumps see at once what has
// arrived however closely they follow each other.
void Winsock_SetPollInterval(int microseconds);
}  // namespace test

}  // namespace win
