// Presentation: the on-screen log console drawn over the finished frame, then the back screen
// shown in the window (or on the display in full screen) through GDI, or through the hardware
// renderer's own presentation.
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/LogConsole.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Dib.h"
#include "Platform/Gdi/Gdi.h"

#include <cstring>

namespace Kovra {

namespace {

int g_flushCount = 0;

// The console over the whole screen in blend mode 0 and white, the caller's settings put back.
void DrawConsole() {
    const win::RECT area = g_Graphics.drawArea;
    const int mode = g_Graphics.blendMode, parameter = g_Graphics.blendParameter;
    const uint32_t bright = g_Graphics.brightColor;
    SetClipRectangle(0, 0, g_Graphics.screenWidth, g_Graphics.screenHeight);
    ChangeBlendMode(BLENDING_REPLACE, 0);
    ChangeBrightColor(255, 255, 255);
    g_Graphics.consoleDrawing = 1;
    Log_Console_Draw();
    g_Graphics.consoleDrawing = 0;
    SetClipRectangle(area.left, area.top, area.right, area.bottom);
    ChangeBlendMode(mode, parameter);
    ChangeBrightColor((bright >> 16) & 0xFF, (bright >> 8) & 0xFF, bright & 0xFF);
}

int PresentSoftware() {
    const MEMIMG& back = g_Graphics.backScreen;
    if (!MemImg_IsValid(&back) || !MemImg_IsValid(&g_Graphics.auxScreen)) return 0;
    const bool windowed = Window_IsWindowed() != 0;
    int destW = g_Graphics.screenWidth, destH = g_Graphics.screenHeight;
    if (windowed) {
        const double scale = Window_GetDisplayScale(nullptr, nullptr);
        destW = static_cast<int>(g_Graphics.windowScreenWidth * scale);
        destH = static_cast<int>(g_Graphics.windowScreenHeight * scale);
    }
    if (!g_Graphics.noVSyncWait) DDraw7Api_WaitVBlankPaced();

    const PIXEL_FORMAT* format = back.body->format;
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = back.body->pitch / format->bytesPerPixel;
    info.bmiHeader.biHeight = -g_Graphics.screenHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = format->bitsPerPixel;
    info.bmiHeader.biCompression = win::BI_BITFIELDS;
    const uint32_t masks[3] = {format->redMask, format->greenMask, format->blueMask};
    std::memcpy(info.bmiColors, masks, sizeof masks);

    const win::HWND window = Window_GetDrawTargetWindow();
    win::HDC dc = window ? win::GetDC(window) : nullptr;
    if (!dc) return 0;
    const int w = g_Graphics.screenWidth, h = g_Graphics.screenHeight;
    const void* bits = back.pixels;
    if (windowed && g_Graphics.doubling320) {
        win::StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, bits, &info, win::DIB_RGB_COLORS, win::SRCCOPY);
    } else if (!windowed) {
        // One black frame per present, so that the next ten presents after a mode change paint it.
        if (g_Graphics.blackFrameCount > 0) {
            --g_Graphics.blackFrameCount;
            Window_Layout_SetPosition(0, 0);
            const win::RECT all{0, 0, g_Graphics.chosenMode.width, g_Graphics.chosenMode.height};
            win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
        }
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
    win::ReleaseDC(window, dc);
    return 0;
}

}  // namespace

int Graphics_PresentBackScreen() {
    if (g_Graphics.hardwareActive) return Graphics_Device_PresentFrame();
    return PresentSoftware();
}

int Graphics_PresentFrame() {
    // A present from inside the console's own drawing does nothing.
    if (g_Graphics.consoleDrawing) return 0;
    if (!g_SystemRun.started || !g_Graphics.initialised || System_QuitFlag_Get()) return -1;
    // The flag is raised only for the present itself, so that no early return leaves it set.
    g_Graphics.presenting = 1;
    if (g_Graphics.maskDrawOpen) {
        if (g_Mask.effective) Mask_EndDraw(g_Graphics.drawArea.left, g_Graphics.drawArea.top,
                                           g_Graphics.drawArea.right, g_Graphics.drawArea.bottom);
        g_Graphics.maskDrawOpen = 0;
    }
    if (Log_Console_HasText()) DrawConsole();
    const int result = Graphics_PresentBackScreen();
    g_Graphics.presenting = 0;
    return result;
}

int PresentScreen() { return Graphics_PresentFrame(); }

int PresentScreenFlush() {
    ++g_flushCount;
    if (g_Graphics.hardwareActive) Graphics_Device_PrepareSubBackBuffer(0);
    return Graphics_PresentFrame();
}

int QueryGdiCompatible() { return g_Graphics.useGdi; }

int SetGdiCompatible(int flag) {
    g_Graphics.useGdi = flag;
    // Direct3D 9's dialog-box mode follows the flag: off, and on again when it is set.
    if (g_Graphics.hardwareActive && g_Graphics.rendererChoice == GRAPHICS_API_D3D9 && Graphics_Device_IsReady() > 0) {
        Graphics_Device_SetDialogBoxMode(0);
        if (flag) Graphics_Device_SetDialogBoxMode(1);
    }
    return 0;
}

namespace test {
int Graphics_FlushCount() { return g_flushCount; }
}  // namespace test

}  // namespace Kovra
