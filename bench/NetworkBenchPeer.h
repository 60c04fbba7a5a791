// The peers of the network benchmarks: the same length-prefixed frames over a loopback TCP
// connection with plain POSIX send and recv, either one thread for both ends queueing as the
// engine's benchmark does, or a blocking writer thread and a blocking reader.
#pragma once

#include <cstddef>

namespace bench {

// Sends `count` frames of `size` bytes from one end and reads them whole at the other; false when
// a frame did not arrive as sent. The connection is made once and kept.
bool PlainFrames_Run(int count, int size);
// The same on one thread, as the engine runs both of its ends: every frame is sent at once
// (without waiting), and after every `batch` frames, or when a send would wait, what has arrived
// is read; the rest is read at the end. Long payloads are read straight into their buffer, short
// frames in bulk.
bool PlainFramesOneThread_Run(int count, int size, int batch);
void PlainFrames_Close();

}  // namespace bench
