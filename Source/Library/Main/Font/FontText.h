// Text drawing: the core that measures and draws one line of UTF-16 text with a font, and the
// entries above it (formatted and plain text, the texture and software paths, pictures as
// characters).
#pragma once

#include "Main/Font/FontHandle.h"
#include "Main/MemImg/MemImg.h"
#include "Platform/User/User.h"

#include <cstdint>

namespace Kovra {

constexpr int FONT_TEXT_STATIC_UNITS = 1024;

// Mode 1 draws (into `target` clipped to `clip`, or through the graphics core without a target);
// any other mode only measures. Returns the pen's final position, or -1 (device not ready, no
// memory for a long text).
int Font_Text_DrawCore(int mode, int x, int y, const char16_t* text, uint32_t color, MEMIMG* target,
                       const win::RECT* clip, FONTHANDLE_ENTRY* font, uint32_t edgeColor, int count, int* outSize);

int Font_Text_DrawFontCode(int x, int y, const void* text, uint32_t color, HANDLE_ID font, uint32_t edgeColor,
                           int vertical);
int Font_Text_Draw(int x, int y, const char16_t* text, uint32_t color, HANDLE_ID font, uint32_t edgeColor,
                   int vertical);
int Font_Text_DrawTextureCache(int x, int y, const char16_t* text, uint32_t color, FONTHANDLE_ENTRY* font,
                               uint32_t edgeColor);
int Font_Text_DrawSoftware(int x, int y, const char16_t* text, uint32_t color, FONTHANDLE_ENTRY* font,
                           uint32_t edgeColor);
// Registers a picture as the first character of the text (in the font's character code, or
// UTF-16); at most 256 per font. 0 or -1.
int Font_Image_AddChar(HANDLE_ID font, const void* text, HANDLE_ID graph, int xOffset, int yOffset, int advance);
int Font_Image_AddCharWide(HANDLE_ID font, const char16_t* text, HANDLE_ID graph, int xOffset, int yOffset,
                           int advance);

}  // namespace Kovra
