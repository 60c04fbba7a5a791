// The socket notifications of network handles: accepting connections, receiving and sending
// length-prefixed messages between the sockets and the handles' byte rings, connect and close,
// the socket window's pump, shut-down and the network log line.
#include "Main/Network/Network.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace Kovra {

NETWORK_STATE g_Network{};

namespace {
// A receive or a send is running (process-wide, not per handle).
int g_receiving = 0;
int g_sending = 0;

// Sets a flag for its lifetime, so that every way out of a handler clears it.
class InProgress {
public:
    explicit InProgress(int& flag) : flag_(flag) { flag_ = 1; }
    ~InProgress() { flag_ = 0; }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

private:
    int& flag_;
};

uint32_t ReadLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteLe32(uint32_t value, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

NETWORK_HANDLE_DATA* FindBySocket(win::SOCKET socket) {
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_NETWORK];
    if (!table.registered) return nullptr;
    for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
        auto* record = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
        if (record && record->inUse && record->socket == socket) return record;
    }
    return nullptr;
}

// The intake's limits on the receive rings of all connections together: what they may hold
// outside the room kept back for one message to finish, and with it. With a maximum message size
// above half the hold limit, half of the limit is kept back and the message finishing may go past
// the limit by what its size needs.
int64_t ReserveRoom() { return static_cast<int64_t>(Network_MaxMessageSize()) + NETWORK_RECEIVE_RESERVE_SLACK; }
int64_t SharedLimit() {
    const int64_t limit = Network_ReceiveHoldLimit();
    return ReserveRoom() <= limit / 2 ? limit - ReserveRoom() : limit / 2;
}
int64_t FinishLimit() { return SharedLimit() + ReserveRoom(); }
int64_t LimitFor(const NETWORK_HANDLE_DATA* n) {
    return g_Network.intake.finisher == n->header.handle ? FinishLimit() : SharedLimit();
}

// The bytes of a connection's receive rings counted in the intake's total: what they hold beyond
// the room each connection may always have.
int64_t Charge(const NETWORK_HANDLE_DATA* n) {
    return std::max(0, n->receiveRing.size - NETWORK_RECEIVE_OWN) +
           std::max(0, n->receiveLengths.size - NETWORK_RECEIVE_OWN_LENGTHS);
}

// The bytes a receive ring may still grow by: up to the connection's own room for it, then as
// far as the total allows.
int64_t Spare(const BYTE_RING& ring, int own, int64_t limit) {
    return std::max(0, own - ring.size) + std::max<int64_t>(0, limit - g_Network.intake.charged);
}

// The size limit for a ring that may grow by `spare` bytes.
int GrowLimit(const BYTE_RING& ring, int64_t spare) {
    return static_cast<int>(std::min<int64_t>(INT_MAX, ring.size + spare));
}

// Gives back the room of a ring that holds at most half of it, down to its bytes and at least
// `keep` (nothing when it holds none). Kept as it is when the smaller buffer cannot be had.
void ShrinkRing(BYTE_RING* ring, int keep) {
    if (ring->size <= keep || ring->held > ring->size / 2) return;
    if (ring->held == 0) {
        ByteRing_Free(ring);
        return;
    }
    const int size = std::max(ring->held, keep);
    auto* data = static_cast<unsigned char*>(KV_ALLOC(size));
    if (!data) return;
    ByteRing_Take(ring, data, ring->held, 1);
    KV_FREE(ring->data);
    ring->data = data;
    ring->readPosition = 0;
    ring->writePosition = ring->held;
    ring->size = size;
}

// The start of the received message's length queue entry: one whole message more. The queue
// grows as far as the intake allows; 1 (nothing changed) when it has no room for the word.
int CompleteMessage(NETWORK_HANDLE_DATA* n) {
    uint8_t word[4];
    WriteLe32(n->receiveLength, word);
    BYTE_RING& lengths = n->receiveLengths;
    if (lengths.size - lengths.held < 4) {
        const int64_t spare = Spare(lengths, NETWORK_RECEIVE_OWN_LENGTHS, LimitFor(n));
        if (spare < 4) return 1;
        if (lengths.held > INT_MAX - 4 || ByteRing_GrowWithin(&lengths, 4, GrowLimit(lengths, spare)) < 0) return -1;
        Network_Intake_Recharge(n, 0);
    }
    if (Network_Ring_Append(&lengths, word, 4) < 0) return -1;
    n->receivedComplete += static_cast<int>(n->receiveLength);
    // The room kept back was for this message.
    if (g_Network.intake.finisher == n->header.handle) g_Network.intake.finisher = -1;
    return 0;
}

