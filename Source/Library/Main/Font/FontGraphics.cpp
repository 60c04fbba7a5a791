// The font system's calls into the graphics core and the software blitter. Graph creation and
// blits need the graphics core's graphs, which are not built yet: they fail here, so fonts keep
// software caches and the built-in font's pictures cannot be made. The software path draws into
// the software draw state's target once one is set.
#include "Main/Font/FontGraphics.h"

#include "Main/Windows/SystemWinPending.h"

namespace Kovra {

namespace {
MEMIMG* g_softTarget;
MEMIMG* g_workImages[2];
int g_forcedColorBits;
int g_hardwareActive;
int g_maxTexture = 4096;
}  // namespace

// No hardware renderer exists on this build, so drawing may always go on.
int FontGfx_DeviceIsReady() { return 1; }
int FontGfx_HardwareActive() { return g_hardwareActive; }
int FontGfx_ColorBits() { return g_forcedColorBits ? g_forcedColorBits : QueryColorBits(); }
int FontGfx_ScreenSize(int* width, int* height) { return Graphics_QueryWindowScreenSize(width, height); }
int FontGfx_MaxTextureSize() { return g_maxTexture; }

HANDLE_ID FontGfx_CreateCacheGraph(int, int, int, int, int) { return -1; }
HANDLE_ID FontGfx_CreateRegionGraph(int, int, int, int, HANDLE_ID, int) { return -1; }
int FontGfx_WatchGraphLoss(HANDLE_ID, int* lost) {
    if (lost) *lost = 0;
    return -1;
}
int FontGfx_QueryTextureSize(HANDLE_ID, int*, int*) { return -1; }
int FontGfx_QueryGraphSize(HANDLE_ID, int*, int*) { return -1; }
int FontGfx_TransferRect(BaseImage*, int, int, int, int, HANDLE_ID) { return -1; }
int FontGfx_ReleaseGraph(HANDLE_ID graph) { return Handle_Entry_Delete(graph); }
int FontGfx_CreateDividedGraphs(const void*, int64_t, HANDLE_ID* graphs) {
    for (int i = 0; i < 128; i++) graphs[i] = -1;
    return -1;
}

uint32_t FontGfx_GetBright() { return g_SoftDrawState.brightColor & 0xFFFFFF; }
void FontGfx_SetBright(uint32_t packed) { MemImg_SetBrightColor(packed & 0xFFFFFF); }
int FontGfx_GetWipeGraph(HANDLE_ID* graph, int* parameter, int* range) {
    *graph = -1;
    *parameter = *range = 0;
    return 0;
}
void FontGfx_SelectWipeGraph(HANDLE_ID, int, int) {}
void FontGfx_BlitGraph(int, int, HANDLE_ID) {}
void FontGfx_BlitGraphRegion(int, int, int, int, int, int, HANDLE_ID) {}

MEMIMG* FontGfx_SoftTarget() { return g_softTarget; }
MEMIMG* FontGfx_SoftBlendImage() { return nullptr; }
MEMIMG* FontGfx_WorkImage(int alpha) { return g_workImages[alpha ? 1 : 0]; }
int FontGfx_DrawAreaEmpty() {
    const win::RECT& a = g_SoftDrawState.drawArea;
    return a.right <= a.left || a.bottom <= a.top;
}
win::RECT FontGfx_GetDrawArea() { return g_SoftDrawState.drawArea; }
void FontGfx_SetDrawArea(const win::RECT& area) { MemImg_SetDrawArea(&area); }
int FontGfx_BlendMode(int* parameter) {
    if (parameter) *parameter = g_SoftDrawState.blendParameter;
    return static_cast<int>(g_SoftDrawState.blendMode);
}
int FontGfx_CanSubtractBlend() { return 1; }
// Graphs have no pictures yet: picture characters draw nothing on the software path.
void FontGfx_DrawPicture(MEMIMG*, const win::RECT&, HANDLE_ID, int, int, const int*) {}
// The plain software blit is not built yet: nothing is drawn.
int FontGfx_PlainBlt(MEMIMG*, MEMIMG*, int, int, int, MEMIMG*) { return -1; }
int FontGfx_MaskInUse() { return Mask_GetUseFlag(); }
void FontGfx_MaskBegin(const win::RECT&) {}
void FontGfx_MaskEnd(const win::RECT&) {}
void FontGfx_SubBlendBegin(const win::RECT&) {}
void FontGfx_SubBlendEnd(const win::RECT&) {}

namespace test {
void FontGfx_SetSoftTarget(MEMIMG* target, MEMIMG* work, MEMIMG* workAlpha) {
    g_softTarget = target;
    g_workImages[0] = work;
    g_workImages[1] = workAlpha;
}
void FontGfx_SetColorBits(int bits) { g_forcedColorBits = bits; }
void FontGfx_SetHardwareActive(int active, int maxTexture) {
    g_hardwareActive = active;
    g_maxTexture = maxTexture;
}
}  // namespace test

}  // namespace Kovra
