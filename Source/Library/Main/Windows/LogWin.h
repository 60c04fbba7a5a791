// The log's file back end.
#pragma once

namespace Kovra {

// Deletes the file, creates it anew holding only the byte-order mark. Always 0.
int LogWin_File_Create(const char16_t* path);
// Appends the units of the text (creating the file when missing) and sends the text to the
// debugger output. -1, writing nothing anywhere, when winmm cannot be loaded.
int LogWin_File_Append(const char16_t* path, const char16_t* text);

}  // namespace Kovra