int FailReceive(NETWORK_HANDLE_DATA* n) {
    Log_Format_Write(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                     static_cast<int>(std::min<uint32_t>(n->receiveLength, INT_MAX)));
    n->error = 1;
    return -1;
}
}  // namespace

NetworkLock::NetworkLock() : held_(HandleTypes[HTYPE_NETWORK].registered != 0) {
    if (held_) KOVRA_LOCK(&HandleTypes[HTYPE_NETWORK].lock);
}
NetworkLock::~NetworkLock() {
    if (held_) KOVRA_UNLOCK(&HandleTypes[HTYPE_NETWORK].lock);
}

void Network_Intake_Recharge(NETWORK_HANDLE_DATA* n, int gone) {
    NETWORK_INTAKE& intake = g_Network.intake;
    const int now = gone ? 0 : static_cast<int>(std::min<int64_t>(INT_MAX, Charge(n)));
    intake.charged += now - n->receiveCharged;
    n->receiveCharged = now;
    if (gone && intake.finisher == n->header.handle) intake.finisher = -1;
}

NETWORK_HANDLE_DATA* Network_Handle_Get(HANDLE_ID handle) {
    if (handle < 0 || Handle_TypeOf(handle) != HTYPE_NETWORK || !HandleTypes[HTYPE_NETWORK].registered) return nullptr;
    return reinterpret_cast<NETWORK_HANDLE_DATA*>(Handle_Entry_Lookup(handle));
}

int Network_Ring_Append(BYTE_RING* ring, const void* bytes, int n) {
    if (n < 0 || ring->held > INT_MAX - n) return -1;
    if (n == 0) return 0;
    // An empty ring starts again at its beginning, so that a message does not wrap needlessly.
    if (ring->held == 0) ring->readPosition = ring->writePosition = 0;
    if (ByteRing_Grow(ring, n) < 0) return -1;
    if (ring->writePosition == ring->size) ring->writePosition = 0;
    const int first = std::min(n, ring->size - ring->writePosition);
    std::memcpy(ring->data + ring->writePosition, bytes, static_cast<size_t>(first));
    std::memcpy(ring->data, static_cast<const uint8_t*>(bytes) + first, static_cast<size_t>(n - first));
    ring->writePosition = first == n ? ring->writePosition + n : n - first;
    ring->held += n;
    return 0;
}

int Network_Log(const char16_t* format, ...) {
    char16_t text[513];
    va_list args;
    va_start(args, format);
    Char_Format_PrintV(TEXTCODE_UTF16LE, 1, Text_Codes_GetNarrow(), TEXTCODE_UTF16LE, text, 512, format, args);
    va_end(args);
    const int error = SysLib.WSAGetLastError ? SysLib.WSAGetLastError() : 0;
    Log_Format_Write(u"ネットワークログ。%s[%d]", text, error);
    return -1;
}

win::LRESULT Network_Socket_OnNotify(win::HWND, win::UINT, win::WPARAM wParam, win::LPARAM lParam) {
    win::LRESULT result = 1;
    {
        NetworkLock lock;
        NETWORK_HANDLE_DATA* n = FindBySocket(static_cast<win::SOCKET>(wParam));
        if (n) {
            const int event = win::WSAGETSELECTEVENT(lParam);
            const int error = win::WSAGETSELECTERROR(lParam);
            if (n->datagram) {
                if (event == win::FD_READ) n->readable = 1;
                if (event == win::FD_WRITE) n->writable = 1;
                return 1;
            }
            switch (event) {
                case win::FD_READ: RecvSocket(n->header.handle); break;
                case win::FD_WRITE: SendSocket(n->header.handle); break;
                case win::FD_ACCEPT: result = AcceptNetWork(); break;
                case win::FD_CONNECT:
                    if (error == 0) {
                        n->connected = 1;
                        n->connectPending = 0;
                    } else {
                        // A connection that could not be made is in error, so that the pump deletes
                        // it, rather than pending for ever.
                        Log_Format_Write(u"ネットワークログ。接続に失敗しました[%d]", error);
                        n->error = 1;
                    }
                    break;
                case win::FD_CLOSE:
                    n->connected = 0;
                    n->closedByPeer = 0;
                    break;
                default: break;
            }
            return result;
        }
    }
    Log_Text_Write(u"通信エラー No.1\n");
    return 0;
}

