// Files, find, file times, the current directory and temporary files on POSIX, with the
// Windows-style path mapping described in File.h.
#include "Platform/Kernel/File.h"
#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <emmintrin.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

DWORD ErrorFromErrno(int error, bool missingMeansPath = false) {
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

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Characters that Windows refuses inside a name.
bool IsValidName(const char16_t* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return false;
    }
    return true;
}

// Within a look scope on this thread the folder changes are taken by its first lookup only, and
// the current directory is asked for once: the lookups of one look answer as of that moment.
thread_local int t_lookDepth = 0;
thread_local bool t_lookTookChanges = false;
thread_local bool t_lookHasDirectory = false;
thread_local std::string t_lookDirectory;

// Puts the current directory into `directory`; false (and an empty text) when it cannot be had.
bool CurrentHostDirectory(std::string* directory) {
    if (t_lookDepth > 0 && t_lookHasDirectory) {
        *directory = t_lookDirectory;
        return true;
    }
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer))) {
        *directory = buffer;
    } else {
        std::vector<char> longer(sizeof(buffer));
        do {
            if (errno != ERANGE) {
                directory->clear();
                return false;
            }
            longer.resize(longer.size() * 2);
        } while (!getcwd(longer.data(), longer.size()));
        *directory = longer.data();
    }
    if (t_lookDepth > 0) {
        t_lookDirectory = *directory;
        t_lookHasDirectory = true;
    }
    return true;
}

std::string CurrentHostDirectory() {
    std::string directory;
    CurrentHostDirectory(&directory);
    return directory;
}

// The printable ASCII that Windows allows in a name: copied as it is.
constexpr auto kPlainAscii = [] {
    std::array<bool, 128> plain{};
    for (int c = 32; c < 0x7F; ++c) plain[c] = true;
    for (char c : {'\\', '/', '<', '>', ':', '"', '|', '?', '*'}) plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();

// The units before the terminator, eight a step from the aligned place at or before `text`. The
// steps read aligned 16 bytes, so never across a page, and may read around the text: they are
// kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) size_t WideLength(const char16_t* text) {
    if (reinterpret_cast<uintptr_t>(text) & 1) return std::char_traits<char16_t>::length(text);
    const auto* step = reinterpret_cast<const __m128i*>(reinterpret_cast<uintptr_t>(text) & ~uintptr_t(15));
    const int skip = int(reinterpret_cast<uintptr_t>(text) & 15);
    unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(step), _mm_setzero_si128()))) >> skip << skip;
    while (zeros == 0) zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++step), _mm_setzero_si128())));
    return size_t(reinterpret_cast<const char*>(step) + __builtin_ctz(zeros) - reinterpret_cast<const char*>(text)) / 2;
}

