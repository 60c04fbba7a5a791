// The layer's own GDI objects and memory device contexts, shared by the DIB and font halves of
// the layer. Every object starts with its kind, so SelectObject and DeleteObject can tell them
// apart.
#pragma once

#include "Platform/Gdi/Dib.h"

#include <cstdint>

namespace win {

enum GDI_OBJECT_KIND : int { GDI_OBJECT_BITMAP = 1, GDI_OBJECT_FONT = 2 };

struct GdiObjectHeader {
    int kind;
};

struct DibSection {
    GdiObjectHeader header;
    BITMAPINFO info;
    int width, height;  // height positive
    bool topDown;
    int widthBytes;
    uint8_t* bits;
};

struct GdiFontObject;

struct DeviceContext {
    DibSection* selected;
    GdiFontObject* font;
    uint32_t textColor;
    uint32_t backColor;
    int backMode;
};

// Releases a font made by CreateFontW (DeleteObject of a font); 1.
int GdiFont_Delete(GdiFontObject* font);

}  // namespace win