int AcceptNetWork() {
    if (!g_Network.started) return -1;
    NetworkLock lock;
    Network_Window_PumpMessages(0);
    NETWORK_HANDLE_DATA* listener = Network_Handle_Get(g_Network.listenHandle);
    if (!listener) return -1;
    const HANDLE_ID handle = Handle_Entry_Create(HTYPE_NETWORK, 0, -1);
    if (handle < 0) {
        Log_Text_Write(u"accept 用のハンドル作成に失敗しました \n");
        return -1;
    }
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle);
    listener = Network_Handle_Get(g_Network.listenHandle);
    n->datagram = 0;
    n->ipv6 = listener->ipv6;
    n->error = 0;
    n->inUse = 1;
    n->connectPending = 0;
    n->connected = 1;
    n->closedByPeer = 0;
    n->spareFlag = 0;
    n->accepted = 1;
    n->framing = g_Network.framingOff == 0;
    n->autoDelete = g_Network.noAutoDelete == 0;
    n->socket = win::INVALID_SOCKET;
    if (n->framing) {
        ByteRing_Init(&n->receiveRing);
        ByteRing_Init(&n->sendRing);
        n->receiveRemaining = 0;
        n->receiveLength = 0;
        n->receivedComplete = 0;
        n->sendRemaining = 0;
        n->lengthBytesUnsent = 0;
    }
    union {
        win::SOCKADDR_IN v4;
        win::SOCKADDR_IN6 v6;
    } peer{};
    int length = listener->ipv6 ? sizeof(win::SOCKADDR_IN6) : sizeof(win::SOCKADDR_IN);
    n->socket = SysLib.accept(listener->socket, reinterpret_cast<win::SOCKADDR*>(&peer), &length);
    if (n->socket == win::INVALID_SOCKET) {
        Network_Log(u"acceptに失敗しました");
        Handle_Entry_Delete(handle);
        return -1;
    }
    if (listener->ipv6) {
        std::memcpy(n->ipv6Address, peer.v6.sin6_addr.Byte, sizeof n->ipv6Address);
        n->port = peer.v6.sin6_port;
    } else {
        std::memcpy(n->ipv4Address, &peer.v4.sin_addr.s_addr, 4);
        n->port = peer.v4.sin_port;
    }
    if (SysLib.WSAAsyncSelect(n->socket, g_Network.socketWindow, NETWORK_SOCKET_MESSAGE,
                              win::FD_READ | win::FD_WRITE | win::FD_CLOSE) == win::SOCKET_ERROR) {
        Network_Log(u"WSAAsyncSelectのエラー in AcceptNetWork");
        Handle_Entry_Delete(handle);
        return -1;
    }
    return 1;
}

namespace {
int ReceiveNow(HANDLE_ID handle);
int SendNow(HANDLE_ID handle);

// Runs the receives or sends refused as nested while the outer one ran, until none is left (a
// bounded number of sweeps; the frame's pump runs what is left then). Each sweep runs every
// handle refused so far once, so that one that is refused again while it runs waits for the
// others.
void RunDeferred(int NETWORK_HANDLE_DATA::*flag, int (*run)(HANDLE_ID)) {
    std::vector<HANDLE_ID> due;
    for (int sweep = 0; sweep < 64; ++sweep) {
        HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_NETWORK];
        for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
            auto* n = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
            if (n && n->*flag) {
                n->*flag = 0;
                due.push_back(link->handle);
            }
        }
        if (due.empty()) return;
        for (HANDLE_ID handle : due) run(handle);
        due.clear();
    }
}
}  // namespace

int RecvSocket(HANDLE_ID handle) {
    if (!g_Network.started) return -1;
    NetworkLock lock;
    if (g_receiving) {
        if (NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle)) n->receiveAgain = 1;
        return -1;
    }
    const int result = ReceiveNow(handle);
    RunDeferred(&NETWORK_HANDLE_DATA::receiveAgain, ReceiveNow);
    return result;
}

