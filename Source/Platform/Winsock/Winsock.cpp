// Winsock over POSIX sockets: a table of the sockets made here (their kind, their connect state
// and their WSAAsyncSelect registration), errno turned into Winsock's codes, and the poll that
// PeekMessageW runs to post the registered notifications.
//
// The POSIX headers come first: their values are taken under names of their own, and the macros
// whose names Winsock's declarations use are undefined before Winsock.h is read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace posix {
// These constants fix the system's numbers while its macros still stand. An alias written as a
// macro would expand later, after the #undefs, and pick up Winsock.h's meaning instead.
constexpr int kInet = AF_INET;
constexpr int kInet6 = AF_INET6;
constexpr int kUnspec = AF_UNSPEC;
constexpr int kPeek = MSG_PEEK;
}  // namespace posix

#undef AF_UNSPEC
#undef AF_INET
#undef AF_INET6
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef MSG_PEEK
#undef SOMAXCONN
#undef INADDR_ANY
#undef INADDR_LOOPBACK
#undef INADDR_NONE
#undef AI_PASSIVE
#undef AI_NUMERICHOST
#undef htons
#undef ntohs

#include "Platform/Winsock/Winsock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace win {
namespace {

// One entry per socket in g_sockets. Each armed flag allows a single notification of its kind:
// posting clears it, and the matching socket call sets it again. Without that, every poll would
// repeat the message while the condition lasts.
struct SocketState {
    int type = 0;  // SOCK_STREAM or SOCK_DGRAM
    bool listening = false;
    bool connecting = false;  // a non-blocking connect not yet completed
    bool connected = false;   // a stream that stands (accepted, or connected)
    // The WSAAsyncSelect registration; events 0 for none.
    HWND window = nullptr;
    UINT message = 0;
    LONG events = 0;
    // Set again by recv and recvfrom whatever their result, so FD_READ comes at most once between
    // two reads.
    bool readArmed = false;
    // Set again only by a send that would have blocked. After the first FD_WRITE of a registration
    // no other follows until a send has been refused.
    bool writeArmed = false;
    // Set again by accept, even by one that fails.
    bool acceptArmed = false;
    // Limits FD_CLOSE to one per registration; WSAAsyncSelect resets it.
    bool closeSent = false;
    int peekWait = -1;  // after a short peek: the bytes it saw; FD_READ waits for more than these
};

// Not recursive, so code that holds it must call FindLocked rather than Find or Update. It is
// never held across a call that may wait, such as accept4 or a blocking recv.
std::mutex g_lock;
std::map<int, SocketState> g_sockets;  // by descriptor; g_lock held
int g_startups = 0;                     // g_lock held
// A successful call leaves this as it was, so it means something only right after a failure.
thread_local int t_lastError = 0;

// Returns SOCKET_ERROR so that a caller can fail in one statement; callers with another result
// type discard it with a comma, as in `return Fail(x), false`.
int Fail(int error) {
    t_lastError = error;
    return SOCKET_ERROR;
}

// Many codes map to one where Winsock has no finer distinction, and a code not listed becomes
// WSAEINVAL. EINPROGRESS becomes WSAEWOULDBLOCK because that is how Winsock reports a connect that
// has started but not finished.
int FromErrno(int error) {
    switch (error) {
        case EWOULDBLOCK: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case EINTR: return WSAEINTR;
        case EBADF: case ENOTSOCK: return WSAENOTSOCK;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        // EPIPE arises when sending on a stream that can no longer be written; the sends pass
        // MSG_NOSIGNAL, so it arrives here as an error and not as a signal.
        case ECONNRESET: case EPIPE: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: case EHOSTDOWN: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

int FailErrno(int error) { return Fail(FromErrno(error)); }

// Winsock and the system number IPv6 differently, so a family must pass through here before a
// system call. An unknown one gives -1, which callers test for; AF_UNSPEC is let through and means
// something only to getaddrinfo.
int PosixFamily(int family) {
    switch (family) {
        case AF_INET: return posix::kInet;
        case AF_INET6: return posix::kInet6;
        case AF_UNSPEC: return posix::kUnspec;
        default: return -1;
    }
}

// Our address as the system's; false (with the thread's error set) when it is not one.
bool ToPosix(const SOCKADDR* address, int length, sockaddr_storage* out, socklen_t* outLength) {
    // The length is checked before the family is read, so a short buffer is never looked into.
    // IPv6 needs more room and is checked again in its own branch.
    if (!address || length < static_cast<int>(sizeof(SOCKADDR_IN))) return Fail(WSAEFAULT), false;
    *out = {};
    if (address->sa_family == AF_INET) {
        SOCKADDR_IN in;
        // Copied out by memcpy, since the caller's buffer need not be aligned for the structure.
        // Port and address are already in network order on both sides and move over without a
        // swap.
        memcpy(&in, address, sizeof in);
        auto* p = reinterpret_cast<sockaddr_in*>(out);
        p->sin_family = posix::kInet;
        p->sin_port = in.sin_port;
        p->sin_addr.s_addr = in.sin_addr.s_addr;
        *outLength = sizeof(sockaddr_in);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        if (length < static_cast<int>(sizeof(SOCKADDR_IN6))) return Fail(WSAEFAULT), false;
        SOCKADDR_IN6 in;
        memcpy(&in, address, sizeof in);
        auto* p = reinterpret_cast<sockaddr_in6*>(out);
        p->sin6_family = posix::kInet6;
        p->sin6_port = in.sin6_port;
        p->sin6_flowinfo = in.sin6_flowinfo;
        memcpy(&p->sin6_addr, in.sin6_addr.Byte, 16);
        p->sin6_scope_id = in.sin6_scope_id;
        *outLength = sizeof(sockaddr_in6);
        return true;
    }
    return Fail(WSAEAFNOSUPPORT), false;
}

// The system's address as ours, written when it fits; the size it needs goes to *length.
void FromPosix(const sockaddr_storage& address, SOCKADDR* out, int* length) {
    // A caller of accept or recvfrom that does not want the peer's address passes null, and
    // nothing is done.
    if (!out || !length) return;
    if (address.ss_family == posix::kInet) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(address);
        SOCKADDR_IN in{};
        in.sin_family = AF_INET;
        in.sin_port = p.sin_port;
        in.sin_addr.s_addr = p.sin_addr.s_addr;
        // With a 16-byte SOCKADDR_IN and *length 10, the output stays untouched and *length
        // becomes 16. getsockname relies on that growth to detect a buffer that was too small.
        if (*length >= static_cast<int>(sizeof in)) memcpy(out, &in, sizeof in);
        *length = sizeof in;
    } else if (address.ss_family == posix::kInet6) {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(address);
        SOCKADDR_IN6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_port = p.sin6_port;
        in.sin6_flowinfo = p.sin6_flowinfo;
        memcpy(in.sin6_addr.Byte, &p.sin6_addr, 16);
        in.sin6_scope_id = p.sin6_scope_id;
        if (*length >= static_cast<int>(sizeof in)) memcpy(out, &in, sizeof in);
        *length = sizeof in;
    }
}

// The descriptor of a socket of ours, or -1 with the thread's error set (g_lock held).
int FindLocked(SOCKET socket) {
    if (g_startups == 0) return Fail(WSANOTINITIALISED);
    // The range is tested before the cast: INVALID_SOCKET or another large handle would otherwise
    // be cut down to an int that might match a real descriptor.
    if (socket > static_cast<SOCKET>(INT_MAX) || !g_sockets.count(static_cast<int>(socket))) return Fail(WSAENOTSOCK);
    return static_cast<int>(socket);
}

// The answer holds only at the moment of the lookup, because the lock is released on return.
// Callers therefore look the socket up again before touching its state.
int Find(SOCKET socket) {
    std::lock_guard lock(g_lock);
    return FindLocked(socket);
}

// Runs `change` on the socket's state if it still exists.
template <class F>
void Update(int fd, F change) {
    // `change` runs with g_lock held, so it must be short and must not call Find or Update. If the
    // socket was closed in the meantime, nothing happens.
    std::lock_guard lock(g_lock);
    auto it = g_sockets.find(fd);
    if (it != g_sockets.end()) change(it->second);
}

// Bytes that can be read without waiting; a failed query counts as none.
int Available(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) return 0;
    return count;
}

// A finished message, copied out of the socket's state so that it can be posted after g_lock is
// released.
struct Notification {
    HWND window;
    UINT message;
    SOCKET socket;
    LPARAM lParam;
};

// What has come due for one registered socket, given what poll saw (g_lock held).
void CollectLocked(int fd, SocketState& s, short seen, std::vector<Notification>* out) {
    // Drops events outside the registered mask. The reply carries the event in the low word and
    // the error in the high word: FD_CONNECT (0x10) with WSAECONNREFUSED (10061, 0x274D) gives
    // 0x274D0010.
    auto post = [&](LONG event, int error) {
        if (s.events & event)
            out->push_back({s.window, s.message, static_cast<SOCKET>(fd), WSAMAKESELECTREPLY(event, error)});
    };
    // On a listener POLLIN means a connection is waiting. With two clients queued, one FD_ACCEPT
    // is posted; accept takes the first and arms the flag again, and the next poll still sees
    // POLLIN and posts for the second.
    if (s.listening) {
        if (s.acceptArmed && (seen & POLLIN) && (s.events & FD_ACCEPT)) {
            s.acceptArmed = false;
            post(FD_ACCEPT, 0);
        }
        return;
    }
    if (s.connecting) {
        // A pending connect shows its end by becoming writable or by an error; until then no other
        // event can be due.
        if (!(seen & (POLLOUT | POLLERR | POLLHUP))) return;
        int error = 0;
        socklen_t size = sizeof error;
        // Reading SO_ERROR also clears it, so the result is taken once and goes out with
        // FD_CONNECT.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        s.connecting = false;
        post(FD_CONNECT, error ? FromErrno(error) : 0);
        // After a failure both connecting and connected are false, so later polls post nothing for
        // this stream. After a success control runs on, and FD_WRITE can follow FD_CONNECT in the
        // same pass.
        if (error) return;
        s.connected = true;
    }
    // Datagram sockets have no close to report, and a short peek does not hold back their FD_READ.
    if (s.type == SOCK_DGRAM) {
        if (s.readArmed && (seen & POLLIN) && (s.events & FD_READ)) {
            s.readArmed = false;
            post(FD_READ, 0);
        }
        if (s.writeArmed && (seen & POLLOUT) && (s.events & FD_WRITE)) {
            s.writeArmed = false;
            post(FD_WRITE, 0);
        }
        return;
    }
    if (!s.connected) return;
    // Readable without a hang-up means bytes are there; the count is asked for only where it
    // decides something: a short peek waiting for more, or a close behind the last bytes.
    const bool hungUp = (seen & (POLLRDHUP | POLLHUP)) != 0;
    // The 1 only stands for "some". POLLIN is also raised at the end of a stream, so after a
    // hang-up the real count is needed to tell remaining bytes from none.
    const int available = !(seen & POLLIN) ? 0 : (s.peekWait >= 0 || hungUp) ? Available(fd) : 1;
    // Example: a peek that saw 4 bytes sets peekWait to 4. While 4 are available FD_READ is held
    // back; once 10 are there the counts differ and it is posted.
    const bool waitingPeek = s.peekWait >= 0 && available == s.peekWait;
    if (s.readArmed && available > 0 && !waitingPeek && (s.events & FD_READ)) {
        s.readArmed = false;
        post(FD_READ, 0);
    }
    if (s.writeArmed && (seen & POLLOUT) && (s.events & FD_WRITE)) {
        s.writeArmed = false;
        post(FD_WRITE, 0);
    }
    // Example: the peer sends 100 bytes and closes. The first poll posts FD_READ, which clears
    // readArmed and so holds back FD_CLOSE. If recv takes 60, the next poll finds 40 and posts
    // FD_READ again; once all are taken it finds 0 and posts FD_CLOSE.
    if (s.closeSent || !(s.events & FD_CLOSE)) return;
    // An error is reported without waiting for unread bytes. If SO_ERROR is already 0, the close
    // still carries WSAECONNRESET so that it does not look orderly.
    if (seen & POLLERR) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        s.closeSent = true;
        post(FD_CLOSE, error ? FromErrno(error) : WSAECONNRESET);
    } else if ((seen & (POLLRDHUP | POLLHUP)) && s.readArmed && (available == 0 || waitingPeek)) {
        // Every byte before the close has been offered (or is a short peek's that no more can follow).
        s.closeSent = true;
        post(FD_CLOSE, 0);
    }
}

