// The network: "Network" handles (type 10), one per TCP connection, listener or UDP socket, driven
// by Winsock's window-message notifications on a hidden socket window. On a stream connection
// with framing on, each message is a 4-byte little-endian payload length and the payload.
//
// Everything runs on the thread that started the network (the main thread), under the lock of
// handle type 10; the handlers pump the socket window themselves, and two process-wide flags keep
// a receive or a send from running again inside that pumping.
#pragma once

#include "Kovra.h"
#include "Main/Handle/Handle.h"
#include "Main/RingBuffer/RingBuffer.h"
#include "Platform/Winsock/Winsock.h"

#include <cstdint>

namespace Kovra {

// The notification message every socket is registered for.
constexpr unsigned NETWORK_SOCKET_MESSAGE = win::WM_USER + 0x105;
constexpr int NETWORK_HANDLE_MAX = 8192;
// The longest message a peer may announce unless the setting says otherwise.
constexpr int NETWORK_DEFAULT_MAX_MESSAGE_SIZE = 64 * 1024 * 1024;
// A message's buffer grows as its bytes arrive, by at most this much at a time, so that a peer
// that announces a length and sends nothing holds no more than this.
constexpr int NETWORK_RECEIVE_GROW_STEP = 256 * 1024;
// A receive asks for what has arrived into at least this much free room of the ring (less when
// the ring's end comes first), so that one recv takes many small messages at once.
constexpr int NETWORK_RECEIVE_CHUNK = 64 * 1024;
// Queued messages shorter than this go out gathered with their length words in one send of up to
// the layer's scratch size; longer payloads are sent straight from the send ring.
constexpr int NETWORK_SEND_GATHER_LIMIT = 8 * 1024;
constexpr int NETWORK_SEND_SCRATCH_SIZE = 64 * 1024;
// What the connections hold that the program has not taken is bounded in total: the receive
// rings of all connections (their allocated bytes, payloads and length words) together stay
// within the hold limit, which follows the maximum message size (NETWORK_RECEIVE_HOLD_FACTOR
// times it, at least NETWORK_RECEIVE_HOLD_MIN), beside the room each connection may always have
// (NETWORK_RECEIVE_OWN for payloads, NETWORK_RECEIVE_OWN_LENGTHS for length words). A connection
// that would need more stops reading: the socket then fills and TCP's flow control holds the peer
// back; the frame's pump starts it reading again once there is room. Room for one message of the
// maximum size is kept back from the rest, and one connection at a time whose message is in
// progress may use it to finish that message, so that messages in progress on many connections
// cannot block each other for ever.
constexpr int NETWORK_RECEIVE_HOLD_FACTOR = 4;
constexpr int NETWORK_RECEIVE_HOLD_MIN = 256 * 1024;
constexpr int NETWORK_RECEIVE_OWN = 32 * 1024;
constexpr int NETWORK_RECEIVE_OWN_LENGTHS = 4 * 1024;
constexpr int NETWORK_RECEIVE_RESERVE_SLACK = 64 * 1024;
// All connections together read at most about this much from one frame's pump to the next,
// shared between the connections that read in the previous pump; each connection with bytes
// waiting reads at least NETWORK_RECEIVE_PUMP_SHARE_MIN in every pump, so that no connection
// waits for the others and a pump's work grows with the bytes, not with the peers. One
// connection reads at most NETWORK_RECEIVE_PUMP_SHARE_MAX: what it holds between pumps then
// stays in the processor's cache while the program takes it.
constexpr int NETWORK_RECEIVE_PUMP_BUDGET = 4 * 1024 * 1024;
constexpr int NETWORK_RECEIVE_PUMP_SHARE_MIN = 16 * 1024;
constexpr int NETWORK_RECEIVE_PUMP_SHARE_MAX = 1024 * 1024;

struct NETWORK_HANDLE_DATA {
    HANDLE_ENTRY_HEADER header;
    int datagram;      // a UDP socket: notifications only set readable and writable
    int inUse;         // a live record
    int ipv6;
    int error;         // refused by send and receive, deleted by the pump
    int connectPending;  // an outgoing connection not yet established
    int connected;
    int closedByPeer;  // the pump deletes a lost handle only when it is 1 (set once the loss has been read out)
    int spareFlag;     // cleared when a connection is accepted; nothing sets it
    int accepted;      // accepted and not yet taken by the user
    int framing;       // messages carry the 4-byte length prefix
    int autoDelete;    // the pump may delete the handle once its connection is lost
    win::SOCKET socket;
    uint32_t receiveRemaining;  // bytes of the incoming message still to come; 0 between messages
    BYTE_RING receiveRing;      // payload bytes (length words are not stored)
    uint32_t receiveLength;     // the incoming message's length
    int receivedComplete;       // bytes of the whole messages in the receive ring
    BYTE_RING sendRing;         // payload bytes queued
    uint32_t sendRemaining;     // payload bytes of the outgoing message still to send
    int lengthBytesUnsent;      // bytes of its length word still to send
    uint8_t ipv4Address[4];     // the peer's, as received
    uint16_t ipv6Address[8];
    int port;                   // the peer's port field, in network byte order
    int readable;               // datagram: FD_READ came
    int writable;               // datagram: FD_WRITE came
    // Message boundaries: the 4-byte lengths of the whole messages in the receive ring, oldest
    // first; of the queued messages not begun; and the length of the one going out.
    BYTE_RING receiveLengths;
    BYTE_RING sendLengths;
    uint32_t sendLength;
    // A receive or send refused as nested while this handle had something to do: it runs once the
    // running one has ended (Winsock does not repeat the notification that was refused).
    int receiveAgain;
    int sendAgain;
    // The bytes of the incoming length word read so far (the receive reads what has arrived, so a
    // word may come in pieces).
    uint8_t receiveWord[4];
    int receiveWordBytes;
    // Reading stopped at the hold limit or the pump's budget with bytes perhaps left on the
    // socket, which then posts no FD_READ until the next recv: the frame's pump resumes it.
    int receivePaused;
    int receivedSincePump;  // bytes read since the frame's last pump
    int receiveCharged;     // the bytes of its receive rings counted in the intake's total
    int receiveWaitsForRoom;  // paused because the total had no room for what it would read
    // A message ended with no room for its length word: it is counted once there is room, and the
    // bytes read behind it wait unparsed at the receive ring's write position.
    int receiveWordPending;
    int receiveUnparsed;
};

// The intake of all connections: the bytes their receive rings hold, the frame pump's budget, and
// the connection that may use the room kept back to finish its message.
struct NETWORK_INTAKE {
    int64_t charged = 0;  // the receive rings' bytes beyond each connection's own room
    int pumpLeft = NETWORK_RECEIVE_PUMP_BUDGET;  // of the pump's budget, until the next frame's pump
    int share = NETWORK_RECEIVE_PUMP_SHARE_MAX;  // what one connection may read from pump to pump
    HANDLE_ID finisher = -1;
    int waitingForRoom = 0;  // a connection stopped for want of room since the last pump
};

struct NETWORK_STATE {
    HANDLE_ID listenHandle = -1;
    int started = 0;
    void* buffer = nullptr;  // the layer's scratch (NETWORK_SEND_SCRATCH_SIZE, made on first send), freed at shut-down
    win::HWND socketWindow = nullptr;
    int framingOff = 0;
    int noAutoDelete = 0;
    int socketWindowGone = 0;
    int winsockStarted = 0;  // WSAStartup succeeded: WSACleanup at shut-down
    NETWORK_INTAKE intake;
};

extern NETWORK_STATE g_Network;

// The handlers. Without start-up AcceptNetWork, RecvSocket and SendSocket return -1 and the pump
// and Network_Terminate return 0 at once.
win::LRESULT Network_Socket_OnNotify(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
int AcceptNetWork();
// Receives what has arrived into the receive ring, whole messages counted in received complete.
// 0, or -1 (invalid handle, nested call, bad state, a length above the maximum, no memory).
int RecvSocket(HANDLE_ID handle);
// Sends queued messages until the socket takes no more. 0, or -1 (invalid, nested, bad state).
int SendSocket(HANDLE_ID handle);
// A new message of a stream handle that has nothing queued, sent straight from the caller's bytes
// (no copy into the send ring first): the bytes of its frame that went, length word included, 0
// when none did, -1 when it may not be sent now (a send in progress). The caller queues the rest.
int Network_Send_Direct(NETWORK_HANDLE_DATA* n, const void* data, int size);
// With deleteLost 1 (the frame's pump) deletes the handles in error and the lost ones marked for
// it, and resumes the connections whose reading was paused and may go on; then dispatches the
// socket window's messages. Only the frame's pump reads the window system, once; the pumps the
// handlers run take the posted socket notifications alone. 0.
int Network_Window_PumpMessages(int deleteLost);
int Network_Terminate();
// Logs "ネットワークログ。" + the formatted text (up to 512 units) + "[WSAGetLastError]". -1.
int Network_Log(const char16_t* format, ...);

// The record of a live type-10 handle, or null (the type's lock is taken and released).
NETWORK_HANDLE_DATA* Network_Handle_Get(HANDLE_ID handle);
// The type's lock, taken while the type is registered, released when the guard goes.
class NetworkLock {
public:
    NetworkLock();
    ~NetworkLock();
    NetworkLock(const NetworkLock&) = delete;
    NetworkLock& operator=(const NetworkLock&) = delete;

private:
    bool held_;
};

// The max-message-size setting (SetNetworkMaxMessageSize), and the hold limit of all connections
// together that follows it.
int Network_MaxMessageSize();
int Network_ReceiveHoldLimit();
// A connection's receive rings changed their size (or are freed, with gone 1): the intake's
// total follows.
void Network_Intake_Recharge(NETWORK_HANDLE_DATA* n, int gone);
// Appends n bytes to a ring (growing it); -1 when it cannot grow, the ring unchanged.
int Network_Ring_Append(BYTE_RING* ring, const void* bytes, int n);

}  // namespace Kovra