int SendSocket(HANDLE_ID handle) {
    if (!g_Network.started) return -1;
    NetworkLock lock;
    if (g_sending) {
        if (NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle)) n->sendAgain = 1;
        return -1;
    }
    const int result = SendNow(handle);
    RunDeferred(&NETWORK_HANDLE_DATA::sendAgain, SendNow);
    return result;
}

namespace {
// Takes the length words out of `count` bytes just received at the ring's write position, keeps
// the payload bytes there in order, and counts the messages that end among them. Partial words
// and payloads carry over to the next call. 1 when a message ended with no room for its length
// word: it waits to be counted (receiveWordPending) and the bytes behind it wait at the write
// position (receiveUnparsed), outside the bytes held. -1 (the handle in error) for a length above
// the maximum or a message count that cannot grow; the ring then holds what was kept so far.
int ParseReceived(NETWORK_HANDLE_DATA* n, int count) {
    BYTE_RING& ring = n->receiveRing;
    uint8_t* const start = ring.data + ring.writePosition;
    const uint8_t* in = start;
    uint8_t* out = start;
    const uint8_t* const end = start + count;
    auto keep = [&] {
        const int kept = static_cast<int>(out - start);
        ring.writePosition += kept;
        ring.held += kept;
    };
    // A message has ended: counted, waiting for room, or the handle in error.
    auto complete = [&] {
        const int result = CompleteMessage(n);
        if (result == 0) return 0;
        keep();
        if (result < 0) return FailReceive(n);
        n->receiveWordPending = 1;
        n->receiveUnparsed = static_cast<int>(end - in);
        if (n->receiveUnparsed > 0 && out != in) std::memmove(out, in, static_cast<size_t>(n->receiveUnparsed));
        return 1;
    };
    while (in < end) {
        if (n->receiveRemaining == 0) {
            // Between messages: the next bytes are (the rest of) a length word.
            const int take = std::min<int>(4 - n->receiveWordBytes, static_cast<int>(end - in));
            std::memcpy(n->receiveWord + n->receiveWordBytes, in, static_cast<size_t>(take));
            n->receiveWordBytes += take;
            in += take;
            if (n->receiveWordBytes < 4) break;
            n->receiveWordBytes = 0;
            const uint32_t length = ReadLe32(n->receiveWord);
            // The peer's length is unsigned and refused above the maximum before anything grows.
            if (length > static_cast<uint32_t>(Network_MaxMessageSize())) {
                keep();
                Log_Format_Write(u"受信メッセージのサイズ %u byte が上限の %d byte を超えています", length,
                                 Network_MaxMessageSize());
                n->error = 1;
                return -1;
            }
            n->receiveRemaining = length;
            n->receiveLength = length;
            if (length == 0) {
                if (const int result = complete()) return result;
            }
            continue;
        }
        const size_t take = std::min<size_t>(n->receiveRemaining, static_cast<size_t>(end - in));
        if (out != in) std::memmove(out, in, take);
        out += take;
        in += take;
        n->receiveRemaining -= static_cast<uint32_t>(take);
        if (n->receiveRemaining == 0) {
            if (const int result = complete()) return result;
        }
    }
    keep();
    return 0;
}

// Goes on with what an earlier read left for want of room: the message waiting to be counted,
// then the bytes behind it. 0 when nothing waits any more, 1 when something still does, -1.
int ParseLeftOver(NETWORK_HANDLE_DATA* n) {
    if (n->receiveWordPending) {
        const int result = CompleteMessage(n);
        if (result < 0) return FailReceive(n);
        if (result > 0) return 1;
        n->receiveWordPending = 0;
    }
    if (n->receiveUnparsed == 0) return 0;
    const int count = n->receiveUnparsed;
    n->receiveUnparsed = 0;
    return ParseReceived(n, count);
}

// Nothing more can be stored: the bytes wait on the socket until there is room, and the frame's
// pump tries again. 0.
int WaitForRoom(NETWORK_HANDLE_DATA* n) {
    n->receivePaused = 1;
    n->receiveWaitsForRoom = 1;
    g_Network.intake.waitingForRoom = 1;
    return 0;
}

int ReceiveNow(HANDLE_ID handle) {
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle);
    if (!n || n->datagram) return -1;
    InProgress busy(g_receiving);
    Network_Window_PumpMessages(0);
    if (!n->inUse) {
        Log_Text_Write(u"有効なネットワークハンドルではありません in RecvSocket\n");
        return -1;
    }
    if (n->error) {
        Log_Text_Write(u"このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
        return -1;
    }
    if (!n->framing) return 0;
    BYTE_RING& ring = n->receiveRing;
    NETWORK_INTAKE& intake = g_Network.intake;
    n->receivePaused = 0;
    n->receiveWaitsForRoom = 0;
    const int leftOver = ParseLeftOver(n);
    if (leftOver < 0) return -1;
    if (leftOver > 0) return WaitForRoom(n);
    // What has arrived is read in bulk into the ring's free room and the length words are taken
    // out of it there. A read that fills its room may have left more behind: read again (a
    // bounded number of times; FD_READ comes again for the rest).
    for (int round = 0; round < 16; ++round) {
        // What the pump's budget still allows: the connection's share while the budget lasts, and
        // its least share in any case.
        const int allow = std::max(NETWORK_RECEIVE_PUMP_SHARE_MIN - n->receivedSincePump,
                                   std::min(intake.share - n->receivedSincePump, intake.pumpLeft));
        if (allow <= 0) {
            n->receivePaused = 1;
            break;
        }
        // Room for a chunk, or for the message in progress up to a step (a peer that announces a
        // length and sends nothing holds no more than that), as far as the intake's total allows.
        const int need = std::min(allow, static_cast<int>(std::clamp<uint32_t>(
                                              n->receiveRemaining, NETWORK_RECEIVE_CHUNK, NETWORK_RECEIVE_GROW_STEP)));
        if (ring.size - ring.held < need) {
            if (ring.held > INT_MAX - need) return FailReceive(n);
            int64_t spare = Spare(ring, NETWORK_RECEIVE_OWN, SharedLimit());
            // Short of room inside a message, the connection may use the room kept back to finish
            // it, one connection at a time, when what the message still needs fits in it; it
            // grows by no more than that.
            const int64_t toFinish =
                std::max<int64_t>(0, static_cast<int64_t>(ring.held) + n->receiveRemaining + 4 - ring.size);
            if (spare < need - (ring.size - ring.held) && n->receiveRemaining > 0 && intake.finisher < 0 &&
                intake.charged + toFinish <= FinishLimit())
                intake.finisher = n->header.handle;
            if (intake.finisher == n->header.handle)
                spare = std::max(spare, std::min(toFinish, Spare(ring, NETWORK_RECEIVE_OWN, FinishLimit())));
            const int64_t grown = std::min<int64_t>(static_cast<int64_t>(ring.held) + need, ring.size + spare);
            if (grown > ring.size) {
                if (ByteRing_GrowWithin(&ring, static_cast<int>(grown - ring.held), GrowLimit(ring, spare)) < 0)
                    return FailReceive(n);
                Network_Intake_Recharge(n, 0);
            }
            if (ring.held == ring.size) return WaitForRoom(n);
        }
        if (ring.held == 0) ring.readPosition = ring.writePosition = 0;
        if (ring.readPosition == ring.size) ring.readPosition = 0;
        if (ring.writePosition == ring.size) ring.writePosition = 0;
        // The free room from the write position up to the ring's end or the oldest byte held.
        const int room = ring.writePosition >= ring.readPosition && !(ring.held > 0 && ring.writePosition == ring.readPosition)
                             ? ring.size - ring.writePosition
                             : ring.readPosition - ring.writePosition;
        if (room <= 0) break;
        // Inside a long message ask for the rest of its payload (however little is left: TCP
        // splits a long frame into segments, so its last bytes often come alone) and the next
        // length word only: the payload lands where it stays, and the next read begins on the
        // next payload. Between messages after a long one, ask for the next length word alone, so
        // that a long payload behind it is not moved down over the word once it has been read.
        const bool longMessage = n->receiveLength >= static_cast<uint32_t>(NETWORK_SEND_GATHER_LIMIT);
        const bool longPayload = n->receiveRemaining > 0 && longMessage;
        const bool wordAfterLong = n->receiveRemaining == 0 && longMessage;
        const int ask = std::min(allow, longPayload && n->receiveRemaining < static_cast<uint32_t>(room - 4)
                                            ? static_cast<int>(n->receiveRemaining) + 4
                                        : wordAfterLong && room >= 4 ? 4 - n->receiveWordBytes
                                                                     : room);
        const int got = SysLib.recv(n->socket, reinterpret_cast<char*>(ring.data + ring.writePosition), ask, 0);
        if (got == win::SOCKET_ERROR || got == 0) break;
        n->receivedSincePump += got;
        intake.pumpLeft = std::max(0, intake.pumpLeft - got);
        const int parsed = ParseReceived(n, got);
        if (parsed < 0) return -1;
        if (parsed > 0) return WaitForRoom(n);
        Network_Window_PumpMessages(0);
        if (got < ask) break;
    }
    return 0;
}

// The outgoing stream of a handle: the rest of the current message's length word, the rest of
// its payload, then the queued messages, each a length word and its payload.

// Copies n bytes that lie `offset` bytes past the ring's oldest byte.
void RingPeekAt(const BYTE_RING& ring, int offset, uint8_t* out, int n) {
    if (n <= 0) return;
    int at = ring.readPosition + offset;
    if (at >= ring.size) at -= ring.size;
    const int first = std::min(n, ring.size - at);
    std::memcpy(out, ring.data + at, static_cast<size_t>(first));
    std::memcpy(out + first, ring.data, static_cast<size_t>(n - first));
}

// Gathers the stream's next bytes into `out` (up to `capacity`), whole messages of payloads below
// the gather limit; stops before a longer one. Changes nothing. The bytes gathered.
int GatherSend(NETWORK_HANDLE_DATA* n, uint8_t* out, int capacity) {
    const BYTE_RING& ring = n->sendRing;
    int bytes = 0;
    int payloadOffset = 0;  // of the next payload byte to gather, from the ring's oldest byte
    if (n->lengthBytesUnsent > 0 || n->sendRemaining > 0) {
        const int remaining = static_cast<int>(n->sendRemaining);
        if (remaining >= NETWORK_SEND_GATHER_LIMIT || n->lengthBytesUnsent + remaining > capacity) return 0;
        uint8_t word[4];
        WriteLe32(n->sendLength, word);
        std::memcpy(out, word + 4 - n->lengthBytesUnsent, static_cast<size_t>(n->lengthBytesUnsent));
        bytes = n->lengthBytesUnsent;
        RingPeekAt(ring, 0, out + bytes, remaining);
        bytes += remaining;
        payloadOffset = remaining;
    }
    for (int queued = 0; queued + 4 <= n->sendLengths.held; queued += 4) {
        uint8_t word[4];
        RingPeekAt(n->sendLengths, queued, word, 4);
        const uint32_t length = ReadLe32(word);
        if (length >= static_cast<uint32_t>(NETWORK_SEND_GATHER_LIMIT) ||
            4 + static_cast<int64_t>(length) > capacity - bytes)
            break;
        std::memcpy(out + bytes, word, 4);
        RingPeekAt(ring, payloadOffset, out + bytes + 4, static_cast<int>(length));
        bytes += 4 + static_cast<int>(length);
        payloadOffset += static_cast<int>(length);
    }
    return bytes;
}

// Moves the stream on by `count` bytes that went out: through the current length word and
// payload, taking the next queued message's length when one begins.
void ConsumeSent(NETWORK_HANDLE_DATA* n, int count) {
    BYTE_RING& ring = n->sendRing;
    while (count > 0) {
        if (n->lengthBytesUnsent > 0) {
            const int take = std::min(count, n->lengthBytesUnsent);
            n->lengthBytesUnsent -= take;
            count -= take;
        } else if (n->sendRemaining > 0) {
            const int take = static_cast<int>(std::min<uint32_t>(n->sendRemaining, static_cast<uint32_t>(count)));
            if (ring.readPosition == ring.size) ring.readPosition = 0;
            ring.readPosition += take;
            if (ring.readPosition >= ring.size) ring.readPosition -= ring.size;
            ring.held -= take;
            n->sendRemaining -= static_cast<uint32_t>(take);
            count -= take;
        } else {
            uint8_t word[4];
            if (ByteRing_Take(&n->sendLengths, word, 4, 0) < 0) return;
            n->sendLength = ReadLe32(word);
            n->sendRemaining = n->sendLength;
            n->lengthBytesUnsent = 4;
        }
    }
}

// Sends the pieces in order: in one gathered call where Winsock has one, else one send each,
// stopping at the first that is not taken whole. The bytes that went, or SOCKET_ERROR when the
// first call failed.
int SendPieces(win::SOCKET socket, win::WSABUF* pieces, int count) {
    if (SysLib.WSASend) {
        win::DWORD sent = 0;
        if (SysLib.WSASend(socket, pieces, static_cast<win::DWORD>(count), &sent, 0, nullptr, nullptr) ==
            win::SOCKET_ERROR)
            return win::SOCKET_ERROR;
        return static_cast<int>(sent);
    }
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const int got = SysLib.send(socket, pieces[i].buf, static_cast<int>(pieces[i].len), 0);
        if (got == win::SOCKET_ERROR) return total > 0 ? total : win::SOCKET_ERROR;
        total += got;
        if (got < static_cast<int>(pieces[i].len)) break;
    }
    return total;
}