// Copies names from `p` to `out` as host names, eight units a step, while a step needs none of
// ParsePath's rules: printable ASCII that Windows allows in a name, and separators (written as
// "/") each followed by a name that does not start with a dot; `p` starts a name. The step that
// holds the terminator is copied up to it when it is such. Returns the units copied and, in
// `lastStart`, where the last name begun among them starts (0 for the first). Up to seven bytes
// after the copied ones may be written. A step reads 16 bytes and may read past the terminator,
// but never across a page: it is kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) size_t CopyPlainNames(const char16_t* p, char* out,
                                                                        size_t* lastStart) {
    const __m128i backslash = _mm_set1_epi16(u'\\'), slash = _mm_set1_epi16(u'/'), dot = _mm_set1_epi16(u'.');
    const __m128i less = _mm_set1_epi16(u'<'), greater = _mm_set1_epi16(u'>'), colon = _mm_set1_epi16(u':');
    const __m128i quote = _mm_set1_epi16(u'"'), bar = _mm_set1_epi16(u'|'), question = _mm_set1_epi16(u'?');
    const __m128i star = _mm_set1_epi16(u'*'), beforeSpace = _mm_set1_epi16(31), del = _mm_set1_epi16(0x7F);
    __m128i carry = _mm_cvtsi32_si128(0xFFFF);  // what comes before `p` counts as a separator
    size_t done = 0, start = 0;
    for (;; done += 8) {
        if ((reinterpret_cast<uintptr_t>(p + done) & 4095) > 4096 - 16) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done));
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
        const unsigned before = zeros ? (1u << __builtin_ctz(zeros)) - 1 : 0xFFFF;  // the units before the terminator
        const __m128i separators = _mm_or_si128(_mm_cmpeq_epi16(v, backslash), _mm_cmpeq_epi16(v, slash));
        const __m128i refused = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, less), _mm_cmpeq_epi16(v, greater)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, colon), _mm_cmpeq_epi16(v, quote))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, bar), _mm_cmpeq_epi16(v, question)), _mm_cmpeq_epi16(v, star)));
        // 32 to 0x7E (signed compares: units from 0x8000 on are negative)
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(v, beforeSpace), _mm_cmplt_epi16(v, del));
        const __m128i afterSeparator = _mm_or_si128(_mm_slli_si128(separators, 2), carry);
        const __m128i broken = _mm_or_si128(refused, _mm_and_si128(afterSeparator, _mm_or_si128(separators, _mm_cmpeq_epi16(v, dot))));
        if ((unsigned(_mm_movemask_epi8(_mm_andnot_si128(broken, printable))) & before) != before) break;
        const __m128i host = _mm_or_si128(_mm_andnot_si128(separators, v), _mm_and_si128(separators, slash));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(host, host));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(separators)) & before)
            start = done + size_t(31 - __builtin_clz(mask)) / 2 + 1;
        if (zeros) {
            done += size_t(__builtin_ctz(zeros)) / 2;  // the units before the terminator
            break;
        }
        carry = _mm_srli_si128(separators, 14);
    }
    *lastStart = start;
    return done;
}

// Turns a Windows-style path into an absolute host path ("/" for the root, no "/" at the end),
// with "." and ".." applied (never above the root). Only a relative path asks for the current
// directory. The text is written in place into `host`, whose room is kept from call to call.
bool ParsePath(LPCWSTR path, std::string* host) {
    if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
    const char16_t* p = path;
    bool relative = true;
    if (IsSeparator(p[0]) && IsSeparator(p[1])) {
        return Fail(ERROR_BAD_NETPATH);  // network and device paths
    } else if (IsSeparator(p[0])) {
        relative = false;
        ++p;
    } else if (p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'))) {
        if (p[0] != u'Z' && p[0] != u'z') return Fail(ERROR_PATH_NOT_FOUND);
        p += 2;
        if (IsSeparator(*p)) {
            relative = false;
            ++p;
        }
    }
    size_t n = 0;
    if (relative) {
        if (!CurrentHostDirectory(host) || host->empty()) return Fail(ERROR_PATH_NOT_FOUND);
        n = *host == "/" ? 0 : host->size();
    }
    // A separator before each name and three bytes a unit at most, "/" alone for the root, and
    // the bytes that the wide copy may write past its end.
    host->resize(n + 3 * WideLength(p) + 9);
    char* out = host->data();
    if (*p) {
        // The names that need none of the rules below, eight units a step: all of them, or the
        // rules go on from the start of the last name begun.
        size_t start = 0;
        const size_t done = CopyPlainNames(p, out + n + 1, &start);
        if (done > 0) {
            out[n] = '/';
            const bool whole = p[done] == 0 && !IsSeparator(p[done - 1]);
            n += whole ? done + 1 : start;
            p += whole ? done : start;
        }
    }
    while (*p) {
        const char16_t* start = p;
        const size_t at = n;
        out[n++] = '/';
        while (*p < 0x80 && kPlainAscii[*p]) out[n++] = static_cast<char>(*p++);
        const char16_t* plain = p;
        while (*p && !IsSeparator(*p)) ++p;
        const char16_t* end = p;
        const size_t length = static_cast<size_t>(end - start);
        if (*p) ++p;
        if (length == 0 || (length == 1 && start[0] == u'.')) {
            n = at;
            continue;
        }
        if (length == 2 && start[0] == u'.' && start[1] == u'.') {
            n = at;
            while (n > 0 && out[n - 1] != '/') --n;
            if (n > 0) --n;
            continue;
        }
        if (plain < end) {
            if (!IsValidName(plain, static_cast<size_t>(end - plain))) return Fail(ERROR_INVALID_NAME);
            n = static_cast<size_t>(detail::PutUtf8(plain, end, out + n) - out);
        }
    }
    if (n == 0) out[n++] = '/';
    host->resize(n);
    return true;
}

