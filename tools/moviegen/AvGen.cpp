// Test movies over libavcodec's encoders and libavformat's muxers, written into memory through a
// seekable I/O context (the MP4 muxer goes back to write its index). Bit-exact flags keep the
// bytes free of version strings and clocks.
#include "moviegen/AvGen.h"

#include "moviegen/MovieGen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moviegen {

namespace {

// Encodes small movies in memory from an AvSpec, and decodes a movie file into BGRA pictures.
// MakeAvMovie opens the encoders, writes the header, then alternates one picture with the tone up
// to that picture's end, drains both encoders and writes the trailer. Encoded packets go through
// EncodeInto to the muxer, whose bytes reach Output by way of WritePacket and SeekOutput; these
// share its position, which may lie before the end of the bytes. Streams have to exist before the
// header is written, and times can be converted to a stream's time base only after it.
struct Output {
    std::vector<uint8_t> bytes;
    int64_t at = 0;
};

// Overwrites what lies under the position and grows the vector only for the part past its end.
// With 100 bytes held and the position at 90, a write of 20 replaces ten bytes and adds ten. After
// a seek beyond the end, the resize fills the gap with zeros.
int WritePacket(void* opaque, uint8_t* data, int size) {
    auto* out = static_cast<Output*>(opaque);
    if (size <= 0) return 0;
    const size_t end = size_t(out->at) + size_t(size);
    if (out->bytes.size() < end) out->bytes.resize(end);
    std::memcpy(out->bytes.data() + out->at, data, size_t(size));
    out->at = int64_t(end);
    return size;
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
    auto* out = static_cast<Output*>(opaque);
    // AVSEEK_FORCE is a flag mixed into whence, so it has to go before the comparisons below.
    whence &= ~AVSEEK_FORCE;
    // A question about the size, not a move: the position stays where it is.
    if (whence == AVSEEK_SIZE) return int64_t(out->bytes.size());
    const int64_t base = whence == SEEK_CUR ? out->at : whence == SEEK_END ? int64_t(out->bytes.size()) : 0;
    if (base + offset < 0) return -1;
    out->at = base + offset;
    return out->at;
}

// Owns the codec context only; the stream belongs to the format context and goes with it. A track
// that was never opened holds null, which avcodec_free_context accepts.
struct Track {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    ~Track() { avcodec_free_context(&codec); }
};

// Sends one frame (or null, to drain) and writes every packet that comes out, its times moved
// `shift` units of the stream's time base.
bool EncodeInto(AVFormatContext* format, Track& track, AVFrame* frame, int64_t shift = 0) {
    if (avcodec_send_frame(track.codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = true;
    for (;;) {
        const int r = avcodec_receive_packet(track.codec, packet);
        // Both are normal ends: EAGAIN when the encoder wants another frame first, EOF when a
        // drain is complete.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            ok = false;
            break;
        }
        // Rescaling comes before the shift because the shift is in the stream's units. At 30
        // frames a second and a stream time base of 1/15360, frame 3 becomes 1536, and a lead of
        // 100 ms, also 1536, brings it to 0.
        av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
        // AV_NOPTS_VALUE is a marker rather than a time; subtracting from it would turn it into a
        // bogus time.
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        packet->stream_index = track.stream->index;
        // The muxer takes over the packet's reference and leaves the packet blank, so the loop can
        // receive into the same one again.
        if (av_interleaved_write_frame(format, packet) < 0) {
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    return ok;
}

AvVideo VideoOf(const AvSpec& spec) {
    if (spec.video != AvVideo::kDefault) return spec.video;
    return spec.container == AvContainer::kMp4 ? AvVideo::kH264 : spec.container == AvContainer::kWebm ? AvVideo::kVp8 : AvVideo::kVp9;
}

// The OR has its lowest bit set when either size is odd: 65 x 48 gives 113, so H.264 gets 4:4:4
// there, while 64 x 48 gives 112 and stays 4:2:0.
AVPixelFormat PictureFormat(const AvSpec& spec) {
    return VideoOf(spec) == AvVideo::kH264 && (spec.width | spec.height) & 1 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

// On failure the track is left half filled; the caller releases it through Track's destructor and
// the format context.
bool OpenVideo(AVFormatContext* format, const AvSpec& spec, Track* track) {
    const AvVideo video = VideoOf(spec);
    const char* name = video == AvVideo::kH264 ? "libx264" : video == AvVideo::kVp8 ? "libvpx" : "libvpx-vp9";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return false;
    track->codec = avcodec_alloc_context3(codec);
    track->stream = avformat_new_stream(format, nullptr);
    if (!track->codec || !track->stream) return false;
    AVCodecContext* c = track->codec;
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = PictureFormat(spec);
    // The inverse of the frame rate, so a picture's time is simply its frame number. At 30000/1001
    // one tick lasts 1001/30000 of a second.
    c->time_base = AVRational{spec.fpsDenominator, spec.fpsNumerator};
    c->framerate = AVRational{spec.fpsNumerator, spec.fpsDenominator};
    c->gop_size = spec.keyInterval;
    // With one thread the encoded bytes do not depend on how many cores the machine has.
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Containers with this flag keep the codec's setup data in their own header. It has to be set
    // before avcodec_open2, which produces that data.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (video == AvVideo::kH264) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "16", 0);
        // A fixed pattern: two B frames after each reference, key frames only where asked for.
        if (spec.bFrames) av_opt_set(c->priv_data, "x264-params", "bframes=2:b-adapt=0:b-pyramid=none:scenecut=0:open-gop=1", 0);
    } else {
        // Small pictures get the floor: 64 x 48 would ask for only 61,440 bits a second. Above
        // 100,000 pixels the area decides, so 1280 x 720 gets 18,432,000.
        c->bit_rate = std::max(2'000'000, spec.width * spec.height * 20);
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", "8", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    // Only a request: avformat_write_header may choose another time base, which is why EncodeInto
    // reads it from the stream for each packet.
    track->stream->time_base = c->time_base;
    track->stream->avg_frame_rate = c->framerate;
    // Copied after opening, since the encoder fills in its setup data while it opens.
    return avcodec_parameters_from_context(track->stream->codecpar, c) >= 0;
}

bool OpenAudio(AVFormatContext* format, const AvSpec& spec, Track* track) {
    const char* name = spec.container == AvContainer::kMp4 ? "aac" : spec.opus ? "libopus" : "libvorbis";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return false;
    track->codec = avcodec_alloc_context3(codec);
    track->stream = avformat_new_stream(format, nullptr);
    if (!track->codec || !track->stream) return false;
    AVCodecContext* c = track->codec;
    // The flag sets the rate whatever the container, so an MP4 with it set still gets AAC, but at
    // 48,000.
    c->sample_rate = spec.opus ? 48000 : spec.audioRate;
    av_channel_layout_default(&c->ch_layout, 2);
    // Takes the first format the encoder lists, or planar float if it lists none. FillTone has to
    // know how to write whichever comes out.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 128000;
    // One tick per sample, so a block's time is the index of its first sample.
    c->time_base = AVRational{1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    track->stream->time_base = c->time_base;
    return avcodec_parameters_from_context(track->stream->codecpar, c) >= 0;
}

void FillPicture(const AvSpec& spec, int frame, AVFrame* picture) {
    // 4:2:0 chroma is the colour of the top-left pixel of its two by two.
    const int shift = picture->format == AV_PIX_FMT_YUV420P ? 1 : 0;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            // Blocks count 0 and 1 across the top, 2 and 3 below. Doubling the coordinate instead
            // of halving the size gives the middle row or column of an odd size to the top or
            // left: of 49 rows, 0 to 24 are the top.
            const int block = (y * 2 >= spec.height ? 2 : 0) + (x * 2 >= spec.width ? 1 : 0);
            uint8_t cy, cu, cv;
            RgbToStudioYuv(kPalette[BlockColourIndex(frame, block)], &cy, &cu, &cv);
            // Adds -16 to 15 along diagonals that move by three steps a frame, then holds luma
            // within the studio range of 16 to 235.
            if (spec.texture) cy = static_cast<uint8_t>(std::clamp(cy + ((x + y + frame * 3) % 32) - 16, 16, 235));
            picture->data[0][y * picture->linesize[0] + x] = cy;
            // At 4:2:0 only pixels with both coordinates even write chroma; at 4:4:4 shift is 0
            // and every pixel does. A width of 65 reaches chroma column 32, the last of 33.
            if ((x | y) & shift) continue;
            picture->data[1][(y >> shift) * picture->linesize[1] + (x >> shift)] = cu;
            picture->data[2][(y >> shift) * picture->linesize[2] + (x >> shift)] = cv;
        }
}

// One block of the tone, in the encoder's sample format.
void FillTone(AVFrame* block, int64_t first, int rate) {
    for (int i = 0; i < block->nb_samples; ++i) {
        // Time runs from the start of the movie, not of the block, so the sine continues without a
        // jump between blocks.
        const double t = double(first + i) / rate;
        const float v = float(0.25 * std::sin(2 * M_PI * 440 * t));
        for (int ch = 0; ch < 2; ++ch) {
            // Planar formats have one plane per channel; packed ones alternate left and right in
            // plane 0.
            switch (block->format) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(block->data[ch])[i] = v; break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(block->data[0])[2 * i + ch] = v; break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(block->data[0])[2 * i + ch] = int16_t(v * 32767); break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(block->data[ch])[i] = int16_t(v * 32767); break;
            default: break;
            }
        }
    }
}

// Sets the Duration element (ID 44 89, eight bytes) of a Matroska file; false without one.
bool SetMatroskaDuration(std::vector<uint8_t>* bytes, double value) {
    static const uint8_t kId[] = {0x44, 0x89, 0x88};
    static const uint8_t kCluster[] = {0x1F, 0x43, 0xB6, 0x75};
    // The search ends at the first cluster, so the same bytes inside encoded media are not taken
    // for the element. Without a cluster the whole file is searched.
    const auto cluster = std::search(bytes->begin(), bytes->end(), std::begin(kCluster), std::end(kCluster));
    const auto at = std::search(bytes->begin(), cluster, std::begin(kId), std::end(kId));
    // Eleven bytes are three for the ID and size, then eight for the value.
    if (at == cluster || cluster - at < 11) return false;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Stored with the highest byte first: 1.0 begins with 3F F0, whatever the byte order of the
    // host.
    for (int i = 0; i < 8; ++i) at[3 + i] = uint8_t(bits >> (56 - 8 * i));
    return true;
}

}  // namespace

// Once ok turns false the later steps are skipped and control falls through to the shared cleanup,
// after which an empty vector is returned.
std::vector<uint8_t> MakeAvMovie(const AvSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || spec.frames < 0) return {};
    av_log_set_level(AV_LOG_ERROR);
    const char* muxer = spec.container == AvContainer::kMp4 ? "mp4" : spec.container == AvContainer::kWebm ? "webm" : "matroska";
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, muxer, nullptr) < 0 || !format) return {};
    Output out;
    const int ioSize = 1 << 16;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    // Without a seek the Matroska muxer writes front to back: no index, no duration.
    const bool seekable = !(spec.unindexed && spec.container != AvContainer::kMp4);
    // The I/O context takes over the buffer and keeps a pointer to out, which therefore has to
    // outlive it.
    format->pb = ioBuffer ? avio_alloc_context(ioBuffer, ioSize, 1, &out, nullptr, &WritePacket, seekable ? &SeekOutput : nullptr)
                          : nullptr;
    format->flags |= AVFMT_FLAG_BITEXACT;
    bool ok = format->pb != nullptr;
    if (!format->pb) av_free(ioBuffer);
    if (format->pb && !seekable) format->pb->seekable = 0;
    Track video, audio;
    ok = ok && OpenVideo(format, spec, &video) && (!spec.audio || OpenAudio(format, spec, &audio));
    ok = ok && avformat_write_header(format, nullptr) >= 0;
    // In the stream's time base, which the muxer settles in its header.
    const int64_t lead =
        ok && spec.container == AvContainer::kMp4 ? av_rescale_q(spec.leadMs, AVRational{1, 1000}, video.stream->time_base) : 0;
    AVFrame* picture = av_frame_alloc();
    AVFrame* block = av_frame_alloc();
    ok = ok && picture && block;
    if (ok) {
        picture->format = PictureFormat(spec);
        picture->width = spec.width;
        picture->height = spec.height;
        ok = av_frame_get_buffer(picture, 0) >= 0;
    }
    const int rate = audio.codec ? audio.codec->sample_rate : 1;
    // A frame size of 0 means the encoder takes blocks of any length, and 1024 is used then.
    const int blockSamples = audio.codec && audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
    const int64_t audioSamples = int64_t(spec.frames) * rate * spec.fpsDenominator / spec.fpsNumerator;
    int64_t audioDone = 0;
    for (int n = 0; ok && n < spec.frames; ++n) {
        // The encoder may still hold the previous picture's buffer as a reference. This gives the
        // frame a buffer of its own before FillPicture overwrites it.
        ok = av_frame_make_writable(picture) >= 0;
        if (!ok) break;
        FillPicture(spec, n, picture);
        picture->pts = n;
        ok = EncodeInto(format, video, picture, lead);
        // The tone up to the end of this frame.
        const int64_t until = std::min(audioSamples, int64_t(n + 1) * rate * spec.fpsDenominator / spec.fpsNumerator);
        // Blocks are whole, so the tone may run past the mark and the next frame then needs fewer.
        // At 44,100 Hz, 30 frames a second and blocks of 1024, frame 0 needs 1470 samples and
        // sends two blocks; frame 1 needs 2940 and sends one more.
        while (ok && audio.codec && audioDone < until) {
            // Drops the reference the encoder may still share, and with it the format, rate and
            // layout, so all of them are set again for each block.
            av_frame_unref(block);
            block->format = audio.codec->sample_fmt;
            block->sample_rate = rate;
            av_channel_layout_copy(&block->ch_layout, &audio.codec->ch_layout);
            block->nb_samples = blockSamples;
            ok = av_frame_get_buffer(block, 0) >= 0;
            if (!ok) break;
            FillTone(block, audioDone, rate);
            block->pts = audioDone;
            audioDone += blockSamples;
            ok = EncodeInto(format, audio, block);
        }
    }
    // The encoders hold back delayed packets, which have to reach the muxer before the trailer
    // closes the file.
    ok = ok && EncodeInto(format, video, nullptr, lead) && (!audio.codec || EncodeInto(format, audio, nullptr));
    ok = ok && av_write_trailer(format) >= 0;
    // The muxer stores the duration in whole milliseconds (its time base), as an 8-byte float in
    // the segment's information, before the first cluster.
    if (ok && spec.durationInLastFrame && spec.container != AvContainer::kMp4) {
        // Ten frames at 30 a second: frame 9 starts at 300 ms, so 300.0004 is stored. A file
        // without a Duration element makes the whole call fail.
        ok = SetMatroskaDuration(&out.bytes, double(av_rescale_q(spec.frames - 1, AVRational{spec.fpsDenominator, spec.fpsNumerator},
                                                                 AVRational{1, 1000})) +
                                                 0.0004);
    }
    av_frame_free(&picture);
    av_frame_free(&block);
    if (format->pb) {
        avio_flush(format->pb);
        // Freed through the context because libavformat may have replaced the buffer allocated
        // above. Neither avio_context_free nor avformat_free_context releases it.
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    }
    avformat_free_context(format);
    if (!ok) return {};
    return std::move(out.bytes);
}

