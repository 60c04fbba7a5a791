// The Media Control Interface in the shape the sound back end calls it. No MCI device exists here:
// nothing opens one, so every command reports an invalid device and MIDI is unavailable.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <cstdint>

namespace win {

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr DWORD MCI_NOTIFY = 0x1;
constexpr DWORD MCI_FROM = 0x4;
constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;

struct MCI_PLAY_PARMS {
    uintptr_t dwCallback;  // the window that receives MM_MCINOTIFY
    DWORD dwFrom;
    DWORD dwTo;
};

// winmm's entry point: MCIERR_INVALID_DEVICE_ID for every device.
MCIERROR mciSendCommandW(MCIDEVICEID device, UINT message, uintptr_t flags, uintptr_t parameters);

}  // namespace win