std::string FoldedKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = FoldAscii(c);
    return key;
}

// Maps keyed by names or paths, looked up by views without making a string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
struct WideTextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};
struct WideTextEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
    }
};

// The names of folders looked in without regard to letter case, kept while an inotify watch on
// each folder reports no change, so that names resolved again (and names that are not there:
// archive candidates beside every folder of a path) cost no system call. A change in a folder
// drops its listing and those of every folder below it, whose paths may now lead elsewhere.
struct FolderListing {
    int watch = -1;                      // -1: not kept, read for one lookup
    TextMap<unsigned char> exact;        // name -> directory-entry type
    TextMap<std::string> folded;         // folded name -> smallest name folding so
};

struct ListingCache {
    std::mutex mutex;
    int notify = -2;  // the inotify descriptor; -2 not made yet, -1 not available
    TextMap<FolderListing> folders;
    std::unordered_map<int, std::vector<std::string>> byWatch;  // one folder can have several paths
    // Absolute paths, as written, that kept listings alone showed to name nothing; dropped with
    // any listing, when the generation moves.
    std::unordered_set<std::u16string, WideTextHash, WideTextEqual> missing;
    // Written under the mutex; read without it by PathAnswersGeneration's look for no change.
    std::atomic<uint64_t> generation{0};
    std::atomic<int> madeNotify{-1};  // the descriptor once made
    std::atomic<bool> taking{false};  // a thread is reading reported changes and applying them
};

ListingCache& Cache() {
    static auto* cache = [] {
        auto* made = new ListingCache();
        // A child process must not share the parent's watch descriptor: it starts afresh.
        pthread_atfork([] { Cache().mutex.lock(); }, [] { Cache().mutex.unlock(); },
                       [] {
                           ListingCache& c = Cache();
                           if (c.notify >= 0) close(c.notify);
                           c.notify = -2;
                           c.madeNotify.store(-1, std::memory_order_relaxed);
                           c.taking.store(false, std::memory_order_relaxed);
                           c.folders.clear();
                           c.byWatch.clear();
                           c.missing.clear();
                           ++c.generation;
                           c.mutex.unlock();
                       });
        return made;
    }();
    return *cache;
}

constexpr size_t kListingLimit = 256;
constexpr size_t kMissingLimit = 4096;
constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void ForgetFolder(ListingCache& c, TextMap<FolderListing>::iterator it) {
    auto users = c.byWatch.find(it->second.watch);
    if (users != c.byWatch.end()) {
        auto& paths = users->second;
        paths.erase(std::remove(paths.begin(), paths.end(), it->first), paths.end());
        if (paths.empty()) {
            inotify_rm_watch(c.notify, it->second.watch);
            c.byWatch.erase(users);
        }
    }
    c.folders.erase(it);
    c.missing.clear();
    ++c.generation;
}

void ForgetAll(ListingCache& c) {
    for (auto& [watch, paths] : c.byWatch) inotify_rm_watch(c.notify, watch);
    c.byWatch.clear();
    c.folders.clear();
    c.missing.clear();
    ++c.generation;
}

// Drops a folder's listing and those below it.
void ForgetTree(ListingCache& c, const std::string& folder) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (auto it = c.folders.begin(); it != c.folders.end();) {
        auto next = std::next(it);
        if (it->first == folder || it->first.compare(0, prefix.size(), prefix) == 0) ForgetFolder(c, it);
        it = next;
    }
}

