#include "Main/Windows/SystemWinPending.h"

#include "Platform/Gdi/Gdi.h"

namespace Kovra {
namespace {
test::PendingObserver g_observer = nullptr;
int g_restoreCallback = 0;
int g_drawTarget = SCREEN_FRONT;

void Observe(const char* operation, int argument) {
    if (g_observer) g_observer(operation, argument);
}
}  // namespace

int Movie_Theora_BuildYuvTables() { return 0; }
int Movie_System_Start() { return 0; }
int Movie_System_End() { return 0; }
int Movie_PauseAll() {
    Observe("Movie_PauseAll", -1);
    return 0;
}
int Movie_ResumeAll() {
    Observe("Movie_ResumeAll", -1);
    return 0;
}

int Network_Terminate() { return 0; }
int Network_Window_PumpMessages(int) { return 0; }
intptr_t Network_Socket_OnNotify(void*, unsigned, uintptr_t, intptr_t) { return 0; }

int Graphics_StartUp() { return 0; }
int Graphics_ShutDown() { return 0; }
int Graphics_Device_ReleaseIdlePools() { return 0; }
int Graphics_Device_CheckLost() { return 0; }
int Graphics_IsPresenting() { return 0; }
int Graphics_QueryWindowScreenSize(int* width, int* height) {
    if (width) *width = 640;
    if (height) *height = 480;
    return 0;
}
int QueryColorBits() { return 32; }
int QueryDisplayModeCount() { return 0; }
int QueryDisplayModeEntry(int, int*, int*, int*) { return -1; }
int ConfigureScreenMode(int, int, int, int) { return 0; }
int QueryRefreshRate() { return 60; }
int SetDefaultRestoreHandler() {
    g_restoreCallback = 1;
    return 0;
}
int SelectDrawTarget(int screen) {
    g_drawTarget = screen;
    return 0;
}
int QueryDrawTarget() { return g_drawTarget; }
int PresentScreenFlush() {
    Observe("PresentScreenFlush", -1);
    return 0;
}
int QueryScreenFormat(int* width, int* height, int* colorBits) {
    Graphics_QueryWindowScreenSize(width, height);
    if (colorBits) *colorBits = QueryColorBits();
    return 0;
}
int QueryFullScreen() { return 0; }
int Graphics_HasRestoreCallback() { return g_restoreCallback; }
int Graphics_Device_IsReady() { return 0; }
int Graphics_Device_Release() { return 0; }
int Graphics_ResetDevice() { return 0; }
void* Graphics_GetDirectDraw() { return nullptr; }
int Graphics_SwitchScreenMode(int, int, int, int, int) { return 0; }
int Graphics_DisplayPointToScreen(int, int, int*, int*) { return -1; }
int Graphics_Is320x240Doubling() { return 0; }
int Graphics_QueryChosenDisplayMode(int* width, int* height) { return Graphics_QueryWindowScreenSize(width, height); }
int Graphics_QueryDisplayDesktop(int, int* left, int* top, int* right, int* bottom, int* width, int* height) {
    win::HDC screen = win::GetDC(nullptr);
    int w = win::GetDeviceCaps(screen, win::HORZRES);
    int h = win::GetDeviceCaps(screen, win::VERTRES);
    win::ReleaseDC(nullptr, screen);
    if (left) *left = 0;
    if (top) *top = 0;
    if (right) *right = w;
    if (bottom) *bottom = h;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}
int QueryGdiCompatible() { return 0; }
int SetGdiCompatible(int) { return 0; }
int Mask_SetUse(int) { return -1; }
int Mask_GetUseFlag() { return 0; }

int Log_Console_Initialize() { return 0; }
int Log_Console_Terminate() { return 0; }

namespace test {
void Pending_SetObserver(PendingObserver observer) { g_observer = observer; }
void Pending_SetRestoreCallback(int installed) { g_restoreCallback = installed; }
}  // namespace test

}  // namespace Kovra
