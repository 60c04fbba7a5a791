// Compressed WAVE files through the ACM method, over files sox makes in the test's directory:
// each codec against sox's own decode, the chunk order the try accepts, exact totals, and damaged
// or hostile format blocks.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Memory/Memory.h"

#include "Support/EngineTest.h"
#include "Support/SoundDecoder.h"
#include "Support/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovra;
using namespace kovra_test;

namespace {

using Decoder = SoundDecoder;

constexpr int kOnlyAcmWave = DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;
constexpr int kOnlyWave = DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;

using SoundConvertAcmWaveTest = SoundConvertStartedTest;

// A sox-made sine of `seconds` in `format`, with sox's own decode of it to 16-bit PCM.
struct Encoded {
    std::string file, reference;
};
Encoded Sox(const std::string& format, const std::string& input = "-r 22050 -c 2", double seconds = 1.013) {
    if (!RunTool("sox -R -n " + input + " -b 16 in.wav synth " + std::to_string(seconds) + " sine 440 sine 1234") ||
        !RunTool("sox -R in.wav " + format + " coded.wav") || !RunTool("sox -R coded.wav -e signed -b 16 ref.wav"))
        return {};
    return {ReadFileBytes("coded.wav"), ReadFileBytes("ref.wav")};
}

// The chunks of a RIFF/WAVE file, in order, from the first after "WAVE".
std::string ChunksOf(const std::string& wave) { return wave.substr(12); }

// Microsoft ADPCM too comes out identical to sox's decode (its predictor rounding agrees).
TEST_F(SoundConvertAcmWaveTest, CodecsDecodeAsSoxDoes) {
    struct Case {
        const char* format;
        const char* input;
    };
    const Case cases[] = {
        {"-e ima-adpcm", "-r 22050 -c 2"}, {"-e ima-adpcm", "-r 44100 -c 1"}, {"-e u-law", "-r 8000 -c 2"},
        {"-e a-law", "-r 8000 -c 1"},      {"-e ms-adpcm", "-r 22050 -c 2"},  {"-e ms-adpcm", "-r 11025 -c 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.input);
        const Encoded e = Sox(c.format, c.input);
        ASSERT_FALSE(e.file.empty());
        Decoder ref(e.reference, kOnlyWave);
        ASSERT_EQ(ref.result, 0);
        const std::string expected = ref.ReadAll();
        Decoder d(e.file, kOnlyAcmWave);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.decoder.method, PCM_METHOD_ACM);
        EXPECT_EQ(d.decoder.outputFormat.wBitsPerSample, 16);
        const std::string got = d.ReadAll();
        EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), static_cast<int>(got.size()));
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        // A backward seek decodes the same bytes again.
        ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 300), 0);
        const int align = d.decoder.outputFormat.nBlockAlign;
        EXPECT_EQ(d.Read(4000), got.substr(300 * static_cast<size_t>(align), 4000));
    }
}

TEST_F(SoundConvertAcmWaveTest, FormatChunkComesFirstOrAfterBext) {
    const Encoded e = Sox("-e u-law", "-r 8000 -c 1", 0.2);
    ASSERT_FALSE(e.file.empty());
    const std::string chunks = ChunksOf(e.file);
    EXPECT_EQ(Decoder(Riff(Chunk("bext", std::string(602, 'b')) + chunks), kOnlyAcmWave).result, 0);
    EXPECT_EQ(Decoder(Riff(Chunk("LIST", std::string(10, 'l')) + chunks), kOnlyAcmWave).result, -1);
    // A "bext" chunk of odd size is skipped without a pad byte.
    EXPECT_EQ(Decoder(Riff(Chunk("bext", std::string(7, 'b')).substr(0, 15) + chunks), kOnlyAcmWave).result, 0);
}

