// libFuzzer target over the receive path of network connections: the input is a byte stream a
// peer sends, handed out by a scripted recv in pieces whose size the first byte chooses, with the
// receive handler run after each piece and every whole message taken out.
#include "Main/Network/Network.h"

#include "Main/SysLib/SysLib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {
const uint8_t* g_bytes = nullptr;
size_t g_arrived = 0;  // bytes of the stream that have arrived
size_t g_readAt = 0;

int ScriptedRecv(win::SOCKET, char* buffer, int length, int flags) {
    const size_t available = g_arrived - g_readAt;
    if (available == 0) {
        win::WSASetLastError(win::WSAEWOULDBLOCK);
        return win::SOCKET_ERROR;
    }
    const size_t n = std::min(available, static_cast<size_t>(length));
    std::memcpy(buffer, g_bytes + g_readAt, n);
    if (!(flags & win::MSG_PEEK)) g_readAt += n;
    return static_cast<int>(n);
}

int ScriptedClose(win::SOCKET) { return 0; }

bool Start() {
    SetLogFileEnabled(0);
    if (StartNetwork() != 0) return false;
    // Small enough that lengths up to the maximum are received in a moment.
    SetNetworkMaxMessageSize(1 << 20);
    SysLib.recv = ScriptedRecv;
    SysLib.closesocket = ScriptedClose;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started || size < 1) return 0;
    const size_t piece = data[0] % 16 + 1;
    g_bytes = data + 1;
    g_arrived = 0;
    g_readAt = 0;
    const HANDLE_ID handle = Handle_Entry_Create(HTYPE_NETWORK, 0, -1);
    NETWORK_HANDLE_DATA* n = Network_Handle_Get(handle);
    n->inUse = 1;
    n->connected = 1;
    n->framing = 1;
    n->socket = 1;
    std::vector<uint8_t> message;
    while (g_arrived < size - 1) {
        g_arrived = std::min(size - 1, g_arrived + piece);
        if (RecvSocket(handle) < 0) break;
        for (int length; (length = QueryNetworkMessageSize(handle)) >= 0;) {
            message.resize(static_cast<size_t>(length) + 1);
            if (TakeNetworkMessage(handle, message.data(), length) != length) __builtin_trap();
        }
        if (n->receivedComplete != 0) __builtin_trap();
    }
    Handle_Entry_Delete(handle);
    return 0;
}
