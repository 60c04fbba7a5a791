// A peer on plain POSIX sockets for the network tests: blocking calls that give up after a few
// seconds, so that a test that waits for bytes that never come fails instead of hanging. It
// includes no engine header (the POSIX names would clash with our Winsock layer's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra_test {

// A TCP connection to the loopback address (127.0.0.1 or ::1) and port, Nagle's delay off; -1 on
// failure.
int RawConnect(int port, bool ipv6);
// A listener on the loopback address at a free port (written to *port); -1 on failure.
int RawListen(bool ipv6, int* port);
// The next connection of a listener, or -1 after the time limit.
int RawAccept(int listener);
bool RawSendAll(int fd, const void* bytes, size_t n);
bool RawSendLengthWord(int fd, uint32_t length);
// What the socket takes of n bytes without waiting: 0 when it takes none now, -1 on failure.
long RawSendSome(int fd, const void* bytes, size_t n);
// Exactly n bytes, or fewer when the connection ended or the time limit passed.
std::string RawReceive(int fd, size_t n);
// True once the socket (ours or the engine's: both are descriptors) has bytes to read, false
// after the time limit.
bool RawWaitReadable(int fd);
// True once at least n bytes wait to be read on the socket, false after the time limit.
bool RawWaitBytes(int fd, size_t n);
// True when the peer has closed the connection (a read returns end of file within the limit).
bool RawSeesEndOfFile(int fd);
void RawClose(int fd);
// Closes with a reset instead of the orderly end.
void RawReset(int fd);
// Whether IPv6 loopback works on this machine.
bool RawIpv6LoopbackWorks();

}  // namespace kovra_test
