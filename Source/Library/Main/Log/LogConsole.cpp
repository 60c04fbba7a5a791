// The on-screen log console.
#include "Main/Log/LogConsole.h"

#include "Main/Base/Base.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontText.h"
#include "Main/Memory/Memory.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/System/GpuDevice.h"
#include "Main/System/WindowState.h"

#include <cstdarg>
#include <cstring>

namespace Kovra {

// Keeps printed text in a fixed grid of lines and paints it over the picture. The two printf
// functions format into a local buffer and pass UTF-16 to Log_Console_Write, which splits it into
// characters and line breaks. Log_Console_PutChar and Log_Console_NewLine move the write position
// in g_LogConsole, and Log_Console_Draw reads the lines back. Set-up happens on first use, and
// text that arrives while drawing is not yet possible is dropped.
LOG_CONSOLE_STATE g_LogConsole;

namespace {

constexpr int kNarrowBytes = 2048;
constexpr int kWideUnits = 2048;
constexpr int kStackUnits = 512;
int g_forceCanDraw;

// Set-up is tried again on each call until it succeeds, so callers need no explicit
// initialisation.
bool Ready() { return g_LogConsole.initialised || Log_Console_Initialize() == 0; }

int ScreenWidth() {
    int width = 0, height = 0;
    Graphics_QueryWindowScreenSize(&width, &height);
    return width;
}

}  // namespace

int LogWin_Console_CanDraw() {
    if (g_forceCanDraw) return 1;
    if (!GetEngineWindowHandle()) return 0;
    // The software renderer and Direct3D 9 make the DirectDraw object; Direct3D 11 makes none and
    // can draw once its device is there.
    if (!g_Graphics.hardwareActive || g_Graphics.rendererChoice == GRAPHICS_API_D3D9)
        return Graphics_GetDirectDraw() ? 1 : 0;
    if (g_Graphics.rendererChoice == GRAPHICS_API_D3D11) return D3D11Api_Device_Exists() ? 1 : 0;
    return 0;
}

int Log_Console_Initialize() {
    if (!LogWin_Console_CanDraw()) return -1;
    LOG_CONSOLE_STATE& c = g_LogConsole;
    if (c.initialised) return 0;
    c.initialised = 1;
    c.fontSize = 16;
    c.font = -1;
    c.fontToCreate = 1;
    c.hasText = 0;
    c.tabWidth = 4;
    c.currentLine = 0;
    c.column = 0;
    c.lineWidth = 0;
    std::memset(c.lines, 0, sizeof c.lines);
    return 0;
}

int Log_Console_EnsureFont() {
    LOG_CONSOLE_STATE& c = g_LogConsole;
    if (!Ready() || !c.fontToCreate) return 0;
    FONT_CREATE_PARAMS params;
    FontCreateParams_InitDefault(&params);
    c.font = Font_Handle_Create(&params, nullptr, c.fontSize, 4, FONT_TYPE_PLAIN_EDGE, -1, -1, 0, -1, 0);
    // A failure is stored as -2 and the flag below is cleared, so creation is not repeated for
    // every character. A good font gets the flag's address, through which its loss can ask for a
    // new one.
    if (c.font == -1)
        c.font = -2;
    else
        Font_Handle_SetLostFlag(c.font, &c.fontToCreate);
    c.fontToCreate = 0;
    return 0;
}

int Log_Console_VisibleLines() {
    int width = 0, height = 0;
    Graphics_QueryWindowScreenSize(&width, &height);
    // At font size 16 a height of 480 gives 30 lines, and 1440 gives 90, cut to 80. Before set-up
    // the size is 0, hence the test ahead of the division.
    int lines = g_LogConsole.fontSize > 0 ? height / g_LogConsole.fontSize : 0;
    return lines < LOG_CONSOLE_LINES ? lines : LOG_CONSOLE_LINES;
}

int Log_Console_NewLine() {
    if (!Ready()) return 0;
    Log_Console_EnsureFont();
    LOG_CONSOLE_STATE& c = g_LogConsole;
    int visible = Log_Console_VisibleLines();
    if (c.currentLine + 1 < visible) {
        c.currentLine++;
    } else if (c.currentLine > 0) {
        std::memmove(c.lines[0], c.lines[1], sizeof c.lines[0] * static_cast<size_t>(c.currentLine));
    }
    std::memset(c.lines[c.currentLine], 0, sizeof c.lines[0]);
    c.column = 0;
    c.lineWidth = 0;
    return 0;
}

int Log_Console_PutChar(const char16_t* character) {
    if (!Ready()) return 0;
    Log_Console_EnsureFont();
    LOG_CONSOLE_STATE& c = g_LogConsole;
    // A high surrogate (0xD83D & 0xFC00 is 0xD800) takes the next unit with it, so a pair is
    // measured and stored whole.
    int n = (character[0] & 0xFC00) == 0xD800 ? 2 : 1;
    int width = Font_Text_WidthFirstN(character, n, c.font, 0);
    if (width < 0) width = 0;
    // Wraps before storing, which keeps one unit for the terminator: a single unit still fits at
    // column 253 but not at 254. The pixel test also wraps on reaching the edge, so 8-pixel
    // characters on a 640-pixel screen give 79 to a line.
    if (c.column + n >= LOG_CONSOLE_LINE_UNITS || c.lineWidth + width >= ScreenWidth()) Log_Console_NewLine();
    c.lineWidth += width;
    std::memcpy(&c.lines[c.currentLine][c.column], character, sizeof(char16_t) * static_cast<size_t>(n));
    c.column += n;
    c.lines[c.currentLine][c.column] = 0;
    return n;
}

int Log_Console_Write(const char16_t* text) {
    if (!Ready()) return 0;
    Log_Console_EnsureFont();
    int length = Text_Wide_Length(text);
    for (int i = 0; i < length; i++) {
        char16_t unit = text[i];
        switch (unit) {
            case 9:
                // A tab is a fixed run of spaces, not a move to the next tab stop.
                for (int k = 0; k < g_LogConsole.tabWidth; k++) Log_Console_PutChar(u" ");
                break;
            case 10: Log_Console_NewLine(); break;
            // These units are dropped without taking a column; 13 is among them, so "\r\n" breaks
            // the line once.
            case 7: case 8: case 11: case 12: case 13: case 63: break;
            default:
                // A return of 2 means the pair's second unit is already stored, so it is stepped
                // over.
                if (Log_Console_PutChar(text + i) == 2) i++;
                break;
        }
    }
    return 0;
}

int Log_Console_PrintfWide(const char16_t* format, ...) {
    char16_t buffer[kWideUnits];
    va_list args;
    va_start(args, format);
    // A longer result is cut to the buffer.
    Char_Format_PrintV(Text_Codes_GetWide(), 1, Text_Codes_GetNarrow(), Text_Codes_GetWide(), buffer, kWideUnits, format, args);
    va_end(args);
    g_LogConsole.hasText = 1;
    return Log_Console_Write(buffer);
}

int PrintOnScreenLog(const char* format, ...) {
    char buffer[kNarrowBytes];
    int narrow = Text_Codes_GetNarrow();
    va_list args;
    va_start(args, format);
    Char_Format_PrintV(narrow, 0, narrow, Text_Codes_GetWide(), buffer, kNarrowBytes, format, args);
    va_end(args);
    int length = Char_String_Length(narrow, buffer);
    int bytes = Char_String_Convert(buffer, narrow, nullptr, TEXTCODE_UTF16LE);
    char16_t stack[kStackUnits];
    char16_t* wide = stack;
    // The stack buffer serves up to 496 narrow units if the measured UTF-16 size also fits its
    // 1,024 bytes. Otherwise the larger of the two estimates is allocated: a length of 600 asks
    // for at least 1,232 bytes.
    if (length + 16 > kStackUnits || bytes > static_cast<int>(sizeof stack)) {
        size_t size = 2 * static_cast<size_t>(length) + 32;
        wide = static_cast<char16_t*>(KV_ALLOC(size > static_cast<size_t>(bytes) ? size : static_cast<size_t>(bytes)));
        if (!wide) return -1;
    }
    Char_String_Convert(buffer, narrow, wide, TEXTCODE_UTF16LE);
    g_LogConsole.hasText = 1;
    Log_Console_Write(wide);
    if (wide != stack) KV_FREE(wide);
    return 0;
}

int Log_Console_HasText() { return g_LogConsole.hasText; }

int Log_Console_Draw() {
    if (!Ready()) return 0;
    Log_Console_EnsureFont();
    LOG_CONSOLE_STATE& c = g_LogConsole;
    int visible = Log_Console_VisibleLines();
    for (int i = 0; i < visible; i++)
        Font_Text_Draw(0, i * c.fontSize, c.lines[i], MakeScreenColor(255, 255, 255), c.font, MakeScreenColor(0, 0, 0), 0);
    return 0;
}

int Log_Console_Terminate() {
    LOG_CONSOLE_STATE& c = g_LogConsole;
    if (!c.initialised) return 0;
    // Only a live font is deleted, not -1, -2 or one already marked lost. Its flag pointer is
    // detached first, so the deletion cannot write to fontToCreate.
    if (c.font > 0 && !c.fontToCreate) {
        Font_Handle_SetLostFlag(c.font, nullptr);
        Handle_Entry_Delete(c.font);
    }
    c.fontToCreate = 1;
    c.font = -1;
    c.initialised = 0;
    return 0;
}

namespace test {
void LogConsole_ForceCanDraw(int force) { g_forceCanDraw = force; }
}  // namespace test

}  // namespace Kovra
