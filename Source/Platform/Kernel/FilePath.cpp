// The Windows-style path's mapping onto the host: the current directory, the look scope, the
// parse into an absolute host path and the way back.
#include "Platform/Kernel/FileInternal.h"
#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace win {
namespace detail {

thread_local constinit int t_lookDepth = 0;
thread_local constinit bool t_lookTookChanges = false;
thread_local constinit bool t_lookHasDirectory = false;

}  // namespace detail

using namespace detail;

namespace {
thread_local std::string t_lookDirectory;
// The widest steps of ParsePath on this thread (see SetPathStepsLevel).
int BestPathSteps() {
    __builtin_cpu_init();  // this may run before the processor's features are read otherwise
    return __builtin_cpu_supports("avx2") ? 2 : 1;
}
const int g_bestPathSteps = BestPathSteps();
thread_local int t_pathSteps = -1;  // -1: the best

// Characters that Windows refuses inside a name.
bool IsValidName(const char16_t* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = name[i];
        if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return false;
    }
    return true;
}

// The printable ASCII that Windows allows in a name: copied as it is.
constexpr auto kPlainAscii = [] {
    std::array<bool, 128> plain{};
    for (int c = 32; c < 0x7F; ++c) plain[c] = true;
    for (char c : {'\\', '/', '<', '>', ':', '"', '|', '?', '*'}) plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();
}  // namespace

namespace detail {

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
    // the bytes that the wide copies may write past their end.
    host->resize(n + 3 * WideLength(p) + 33);
    char* out = host->data();
    const int steps = t_pathSteps < 0 ? g_bestPathSteps : t_pathSteps;
    if (*p && steps > 0) {
        // The names that need none of the rules below, eight units a step: all of them, or the
        // rules go on from the start of the last name begun.
        size_t start = 0;
        const size_t room = host->size() - (n + 1);
        const size_t done = steps >= 2 ? CopyPlainNamesAvx2(p, out + n + 1, &start, room)
                                       : CopyPlainNames(p, out + n + 1, &start, room);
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

namespace {
// The plain names' copy of PlainHostPath from `p[n]` on, one unit a step: the units copied in
// all, or SIZE_MAX where a unit needs the path's rules or the room ends.
size_t PlainNamesOneByOne(const char16_t* p, size_t n, char* out, size_t room) {
    for (bool afterSeparator = n == 0 || IsSeparator(p[n - 1]); p[n]; ++n) {
        const char16_t c = p[n];
        const bool separator = IsSeparator(c);
        if (n + 2 >= room || (afterSeparator && (separator || c == u'.'))) return SIZE_MAX;
        if (!separator && (c >= 0x80 || !kPlainAscii[c])) return SIZE_MAX;
        out[n + 1] = separator ? '/' : static_cast<char>(c);
        afterSeparator = separator;
    }
    return n;
}

// PlainHostPath's names once the steps stopped before the terminator: they stop short of a
// page's end and of the room's as well as at a unit that needs the rules. The names are copied
// once more from a block aligned to a step's width with room past the terminator, where a step
// never stops for the page, and the units that the room's end leaves are taken one at a time by
// the same rules, so that where the text lies in memory does not decide the way. The units
// copied, or SIZE_MAX.
[[gnu::cold, gnu::noinline]] size_t PlainNamesOffThePage(const char16_t* p, char* out, size_t room, int steps) {
    constexpr size_t kUnits = 512;
    alignas(64) char16_t copy[kUnits + 32];
    const size_t length = WideLength(p);
    if (length + 2 > room || length >= kUnits) return SIZE_MAX;
    std::memcpy(copy, p, (length + 1) * sizeof(char16_t));
    size_t start = 0;
    const size_t done = steps >= 2 ? CopyPlainNamesAvx2(copy, out + 1, &start, room - 2)
                                   : CopyPlainNames(copy, out + 1, &start, room - 2);
    return done == length ? done : PlainNamesOneByOne(copy, done, out, room);
}
}  // namespace

bool PlainHostPath(LPCWSTR path, char* out, size_t room) {
    if (!path || (path[0] != u'Z' && path[0] != u'z') || path[1] != u':' || !IsSeparator(path[2]) || room < 2)
        return false;
    const char16_t* p = path + 3;
    const int steps = t_pathSteps < 0 ? g_bestPathSteps : t_pathSteps;
    if (!*p || steps == 0) return false;
    // "/", the names, the terminator.
    size_t start = 0;
    size_t done = steps >= 2 ? CopyPlainNamesAvx2(p, out + 1, &start, room - 2)
                             : CopyPlainNames(p, out + 1, &start, room - 2);
    if (p[done] != 0 && (done = PlainNamesOffThePage(p, out, room, steps)) == SIZE_MAX) return false;
    if (done == 0 || IsSeparator(p[done - 1])) return false;
    out[0] = '/';
    out[done + 1] = 0;
    return true;
}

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
void SetPathStepsLevel(int level) { t_pathSteps = level < 0 ? -1 : std::min(level, g_bestPathSteps); }

}  // namespace detail

FileLookScope::FileLookScope() {
    if (t_lookDepth++ == 0) t_lookTookChanges = t_lookHasDirectory = false;
}

FileLookScope::~FileLookScope() { --t_lookDepth; }

}  // namespace win
