// A whole-buffer decode of MPEG audio by libmpg123 (resynchronising past damage), each block of
// signed 16-bit PCM handed to a callback: the plain decode that the graph's MPEG audio decoder
// filter is measured and checked against.
#pragma once

#include <cstddef>

namespace win {

// Results of DecodeMpegAudio.
constexpr int MP3DECODE_OK = 0;
constexpr int MP3DECODE_NO_STREAM = 1;  // the decoder could not be made or fed
constexpr int MP3DECODE_NO_AUDIO = 2;   // no frame decoded
constexpr int MP3DECODE_ERROR = 3;      // a decode error after the format was known

// Decodes `size` bytes; `channels`, `rate` receive the format before the first sample arrives.
int DecodeMpegAudio(const void* data, size_t size, int* channels, int* rate,
                    void (*onSample)(void* user, const void* pcm, size_t bytes), void* user);

}  // namespace win
