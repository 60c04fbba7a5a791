// The little of GDI that the window code calls: the screen's device context and its depth, stock
// brushes and filling a rectangle of a window.
#pragma once

#include "Platform/User/User.h"

namespace win {

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;

// GetDC(null) is the screen; a window's context draws into its client area.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// BITSPIXEL is the desktop's bytes per pixel × 8 (an X11 desktop of 32-bit pixels reports 24
// bits of colour, which is not the storage size); PLANES is 1.
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetStockObject(int object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

struct BITMAPINFO;

// Shows a top-down 16-bit (RGB565) or 32-bit (XRGB8888) bit-field DIB in a window: the source
// rectangle into the destination rectangle, scaled by nearest pixel when the sizes differ. The
// rows drawn, 0 for anything else. SetDIBitsToDevice and StretchDIBits come here for a
// window's context.
int DrawDibToWindow(HWND window, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                    int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info);

namespace test {
// The window's client pixels as 0x00RRGGBB, row by row (width x height values); false when the
// window shows nothing of that size.
bool ReadWindowPixels(HWND window, uint32_t* out, int width, int height);
// Forces the desktop depth that GetDeviceCaps and the current display settings report (0: the
// real one).
void SetDesktopBitsPerPixel(int bits);
}  // namespace test

}  // namespace win