// One message's worth for a payload too long to gather: the rest of its length word and the rest
// of its payload straight from the ring (in two pieces where it wraps), in one send. The bytes
// sent, or -1 when the send failed.
int SendDirect(NETWORK_HANDLE_DATA* n) {
    BYTE_RING& ring = n->sendRing;
    uint8_t word[4];
    int wordBytes = n->lengthBytesUnsent;
    uint32_t remaining = n->sendRemaining;
    if (wordBytes == 0 && remaining == 0) {
        // A new message: the oldest queued one, whose length stays queued until its word has begun.
        if (ByteRing_Take(&n->sendLengths, word, 4, 1) < 0) return -1;
        remaining = ReadLe32(word);
        wordBytes = 4;
    } else {
        WriteLe32(n->sendLength, word);
    }
    win::WSABUF pieces[3];
    int count = 0;
    if (wordBytes > 0) pieces[count++] = {static_cast<win::u_long>(wordBytes), reinterpret_cast<char*>(word + 4 - wordBytes)};
    if (remaining > 0) {
        if (ring.readPosition == ring.size) ring.readPosition = 0;
        const uint32_t first = std::min(remaining, static_cast<uint32_t>(ring.size - ring.readPosition));
        pieces[count++] = {first, reinterpret_cast<char*>(ring.data + ring.readPosition)};
        if (first < remaining) pieces[count++] = {remaining - first, reinterpret_cast<char*>(ring.data)};
    }
    const int sent = SendPieces(n->socket, pieces, count);
    if (sent == win::SOCKET_ERROR) return -1;
    ConsumeSent(n, sent);
    return sent;
}

