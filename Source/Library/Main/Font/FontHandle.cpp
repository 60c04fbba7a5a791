#include "Main/Font/FontHandle.h"

namespace Kovra {

namespace {
int g_started = 0;
}

int Font_System_Start() {
    if (g_started) return -1;
    if (Handle_Type_Register(HTYPE_FONT, sizeof(FONTHANDLE_ENTRY), FONT_HANDLE_MAX, Font_Handle_InitEntry,
                             Font_Handle_OnDelete, u"Font") != 0)
        return -1;
    g_started = 1;
    return 0;
}

int Font_System_End() {
    if (!g_started) return -1;
    Handle_Type_Unregister(HTYPE_FONT);
    g_started = 0;
    return 0;
}

int Font_Handle_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(entry);
    font->cacheGraph = -1;
    font->edgeGraph = -1;
    font->backEnd = &font->backEndRecord;
    return 0;
}

int Font_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry) {
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(entry);
    if (font->cacheGraph != -1) {
        Handle_Entry_Delete(font->cacheGraph);
        font->cacheGraph = -1;
    }
    if (font->edgeGraph != -1) {
        Handle_Entry_Delete(font->edgeGraph);
        font->edgeGraph = -1;
    }
    return 0;
}

}  // namespace Kovra
