/*
 * Writes a log of UTF-16 text through Win32 file calls. Creating replaces the file at the path
 * with one that holds the two mark bytes alone. Appending opens the file anew for each text,
 * writes at its end and closes it, so no handle is kept between calls; a file it has to create
 * gets no mark.
 */
#include "Main/Windows/LogWin.h"

#include "Main/Base/Base.h"
#include "Main/SysLib/SysLib.h"
#include "Platform/Kernel/File.h"
#include "Platform/Kernel/Kernel.h"

namespace Kovra {

int LogWin_File_Create(const char16_t* path) {
    // CREATE_NEW fails when a file is still there.
    win::DeleteFileW(path);
    win::HANDLE file = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                        win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == win::INVALID_HANDLE_VALUE) return 0;
    const unsigned char mark[2] = {0xFF, 0xFE};
    win::DWORD written = 0;
    win::WriteFile(file, mark, 2, &written, nullptr);
    win::CloseHandle(file);
    return 0;
}

int LogWin_File_Append(const char16_t* path, const char16_t* text) {
    if (!SysLib.winmm) {
        SysLib_LoadAll();
        if (!SysLib.winmm) return -1;
    }
    win::HANDLE file = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS,
                                        win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != win::INVALID_HANDLE_VALUE) {
        win::SetFilePointer(file, 0, nullptr, win::FILE_END);
        // Units written one by one as little-endian pairs.
        size_t length = size_t(Text_Wide_Length(text));
        // An even size keeps both bytes of a unit in one chunk: a text of 600 units takes two
        // writes, of 1024 and 176 bytes.
        unsigned char buffer[1024];
        size_t i = 0;
        while (i < length) {
            win::DWORD bytes = 0;
            for (; i < length && bytes < sizeof(buffer); ++i) {
                buffer[bytes++] = static_cast<unsigned char>(text[i] & 0xFF);
                buffer[bytes++] = static_cast<unsigned char>(text[i] >> 8);
            }
            win::DWORD written = 0;
            if (!win::WriteFile(file, buffer, bytes, &written, nullptr)) break;
        }
        win::CloseHandle(file);
    }
    win::OutputDebugStringW(text);
    return 0;
}

}  // namespace Kovra
