// SoftImage handles: registration, deletion of every handle, and the end of the type.
#include "Main/MemImg/SoftImage.h"

namespace Kovra {

namespace {

// Guards both ends of the type's life: a second registration, or a termination without one,
// returns -1.
int g_registered = 0;

int InitEntry(HANDLE_ENTRY_HEADER*) { return 0; }

}  // namespace

int SoftImage_InitializeHandles() {
    if (g_registered) return -1;
    if (Handle_Type_Register(HTYPE_SOFTIMAGE, sizeof(SOFTIMAGE_ENTRY), SOFTIMAGE_HANDLE_MAX, InitEntry,
                             SoftImage_OnDeleteHandle, u"SoftImage") != 0)
        return -1;
    // Set only once the registration has succeeded, so a failed one can be tried again.
    g_registered = 1;
    return 0;
}

int SoftImage_OnDeleteHandle(HANDLE_ENTRY_HEADER* entry) {
    // The cast relies on the header being the entry's first member.
    BaseImage_Release(&reinterpret_cast<SOFTIMAGE_ENTRY*>(entry)->image);
    return 0;
}

int SoftImage_DeleteAll() { return Handle_Type_DeleteMatching(HTYPE_SOFTIMAGE, nullptr); }

int SoftImage_TerminateHandles() {
    if (!g_registered) return -1;
    g_registered = 0;
    Handle_Type_Unregister(HTYPE_SOFTIMAGE);
    return 0;
}

}  // namespace Kovra
