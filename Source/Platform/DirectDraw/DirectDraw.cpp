// The virtual vertical blank behind our IDirectDraw7.
#include "Platform/DirectDraw/DirectDraw.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace win {

// Computes vertical blanks from the monotonic clock rather than from the display. Initialize
// stores the refresh rate in the object, and both the wait and the frequency query work from that
// stored value, so they return DDERR_NOTINITIALIZED until it has run. Objects come from the
// factory registered for CLSID_DirectDraw7 and delete themselves when the last reference goes.
const CLSID CLSID_DirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
const IID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

namespace {

std::atomic<DWORD> g_forcedRate{0};

int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

DWORD DisplayRate() {
    if (DWORD forced = g_forcedRate.load()) return forced;
    SDL_DisplayMode mode{};
    // SDL reports a refresh rate of 0 when it does not know it, so that case falls through to the
    // default as well.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
        return static_cast<DWORD>(mode.refresh_rate);
    return 60;
}

class VirtualDirectDraw final : public IDirectDraw7 {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectDraw7) {
            *object = static_cast<IDirectDraw7*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Initialize(GUID*) override {
        rate_ = DisplayRate();
        return S_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return S_OK; }
    HRESULT WaitForVerticalBlank(DWORD, HANDLE) override {
        if (rate_ == 0) return DDERR_NOTINITIALIZED;
        const int64_t period = 1000000000 / rate_;
        // The first multiple strictly after now. At 60 Hz the period truncates to 16,666,666 ns,
        // so a call at 40,000,000 gives (2 + 1) * 16,666,666 = 49,999,998. A call exactly on a
        // multiple waits a whole period.
        const int64_t next = (MonotonicNanoseconds() / period + 1) * period;
        timespec until{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
        // The deadline is absolute, so starting again after a signal does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        return S_OK;
    }
    HRESULT GetMonitorFrequency(DWORD* hertz) override {
        if (!hertz) return E_POINTER;
        if (rate_ == 0) return DDERR_NOTINITIALIZED;
        *hertz = rate_;
        return S_OK;
    }

private:
    ~VirtualDirectDraw() override = default;
    std::atomic<ULONG> references_{1};
    DWORD rate_ = 0;
};

HRESULT CreateVirtualDirectDraw(IUnknown* outer, REFIID iid, void** object) {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* created = new VirtualDirectDraw();
    HRESULT result = created->QueryInterface(iid, object);
    // Gives up the creation reference: on success the caller's remains, and after a refused
    // interface this deletes the object.
    created->Release();
    return result;
}

// The class is ours to provide, like every other class of the layer.
const bool g_registered = (RegisterLayerComClass(CLSID_DirectDraw7, CreateVirtualDirectDraw), true);

}  // namespace

namespace test {
void SetVerticalBlankRate(DWORD hertz) { g_forcedRate = hertz; }
}  // namespace test

}  // namespace win
