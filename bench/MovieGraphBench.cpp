// Movies through the DirectShow layer: a 640 x 480 H.264 MP4 (made by tools/moviegen) played
// unclocked through the graph (the libavformat source, the libavcodec decoder's conversion to
// RGB32 and the engine's movie renderer) against a bare libavformat/libavcodec decode loop with
// sws_scale to BGRA. Both open the file and decode every frame; the graph's renderer must take
// every frame, and its last is checked against the loop's last, bit for bit.
#include "BenchReport.h"
#include "Main/Windows/MovieWinRender.h"
#include "Platform/DirectShow/DirectShow.h"
#include "Platform/Kernel/File.h"
#include "moviegen/AvGen.h"
#include "moviegen/MovieGen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;

int Frames() { return std::getenv("KOVRA_BENCH_SMOKE") ? 20 : 300; }

// The movie as a file of its own, removed at exit.
struct MovieFile {
    std::string path;
    MovieFile() {
        moviegen::AvSpec spec;
        spec.width = W;
        spec.height = H;
        spec.frames = Frames();
        spec.texture = true;
        const std::vector<uint8_t> bytes = moviegen::MakeAvMovie(spec);
        path = (std::filesystem::temp_directory_path() / ("kovra-bench-" + std::to_string(getpid()) + ".mp4")).string();
        if (bytes.empty() || !moviegen::WriteFile(path, bytes)) path.clear();
    }
    ~MovieFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& Movie() {
    static MovieFile file;
    return file.path;
}

// The graph's whole run; the last frame the renderer holds, or empty when it did not play or the
// renderer did not take every frame.
std::vector<uint8_t> PlayThroughGraph() {
    using namespace win;
    static const bool com = CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
    (void)com;
    void* object = nullptr;
    if (FAILED(FilterGraph_CreateInstance(nullptr, IID_IGraphBuilder, &object))) return {};
    auto* graph = static_cast<IGraphBuilder*>(object);
    HRESULT hr;
    auto* renderer = new Kovra::K_CMovieRender(nullptr, &hr);
    renderer->NonDelegatingAddRef();
    graph->AddFilter(renderer, u"MovieRenderer");
    const std::u16string name = detail::WindowsPath(Movie());
    std::vector<uint8_t> last;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    if (SUCCEEDED(graph->RenderFile(name.c_str(), nullptr)) && SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, &object))) {
        static_cast<IMediaFilter*>(object)->SetSyncSource(nullptr);
        static_cast<IMediaFilter*>(object)->Release();
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        LONG code = 0;
        if (control && events && SUCCEEDED(control->Run()) && events->WaitForCompletion(60000, &code) == S_OK &&
            code == EC_COMPLETE) {
            std::lock_guard lock(renderer->frameLock);
            // Every frame of the movie went through the graph to the renderer.
            if (renderer->frameBuffer && renderer->framesCopied == Frames())
                last.assign(renderer->frameBuffer, renderer->frameBuffer + size_t(W) * H * 4);
        }
    }
    if (events) events->Release();
    if (control) control->Release();
    graph->Release();
    renderer->NonDelegatingRelease();
    return last;
}

// libavformat and libavcodec alone: every frame decoded and scaled to BGRA; the last frame.
std::vector<uint8_t> PlayBare() {
    AVFormatContext* format = nullptr;
    std::vector<uint8_t> out(size_t(W) * H * 4);
    if (avformat_open_input(&format, Movie().c_str(), nullptr, nullptr) < 0) return {};
    int frames = 0;
    AVCodecContext* codec = nullptr;
    SwsContext* scale = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0) {
            auto take = [&] {
                while (avcodec_receive_frame(codec, frame) == 0) {
                    scale = sws_getCachedContext(scale, frame->width, frame->height, AVPixelFormat(frame->format), W, H,
                                                 AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
                    const int strides[4] = {W * 4, 0, 0, 0};
                    sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    ++frames;
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) take();
                av_packet_unref(packet);
            }
            avcodec_send_packet(codec, nullptr);
            take();
        }
    }
    sws_freeContext(scale);
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (frames != Frames()) return {};
    return out;
}

void BM_MovieGraphMp4_Kovra(benchmark::State& state) {
    const std::vector<uint8_t> mine = Movie().empty() ? std::vector<uint8_t>{} : PlayThroughGraph();
    if (mine.empty() || mine != PlayBare()) {
        state.SkipWithError("the graph's last frame differs from the bare decode loop's");
        return;
    }
    // The graph's passes and the bare decode loop's, timed in turn (a paired row).
    bench::Paired_Run(state, [] { benchmark::DoNotOptimize(PlayThroughGraph().size()); }, [] { benchmark::DoNotOptimize(PlayBare().size()); });
}
BENCHMARK(BM_MovieGraphMp4_Kovra)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

KOVRA_PAIRED_ROW("MP4 H.264 640 x 480, 300 frames through the graph to BGRA", "BM_MovieGraphMp4_Kovra/real_time",
                 "libavformat and libavcodec, bare", 1.2);
