// MPEG audio through the ACM method and Ogg Vorbis through vorbisfile, over files that sox, lame
// and oggenc make in the test's directory: the frame-header parser, the tag and frame scan, exact
// totals, seeks, and data the tries must refuse.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Memory/Memory.h"
#include "Platform/DirectShow/Mp3Decoder.h"

#include "Support/EngineTest.h"
#include "Support/SoundDecoder.h"
#include "Support/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Kovra;
using namespace kovra_test;

namespace {

std::string Lame(const std::string& options, const std::string& soxFormat = "-r 44100 -c 2 -b 16", double seconds = 2) {
    return EncodeSine("out.mp3", soxFormat, seconds, "lame --quiet --noreplaygain " + options + " in.wav out.mp3");
}

// An ID3v2.3 tag with a body of `body` bytes, and an ID3v1 trailer.
std::string Id3v2(int body) {
    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0';
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
    return tag + std::string(static_cast<size_t>(body), '\0');
}
std::string Id3v1() { return "TAG" + std::string(125, ' '); }

// Counts the frames of a tag-free lame stream by its headers; `offset` receives where frame
// `wanted` starts.
int CountFrames(const std::string& mp3, int wanted = -1, size_t* offset = nullptr) {
    int frames = 0;
    for (size_t at = 0; at + 4 <= mp3.size();) {
        MP3_FRAME_HEADER h;
        if (SoundConvert_Mp3_ParseFrameHeader(reinterpret_cast<const uint8_t*>(mp3.data() + at), &h) != 0) break;
        if (frames == wanted) *offset = at;
        ++frames;
        at += static_cast<size_t>(h.frameLength);
    }
    return frames;
}

using Decoder = SoundDecoder;

constexpr int kOnlyMp3 = DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_DSHOW_MP3;
constexpr int kOnlyOgg = DECODE_SKIP_WAVE | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;

using SoundConvertMp3Test = SoundConvertStartedTest;

TEST(SoundConvertMp3HeaderTest, ParsesTheFrameHeaderTable) {
    struct Case {
        uint8_t h[4];
        int result, layer = 0, mpeg2 = 0, rate = 0, kbit = 0, length = 0, samples = 0, channels = 0;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 2, 0, 44100, 128, 417, 1152, 2},
        {{0xFF, 0xFB, 0x92, 0x00}, 0, 2, 0, 44100, 128, 418, 1152, 2},
        {{0xFF, 0xF3, 0x80, 0x00}, 0, 2, 1, 22050, 64, 208, 576, 2},
        {{0xFF, 0xFF, 0xC0, 0x00}, 0, 0, 0, 44100, 384, 416, 384, 2},
        {{0xFF, 0xFD, 0xA4, 0x00}, 0, 1, 0, 48000, 192, 576, 1152, 2},  // Layer II
        {{0xFF, 0xFB, 0x90, 0xC0}, 0, 2, 0, 44100, 128, 417, 1152, 1},
        {{0xFF, 0xFB, 0xF0, 0x00}, -1},  // bit-rate index 15
        {{0xFF, 0xFB, 0x0C, 0x00}, -1},  // sampling-rate index 3 (and free format)
        {{0xFF, 0xF9, 0x90, 0x00}, -1},  // layer bits 00
        {{0xFF, 0xE3, 0x90, 0x00}, -2},  // MPEG-2.5: an 11-bit sync
        {{0xFE, 0xFB, 0x90, 0x00}, -2},
    };
    for (const Case& c : cases) {
        MP3_FRAME_HEADER h{};
        ASSERT_EQ(SoundConvert_Mp3_ParseFrameHeader(c.h, &h), c.result) << std::hex << int{c.h[1]} << int{c.h[2]};
        if (c.result != 0) continue;
        EXPECT_EQ(h.layerIndex, c.layer);
        EXPECT_EQ(h.mpeg2, c.mpeg2);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.bitRate, c.kbit);
        EXPECT_EQ(h.frameLength, c.length);
        EXPECT_EQ(h.samplesPerFrame, c.samples);
        EXPECT_EQ(h.channels, c.channels);
    }
}

