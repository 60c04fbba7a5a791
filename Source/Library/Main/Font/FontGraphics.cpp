// The font system's calls into the graphics core and the software blitter. The texture path
// (fonts get texture caches under a hardware renderer) uploads its cells with
// Graphics_TransferBaseImageRect, draws glyphs with BlitGraph and BlitGraphRegion and emulates
// subtractive blending where the device lacks it.
#include "Main/Font/FontGraphics.h"

#include "Kovra.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Mask/Mask.h"
#include "Main/MemImgDraw/MemImgDraw.h"

namespace Kovra {

namespace {
// Passes the font system's requests on to the graphics core and the software blitter, and decides
// which of their two sets of drawing state answers. With a test target set, the draw area, bright
// colour and blend mode are read from g_SoftDrawState and the work images from the test's own;
// otherwise they come from g_Graphics. The setters for area and bright colour always reach the
// blitter, and the core only without a test target. Callers such as Font_Text_DrawSoftware read
// area and colour, change them for one blit and put them back.
MEMIMG* g_testTarget;
// Slot 0 is the image without alpha, slot 1 the one with it.
MEMIMG* g_testWork[2];
int g_forcedColorBits;
// Negative means not forced, since 0 is a real value of the flag; the two neighbouring overrides
// use 0 for that.
int g_forcedHardware = -1;
int g_forcedMaxTexture;

// Null when the handle has no graph entry; the caller must also check that the image is valid.
MEMIMG* GraphImage(HANDLE_ID graph) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    return entry ? Graphics_Graph_SoftwareImage(entry) : nullptr;
}
}  // namespace

int FontGfx_DeviceIsReady() { return Graphics_Device_IsReady() != 0; }
int FontGfx_HardwareActive() { return g_forcedHardware >= 0 ? g_forcedHardware : g_Graphics.hardwareActive; }
int FontGfx_ColorBits() { return g_forcedColorBits ? g_forcedColorBits : QueryColorBits(); }
// Each side falls back on its own: a width of 0 with a height of 720 gives 640 × 720.
int FontGfx_ScreenSize(int* width, int* height) {
    *width = g_Graphics.screenWidth > 0 ? g_Graphics.screenWidth : 640;
    *height = g_Graphics.screenHeight > 0 ? g_Graphics.screenHeight : 480;
    return 0;
}
// A forced size wins even over a smaller device limit; 4096 stands in while the core has no
// positive value.
int FontGfx_MaxTextureSize() {
    if (g_forcedMaxTexture) return g_forcedMaxTexture;
    return g_Graphics.maxTextureSize > 0 ? g_Graphics.maxTextureSize : 4096;
}

// Without alpha the graph is made with 16 bits whatever textureBits says.
HANDLE_ID FontGfx_CreateCacheGraph(int width, int height, int alpha, int textureBits, int loaderThread) {
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_Init(&settings, alpha ? textureBits : 16, alpha, alpha ? 0 : 1);
    settings.keep = 1;
    int hardware = g_Graphics.hardwareActive;
    // The creation reads its renderer from global state, so the flag is raised just for this call
    // and put back whether or not a graph was made. Under a forced flag the core's own value stays
    // as it is.
    if (g_forcedHardware < 0) g_Graphics.hardwareActive = 1;
    HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, width, height, 0, 0, 0, loaderThread);
    g_Graphics.hardwareActive = hardware;
    return graph;
}
HANDLE_ID FontGfx_CreateRegionGraph(int x, int y, int width, int height, HANDLE_ID source, int loaderThread) {
    return Graphics_NewRegionGraph(x, y, width, height, source, loaderThread);
}
int FontGfx_WatchGraphLoss(HANDLE_ID graph, int* lost) { return WatchGraphLoss(graph, lost); }
int FontGfx_QueryTextureSize(HANDLE_ID graph, int* width, int* height) {
    return QueryGraphTextureSize(graph, width, height);
}
int FontGfx_QueryGraphSize(HANDLE_ID graph, int* width, int* height) { return QueryGraphSize(graph, width, height); }
// The rectangle of the cache image into the cache graph at the same place, with the
// transparent-colour flag of the graph-creation defaults.
int FontGfx_TransferRect(BaseImage* image, int x, int y, int width, int height, HANDLE_ID graph) {
    // Right and bottom are exclusive: x 32 and width 16 cover columns 32 to 47.
    const win::RECT source{x, y, x + width, y + height};
    return Graphics_TransferBaseImageRect(image, nullptr, &source, x, y, graph, g_Graphics.createDefaults.useTransparent, 0);
}
int FontGfx_ReleaseGraph(HANDLE_ID graph) { return ReleaseGraph(graph); }

