// Sound decoding: a 60 s 128 kbit/s MP3 decoded whole through the PCM converter (the ACM scan
// and its 2,048-byte slices into libmpg123) against one bare mpg123_decode of the same bytes with
// the same settings, a 60 s Ogg Vorbis through the converter against a bare ov_read loop, and one
// refill tick of a playing MP3 stream sound, and the same MP3 through the converter's graph
// against the whole-buffer mpg123 decode. Each checks its output first: the converter's PCM
// against the peer's, the stream's output against the whole decode. The files are made by sox,
// lame and oggenc in the temporary folder; KOVRA_BENCH_SMOKE=1 makes them 5 s long.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Memory/Memory.h"
#include "Main/Sound/Sound.h"
#include "Main/SoundConvert/SoundConvert.h"
#include "Platform/DirectShow/Mp3Decoder.h"
#include "Platform/DirectSound/DirectSound.h"

#include <benchmark/benchmark.h>

#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

std::string TempPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-decode-" + std::to_string(getpid()) + "-" + name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 60 s (or 5 s) test piece encoded as MP3 and Ogg Vorbis; empty when a tool is missing.
struct Files {
    std::string mp3, ogg, mp3Path;
    Files() {
        const int seconds = std::getenv("KOVRA_BENCH_SMOKE") ? 5 : 60;
        const std::string wav = TempPath("in.wav");
        mp3Path = TempPath("out.mp3");
        const std::string ogg = TempPath("out.ogg");
        const std::string make = "sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) +
                                 " sine 220-880 sine 330 gain -3 >/dev/null 2>&1 && lame --quiet -b 128 --cbr " + wav +
                                 " " + mp3Path + " >/dev/null 2>&1 && oggenc --quiet -q 4 -o " + ogg + " " + wav +
                                 " >/dev/null 2>&1";
        mpg123_init();
        if (std::system(make.c_str()) == 0) {
            this->mp3 = ReadAll(mp3Path);
            this->ogg = ReadAll(ogg);
        }
        unlink(wav.c_str());
        unlink(ogg.c_str());
    }
    ~Files() { unlink(mp3Path.c_str()); }
};
Files& TheFiles() {
    static Files files;
    return files;
}

// The converter's whole decode of `bytes` by the tries the skip flags leave, its block handed to
// `keep` (which returns what it kept) before it is freed.
template <class Keep>
auto ConvertWholeInto(const std::string& bytes, int skip, Keep keep) {
    PCM_DECODER decoder;
    std::memset(&decoder, 0, sizeof decoder);
    MEMORY_STREAM* memory = File_MemoryStream_Create(bytes.data(), bytes.size());
    STREAM_SOURCE source = {*File_MemoryStream_GetFunctions(), memory};
    decltype(keep(nullptr, 0)) out{};
    if (SoundConvert_Setup(&decoder, &source, skip, 2, 0) == 0) {
        WAVEFORMATEX format;
        void* block = nullptr;
        int size = 0;
        if (SoundConvert_ConvertWhole(&decoder, &format, &block, &size) == 0) {
            out = keep(static_cast<const char*>(block), static_cast<size_t>(size));
            KV_FREE(block);
        }
        SoundConvert_Release(&decoder);
    }
    File_MemoryStream_Close(memory);
    return out;
}

std::string ConvertWhole(const std::string& bytes, int skip) {
    return ConvertWholeInto(bytes, skip, [](const char* pcm, size_t size) { return std::string(pcm, size); });
}

constexpr int kOnlyAcmMp3 = DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_DSHOW_MP3;
constexpr int kOnlyOgg = DECODE_SKIP_WAVE | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;

// libmpg123 alone, with the settings our ACM codec uses (no read-ahead, no gapless trimming, the
// Info frame as a silent frame): the whole file fed at once, decoded into a block of the known size.
std::string Mpg123Decode(const std::string& mp3, std::vector<unsigned char>& out) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, 2, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    size_t total = 0, done = 0;
    int r = mpg123_decode(h, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size(), out.data(), out.size(),
                          &done);
    total += done;
    while (r == MPG123_NEW_FORMAT || (r == MPG123_OK && total < out.size())) {
        r = mpg123_decode(h, nullptr, 0, out.data() + total, out.size() - total, &done);
        total += done;
    }
    mpg123_delete(h);
    return std::string(reinterpret_cast<const char*>(out.data()), total);
}

