// The screen's device context and its depth, stock brushes and window fills over SDL.
#include "Platform/Gdi/Gdi.h"

#include "Platform/Gdi/Dib.h"
#include "Platform/User/UserInternal.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace win {
namespace {
int g_screenDc;  // the address stands for the screen's context
int g_stockBrushes[6];

// The surface over the last picture drawn to a window: a game draws the same back buffer every
// frame, so the surface (and the blit mapping SDL keeps on it) is made once and reused while the
// picture's address, size and layout stay the same.
struct DibSurface {
    SDL_Surface* surface = nullptr;
    const void* bits = nullptr;
    int width = 0, height = 0, pitch = 0;
    Uint32 format = 0;
};
DibSurface g_dibSurface;
std::mutex g_dibLock;  // a picture drawn from another thread waits for the surface

SDL_Surface* SurfaceOver(const void* bits, int width, int height, int bitCount, int pitch, Uint32 format) {
    DibSurface& d = g_dibSurface;
    if (d.surface && d.bits == bits && d.width == width && d.height == height && d.pitch == pitch && d.format == format)
        return d.surface;
    if (d.surface) SDL_FreeSurface(d.surface);
    d = {};
    SDL_Surface* made =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(bits), width, height, bitCount, pitch, format);
    if (made) d = {made, bits, width, height, pitch, format};
    return made;
}

// A stretch of 32-bit pixels to exactly twice the width and height: each pixel stored twice over
// in two rows, straight into the window surface, four source pixels a step. SDL's nearest-pixel
// stretch gives the same pixels, but one at a time and each row on its own.
void DoubleRows32(uint8_t* to, int toPitch, const uint8_t* from, int fromPitch, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = from + static_cast<ptrdiff_t>(y) * fromPitch;
        uint8_t* d0 = to + static_cast<ptrdiff_t>(y) * 2 * toPitch;
        uint8_t* d1 = d0 + toPitch;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
            const __m128i low = _mm_unpacklo_epi32(v, v), high = _mm_unpackhi_epi32(v, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + x * 8), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + x * 8 + 16), high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + x * 8), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + x * 8 + 16), high);
        }
        for (; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, s + x * 4, 4);
            const uint64_t twice = p * 0x100000001ull;
            std::memcpy(d0 + x * 8, &twice, 8);
            std::memcpy(d1 + x * 8, &twice, 8);
        }
    }
}

// Whether a stretch is that doubling, of a source rectangle inside the picture onto one inside
// the surface, in the surface's own 32-bit layout.
bool IsDoubling(const SDL_Surface* source, const SDL_Rect& from, const SDL_Surface* screen, const SDL_Rect& to) {
    return to.w == 2 * from.w && to.h == 2 * from.h && source->format->format == screen->format->format &&
           source->format->BytesPerPixel == 4 && from.x >= 0 && from.y >= 0 && from.x + from.w <= source->w &&
           from.y + from.h <= source->h && to.x >= 0 && to.y >= 0 && to.x + to.w <= screen->w && to.y + to.h <= screen->h;
}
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
        case BITSPIXEL: return user::DesktopBitsPerPixel();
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

int DrawDibToWindow(HWND window, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                    int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info) {
    if (!info || !bits || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biHeight >= 0 || h.biWidth <= 0 || h.biCompression != BI_BITFIELDS) return 0;
    uint32_t masks[3];
    std::memcpy(masks, info->bmiColors, sizeof masks);
    Uint32 format;
    if (h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        format = SDL_PIXELFORMAT_RGB888;
    else if (h.biBitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        format = SDL_PIXELFORMAT_RGB565;
    else
        return 0;
    SDL_Window* sdl = static_cast<SDL_Window*>(test::SdlWindowOf(window));
    SDL_Surface* screen = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!screen) return 0;
    const int height = -h.biHeight;
    const int pitch = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
    std::lock_guard guard(g_dibLock);
    SDL_Surface* source = SurfaceOver(bits, h.biWidth, height, h.biBitCount, pitch, format);
    if (!source) return 0;
    SDL_Rect from{xSrc, ySrc, srcWidth, srcHeight};
    SDL_Rect to{xDest, yDest, destWidth, destHeight};
    const bool same = srcWidth == destWidth && srcHeight == destHeight;
    int failed;
    if (!same && IsDoubling(source, from, screen, to) && (!SDL_MUSTLOCK(screen) || SDL_LockSurface(screen) == 0)) {
        DoubleRows32(static_cast<uint8_t*>(screen->pixels) + static_cast<ptrdiff_t>(to.y) * screen->pitch + to.x * 4,
                     screen->pitch, static_cast<const uint8_t*>(bits) + static_cast<ptrdiff_t>(from.y) * pitch + from.x * 4,
                     pitch, from.w, from.h);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        failed = 0;
    } else {
        failed = same ? SDL_BlitSurface(source, &from, screen, &to) : SDL_BlitScaled(source, &from, screen, &to);
    }
    if (failed != 0 || SDL_UpdateWindowSurface(sdl) != 0) return 0;
    return destHeight;
}

namespace test {
bool ReadWindowPixels(HWND window, uint32_t* out, int width, int height) {
    SDL_Window* sdl = IsWindow(window) ? static_cast<SDL_Window*>(SdlWindowOf(window)) : nullptr;
    SDL_Surface* screen = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    if (!screen || screen->w < width || screen->h < height) return false;
    if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
    const int bytes = screen->format->BytesPerPixel;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(screen->pixels) + static_cast<ptrdiff_t>(y) * screen->pitch;
        for (int x = 0; x < width; ++x) {
            Uint32 pixel = 0;
            std::memcpy(&pixel, row + x * bytes, static_cast<size_t>(bytes));
            Uint8 r, g, b;
            SDL_GetRGB(pixel, screen->format, &r, &g, &b);
            out[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(r) << 16 | g << 8 | b;
        }
    }
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    return true;
}

void SetDesktopBitsPerPixel(int bits) { user::ForceDesktopBitsPerPixel(bits); }
}  // namespace test

}  // namespace win
