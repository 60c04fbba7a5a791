// SoftImage handles: pictures kept only in memory, for programs that edit pixels on the
// processor. Engine start-up registers the type and shut-down ends it.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/Handle/Handle.h"

namespace Kovra {

constexpr int SOFTIMAGE_HANDLE_MAX = 8192;

// The entry owns its picture's pixels.
struct SOFTIMAGE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    BaseImage image;
};

int SoftImage_InitializeHandles();
int SoftImage_OnDeleteHandle(HANDLE_ENTRY_HEADER* entry);
int SoftImage_DeleteAll();
int SoftImage_TerminateHandles();

}  // namespace Kovra
