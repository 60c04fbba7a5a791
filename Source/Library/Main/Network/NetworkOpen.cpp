// Network start-up, the socket window and the "Network" handle type, listening, connecting and
// UDP sockets, and the public calls that queue messages and take the received ones.
#include "Main/Network/Network.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace Kovra {

namespace {
// Registration, window creation and both unregister calls must name the same class, so they share
// this constant.
constexpr const char16_t* kSocketWindowClass = u"KovraNetworkSocketWindow";

// The max-message-size setting outlives a shut-down; the rest of the state does not.
int g_maxMessageSize = NETWORK_DEFAULT_MAX_MESSAGE_SIZE;

// One buffer seen three ways: the family is read through any, then v4 or v6 gives the fields.
// Being as large as its largest member, it can receive either family from getsockname and
// recvfrom.
union SocketAddress {
    win::SOCKADDR any;
    win::SOCKADDR_IN v4;
    win::SOCKADDR_IN6 v6;
};

// WSAAsyncSelect has Winsock post socket events to this window, so they are handled on the thread
// that pumps its messages, one at a time.
win::LRESULT SocketWindowProcedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == NETWORK_SOCKET_MESSAGE) {
        // A notification still queued once the handles are gone belongs to a socket already closed.
        if (!HandleTypes[HTYPE_NETWORK].registered) return 0;
        return Network_Socket_OnNotify(window, message, wParam, lParam);
    }
    // Ends the message loop in Network_Terminate, which waits for this flag.
    if (message == win::WM_DESTROY) g_Network.socketWindowGone = 1;
    return win::DefWindowProcW(window, message, wParam, lParam);
}

// A socket value of 0 can be valid in Winsock, so a new record needs INVALID_SOCKET to tell
// DeleteEntry that there is nothing to close.
int InitEntry(HANDLE_ENTRY_HEADER* entry) {
    reinterpret_cast<NETWORK_HANDLE_DATA*>(entry)->socket = win::INVALID_SOCKET;
    return 0;
}

// Closes the socket and frees the rings.
int DeleteEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* n = reinterpret_cast<NETWORK_HANDLE_DATA*>(entry);
    // A record abandoned before its socket was made still holds INVALID_SOCKET and skips the
    // close.
    if (n->socket != win::INVALID_SOCKET && SysLib.closesocket) SysLib.closesocket(n->socket);
    n->socket = win::INVALID_SOCKET;
    Network_Intake_Recharge(n, 1);
    ByteRing_Free(&n->receiveRing);
    ByteRing_Free(&n->sendRing);
    ByteRing_Free(&n->receiveLengths);
    ByteRing_Free(&n->sendLengths);
    n->inUse = 0;
    // Whichever route deletes the listener, its id must not stay behind, or a later
    // StartNetworkListen could take it for a live one.
    if (g_Network.listenHandle == entry->handle) g_Network.listenHandle = -1;
    return 0;
}

// A new record in use, with its socket still to make (type lock held).
NETWORK_HANDLE_DATA* NewRecord(int ipv6, int datagram, HANDLE_ID* handle) {
    *handle = Handle_Entry_Create(HTYPE_NETWORK, 0, -1);
    // No record exists here, so callers return -1 directly and do not go through Abandon.
    if (*handle < 0) return nullptr;
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(*handle);
    n->inUse = 1;
    // ipv6 is reduced to 0 or 1, but datagram is stored as given and UserHandle compares it for
    // equality, so callers must pass exactly 0 or 1.
    n->ipv6 = ipv6 != 0;
    n->datagram = datagram;
    // Both settings are copied when the record is made; a later change to the global flags does
    // not reach it through this code. The globals are stored negated, so a zero flag means the
    // feature is on.
    n->framing = g_Network.framingOff == 0;
    n->autoDelete = g_Network.noAutoDelete == 0;
    return n;
}

// Fails a half-made record: logs (with Winsock's error), deletes it, -1.
HANDLE_ID Abandon(HANDLE_ID handle, const char16_t* what) {
    // Logged before the delete, because the closesocket in DeleteEntry can replace Winsock's last
    // error.
    Network_Log(u"%sに失敗しました", what);
    Handle_Entry_Delete(handle);
    return -1;
}