// 128 graphs of 8 × 16 cut from the picture (16 across, 8 down), magenta left out.
int FontGfx_CreateDividedGraphs(const void* file, int64_t size, HANDLE_ID* graphs) {
    // Filled first, so that after an early return too no slot holds an unset value;
    // Font_BuiltIn_MakeDefault and Font_BuiltIn_Release both test for -1.
    for (int i = 0; i < 128; i++) graphs[i] = -1;
    // The loader takes the size as an int, so a larger one is refused rather than cut.
    if (size <= 0 || size > INT32_MAX) return -1;
    int red, green, blue;
    QueryTransparentColor(&red, &green, &blue);
    // The transparent colour is a global setting: it is changed only around the load and restored
    // on failure as well.
    ChangeTransparentColor(255, 0, 255);
    // 16 pieces of 8 pixels across and 8 of 16 down take up 128 × 128 pixels of the picture.
    const int result = Graphics_CreateDividedGraphsFromMemory(file, static_cast<int>(size), 128, 16, 8, 8, 16, graphs,
                                                              0, nullptr, 0);
    ChangeTransparentColor(red, green, blue);
    return result;
}

// Only the low 24 bits count, here and in the setter, so a saved value can be handed straight
// back.
uint32_t FontGfx_GetBright() { return (g_testTarget ? g_SoftDrawState.brightColor : g_Graphics.brightColor) & 0xFFFFFF; }
void FontGfx_SetBright(uint32_t packed) {
    if (!g_testTarget) Graphics_SetBrightPacked(packed & 0xFFFFFF);
    MemImg_SetBrightColor(packed & 0xFFFFFF);
}
// Gives the three values in the order FontGfx_SelectWipeGraph takes them, so a caller can save and
// restore the selection.
int FontGfx_GetWipeGraph(HANDLE_ID* graph, int* parameter, int* range) {
    *graph = g_Graphics.blendGraph;
    *parameter = g_Graphics.wipeParameter;
    *range = g_Graphics.wipeRange;
    return 0;
}
void FontGfx_SelectWipeGraph(HANDLE_ID graph, int parameter, int range) { SelectWipeGraph(graph, parameter, range); }
void FontGfx_BlitGraph(int x, int y, HANDLE_ID graph) { BlitGraph(x, y, graph, 1); }
void FontGfx_BlitGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, HANDLE_ID graph) {
    BlitGraphRegion(x, y, sourceX, sourceY, width, height, graph, 1, 0);
}

// Null when there is no valid target; Font_Text_DrawSoftware then draws nothing and reports
// success.
MEMIMG* FontGfx_SoftTarget() {
    if (g_testTarget) return g_testTarget;
    MEMIMG* target = g_Graphics.softTarget;
    return target && MemImg_IsValid(target) ? target : nullptr;
}
MEMIMG* FontGfx_SoftBlendImage() { return g_testTarget ? nullptr : g_Graphics.blendImage; }
MEMIMG* FontGfx_WorkImage(int alpha) {
    if (g_testTarget) return g_testWork[alpha ? 1 : 0];
    // The core holds these images as members, so their address is never null and only the validity
    // test tells whether one can be used.
    MEMIMG* work = alpha ? &g_Graphics.fontWorkAlpha : &g_Graphics.fontWork;
    return MemImg_IsValid(work) ? work : nullptr;
}
int FontGfx_DrawAreaEmpty() {
    const win::RECT a = FontGfx_GetDrawArea();
    return a.right <= a.left || a.bottom <= a.top;
}
win::RECT FontGfx_GetDrawArea() { return g_testTarget ? g_SoftDrawState.drawArea : g_Graphics.drawArea; }
void FontGfx_SetDrawArea(const win::RECT& area) {
    if (!g_testTarget) {
        g_Graphics.drawArea = area;
        // The core keeps emptiness as a flag of its own, which must change together with the area.
        g_Graphics.drawAreaEmpty = area.right <= area.left || area.bottom <= area.top;
    }
    MemImg_SetDrawArea(&area);
}
int FontGfx_BlendMode(int* parameter) {
    if (g_testTarget) {
        if (parameter) *parameter = g_SoftDrawState.blendParameter;
        return static_cast<int>(g_SoftDrawState.blendMode);
    }
    if (parameter) *parameter = g_Graphics.blendParameter;
    return g_Graphics.blendMode;
}
// Also true without hardware rendering. Font_Text_Draw brackets its text with the subtract
// emulation only when this is 0.
int FontGfx_CanSubtractBlend() { return g_Graphics.subtractBlend || !g_Graphics.hardwareActive; }

