// Test movies over libtheora's encoder, libvorbisenc and libogg.
#include "moviegen/MovieGen.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace moviegen {

// Turns a movie's settings into the bytes of an Ogg file, held in memory. Encode paints each
// picture through Planes, with colours chosen by BlockColourIndex, and has libtheora, and
// libvorbis when there is a track, make packets of pictures and a tone. TakePages collects
// libogg's pages into separate lists, because header pages must come before data pages and the
// data pages are merged by time at the end. NearestPaletteIndex and FrameFromBlocks serve the way
// back, from a decoded picture to its frame number.
const uint32_t kPalette[8] = {0x000000, 0xFFFFFF, 0xE01010, 0x10D010, 0x1010E0, 0xE0E010, 0x10D0D0, 0xD010D0};

// The sum is masked last, so higher octal digits of the frame drop out. Frame 10 is octal 12:
// blocks 0 to 3 give 2+1, 1+3, 0+5 and 0+7, that is 3, 4, 5 and 7.
int BlockColourIndex(int frame, int block) { return ((frame >> (3 * block)) + 2 * block + 1) & 7; }

int FrameFromBlocks(const int indices[4]) {
    int frame = 0;
    for (int block = 0; block < 4; ++block) {
        if (indices[block] < 0 || indices[block] > 7) return -1;
        // Undoes BlockColourIndex; the mask wraps a negative difference, so index 0 in block 0
        // gives digit 7. Indices 3, 4, 5, 7 give digits 2, 1, 0, 0 and frame 2 + 8 = 10.
        frame |= ((indices[block] - 2 * block - 1) & 7) << (3 * block);
    }
    return frame;
}

int NearestPaletteIndex(int red, int green, int blue) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 8; ++i) {
        const int dr = red - static_cast<int>(kPalette[i] >> 16), dg = green - static_cast<int>((kPalette[i] >> 8) & 255),
                  db = blue - static_cast<int>(kPalette[i] & 255);
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison lets the lower index win a tie.
        if (distance < bestDistance) bestDistance = distance, best = i;
    }
    return best;
}

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// Studio-range BT.601, the inverse of the decoder's 1.164 / 1.596 / 0.391 / 0.813 / 2.018.
Yuv ToYuv(uint32_t rgb) {
    // Red is not masked, so the top byte of the colour must be zero.
    const double r = rgb >> 16, g = (rgb >> 8) & 255, b = rgb & 255;
    // Rounds before clamping. White has a luma of 16 + 0.859 x 255 = 235.045, stored as 235, and
    // both chroma values come to 128.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b), clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b),
            clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b)};
}

}  // namespace

void RgbToStudioYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v) {
    const Yuv c = ToYuv(rgb);
    *y = c.y;
    *u = c.u;
    *v = c.v;
}