// The address of a host (a numeric address or a name, in the current narrow code) and port: its
// length, or 0 when it cannot be found. family: AF_UNSPEC for either.
int Resolve(const char* host, int port, int family, int type, SocketAddress* out) {
    if (!host || port < 0 || port > 65535 || !SysLib.getaddrinfo) return 0;
    win::ADDRINFOA hints{};
    hints.ai_family = family;
    hints.ai_socktype = type;
    win::ADDRINFOA* found = nullptr;
    // No service name is passed, so the addresses come back without a port; it is filled in below.
    if (SysLib.getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    int length = 0;
    // The first usable entry wins. With AF_UNSPEC the resolver's order therefore decides between
    // IPv4 and IPv6.
    for (win::ADDRINFOA* p = found; p && !length; p = p->ai_next) {
        *out = SocketAddress{};
        // The length test keeps the copy from reading past the end of a shorter address.
        if (p->ai_family == win::AF_INET && p->ai_addrlen >= sizeof(win::SOCKADDR_IN)) {
            std::memcpy(&out->v4, p->ai_addr, sizeof out->v4);
            out->v4.sin_port = SysLib.htons(static_cast<win::u_short>(port));
            length = sizeof out->v4;
        } else if (p->ai_family == win::AF_INET6 && p->ai_addrlen >= sizeof(win::SOCKADDR_IN6)) {
            std::memcpy(&out->v6, p->ai_addr, sizeof out->v6);
            out->v6.sin6_port = SysLib.htons(static_cast<win::u_short>(port));
            length = sizeof out->v6;
        }
    }
    // The chosen address has been copied into out, so nothing points into the list any more.
    SysLib.freeaddrinfo(found);
    return length;
}

// The wildcard address of the family on `port`; gives the address's length.
int AnyAddress(int ipv6, int port, SocketAddress* address) {
    *address = SocketAddress{};
    // Port 0 leaves the choice to the system when the socket is bound; QueryNetworkListenPort and
    // QueryUdpPort then tell which port it took.
    if (ipv6) {
        address->v6.sin6_family = win::AF_INET6;
        address->v6.sin6_port = SysLib.htons(static_cast<win::u_short>(port));
        return sizeof address->v6;
    }
    address->v4.sin_family = win::AF_INET;
    address->v4.sin_port = SysLib.htons(static_cast<win::u_short>(port));
    address->v4.sin_addr.s_addr = win::INADDR_ANY;
    return sizeof address->v4;
}

// Address and port are kept in network byte order, as the socket calls use them. Port 80 is stored
// as the bytes 00 50, which a little-endian machine reads as 20480, so whoever shows the port must
// convert it with ntohs.
void StorePeer(NETWORK_HANDLE_DATA* n, const SocketAddress& address) {
    if (address.any.sa_family == win::AF_INET6) {
        std::memcpy(n->ipv6Address, address.v6.sin6_addr.Byte, sizeof n->ipv6Address);
        n->port = address.v6.sin6_port;
    } else {
        std::memcpy(n->ipv4Address, &address.v4.sin_addr.s_addr, 4);
        n->port = address.v4.sin_port;
    }
}

// An address as text: dotted IPv4, or IPv6 in hexadecimal groups with the longest run of two or
// more zero groups written "::". Needs 46 bytes.
void FormatAddress(const SocketAddress& address, char* text) {
    if (address.any.sa_family != win::AF_INET6) {
        // The address lies in memory in network order, so reading it byte by byte gives the parts
        // in written order: 7F 00 00 01 becomes 127.0.0.1.
        const auto* b = reinterpret_cast<const uint8_t*>(&address.v4.sin_addr.s_addr);
        snprintf(text, 46, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return;
    }
    const uint8_t* b = address.v6.sin6_addr.Byte;
    int groups[8];
    // Each group is a big-endian pair of bytes: 20 01 gives 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
    // Starting the best length at 1 means that a lone zero group cannot win and is written as 0.
    // If no run qualifies, bestStart stays -1 and the output loop never matches it.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && !groups[j]) ++j;
        // Strictly greater, so the first of two equally long runs is kept.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    char* out = text;
    // For the groups 1,0,0,2,0,0,0,3 the best run starts at 4 with length 3, and the text becomes
    // 1:0:0:2::3.
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += sprintf(out, "::");
            // One less than the run, because the loop's own increment steps over its last group.
            i += bestLength - 1;
            continue;
        }
        // No separator is added after "::", which already ends in a colon. The longest result is
        // eight groups of four digits with seven colons, 39 characters and the terminator.
        if (i > 0 && out[-1] != ':') *out++ = ':';
        out += sprintf(out, "%x", groups[i]);
    }
    *out = 0;
}

