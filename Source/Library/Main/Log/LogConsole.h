// The on-screen log console: printed text kept as up to 80 lines, drawn white with a black edge at
// the top left of the picture by the presentation step once any text has arrived.
#pragma once

#include "Kovra.h"
#include "Main/Handle/Handle.h"

namespace Kovra {

constexpr int LOG_CONSOLE_LINES = 80;
constexpr int LOG_CONSOLE_LINE_UNITS = 255;  // 254 units and a terminator

struct LOG_CONSOLE_STATE {
    int initialised;
    int fontSize;
    HANDLE_ID font;  // -1 none yet, -2 creation failed (the default font draws)
    int fontToCreate;
    int hasText;
    int tabWidth;
    int currentLine;
    int column;
    int lineWidth;
    char16_t lines[LOG_CONSOLE_LINES][LOG_CONSOLE_LINE_UNITS];
};
extern LOG_CONSOLE_STATE g_LogConsole;

int Log_Console_PrintfWide(const char16_t* format, ...);
int Log_Console_Write(const char16_t* text);
int Log_Console_PutChar(const char16_t* character);
int Log_Console_NewLine();
int Log_Console_Draw();
int Log_Console_HasText();
int Log_Console_Initialize();
int Log_Console_EnsureFont();
int Log_Console_Terminate();
int LogWin_Console_CanDraw();
// Lines shown: the screen height over the font size, at most 80.
int Log_Console_VisibleLines();

namespace test {
// Lets the console draw without a main window and renderer (tests); 0 puts the real test back.
void LogConsole_ForceCanDraw(int force);
}  // namespace test

}  // namespace Kovra
