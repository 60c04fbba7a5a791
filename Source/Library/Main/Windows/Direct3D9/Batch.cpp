// The Direct3D 9 vertex batch: one static array per vertex kind, appended to by the image draws
// and boxes and drawn with one DrawPrimitiveUP per flush.
#include "Main/Windows/Direct3D9/Batch.h"

#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cstring>

namespace Kovra {

const D3D9_BATCH_KIND g_D3D9BatchKinds[5] = {
    {0x44, 20, 3225}, {0x144, 28, 2340}, {0x2C4, 40, 1638}, {0x42, 16, 4096}, {0x142, 24, 2730}};

D3D9_VERTEX_BATCH g_D3D9Batch{};

namespace {

alignas(16) uint8_t g_colorArray[3225 * 20];
alignas(16) uint8_t g_textureArray[2340 * 28];
alignas(16) uint8_t g_blendArray[1638 * 40];
alignas(16) uint8_t g_array3D[65536];

int Row() { return g_D3D9Batch.is3D * 3 + g_D3D9Batch.kind; }

void PointArrays() {
    g_D3D9Batch.arrays[0] = g_colorArray;
    g_D3D9Batch.arrays[1] = g_textureArray;
    g_D3D9Batch.arrays[2] = g_blendArray;
    g_D3D9Batch.arrays[3] = g_D3D9Batch.arrays[4] = g_array3D;
}

// The vertices so far with the kind's format: one DrawPrimitiveUP.
void Draw() {
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    const D3D9_BATCH_KIND& kind = g_D3D9BatchKinds[Row()];
    // The format setter flushes first: the batch is empty for it, the vertices stay in the array.
    const int count = b.count;
    b.count = 0;
    Graphics_D3D9_StateCache_SetFvf(kind.fvf);
    D3D9Api_Device_DrawPrimitiveUP(static_cast<win::D3DPRIMITIVETYPE>(b.primitiveType),
                                   static_cast<win::UINT>(Graphics_D3D9_PrimitiveCount(b.primitiveType, count)),
                                   b.arrays[Row()], static_cast<win::UINT>(kind.stride));
}

void Empty() {
    g_D3D9Batch.count = 0;
    g_D3D9Batch.write = g_D3D9Batch.arrays[Row()];
}

}  // namespace

int Graphics_D3D9_PrimitiveCount(int type, int n) {
    switch (type) {
    case 1: return n;
    case 2: return n / 2;
    case 3: return n - 1;
    case 4: return n / 3;
    case 5:
    case 6: return n - 2;
    default: return 0;
    }
}

intptr_t Graphics_D3D9_Batch_Flush_RunOnMainThread(MAIN_CALL_REQUEST*) { return Graphics_D3D9_Batch_Flush(0); }

int Graphics_D3D9_Batch_Flush(int loaderThread) {
    if (loaderThread) {
        MAIN_CALL_REQUEST request{};
        request.function = Graphics_D3D9_Batch_Flush_RunOnMainThread;
        return static_cast<int>(Async_MainThread_Call(&request));
    }
    if (!D3D9Api_Device_Exists()) return -1;
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    if (!b.arrays[0]) PointArrays();
    if (b.count != 0 && !System_QuitFlag_Get()) {
        if (!g_D3D9.sceneOpen) Graphics_D3D9_Scene_Begin();
        if (!b.drawNothing) Draw();
    }
    Empty();
    return 0;
}

uint8_t* Graphics_D3D9_Batch_Append(int vertices) {
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    if (!b.arrays[0]) PointArrays();
    if (!g_D3D9.sceneOpen && D3D9Api_D3DObject_Exists()) {
        D3D9Api_Device_BeginScene();
        g_D3D9.sceneOpen = 1;
        g_D3D9DrawMode.drawFlags = 0;
    }
    const D3D9_BATCH_KIND& kind = g_D3D9BatchKinds[Row()];
    if (b.is3D != 0 || b.primitiveType != win::D3DPT_TRIANGLELIST || b.count + vertices >= kind.capacity) {
        // Restart in place. The vertices so far are drawn under the flush's own tests: nothing
        // while the end request or the draw-nothing flag is set.
        if (b.count != 0 && !System_QuitFlag_Get() && !b.drawNothing) Draw();
        b.is3D = 0;
        b.primitiveType = win::D3DPT_TRIANGLELIST;
        Empty();
    }
    uint8_t* at = b.write;
    b.write += static_cast<ptrdiff_t>(vertices) * g_D3D9BatchKinds[Row()].stride;
    b.count += vertices;
    return at;
}

void Graphics_D3D9_Batch_SetKind(int kind) {
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    if (!b.arrays[0]) PointArrays();
    if (kind == b.kind) return;
    b.kind = kind;
    Empty();
}

void Graphics_D3D9_Batch_Reset() {
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    PointArrays();
    // z 0, rhw 1 and the blend kind's specular colour: the draws never write them.
    for (int kind = 0; kind < 3; ++kind) {
        const D3D9_BATCH_KIND& k = g_D3D9BatchKinds[kind];
        for (int i = 0; i < k.capacity; ++i) {
            uint8_t* v = b.arrays[kind] + static_cast<ptrdiff_t>(i) * k.stride;
            const float z = 0.0f, rhw = 1.0f;
            std::memcpy(v + 8, &z, 4);
            std::memcpy(v + 12, &rhw, 4);
            if (kind == 2) std::memset(v + 20, 0xFF, 4);
        }
    }
    b.drawColor = 0xFFFFFFFF;
    b.drawNothing = 0;
    g_D3D9.sceneOpen = 0;
    b.kind = 1;
    b.count = 0;
    b.write = b.arrays[1];
}

void Graphics_D3D9_Batch_ResetFinish() {
    D3D9_VERTEX_BATCH& b = g_D3D9Batch;
    if (D3D9Api_D3DObject_Exists() && !g_D3D9.sceneOpen) {
        D3D9Api_Device_BeginScene();
        g_D3D9.sceneOpen = 1;
        g_D3D9DrawMode.drawFlags = 0;
    }
    // One point at (0, 0) stays pending until the next flush or restart draws it.
    b.is3D = 0;
    b.primitiveType = win::D3DPT_POINTLIST;
    Empty();
    uint8_t* v = b.write;
    const float zero = 0.0f;
    std::memcpy(v, &zero, 4);
    std::memcpy(v + 4, &zero, 4);
    std::memcpy(v + 8, &zero, 4);
    b.write += g_D3D9BatchKinds[Row()].stride;
    b.count = 1;
}

int Graphics_D3D9_CalibrateRasterOffset() {
    Graphics_D3D9_StateCache_ReapplyAll();
    g_D3D9RowStartOffset = -0.5f;
    g_D3D9RowEndOffset = -0.5f;
    // A white disc of radius 10 whose row 16 should cover x = 6 to 26; the test area is cleared
    // with the background colour after each look. A pixel left as it was reads the background
    // colour (the read-back gives 0xFFRRGGBB), so that is what "not covered" compares with.
    const GRAPHICS_STATE& g = g_Graphics;
    const uint32_t background = MakeScreenColor(g.backgroundRed, g.backgroundGreen, g.backgroundBlue);
    const uint32_t backgroundBits =
        static_cast<uint32_t>(g.backgroundRed & 0xFF) << 16 | static_cast<uint32_t>(g.backgroundGreen & 0xFF) << 8 |
        static_cast<uint32_t>(g.backgroundBlue & 0xFF);
    const auto covered = [backgroundBits](int pixel) {
        return pixel != -1 && (static_cast<uint32_t>(pixel) & 0xFFFFFF) != backgroundBits;
    };
    const auto measure = [&](bool* left, bool* right) {
        PaintCircle(16, 16, 10, MakeScreenColor(255, 255, 255), 1, 1);
        *left = covered(ReadDrawTargetPixel(5, 16));
        *right = covered(ReadDrawTargetPixel(26, 16));
        PaintRectangle(5, 5, 28, 28, background, 1);
    };
    bool left = false, right = false;
    measure(&left, &right);
    if (!left && right) return 0;
    g_D3D9RowStartOffset = -0.1f;
    measure(&left, &right);
    if (left || !right) g_D3D9RowStartOffset = 0.0f;
    return 0;
}

}  // namespace Kovra
