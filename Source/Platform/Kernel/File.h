// Kernel file services in the shape the engine calls them: files, find, file times, the current
// directory and temporary files, with the calling thread's last error.
//
// Paths are Windows-style. The file system appears as the virtual drive Z: (Z:\home\u\game is
// /home/u/game); "\" and "/" both separate; "X:name" is relative to the current directory of
// drive X; a path of one leading separator starts at the root. Only drive Z exists, network
// paths are refused. Every component is looked up exactly first and then without regard to
// ASCII letter case. Names on disk are UTF-8. Only regular files open as files: a directory (or
// a device, a pipe) is refused.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <string>

namespace win {

constexpr DWORD MAX_PATH = 260;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// ---------------------------------------------------------------------------------------------
// The last error of the calling thread.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;

DWORD GetLastError();
void SetLastError(DWORD error);

// ---------------------------------------------------------------------------------------------
// Files.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Sharing modes are accepted and not enforced; attributes and flags other than the access are
// ignored. CREATE_ALWAYS and OPEN_ALWAYS report ERROR_ALREADY_EXISTS (and succeed) when the file
// was there. Returns INVALID_HANDLE_VALUE on failure. The handle is closed by CloseHandle.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, void* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Both reads and writes move the one file pointer; reads at the end report 0 bytes and succeed.
// Overlapped operation is not supported (the argument must be null).
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped);
// Without a high part the distance is a signed 32-bit value and the new position must fit in
// 32 bits. On success the last error is ERROR_SUCCESS, so that a result of
// INVALID_SET_FILE_POINTER with a high part can be told apart from a failure.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
BOOL DeleteFileW(LPCWSTR fileName);
DWORD GetFileAttributesW(LPCWSTR fileName);

// ---------------------------------------------------------------------------------------------
// File times: 100-nanosecond steps since 1601-01-01 00:00 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
// Local time uses the offset from UTC that applied at that moment (daylight saving included).
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// ---------------------------------------------------------------------------------------------
// Find. The pattern's last component may hold "*" (any run of characters) and "?" (one
// character), matched without regard to ASCII case; "*.*" matches every name. A folder other
// than the root lists "." and ".." first; the other names follow in byte order. The creation
// time is the file's birth time where the file system keeps one, else its last write time.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* findData);
BOOL FindClose(HANDLE find);

// ---------------------------------------------------------------------------------------------
// The current directory (process-wide), as Z:\... ("Z:\" at the root). When the buffer is too
// small, nothing is written and the size needed (terminator included) is returned; otherwise the
// length without the terminator. 0 on failure.
DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);

// The temporary folder ($TMPDIR when it names an absolute folder, else /tmp), with a final "\";
// same length rules as GetCurrentDirectoryW.
DWORD GetTempPathW(DWORD bufferLength, WCHAR* buffer);
// Forms <path>\<first three characters of prefix><hex number>.tmp into `tempFileName` (room for
// MAX_PATH units). With unique 0 a free number is chosen and the file is created empty; otherwise
// the name is only formed. Returns the number used, or 0 on failure.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, WCHAR* tempFileName);

// ---------------------------------------------------------------------------------------------
// Of this layer's own, for the engine's file layer.

// A file open for reading that the engine's file layer keeps inside records of its own, outside
// the handle table (so an open, a read and a close make no handle, look none up and count no
// reference): the descriptor plus one, 0 while none is open (a zeroed record holds none).
struct READ_ONLY_FILE {
    int held;
};
// CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, ...) in that form,
// with the size of the file as it was opened. False on failure, with the last error set as
// CreateFileW sets it.
bool OpenReadOnlyFileW(LPCWSTR fileName, READ_ONLY_FILE* file, uint64_t* size);
// Reads up to `bytes` at the file pointer; the bytes that arrived (fewer at the end of the file or
// when a read fails).
size_t ReadReadOnlyFile(READ_ONLY_FILE file, void* buffer, size_t bytes);
// Moves the file pointer to `position` from the start; false on failure.
bool SeekReadOnlyFile(READ_ONLY_FILE file, uint64_t position);
// Closes an open file and sets it to none; false when it held none or the close failed.
bool CloseReadOnlyFile(READ_ONLY_FILE* file);
// True when `path` names nothing that exists (a folder on its way or the last name is missing),
// so that an open of it would fail; answered without a system call where the folder listings are
// kept and show no change. Leaves the last error as it was. With `lasting`, tells whether the
// answer for this absolute path came from kept listings alone: it then holds for as long as
// PathAnswersGeneration() gives the same count.
bool PathIsMissing(LPCWSTR path, bool* lasting = nullptr);
// A count that moves whenever answers that PathIsMissing gave from kept listings may no longer
// hold, after the folder changes reported so far are taken (once in a look).
uint64_t PathAnswersGeneration();
// One look at the file system made of several lookups (a path tried against the archives that
// may stand in for its folders, then opened): while one is open on a thread, the folders' change
// reports are read once, by its first lookup, the current directory is asked for once, and its
// lookups answer as of that moment.
class FileLookScope {
public:
    FileLookScope();
    ~FileLookScope();
    FileLookScope(const FileLookScope&) = delete;
    FileLookScope& operator=(const FileLookScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
namespace detail {
// The host (POSIX) path of a Windows-style path, with each existing component in its on-disk
// case. Returns true when the path names something that exists; with `allowMissingLast`, also
// when only the last component is missing (it is then kept as given). On failure sets the last
// error and returns false.
bool HostPath(LPCWSTR path, bool allowMissingLast, std::string* hostPath);
// The Windows-style form (Z:\...) of an absolute host path.
std::u16string WindowsPath(const std::string& hostPath);
std::u16string Utf8ToUtf16(const std::string& text);
}  // namespace detail

}  // namespace win
