// The text drawing entries: formatted and plain text in a font's character code, the choice of
// the texture or software path with the mask and subtract emulation around it, the software path's
// work images, and pictures registered as characters.
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontText.h"
#include "Main/Log/Log.h"
#include "Main/Base/Math.h"
#include "Main/Memory/Memory.h"
#include "Main/System/WindowState.h"

#include <algorithm>
#include <cstdarg>

namespace Kovra {

namespace {

constexpr int kFormatBytes = 2048;
constexpr int kStackConvertBytes = 1024;
constexpr int kStackConvertUnits = 504;

HANDLE_ID ResolveDefault(HANDLE_ID font) {
    if (font != -2) return font;
    Font_Default_Ensure();
    return Font_Default_PeekHandle();
}

// A text in `code` as UTF-16: in `stack` when short, else in a heap block the caller frees.
// Sized by measuring the conversion, so codes that give two UTF-16 units per unit fit too.
char16_t* ToWide(const void* text, int code, char16_t* stack, bool* heap) {
    *heap = false;
    int n = Char_String_Length(code, text);
    int bytes = Char_String_Convert(text, code, nullptr, TEXTCODE_UTF16LE);
    if (n <= kStackConvertUnits && bytes <= kStackConvertBytes) {
        Char_String_Convert(text, code, stack, TEXTCODE_UTF16LE);
        return stack;
    }
    size_t size = static_cast<size_t>(n) * 2 + 32;
    if (static_cast<size_t>(bytes) > size) size = static_cast<size_t>(bytes);
    auto* block = static_cast<char16_t*>(KV_ALLOC(size));
    if (!block) return nullptr;
    Char_String_Convert(text, code, block, TEXTCODE_UTF16LE);
    *heap = true;
    return block;
}

}  // namespace

int DrawFormattedTextWithFont(int x, int y, uint32_t color, HANDLE_ID font, const char* format, ...) {
    font = ResolveDefault(font);
    int code = Font_Handle_GetCharCode(font);
    if (code < 0 || !format) return -1;
    alignas(4) char buffer[kFormatBytes];
    int unit = Char_Code_UnitWidth(code);
    if (unit <= 0) unit = 1;
    va_list args;
    va_start(args, format);
    // A longer result is cut to the buffer.
    int result = Char_Format_PrintV(code, 0, Text_Codes_GetNarrow(), TEXTCODE_UTF16LE, buffer,
                                    kFormatBytes / static_cast<size_t>(unit), format, args);
    va_end(args);
    if (result != 0) return -1;
    return Font_Text_DrawFontCode(x, y, buffer, color, font, 0, 0);
}

int DrawTextWithDefaultFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
    return Font_Text_DrawFontCode(x, y, text, color, -2, edgeColor, 0);
}

int Font_Text_DrawFontCode(int x, int y, const void* text, uint32_t color, HANDLE_ID font, uint32_t edgeColor,
                           int vertical) {
    font = ResolveDefault(font);
    int code = Font_Handle_GetCharCode(font);
    if (code < 0) return -1;
    if (!text) return 0;
    alignas(4) char16_t stack[kStackConvertBytes / 2];
    bool heap;
    char16_t* wide = ToWide(text, code, stack, &heap);
    if (!wide) return -1;
    int result = Font_Text_Draw(x, y, wide, color, font, edgeColor, vertical);
    if (heap) KV_FREE(wide);
    return result;
}