// The checks of the public calls. Each refusal logs one line naming the call, and the call
// answers -1.

// Every public call but StartNetwork and SetNetworkMaxMessageSize needs the network started.
bool Started(const char16_t* call) {
    // Network_Terminate resets the state, so calls are refused again after it until the next
    // StartNetwork.
    if (g_Network.started) return true;
    Log_Format_Write(u"ネットワークの初期化が行われていません( StartNetwork が呼ばれていません ) in %s", call);
    return false;
}

// Checked while still an int: the later casts to u_short would quietly turn 65616 into 80.
bool PortInRange(int port, const char16_t* call) {
    if (port >= 0 && port <= 65535) return true;
    Log_Format_Write(u"ポート番号 %d は範囲外です( 0 ～ 65535 ) in %s", port, call);
    return false;
}

// A caller's bytes: a size that is not negative, and an address when there are bytes.
bool BytesValid(const void* bytes, int size, const char16_t* call) {
    if (size < 0) {
        Log_Format_Write(u"データのサイズ %d byte が不正です in %s", size, call);
        return false;
    }
    // A null address passes with size 0, so an empty message needs no buffer.
    if (size > 0 && !bytes) {
        Log_Format_Write(u"データのアドレスが NULL です in %s", call);
        return false;
    }
    return true;
}

bool HostGiven(const char* host, const char16_t* call) {
    if (host) return true;
    Log_Format_Write(u"接続先のアドレスが NULL です in %s", call);
    return false;
}

// The live record of a handle the user may address (not the listener), or null with the reason
// logged; datagram 1 asks for a UDP socket, 0 for a stream connection, -1 for either (type lock
// held).
NETWORK_HANDLE_DATA* UserHandle(HANDLE_ID handle, int datagram, const char16_t* call) {
    if (!Started(call)) return nullptr;
    // The listener is treated like an unknown handle, so CloseNetwork cannot delete it;
    // StopNetworkListen does that.
    NETWORK_HANDLE_DATA* n = handle == g_Network.listenHandle ? nullptr : Network_Handle_Get(handle);
    if (!n || !n->inUse) {
        Log_Format_Write(u"有効なネットワークハンドルではありません( ハンドル値 0x%08x ) in %s", static_cast<unsigned>(handle),
                         call);
        return nullptr;
    }
    if (datagram >= 0 && n->datagram != datagram) {
        Log_Format_Write(datagram ? u"UDP ソケットのネットワークハンドルではありません( TCP の接続です ) in %s"
                                  : u"TCP 接続のネットワークハンドルではありません( UDP ソケットです ) in %s",
                         call);
        return nullptr;
    }
    return n;
}

NETWORK_HANDLE_DATA* Connection(HANDLE_ID handle, const char16_t* call) { return UserHandle(handle, 0, call); }
NETWORK_HANDLE_DATA* Datagram(HANDLE_ID handle, const char16_t* call) { return UserHandle(handle, 1, call); }

// The listener, or null with a log line when there is none.
NETWORK_HANDLE_DATA* Listener(const char16_t* call) {
    if (!Started(call)) return nullptr;
    // With no listener the id is -1 after a stop, and the lookup is relied on to give null for it.
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(g_Network.listenHandle);
    if (!n) Log_Format_Write(u"接続の受け付けを行っていません in %s", call);
    return n;
}

// A lost connection whose every whole message has been taken may go at the next pump.
void MarkIfDrained(NETWORK_HANDLE_DATA* n) {
    // Each whole message has a 4-byte entry in receiveLengths, so fewer than 4 bytes held means
    // that none is left to take. A connection still being made is also unconnected, hence the
    // connectPending test.
    if (!n->connected && !n->connectPending && n->receiveLengths.held < 4) n->closedByPeer = 1;
}

