// The PCM converter over WAVE files built in the test: what the reader accepts and refuses, the
// bytes it delivers, reads and seeks at the ends, and the float conversion.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Memory/Memory.h"

#include "Support/SoundTestSupport.h"
#include "Support/EngineTest.h"
#include "Support/SoundDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

using Decoder = SoundDecoder;

// Byte i is (i * 37 + seed * 11) mod 256, so seed 1 starts 11, 48, 85. Because 37 is odd, the
// pattern takes 256 bytes to repeat, and data delivered from an offset wrong by less than that
// differs at every byte.
std::string Bytes(int n, int seed = 1) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11) & 0xFF);
    return s;
}

using SoundConvertTest = kovra_test::EngineTest;

TEST_F(SoundConvertTest, WholeConversionOfPcmIsTheDataChunkByteForByte) {
    const std::string data = Bytes(44100 * 4 + 400);  // more than one conversion buffer
    // "fmt " after an odd-sized chunk and its pad byte, and a chunk after the data.
    std::string wave = Riff(Chunk("LIST", "abc") + Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + Chunk("data", data) +
                            Chunk("cue ", "xxxx"));
    Decoder d(wave);
    ASSERT_EQ(d.result, 0);
    WAVEFORMATEX f;
    SoundConvert_GetFormat(&d.decoder, &f);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), static_cast<int>(data.size()));
    void* block = nullptr;
    int size = 0;
    ASSERT_EQ(SoundConvert_ConvertWhole(&d.decoder, &f, &block, &size), 0);
    ASSERT_EQ(size, static_cast<int>(data.size()));
    EXPECT_EQ(std::memcmp(block, data.data(), data.size()), 0);
    // The converter hands the block over to the caller, so a successful whole conversion must be
    // paired with KV_FREE.
    KV_FREE(block);

    // Reading gives the same bytes across conversion blocks.
    Decoder r(wave);
    // This read stops at byte 176403, three bytes into a 4-byte frame, so the next one must resume
    // inside that frame. Only 397 of the 176800 bytes remain by then, and the request for 1000 has
    // to come back short, without padding.
    std::string read = r.Read(176400 + 3);
    read += r.Read(1000);
    EXPECT_TRUE(read == data);
}

TEST_F(SoundConvertTest, SixteenByteFormatChunkTakesBitsFromBlockAlign) {
    // 24-bit stereo whose bits field says 16.
    Decoder d(Riff(Chunk("fmt ", FmtBody(1, 2, 48000, 16, 6, 48000 * 6)) + Chunk("data", Bytes(600))));
    ASSERT_EQ(d.result, 0);
    // A block align of 6 over 2 channels leaves 3 bytes, or 24 bits, per sample, and this
    // outweighs the 16 in the bits field. Keeping 16 would describe 4-byte frames over data laid
    // out in 6-byte ones.
    EXPECT_EQ(d.decoder.outputFormat.wBitsPerSample, 24);
    EXPECT_EQ(d.decoder.outputFormat.nBlockAlign, 6);
}

TEST_F(SoundConvertTest, FloatDataBecomesSixteenBitWithSaturation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {1.5f, 1.0f, -1.0f, 0.5f, nan, inf, -inf, -2.0f, 0.0f, -0.25f};
    // Samples scale by 32768 and are held to the 16-bit range: 0.5 gives 16384 and -0.25 gives
    // -8192, while 1.0 would give 32768 and stops at 32767. NaN compares with nothing, so its
    // result needs a fixed value too, here -32768.
    const std::vector<int16_t> want = {32767, 32767, -32768, 16384, -32768, 32767, -32768, -32768, 0, -8192};
    Decoder d(Riff(Chunk("fmt ", FmtBody(3, 2, 44100, 32, -1, -1, true)) + Chunk("data", Floats(in))));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.decoder.outputFormat.wFormatTag, 1);
    EXPECT_EQ(d.decoder.outputFormat.wBitsPerSample, 16);
    EXPECT_EQ(d.decoder.outputFormat.nBlockAlign, 4);
    EXPECT_EQ(d.decoder.outputFormat.nAvgBytesPerSec, 176400u);
    // The total counts converted output, not file bytes: ten 4-byte floats take 40 bytes in the
    // file and 20 as 16-bit samples.
    EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), static_cast<int>(in.size() * 2));
    WAVEFORMATEX f;
    void* block = nullptr;
    int size = 0;
    ASSERT_EQ(SoundConvert_ConvertWhole(&d.decoder, &f, &block, &size), 0);
    ASSERT_EQ(size, static_cast<int>(want.size() * 2));
    EXPECT_EQ(std::memcmp(block, want.data(), static_cast<size_t>(size)), 0);
    KV_FREE(block);
}