// The converter's MP3 decode against libmpg123's, the two timed in turn (a paired row). Both
// copy their PCM once into the string they keep.
void BM_Decode_KovraMp3(benchmark::State& state) {
    const std::string& mp3 = TheFiles().mp3;
    if (!bench::Engine_Started() || mp3.empty()) {
        state.SkipWithError("no engine or no MP3 (sox and lame)");
        return;
    }
    const std::string pcm = ConvertWhole(mp3, kOnlyAcmMp3);
    std::vector<unsigned char> peer(pcm.size() + 65536);
    if (pcm.empty() || Mpg123Decode(mp3, peer) != pcm) {
        state.SkipWithError("the converter's PCM differs from libmpg123's");
        return;
    }
    bench::Paired_Run(
        state, [&] { benchmark::DoNotOptimize(ConvertWhole(mp3, kOnlyAcmMp3).size()); },
        [&] { benchmark::DoNotOptimize(Mpg123Decode(mp3, peer).size()); });
}
BENCHMARK(BM_Decode_KovraMp3)->Unit(benchmark::kMillisecond);

// The last try of the converter: the MP3 in memory through the graph (memory source, MPEG audio
// decoder filter, sample grabber, null renderer, no clock) against the plain whole-buffer mpg123
// decode it must equal.
constexpr int kOnlyGraphMp3 = DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3;

std::string WholeBufferDecode(const std::string& mp3) {
    std::string out;
    int channels = 0, rate = 0;
    win::DecodeMpegAudio(
        mp3.data(), mp3.size(), &channels, &rate,
        [](void* user, const void* pcm, size_t bytes) { static_cast<std::string*>(user)->append(static_cast<const char*>(pcm), bytes); },
        &out);
    return out;
}

// The graph's decode against the whole-buffer decode, the two timed in turn (a paired row).
void BM_Decode_KovraMp3Graph(benchmark::State& state) {
    const std::string& mp3 = TheFiles().mp3;
    if (!bench::Engine_Started() || mp3.empty()) {
        state.SkipWithError("no engine or no MP3 (sox and lame)");
        return;
    }
    const std::string pcm = ConvertWhole(mp3, kOnlyGraphMp3);
    if (pcm.empty() || pcm != WholeBufferDecode(mp3)) {
        state.SkipWithError("the graph's PCM differs from the whole-buffer decode's");
        return;
    }
    // The converter's block is the output it keeps, as the peer keeps the string it appends to:
    // it is not copied again into a string.
    bench::Paired_Run(
        state, [&] { benchmark::DoNotOptimize(ConvertWholeInto(mp3, kOnlyGraphMp3, [](const char*, size_t size) { return size; })); },
        [&] { benchmark::DoNotOptimize(WholeBufferDecode(mp3).size()); });
}
BENCHMARK(BM_Decode_KovraMp3Graph)->Unit(benchmark::kMillisecond);

// vorbisfile alone over the bytes in memory: ov_read in 4,096-byte blocks, 16-bit little-endian.
struct MemoryFile {
    const std::string* bytes;
    size_t position;
};
std::string OvReadAll(const std::string& ogg) {
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* p, size_t size, size_t count, void* source) -> size_t {
        auto* m = static_cast<MemoryFile*>(source);
        const size_t n = std::min(size * count, m->bytes->size() - m->position);
        std::memcpy(p, m->bytes->data() + m->position, n);
        m->position += n;
        return size ? n / size : 0;
    };
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int whence) -> int {
        auto* m = static_cast<MemoryFile*>(source);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->position)
                                                                        : static_cast<int64_t>(m->bytes->size());
        if (base + offset < 0 || base + offset > static_cast<int64_t>(m->bytes->size())) return -1;
        m->position = static_cast<size_t>(base + offset);
        return 0;
    };
    callbacks.tell_func = [](void* source) -> long { return static_cast<long>(static_cast<MemoryFile*>(source)->position); };
    MemoryFile file{&ogg, 0};
    OggVorbis_File vf;
    std::string out;
    if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0) return out;
    out.resize(static_cast<size_t>(ov_pcm_total(&vf, -1)) * static_cast<size_t>(ov_info(&vf, -1)->channels) * 2);
    size_t at = 0;
    int link = 0;
    for (;;) {
        const long got = ov_read(&vf, out.data() + at, static_cast<int>(std::min<size_t>(4096, out.size() - at)), 0, 2,
                                 1, &link);
        if (got <= 0) break;
        at += static_cast<size_t>(got);
    }
    out.resize(at);
    ov_clear(&vf);
    return out;
}