// PeekMessageW's question: posts what has come due for the registered sockets of the calling
// thread's windows that match the filter.
//
// Winsock posts its notifications on its own time; here they come from a poll, which runs at most
// once per interval on a thread however often its message loops peek (a handler's own pumping, a
// loop that dispatches several messages), so that a busy connection costs no poll per message.
// The interval grows with the sockets the thread's last poll asked about (one more interval for
// every 16), so that the polls' share of a busy thread's time does not grow with its peers.
std::atomic<int> g_pollIntervalMicroseconds{50};
thread_local std::chrono::steady_clock::time_point t_lastPoll{};
// Sockets in this thread's last poll; each thread has its own pace.
thread_local size_t t_lastPollCount = 0;

// Works in four steps: list the registered sockets under g_lock, keep those whose window belongs
// to this thread, poll them, then collect under g_lock again and post. The lock is dropped between
// the steps so that neither the window layer nor poll runs inside it.
void PollRegistered(HWND filter) {
    const auto now = std::chrono::steady_clock::now();
    // With the default of 50 microseconds, 15 sockets give 50 * (1 + 0) = 50, and 40 sockets give
    // 50 * (1 + 2) = 150.
    const int64_t interval = int64_t{g_pollIntervalMicroseconds.load(std::memory_order_relaxed)} *
                             static_cast<int64_t>(1 + t_lastPollCount / 16);
    if (now - t_lastPoll < std::chrono::microseconds(interval)) return;
    // Set before the table is read, so a thread with nothing registered also takes g_lock at most
    // once per interval.
    t_lastPoll = now;
    // The thread's lists, kept from poll to poll so that a poll allocates nothing.
    thread_local std::vector<pollfd> waits;
    // Runs parallel to `waits` by index until the loop below compacts `waits`; after that the
    // indices no longer match.
    thread_local std::vector<HWND> windows;
    thread_local std::vector<Notification> due;
    waits.clear();
    windows.clear();
    due.clear();
    {
        std::lock_guard lock(g_lock);
        for (auto& [fd, s] : g_sockets) {
            // A null filter matches every window; cancelled registrations have a null window and
            // are skipped.
            if (!s.window || !s.events || (filter && filter != s.window)) continue;
            waits.push_back({fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0});
            windows.push_back(s.window);
        }
    }
    if (waits.empty()) return;
    // Only the window's own thread is told; the window check takes the window layer's lock, so it
    // runs outside ours, once per window.
    const DWORD thread = GetCurrentThreadId();
    // The last answer is reused for neighbouring entries with the same window. Null is a fitting
    // start, since no listed entry has a null window.
    HWND lastWindow = nullptr;
    bool lastOurs = false;
    size_t kept = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
        if (windows[i] != lastWindow) {
            lastWindow = windows[i];
            lastOurs = GetWindowThreadProcessId(lastWindow, nullptr) == thread;
        }
        // Compacts in place: `kept` never passes `i`, so no entry is overwritten before it is
        // read.
        if (lastOurs) waits[kept++] = waits[i];
    }
    t_lastPollCount = kept;
    if (kept == 0) return;
    // The zero timeout makes this a look at the present state that never waits for an event.
    while (poll(waits.data(), kept, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(g_lock);
        for (size_t i = 0; i < kept; ++i) {
            if (!waits[i].revents) continue;
            // Looked up again because another thread may have closed the socket or cancelled its
            // registration while the lock was free.
            auto it = g_sockets.find(waits[i].fd);
            if (it == g_sockets.end() || !it->second.window) continue;
            CollectLocked(waits[i].fd, it->second, waits[i].revents, &due);
        }
    }
    // Posted outside g_lock and in the order collected, so a socket's FD_CONNECT enters the queue
    // ahead of the FD_WRITE found in the same pass.
    for (const Notification& n : due) PostMessageW(n.window, n.message, n.socket, n.lParam);
}

