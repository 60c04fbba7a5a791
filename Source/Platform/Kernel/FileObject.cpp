// File objects: the last error, opening (with the path mapping), reading, writing, the file
// pointer and size, deleting and attributes.
#include "Platform/Kernel/FileInternal.h"
#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {
namespace detail {

thread_local constinit DWORD t_lastError = ERROR_SUCCESS;

DWORD ErrorFromErrno(int error, bool missingMeansPath) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return missingMeansPath ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error) {
    t_lastError = error;
    return FALSE;
}

DWORD AttributesOf(const struct stat& info) {
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

}  // namespace detail

using namespace detail;

namespace {

struct FileObject;
void Recycle(FileObject* file);

struct FileObject final : KernelObject {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;

    BOOL Close() override {
        bool closed = close(fd) == 0 || errno == EINTR;
        Recycle(this);
        return closed ? TRUE : Fail(ERROR_GEN_FAILURE);
    }
};

void DeleteFileObject(FileObject* file) { delete file; }
// Closed file objects serve the closing thread's next opens.
using KeptFiles = detail::KeptPerThread<FileObject, DeleteFileObject>;

void Recycle(FileObject* file) { KeptFiles::Put(file); }

FileObject* MakeFileObject() {
    FileObject* kept = KeptFiles::Take();
    return kept ? kept : new (std::nothrow) FileObject();
}

detail::ObjectRef<FileObject> FindFile(HANDLE handle) {
    auto file = detail::FindObjectAs<FileObject>(handle);
    if (!file) t_lastError = ERROR_INVALID_HANDLE;
    return file;
}

// The status of an open descriptor. On x86-64 the fstat system call itself: glibc's fstat asks
// for the status of an empty name beside the descriptor, which the kernel first has to look at.
int StatusOf(int fd, struct stat* info) {
#if defined(__x86_64__) && defined(SYS_fstat)
    return static_cast<int>(syscall(SYS_fstat, fd, info));
#else
    return fstat(fd, info);
#endif
}

// CreateFileW's open: the descriptor, or -1 with the last error set. `info` receives the status
// of the file as it was opened, `existed` whether it was there before.
int OpenDescriptor(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition, struct stat* info,
                   bool* existed) {
    bool canRead = desiredAccess & GENERIC_READ;
    bool canWrite = desiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC | O_NONBLOCK | (canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!canWrite) return Fail(ERROR_INVALID_PARAMETER), -1;
        flags |= O_TRUNC;
        break;
    default: return Fail(ERROR_INVALID_PARAMETER), -1;
    }
    const bool changes = flags & (O_CREAT | O_TRUNC);
    // A path of plain names under the root is turned into its host path on the stack; the rules
    // of a path apply to the others.
    char plain[512];
    thread_local std::string host;
    const char* at = plain;
    if (!PlainHostPath(fileName, plain, sizeof(plain))) {
        if (!ParsePath(fileName, &host)) return -1;
        at = host.c_str();
    }
    *existed = false;
    int fd = -1;
    if (!changes) {
        // Opening changes nothing here: the path as written is tried at once, since a name as
        // written is the one a lookup takes (O_NONBLOCK keeps a pipe from blocking; what is not
        // a regular file is refused below).
        fd = open(at, flags, 0666);
        if (fd < 0 && errno == ENXIO) return Fail(ERROR_ACCESS_DENIED), -1;  // a pipe with no reader
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return Fail(ErrorFromErrno(errno)), -1;
    }
    if (fd < 0) {
        if (at == plain) host = plain;
        std::string resolved;
        if (!detail::ResolveHost(host, changes && (flags & O_CREAT), &resolved)) return -1;
        struct stat before {};
        *existed = stat(resolved.c_str(), &before) == 0;
        if (*existed && !S_ISREG(before.st_mode)) {
            // Opening must not block on a pipe, and neither folders nor devices open as files.
            return Fail(creationDisposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED), -1;
        }
        // O_TRUNC must not empty something that then turns out not to be a regular file.
        fd = open(resolved.c_str(), flags, 0666);
        if (fd < 0) return Fail(ErrorFromErrno(errno)), -1;
    } else {
        *existed = true;
    }
    if (StatusOf(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED), -1;
    }
    // O_NONBLOCK changes nothing for reading a regular file; a file that is written gets its
    // plain status flags back (the only others are those set at open).
    if (canWrite) fcntl(fd, F_SETFL, 0);
    return fd;
}

