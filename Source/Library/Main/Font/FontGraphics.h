// What the font system asks of the graphics core and the software blitter, in one place, so the
// text code reads the same whichever renderer is active and tests can point the software path
// at pictures of their own.
#pragma once

#include "Main/Handle/Handle.h"
#include "Main/MemImg/MemImg.h"

#include <cstdint>

namespace Kovra {

int FontGfx_DeviceIsReady();
int FontGfx_HardwareActive();
int FontGfx_ColorBits();
int FontGfx_ScreenSize(int* width, int* height);
int FontGfx_MaxTextureSize();
// A blank cache graph (white, alpha per pixel for antialiased fonts), kept when all graphs go.
HANDLE_ID FontGfx_CreateCacheGraph(int width, int height, int alpha, int textureBits, int loaderThread);
HANDLE_ID FontGfx_CreateRegionGraph(int x, int y, int width, int height, HANDLE_ID source, int loaderThread);
int FontGfx_WatchGraphLoss(HANDLE_ID graph, int* lost);
int FontGfx_QueryTextureSize(HANDLE_ID graph, int* width, int* height);
int FontGfx_QueryGraphSize(HANDLE_ID graph, int* width, int* height);
int FontGfx_TransferRect(BaseImage* image, int x, int y, int width, int height, HANDLE_ID graph);
int FontGfx_ReleaseGraph(HANDLE_ID graph);
// The 128 picture graphs of the built-in font from a picture file in memory; -1 when none made.
int FontGfx_CreateDividedGraphs(const void* file, int64_t size, HANDLE_ID* graphs);

// The texture path's blits with the bright colour.
uint32_t FontGfx_GetBright();
void FontGfx_SetBright(uint32_t packed);
int FontGfx_GetWipeGraph(HANDLE_ID* graph, int* parameter, int* range);
void FontGfx_SelectWipeGraph(HANDLE_ID graph, int parameter, int range);
void FontGfx_BlitGraph(int x, int y, HANDLE_ID graph);
void FontGfx_BlitGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, HANDLE_ID graph);

// The software path: the draw target and its state, the two font work images, the plain blit.
MEMIMG* FontGfx_SoftTarget();
MEMIMG* FontGfx_SoftBlendImage();
MEMIMG* FontGfx_WorkImage(int alpha);
int FontGfx_DrawAreaEmpty();
win::RECT FontGfx_GetDrawArea();
void FontGfx_SetDrawArea(const win::RECT& area);
int FontGfx_BlendMode(int* parameter);
int FontGfx_CanSubtractBlend();
// A picture character on the software path: the graph's picture, clipped, tinted by the text
// colour's channels, its transparent colour left out.
void FontGfx_DrawPicture(MEMIMG* target, const win::RECT& clip, HANDLE_ID graph, int x, int y, const int* rgb);
int FontGfx_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend);
int FontGfx_MaskInUse();
void FontGfx_MaskBegin(const win::RECT& rect);
void FontGfx_MaskEnd(const win::RECT& rect);
void FontGfx_SubBlendBegin(const win::RECT& rect);
void FontGfx_SubBlendEnd(const win::RECT& rect);

namespace test {
// Lets a test draw the software path into its own picture: the draw target, and the work images
// (one without, one with alpha); null pictures put the seam back as it was.
void FontGfx_SetSoftTarget(MEMIMG* target, MEMIMG* work, MEMIMG* workAlpha);
void FontGfx_SetColorBits(int bits);  // 0: the screen's
// Forces the hardware-active flag on (a texture cache is tried) or leaves it to the graphics
// core (0), and the maximum texture size (0: the device's).
void FontGfx_SetHardwareActive(int active, int maxTexture);
}  // namespace test

}  // namespace Kovra
