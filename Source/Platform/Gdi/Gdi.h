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

namespace test {
// Forces the desktop depth GetDeviceCaps reports (0: the real one).
void SetDesktopBitsPerPixel(int bits);
}  // namespace test

}  // namespace win