// Descriptors survive interrupted calls.
template <class F>
auto Retry(F call) {
    // Repeats only on EINTR. On any other failure errno is left as the call set it, and callers
    // must read it before doing anything else.
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}
}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    // The low byte is the major version and the high byte the minor one: 0x0101 asks for 1.1.
    // Errors are returned directly and not stored for WSAGetLastError, since a failed start-up has
    // to be reported by its result.
    const int major = versionRequested & 0xFF, minor = versionRequested >> 8;
    if (!data) return WSAEFAULT;
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    *data = WSADATA{};
    // A request above 2.2 is answered with 2.2, and a lower one is granted as asked: 3.0 gives
    // 2.2, 2.0 stays 2.0.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    strcpy(data->szDescription, "Kovra sockets over POSIX");
    strcpy(data->szSystemStatus, "Running");
    std::lock_guard lock(g_lock);
    ++g_startups;
    return 0;
}

int WSACleanup() {
    // The descriptors are gathered and the table emptied under the lock; the closing itself
    // happens after it is released.
    std::vector<int> closing;
    {
        std::lock_guard lock(g_lock);
        if (g_startups == 0) return Fail(WSANOTINITIALISED);
        // Start-ups nest: after two calls to WSAStartup the first clean-up only lowers the count
        // and leaves the sockets open.
        if (--g_startups > 0) return 0;
        // The last clean-up closes every socket still open.
        for (auto& [fd, s] : g_sockets) closing.push_back(fd);
        g_sockets.clear();
    }
    for (int fd : closing) close(fd);
    return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

// Replaces the socket's whole registration; events 0 cancels it. In both cases the socket becomes
// non-blocking and stays so, and the window is checked only when there is something to register.
int WSAAsyncSelect(SOCKET socket, HWND window, UINT message, LONG events) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (events && !IsWindow(window)) return Fail(WSAEINVAL);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return FailErrno(errno);
    detail::AddMessageSource(PollRegistered);
    std::lock_guard lock(g_lock);
    // Find released the lock, so the entry may have gone since and has to be looked up afresh.
    auto it = g_sockets.find(fd);
    if (it == g_sockets.end()) return Fail(WSAENOTSOCK);
    SocketState& s = it->second;
    s.window = events ? window : nullptr;
    s.message = message;
    s.events = events;
    // Everything starts armed, so a condition that already holds, such as bytes waiting since
    // before the call, is reported by a later poll.
    s.readArmed = s.writeArmed = s.acceptArmed = true;
    s.closeSent = false;
    s.peekWait = -1;
    return 0;
}