// Reads the next message's length without removing it: the last argument 1 leaves the bytes in the
// ring, where TakeNetworkMessage later passes 0 to take them out. The caller must first check that
// 4 bytes are held. The bytes are little-endian: 2C 01 00 00 is 300.
uint32_t PeekLength(NETWORK_HANDLE_DATA* n) {
    uint8_t word[4];
    ByteRing_Take(&n->receiveLengths, word, 4, 1);
    return static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
           static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
}
}  // namespace

// Brings up Winsock, then the window, then the handle type, and sets started last, so that the
// public calls are refused until all three are ready. A failure undoes the steps already made.
// Calling it again while started does nothing and answers 0.
int StartNetwork() {
    if (g_Network.started) return 0;
    Log_Text_Write(u"ネットワーク関連の初期化を行います... ");
    if (!SysLib.ws2_32) SysLib_LoadAll();
    win::WSADATA data;
    if (!SysLib.WSAStartup || SysLib.WSAStartup(win::MAKEWORD(2, 2), &data) != 0) {
        Log_Text_Write(u"Winsock の初期化に失敗しました\n");
        return -1;
    }
    // A fresh state drops whatever an earlier run left; winsockStarted records that a WSACleanup
    // is owed.
    NETWORK_STATE state{};
    state.winsockStarted = 1;
    g_Network = state;
    win::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = SocketWindowProcedure;
    windowClass.lpszClassName = kSocketWindowClass;
    win::RegisterClassExW(&windowClass);  // already registered by an earlier start-up: kept
    // A message-only window is not shown and gets no broadcasts; it exists to receive the posted
    // socket events.
    g_Network.socketWindow = win::CreateWindowExW(0, kSocketWindowClass, u"", 0, 0, 0, 0, 0, win::HWND_MESSAGE, nullptr,
                                                  nullptr, nullptr);
    if (!g_Network.socketWindow ||
        Handle_Type_Register(HTYPE_NETWORK, sizeof(NETWORK_HANDLE_DATA), NETWORK_HANDLE_MAX, InitEntry, DeleteEntry,
                             u"Network") != 0) {
        // The window goes first, since a class cannot be unregistered while one of its windows
        // exists.
        if (g_Network.socketWindow) win::DestroyWindow(g_Network.socketWindow);
        win::UnregisterClassW(kSocketWindowClass, nullptr);
        SysLib.WSACleanup();
        // Reset after DestroyWindow, whose WM_DESTROY has just set socketWindowGone; left set, it
        // would describe a window that no longer matters.
        g_Network = NETWORK_STATE{};
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    g_Network.started = 1;
    Log_Text_Write(u"成功\n");
    return 0;
}

// The handle type is unregistered while Winsock still runs, because DeleteEntry closes sockets.
// The window follows, and WSACleanup comes last. Without a prior start it does nothing and answers
// 0.
int Network_Terminate() {
    if (!g_Network.started) return 0;
    Network_Log(u"ネットワーク関連の終了処理を行います \n");
    // No network thread is made: everything runs on the thread that pumps the socket window.
    Handle_Type_Unregister(HTYPE_NETWORK);
    if (g_Network.buffer) KV_FREE(g_Network.buffer);
    g_Network.buffer = nullptr;
    // DefWindowProcW answers WM_CLOSE by destroying the window, which brings the WM_DESTROY that
    // sets socketWindowGone.
    win::PostMessageW(g_Network.socketWindow, win::WM_CLOSE, 0, 0);
    if (!g_Network.socketWindowGone) {
        win::MSG msg;
        // Takes messages for this window alone, leaving those of the program's other windows
        // queued. PeekMessageW sees just the calling thread's messages, so this must run on the
        // thread that made the window. The loop also ends when nothing is left to take.
        while (!g_Network.socketWindowGone &&
               win::PeekMessageW(&msg, g_Network.socketWindow, 0, 0, win::PM_REMOVE)) {
            win::TranslateMessage(&msg);
            win::DispatchMessageW(&msg);
        }
    }
    win::UnregisterClassW(kSocketWindowClass, nullptr);
    // Saved first, because the reset on the next line clears it.
    const int winsockStarted = g_Network.winsockStarted;
    g_Network = NETWORK_STATE{};
    if (winsockStarted && SysLib.WSACleanup) SysLib.WSACleanup();
    Log_Text_Write(u"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

// The value lives outside g_Network, so it can be set before StartNetwork. Zero is accepted; a
// negative size leaves the old value in place.
int SetNetworkMaxMessageSize(int bytes) {
    if (bytes < 0) {
        Log_Format_Write(u"メッセージの最大サイズ %d byte が不正です in SetNetworkMaxMessageSize", bytes);
        return -1;
    }
    g_maxMessageSize = bytes;
    return 0;
}

int Network_MaxMessageSize() { return g_maxMessageSize; }

// The product is formed in 64 bits, since a large message size times the factor could overflow an
// int. The upper bound, INT_MAX / 2 = 1073741823, makes the cast back exact, and small settings
// are raised to the minimum.
int Network_ReceiveHoldLimit() {
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(g_maxMessageSize) * NETWORK_RECEIVE_HOLD_FACTOR,
                                                NETWORK_RECEIVE_HOLD_MIN, INT_MAX / 2));
}

// Keeps one listener at a time. Every failure after the record is made goes through Abandon, which
// also closes the socket if there is one.
int StartNetworkListen(int port, int ipv6) {
    if (!Started(u"StartNetworkListen") || !PortInRange(port, u"StartNetworkListen")) return -1;
    NetworkLock lock;
    if (Network_Handle_Get(g_Network.listenHandle)) {
        Log_Text_Write(u"既に接続の受け付けを行っています in StartNetworkListen\n");
        return -1;
    }
    HANDLE_ID handle;
    NETWORK_HANDLE_DATA* n = NewRecord(ipv6, 0, &handle);
    if (!n) return -1;
    n->socket = SysLib.socket(ipv6 ? win::AF_INET6 : win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
    if (n->socket == win::INVALID_SOCKET) return Abandon(handle, u"socket");
    SocketAddress address;
    const int length = AnyAddress(ipv6, port, &address);
    if (SysLib.bind(n->socket, &address.any, length) == win::SOCKET_ERROR) return Abandon(handle, u"bind");
    if (SysLib.listen(n->socket, win::SOMAXCONN) == win::SOCKET_ERROR) return Abandon(handle, u"listen");
    // Asking for events after listen loses nothing: a connection already waiting is reported at
    // once. The call also makes the socket non-blocking.
    if (SysLib.WSAAsyncSelect(n->socket, g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, win::FD_ACCEPT) ==
        win::SOCKET_ERROR)
        return Abandon(handle, u"WSAAsyncSelect");
    // Set once every step has succeeded, so a failed attempt leaves no listener id behind.
    g_Network.listenHandle = handle;
    return 0;
}

int StopNetworkListen() {
    NetworkLock lock;
    if (!Listener(u"StopNetworkListen")) return -1;
    // Deletes the listener's record alone; connections have records of their own and stay open.
    Handle_Entry_Delete(g_Network.listenHandle);
    g_Network.listenHandle = -1;
    return 0;
}

// Asks the socket rather than remembering the requested port, so a listener started on port 0
// reports the real one.
int QueryNetworkListenPort() {
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Listener(u"QueryNetworkListenPort");
    if (!n) return -1;
    SocketAddress address{};
    // In and out: getsockname needs the buffer's size beforehand and replaces it with the
    // address's length.
    int length = sizeof address;
    if (SysLib.getsockname(n->socket, &address.any, &length) == win::SOCKET_ERROR)
        return Network_Log(u"getsocknameに失敗しました in QueryNetworkListenPort");
    return SysLib.ntohs(address.any.sa_family == win::AF_INET6 ? address.v6.sin6_port : address.v4.sin_port);
}

HANDLE_ID TakeAcceptedNetwork() {
    if (!Started(u"TakeAcceptedNetwork")) return -1;
    NetworkLock lock;
    // The list holds the newest first: the last match is the oldest connection.
    NETWORK_HANDLE_DATA* oldest = nullptr;
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_NETWORK];
    // The node whose next is null ends the list and is not examined. The walk runs to the end,
    // because a later match replaces an earlier one.
    for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
        auto* n = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
        if (n && n->inUse && n->accepted && !n->datagram) oldest = n;
    }
    if (!oldest) return -1;
    // Clearing the mark makes sure that a connection is handed out once.
    oldest->accepted = 0;
    return oldest->header.handle;
}

