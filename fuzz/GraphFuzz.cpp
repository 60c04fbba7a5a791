// libFuzzer target over a picture file loaded into a graph by LoadImageAsGraph, with its "_a"
// alpha companion beside it, on a hardware renderer over the GPU core's recording back end (no
// GL): the readers, the alpha merge, the cut into texture pieces and the transfer into them, then
// draws of the graph and of a region of it across the piece borders, and the release. Built for
// Direct3D 11 and, with KOVRA_FUZZ_DIRECT3D9, for Direct3D 9.
//
// The first byte chooses: bit 0 an alpha companion, bits 1-2 the largest texture (2048, 64, 16 or
// 8 pixels, so that small pictures are cut into pieces, up to the refused 257th), bit 3 square
// textures, bit 4 the transparent colour turned into alpha, bit 5 the top-left pixel as the
// transparent colour. With a companion, two bytes (little endian) give the colour picture's
// length and the rest is the companion.
#include "FuzzSupport.h"

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Memory/Memory.h"
#include "Main/BaseImage/UseCLib.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/Recording.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Kovra;

namespace {

#ifdef KOVRA_FUZZ_DIRECT3D9
constexpr const char* kTarget = "graph9";
constexpr int kRenderer = GRAPHICS_API_D3D9;
#else
constexpr const char* kTarget = "graph";
constexpr int kRenderer = GRAPHICS_API_D3D11;
#endif

// What the image libraries and the picture they fill may take: a few bytes of header can claim a
// picture of gigabytes, which is a memory limit reached, not a fault found.
constexpr size_t kLibraryAllocationLimit = size_t(64) << 20;

std::string g_color, g_alpha;

win::gpu::RecordingBackend* Recording() {
#ifdef KOVRA_FUZZ_DIRECT3D9
    return win::gpu::Recording_Of(g_D3D9.device->gpu);
#else
    return win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
#endif
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "%s fuzz: %s\n", kTarget, what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseCLib_SetAllocationLimit(kLibraryAllocationLimit);
#ifdef KOVRA_FUZZ_DIRECT3D9
    static win::test::Direct3D9Setup setup;
    setup.recording = true;
    win::test::Direct3D9_Configure(&setup);
    test::Graphics_TryDirect3D11(0);
    test::Graphics_TryDirect3D9(1);
#else
    static win::test::Direct3D11Setup setup;
    setup.recording = true;
    win::test::Direct3D11_Configure(&setup);
    test::Graphics_TryDirect3D11(1);
#endif
    StartEngineForFuzzing(kTarget);
    if (g_Graphics.rendererChoice != kRenderer || !Recording()) {
        std::fprintf(stderr, "%s fuzz: the engine did not start on the recording back end\n", kTarget);
        std::abort();
    }
    // "<name>.bmp" and its companion "<name>_a.bmp"; the readers go by the bytes, not the name.
    g_color = FuzzInputFileName(kTarget, ".bmp");
    g_alpha = FuzzInputFileName(kTarget, "_a.bmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    size_t colorSize = size;
    if (flags & 1) {
        if (size < 2) return 0;
        colorSize = data[0] | size_t(data[1]) << 8;
        data += 2;
        size -= 2;
        if (colorSize > size) colorSize = size;
    }
    WriteFuzzInputFile(g_color, data, colorSize);
    if (flags & 1)
        WriteFuzzInputFile(g_alpha, data + colorSize, size - colorSize);
    else
        std::remove(g_alpha.c_str());

    static const int kTextureSizes[4] = {2048, 64, 16, 8};
    const int keptMaxTexture = g_Graphics.maxTextureSize;
    const int keptSquare = g_Graphics.squareRequired;
    g_Graphics.maxTextureSize = kTextureSizes[(flags >> 1) & 3];
    g_Graphics.squareRequired = (flags >> 3) & 1;
    g_Graphics.transparentToAlpha = (flags >> 4) & 1;
    g_Graphics.useTopLeftKey = (flags >> 5) & 1;

    const int blocks = Memory_Stats_GetCount();
    const HANDLE_ID graph = LoadImageAsGraph(g_color.c_str(), 0);
    if (graph != -1) {
        int width = 0, height = 0;
        Check(QueryGraphSize(graph, &width, &height) == 0 && width > 0 && height > 0, "a loaded graph has no size");
        BlitGraph(0, 0, graph, 1);
        StretchBlitGraph(-3, -3, 100, 70, graph, 1);
        const HANDLE_ID region = CreateRegionGraph(width / 3, height / 3, width - width / 3, height - height / 3, graph);
        if (region != -1) {
            BlitGraphRotated(320, 240, 1.5, 0.5, region, 1, 0);
            Check(ReleaseGraph(region) == 0, "the region cannot be released");
        }
        Check(ReleaseGraph(graph) == 0, "the graph cannot be released");
    }
#ifndef KOVRA_FUZZ_DIRECT3D9
    // The upload buffer the Direct3D 11 renderer keeps for its transfers, grown as needed.
    Graphics_D3D11_Texture_FreeCommonBuffer();
#endif
    Check(Memory_Stats_GetCount() == blocks, "the load left engine blocks allocated");
    g_Graphics.maxTextureSize = keptMaxTexture;
    g_Graphics.squareRequired = keptSquare;
    // The recording device keeps a log of its calls; emptied, so that an input keeps nothing.
    win::gpu::Recording_ClearLog(Recording());
    return 0;
}