SOCKET socket(int family, int type, int protocol) {
    {
        std::lock_guard lock(g_lock);
        if (g_startups == 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    }
    const int posixFamily = PosixFamily(family);
    // AF_UNSPEC is a valid wish for getaddrinfo but not for a socket, so it is refused here.
    if (posixFamily < 0 || posixFamily == posix::kUnspec) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM && type != SOCK_DGRAM) return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    // Protocol 0 means the natural one for the type; anything else must name exactly that one.
    if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP))
        return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    // Stream and datagram kinds have the same numbers on both sides.
    int fd = ::socket(posixFamily, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailErrno(errno), INVALID_SOCKET;
    int one = 1;
    // Keeps an IPv6 socket to IPv6, as is Winsock's default, so that an IPv4 socket can be bound
    // to the same port beside it.
    if (posixFamily == posix::kInet6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::lock_guard lock(g_lock);
    SocketState state;
    state.type = type;
    // Assigned rather than inserted, so a reused descriptor number starts with fresh state.
    g_sockets[fd] = state;
    return static_cast<SOCKET>(fd);
}

int bind(SOCKET socket, const SOCKADDR* address, int length) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_storage p;
    socklen_t size;
    if (!ToPosix(address, length, &p, &size)) return SOCKET_ERROR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&p), size) != 0) return FailErrno(errno);
    return 0;
}

