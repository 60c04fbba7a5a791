// The software renderer's presentation: the back screen shown in the window (or on the display
// in full screen) through GDI, after the paced vertical-blank wait.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/Software/SoftwareRenderer.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Dib.h"
#include "Platform/Gdi/Gdi.h"

#include <cstring>

namespace Kovra {

// Shows the back screen by describing its pixels to GDI as a bitmap, without an intermediate copy,
// and then copying or stretching them to the window's device context. In a window the choice is
// fixed doubling, a one-to-one copy or a stretch to the scaled size; in full screen scalingMode
// decides. The blank wait comes just before the transfer, and a frame that cannot be shown is
// skipped with 0.
int Graphics_Soft_PresentFrame() {
    const MEMIMG& back = g_Graphics.backScreen;
    if (!MemImg_IsValid(&back) || !MemImg_IsValid(&g_Graphics.auxScreen)) return 0;
    const bool windowed = Window_IsWindowed() != 0;
    int destW = g_Graphics.screenWidth, destH = g_Graphics.screenHeight;
    if (windowed) {
        const double scale = Window_GetDisplayScale(nullptr, nullptr);
        // The fraction is cut off: a width of 640 at scale 1.5 gives 960.
        destW = static_cast<int>(g_Graphics.windowScreenWidth * scale);
        destH = static_cast<int>(g_Graphics.windowScreenHeight * scale);
    }
    if (!g_Graphics.noVSyncWait) DDraw7Api_WaitVBlankPaced();

    const PIXEL_FORMAT* format = back.body->format;
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    // GDI works out the row length from the width, so the width comes from the pitch and counts
    // any padding as pixels: 2560 / 4 = 640. The blits below still read only the screen's own
    // width.
    info.bmiHeader.biWidth = back.body->pitch / format->bytesPerPixel;
    // A negative height marks the rows as top-down; a positive one would show the picture upside
    // down.
    info.bmiHeader.biHeight = -g_Graphics.screenHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = format->bitsPerPixel;
    info.bmiHeader.biCompression = win::BI_BITFIELDS;
    const uint32_t masks[3] = {format->redMask, format->greenMask, format->blueMask};
    // With BI_BITFIELDS, GDI reads the red, green and blue masks, in this order, from where a
    // palette would start.
    std::memcpy(info.bmiColors, masks, sizeof masks);

    const win::HWND window = Window_GetDrawTargetWindow();
    win::HDC dc = window ? win::GetDC(window) : nullptr;
    if (!dc) return 0;
    const int w = g_Graphics.screenWidth, h = g_Graphics.screenHeight;
    const void* bits = back.pixels;
    if (windowed && g_Graphics.doubling320) {
        // The sizes are fixed here, so the display scale has no effect on a doubled picture.
        win::StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, bits, &info, win::DIB_RGB_COLORS, win::SRCCOPY);
    } else if (!windowed) {
        // One black frame per present, so that the next ten presents after a mode change paint it.
        if (g_Graphics.blackFrameCount > 0) {
            --g_Graphics.blackFrameCount;
            Window_Layout_SetPosition(0, 0);
            // Black covers the whole display mode, including parts the picture drawn next does not
            // reach.
            const win::RECT all{0, 0, g_Graphics.chosenMode.width, g_Graphics.chosenMode.height};
            win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
        }
        // Mode 0 copies unscaled to the top left, and 1 and 2 stretch into the letterbox. Another
        // value draws no picture.
        if (g_Graphics.scalingMode == 0) {
            win::SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits, &info, win::DIB_RGB_COLORS);
        } else if (g_Graphics.scalingMode == 1 || g_Graphics.scalingMode == 2) {
            Graphics_UpdateFullScreenViewRect();
            const win::RECT& box = g_Graphics.letterbox;
            win::StretchDIBits(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, 0, 0, w, h, bits,
                               &info, win::DIB_RGB_COLORS, win::SRCCOPY);
        }
    } else if (destW == w && destH == h) {
        win::SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits, &info, win::DIB_RGB_COLORS);
    } else {
        win::StretchDIBits(dc, 0, 0, destW, destH, 0, 0, w, h, bits, &info, win::DIB_RGB_COLORS, win::SRCCOPY);
    }
    // Every branch must arrive here, since the device context has to be given back.
    win::ReleaseDC(window, dc);
    return 0;
}

}  // namespace Kovra