int SendNow(HANDLE_ID handle) {
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle);
    if (!n || n->datagram) return -1;
    InProgress busy(g_sending);
    Network_Window_PumpMessages(0);
    if (!n->inUse) {
        Log_Text_Write(u"有効なネットワークハンドルではありません in SendSocket\n");
        return -1;
    }
    if (n->error) {
        Log_Text_Write(u"このネットワークハンドルにはエラーが発生しています in SendSocket\n");
        return -1;
    }
    if (n->sendRing.held == 0 && n->sendLengths.held == 0 && n->sendRemaining == 0 && n->lengthBytesUnsent == 0)
        return 0;
    if (!n->framing) return 0;
    if (!g_Network.buffer) g_Network.buffer = KV_ALLOC(NETWORK_SEND_SCRATCH_SIZE);
    auto* scratch = static_cast<uint8_t*>(g_Network.buffer);
    for (;;) {
        if (n->lengthBytesUnsent == 0 && n->sendRemaining == 0 && n->sendLengths.held < 4) break;
        // Short messages go out together with their length words in one send; a long payload (or
        // no scratch) the plain way.
        const int gathered = scratch ? GatherSend(n, scratch, NETWORK_SEND_SCRATCH_SIZE) : 0;
        int sent;
        if (gathered > 0) {
            sent = SysLib.send(n->socket, reinterpret_cast<char*>(scratch), gathered, 0);
            if (sent == win::SOCKET_ERROR) break;
            ConsumeSent(n, sent);
        } else {
            sent = SendDirect(n);
            if (sent < 0) break;
        }
        Network_Window_PumpMessages(0);
        // A socket that took part of what it was given is asked again: either it takes more or it
        // refuses with WOULDBLOCK, which brings FD_WRITE once there is room. Stopping at the part
        // would leave the rest waiting for a notification that never comes.
        if (sent == 0) break;
    }
    return 0;
}

}  // namespace

