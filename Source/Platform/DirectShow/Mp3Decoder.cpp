// The whole-buffer MPEG audio decode over libmpg123 in feed mode.
#include "Platform/DirectShow/Mp3Decoder.h"

#include <mpg123.h>

#include <vector>

namespace win {

int DecodeMpegAudio(const void* data, size_t size, int* channels, int* rate,
                    void (*onSample)(void* user, const void* pcm, size_t bytes), void* user) {
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return MP3DECODE_NO_STREAM;
    int result = MP3DECODE_NO_STREAM;
    // The format list is emptied, then opened for mono and stereo at every rate in signed 16-bit
    // only, so the callback never sees another encoding. All the input is fed here, so a later
    // request for more means that the data has run out.
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK &&
        mpg123_format2(h, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_open_feed(h) == MPG123_OK && mpg123_feed(h, static_cast<const unsigned char*>(data), size) == MPG123_OK) {
        std::vector<unsigned char> block(65536);
        bool format = false, same = true;
        result = MP3DECODE_NO_AUDIO;
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, block.data(), block.size(), &done);
            if (r == MPG123_NEW_FORMAT) {
                long hz = 0;
                int count = 0, encoding = 0;
                if (mpg123_getformat(h, &hz, &count, &encoding) != MPG123_OK) break;
                if (!format) {
                    *rate = static_cast<int>(hz);
                    *channels = count;
                    format = true;
                }
                // Frames in another format (a false sync in damaged data) are left out.
                same = hz == *rate && count == *channels;
                continue;
            }
            // Looked at before the result code, because the read that reports the end can still
            // carry the last bytes.
            if (done && format && same) onSample(user, block.data(), done);
            if (r == MPG123_OK) continue;
            // Running out of input is the normal end. Without a known format even a decode error
            // counts as no audio.
            if (r == MPG123_NEED_MORE || r == MPG123_DONE) result = format ? MP3DECODE_OK : MP3DECODE_NO_AUDIO;
            else result = format ? MP3DECODE_ERROR : MP3DECODE_NO_AUDIO;
            break;
        }
    }
    mpg123_delete(h);
    return result;
}

}  // namespace win
