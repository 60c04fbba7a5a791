// The GDI glyph back end: a font entry's system font (made, face-checked and measured), the
// process-wide text-cache device context, rasterising one character into a cache cell, and the
// face enumeration.
#pragma once

#include "Main/Font/FontHandle.h"

namespace Kovra {

// Makes the GDI font and measures the cell; 0 at once for a data font, -1 on failure (logged).
int CFont(FONTHANDLE_ENTRY* font, int faceCheck);
int FontGdi_DeleteFont(FONTHANDLE_ENTRY* font);
int FontGdi_Release(FONTHANDLE_ENTRY* font);
int FontGdi_BeginRender(FONTHANDLE_ENTRY* font);
int FontGdi_EndRender(FONTHANDLE_ENTRY* font);
int FontGdi_RenderGlyph(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, uint32_t code, int upload);

struct FONT_FACE_LIST {
    char16_t (*names)[64];
    int count;
    int maxCount;  // 0: no maximum (bounded by the buffer's room)
    int room;
    const char16_t* face;
};
// The distinct face names of a char set (names of 64 units); with no buffer only counts them,
// up to 2,048. -1 when the count's scratch cannot be had.
int Font_Face_Collect(char16_t (*names)[64], int maxCount, const char16_t* face, int charSet);
int FontGdi_EnumFaces(FONT_FACE_LIST* list, int charSetFlag, int charSet);
int FontGdi_EnumFacesProc(const win::ENUMLOGFONTEXW* font, const win::NEWTEXTMETRICEXW* metrics, uint32_t type,
                          intptr_t list);

}  // namespace Kovra