int Font_Text_Draw(int x, int y, const char16_t* text, uint32_t color, HANDLE_ID handle, uint32_t edgeColor, int) {
    if (!text || text[0] == 0 || FontGfx_DrawAreaEmpty()) return 0;
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) {
        Log_Text_Write(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (!Window_IsActive()) Window_WaitWhileInactive();
    int parameter = 0;
    bool subtract = FontGfx_BlendMode(&parameter) == BLENDING_SUBTRACT && !FontGfx_CanSubtractBlend() && font->textureCache;
    bool mask = FontGfx_MaskInUse() != 0;
    auto drawPath = [&] {
        return font->textureCache ? Font_Text_DrawTextureCache(x, y, text, color, font, edgeColor)
                                  : Font_Text_DrawSoftware(x, y, text, color, font, edgeColor);
    };
    if (!subtract && !mask) return drawPath();
    // The text's rectangle reaches the bottom of its cells (the leading shift included).
    win::RECT area = FontGfx_GetDrawArea();
    win::RECT rect;
    rect.left = x;
    rect.top = Math_Int_Held(int64_t{y} - font->leadingExtra / 2);
    rect.right = area.right;
    rect.bottom = Math_Int_Held(int64_t{rect.top} + font->leadingExtra + font->cellHeight);
    if (rect.left >= area.right) return 0;
    if (!(rect.left >= area.left && rect.top >= area.top && rect.right <= area.right && rect.bottom <= area.bottom)) {
        auto clamp = [](win::LONG v, win::LONG lo, win::LONG hi) { return v < lo ? lo : v > hi ? hi : v; };
        rect.left = clamp(rect.left, area.left, area.right);
        rect.right = clamp(rect.right, area.left, area.right);
        rect.top = clamp(rect.top, area.top, area.bottom);
        rect.bottom = clamp(rect.bottom, area.top, area.bottom);
    }
    if (mask) FontGfx_MaskBegin(rect);
    int result;
    if (subtract) {
        FontGfx_SubBlendBegin(rect);
        result = Font_Text_DrawTextureCache(x, y, text, color, font, edgeColor);
        FontGfx_SubBlendEnd(rect);
    } else {
        result = drawPath();
    }
    if (mask) FontGfx_MaskEnd(rect);
    return result;
}

int Font_Text_DrawTextureCache(int x, int y, const char16_t* text, uint32_t color, FONTHANDLE_ENTRY* font,
                               uint32_t edgeColor) {
    if (font->textureCache) Font_CacheTexture_Ensure(font, 0);
    win::RECT area = FontGfx_GetDrawArea();
    int pen = Font_Text_DrawCore(1, x, y, text, color, nullptr, &area, font, edgeColor, Text_Wide_Length(text), nullptr);
    return pen < 0 ? -1 : 0;
}

int Font_Text_DrawSoftware(int x, int y, const char16_t* text, uint32_t color, FONTHANDLE_ENTRY* font,
                           uint32_t edgeColor) {
    MEMIMG* target = FontGfx_SoftTarget();
    if (!target) return 0;  // no software screen to draw into
    int size[2] = {0, 0};
    if (Font_Text_DrawCore(0, 0, 0, text, color, nullptr, nullptr, font, edgeColor, -1, size) < 0) return -1;
    int parameter = 0;
    int mode = FontGfx_BlendMode(&parameter);
    bool aa = (font->fontType & FONT_TYPE_AA_BIT) != 0;
    win::RECT area = FontGfx_GetDrawArea();
    if (!aa && (mode == BLENDING_REPLACE || (mode == BLENDING_ALPHA && parameter == 255))) {
        int pen = Font_Text_DrawCore(1, x, y, text, color, target, &area, font, edgeColor, -1, nullptr);
        MemImg_MarkPixelsChanged(target);
        return pen < 0 ? -1 : 0;
    }
    MEMIMG* work = FontGfx_WorkImage(aa ? 1 : 0);
    if (!work) return 0;
    uint32_t bright = FontGfx_GetBright();
    int width = size[0] + (font->italic ? font->cellWidth / 2 : 0);
    // The work rectangle holds the whole line: the leading shift and the cell height included.
    int height = font->leadingExtra + font->cellHeight;
    win::RECT rect{0, 0, width, height};
    win::RECT screen{0, 0, work->width, work->height};
    Math_Rect_Clip(&rect, &screen);
    FontGfx_SetDrawArea(rect);
    uint32_t transparent = 0;
    if (!aa) {
        transparent = work->body->transparentColor;
        uint32_t mask = ~MakeScreenColor(0, 0, 0);
        while ((transparent & mask) == (color & mask) || (transparent & mask) == (edgeColor & mask)) transparent++;
        work->body->transparentColor = transparent;
    }
    // An antialiased line replaced onto the screen is blended in whole groups of eight pixels:
    // the columns up to the next multiple of eight are cleared too and, of alpha 0, leave the
    // screen as it is, while the blend's row ends, stored pixel by pixel, cost several times as
    // much. The glyphs are still clipped to the line's own rectangle.
    const MEMIMG* blendImage = FontGfx_SoftBlendImage();
    const int blitWidth = aa && mode == BLENDING_REPLACE && !blendImage ? std::min((rect.right + 7) & ~7, work->width) : rect.right;
    const win::RECT cleared{0, 0, blitWidth, rect.bottom};
    MemImg_FillRect(work, &cleared, transparent);
    int pen = Font_Text_DrawCore(1, 0, font->leadingExtra / 2, text, color, work, &rect, font, edgeColor, -1, nullptr);
    MemImg_MarkPixelsChanged(work);
    FontGfx_SetBright(0xFFFFFF);
    const int top = Math_Int_Held(int64_t{y} - font->leadingExtra / 2);
    win::RECT drawn = Math_Rect_FromSize(x, top, blitWidth, rect.bottom);
    Math_Rect_Clip(&drawn, &area);
    FontGfx_SetDrawArea(drawn);
    MEMIMG view;
    if (MemImg_MakeSubView(&view, work, 0, 0, blitWidth, rect.bottom) == 0) {
        FontGfx_PlainBlt(target, &view, x, top, 1, FontGfx_SoftBlendImage());
        MemImg_Release(&view);
    }
    FontGfx_SetDrawArea(area);
    FontGfx_SetBright(bright);
    return pen < 0 ? -1 : 0;
}

int Font_Image_AddChar(HANDLE_ID font, const void* text, HANDLE_ID graph, int xOffset, int yOffset, int advance) {
    font = ResolveDefault(font);
    int code = Font_Handle_GetCharCode(font);
    if (code < 0 || !text) return -1;
    alignas(4) char16_t stack[kStackConvertBytes / 2];
    bool heap;
    char16_t* wide = ToWide(text, code, stack, &heap);
    if (!wide) return -1;
    int result = Font_Image_AddCharWide(font, wide, graph, xOffset, yOffset, advance);
    if (heap) KV_FREE(wide);
    return result;
}

int Font_Image_AddCharWide(HANDLE_ID handle, const char16_t* text, HANDLE_ID graph, int xOffset, int yOffset,
                           int advance) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font || !text) return -1;
    int bytes = 0;
    uint32_t code = Char_Code_DecodeChar(text, TEXTCODE_UTF16LE, &bytes);
    FONT_IMAGE_GLYPH* glyph = nullptr;
    for (int i = 0; i < font->imageGlyphCount && !glyph; i++)
        if (font->imageGlyphs[i].code == code) glyph = &font->imageGlyphs[i];
    if (!glyph) {
        if (font->imageGlyphCount >= FONT_IMAGE_GLYPH_MAX) return -1;
        glyph = &font->imageGlyphs[font->imageGlyphCount++];
    }
    *glyph = FONT_IMAGE_GLYPH{};
    glyph->code = code;
    glyph->inUse = 1;
    glyph->pictureFlag = 1;
    glyph->xOffset = static_cast<int16_t>(xOffset);
    glyph->yOffset = static_cast<int16_t>(yOffset);
    glyph->advance = static_cast<int16_t>(advance);
    int width = 0, height = 0;
    FontGfx_QueryGraphSize(graph, &width, &height);  // an invalid graph is recorded as 0 × 0
    glyph->width = static_cast<uint16_t>(width);
    glyph->height = static_cast<uint16_t>(height);
    glyph->index = graph;
    return 0;
}

}  // namespace Kovra
