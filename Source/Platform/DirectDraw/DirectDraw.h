// DirectDraw 7 as far as the engine uses it: an object that reports the display's refresh rate
// and waits for the vertical blank. Ours is a virtual vertical blank: blanks fall on whole
// multiples of the refresh period on the monotonic clock, the period coming from SDL's display
// mode (60 Hz when the mode does not say).
#pragma once

#include "Platform/User/User.h"

namespace win {

extern const CLSID CLSID_DirectDraw7;
extern const IID IID_IDirectDraw7;

constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x1;
constexpr DWORD DDSCL_NORMAL = 0x8;
constexpr DWORD DDSCL_FPUPRESERVE = 0x1000;
constexpr HRESULT DDERR_NOTINITIALIZED = static_cast<HRESULT>(0x887601F4);

struct IDirectDraw7 : IUnknown {
    // Reads the display's refresh rate; S_OK.
    virtual HRESULT Initialize(GUID* driver) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Blocks until the next vertical blank begins; DDERR_NOTINITIALIZED before Initialize.
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
    virtual HRESULT GetMonitorFrequency(DWORD* hertz) = 0;
};

namespace test {
// Forces the refresh rate that objects initialised from now on report (0: the display's own).
void SetVerticalBlankRate(DWORD hertz);
}  // namespace test

}  // namespace win
