// The engine's diagnostic log: a UTF-16LE text file ("Log.txt" in the current directory) with a
// byte-order mark, every line stamped with the milliseconds since the log was created and
// indented by one tab per level. Every text also goes to the debugger output. Writers are
// serialised by the log's own lock, so lines from several threads never interleave.
//
// The writers always return -1, so that a failing operation can return the writer's result.
#pragma once

#include "Kovra.h"

namespace Kovra {

// SetLogFileEnabled is public (Kovra.h).

// Creates the file once while output is on; -1 when the back end fails.
int Log_File_Create();
// The log directory, or the current directory, with a final "\" and the file name. `out` holds
// at least LOG_PATH_UNITS units.
constexpr int LOG_DIRECTORY_UNITS = 1536;
constexpr int LOG_FILE_NAME_UNITS = 256;
constexpr int LOG_PATH_UNITS = LOG_DIRECTORY_UNITS + LOG_FILE_NAME_UNITS;
int Log_File_BuildPath(char16_t* out);
// The core writer: stamps and indents a line that starts, writes "\n" as "\r\n". Always -1.
int Log_File_Append(const char16_t* text);
// A UTF-16 text, converted to the current wide code (UTF-16) and written.
int Log_Text_Write(const char16_t* text);
// A Shift-JIS (code 932) text, converted and written.
int Log_Text_WriteShiftJis(const char* text);
// Text in the current narrow code, converted and written.
int Log_Text_WriteCurrentCode(const char* text);
// printf with a UTF-16 format as a wide call ("%s" takes UTF-16, "%S" the current narrow code),
// formatted into 1,024 units with "\n" appended (a longer result is cut), written with
// Log_Text_Write.
int Log_Format_Write(const char16_t* format, ...);
// The same with a format in the current wide code, handed to the core writer unconverted.
int Log_Format_WriteWide(const char16_t* format, ...);
// printf with a Shift-JIS format into 1,024 bytes, "\n" appended, written as Shift-JIS.
void Log_Format_WriteNarrow(const char* format, ...);
// Text already in the current wide code (UTF-16), written unchanged.
int Log_Text_WriteRaw(const char16_t* text);
// A fatal exit's text (UTF-16): written as Log_Text_Write writes it, or, when the log writes no
// file (its output is off, or the file cannot be made), on standard error, so that it is seen.
int Log_Text_WriteFatal(const char16_t* text);
int Log_Indent_Push();
int Log_Indent_Pop();

namespace test {
// Returns the log to its state at program load (not created, output on, indent 0), with the
// dated file name on or off, so that each test starts its own file.
void Log_Reset(int datedName);
}  // namespace test

}  // namespace Kovra
