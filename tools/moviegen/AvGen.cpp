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
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moviegen {

namespace {

struct Output {
    std::vector<uint8_t> bytes;
    int64_t at = 0;
};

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
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return int64_t(out->bytes.size());
    const int64_t base = whence == SEEK_CUR ? out->at : whence == SEEK_END ? int64_t(out->bytes.size()) : 0;
    if (base + offset < 0) return -1;
    out->at = base + offset;
    return out->at;
}

struct Track {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    ~Track() { avcodec_free_context(&codec); }
};

// Sends one frame (or null, to drain) and writes every packet that comes out.
bool EncodeInto(AVFormatContext* format, Track& track, AVFrame* frame) {
    if (avcodec_send_frame(track.codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = true;
    for (;;) {
        const int r = avcodec_receive_packet(track.codec, packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            ok = false;
            break;
        }
        av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
        packet->stream_index = track.stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) {
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    return ok;
}

bool OpenVideo(AVFormatContext* format, const AvSpec& spec, Track* track) {
    const char* name = spec.container == AvContainer::kMp4 ? "libx264" : spec.container == AvContainer::kWebm ? "libvpx" : "libvpx-vp9";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return false;
    track->codec = avcodec_alloc_context3(codec);
    track->stream = avformat_new_stream(format, nullptr);
    if (!track->codec || !track->stream) return false;
    AVCodecContext* c = track->codec;
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{spec.fpsDenominator, spec.fpsNumerator};
    c->framerate = AVRational{spec.fpsNumerator, spec.fpsDenominator};
    c->gop_size = 12;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (spec.container == AvContainer::kMp4) {
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "crf", "16", 0);
    } else {
        c->bit_rate = std::max(2'000'000, spec.width * spec.height * 20);
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", "8", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    track->stream->time_base = c->time_base;
    track->stream->avg_frame_rate = c->framerate;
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
    c->sample_rate = spec.opus ? 48000 : spec.audioRate;
    av_channel_layout_default(&c->ch_layout, 2);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 128000;
    c->time_base = AVRational{1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) return false;
    track->stream->time_base = c->time_base;
    return avcodec_parameters_from_context(track->stream->codecpar, c) >= 0;
}

void FillPicture(const AvSpec& spec, int frame, AVFrame* picture) {
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            const int block = (y * 2 >= spec.height ? 2 : 0) + (x * 2 >= spec.width ? 1 : 0);
            uint8_t cy, cu, cv;
            RgbToStudioYuv(kPalette[BlockColourIndex(frame, block)], &cy, &cu, &cv);
            if (spec.texture) cy = static_cast<uint8_t>(std::clamp(cy + ((x + y + frame * 3) % 32) - 16, 16, 235));
            picture->data[0][y * picture->linesize[0] + x] = cy;
            picture->data[1][(y / 2) * picture->linesize[1] + x / 2] = cu;
            picture->data[2][(y / 2) * picture->linesize[2] + x / 2] = cv;
        }
}

// One block of the tone, in the encoder's sample format.
void FillTone(AVFrame* block, int64_t first, int rate) {
    for (int i = 0; i < block->nb_samples; ++i) {
        const double t = double(first + i) / rate;
        const float v = float(0.25 * std::sin(2 * M_PI * 440 * t));
        for (int ch = 0; ch < 2; ++ch) {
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

}  // namespace

std::vector<uint8_t> MakeAvMovie(const AvSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || (spec.width | spec.height) & 1 || spec.frames < 0) return {};
    av_log_set_level(AV_LOG_ERROR);
    const char* muxer = spec.container == AvContainer::kMp4 ? "mp4" : spec.container == AvContainer::kWebm ? "webm" : "matroska";
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, muxer, nullptr) < 0 || !format) return {};
    Output out;
    const int ioSize = 1 << 16;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    format->pb = ioBuffer ? avio_alloc_context(ioBuffer, ioSize, 1, &out, nullptr, &WritePacket, &SeekOutput) : nullptr;
    format->flags |= AVFMT_FLAG_BITEXACT;
    bool ok = format->pb != nullptr;
    if (!format->pb) av_free(ioBuffer);
    Track video, audio;
    ok = ok && OpenVideo(format, spec, &video) && (!spec.audio || OpenAudio(format, spec, &audio));
    ok = ok && avformat_write_header(format, nullptr) >= 0;
    AVFrame* picture = av_frame_alloc();
    AVFrame* block = av_frame_alloc();
    ok = ok && picture && block;
    if (ok) {
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = spec.width;
        picture->height = spec.height;
        ok = av_frame_get_buffer(picture, 0) >= 0;
    }
    const int rate = audio.codec ? audio.codec->sample_rate : 1;
    const int blockSamples = audio.codec && audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
    const int64_t audioSamples = int64_t(spec.frames) * rate * spec.fpsDenominator / spec.fpsNumerator;
    int64_t audioDone = 0;
    for (int n = 0; ok && n < spec.frames; ++n) {
        ok = av_frame_make_writable(picture) >= 0;
        if (!ok) break;
        FillPicture(spec, n, picture);
        picture->pts = n;
        ok = EncodeInto(format, video, picture);
        // The tone up to the end of this frame.
        const int64_t until = std::min(audioSamples, int64_t(n + 1) * rate * spec.fpsDenominator / spec.fpsNumerator);
        while (ok && audio.codec && audioDone < until) {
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
    ok = ok && EncodeInto(format, video, nullptr) && (!audio.codec || EncodeInto(format, audio, nullptr));
    ok = ok && av_write_trailer(format) >= 0;
    av_frame_free(&picture);
    av_frame_free(&block);
    if (format->pb) {
        avio_flush(format->pb);
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    }
    avformat_free_context(format);
    if (!ok) return {};
    return std::move(out.bytes);
}

}  // namespace moviegen