int listen(SOCKET socket, int backlog) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    // A negative or huge backlog, such as SOMAXCONN, is taken as a wish for the most and becomes
    // 4096; 0 to 4096 pass unchanged.
    if (backlog < 0 || backlog > 4096) backlog = 4096;
    if (::listen(fd, backlog) != 0) return FailErrno(errno);
    // From here on CollectLocked treats the socket as a listener and offers it only FD_ACCEPT.
    Update(fd, [](SocketState& s) { s.listening = true; });
    return 0;
}

SOCKET accept(SOCKET socket, SOCKADDR* address, int* length) {
    int fd = Find(socket);
    if (fd < 0) return INVALID_SOCKET;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Runs without g_lock, since a blocking listener may wait here for long.
    int accepted = Retry([&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC); });
    // Saved at once, because the locking and later calls may change errno.
    const int error = errno;
    std::lock_guard lock(g_lock);
    auto it = g_sockets.find(fd);
    // Done before the result is tested: if the announced client has gone and accept4 fails, the
    // next one must still be announced.
    if (it != g_sockets.end()) it->second.acceptArmed = true;
    if (accepted < 0) return FailErrno(error), INVALID_SOCKET;
    if (it == g_sockets.end()) {  // closed meanwhile
        close(accepted);
        return Fail(WSAENOTSOCK), INVALID_SOCKET;
    }
    // The new socket takes the listener's properties: its blocking mode and its registration.
    SocketState state;
    state.type = SOCK_STREAM;
    state.connected = true;
    state.window = it->second.window;
    state.message = it->second.message;
    state.events = it->second.events;
    state.readArmed = state.writeArmed = state.acceptArmed = true;
    int flags = fcntl(fd, F_GETFL);
    // On Linux accept4 does not pass on the listener's O_NONBLOCK, so it is copied by hand.
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(accepted, F_SETFL, fcntl(accepted, F_GETFL) | O_NONBLOCK);
    g_sockets[accepted] = state;
    FromPosix(peer, address, length);
    return static_cast<SOCKET>(accepted);
}