// The converter's Ogg Vorbis decode against vorbisfile's, the two timed in turn (a paired row).
void BM_Decode_KovraOgg(benchmark::State& state) {
    const std::string& ogg = TheFiles().ogg;
    if (!bench::Engine_Started() || ogg.empty()) {
        state.SkipWithError("no engine or no Ogg Vorbis file (sox and oggenc)");
        return;
    }
    const std::string pcm = ConvertWhole(ogg, kOnlyOgg);
    if (pcm.empty() || OvReadAll(ogg) != pcm) {
        state.SkipWithError("the converter's PCM differs from vorbisfile's");
        return;
    }
    // The converter's block is the output it keeps, as vorbisfile's side keeps the string it reads
    // into: it is not copied again into a string.
    bench::Paired_Run(
        state, [&] { benchmark::DoNotOptimize(ConvertWholeInto(ogg, kOnlyOgg, [](const char*, size_t size) { return size; })); },
        [&] { benchmark::DoNotOptimize(OvReadAll(ogg).size()); });
}
BENCHMARK(BM_Decode_KovraOgg)->Unit(benchmark::kMillisecond);

// One tick of the sound thread's work for a looped MP3 stream: 441 frames of output (10 ms, not
// timed), then the refill of every stream (timed).
void BM_StreamRefill_Tick(benchmark::State& state) {
    Files& files = TheFiles();
    if (!bench::Engine_Started() || files.mp3.empty()) {
        state.SkipWithError("no engine or no MP3 (sox and lame)");
        return;
    }
    SOUNDLOADING_PARAMS params;
    SoundLoadParams_InitDefault(&params);
    params.createKind = SOUND_CREATE_STREAM_IMAGE;
    std::u16string path = u"Z:";
    for (char c : files.mp3Path) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
    HANDLE_ID h = Sound_File_Load(&params, path.c_str(), 1, -1, 0, 0);
    if (h == -1 || PlaySoundHandle(h, PLAY_LOOPED, 1) != 0) {
        state.SkipWithError("the stream could not be loaded");
        return;
    }
    // The stream's output is the decoded file, frame for frame, over 3 s of ticks.
    const std::string pcm = ConvertWhole(files.mp3, kOnlyAcmMp3);
    std::vector<int16_t> out(441 * 2);
    size_t at = 0;
    for (int tick = 0; tick < 300; ++tick) {
        win::test::DirectSound_Render(out.data(), 441);
        Sound_Streams_RefillAll();
        if (std::memcmp(out.data(), pcm.data() + at, out.size() * 2) != 0) {
            Handle_Entry_Delete(h);
            state.SkipWithError("the stream's output differs from the decoded file");
            return;
        }
        at += out.size() * 2;
    }
    for (auto _ : state) {
        win::test::DirectSound_Render(out.data(), 441);
        const auto start = std::chrono::steady_clock::now();
        Sound_Streams_RefillAll();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Handle_Entry_Delete(h);
}
BENCHMARK(BM_StreamRefill_Tick)->UseManualTime()->Unit(benchmark::kMicrosecond);

KOVRA_PAIRED_ROW("decode a 60 s 128 kbit/s MP3 whole", "BM_Decode_KovraMp3", "libmpg123", 1.1);
KOVRA_PAIRED_ROW("decode a 60 s Ogg Vorbis whole", "BM_Decode_KovraOgg", "vorbisfile", 1.1);
KOVRA_PAIRED_ROW("decode a 60 s MP3 in memory through the graph", "BM_Decode_KovraMp3Graph", "libmpg123 over the whole buffer", 1.3);
KOVRA_REPORT_ROW("stream refill tick, MP3 (µs)", "BM_StreamRefill_Tick/manual_time", "", 0);

}  // namespace
