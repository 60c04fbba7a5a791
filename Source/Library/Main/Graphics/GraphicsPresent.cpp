// Presentation: the on-screen log console drawn over the finished frame, then the frame shown
// through the renderer's presentation (the software renderer's shows the back screen by GDI).
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/LogConsole.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/SystemWin.h"
#include "Main/System/WindowState.h"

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

}  // namespace

int Graphics_PresentBackScreen() { return Graphics_Renderer_Current()->Device_PresentFrame(); }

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
    Graphics_Device_PrepareSubBackBuffer(0);
    return Graphics_PresentFrame();
}

int QueryGdiCompatible() { return g_Graphics.useGdi; }

int SetGdiCompatible(int flag) {
    g_Graphics.useGdi = flag;
    // Direct3D 9's dialog-box mode follows the flag: off, and on again when it is set (the other
    // renderers have none).
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    if (renderer->SetDialogBoxMode && renderer->Device_IsReady() > 0) {
        renderer->SetDialogBoxMode(0);
        if (flag) renderer->SetDialogBoxMode(1);
    }
    return 0;
}

namespace test {
int Graphics_FlushCount() { return g_flushCount; }
}  // namespace test

}  // namespace Kovra
