// libFuzzer target over the PCM converter's whole chain (the WAVE reader, Ogg Vorbis, the ACM
// tries for compressed WAVE and MPEG audio, the whole-file MPEG decode), run as the sound loader
// runs it over a file in memory: a set-up, reads in uneven pieces with seeks between them, and a
// whole conversion. Whatever a read delivers must fit what the converter said the output holds,
// where that total is exact (MPEG audio inside a WAVE file has only an estimate).
#include "Main/Memory/Memory.h"
#include "Main/SoundConvert/SoundConvert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {
struct Source {
    MEMORY_STREAM* memory;
    STREAM_SOURCE stream;
    PCM_DECODER decoder;
    int result;
    Source(const uint8_t* data, size_t size) {
        std::memset(&decoder, 0, sizeof decoder);
        memory = File_MemoryStream_Create(data, size);
        stream = {*File_MemoryStream_GetFunctions(), memory};
        result = memory ? SoundConvert_Setup(&decoder, &stream, 0, 2, 0) : -1;
    }
    ~Source() {
        SoundConvert_Release(&decoder);
        if (memory) File_MemoryStream_Close(memory);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int started = SoundConvert_Start();
    (void)started;
    {
        Source s(data, size);
        if (s.result != 0) return 0;
        const int total = SoundConvert_GetTotalBytes(&s.decoder);
        if (s.decoder.outputFormat.nBlockAlign == 0) std::abort();
        const WAVEFORMATEX* source = s.decoder.method == PCM_METHOD_ACM ? s.decoder.state.acm.sourceFormat : nullptr;
        const bool mpegInWave = source && s.decoder.state.acm.totalSamples < 0 &&
                                (source->wFormatTag == 0x50 || source->wFormatTag == 0x55);
        const bool exact = total >= 0 && !mpegInWave;
        std::vector<uint8_t> out(4099);
        int position = 0;
        bool past = false;  // a seek went beyond the end: nothing more may come
        for (int round = 0; round < 64; ++round) {
            const int wanted = 1 + round * 61 % 4099;
            const int got = SoundConvert_Read(&s.decoder, out.data(), wanted);
            if (got < 0 || got > wanted || (past && got > 0)) std::abort();
            position += got;
            if (exact && !past && position > total) std::abort();
            if (got == 0) break;
            if (round % 7 == 3) {
                SoundConvert_SeekSample(&s.decoder, round * 13);
                position = s.decoder.outputPosition;
                past = exact && position >= total;
            }
        }
    }
    Source whole(data, size);
    WAVEFORMATEX format;
    void* block = nullptr;
    int bytes = 0;
    if (whole.result == 0 && SoundConvert_ConvertWhole(&whole.decoder, &format, &block, &bytes) == 0) {
        if (bytes < 0 || bytes > SoundConvert_GetTotalBytes(&whole.decoder)) std::abort();
        KV_FREE(block);
    }
    return 0;
}
