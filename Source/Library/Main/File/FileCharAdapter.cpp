// A caller's file table with paths in the current narrow code, installed behind adapters that
// convert the engine's UTF-16 paths and the caller's narrow names and directories.
#include "Main/File/File.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"

#include <cstring>

namespace Kovra {

namespace {
// The caller's narrow table, copied aside when it is installed.
FILE_ACCESS_TABLE_NARROW g_narrow = {};

// Converts a UTF-16 path into a narrow buffer of FILE_PATH_UNITS bytes; false when it does not
// fit with its terminator.
bool ToNarrow(const char16_t* path, char* out) {
    if (!path) return false;
    int code = Text_Codes_GetNarrow();
    int needed = Char_String_Convert(path, TEXTCODE_UTF16LE, nullptr, code);
    if (needed <= 0 || static_cast<size_t>(needed) > FILE_PATH_UNITS) return false;
    Char_String_ConvertBounded(path, TEXTCODE_UTF16LE, out, FILE_PATH_UNITS, code);
    return true;
}

// Converts narrow text (at most `bytes` bytes, terminated or not) into `units` UTF-16 units; a
// text that does not fit is cut at a whole character.
void ToWide(const char* text, size_t bytes, char16_t* out, size_t units) {
    char narrow[FILE_PATH_UNITS + 1];
    size_t n = strnlen(text, bytes < FILE_PATH_UNITS ? bytes : FILE_PATH_UNITS);
    std::memcpy(narrow, text, n);
    narrow[n] = 0;
    int code = Text_Codes_GetNarrow();
    int wideCode = Text_Codes_GetWide();
    int needed = Char_String_Convert(narrow, code, nullptr, wideCode);
    if (needed > 0 && static_cast<size_t>(needed) <= units * sizeof(char16_t)) {
        Char_String_Convert(narrow, code, out, wideCode);
        return;
    }
    // Too long: keep the whole characters that fit before the terminator.
    size_t used = 0;
    const char* p = narrow;
    while (*p) {
        int length = Char_Code_GetCharLength(p, code);
        if (length <= 0 || length > 6 || strnlen(p, static_cast<size_t>(length)) < static_cast<size_t>(length)) break;
        char one[8] = {};
        std::memcpy(one, p, static_cast<size_t>(length));
        int size = Char_String_Convert(one, code, nullptr, wideCode);
        size_t unitsOfChar = size > 0 ? static_cast<size_t>(size) / sizeof(char16_t) - 1 : 0;
        if (used + unitsOfChar + 1 > units) break;
        Char_String_Convert(one, code, out + used, wideCode);
        used += unitsOfChar;
        p += length;
    }
    out[used] = 0;
}

FileAccessHandle File_CharAdapter_Open(const char16_t* path, int useCache, int reserved, int async) {
    char narrow[FILE_PATH_UNITS];
    if (!ToNarrow(path, narrow)) return nullptr;
    return g_narrow.Open(narrow, useCache, reserved, async);
}
int File_CharAdapter_SetCurrentDirectory(const char16_t* path) {
    char narrow[FILE_PATH_UNITS];
    if (!ToNarrow(path, narrow)) return 0;
    return g_narrow.SetCurrentDirectory(narrow);
}
int File_CharAdapter_GetCurrentDirectory(char16_t* buffer) {
    char narrow[FILE_PATH_UNITS] = {};
    int result = g_narrow.GetCurrentDirectory(narrow);
    ToWide(narrow, sizeof narrow, buffer, FILE_PATH_UNITS);
    return result;
}
FileFindHandle File_CharAdapter_FindFirst(const char16_t* pattern, FILE_SEARCH_RESULT* result) {
    char narrow[FILE_PATH_UNITS];
    if (!ToNarrow(pattern, narrow)) return -1;
    FILE_SEARCH_RESULT_NARROW found = {};
    FileFindHandle find = g_narrow.FindFirst(narrow, &found);
    if (result && find != -1) File_SearchResult_FromNarrow(&found, result);
    return find;
}
int File_CharAdapter_FindNext(FileFindHandle find, FILE_SEARCH_RESULT* result) {
    FILE_SEARCH_RESULT_NARROW found = {};
    int next = g_narrow.FindNext(find, &found);
    if (result && next == 0) File_SearchResult_FromNarrow(&found, result);
    return next;
}
int File_CharAdapter_Close(FileAccessHandle file) { return g_narrow.Close(file); }
int64_t File_CharAdapter_Tell(FileAccessHandle file) { return g_narrow.Tell(file); }
int File_CharAdapter_Seek(FileAccessHandle file, int64_t offset, int origin) {
    return g_narrow.Seek(file, offset, origin);
}
size_t File_CharAdapter_Read(void* buffer, size_t elementSize, size_t count, FileAccessHandle file) {
    return g_narrow.Read(buffer, elementSize, count, file);
}
int File_CharAdapter_Eof(FileAccessHandle file) { return g_narrow.Eof(file); }
int File_CharAdapter_IdleCheck(FileAccessHandle file) { return g_narrow.IdleCheck(file); }
int File_CharAdapter_FindClose(FileFindHandle find) { return g_narrow.FindClose(find); }

const FILE_ACCESS_TABLE kAdapters = {
    File_CharAdapter_Open,
    File_CharAdapter_Close,
    File_CharAdapter_Tell,
    File_CharAdapter_Seek,
    File_CharAdapter_Read,
    File_CharAdapter_Eof,
    File_CharAdapter_IdleCheck,
    File_CharAdapter_SetCurrentDirectory,
    File_CharAdapter_GetCurrentDirectory,
    File_CharAdapter_FindFirst,
    File_CharAdapter_FindNext,
    File_CharAdapter_FindClose,
};
}  // namespace

int File_Access_SetCharTable(const FILE_ACCESS_TABLE_NARROW* table) {
    if (!table) return File_Access_SetTable(nullptr);
    g_narrow = *table;
    return File_Access_SetTable(&kAdapters);
}

void File_SearchResult_FromNarrow(const FILE_SEARCH_RESULT_NARROW* narrow, FILE_SEARCH_RESULT* wide) {
    ToWide(narrow->name, sizeof narrow->name, wide->name, FILE_NAME_UNITS);
    wide->isDirectory = narrow->isDirectory;
    wide->size = narrow->size;
    wide->creationTime = narrow->creationTime;
    wide->lastWriteTime = narrow->lastWriteTime;
}

}  // namespace Kovra