int connect(SOCKET socket, const SOCKADDR* address, int length) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_storage p;
    socklen_t size;
    if (!ToPosix(address, length, &p, &size)) return SOCKET_ERROR;
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&p), size);
    // Saved before fcntl, which may overwrite it.
    const int error = errno;
    // The mode is read from the descriptor, as SocketState does not record it.
    const bool nonBlocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    if (result != 0 && error != EINPROGRESS) {
        if (error == EINTR && !nonBlocking) {
            // An interrupted blocking connect goes on in the background: wait for it.
            pollfd wait{fd, POLLOUT, 0};
            // Calling connect again would report EALREADY rather than the outcome, so the code
            // waits until the socket is writable and reads the result from SO_ERROR.
            Retry([&] { return poll(&wait, 1, -1); });
            int soError = 0;
            socklen_t soSize = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soSize);
            if (soError) return FailErrno(soError);
            Update(fd, [](SocketState& s) { s.connected = true; });
            return 0;
        }
        return FailErrno(error);
    }
    if (result == 0 && !nonBlocking) {
        Update(fd, [](SocketState& s) { s.connected = true; });
        return 0;
    }
    if (result != 0 && !nonBlocking) return FailErrno(error);
    // Non-blocking: Winsock always completes the connect with FD_CONNECT, even one that stood at once.
    Update(fd, [](SocketState& s) { s.connecting = true; });
    // A started connect is reported as a failure with WSAEWOULDBLOCK, which the caller must take
    // as "under way". CollectLocked later settles it and sets connected.
    return Fail(WSAEWOULDBLOCK);
}

int send(SOCKET socket, const char* buffer, int length, int flags) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
    if (flags != 0) return Fail(WSAEOPNOTSUPP);
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default SIGPIPE would end
    // the process. Fewer bytes than asked may be sent, and the count tells the caller.
    ssize_t sent = Retry([&] { return ::send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL); });
    if (sent < 0) {
        const int error = errno;
        // A short send does not arm FD_WRITE. If 4096 of 10000 bytes are taken, the caller sends
        // the rest, and only the call that is refused arms the notification.
        if (error == EWOULDBLOCK) Update(fd, [](SocketState& s) { s.writeArmed = true; });
        return FailErrno(error);
    }
    return static_cast<int>(sent);
}

// Sends several buffers with one system call and supports only the synchronous form: an overlapped
// structure or a completion routine is refused. *sent is written only on success.
int WSASend(SOCKET socket, WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, WSAOVERLAPPED* overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (!sent || (count > 0 && !buffers)) return Fail(WSAEFAULT);
    if (flags != 0 || overlapped || completion) return Fail(WSAEOPNOTSUPP);
    // Must come before the loop, which fills an array of exactly WSA_MAX_BUFFERS entries.
    if (count > WSA_MAX_BUFFERS) return Fail(WSAENOBUFS);
    iovec parts[WSA_MAX_BUFFERS];
    for (DWORD i = 0; i < count; ++i) {
        // A null pointer is accepted only for an empty buffer.
        if (buffers[i].len > 0 && !buffers[i].buf) return Fail(WSAEFAULT);
        parts[i] = {buffers[i].buf, buffers[i].len};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t got = Retry([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL); });
    if (got < 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) Update(fd, [](SocketState& s) { s.writeArmed = true; });
        return FailErrno(error);
    }
    *sent = static_cast<DWORD>(got);
    return 0;
}