// CreateFileW.
HANDLE OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition) {
    struct stat info;
    bool existed = false;
    const int fd = OpenDescriptor(fileName, desiredAccess, creationDisposition, &info, &existed);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    const bool canRead = desiredAccess & GENERIC_READ;
    const bool canWrite = desiredAccess & GENERIC_WRITE;
    FileObject* file = MakeFileObject();
    if (!file) {
        close(fd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    file->fd = fd;
    file->canRead = canRead;
    file->canWrite = canWrite;
    HANDLE handle = detail::RegisterObject(file);
    if (!handle) {
        Recycle(file);  // the descriptor is not the object's until it has a handle
        close(fd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    bool reportsExisting =
        existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    t_lastError = reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, void*, DWORD creationDisposition,
                   DWORD, HANDLE) {
    return OpenFile(fileName, desiredAccess, creationDisposition);
}

bool OpenReadOnlyFileW(LPCWSTR fileName, READ_ONLY_FILE* file, uint64_t* size) {
    struct stat info;  // filled by the open that succeeds
    bool existed = false;
    const int fd = OpenDescriptor(fileName, GENERIC_READ, OPEN_EXISTING, &info, &existed);
    if (fd < 0) return false;
    file->held = fd + 1;
    if (size) *size = static_cast<uint64_t>(info.st_size);
    t_lastError = ERROR_SUCCESS;
    return true;
}

size_t ReadReadOnlyFile(READ_ONLY_FILE file, void* buffer, size_t bytes) {
    constexpr size_t kLargestRead = size_t(1) << 30;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = read(file.held - 1, static_cast<char*>(buffer) + done, std::min(bytes - done, kLargestRead));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool SeekReadOnlyFile(READ_ONLY_FILE file, uint64_t position) {
    return position <= uint64_t(INT64_MAX) && lseek(file.held - 1, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool CloseReadOnlyFile(READ_ONLY_FILE* file) {
    if (file->held <= 0) return false;
    const bool closed = close(file->held - 1) == 0 || errno == EINTR;
    file->held = 0;
    return closed;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
    if (bytesRead) *bytesRead = 0;
    auto file = FindFile(handle);
    if (!file) return FALSE;
    if (overlapped || (!buffer && bytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
    if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    while (done < bytesToRead) {
        ssize_t n = read(file->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesRead) *bytesRead = done;
            return Fail(ERROR_READ_FAULT);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (bytesRead) *bytesRead = done;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto file = FindFile(handle);
    if (!file) return FALSE;
    if (overlapped || (!buffer && bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t n = write(file->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesWritten) *bytesWritten = done;
            return Fail(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD moveMethod) {
    auto file = FindFile(handle);
    if (!file) return FALSE;
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END   ? SEEK_END
                                          : -1;
    if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = lseek(file->fd, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat info {};
        base = fstat(file->fd, &info) == 0 ? info.st_size : -1;
    }
    if (base < 0) return Fail(ErrorFromErrno(errno));
    int64_t target;
    if (__builtin_add_overflow(static_cast<int64_t>(base), distance.QuadPart, &target))
        return Fail(ERROR_INVALID_PARAMETER);
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    if (lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) return Fail(ErrorFromErrno(errno));
    if (newPosition) newPosition->QuadPart = target;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    auto file = FindFile(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    LARGE_INTEGER move;
    move.QuadPart = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                        static_cast<uint32_t>(distance))
                                 : distance;
    off_t previous = lseek(file->fd, 0, SEEK_CUR);
    LARGE_INTEGER result;
    if (!SetFilePointerEx(handle, move, &result, moveMethod)) return INVALID_SET_FILE_POINTER;
    if (!distanceHigh && result.QuadPart > 0xFFFFFFFELL) {
        // Without a high part the new position must be a 32-bit value; the pointer stays.
        lseek(file->fd, previous, SEEK_SET);
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(result.QuadPart) >> 32);
    return static_cast<DWORD>(result.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    auto file = FindFile(handle);
    if (!file) return FALSE;
    if (!size) return Fail(ERROR_INVALID_PARAMETER);
    struct stat info {};
    if (fstat(file->fd, &info) != 0) return Fail(ErrorFromErrno(errno));
    size->QuadPart = info.st_size;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto file = FindFile(handle);
    if (!file) return FALSE;
    if (fsync(file->fd) != 0 && errno != EINVAL) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string host;
    if (!detail::HostPath(fileName, false, &host)) return FALSE;
    struct stat info {};
    if (lstat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (unlink(host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string host;
    if (!detail::HostPath(fileName, false, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat info {};
    if (stat(host.c_str(), &info) != 0) {
        Fail(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(info);
}
}  // namespace win
