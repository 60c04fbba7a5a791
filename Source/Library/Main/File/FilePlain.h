// The plain set of file functions: files of the file system, read directly or through a reader
// thread of their own (cache or asynchronous reads). The archive layer uses these functions
// directly for plain files and for the archive files themselves.
#pragma once

#include "Main/File/File.h"

namespace Kovra {

struct PLAIN_FILE_CONTEXT;

extern const FILE_ACCESS_TABLE PLAIN_FILE_ACCESS;

FileAccessHandle File_Direct_Open(const char16_t* path, int useCache, int reserved, int async);
int File_Direct_Close(FileAccessHandle file);
// The same over a context that the caller holds, zeroed before the open (the archive layer keeps
// a plain file's context inside its open-file record): 0 or -1; neither allocates nor frees it.
int File_Direct_OpenContext(PLAIN_FILE_CONTEXT* context, const char16_t* path, int useCache, int async);
int File_Direct_CloseContext(PLAIN_FILE_CONTEXT* context);
int64_t File_Direct_Tell(FileAccessHandle file);
int File_Direct_Seek(FileAccessHandle file, int64_t offset, int origin);
size_t File_Direct_Read(void* buffer, size_t elementSize, size_t count, FileAccessHandle file);
// File_Direct_Read of a context opened without a reader thread (neither cache nor asynchronous
// reads): the read goes straight to its descriptor.
size_t File_Direct_ReadThreadless(void* buffer, size_t elementSize, size_t count, PLAIN_FILE_CONTEXT* context);
int File_Direct_Eof(FileAccessHandle file);  // -1 when the end flag is set, else 0
int File_Direct_IdleCheck(FileAccessHandle file);
int File_Direct_SetCurrentDirectory(const char16_t* path);
int File_Direct_GetCurrentDirectory(char16_t* buffer);
FileFindHandle File_Direct_FindFirst(const char16_t* pattern, FILE_SEARCH_RESULT* result);
int File_Direct_FindNext(FileFindHandle find, FILE_SEARCH_RESULT* result);
int File_Direct_FindClose(FileFindHandle find);

}  // namespace Kovra