// Applies the changes reported since the last look.
void TakeChanges(ListingCache& c) {
    if (c.notify == -2) {
        c.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (c.notify >= 0) c.madeNotify.store(c.notify, std::memory_order_release);
    }
    if (c.notify < 0) return;
    // The count of bytes waiting is the cheaper question, and none wait as a rule.
    int waiting = 0;
    if (ioctl(c.notify, FIONREAD, &waiting) == 0 && waiting == 0) return;
    // Set before the reads empty the queue and cleared once what they brought is applied: a look
    // without the mutex that finds the queue empty meanwhile sees it and waits for the mutex.
    c.taking.store(true, std::memory_order_seq_cst);
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(c.notify, buffer, sizeof(buffer))) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                ForgetAll(c);
                continue;
            }
            auto users = c.byWatch.find(event->wd);
            if (users == c.byWatch.end()) continue;
            const std::vector<std::string> paths = users->second;
            for (const std::string& path : paths) ForgetTree(c, path);
        }
    }
    c.taking.store(false, std::memory_order_release);
}


void TakeChangesForLookup(ListingCache& c) {
    if (t_lookDepth > 0) {
        if (t_lookTookChanges) return;
        t_lookTookChanges = true;
    }
    TakeChanges(c);
}

// The listing of `folder`, read now when none is kept; null when the folder cannot be listed.
// `scratch` holds a listing that could not be kept.
const FolderListing* ListingOf(ListingCache& c, const std::string& folder, FolderListing* scratch) {
    auto it = c.folders.find(folder);
    if (it != c.folders.end()) return &it->second;
    if (c.folders.size() >= kListingLimit) ForgetAll(c);
    // The watch goes on before the names are read: a change while they are read is reported.
    const int watch = c.notify >= 0 ? inotify_add_watch(c.notify, folder.c_str(), kWatchedChanges) : -1;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        if (watch >= 0 && c.byWatch.find(watch) == c.byWatch.end()) inotify_rm_watch(c.notify, watch);
        return nullptr;
    }
    FolderListing listing;
    while (dirent* entry = readdir(dir)) {
        listing.exact.emplace(entry->d_name, entry->d_type);
        auto [at, added] = listing.folded.try_emplace(FoldedKey(entry->d_name), entry->d_name);
        if (!added && at->second > entry->d_name) at->second = entry->d_name;
    }
    closedir(dir);
    if (watch < 0) {
        *scratch = std::move(listing);
        return scratch;
    }
    listing.watch = watch;
    c.byWatch[watch].push_back(folder);
    return &c.folders.emplace(folder, std::move(listing)).first->second;
}

void AppendName(std::string* folder, std::string_view name) {
    if (folder->back() != '/') folder->push_back('/');
    folder->append(name);
}