int Network_Send_Direct(NETWORK_HANDLE_DATA* n, const void* data, int size) {
    if (g_sending || !n->framing || n->datagram) return -1;
    InProgress busy(g_sending);
    uint8_t word[4];
    WriteLe32(static_cast<uint32_t>(size), word);
    if (!g_Network.buffer) g_Network.buffer = KV_ALLOC(NETWORK_SEND_SCRATCH_SIZE);
    if (size < NETWORK_SEND_GATHER_LIMIT && g_Network.buffer) {
        auto* scratch = static_cast<uint8_t*>(g_Network.buffer);
        std::memcpy(scratch, word, 4);
        if (size > 0) std::memcpy(scratch + 4, data, static_cast<size_t>(size));
        const int got = SysLib.send(n->socket, reinterpret_cast<char*>(scratch), size + 4, 0);
        return got == win::SOCKET_ERROR ? 0 : got;
    }
    // The word and the payload in one send (Winsock's buffers are not const; nothing writes them).
    win::WSABUF pieces[2] = {{4, reinterpret_cast<char*>(word)},
                             {static_cast<win::u_long>(size), static_cast<char*>(const_cast<void*>(data))}};
    const int got = SendPieces(n->socket, pieces, 2);
    return got == win::SOCKET_ERROR ? 0 : got;
}

