// A frame of the GPU core's calls recorded from a device and replayed with plain OpenGL, the peer
// of a renderer's frame on the same driver: the same clears, draws (the same shaders, textures,
// samplers, states and vertices; a pair's program without its alpha test where the device drew with
// that one), copies and presents, with what a hand-written GL program would do around them and
// nothing more. Per frame, one upload each of the frame's vertices, indices and constant-buffer
// contents (identical contents sent once), the state set only where it changes, and a whole copy
// that is only presented folded into the present (the picture goes from the copy's source straight
// into the window's buffer); a whole depth clear that nothing reads before the next is left out, as
// the device's back end never makes it. The texture the device backs by the window's back buffer is drawn
// where the device draws it: into the window, with the same y flip (clip origin, viewport and
// scissor), from a whole clear or copy into it until a use the window cannot serve, so that its
// present only swaps; other targets are frame buffers.
//
// The replay runs on a GL context of its own that shares the device's objects, on the device's
// window, so the core's own record of the GL state stays true.
#pragma once

#include "Platform/Gpu/Gpu.h"
#include "Platform/Gpu/GpuBackend.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class GlReplay {
public:
    GlReplay();
    ~GlReplay();
    GlReplay(const GlReplay&) = delete;
    GlReplay& operator=(const GlReplay&) = delete;

    // Runs `frame` twice with the device's calls observed (the first run fills the record of the
    // buffers' contents) and keeps the second run's calls. The device's GL context is current.
    bool Record(win::gpu::Device* device, const std::function<void()>& frame);
    // Makes the replay's context (sharing the device's objects on the current window), its
    // programs, frame buffers, vertex arrays and buffers. The replay's context is then current;
    // the caller puts its own back.
    bool Prepare();
    // One frame, as recorded.
    void Replay();
    // The replay's context made current (after Prepare), for read-back; and the device's again.
    void MakeCurrent();
    void Leave();
    // Pixel (x, y) of the window as the frame's last present shows it (rows from the top) as
    // 0xRRGGBB; ~0 when the frame presents nothing. The frame is run once more for it, over a
    // window filled first with a colour the frame does not draw, and the window's back buffer is
    // read before that present's swap (read once per Replay). The replay's context is current.
    uint32_t ShownPixel(int x, int y);
    // Pixel (x, y) of a colour texture of 8-bit channels (rows from the top) as 0xRRGGBB; ~0 for
    // other formats. The window-backed texture, when the frame leaves its picture in the window,
    // is read there as ShownPixel reads it (at the last present, or at the frame's end when it
    // presents nothing). The replay's context is current.
    uint32_t TextureRgb(win::gpu::Texture* texture, int x, int y);

    int Draws() const { return draws_; }
    const std::string& Error() const { return error_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int draws_ = 0;
    std::string error_;
};

}  // namespace bench
