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

// A flood: `count` loopback connections to the engine's listener at `port` and as many plain
// connections of the peer's own, whose writing ends a thread keeps full of frames of `size` bytes
// until Flood_Stop. False when a connection could not be made (nothing is left open then).
bool Flood_Start(int port, int count, int size);
// The peer's side of one frame: each plain reading end reads what has arrived, up to `share`
// bytes, and parses its frames. The frames completed, or -1 when one was not as sent.
int Flood_ReadPlain(int share);
void Flood_Stop();

}  // namespace bench