TEST_F(SoundConvertMp3Test, TaggedFileDecodesToExactlyFramesTimesSamplesPerFrame) {
    for (const char* options : {"-b 128 --cbr", "-b 320 --cbr"}) {
        const std::string mp3 = Lame(options);
        const int frames = CountFrames(mp3);
        ASSERT_GT(frames, 70) << options;
        const std::string file = Id3v2(1000) + mp3 + Id3v1();
        Decoder d(file, kOnlyMp3);
        ASSERT_EQ(d.result, 0) << options;
        EXPECT_EQ(d.decoder.method, PCM_METHOD_ACM);
        EXPECT_EQ(d.decoder.dataStart, 1010);
        EXPECT_EQ(d.decoder.dataStart + d.decoder.dataSize, static_cast<int>(file.size()) - 128);
        EXPECT_EQ(d.decoder.state.acm.totalSamples, frames * 1152);
        EXPECT_EQ(d.decoder.outputFormat.nChannels, 2);
        EXPECT_EQ(d.decoder.outputFormat.nSamplesPerSec, 44100u);
        EXPECT_EQ(d.decoder.bufferSize, 44100 * 4 * 4 / 3);
        EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), frames * 1152 * 4);

        WAVEFORMATEX format;
        void* block = nullptr;
        int bytes = 0;
        ASSERT_EQ(SoundConvert_ConvertWhole(&d.decoder, &format, &block, &bytes), 0);
        EXPECT_EQ(bytes, frames * 1152 * 4) << options;
        // The sine is really there: the middle of the sound is loud.
        const auto* pcm = static_cast<const int16_t*>(block);
        int peak = 0;
        for (int i = bytes / 4; i < bytes / 4 + 2000; ++i) peak = std::max(peak, std::abs(int{pcm[i]}));
        EXPECT_GT(peak, 8000);
        KV_FREE(block);
    }
}

TEST_F(SoundConvertMp3Test, SeeksBackwardGiveTheBytesOfAFreshDecode) {
    const std::string mp3 = Lame("-b 128 --cbr");
    const std::string fresh = Decoder(mp3, kOnlyMp3).ReadAll();
    ASSERT_GT(fresh.size(), 300000u);

    Decoder d(mp3, kOnlyMp3);
    ASSERT_EQ(d.result, 0);
    d.Read(250000);
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 1000), 0);  // backward: the spare stream restarts
    EXPECT_EQ(d.Read(50000), fresh.substr(4000, 50000));
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 60000), 0);  // forward, across blocks
    EXPECT_EQ(d.Read(4000), fresh.substr(240000, 4000));
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 0), 0);  // and back again: the reopened spare
    EXPECT_EQ(d.ReadAll(), fresh);
    // Past the end: the data is at its end until the next seek.
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 10000000), 0);
    EXPECT_EQ(d.Read(100), "");
}

TEST_F(SoundConvertMp3Test, LowBitRateMpeg2AndMonoStayWithinTheConversionBuffer) {
    struct Case {
        const char* options;
        const char* sox;
        int rate, channels, samples;
    };
    const Case cases[] = {
        {"-b 8 --cbr --resample 24", "-r 24000 -c 2 -b 16", 24000, 2, 576},
        {"-b 64 --cbr --resample 22.05", "-r 22050 -c 2 -b 16", 22050, 2, 576},
        {"-b 96 --cbr -m m", "-r 44100 -c 1 -b 16", 44100, 1, 1152},
    };
    for (const Case& c : cases) {
        const std::string mp3 = Lame(c.options, c.sox, 3);
        Decoder d(mp3, kOnlyMp3);
        ASSERT_EQ(d.result, 0) << c.options;
        EXPECT_EQ(static_cast<int>(d.decoder.outputFormat.nSamplesPerSec), c.rate);
        EXPECT_EQ(d.decoder.outputFormat.nChannels, c.channels);
        const int total = CountFrames(mp3) * c.samples * 2 * c.channels;
        EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), total);
        EXPECT_EQ(static_cast<int>(d.ReadAll().size()), total) << c.options;
    }
}

TEST_F(SoundConvertMp3Test, ScanEndsAtTheLastFrameOrTheFileAndRefusesInvalidHeaders) {
    const std::string mp3 = Lame("-b 128 --cbr");
    const int frames = CountFrames(mp3);
    {  // A cut last frame: the data runs to the end of the file; the cut frame is not decoded.
        const std::string cut = mp3.substr(0, mp3.size() - 100);
        Decoder d(cut, kOnlyMp3);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.decoder.dataStart + d.decoder.dataSize, static_cast<int>(cut.size()));
        EXPECT_EQ(static_cast<int>(d.ReadAll().size()), (frames - 1) * 1152 * 4);
    }
    {  // Junk after the frames (an APE tag) is left out of the data.
        Decoder d(mp3 + "APETAGEX" + std::string(200, 'x'), kOnlyMp3);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.decoder.dataSize, static_cast<int>(mp3.size()));
        EXPECT_EQ(static_cast<int>(d.ReadAll().size()), frames * 1152 * 4);
    }
    {  // An invalid header after good frames fails the try.
        size_t sixth = 0;
        CountFrames(mp3, 5, &sixth);
        ASSERT_GT(sixth, 0u);
        std::string broken = mp3;
        broken[sixth + 2] = static_cast<char>(0xF0);
        EXPECT_EQ(Decoder(broken, kOnlyMp3).result, -1);
    }
}