int recv(SOCKET socket, char* buffer, int length, int flags) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
    if (flags & ~MSG_PEEK) return Fail(WSAEOPNOTSUPP);
    const bool peek = (flags & MSG_PEEK) != 0;
    ssize_t got = Retry([&] { return ::recv(fd, buffer, static_cast<size_t>(length), peek ? posix::kPeek : 0); });
    const int error = errno;
    // Arms FD_READ after every outcome, errors included, so a notification can follow. A peek for
    // 8 bytes that sees 3 sets peekWait to 3; a full peek, a plain read or a failure sets it to
    // -1.
    Update(fd, [&](SocketState& s) {
        s.readArmed = true;
        // A peek that saw fewer bytes than it wanted waits for more before the next FD_READ.
        s.peekWait = peek && got >= 0 && got < length ? static_cast<int>(got) : -1;
    });
    if (got < 0) return FailErrno(error);
    return static_cast<int>(got);
}

int sendto(SOCKET socket, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
    if (flags != 0) return Fail(WSAEOPNOTSUPP);
    sockaddr_storage p;
    socklen_t size = 0;
    // With a null `to`, size stays 0 and the data goes to the peer the socket is connected to.
    if (to && !ToPosix(to, toLength, &p, &size)) return SOCKET_ERROR;
    ssize_t sent = Retry([&] {
        return ::sendto(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, to ? reinterpret_cast<sockaddr*>(&p) : nullptr,
                        size);
    });
    if (sent < 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) Update(fd, [](SocketState& s) { s.writeArmed = true; });
        return FailErrno(error);
    }
    return static_cast<int>(sent);
}

int recvfrom(SOCKET socket, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !buffer)) return Fail(WSAEFAULT);
    if (flags & ~MSG_PEEK) return Fail(WSAEOPNOTSUPP);
    const bool peek = (flags & MSG_PEEK) != 0;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // On a datagram MSG_TRUNC makes the system return its true length, even when the buffer took
    // only part of it.
    ssize_t got = Retry([&] {
        return ::recvfrom(fd, buffer, static_cast<size_t>(length), (peek ? posix::kPeek : 0) | MSG_TRUNC,
                          reinterpret_cast<sockaddr*>(&peer), &size);
    });
    const int error = errno;
    int type = 0;
    Update(fd, [&](SocketState& s) {
        s.readArmed = true;
        s.peekWait = -1;
        type = s.type;
    });
    if (got < 0) return FailErrno(error);
    // Written before the size check, so the caller learns the sender even of a datagram that was
    // cut.
    FromPosix(peer, from, fromLength);
    // Example: a 1500-byte datagram read into 512 bytes returns 1500, which exceeds 512. The
    // buffer holds the first 512 bytes and the call fails with WSAEMSGSIZE.
    if (type == SOCK_DGRAM && got > length) return Fail(WSAEMSGSIZE);
    return static_cast<int>(got);
}

int getsockname(SOCKET socket, SOCKADDR* address, int* length) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    if (!address || !length) return Fail(WSAEFAULT);
    sockaddr_storage own{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return FailErrno(errno);
    // FromPosix overwrites *length with the size needed, so the room given is kept for the
    // comparison below.
    const int given = *length;
    FromPosix(own, address, length);
    return *length <= given ? 0 : Fail(WSAEFAULT);
}

int shutdown(SOCKET socket, int how) {
    int fd = Find(socket);
    if (fd < 0) return SOCKET_ERROR;
    // The socket stays in the table after a shutdown; closesocket is still needed to release it.
    int posixHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
    if (posixHow < 0) return Fail(WSAEINVAL);
    if (::shutdown(fd, posixHow) != 0) return FailErrno(errno);
    return 0;
}

int closesocket(SOCKET socket) {
    int fd;
    {
        std::lock_guard lock(g_lock);
        fd = FindLocked(socket);
        if (fd < 0) return SOCKET_ERROR;
        // Erased before the close: once closed, the number can be handed to a new socket on
        // another thread, and a later erase would remove that socket's entry.
        g_sockets.erase(fd);
    }
    close(fd);
    return 0;
}

