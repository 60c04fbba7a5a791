// The "Font" handle type: its registration with the handle manager and its entry callbacks. The
// font system proper (glyphs, caches, drawing) builds on this record.
#pragma once

#include "Main/Handle.h"

namespace Kovra {

constexpr int FONT_HANDLE_MAX = 40;

// Where the font's system back end keeps its state; the font system fills it.
struct FONT_BACKEND_RECORD {
    void* font;
};

struct FONTHANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    HANDLE_ID cacheGraph;  // the two graphs the font owns, -1 for none
    HANDLE_ID edgeGraph;
    FONT_BACKEND_RECORD* backEnd;  // points at the entry's own record
    FONT_BACKEND_RECORD backEndRecord;
};

// Once: registers the type (-1 when already started).
int Font_System_Start();
// Deletes every font and unregisters the type (-1 when not started).
int Font_System_End();
int Font_Handle_InitEntry(HANDLE_ENTRY_HEADER* entry);
// Never keeps the entry.
int Font_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);

}  // namespace Kovra