TEST_F(SoundConvertTest, RefusedFilesRewindTheSourceForTheNextTry) {
    // A usable data chunk, so that the cases sharing it are refused for their RIFF type or their
    // format chunk and not for lack of sound.
    const std::string pcm = Chunk("data", Bytes(64));
    // The name only labels a failure. In the mismatch case the block align is 3 although two
    // 16-bit channels need 4; in the huge-rate case 32-byte frames at 0xFFFFFFFF per second exceed
    // any 32-bit byte rate. Strings with embedded zero bytes are built with an explicit length,
    // since a plain literal would end at the first zero.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not WAVE", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + pcm, "AVI ")},
        {"ADPCM", Riff(Chunk("fmt ", FmtBody(2, 1, 8000, 4)) + pcm)},
        {"no data", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)))},
        {"data header last", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + "data" + std::string("\x40\0\0\0", 4))},
        {"no fmt", Riff(pcm)},
        {"short fmt", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8).substr(0, 12)) + pcm)},
        {"zero rate", Riff(Chunk("fmt ", FmtBody(1, 2, 0, 16)) + pcm)},
        {"zero channels", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 16, 4)) + pcm)},
        {"zero block align", Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, 0, 32000, true)) + pcm)},
        {"block align mismatch", Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, 3, -1, true)) + pcm)},
        {"float of 16 bits", Riff(Chunk("fmt ", FmtBody(3, 1, 8000, 16)) + pcm)},
        {"huge rate", Riff(Chunk("fmt ", FmtBody(1, 8, 0xFFFFFFFF, 32)) + pcm)},
        {"empty data", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 16)) + Chunk("data", "") + Chunk("junk", "zz"))},
        {"truncated header", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        Decoder d(c.bytes);
        EXPECT_EQ(d.result, -1) << c.name;
        // Each try reads the source from its start, so a refusal that left the position inside the
        // header would make the next try misread the file.
        EXPECT_EQ(d.Position(), 0) << c.name;
        // A decoder whose set-up failed holds no method to release, and the call reports that with
        // -1 instead of 0.
        EXPECT_EQ(SoundConvert_Release(&d.decoder), -1) << c.name;
    }
    // With the reader skipped, even a good PCM WAVE finds no method in this build.
    Decoder skipped(PcmWave(1, 8000, 16, Bytes(64)), DECODE_SKIP_WAVE);
    EXPECT_EQ(skipped.result, -1);
    EXPECT_EQ(skipped.Position(), 0);
}

TEST_F(SoundConvertTest, ReadsPastTheEndStopAndSeekingToZeroStartsOver) {
    const std::string data = Bytes(1000);
    Decoder d(PcmWave(1, 8000, 16, data));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.Read(600), data.substr(0, 600));
    // 400 bytes are still unread here. The flag rises only with the next read, which asks for 600
    // and gets those 400.
    EXPECT_EQ(d.decoder.atEnd, 0);
    EXPECT_EQ(d.Read(600), data.substr(600));
    EXPECT_EQ(d.decoder.atEnd, 1);
    EXPECT_EQ(d.Read(600), "");
    SoundConvert_SeekSample(&d.decoder, 0);
    // The seek itself must clear the flag, before any read takes place.
    EXPECT_EQ(d.decoder.atEnd, 0);
    EXPECT_TRUE(d.Read(1000) == data);
    // A seek past the end reads nothing.
    SoundConvert_SeekSample(&d.decoder, 100000);
    EXPECT_EQ(d.Read(10), "");
}

TEST_F(SoundConvertTest, SeeksWithinSixteenBytesAreIgnored) {
    const std::string data = Bytes(4000);
    Decoder d(PcmWave(1, 8000, 16, data));
    ASSERT_EQ(d.result, 0);
    d.Read(100);
    // Samples are 2 bytes in this mono sound, so sample 57 is byte 114 while the reads stand at
    // byte 100. A caller that seeks this close must expect the next read to go on from the old
    // position.
    SoundConvert_SeekSample(&d.decoder, 50 + 7);  // 14 bytes ahead: nothing moves
    EXPECT_EQ(d.decoder.outputPosition, 100);
    EXPECT_EQ(d.Read(10), data.substr(100, 10));
    // The last read moved the position to byte 110, which is sample 55. Sample 63 is byte 126,
    // exactly 16 ahead and the shortest forward distance that does move.
    SoundConvert_SeekSample(&d.decoder, 55 + 8);  // 16 bytes ahead
    EXPECT_EQ(d.decoder.outputPosition, 126);
    EXPECT_EQ(d.Read(10), data.substr(126, 10));
}

TEST_F(SoundConvertTest, DataChunkLongerThanTheFileDeliversOnlyWhatIsThere) {
    // A recorder's size field left at its maximum, and a file cut in the middle of a frame.
    const std::string data = Bytes(1003);
    const std::string wave = Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16))) + "data" + std::string("\xFF\xFF\xFF\xFF", 4) + data;
    Decoder d(wave);
    ASSERT_EQ(d.result, 0);
    // The size field is cut to the 1003 bytes present and then to whole 4-byte frames: 250 frames
    // make 1000 bytes, and the 3 left over are dropped.
    EXPECT_EQ(SoundConvert_GetTotalBytes(&d.decoder), 1000);
    EXPECT_TRUE(d.Read(5000) == data.substr(0, 1000));
    EXPECT_EQ(d.decoder.atEnd, 1);
    // A new decoder is used because the first one already stands at its end; the whole conversion
    // must apply the same limit as the reads.
    Decoder whole(wave);
    WAVEFORMATEX f;
    void* block = nullptr;
    int size = 0;
    ASSERT_EQ(SoundConvert_ConvertWhole(&whole.decoder, &f, &block, &size), 0);
    EXPECT_EQ(size, 1000);
    KV_FREE(block);
}

}  // namespace
