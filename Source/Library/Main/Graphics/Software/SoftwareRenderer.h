// The software renderer's rows of the renderer table: each takes the row's parameters and draws
// with the blitters into the current software target (the mask screen while a mask is on), or
// keeps the software draw state. Every row answers as its row of the operation list describes.
#pragma once

#include "Main/Graphics/Graphics.h"

namespace Kovra {

struct GRAPH_FILTER_JOB;
struct GRAPH_FILTER_PARAMS;

// Image draws: the graph's picture and the blend image handed to one blitter; -1 without a
// target or a picture. The float corners and the pixel-exact flag are the hardware renderers'.
int Graphics_Soft_DrawImage(int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent,
                            int pixelExact);
int Graphics_Soft_DrawImageStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                     GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int pixelExact);
// About the truncated float centre.
int Graphics_Soft_DrawImageRotated(int x, int y, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph,
                                   GRAPH_ENTRY* blend, int transparent, int mirror, int pixelExact);
// The picture onto four truncated corners as two textured triangles: corner 1 takes the
// picture's top left, 2 its top right, 3 its bottom left, 4 its bottom right.
int Graphics_Soft_DrawImageQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);

// Shapes; -1 without a target.
int Graphics_Soft_FillRect(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Soft_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Soft_DrawCircle(int x, int y, int radius, uint32_t color, int fill);
// Rows of a ring of the given thickness about the radius, one line per span; -1 when the span
// buffer cannot grow.
int Graphics_Soft_DrawRing(int x, int y, int radius, uint32_t color, int thickness);
// The draw target (or the rectangle of it) filled with the background colour; -1 without one.
int Graphics_Soft_ClearTarget(const win::RECT* rect);

// Block-compressed pictures are expanded before the transfer; 0.
int Graphics_Soft_CheckTransferConversion(GRAPH_IMAGE* image, int colorBlockKind, int* expandColor, int alphaBlockKind,
                                          int* expandAlpha);
// The source rectangle into the graph's picture at (x, y) (graph coordinates, or the picture's
// own with wholePicture), clipped to it, the palette's key index found again; -1 when clipped to
// nothing or the load fails.
int Graphics_Soft_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color,
                                BaseImage* alpha, int alphaFromColor, int transparentToAlpha, int wholePicture,
                                int reserved, int loaderThread);
// The rectangle of the source graph's picture (the back screen without one) copied into the
// destination's; -1 without either picture.
int Graphics_Soft_CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID sourceHandle,
                                    int sourceSurface, intptr_t reserved1, intptr_t reserved2, int x1, int y1, int x2,
                                    int y2, int x, int y);

// The draw target's raw pixel (16 or 32 bits), -1 outside its picture.
int Graphics_Soft_ReadTargetPixel(int x, int y);
// The rectangle of the graph's picture (the back screen for a screen) described in *out; a lock
// that may write marks the picture changed. -1 without a picture.
int Graphics_Soft_LockTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID graphHandle, GRAPH_ENTRY* graph,
                                 int surface, int readOnly, int piece);
// The back screen shown in the window through GDI (in full screen on the display); 0.
int Graphics_Soft_PresentFrame();

// The new draw target's picture becomes the software target (the back screen for a screen); its
// run table and premultiplied copy are stale from now on.
int Graphics_Soft_SetRenderTarget(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph,
                                  SHADOWMAP_ENTRY* newShadow, SHADOWMAP_ENTRY* oldShadow);
// The blend graph's picture becomes the blend image (kind 1 with its border parameter and range).
int Graphics_Soft_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters);

// The mask screen: a software picture of the mask buffer's size, made once; the one of a smaller
// buffer is copied into a larger one; the draw hooks copy the target to it and compose it back
// where the mask lets through.
int Graphics_Soft_Mask_DetachSurfaces();
int Graphics_Soft_Mask_CreateSurfaces(int width, int height);
int Graphics_Soft_Mask_FinishSurfaces(int oldWidth, int oldHeight);
int Graphics_Soft_Mask_BeginDraw(const win::RECT* rect);
int Graphics_Soft_Mask_EndDraw(const win::RECT* rect);
int Graphics_Soft_Mask_SelectDrawTarget();

// An image filter runs in one pass straight into the destination.
int Graphics_Soft_Filter_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS* params);

}  // namespace Kovra