namespace test {
// A negative value restores the default of 50; 0 makes every peek poll. It applies to all threads.
void Winsock_SetPollInterval(int microseconds) { g_pollIntervalMicroseconds.store(microseconds < 0 ? 50 : microseconds); }
}  // namespace test

// The swap is unconditional, as a little-endian machine needs: port 80, 0x0050, becomes 0x5000.
// Swapping twice gives the value back, so ntohs can share it.
u_short htons(u_short value) { return static_cast<u_short>((value >> 8) | (value << 8)); }
u_short ntohs(u_short value) { return htons(value); }

u_long inet_addr(const char* text) {
    in_addr address{};
    // inet_aton also takes shortened forms, such as "127.1" for 127.0.0.1. The result is in
    // network order.
    if (!text || inet_aton(text, &address) == 0) return INADDR_NONE;
    return address.s_addr;
}

// Each failure is both returned and stored as the thread's error. The system's list is copied into
// nodes allocated here, so it can be freed before returning; the caller releases the copy with
// this namespace's freeaddrinfo.
int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
    if (!result) return t_lastError = WSAEFAULT;
    *result = nullptr;
    addrinfo posixHints{};
    if (hints) {
        // Other flags are dropped, not refused.
        posixHints.ai_flags = hints->ai_flags & (AI_PASSIVE | AI_NUMERICHOST);  // the same bits on both sides
        posixHints.ai_family = PosixFamily(hints->ai_family);
        if (posixHints.ai_family < 0) return t_lastError = WSAEAFNOSUPPORT;
        posixHints.ai_socktype = hints->ai_socktype;
        posixHints.ai_protocol = hints->ai_protocol;
    }
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(node, service, hints ? &posixHints : nullptr, &found);
    if (status != 0) {
        switch (status) {
            case EAI_NONAME: return t_lastError = WSAHOST_NOT_FOUND;
            case EAI_AGAIN: return t_lastError = WSATRY_AGAIN;
            case EAI_FAMILY: return t_lastError = WSAEAFNOSUPPORT;
            case EAI_MEMORY: return t_lastError = WSAENOBUFS;
            default: return t_lastError = WSANO_RECOVERY;
        }
    }
    // Points at the link to fill next, first *result and then each node's ai_next, so the system's
    // order of preference is kept with no special case for the first node.
    ADDRINFOA** tail = result;
    for (addrinfo* p = found; p; p = p->ai_next) {
        if (p->ai_family != posix::kInet && p->ai_family != posix::kInet6) continue;
        auto* info = new ADDRINFOA{};
        info->ai_flags = p->ai_flags;
        info->ai_family = p->ai_family == posix::kInet ? AF_INET : AF_INET6;
        info->ai_socktype = p->ai_socktype;
        info->ai_protocol = p->ai_protocol;
        sockaddr_storage copy{};
        memcpy(&copy, p->ai_addr, p->ai_addrlen < sizeof copy ? p->ai_addrlen : sizeof copy);
        // Allocated as SOCKADDR_IN6 even for IPv4, so freeaddrinfo can delete every address as one
        // type. ai_addrlen still gets the real size from FromPosix.
        auto* address = reinterpret_cast<SOCKADDR*>(new SOCKADDR_IN6{});
        int length = sizeof(SOCKADDR_IN6);
        FromPosix(copy, address, &length);
        info->ai_addr = address;
        info->ai_addrlen = static_cast<size_t>(length);
        *tail = info;
        tail = &info->ai_next;
    }
    ::freeaddrinfo(found);
    // The lookup can succeed and yet yield no IPv4 or IPv6 entry; an empty list is reported as an
    // error, so success always comes with at least one node.
    if (!*result) return t_lastError = WSANO_DATA;
    return 0;
}

void freeaddrinfo(ADDRINFOA* info) {
    while (info) {
        // Read before the node is deleted. A null list is accepted and does nothing, but the nodes
        // must come from getaddrinfo above, whose allocations these deletes match.
        ADDRINFOA* next = info->ai_next;
        delete reinterpret_cast<SOCKADDR_IN6*>(info->ai_addr);
        delete info;
        info = next;
    }
}

}  // namespace win
