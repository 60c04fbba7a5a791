// The screen's device context and its depth, stock brushes and window fills over SDL.
#include "Platform/Gdi/Gdi.h"

#include "Platform/User/UserInternal.h"

#include <atomic>

namespace win {
namespace {
std::atomic<int> g_forcedBits{0};
int g_screenDc;  // the address stands for the screen's context
int g_stockBrushes[6];
}  // namespace

HDC GetDC(HWND window) {
    if (!window) return user::EnsureVideo() ? &g_screenDc : nullptr;
    return IsWindow(window) ? window : nullptr;
}

int ReleaseDC(HWND, HDC dc) { return dc ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) {
    if (!dc) return 0;
    SDL_DisplayMode mode{};
    bool haveMode = user::EnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0;
    switch (index) {
        case BITSPIXEL: {
            int forced = g_forcedBits.load();
            if (forced) return forced;
            return haveMode ? SDL_BYTESPERPIXEL(mode.format) * 8 : 32;
        }
        case PLANES: return 1;
        case HORZRES: return haveMode ? mode.w : 0;
        case VERTRES: return haveMode ? mode.h : 0;
        default: return 0;
    }
}

HGDIOBJ GetStockObject(int object) {
    if (object < 0 || object > NULL_BRUSH) return nullptr;
    return &g_stockBrushes[object];
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!dc || !rect || !brush || dc == &g_screenDc) return 0;
    SDL_Window* sdl = static_cast<SDL_Window*>(test::SdlWindowOf(static_cast<HWND>(dc)));
    if (!sdl) return 0;
    if (brush == &g_stockBrushes[NULL_BRUSH]) return 1;
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    if (!surface) return 0;
    Uint8 level = brush == &g_stockBrushes[WHITE_BRUSH] ? 255 : 0;
    SDL_Rect r{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, level, level, level));
    SDL_UpdateWindowSurface(sdl);
    return 1;
}

namespace test {
void SetDesktopBitsPerPixel(int bits) { g_forcedBits = bits; }
}  // namespace test

}  // namespace win