int Network_Window_PumpMessages(int deleteLost) {
    if (!g_Network.started || !g_Network.socketWindow || g_Network.socketWindowGone) return 0;
    NetworkLock lock;
    if (deleteLost) {
        std::vector<HANDLE_ID> doomed;
        HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_NETWORK];
        for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
            auto* n = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
            if (!n || !n->inUse) continue;
            if (n->error || (!n->connected && n->closedByPeer && n->autoDelete)) doomed.push_back(link->handle);
        }
        for (HANDLE_ID handle : doomed) {
            if (handle == g_Network.listenHandle) g_Network.listenHandle = -1;
            Handle_Entry_Delete(handle);
        }
        // A new budget, shared between the connections that read since the last pump; those that
        // stopped reading go on where they may. When one waited for room, the rings that hold
        // much less than their size give the rest back.
        NETWORK_INTAKE& intake = g_Network.intake;
        int active = 0;
        for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
            auto* n = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
            if (n && (n->receivedSincePump > 0 || n->receivePaused)) ++active;
        }
        intake.share = std::clamp(NETWORK_RECEIVE_PUMP_BUDGET / std::max(1, active), NETWORK_RECEIVE_PUMP_SHARE_MIN,
                                  NETWORK_RECEIVE_PUMP_SHARE_MAX);
        intake.pumpLeft = NETWORK_RECEIVE_PUMP_BUDGET;
        const bool shrink = intake.waitingForRoom != 0;
        intake.waitingForRoom = 0;
        std::vector<HANDLE_ID> paused;
        for (HANDLE_LINK* link = table.head.next; link && link->next; link = link->next) {
            auto* n = static_cast<NETWORK_HANDLE_DATA*>(link->entry);
            if (!n) continue;
            n->receivedSincePump = 0;
            if (shrink && n->inUse && !n->datagram && n->framing) {
                // Bytes left unparsed lie past the ring's bytes: that ring stays as it is.
                if (n->receiveUnparsed == 0) ShrinkRing(&n->receiveRing, NETWORK_RECEIVE_OWN);
                ShrinkRing(&n->receiveLengths, NETWORK_RECEIVE_OWN_LENGTHS);
                Network_Intake_Recharge(n, 0);
            }
            if (n->receivePaused) paused.push_back(link->handle);
        }
        if (!g_receiving)
            for (HANDLE_ID handle : paused) RecvSocket(handle);
    }
    // The first peek of the frame's pump reads the window system; the rest take posted messages
    // only (the socket notifications), which keeps a busy connection off the window system.
    win::UINT kinds = deleteLost ? 0 : win::PM_QS_POSTMESSAGE;
    win::MSG msg;
    while (g_Network.socketWindow && win::PeekMessageW(&msg, g_Network.socketWindow, 0, 0, win::PM_REMOVE | kinds)) {
        kinds = win::PM_QS_POSTMESSAGE;
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
    }
    if (deleteLost && !g_receiving) RunDeferred(&NETWORK_HANDLE_DATA::receiveAgain, ReceiveNow);
    if (deleteLost && !g_sending) RunDeferred(&NETWORK_HANDLE_DATA::sendAgain, SendNow);
    return 0;
}

}  // namespace Kovra