// Decoders that outlive the converter's end (an MP3 and a µ-law WAVE, both on ACM streams) still
// decode, seek and release, in either order of release; new files no longer reach the ACM tries
// until the converter starts again.
TEST_F(SoundConvertMp3Test, AcmDecodersOutliveTheConvertersEnd) {
    const std::string mp3 = Lame("-b 128 --cbr");
    ASSERT_TRUE(RunTool("sox -R -n -r 8000 -c 1 -e u-law law.wav synth 0.5 sine 440"));
    const std::string law = ReadFileBytes("law.wav");
    constexpr int kOnlyAcmWave = DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;
    const std::string fresh = Decoder(mp3, kOnlyMp3).ReadAll();
    for (bool mp3First : {true, false}) {
        SCOPED_TRACE(mp3First ? "MP3 released first" : "WAVE released first");
        auto music = std::make_unique<Decoder>(mp3, kOnlyMp3);
        auto effect = std::make_unique<Decoder>(law, kOnlyAcmWave);
        ASSERT_EQ(music->result, 0);
        ASSERT_EQ(effect->result, 0);
        ASSERT_EQ(effect->decoder.method, PCM_METHOD_ACM);
        music->Read(100000);
        ASSERT_EQ(SoundConvert_End(), 0);
        EXPECT_EQ(SoundConvert_SeekSample(&music->decoder, 0), 0);  // backward: the streams swap
        EXPECT_EQ(music->ReadAll(), fresh);
        EXPECT_EQ(effect->ReadAll().size(), 8000u);
        EXPECT_EQ(Decoder(mp3, kOnlyMp3).result, -1);
        if (mp3First) music.reset();
        effect.reset();
        music.reset();
        ASSERT_EQ(SoundConvert_Start(), 0);
        EXPECT_EQ(Decoder(mp3, kOnlyMp3).ReadAll(), fresh);
    }
}

TEST_F(SoundConvertMp3Test, MpegAudioTheScanRefusesDecodesWholeIntoMemory) {
    const std::string mp3 = Lame("-b 128 --cbr");
    ASSERT_FALSE(mp3.empty());
    const std::string fresh = Decoder(mp3, kOnlyMp3).ReadAll();
    size_t sixth = 0;
    CountFrames(mp3, 5, &sixth);
    std::string broken = mp3;
    broken[sixth + 2] = static_cast<char>(0xF0);  // an invalid header: the ACM try refuses
    Decoder d(broken, DECODE_SKIP_WAVE | DECODE_SKIP_OGG);
    ASSERT_EQ(d.result, 0) << Utf8(log().text());
    EXPECT_EQ(d.decoder.method, PCM_METHOD_MEMORY);
    const int total = SoundConvert_GetTotalBytes(&d.decoder);
    // libmpg123 drops the damaged frame and the frames whose bit reservoir reached into it, and
    // resynchronises: a few frames of 79 at most, never the rest of the file.
    constexpr int kFrameBytes = 1152 * 4;
    EXPECT_GE(total, static_cast<int>(fresh.size()) - 10 * kFrameBytes);
    EXPECT_LT(total, static_cast<int>(fresh.size()));
    const std::string all = d.ReadAll();
    EXPECT_EQ(static_cast<int>(all.size()), total);
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 40000), 0);
    EXPECT_EQ(d.Read(1000), all.substr(160000, 1000));
}

TEST_F(SoundConvertMp3Test, DataThatIsNoMpegAudioIsRefused) {
    std::string noise(5000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    ASSERT_TRUE(RunTool("convert -size 16x16 xc:red image.png"));
    for (const std::string& bytes : {noise, ReadFileBytes("image.png"), std::string(), std::string("ID3\4\0\x10\x7F\x7F")})
        EXPECT_EQ(Decoder(bytes, DECODE_SKIP_WAVE).result, -1);
    EXPECT_TRUE(Contains(log().text(), u"グラフの構築に失敗しました"));
}

// Fuzzing found data whose frame headers follow one another but decode to no sample: it is no
// sound, and the set-up refuses it instead of succeeding with nothing to play.
TEST_F(SoundConvertMp3Test, FramesThatDecodeToNoSampleAreRefused) {
    const std::string bytes =
        ReadFileBytes(std::string(KOVRA_TEST_FIXTURES "/") + "sound-mpeg-frames-without-samples.bin");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Decoder(bytes, 0).result, -1);
}