// Starts a connection and returns without waiting for it. The handle can be used at once:
// IsNetworkConnected answers 0 while the attempt runs, and messages sent meanwhile are queued.
HANDLE_ID ConnectNetwork(const char* host, int port) {
    if (!Started(u"ConnectNetwork") || !HostGiven(host, u"ConnectNetwork") || !PortInRange(port, u"ConnectNetwork"))
        return -1;
    SocketAddress address;
    // Looked up before the lock is taken, as finding a name can block for a long time.
    const int length = Resolve(host, port, win::AF_UNSPEC, win::SOCK_STREAM, &address);
    if (!length) {
        Network_Log(u"接続先 %S が見つかりません", host);
        return -1;
    }
    NetworkLock lock;
    HANDLE_ID handle;
    const bool ipv6 = address.any.sa_family == win::AF_INET6;
    NETWORK_HANDLE_DATA* n = NewRecord(ipv6, 0, &handle);
    if (!n) return -1;
    n->connectPending = 1;
    StorePeer(n, address);
    n->socket = SysLib.socket(ipv6 ? win::AF_INET6 : win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
    if (n->socket == win::INVALID_SOCKET) return Abandon(handle, u"socket");
    // Events are requested before connect so that the outcome arrives as FD_CONNECT. This also
    // makes the socket non-blocking, which is why WSAEWOULDBLOCK below is the normal answer and
    // not a failure.
    if (SysLib.WSAAsyncSelect(n->socket, g_Network.socketWindow, NETWORK_SOCKET_MESSAGE,
                              win::FD_CONNECT | win::FD_READ | win::FD_WRITE | win::FD_CLOSE) == win::SOCKET_ERROR)
        return Abandon(handle, u"WSAAsyncSelect");
    if (SysLib.connect(n->socket, &address.any, length) == win::SOCKET_ERROR &&
        SysLib.WSAGetLastError() != win::WSAEWOULDBLOCK)
        return Abandon(handle, u"connect");
    return handle;
}

// Answers 1 when connected, 0 while connecting and -1 when failed, lost or not a stream handle.
int IsNetworkConnected(HANDLE_ID handle) {
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Connection(handle, u"IsNetworkConnected");
    // A failed or lost connection is an answer, not a fault of the call's: no log line.
    if (!n || n->error) return -1;
    if (n->connected) return 1;
    if (n->connectPending) return 0;
    // A caller that merely polls a lost connection thus also lets it go, once no whole message
    // waits.
    MarkIfDrained(n);
    return -1;
}

// Sends or queues one message: a 4-byte length and then the payload. Answering 0 means accepted,
// not delivered. Queued payloads lie end to end in sendRing, and sendLengths tells where each one
// stops.
int SendNetworkMessage(HANDLE_ID handle, const void* data, int size) {
    if (!Started(u"SendNetworkMessage") || !BytesValid(data, size, u"SendNetworkMessage")) return -1;
    {
        NetworkLock lock;
        NETWORK_HANDLE_DATA* n = Connection(handle, u"SendNetworkMessage");
        if (!n) return -1;
        if (n->error) {
            Log_Text_Write(u"このネットワークハンドルにはエラーが発生しています in SendNetworkMessage\n");
            return -1;
        }
        if (!n->connected && !n->connectPending) {
            Log_Text_Write(u"接続が切断されています in SendNetworkMessage\n");
            return -1;
        }
        // Both rings grow first, so that the message is queued whole or not at all.
        if (n->sendRing.held > INT_MAX - size || n->sendLengths.held > INT_MAX - 4) {
            Log_Format_Write(u"送信待ちのデータが多すぎます( %d byte ) in SendNetworkMessage", n->sendRing.held);
            return -1;
        }
        // The sums were tested by subtraction above, so adding size or 4 to what is held cannot
        // pass INT_MAX.
        if (ByteRing_Grow(&n->sendRing, size) < 0 || ByteRing_Grow(&n->sendLengths, 4) < 0) return -1;
        // With nothing queued before it the message goes out from the caller's bytes; what the
        // socket does not take is queued as the message going out, and waits for FD_WRITE.
        int sent = -1;
        // All four counters must be zero, or this message would overtake an earlier one. An empty
        // message cut after 2 of its length bytes leaves both rings empty and sendRemaining at 0;
        // lengthBytesUnsent = 2 alone shows that it is unfinished.
        if (n->connected && n->framing && n->sendRing.held == 0 && n->sendLengths.held == 0 && n->sendRemaining == 0 &&
            n->lengthBytesUnsent == 0) {
            sent = Network_Send_Direct(n, data, size);
            if (sent == size + 4) return 0;
        }
        if (sent > 0) {
            // Begun: the rest is the message going out.
            n->sendLength = static_cast<uint32_t>(size);
            // sent counts the length word too. For a size of 10, sent = 2 leaves 2 length bytes
            // and all 10 payload bytes; sent = 9 leaves no length bytes and the last 5 of the
            // payload. The length goes into sendLength and not into sendLengths, since this
            // message is already on its way.
            n->lengthBytesUnsent = sent < 4 ? 4 - sent : 0;
            const int payloadSent = sent < 4 ? 0 : sent - 4;
            n->sendRemaining = static_cast<uint32_t>(size - payloadSent);
            Network_Ring_Append(&n->sendRing, static_cast<const uint8_t*>(data) + payloadSent, size - payloadSent);
        } else {
            // Lowest byte first, the order PeekLength uses for received lengths: 300 becomes 2C 01
            // 00 00.
            const uint8_t word[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                     static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
            Network_Ring_Append(&n->sendRing, data, size);
            Network_Ring_Append(&n->sendLengths, word, 4);
        }
        // While the connection is being made the message waits for its FD_WRITE, and so does one
        // the socket has just refused whole.
        if (!n->connected || sent == 0) return 0;
    }
    // Called with the lock released by the scope above. It is reached on a live connection when
    // the message was queued without a direct send, or when that send failed or stopped partway.
    SendSocket(handle);
    return 0;
}

int QueryNetworkMessageSize(HANDLE_ID handle) {
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Connection(handle, u"QueryNetworkMessageSize");
    // No waiting message gives -1 without a log line, while a waiting empty message gives 0.
    if (!n || n->receiveLengths.held < 4) return -1;
    return static_cast<int>(PeekLength(n));
}

int TakeNetworkMessage(HANDLE_ID handle, void* buffer, int size) {
    if (!Started(u"TakeNetworkMessage") || !BytesValid(buffer, size, u"TakeNetworkMessage")) return -1;
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Connection(handle, u"TakeNetworkMessage");
    if (!n || n->receiveLengths.held < 4) return -1;
    const uint32_t length = PeekLength(n);
    // The length was merely peeked at, so a refused message stays in the queue and can be taken
    // with a larger buffer; QueryNetworkMessageSize gives the size needed.
    if (length > static_cast<uint32_t>(size)) {
        Log_Format_Write(u"バッファのサイズ %d byte がメッセージのサイズ %u byte より小さいです in TakeNetworkMessage", size,
                         length);
        return -1;
    }
    uint8_t word[4];
    // Length and payload leave their rings together; taking one without the other would shift the
    // boundaries of every later message.
    ByteRing_Take(&n->receiveLengths, word, 4, 0);
    ByteRing_Take(&n->receiveRing, buffer, static_cast<int>(length), 0);
    // Keeps the count of payload bytes in step with what is left in receiveRing for whole
    // messages.
    n->receivedComplete -= static_cast<int>(length);
    // This may have been the last message of a connection already lost.
    MarkIfDrained(n);
    return static_cast<int>(length);
}

int CloseNetwork(HANDLE_ID handle) {
    NetworkLock lock;
    // -1 accepts stream and UDP handles alike.
    if (!UserHandle(handle, -1, u"CloseNetwork")) return -1;
    return Handle_Entry_Delete(handle);
}

// A UDP socket is bound but not connected, so the handle is ready for sending and receiving as
// soon as it is returned. FD_CLOSE is not requested, there being no connection to lose.
HANDLE_ID MakeUdpSocket(int port, int ipv6) {
    if (!Started(u"MakeUdpSocket") || !PortInRange(port, u"MakeUdpSocket")) return -1;
    NetworkLock lock;
    HANDLE_ID handle;
    NETWORK_HANDLE_DATA* n = NewRecord(ipv6, 1, &handle);
    if (!n) return -1;
    n->socket = SysLib.socket(ipv6 ? win::AF_INET6 : win::AF_INET, win::SOCK_DGRAM, win::IPPROTO_UDP);
    if (n->socket == win::INVALID_SOCKET) return Abandon(handle, u"socket");
    SocketAddress address;
    const int length = AnyAddress(ipv6, port, &address);
    if (SysLib.bind(n->socket, &address.any, length) == win::SOCKET_ERROR) return Abandon(handle, u"bind");
    if (SysLib.WSAAsyncSelect(n->socket, g_Network.socketWindow, NETWORK_SOCKET_MESSAGE, win::FD_READ | win::FD_WRITE) ==
        win::SOCKET_ERROR)
        return Abandon(handle, u"WSAAsyncSelect");
    return handle;
}

// Useful mainly after MakeUdpSocket with port 0, as the bound socket itself is asked.
int QueryUdpPort(HANDLE_ID handle) {
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Datagram(handle, u"QueryUdpPort");
    if (!n) return -1;
    SocketAddress address{};
    int length = sizeof address;
    if (SysLib.getsockname(n->socket, &address.any, &length) == win::SOCKET_ERROR)
        return Network_Log(u"getsocknameに失敗しました in QueryUdpPort");
    return SysLib.ntohs(address.any.sa_family == win::AF_INET6 ? address.v6.sin6_port : address.v4.sin_port);
}

int SendUdpMessage(HANDLE_ID handle, const char* host, int port, const void* data, int size) {
    if (!Started(u"SendUdpMessage") || !BytesValid(data, size, u"SendUdpMessage") ||
        !HostGiven(host, u"SendUdpMessage") || !PortInRange(port, u"SendUdpMessage"))
        return -1;
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Datagram(handle, u"SendUdpMessage");
    if (!n) return -1;
    SocketAddress address;
    // The lookup is limited to the socket's own family, since an IPv4 socket cannot send to an
    // IPv6 address.
    const int length = Resolve(host, port, n->ipv6 ? win::AF_INET6 : win::AF_INET, win::SOCK_DGRAM, &address);
    if (!length) {
        Network_Log(u"送信先 %S が見つかりません", host);
        return -1;
    }
    const int sent = SysLib.sendto(n->socket, static_cast<const char*>(data), size, 0, &address.any, length);
    // size is not negative, so SOCKET_ERROR (-1) can never equal it and one test covers every
    // failure. The datagram is not queued; sending it again is up to the caller.
    if (sent != size) {
        n->writable = 0;
        return Network_Log(u"sendtoに失敗しました( %d byte ) in SendUdpMessage", size);
    }
    return 0;
}

// Takes one waiting datagram without blocking. An empty datagram gives 0, whereas nothing waiting
// gives -1. fromHost and fromPort may be null; a given fromHost must have room for 46 bytes.
int ReceiveUdpMessage(HANDLE_ID handle, void* buffer, int size, char* fromHost, int* fromPort) {
    if (!Started(u"ReceiveUdpMessage") || !BytesValid(buffer, size, u"ReceiveUdpMessage")) return -1;
    NetworkLock lock;
    NETWORK_HANDLE_DATA* n = Datagram(handle, u"ReceiveUdpMessage");
    if (!n) return -1;
    SocketAddress from{};
    int length = sizeof from;
    const int got = SysLib.recvfrom(n->socket, static_cast<char*>(buffer), size, 0, &from.any, &length);
    if (got == win::SOCKET_ERROR) {
        const int error = SysLib.WSAGetLastError();
        // Nothing waiting is an answer; a datagram too large for the buffer is lost, and said so.
        if (error == win::WSAEWOULDBLOCK) {
            // The socket has just been found empty, so the readable mark no longer holds.
            n->readable = 0;
            return -1;
        }
        if (error == win::WSAEMSGSIZE)
            return Network_Log(u"受信したデータグラムがバッファのサイズ %d byte より大きいため破棄しました in ReceiveUdpMessage",
                               size);
        return Network_Log(u"recvfromに失敗しました in ReceiveUdpMessage");
    }
    if (fromHost) FormatAddress(from, fromHost);
    if (fromPort) *fromPort = SysLib.ntohs(from.any.sa_family == win::AF_INET6 ? from.v6.sin6_port : from.v4.sin_port);
    return got;
}

}  // namespace Kovra