// Packets of the chosen stream go to the decoder, and take() empties it after each one. An error
// on the way discards the frames already collected, so the result is never a partial movie.
std::vector<std::vector<uint8_t>> DecodeAvMovie(const char* path, int* width, int* height) {
    std::vector<std::vector<uint8_t>> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return {};
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame && avformat_find_stream_info(format, nullptr) >= 0;
    const int stream = ok ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    const AVCodec* decoder = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    ok = codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
         avcodec_open2(codec, decoder, nullptr) >= 0;
    // Converted through rows padded to a multiple of 64 pixels, whole whatever the converter's
    // block size, and copied out at width x 4.
    std::vector<uint8_t> padded;
    auto take = [&] {
        while (ok && avcodec_receive_frame(codec, frame) == 0) {
            // A width of 65 rounds up to 128 pixels, a row of 512 bytes.
            const int w = codec->width, h = codec->height, stride = ((w + 63) & ~63) * 4;
            // The converter is kept from frame to frame and rebuilt only when the sizes or the
            // pixel format change.
            scale = sws_getCachedContext(scale, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            ok = scale != nullptr;
            if (!ok) break;
            padded.assign(size_t(stride) * size_t(h), 0);
            uint8_t* planes[4] = {padded.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {stride, 0, 0, 0};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
            for (int y = 0; y < h; ++y)
                std::memcpy(bgra.data() + size_t(y) * size_t(w) * 4, padded.data() + size_t(y) * size_t(stride), size_t(w) * 4);
            frames.push_back(std::move(bgra));
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) ok = avcodec_send_packet(codec, packet) >= 0;
        av_packet_unref(packet);
        // Emptying the decoder after each packet keeps room for the next; a full decoder would
        // refuse it, and that refusal would count as an error.
        take();
    }
    if (ok) {
        // A null packet starts the drain, which releases the frames the decoder was holding back
        // for reordering.
        avcodec_send_packet(codec, nullptr);
        take();
    }
    if (ok && width) *width = codec->width;
    if (ok && height) *height = codec->height;
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (!ok) frames.clear();
    return frames;
}

}  // namespace moviegen