TEST_F(SoundConvertAcmWaveTest, IntegerAndFloatSamplesPassThroughTheIdentityCodecs) {
    // PCM skipped by the engine's reader, and sox's WAVE_FORMAT_EXTENSIBLE for 24-bit samples,
    // keep their bytes.
    for (const char* format : {"-e signed -b 16", "-e signed -b 24"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(RunTool(std::string("sox -R -n -r 8000 -c 2 ") + format + " in.wav synth 0.3 sine 440"));
        ASSERT_TRUE(RunTool(std::string("sox -R in.wav -t raw raw.bin")));
        Decoder d(ReadFileBytes("in.wav"), kOnlyAcmWave);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.ReadAll(), ReadFileBytes("raw.bin"));
    }
    EXPECT_EQ(Decoder(ReadFileBytes("in.wav"), 0).result, 0);  // sox's 24-bit file: the ACM try takes it

    // Float in WAVE_FORMAT_EXTENSIBLE takes the engine's float rule.
    ASSERT_TRUE(RunTool("sox -R -n -r 8000 -c 3 -e floating-point -b 32 -t raw raw.bin synth 0.1 sine 440 gain -1"));
    const std::string floats = ReadFileBytes("raw.bin");
    std::string fmt = FmtBody(0xFFFE, 3, 8000, 32);
    PutLe16(fmt, 22);
    PutLe16(fmt, 32);
    PutLe32(fmt, 7);
    fmt += std::string("\x03\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 16);
    Decoder d(Riff(Chunk("fmt ", fmt) + Chunk("data", floats)), kOnlyAcmWave);
    ASSERT_EQ(d.result, 0);
    const std::string got = d.ReadAll();
    ASSERT_EQ(got.size(), floats.size() / 2);
    for (size_t i = 0; i < got.size() / 2; ++i) {
        float value;
        std::memcpy(&value, floats.data() + 4 * i, 4);
        int16_t sample;
        std::memcpy(&sample, got.data() + 2 * i, 2);
        ASSERT_EQ(sample, SoundConvert_FloatToPcm16(value)) << i;
    }
}

TEST_F(SoundConvertAcmWaveTest, MpegAudioInAWaveFileDecodesLikeTheMp3) {
    const std::string mp3 =
        EncodeSine("out.mp3", "-r 44100 -c 2 -b 16", 1, "lame --quiet --noreplaygain -b 128 --cbr in.wav out.mp3");
    ASSERT_FALSE(mp3.empty());
    MP3_FRAME_HEADER h;
    ASSERT_EQ(SoundConvert_Mp3_ParseFrameHeader(reinterpret_cast<const uint8_t*>(mp3.data()), &h), 0);
    // MPEGLAYER3WAVEFORMAT: the 18 bytes, then ID, flags, block size, frames per block, delay.
    std::string fmt = FmtBody(0x55, 2, 44100, 0, 1, 16000, false);
    PutLe16(fmt, 12);
    PutLe16(fmt, 1);
    PutLe32(fmt, 0);
    PutLe16(fmt, 417);
    PutLe16(fmt, 1);
    PutLe16(fmt, 1393);
    Decoder wave(Riff(Chunk("fmt ", fmt) + Chunk("data", mp3)), kOnlyAcmWave);
    ASSERT_EQ(wave.result, 0);
    Decoder plain(mp3, DECODE_SKIP_WAVE | DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_DSHOW_MP3);
    ASSERT_EQ(plain.result, 0);
    const std::string expected = plain.ReadAll();
    EXPECT_EQ(wave.ReadAll(), expected);
    // The total is an estimate from the byte rate that does not fall short.
    EXPECT_GE(SoundConvert_GetTotalBytes(&wave.decoder), static_cast<int>(expected.size()));
}

TEST_F(SoundConvertAcmWaveTest, DamagedAndHostileFilesEndCleanly) {
    const Encoded ms = Sox("-e ms-adpcm", "-r 11025 -c 1", 0.5);
    ASSERT_FALSE(ms.file.empty());
    const size_t data = ms.file.find("data") + 8;
    const int fullBytes = Decoder(ms.file, kOnlyAcmWave).ReadAll().size();
    ASSERT_GT(fullBytes, 0);

    // A predictor index beyond the table in the third block ends the data before it.
    std::string damaged = ms.file;
    const int blockAlign = static_cast<uint8_t>(ms.file[32]) | static_cast<uint8_t>(ms.file[33]) << 8;
    damaged[data + 2 * static_cast<size_t>(blockAlign)] = static_cast<char>(200);
    Decoder d(damaged, kOnlyAcmWave);
    ASSERT_EQ(d.result, 0);
    const size_t dataSize = static_cast<uint8_t>(ms.file[data - 4]) | static_cast<uint8_t>(ms.file[data - 3]) << 8 |
                            static_cast<uint8_t>(ms.file[data - 2]) << 16;
    EXPECT_EQ(d.ReadAll().size(), static_cast<size_t>(fullBytes) / (dataSize / blockAlign) * 2);

    // A data chunk cut in its middle decodes its whole blocks.
    Decoder cut(ms.file.substr(0, data + 3 * static_cast<size_t>(blockAlign) + 5), kOnlyAcmWave);
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.ReadAll().size(), static_cast<size_t>(SoundConvert_GetTotalBytes(&cut.decoder)));

    // Codes that keep raising the step (here 8, the largest) leave it bounded: every sample
    // saturates, none overflows.
    std::string standard = FmtBody(2, 1, 8000, 4, 64, 4000, false);
    PutLe16(standard, 32);
    PutLe16(standard, 116);
    PutLe16(standard, 7);
    for (int pair : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) PutLe16(standard, static_cast<uint16_t>(pair));
    std::string block = std::string("\0", 1) + "\xFF\x7F" + std::string(4, '\0') + std::string(57, '\x88');
    Decoder rising(Riff(Chunk("fmt ", standard) + Chunk("data", block + block)), kOnlyAcmWave);
    ASSERT_EQ(rising.result, 0);
    EXPECT_EQ(rising.ReadAll().size(), 2u * 116 * 2);

    // Format blocks no codec takes: an unknown tag, ADPCM with too few extra bytes for its
    // coefficients or a block align too small for its header, no channels.
    std::string few = FmtBody(2, 1, 8000, 4, 256, 4000, false);
    PutLe16(few, 4);
    PutLe16(few, 500);
    PutLe16(few, 7);
    const std::string formats[] = {FmtBody(0x31, 1, 8000, 0, 65, 1625, true), few,
                                   FmtBody(0x11, 2, 8000, 4, 4, 4000, true), FmtBody(7, 0, 8000, 8, 1, 8000, true)};
    for (const std::string& f : formats)
        EXPECT_EQ(Decoder(Riff(Chunk("fmt ", f) + Chunk("data", std::string(1024, 'x'))), kOnlyAcmWave).result, -1);
}

}  // namespace