namespace {

struct Page {
    std::vector<uint8_t> bytes;
    double time;  // when its last packet ends; -1 for header pages
};

void TakePages(ogg_stream_state* stream, std::vector<Page>* pages, bool flush, double (*timeOf)(void*, int64_t),
               void* user) {
    ogg_page page;
    // A pageout gives only the pages libogg holds to be due; a flush also forces out a partly
    // filled one. The bytes are copied because the page points into the stream's own memory, which
    // later calls reuse.
    while (flush ? ogg_stream_flush(stream, &page) > 0 : ogg_stream_pageout(stream, &page) > 0) {
        Page p;
        p.bytes.assign(page.header, page.header + page.header_len);
        p.bytes.insert(p.bytes.end(), page.body, page.body + page.body_len);
        const int64_t granule = ogg_page_granulepos(&page);
        // A negative granule position means that no packet ends on the page. Its time of -1 sorts
        // it ahead of pages with a real time.
        p.time = granule < 0 || !timeOf ? -1 : timeOf(user, granule);
        pages->push_back(std::move(p));
    }
}

// Theora's granule position packs a key frame number and an offset, so the live encoder is needed
// to read it.
double VideoTime(void* encoder, int64_t granule) { return th_granule_time(encoder, granule); }
struct AudioClock {
    int rate;
};
double AudioTime(void* clock, int64_t granule) {
    return static_cast<double>(granule) / static_cast<AudioClock*>(clock)->rate;
}

void Append(std::vector<uint8_t>* out, const std::vector<Page>& pages) {
    for (const Page& p : pages) out->insert(out->end(), p.bytes.begin(), p.bytes.end());
}

// One frame's planes (the whole encoded frame; the padding outside the picture is grey).
struct Planes {
    std::vector<uint8_t> plane[3];
    // Points into the plane vectors, which must therefore not be resized while it is in use.
    th_ycbcr_buffer buffer;
    Planes(const th_info& info) {
        // 4:2:0 halves the chroma in both directions, 4:2:2 only across, 4:4:4 not at all.
        const int cw = info.pixel_fmt == TH_PF_444 ? 1 : 2, ch = info.pixel_fmt == TH_PF_420 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            const int w = static_cast<int>(info.frame_width) / (p ? cw : 1);
            const int h = static_cast<int>(info.frame_height) / (p ? ch : 1);
            plane[p].assign(static_cast<size_t>(w) * h, 128);
            buffer[p].width = w;
            buffer[p].height = h;
            buffer[p].stride = w;
            buffer[p].data = plane[p].data();
        }
    }
    void Fill(const MovieSpec& spec, int frame) {
        const int cw = buffer[0].width / buffer[1].width, ch = buffer[0].height / buffer[1].height;
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                // Doubling the coordinate avoids a rounded half: with a height of 5, rows 0 to 2
                // are top and rows 3 and 4 bottom.
                const int block = (y * 2 >= spec.height ? 2 : 0) + (x * 2 >= spec.width ? 1 : 0);
                Yuv c = ToYuv(kPalette[BlockColourIndex(frame, block)]);
                // Shifts luma by -16 to +15 within the studio range and leaves chroma alone.
                if (spec.texture) c.y = static_cast<uint8_t>(std::clamp(c.y + ((x + y + frame * 3) % 32) - 16, 16, 235));
                const int fx = x + spec.picX, fy = y + spec.picY;
                buffer[0].data[fy * buffer[0].stride + fx] = c.y;
                // Pixels that share a chroma sample overwrite one another, so the last one painted
                // decides its colour.
                buffer[1].data[(fy / ch) * buffer[1].stride + fx / cw] = c.u;
                buffer[2].data[(fy / ch) * buffer[2].stride + fx / cw] = c.v;
            }
    }
};