// The clip must lie within the target, because nothing here checks the target's size. Channels of
// rgb run from 0 to 255, and 255 leaves the picture's channel unchanged.
void FontGfx_DrawPicture(MEMIMG* target, const win::RECT& clip, HANDLE_ID graph, int x, int y, const int* rgb) {
    MEMIMG* picture = GraphImage(graph);
    // Pixels are not converted between formats, so a picture of another colour kind is left out.
    if (!picture || !MemImg_IsValid(picture) || picture->body->colorKind != target->body->colorKind) return;
    win::RECT dest = Math_Rect_FromSize(x, y, picture->width, picture->height);
    Math_Rect_Clip(&dest, &clip);
    const bool wide = target->body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
    const uint32_t transparent = picture->body->transparentColor;
    for (int py = dest.top; py < dest.bottom; py++) {
        const uint8_t* src = picture->pixels + static_cast<ptrdiff_t>(py - y) * picture->body->pitch;
        uint8_t* row = target->pixels + static_cast<ptrdiff_t>(py) * target->body->pitch;
        for (int px = dest.left; px < dest.right; px++) {
            // Taken from the unclipped x, so clipping does not shift the picture: with x = -3 and
            // a clip starting at 0, the first pixel drawn is source column 3.
            int sx = px - x;
            if (wide) {
                uint32_t v = reinterpret_cast<const uint32_t*>(src)[sx];
                // The top byte is no part of the colour and is ignored in the comparison.
                if ((v & 0xFFFFFF) == (transparent & 0xFFFFFF)) continue;
                // Scales with rounding down: a channel of 200 under a text channel of 128 gives
                // 25600 / 255 = 100.
                uint32_t r = (v >> 16 & 0xFF) * static_cast<uint32_t>(rgb[0]) / 255;
                uint32_t g = (v >> 8 & 0xFF) * static_cast<uint32_t>(rgb[1]) / 255;
                uint32_t b = (v & 0xFF) * static_cast<uint32_t>(rgb[2]) / 255;
                // The target's top byte is kept; only the three colour channels are replaced.
                uint32_t* d = reinterpret_cast<uint32_t*>(row) + px;
                *d = (*d & 0xFF000000) | r << 16 | g << 8 | b;
            } else {
                // Every other colour kind is handled as 16 bits with 5, 6 and 5 bits per channel.
                // A green of 63 under 128 becomes 31.
                uint16_t v = reinterpret_cast<const uint16_t*>(src)[sx];
                if (v == static_cast<uint16_t>(transparent)) continue;
                uint32_t r = (v >> 11 & 31u) * static_cast<uint32_t>(rgb[0]) / 255;
                uint32_t g = (v >> 5 & 63u) * static_cast<uint32_t>(rgb[1]) / 255;
                uint32_t b = (v & 31u) * static_cast<uint32_t>(rgb[2]) / 255;
                reinterpret_cast<uint16_t*>(row)[px] = static_cast<uint16_t>(r << 11 | g << 5 | b);
            }
        }
    }
    MemImg_MarkPixelsChanged(target);
}

int FontGfx_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend) {
    MemImgDraw_PlainBlt(destination, source, x, y, transparent, blend);
    MemImg_MarkPixelsChanged(destination);
    return 0;
}
int FontGfx_MaskInUse() { return Mask_GetUseFlag(); }
// Begin and end are called with the same rectangle. Font_Text_Draw keeps the subtract pair inside
// the mask pair.
void FontGfx_MaskBegin(const win::RECT& r) { Mask_BeginDraw(r.left, r.top, r.right, r.bottom); }
void FontGfx_MaskEnd(const win::RECT& r) { Mask_EndDraw(r.left, r.top, r.right, r.bottom); }
void FontGfx_SubBlendBegin(const win::RECT& r) { Graphics_SubBlendEmulation_Begin(&r); }
void FontGfx_SubBlendEnd(const win::RECT& r) { Graphics_SubBlendEmulation_End(&r); }

namespace test {
// The target alone switches the test state on; with a null target the work images given here are
// not used.
void FontGfx_SetSoftTarget(MEMIMG* target, MEMIMG* work, MEMIMG* workAlpha) {
    g_testTarget = target;
    g_testWork[0] = work;
    g_testWork[1] = workAlpha;
}
void FontGfx_SetColorBits(int bits) { g_forcedColorBits = bits; }
void FontGfx_SetHardwareActive(int active, int maxTexture) {
    // An inactive flag is stored as -1, which hands the choice back to the core rather than
    // forcing hardware off.
    g_forcedHardware = active ? 1 : -1;
    g_forcedMaxTexture = maxTexture;
}
}  // namespace test

}  // namespace Kovra
