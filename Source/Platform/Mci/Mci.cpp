// MCI without devices: no piece is ever opened, so there is no device a command could address.
#include "Platform/Mci/Mci.h"

namespace win {

MCIERROR mciSendCommandW(MCIDEVICEID, UINT, uintptr_t, uintptr_t) { return MCIERR_INVALID_DEVICE_ID; }

}  // namespace win
