// The peer of the network benchmarks: the same length-prefixed frames over a loopback TCP
// connection with plain blocking POSIX send and recv, a writer thread and a reader.
#pragma once

#include <cstddef>

namespace bench {

// Sends `count` frames of `size` bytes from one end and reads them whole at the other; false when
// a frame did not arrive as sent. The connection is made once and kept.
bool PlainFrames_Run(int count, int size);
void PlainFrames_Close();

}  // namespace bench
