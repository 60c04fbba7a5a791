// libFuzzer target over outside text drawn by the engine on the software renderer, through
// DrawFormattedTextWithFont (the engine's printf in the font's character code, the 2,047-byte
// cut, the conversion to UTF-16, the glyph cache and the draw, clipped at the screen's edges) in
// fonts of every type and of the five character sets, and through PrintOnScreenLog (the console's
// lines, wraps, tabs and scrolling) with the console then drawn.
//
// The first byte chooses: bits 0-2 the font, bits 3-4 the road (the text as "%s"; the text as the
// format, each '%' character doubled; the text as "%*.*s", the next two bytes giving the width
// and the precision; the on-screen log), bits 5-6 the blend mode (none, alpha, add, subtract),
// bit 7 a clip rectangle inside the screen. Two bytes give the position (signed, scaled past the
// screen's edges). The rest, to its first NUL, is the text.
#include "FuzzSupport.h"

#include "Kovra.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontHandle.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Log/LogConsole.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Kovra;

namespace {

constexpr int kFonts = 8;
HANDLE_ID g_fonts[kFonts];
int g_codes[kFonts];  // each font's character code

void ClearConsole() {
    LOG_CONSOLE_STATE& c = g_LogConsole;
    c.currentLine = c.column = c.lineWidth = 0;
    std::memset(c.lines, 0, sizeof c.lines);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    test::Graphics_TryDirect3D11(0);
    test::Graphics_TryDirect3D9(0);
    StartEngineForFuzzing("text");
    // The fonts, and the console's own, made by its first line, live until the process ends.
    __lsan_disable();
    struct {
        int size, type, charSet, edge, italic;
    } const kinds[kFonts - 1] = {
        {16, 0, 1, -1, 0},   // plain, Shift-JIS
        {24, 1, 2, 3, 0},    // with an edge, the Korean code page
        {12, 2, 3, -1, 0},   // antialiased, Big5
        {20, 3, 4, 2, 1},    // antialiased with an edge, italic, GBK
        {16, 19, 0, 1, 0},   // 4 x 4 supersampled with an edge
        {32, 34, 1, -1, 0},  // 8 x 8 supersampled
        {7, 0, -1, -1, 1},   // tiny, italic, the language's code
    };
    g_fonts[0] = -2;  // the default font
    for (int i = 1; i < kFonts; ++i) {
        const auto& k = kinds[i - 1];
        g_fonts[i] = CreateFontToHandle(nullptr, k.size, -1, k.type, k.charSet, k.edge, k.italic, -1);
        if (g_fonts[i] == -1) {
            std::fprintf(stderr, "text fuzz: font %d could not be made\n", i);
            std::abort();
        }
    }
    Font_Default_Ensure();
    for (int i = 0; i < kFonts; ++i) {
        g_codes[i] = Font_Handle_GetCharCode(i == 0 ? Font_Default_PeekHandle() : g_fonts[i]);
        if (g_codes[i] < 0) {
            std::fprintf(stderr, "text fuzz: font %d has no character code\n", i);
            std::abort();
        }
    }
    PrintOnScreenLog("%s", "");
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const int x = int8_t(data[1]) * 6, y = int8_t(data[2]) * 4;
    data += 3;
    size -= 3;
    const HANDLE_ID font = g_fonts[flags & 7];
    const int road = (flags >> 3) & 3;
    int width = 0, precision = 0;
    if (road == 2) {
        if (size < 2) return 0;
        width = int8_t(data[0]) * 8;
        precision = data[1] * 9;
        data += 2;
        size -= 2;
    }
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    static const int kBlends[4] = {BLENDING_REPLACE, BLENDING_ALPHA, BLENDING_ADD, BLENDING_SUBTRACT};
    ChangeBlendMode(kBlends[(flags >> 5) & 3], 160);
    if (flags & 0x80) SetClipRectangle(100, 80, 420, 320);
    const uint32_t color = MakeScreenColor(250, 200, 90);
    switch (road) {
        case 0: DrawFormattedTextWithFont(x, y, color, font, "%s", text.c_str()); break;
        case 1: {
            // Character by character in the font's code, as the format is read: a '%' byte that
            // is the second byte of a double-byte character stays as it is.
            const int code = g_codes[flags & 7];
            std::string format;
            for (const char* c = text.c_str(); *c;) {
                const char* next = static_cast<const char*>(Char_String_SkipChars(c, code, 1));
                if (!next || next <= c) next = c + std::strlen(c);
                format.append(c, size_t(next - c));
                if (next - c == 1 && *c == '%') format += '%';
                c = next;
            }
            DrawFormattedTextWithFont(x, y, color, font, format.c_str());
            break;
        }
        case 2: DrawFormattedTextWithFont(x, y, color, font, "%*.*s", width, precision, text.c_str()); break;
        default:
            ClearConsole();
            PrintOnScreenLog("%s", text.c_str());
            Log_Console_Draw();
            break;
    }
    ChangeBlendMode(BLENDING_REPLACE, 255);
    SetClipRectangle(0, 0, 640, 480);
    return 0;
}