TEST_F(SoundConvertMp3Test, OggVorbisTotalsSeeksAndSampleWidths) {
    const std::string ogg = EncodeSine("out.ogg", "-r 44100 -c 2 -b 16", 2, "oggenc --quiet -q 3 -o out.ogg in.wav");
    ASSERT_FALSE(ogg.empty());
    Decoder d(ogg, kOnlyOgg);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.decoder.method, PCM_METHOD_OGG);
    EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), 88200 * 4);
    const std::string all = d.ReadAll();
    EXPECT_EQ(all.size(), 88200u * 4);
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 0), 0);
    EXPECT_EQ(d.Read(20000), all.substr(0, 20000));
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 50000), 0);
    EXPECT_EQ(d.Read(20000), all.substr(200000, 20000));

    // One byte per sample: unsigned 8-bit, the high byte of the 16-bit sample offset by 128.
    Decoder narrow(ogg, kOnlyOgg, 1);
    ASSERT_EQ(narrow.result, 0);
    EXPECT_EQ(narrow.decoder.outputFormat.wBitsPerSample, 8);
    const std::string bytes = narrow.ReadAll();
    ASSERT_EQ(bytes.size(), 88200u * 2);
    for (size_t i = 40000; i < 40100; ++i) {
        const int wide = static_cast<int16_t>(static_cast<uint8_t>(all[2 * i]) | static_cast<uint8_t>(all[2 * i + 1]) << 8);
        EXPECT_NEAR(static_cast<uint8_t>(bytes[i]) - 128, wide / 256, 1);
    }

    // A cut or damaged file decodes what it can, or is refused, without a fault.
    EXPECT_EQ(Decoder(ogg.substr(0, 40), kOnlyOgg).result, -1);
    Decoder cut(ogg.substr(0, ogg.size() / 2), kOnlyOgg);
    if (cut.result == 0) { EXPECT_LE(cut.ReadAll().size(), 88200u * 4); }
    std::string damaged = ogg;
    for (size_t i = ogg.size() * 2 / 3; i < ogg.size() * 2 / 3 + 64; ++i) damaged[i] = static_cast<char>(i);
    Decoder hurt(damaged, kOnlyOgg);
    ASSERT_EQ(hurt.result, 0);
    EXPECT_LE(hurt.ReadAll().size(), 88200u * 4);
}

}  // namespace

// The last try decodes MPEG audio held in memory through a graph (memory source, MPEG audio
// decoder, sample grabber, null renderer) to exactly the PCM of a plain whole-buffer decode. The
// low-rate stereo files decode to more than ten times their size: the PCM block is then sized by
// the bit rate (exactly for the constant rate, near it for the variable one).
TEST_F(SoundConvertMp3Test, TheGraphDecodesToThePcmOfAPlainDecode) {
    struct Case {
        const char* options;
        const char* format;
    };
    for (const Case& c : {Case{"-b 128 --cbr", "-r 22050 -c 1 -b 16"}, Case{"-V 5", "-r 22050 -c 1 -b 16"},
                          Case{"-b 48 --cbr", "-r 22050 -c 2 -b 16"}, Case{"-V 9", "-r 44100 -c 2 -b 16"}}) {
        SCOPED_TRACE(std::string(c.options) + " " + c.format);
        const std::string mp3 = Lame(c.options, c.format, 1.5);
        ASSERT_FALSE(mp3.empty());
        std::string plain;
        int channels = 0, rate = 0;
        ASSERT_EQ(win::DecodeMpegAudio(
                      mp3.data(), mp3.size(), &channels, &rate,
                      [](void* user, const void* pcm, size_t bytes) {
                          static_cast<std::string*>(user)->append(static_cast<const char*>(pcm), bytes);
                      },
                      &plain),
                  win::MP3DECODE_OK);
        Decoder d(mp3, DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3);
        ASSERT_EQ(d.result, 0) << Utf8(log().text());
        EXPECT_EQ(d.decoder.method, PCM_METHOD_MEMORY);
        EXPECT_EQ(d.decoder.outputFormat.nChannels, channels);
        EXPECT_EQ(int(d.decoder.outputFormat.nSamplesPerSec), rate);
        EXPECT_EQ(d.decoder.outputFormat.wBitsPerSample, 16);
        const std::string pcm = d.ReadAll();
        EXPECT_EQ(pcm.size(), plain.size());
        EXPECT_TRUE(pcm == plain);
        // The whole conversion gives the same bytes, from the start after reads that went to the
        // end, and from where the reads stand when that is within a few bytes of the start.
        for (int before : {0, 4, static_cast<int>(plain.size())}) {
            Decoder whole(mp3, DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3);
            ASSERT_EQ(whole.result, 0);
            const std::string skipped = whole.Read(before);
            WAVEFORMATEX format;
            void* block = nullptr;
            int bytes = 0;
            ASSERT_EQ(SoundConvert_ConvertWhole(&whole.decoder, &format, &block, &bytes), 0);
            const size_t from = before < 16 ? skipped.size() : 0;
            EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<size_t>(bytes)), plain.substr(from))
                << before;
            KV_FREE(block);
        }
    }
}