// Resolves an absolute host path (as ParsePath gives it) one component after the other: a name
// on disk as written is taken first, else the smallest one in byte order among those equal to it
// without regard to ASCII case. Returns 1 when resolved, 0 when not (the error set). With
// `fromListings`, tells whether kept listings alone gave the answer.
int ResolveLocked(ListingCache& c, const std::string& path, bool allowMissingLast, std::string* hostPath,
                  bool* fromListings) {
    bool listingsOnly = true;
    auto answer = [&](int result) {
        if (fromListings) *fromListings = listingsOnly;
        return result;
    };
    std::string current = "/";
    current.reserve(path.size() + 16);
    for (size_t i = 1; i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + i, end - i);
        const bool last = end == path.size();
        i = end + 1;
        FolderListing scratch;
        const FolderListing* listing = ListingOf(c, current, &scratch);
        if (!listing || listing->watch < 0) listingsOnly = false;
        const size_t folderLength = current.size();
        bool found = false;
        unsigned char type = DT_UNKNOWN;
        if (listing) {
            auto exact = listing->exact.find(name);
            if (exact == listing->exact.end()) {
                auto folded = listing->folded.find(FoldedKey(name));
                if (folded != listing->folded.end()) exact = listing->exact.find(folded->second);
            }
            if (exact != listing->exact.end()) {
                AppendName(&current, exact->first);
                type = exact->second;
                found = true;
            }
        } else {
            // A folder that cannot be listed: names as written only.
            AppendName(&current, name);
            struct stat info {};
            found = lstat(current.c_str(), &info) == 0;
            if (!found) current.resize(folderLength);
        }
        if (!found) {
            if (last && allowMissingLast) {
                AppendName(&current, name);
                *hostPath = std::move(current);
                return answer(1);
            }
            return answer(Fail(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
        }
        if (!last && type != DT_DIR) {
            listingsOnly = false;  // a link, or an entry of unknown type, is asked about each time
            struct stat info {};
            if (stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return answer(Fail(ERROR_PATH_NOT_FOUND));
        }
    }
    *hostPath = std::move(current);
    return answer(1);
}

}  // namespace

namespace detail {

bool ResolveHost(const std::string& path, bool allowMissingLast, std::string* hostPath) {
    ListingCache& c = Cache();
    std::lock_guard lock(c.mutex);
    TakeChangesForLookup(c);
    return ResolveLocked(c, path, allowMissingLast, hostPath, nullptr) == 1;
}

}  // namespace detail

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

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns steps

FILETIME ToFileTime(const timespec& time) {
    int64_t ticks = static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100 +
                    static_cast<int64_t>(kUnixEpochAsFileTime);
    if (ticks < 0) ticks = 0;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

DWORD AttributesOf(const struct stat& info) {
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

void FillFindData(int dirFd, const std::string& name, WIN32_FIND_DATAW* data) {
    *data = {};
    struct stat info {};
    if (fstatat(dirFd, name.c_str(), &info, 0) != 0) fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    data->dwFileAttributes = AttributesOf(info);
    timespec birth = info.st_mtim;
    struct statx extended {};
    if (statx(dirFd, name.c_str(), 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME))
        birth = timespec{static_cast<time_t>(extended.stx_btime.tv_sec), static_cast<long>(extended.stx_btime.tv_nsec)};
    data->ftCreationTime = ToFileTime(birth);
    data->ftLastAccessTime = ToFileTime(info.st_atim);
    data->ftLastWriteTime = ToFileTime(info.st_mtim);
    uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::u16string wide = detail::Utf8ToUtf16(name);
    size_t length = std::min<size_t>(wide.size(), MAX_PATH - 1);
    std::copy_n(wide.begin(), length, data->cFileName);
    data->cFileName[length] = 0;
}

struct FindObject final : KernelObject {
    std::vector<WIN32_FIND_DATAW> results;
    size_t next = 0;

    BOOL Close() override {
        delete this;
        return TRUE;
    }
};

char16_t FoldUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Wildcard match of a whole name: "*" any run (also empty), "?" one unit.
bool MatchWildcard(const char16_t* pattern, const char16_t* name) {
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name) {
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
    return *pattern == 0;
}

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
namespace detail {
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t lead = static_cast<uint8_t>(text[i]);
        size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 9;
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
        bool valid = extra <= 3 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            uint32_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        if (valid && (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {  // a byte that does not start a well-formed sequence
            out += u'\xFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string WindowsPath(const std::string& hostPath) {
    std::u16string out = u"Z:";
    std::u16string wide = Utf8ToUtf16(hostPath);
    for (char16_t c : wide) out += c == u'/' ? u'\\' : c;
    if (out.size() == 2) out += u'\\';
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    return out;
}

bool HostPath(LPCWSTR path, bool allowMissingLast, std::string* hostPath) {
    std::string host;
    if (!ParsePath(path, &host)) return false;
    return ResolveHost(host, allowMissingLast, hostPath);
}
}  // namespace detail

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

FileLookScope::FileLookScope() {
    if (t_lookDepth++ == 0) t_lookTookChanges = t_lookHasDirectory = false;
}

FileLookScope::~FileLookScope() { --t_lookDepth; }

bool PathIsMissing(LPCWSTR path, bool* lasting) {
    const DWORD error = t_lastError;
    // An absolute path names the same from any current directory: its text serves as the key.
    const bool absolute = path && ((IsSeparator(path[0]) && !IsSeparator(path[1])) ||
                                   (path[0] && path[1] == u':' && IsSeparator(path[2])));
    bool missing = true;  // a path that does not parse opens nothing either
    bool kept = false;
    ListingCache& c = Cache();
    std::lock_guard lock(c.mutex);
    TakeChangesForLookup(c);
    if (absolute && c.missing.find(std::u16string_view(path)) != c.missing.end()) {
        kept = true;
    } else {
        thread_local std::string host;
        if (ParsePath(path, &host)) {
            std::string resolved;
            bool fromListings = false;
            missing = ResolveLocked(c, host, false, &resolved, &fromListings) == 0;
            kept = missing && fromListings && absolute;
            if (kept) {
                if (c.missing.size() >= kMissingLimit) c.missing.clear();
                c.missing.emplace(path);
            }
        }
    }
    if (lasting) *lasting = kept;
    t_lastError = error;
    return missing;
}

uint64_t PathAnswersGeneration() {
    ListingCache& c = Cache();
    // As a rule no change is reported and none is being taken: the count then stands as the
    // mutex would give it, and the look needs no mutex (the generation moves before a taker's
    // flag clears; a queue found empty by a taker's reads shows its flag set).
    if (t_lookDepth > 0 && t_lookTookChanges) return c.generation.load(std::memory_order_acquire);
    const int notify = c.madeNotify.load(std::memory_order_acquire);
    int waiting = 0;
    if (notify >= 0 && ioctl(notify, FIONREAD, &waiting) == 0 && waiting == 0 &&
        !c.taking.load(std::memory_order_seq_cst)) {
        if (t_lookDepth > 0) t_lookTookChanges = true;
        return c.generation.load(std::memory_order_acquire);
    }
    std::lock_guard lock(c.mutex);
    TakeChangesForLookup(c);
    return c.generation.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
namespace {
// CreateFileW; `info` receives the status of the file as it was opened.
HANDLE OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition, struct stat* info) {
    bool canRead = desiredAccess & GENERIC_READ;
    bool canWrite = desiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC | O_NONBLOCK | (canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!canWrite) return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
        flags |= O_TRUNC;
        break;
    default: return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    }
    const bool changes = flags & (O_CREAT | O_TRUNC);
    thread_local std::string host;
    if (!ParsePath(fileName, &host)) return INVALID_HANDLE_VALUE;
    bool existed = false;
    int fd = -1;
    if (!changes) {
        // Opening changes nothing here: the path as written is tried at once, since a name as
        // written is the one a lookup takes (O_NONBLOCK keeps a pipe from blocking; what is not
        // a regular file is refused below).
        fd = open(host.c_str(), flags, 0666);
        if (fd < 0 && errno == ENXIO) return Fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;  // a pipe with no reader
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return Fail(ErrorFromErrno(errno)), INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        std::string resolved;
        if (!detail::ResolveHost(host, changes && (flags & O_CREAT), &resolved)) return INVALID_HANDLE_VALUE;
        struct stat before {};
        existed = stat(resolved.c_str(), &before) == 0;
        if (existed && !S_ISREG(before.st_mode)) {
            // Opening must not block on a pipe, and neither folders nor devices open as files.
            return Fail(creationDisposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED),
                   INVALID_HANDLE_VALUE;
        }
        // O_TRUNC must not empty something that then turns out not to be a regular file.
        fd = open(resolved.c_str(), flags, 0666);
        if (fd < 0) return Fail(ErrorFromErrno(errno)), INVALID_HANDLE_VALUE;
    } else {
        existed = true;
    }
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK changes nothing for reading a regular file; a file that is written gets its
    // plain status flags back (the only others are those set at open).
    if (canWrite) fcntl(fd, F_SETFL, 0);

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

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, void*, DWORD creationDisposition,
                   DWORD, HANDLE) {
    struct stat info {};
    return OpenFile(fileName, desiredAccess, creationDisposition, &info);
}

HANDLE OpenReadOnlyFileW(LPCWSTR fileName, uint64_t* size) {
    struct stat info;  // filled by the open that succeeds
    HANDLE file = OpenFile(fileName, GENERIC_READ, OPEN_EXISTING, &info);
    if (file != INVALID_HANDLE_VALUE && size) *size = static_cast<uint64_t>(info.st_size);
    return file;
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

// ---------------------------------------------------------------------------------------------
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = Ticks(*fileTime);
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000) -
                                         static_cast<int64_t>(kUnixEpochAsFileTime / 10000000));
    tm local {};
    if (!localtime_r(&seconds, &local)) return Fail(ERROR_INVALID_PARAMETER);
    int64_t shifted = static_cast<int64_t>(ticks) + static_cast<int64_t>(local.tm_gmtoff) * 10000000;
    if (shifted < 0) return Fail(ERROR_INVALID_PARAMETER);
    localFileTime->dwLowDateTime = static_cast<DWORD>(shifted);
    localFileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(shifted) >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = Ticks(*fileTime);
    if (ticks >> 63) return Fail(ERROR_INVALID_PARAMETER);
    uint64_t milliseconds = ticks / 10000;
    uint64_t days = milliseconds / 86400000;
    uint64_t inDay = milliseconds % 86400000;
    // Civil date from days since 1601-01-01 (a Monday), through days since 0000-03-01.
    int64_t z = static_cast<int64_t>(days) + 584694;  // days from 0000-03-01 to 1601-01-01
    int64_t era = z / 146097;
    int64_t dayOfEra = z - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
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
    size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
    if (cut == std::u16string::npos && text.size() >= 2 && text[1] == u':') nameStart = 2;
    std::u16string pattern = text.substr(nameStart);
    // The folder part ("." when there is none; "X:" means the current directory of X).
    std::u16string folder = nameStart == 0 ? std::u16string(1, u'.') : text.substr(0, nameStart);
    if (folder.size() == 2 && folder[1] == u':') folder.push_back(u'.');
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    for (char16_t c : pattern)
        if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|')
            return Fail(ERROR_INVALID_NAME), INVALID_HANDLE_VALUE;

    std::string host;
    if (!detail::HostPath(folder.c_str(), false, &host)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int dirFd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Fail(ErrorFromErrno(errno, true)), INVALID_HANDLE_VALUE;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
    }
    bool matchAll = pattern == u"*.*" || pattern == u"*";
    bool root = host == "/";
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (root && (name == "." || name == "..")) continue;
        if (matchAll || MatchWildcard(pattern.c_str(), detail::Utf8ToUtf16(name).c_str()))
            names.push_back(name);
    }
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
    for (size_t i = 0; i < names.size(); ++i) FillFindData(dirfd(dir), names[i], &find->results[i]);
    closedir(dir);
    if (find->results.empty()) {
        delete find;
        return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    }
    *findData = find->results[0];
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
    if (find->next >= find->results.size()) return Fail(ERROR_NO_MORE_FILES);
    *findData = find->results[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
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
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
    if (chdir(host.c_str()) != 0) return Fail(ErrorFromErrno(errno, true));
    t_lookHasDirectory = false;
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, WCHAR* buffer) {
    std::u16string path = detail::WindowsPath(TempHostDirectory());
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
        unique &= 0xFFFF;
        if (!store(form(unique))) return Fail(ERROR_BUFFER_OVERFLOW);
        return unique;
    }
    std::string host;
    if (!detail::HostPath(folder.c_str(), false, &host)) return Fail(ERROR_DIRECTORY);
    static std::atomic<UINT> counter{0};
    UINT start = static_cast<UINT>(getpid() * 7919u + counter.fetch_add(1) + static_cast<UINT>(time(nullptr)));
    for (UINT attempt = 0; attempt < 0xFFFF; ++attempt) {
        UINT number = ((start + attempt) % 0xFFFF) + 1;
        std::u16string name = form(number);
        if (name.size() >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            store(name);
            t_lastError = ERROR_SUCCESS;
            return number;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    return Fail(ERROR_FILE_EXISTS);
}

}  // namespace win
