// Monitors and their display modes over SDL's video displays.
#include "Platform/User/UserInternal.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace win {
namespace {

// Answers questions about monitors and display modes from SDL's list of video displays. A monitor
// handle is the SDL display index plus one, and a device name carries the same number, so both
// lead back to an index that is checked against the SM_CMONITORS count before use. That count is 0
// when video cannot be started, which makes the enumeration empty and the lookups fail. The forced
// depth held here overrides the desktop's own depth in DesktopBitsPerPixel and in the current
// settings of display 0.
std::atomic<int> g_forcedBits{0};

int MonitorIndex(HMONITOR monitor) { return static_cast<int>(reinterpret_cast<uintptr_t>(monitor)) - 1; }

// The display a "\\.\DISPLAYn" name stands for (no name: the primary display 0), or -1.
int DisplayOfName(const char16_t* name) {
    static const char16_t prefix[] = u"\\\\.\\DISPLAY";
    if (!name) return 0;
    int i = 0;
    for (; prefix[i]; ++i)
        if (name[i] != prefix[i]) return -1;
    int number = 0;
    // The bare prefix without a number names no display.
    if (!name[i]) return -1;
    for (; name[i]; ++i) {
        if (name[i] < u'0' || name[i] > u'9') return -1;
        number = number * 10 + (name[i] - u'0');
    }
    // Names count from 1 and SDL from 0: DISPLAY2 gives index 1. DISPLAY0 gives -1, which the
    // caller rejects like a malformed name.
    return number - 1;
}

void Fill(DEVMODEW* out, const SDL_DisplayMode& mode) {
    // Storage size counts, not colour bits: a format with 24 colour bits in 4-byte pixels reports
    // 32.
    out->dmBitsPerPel = static_cast<DWORD>(SDL_BYTESPERPIXEL(mode.format) * 8);
    out->dmPelsWidth = static_cast<DWORD>(mode.w);
    out->dmPelsHeight = static_cast<DWORD>(mode.h);
    out->dmDisplayFrequency = static_cast<DWORD>(mode.refresh_rate);
    out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
}

}  // namespace

namespace user {
int DesktopBitsPerPixel() {
    // Zero means nothing is forced, so ForceDesktopBitsPerPixel(0) returns to asking SDL.
    if (const int forced = g_forcedBits.load()) return forced;
    SDL_DisplayMode mode{};
    return EnsureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0 ? SDL_BYTESPERPIXEL(mode.format) * 8 : 32;
}
void ForceDesktopBitsPerPixel(int bits) { g_forcedBits = bits; }
}  // namespace user

int GetSystemMetrics(int index) {
    if (index != SM_CMONITORS || !user::EnsureVideo()) return 0;
    int count = SDL_GetNumVideoDisplays();
    return count > 0 ? count : 0;
}

BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC callback, LPARAM data) {
    if (!callback) return FALSE;
    const int count = GetSystemMetrics(SM_CMONITORS);
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        SDL_GetDisplayBounds(i, &bounds);
        RECT rect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        // The added one keeps display 0 from becoming a null handle; MonitorIndex takes it off
        // again. A callback that returns FALSE ends the walk, yet the result stays TRUE.
        if (!callback(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(i + 1)), nullptr, &rect, data)) break;
    }
    return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) {
    const int index = MonitorIndex(monitor);
    if (!info || index < 0 || index >= GetSystemMetrics(SM_CMONITORS)) return FALSE;
    SDL_Rect bounds{}, usable{};
    SDL_GetDisplayBounds(index, &bounds);
    if (SDL_GetDisplayUsableBounds(index, &usable) != 0) usable = bounds;
    info->rcMonitor = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    info->rcWork = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    info->dwFlags = index == 0 ? 1 : 0;  // MONITORINFOF_PRIMARY
    char text[32];
    SDL_snprintf(text, sizeof text, "\\\\.\\DISPLAY%d", index + 1);
    int i = 0;
    for (; text[i] && i < 31; ++i) info->szDevice[i] = static_cast<char16_t>(text[i]);
    info->szDevice[i] = 0;
    return TRUE;
}

BOOL EnumDisplaySettingsW(const char16_t* device, DWORD index, DEVMODEW* mode) {
    const int display = DisplayOfName(device);
    if (!mode || display < 0 || display >= GetSystemMetrics(SM_CMONITORS)) return FALSE;
    SDL_DisplayMode sdl{};
    if (index == ENUM_CURRENT_SETTINGS) {
        if (SDL_GetDesktopDisplayMode(display, &sdl) != 0) return FALSE;
        Fill(mode, sdl);
        // The desktop's depth, as GetDeviceCaps reports it.
        if (display == 0) mode->dmBitsPerPel = static_cast<DWORD>(user::DesktopBitsPerPixel());
        return TRUE;
    }
    // An index past the last mode returns FALSE, which ends a caller's loop counting up from 0.
    if (static_cast<int>(index) >= SDL_GetNumDisplayModes(display) ||
        SDL_GetDisplayMode(display, static_cast<int>(index), &sdl) != 0)
        return FALSE;
    Fill(mode, sdl);
    return TRUE;
}

}  // namespace win