std::vector<uint8_t> Encode(const MovieSpec& spec, bool headersOnly) {
    th_info info;
    th_info_init(&info);
    // Theora needs encoded sizes in multiples of 16: an offset of 6 and a width of 32 give 53 &
    // ~15 = 48.
    info.frame_width = static_cast<uint32_t>((spec.picX + spec.width + 15) & ~15);
    info.frame_height = static_cast<uint32_t>((spec.picY + spec.height + 15) & ~15);
    info.pic_width = static_cast<uint32_t>(spec.width);
    info.pic_height = static_cast<uint32_t>(spec.height);
    info.pic_x = static_cast<uint32_t>(spec.picX);
    info.pic_y = static_cast<uint32_t>(spec.picY);
    info.fps_numerator = spec.fpsNumerator;
    info.fps_denominator = spec.fpsDenominator;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = spec.chroma == Chroma::k420 ? TH_PF_420 : spec.chroma == Chroma::k422 ? TH_PF_422 : TH_PF_444;
    info.target_bitrate = 0;
    info.quality = 63;
    // Six bits count the frames since the last key frame, which limits the key frame interval to
    // 64.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (!encoder) return {};
    ogg_uint32_t interval = static_cast<ogg_uint32_t>(spec.keyframeInterval);
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof interval);

    ogg_stream_state video, audio;
    ogg_stream_init(&video, 0x7E01);
    std::vector<Page> videoBos, videoHeaders, videoData, audioBos, audioHeaders, audioData;
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&video, &packet);
        // The identification header must have a page to itself, and such first pages of all
        // streams must precede any other page.
        if (first) TakePages(&video, &videoBos, true, nullptr, nullptr);
        first = false;
    }
    // Flushed so that the first frame starts on a new page, as the Ogg mapping requires.
    TakePages(&video, &videoHeaders, true, nullptr, nullptr);
    th_comment_clear(&comment);

    const bool withAudio = spec.audio != Audio::kNone;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    AudioClock clock{spec.audioRate};
    if (withAudio) {
        ogg_stream_init(&audio, 0x7E02);
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, 1, spec.audioRate, 0.1f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet h1, h2, h3;
        vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
        ogg_stream_packetin(&audio, &h1);
        TakePages(&audio, &audioBos, true, nullptr, nullptr);
        ogg_stream_packetin(&audio, &h2);
        ogg_stream_packetin(&audio, &h3);
        TakePages(&audio, &audioHeaders, true, nullptr, nullptr);
    }

    // A flag instead of a return, so that a refusal still reaches the clean-up below.
    bool refused = false;
    if (!headersOnly) {
        th_info frameInfo;
        th_info_init(&frameInfo);
        frameInfo.frame_width = static_cast<uint32_t>((spec.picX + spec.width + 15) & ~15);
        frameInfo.frame_height = static_cast<uint32_t>((spec.picY + spec.height + 15) & ~15);
        frameInfo.pixel_fmt = spec.chroma == Chroma::k420 ? TH_PF_420 : spec.chroma == Chroma::k422 ? TH_PF_422 : TH_PF_444;
        Planes planes(frameInfo);
        th_info_clear(&frameInfo);
        for (int frame = 0; frame < spec.frames; ++frame) {
            // Cut short so that the repeats never run past the last frame.
            int repeats = frame == spec.repeatFrame ? std::min(spec.repeatCount, spec.frames - 1 - frame) : 0;
            // The count applies to the next picture submitted, so it has to be set before that.
            if (repeats > 0 && th_encode_ctl(encoder, TH_ENCCTL_SET_DUP_COUNT, &repeats, sizeof repeats) != 0) {
                refused = true;
                break;
            }
            planes.Fill(spec, frame);
            th_encode_ycbcr_in(encoder, planes.buffer);
            // Skips the repeats before the packets are drained, so that the last-frame flag is
            // right even when they end the movie. With frame 2 repeated twice, this gives 4 and
            // the loop goes on with 5.
            frame += repeats;
            while (th_encode_packetout(encoder, frame == spec.frames - 1, &packet) > 0) ogg_stream_packetin(&video, &packet);
        }
        TakePages(&video, &videoData, false, VideoTime, encoder);
        TakePages(&video, &videoData, true, VideoTime, encoder);
        if (withAudio) {
            const double seconds =
                spec.audioSeconds > 0 ? spec.audioSeconds : spec.frames * double(spec.fpsDenominator) / spec.fpsNumerator;
            // Truncated to whole samples: 6 frames at 15 fps last 0.4 s, or 8,820 samples at
            // 22,050 Hz.
            const int samples = static_cast<int>(seconds * spec.audioRate);
            for (int done = 0; done < samples;) {
                const int n = std::min(1024, samples - done);
                float** buffer = vorbis_analysis_buffer(&vd, n);
                // The phase runs on from the samples already done, so the tone has no break
                // between chunks.
                for (int i = 0; i < n; ++i) buffer[0][i] = 0.25f * std::sin(6.283185307 * 440.0 * (done + i) / spec.audioRate);
                vorbis_analysis_wrote(&vd, n);
                done += n;
            }
            // Writing zero samples tells libvorbis that the input has ended, which lets it finish
            // the last blocks.
            vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                while (vorbis_bitrate_flushpacket(&vd, &packet)) ogg_stream_packetin(&audio, &packet);
            }
            TakePages(&audio, &audioData, false, AudioTime, &clock);
            TakePages(&audio, &audioData, true, AudioTime, &clock);
        }
    }

    std::vector<uint8_t> out;
    if (spec.audio == Audio::kBeforeVideo) {
        Append(&out, audioBos);
        Append(&out, videoBos);
    } else {
        Append(&out, videoBos);
        Append(&out, audioBos);
    }
    Append(&out, videoHeaders);
    Append(&out, audioHeaders);
    // Data pages in the order of their times.
    size_t v = 0, a = 0;
    while (v < videoData.size() || a < audioData.size()) {
        // Equal times go to the video. The test for exhausted audio comes first, so neither list
        // is read past its end.
        const bool takeVideo = a == audioData.size() || (v < videoData.size() && videoData[v].time <= audioData[a].time);
        const Page& p = takeVideo ? videoData[v++] : audioData[a++];
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }

    ogg_stream_clear(&video);
    if (withAudio) {
        ogg_stream_clear(&audio);
        // The block and the analysis state refer to the vorbis_info, which is therefore cleared
        // last.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    th_encode_free(encoder);
    if (refused) return {};
    return out;
}

}  // namespace

std::vector<uint8_t> MakeMovie(const MovieSpec& spec) { return Encode(spec, false); }
std::vector<uint8_t> MakeHeadersOnly(const MovieSpec& spec) { return Encode(spec, true); }

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector gives an empty file and true, so callers for whom empty means failure must
    // test for it themselves.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closes the file even after a short write, and counts a failed close as failure because
    // buffered bytes may be written only then.
    return std::fclose(file) == 0 && ok;
}

}  // namespace moviegen
