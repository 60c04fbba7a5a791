// The folder listings kept under inotify watches: the letter-case lookups of host paths, the
// answers to "is this path missing" and the count that moves when those answers may no longer hold.
#include "Platform/Kernel/FileInternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

using namespace detail;

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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

// The names of folders looked in without regard to letter case, kept under an inotify watch on
// each folder, so that names resolved again (and names that are not there: archive candidates
// beside every folder of a path) cost no system call. A name that comes or goes is taken into its
// folder's listing and drops the listings below that name; a folder that goes, or whose watch
// ends, drops its listing and those of every folder below it, whose paths may now lead elsewhere.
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
                           ++c.generation;
                           c.mutex.unlock();
                       });
        return made;
    }();
    return *cache;
}

constexpr size_t kListingLimit = 256;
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
    ++c.generation;
}

void ForgetAll(ListingCache& c) {
    for (auto& [watch, paths] : c.byWatch) inotify_rm_watch(c.notify, watch);
    c.byWatch.clear();
    c.folders.clear();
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

// A name that came or went in a kept folder: its listing follows, the listings below that name
// (whose paths may now lead elsewhere) are dropped, and the answers' count moves. The rest of the
// folder's listing stays: a busy folder is not read again for every name that changes in it.
void ApplyNameChange(ListingCache& c, const std::string& folder, const char* name, uint32_t mask) {
    auto kept = c.folders.find(folder);
    if (kept == c.folders.end()) return;
    FolderListing& listing = kept->second;
    const std::string key = FoldedKey(name);
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
        // A folder is known as one; anything else is looked at when a path goes through it.
        listing.exact.insert_or_assign(std::string(name), static_cast<unsigned char>(mask & IN_ISDIR ? DT_DIR : DT_UNKNOWN));
        auto [at, added] = listing.folded.try_emplace(key, name);
        if (!added && at->second > name) at->second = name;
    } else {
        auto exact = listing.exact.find(std::string_view(name));
        if (exact != listing.exact.end()) listing.exact.erase(exact);
        auto folded = listing.folded.find(key);
        if (folded != listing.folded.end() && folded->second == name) {
            // The smallest other name that folds so, when there is one.
            const std::string* smallest = nullptr;
            for (const auto& [other, type] : listing.exact)
                if (FoldedKey(other) == key && (!smallest || other < *smallest)) smallest = &other;
            if (smallest)
                folded->second = *smallest;
            else
                listing.folded.erase(folded);
        }
    }
    ForgetTree(c, folder == "/" ? folder + name : folder + "/" + name);
    ++c.generation;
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
            const bool nameChange = event->len > 0 && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO));
            for (const std::string& path : paths) {
                if (nameChange)
                    ApplyNameChange(c, path, event->name, event->mask);
                else
                    ForgetTree(c, path);  // the folder itself went, or its watch
            }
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

bool PathIsMissing(LPCWSTR path, bool* lasting) {
    const DWORD error = t_lastError;
    // An absolute path names the same from any current directory: its text serves as the key.
    const bool absolute = path && ((IsSeparator(path[0]) && !IsSeparator(path[1])) ||
                                   (path[0] && path[1] == u':' && IsSeparator(path[2])));
    bool missing = true;  // a path that does not parse opens nothing either
    bool kept = false;
    thread_local std::string host;
    if (ParsePath(path, &host)) {
        ListingCache& c = Cache();
        std::lock_guard lock(c.mutex);
        TakeChangesForLookup(c);
        std::string resolved;
        bool fromListings = false;
        missing = ResolveLocked(c, host, false, &resolved, &fromListings) == 0;
        kept = missing && fromListings && absolute;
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

}  // namespace win
