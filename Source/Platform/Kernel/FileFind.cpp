// Find over the host's folders, file times, the current directory and temporary files.
#include "Platform/Kernel/FileInternal.h"
#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

using namespace detail;

namespace {

// 134774 days lie between 1601-01-01 and 1970-01-01; times 86400 seconds times 10000000 steps
// gives this value.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns steps

// Scales seconds up and nanoseconds down to 100 ns steps, then moves the origin from 1970 to 1601.
// One second and 250 ns after the Unix epoch becomes the epoch constant plus 10000002. A time
// before 1601 would be negative and is held at 0.
FILETIME ToFileTime(const timespec& time) {
    int64_t ticks = static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100 +
                    static_cast<int64_t>(kUnixEpochAsFileTime);
    if (ticks < 0) ticks = 0;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void FillFindData(int dirFd, const std::string& name, WIN32_FIND_DATAW* data) {
    *data = {};
    struct stat info {};
    // Symbolic links are followed, so a link shows its target's size and times. If the target
    // can't be reached, the link itself is described; if that fails too, `info` stays zeroed and
    // the name is still listed.
    if (fstatat(dirFd, name.c_str(), &info, 0) != 0) fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    data->dwFileAttributes = AttributesOf(info);
    timespec birth = info.st_mtim;
    struct statx extended {};
    // Success alone is not enough: `stx_mask` tells whether the file system really supplied a
    // birth time. Otherwise `birth` keeps the last write time.
    if (statx(dirFd, name.c_str(), 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME))
        birth = timespec{static_cast<time_t>(extended.stx_btime.tv_sec), static_cast<long>(extended.stx_btime.tv_nsec)};
    data->ftCreationTime = ToFileTime(birth);
    data->ftLastAccessTime = ToFileTime(info.st_atim);
    data->ftLastWriteTime = ToFileTime(info.st_mtim);
    uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::u16string wide = detail::Utf8ToUtf16(name);
    // At most 259 units are kept, leaving the last of the MAX_PATH units for the terminator.
    size_t length = std::min<size_t>(wide.size(), MAX_PATH - 1);
    std::copy_n(wide.begin(), length, data->cFileName);
    data->cFileName[length] = 0;
}

// A finished listing taken when the search starts. `next` is the index of the entry to hand out
// next, so continuing a search never goes back to the disk.
struct FindObject final : KernelObject {
    std::vector<WIN32_FIND_DATAW> results;
    size_t next = 0;

    BOOL Close() override {
        // The object frees itself, so it must have come from `new` and must not be touched after
        // this call.
        delete this;
        return TRUE;
    }
};

char16_t FoldUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Wildcard match of a whole name: "*" any run (also empty), "?" one unit.
bool MatchWildcard(const char16_t* pattern, const char16_t* name) {
    // `star` is the latest "*" seen and `resume` the place in the name where its run currently
    // ends. On a mismatch the run grows by one unit and matching restarts after the star. With
    // "*.tmp" and "a.b.tmp", the first "." matches, "t" fails against "b", and the run grows until
    // it covers "a.b".
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name) {
        // Tested before the literal comparison, so that a "*" in the pattern stays a wildcard even
        // when the name holds a "*" at that place.
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == u'?' || (*pattern && FoldUnit(*pattern) == FoldUnit(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*') ++pattern;
    // With the name used up, only stars may remain: "a*" matches "a", "a?" does not.
    return *pattern == 0;
}

// The result has two meanings, told apart by comparing it with `bufferLength`. For "Z:\" a buffer
// of 3 is left untouched and gives 4, the size needed; a buffer of 4 is filled and gives 3, the
// length. A null buffer counts as too small.
DWORD CopyOut(const std::u16string& text, DWORD bufferLength, WCHAR* buffer) {
    if (!buffer || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::string TempHostDirectory() {
    const char* env = std::getenv("TMPDIR");
    struct stat info {};
    if (env && env[0] == '/' && stat(env, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string dir(env);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    return "/tmp";
}
}  // namespace

// ---------------------------------------------------------------------------------------------
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = Ticks(*fileTime);
    // Both values are cut to whole seconds before subtracting as signed numbers, so moments before
    // 1970 give a negative `time_t`.
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000) -
                                         static_cast<int64_t>(kUnixEpochAsFileTime / 10000000));
    tm local {};
    if (!localtime_r(&seconds, &local)) return Fail(ERROR_INVALID_PARAMETER);
    // The offset is added to the full tick count, not to `seconds`, which keeps the fraction of a
    // second. One hour east of UTC adds 36000000000 steps.
    int64_t shifted = static_cast<int64_t>(ticks) + static_cast<int64_t>(local.tm_gmtoff) * 10000000;
    if (shifted < 0) return Fail(ERROR_INVALID_PARAMETER);
    localFileTime->dwLowDateTime = static_cast<DWORD>(shifted);
    localFileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(shifted) >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = Ticks(*fileTime);
    // Values with the top bit set are refused, which also keeps the signed date arithmetic below
    // in range.
    if (ticks >> 63) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t milliseconds = ticks / 10000;
    uint64_t days = milliseconds / 86400000;
    uint64_t inDay = milliseconds % 86400000;
    // Civil date from days since 1601-01-01 (a Monday), through days since 0000-03-01.
    int64_t z = static_cast<int64_t>(days) + 584694;  // days from 0000-03-01 to 1601-01-01
    // The calendar repeats every 400 years, or 146097 days. Years here begin on 1 March, so a leap
    // day is the last day of its year and shifts no month. For 1970-01-01, `days` is 134774, `z`
    // 719468, `era` 4 and `dayOfEra` 135080.
    int64_t era = z / 146097;
    int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days so that the rest divides evenly by 365. Continuing the example:
    // (135080 - 92 + 3 - 0) / 365 gives year 369 of the era, and the next line gives day 306.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, each five months hold 153 days, which turns a day of the year into a month
    // counted from March as 0. Day 306 gives `mp` 10 and day 1, so January; January and February
    // belong to the next civil year, hence 369 + 1600 + 1 = 1970.
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // Sunday is 0, and day 0 was a Monday, hence the added 1.
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    systemTime->wHour = static_cast<WORD>(inDay / 3600000);
    systemTime->wMinute = static_cast<WORD>(inDay / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(inDay % 1000);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData) {
    if (!fileName || !findData) return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    std::u16string text(fileName);
    size_t cut = text.find_last_of(u"\\/");
    // The folder keeps its final separator, so "Z:\*.txt" searches "Z:\" and not the
    // drive-relative "Z:". "Z:*.txt" has no separator and is split after the colon, its folder
    // becoming "Z:." below.
    size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
    if (cut == std::u16string::npos && text.size() >= 2 && text[1] == u':') nameStart = 2;
    std::u16string pattern = text.substr(nameStart);
    // The folder part ("." when there is none; "X:" means the current directory of X).
    std::u16string folder = nameStart == 0 ? std::u16string(1, u'.') : text.substr(0, nameStart);
    if (folder.size() == 2 && folder[1] == u':') folder.push_back(u'.');
    // A path that ends in a separator names no entry to look for, so it fails even when the folder
    // exists.
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    for (char16_t c : pattern)
        if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|')
            return Fail(ERROR_INVALID_NAME), INVALID_HANDLE_VALUE;

    std::string host;
    if (!detail::HostPath(folder.c_str(), false, &host)) {
        // A missing folder is reported as a path error; ERROR_FILE_NOT_FOUND is kept for a folder
        // that exists but has no matching name.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int dirFd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Fail(ErrorFromErrno(errno, true)), INVALID_HANDLE_VALUE;
    // On success the stream owns `dirFd` and `closedir` closes it; only on failure must it be
    // closed here.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    // "*.*" needs its own case, since the matcher would demand a dot and miss a name such as
    // "README".
    bool matchAll = pattern == u"*.*" || pattern == u"*";
    bool root = host == "/";
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (root && (name == "." || name == "..")) continue;
        if (matchAll || MatchWildcard(pattern.c_str(), detail::Utf8ToUtf16(name).c_str()))
            names.push_back(name);
    }
    // `readdir` gives no useful order, so the names are sorted: the ranks put "." and ".." in
    // front, even of names such as "!a" whose bytes sort lower.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int rankA = a == "." ? 0 : a == ".." ? 1 : 2, rankB = b == "." ? 0 : b == ".." ? 1 : 2;
        return rankA != rankB ? rankA < rankB : a < b;
    });
    auto* find = new (std::nothrow) FindObject();
    if (!find) {
        closedir(dir);
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    find->results.resize(names.size());
    // The names are looked up relative to the open folder, so this must come before `closedir`.
    for (size_t i = 0; i < names.size(); ++i) FillFindData(dirfd(dir), names[i], &find->results[i]);
    closedir(dir);
    if (find->results.empty()) {
        delete find;
        return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    }
    *findData = find->results[0];
    // Entry 0 has just been given to the caller, so FindNextFileW goes on from entry 1.
    find->next = 1;
    HANDLE handle = detail::RegisterObject(find);
    if (!handle) {
        delete find;
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    t_lastError = ERROR_SUCCESS;
    return handle;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* findData) {
    auto find = detail::FindObjectAs<FindObject>(handle);
    if (!find) return Fail(ERROR_INVALID_HANDLE);
    if (!findData) return Fail(ERROR_INVALID_PARAMETER);
    // `next` is not moved here, so further calls at the end keep giving the same error.
    if (find->next >= find->results.size()) return Fail(ERROR_NO_MORE_FILES);
    *findData = find->results[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // The type is checked first, so a handle to another kind of object is refused and not closed.
    if (!detail::FindObjectAs<FindObject>(handle)) return Fail(ERROR_INVALID_HANDLE);
    return detail::CloseObject(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------
DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer) {
    std::string cwd = CurrentHostDirectory();
    if (cwd.empty()) {
        Fail(ErrorFromErrno(errno, true));
        return 0;
    }
    return CopyOut(detail::WindowsPath(cwd), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    std::string host;
    if (!detail::HostPath(pathName, false, &host)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat info {};
    if (stat(host.c_str(), &info) != 0) return Fail(ErrorFromErrno(errno, true));
    // HostPath also accepts an existing file, so being a folder has to be checked separately.
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
    if (chdir(host.c_str()) != 0) return Fail(ErrorFromErrno(errno, true));
    t_lookHasDirectory = false;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, WCHAR* buffer) {
    std::u16string path = detail::WindowsPath(TempHostDirectory());
    // The root already ends in "\" and must not get a second one.
    if (path.back() != u'\\') path += u'\\';
    return CopyOut(path, bufferLength, buffer);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, WCHAR* tempFileName) {
    if (!pathName || !tempFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string folder(pathName);
    if (!folder.empty() && !IsSeparator(folder.back())) folder += u'\\';
    std::u16string prefix;
    for (int i = 0; prefixString && prefixString[i] && i < 3; ++i) prefix += prefixString[i];

    auto form = [&](UINT number) {
        static const char16_t digits[] = u"0123456789ABCDEF";
        std::u16string hex;
        // The body runs at least once, so 0 would give "0". Digits are put in from the lowest up,
        // without leading zeros: 0x1A3F gives "1A3F".
        do {
            hex.insert(hex.begin(), digits[number & 0xF]);
            number >>= 4;
        } while (number);
        return folder + prefix + hex + u".tmp";
    };
    auto store = [&](const std::u16string& name) {
        if (name.size() >= MAX_PATH) return false;
        std::copy(name.begin(), name.end(), tempFileName);
        tempFileName[name.size()] = 0;
        return true;
    };
    if (unique != 0) {
        // Only the low 16 bits count: 0x12345 forms a name with "2345". On this path the folder is
        // not checked and no file is created.
        unique &= 0xFFFF;
        if (!store(form(unique))) return Fail(ERROR_BUFFER_OVERFLOW);
        return unique;
    }
    std::string host;
    if (!detail::HostPath(folder.c_str(), false, &host)) return Fail(ERROR_DIRECTORY);
    static std::atomic<UINT> counter{0};
    // Process, call count and time spread the starting points, so that callers seldom try the same
    // names. This only saves attempts; uniqueness comes from CREATE_NEW below.
    UINT start = static_cast<UINT>(getpid() * 7919u + counter.fetch_add(1) + static_cast<UINT>(time(nullptr)));
    for (UINT attempt = 0; attempt < 0xFFFF; ++attempt) {
        // Keeps the number within 1 to 65535, as 0 would mean failure to the caller: a sum of
        // 65534 gives 65535, and 65535 gives 1.
        UINT number = ((start + attempt) % 0xFFFF) + 1;
        std::u16string name = form(number);
        if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
        // CREATE_NEW tests and claims the name in one step, so two callers cannot both get it. The
        // empty file stays on disk after the handle is closed, holding the name for the caller.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            store(name);
            t_lastError = ERROR_SUCCESS;
            return number;
        }
        // Only a taken name is worth another number. Other errors would likely repeat, so the
        // search stops and leaves CreateFileW's error in place.
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    return Fail(ERROR_FILE_EXISTS);
}
}  // namespace win
