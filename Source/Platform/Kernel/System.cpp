// System information, the fixed version report, the OEM code page, debugger output and process
// exit.
#include "Platform/Kernel/Objects.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <cpuid.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace win {
namespace detail {
// Writes no terminator and checks no room: out needs three bytes for each UTF-16 unit. Returns the
// position after the last byte written.
char* PutUtf8(const char16_t* begin, const char16_t* end, char* out) {
    for (const char16_t* p = begin; p < end; ++p) {
        uint32_t c = *p;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        // The bound is tested before p[1] is read, so a high surrogate at the very end counts as
        // unpaired. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate
        }
        // The branches write the lead byte and the middle bytes; the last byte is common to all
        // three. U+20AC becomes E2 82 AC.
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void AppendUtf8(const char16_t* begin, const char16_t* end, std::string* out) {
    const size_t at = out->size();
    out->resize(at + 3 * static_cast<size_t>(end - begin));  // three bytes a unit at most, four a pair
    // Cuts off the unused room: a single ASCII letter reserves three bytes and keeps one. Text
    // already in out stays in front.
    out->resize(static_cast<size_t>(PutUtf8(begin, end, out->data() + at) - out->data()));
}

// Null gives an empty string; other text must end in a zero unit.
std::string Utf16ToUtf8(const char16_t* text) {
    std::string out;
    if (!text) return out;
    const char16_t* end = text;
    while (*end) ++end;
    AppendUtf8(text, end, &out);
    return out;
}

// Folds only A to Z, so accented letters must match exactly. Neither pointer may be null.
bool EqualsIgnoreAsciiCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
        // Both units are equal here, so a zero means both strings end together. A shorter string
        // has already differed at its terminator, and neither is read past its end.
        if (x == 0) return true;
    }
}
}  // namespace detail

namespace {
// In both overrides 0 means not set: the code page then falls back to 932 and the processor count
// to what the system reports.
std::atomic<UINT> g_oemCodePage{0};
std::atomic<DWORD> g_processorCount{0};

// Guards the three sink fields below, and is held while the sink runs.
std::mutex g_debugMutex;
test::DebugOutputSink g_debugSink = nullptr;
void* g_debugSinkUser = nullptr;
bool g_debugSilenced = false;

constexpr DWORD kMajor = 10, kMinor = 0, kBuild = 19045;

// A template because the version structures are separate types with the same leading fields. All
// version reports go through it and so agree; the size field is left as the caller set it.
template <class Info>
void FillVersion(Info* info) {
    info->dwMajorVersion = kMajor;
    info->dwMinorVersion = kMinor;
    info->dwBuildNumber = kBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
}

// The system's value stands on the left: VER_GREATER asks whether it is above the wanted one. A
// condition of 0, left where none was put into the mask, fails.
bool Compare(uint64_t actual, uint64_t wanted, BYTE condition) {
    switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return false;
    }
}

// The condition mask keeps three bits per field, in the order of the type bits.
int ConditionSlot(DWORD typeBit) {
    // Bit value 1 gives slot 0 and 8 gives slot 3; a value that is not exactly one of the low
    // eight bits gives -1.
    for (int i = 0; i < 8; ++i)
        if (typeBit == (1u << i)) return i;
    return -1;
}
}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    *info = {};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFFFFFEFFFFull);
    DWORD count = g_processorCount.load();
    if (count == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<DWORD>(online) : 1;
    }
    info->dwNumberOfProcessors = count;
    // Shifting a 64-bit value by 64 is undefined, so from 64 processors on the mask is all ones.
    // Four processors give 0xF.
    info->dwActiveProcessorMask = count >= 64 ? ~uintptr_t(0) : ((uintptr_t(1) << count) - 1);
    info->dwProcessorType = 8664;
    info->dwAllocationGranularity = 65536;
    uint32_t regs[4];
    // The level is the base family and the revision the low word of EAX: 0x906EA gives level 6 and
    // revision 0x06EA. If the leaf is not available, both stay 0 from the clearing above.
    if (CpuId(1, 0, regs)) {
        info->wProcessorLevel = static_cast<WORD>((regs[0] >> 8) & 0xF);
        info->wProcessorRevision = static_cast<WORD>(regs[0] & 0xFFFF);
    }
}

// The caller must fill in the size field first; a larger size is accepted, a smaller one fails
// with nothing written.
BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) return FALSE;
    FillVersion(info);
    return TRUE;
}

// The static type of the pointer picks this overload, which demands the size of the extended
// structure.
BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOEXW)) return FALSE;
    FillVersion(info);
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0x100;  // single user
    info->wProductType = VER_NT_WORKSTATION;
    return TRUE;
}

// Unlike GetVersionExW, this does not look at the size field. The result is a status, where 0
// means success.
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    if (!info) return static_cast<NTSTATUS>(0xC000000D);  // invalid parameter
    FillVersion(info);
    return 0;
}

// Returns the new mask, so calls are chained to give different fields different conditions. Type
// bit 2 with condition 3 sits in slot 1 and adds 3 << 3 = 0x18.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
    for (int slot = 0; slot < 8; ++slot) {
        if (typeMask & (1u << slot)) {
            // The old condition is cleared first; otherwise setting a field twice would mix both
            // values.
            mask &= ~(ULONGLONG(7) << (slot * 3));
            mask |= ULONGLONG(condition & 7) << (slot * 3);
        }
    }
    return mask;
}

// Succeeds only if every selected group holds. An empty type mask selects nothing and fails.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG mask) {
    if (!info || typeMask == 0) return FALSE;
    auto condition = [&](DWORD bit) { return static_cast<BYTE>((mask >> (ConditionSlot(bit) * 3)) & 7); };
    // Major, minor and service-pack major are compared as one version, most significant first.
    const DWORD versionBits = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    if (typeMask & versionBits) {
        uint64_t actual = 0, wanted = 0;
        BYTE cond = 0;
        for (DWORD bit : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR}) {
            // The minor version and the service pack reported here are both 0, so only the major
            // version has a value.
            uint64_t a = bit == VER_MAJORVERSION ? kMajor : 0;
            uint64_t w = bit == VER_MAJORVERSION   ? info->dwMajorVersion
                         : bit == VER_MINORVERSION ? info->dwMinorVersion
                                                   : info->wServicePackMajor;
            // Each field takes 16 bits, and an unselected one counts as 0 on both sides. Against a
            // wanted 6.1 this compares 10 * 2^32 with 6 * 2^32 + 2^16, so VER_GREATER_EQUAL holds
            // although minor 0 is below 1.
            actual = actual * 0x10000 + (typeMask & bit ? a : 0);
            wanted = wanted * 0x10000 + (typeMask & bit ? w : 0);
            // One condition decides the whole comparison: the first nonzero one among the selected
            // fields, starting at the major version.
            if ((typeMask & bit) && cond == 0) cond = condition(bit);
        }
        if (!Compare(actual, wanted, cond)) return FALSE;
    }
    // The build is tested on its own, not as a lower part of the version: a higher major version
    // does not make up for a build that fails its condition.
    if ((typeMask & VER_BUILDNUMBER) && !Compare(kBuild, info->dwBuildNumber, condition(VER_BUILDNUMBER)))
        return FALSE;
    if ((typeMask & VER_PLATFORMID) &&
        !Compare(VER_PLATFORM_WIN32_NT, info->dwPlatformId, condition(VER_PLATFORMID)))
        return FALSE;
    if ((typeMask & VER_SERVICEPACKMINOR) &&
        !Compare(0, info->wServicePackMinor, condition(VER_SERVICEPACKMINOR)))
        return FALSE;
    return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    // The length must match exactly, while the version calls also accept a larger size.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
    struct sysinfo si;
    if (sysinfo(&si) != 0) return FALSE;
    // sysinfo counts memory in blocks of mem_unit bytes; a unit of 0 is taken as single bytes.
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    status->ullTotalPhys = uint64_t(si.totalram) * unit;
    status->ullAvailPhys = uint64_t(si.freeram + si.bufferram) * unit;
    // The page file figures are physical memory plus swap, not swap alone.
    status->ullTotalPageFile = status->ullTotalPhys + uint64_t(si.totalswap) * unit;
    status->ullAvailPageFile = status->ullAvailPhys + uint64_t(si.freeswap) * unit;
    status->ullTotalVirtual = 0x7FFFFFFE0000ull;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    // The percentage in use: 4 GB available of 16 GB gives 100 - 25 = 75. A total of 0 reports 0
    // instead of dividing by it.
    status->dwMemoryLoad =
        status->ullTotalPhys ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
    return TRUE;
}

// Fails when the processor does not offer the leaf, and then leaves registers untouched. The order
// is EAX, EBX, ECX, EDX.
BOOL CpuId(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return FALSE;
    registers[0] = a;
    registers[1] = b;
    registers[2] = c;
    registers[3] = d;
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    // Only the address matters: it is a non-null handle that stays the same for the whole run.
    static int processInstance;
    if (!moduleName) return &processInstance;
    return nullptr;  // named modules are looked up by LoadLibraryW
}

UINT GetOEMCP() {
    UINT codePage = g_oemCodePage.load();
    return codePage ? codePage : 932;
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    // Held until the text is written, so messages from several threads do not mix. The sink must
    // not call OutputDebugStringW or SetDebugOutputSink, since this mutex cannot be locked twice
    // by one thread.
    std::lock_guard lock(g_debugMutex);
    if (g_debugSink) g_debugSink(text, g_debugSinkUser);
    // Silence counts only together with a sink; without one the text still goes to stderr.
    if (g_debugSink && g_debugSilenced) return;
    std::string utf8 = detail::Utf16ToUtf8(text);
    fwrite(utf8.data(), 1, utf8.size(), stderr);
}

void ExitProcess(UINT exitCode) {
    // _exit runs no exit handlers or static destructors and flushes no streams, so buffered output
    // has to be written here.
    fflush(nullptr);
    // A process status keeps only eight bits: exit code 256 arrives as 0 and 0x1FF as 255.
    _exit(static_cast<int>(exitCode & 0xFF));
}

void InitCommonControls() {}

// Composition is always the desktop's own business; switching it changes nothing here.
HRESULT DwmEnableComposition(UINT) { return S_OK; }

namespace test {
void SetOemCodePage(UINT codePage) { g_oemCodePage.store(codePage); }
void SetProcessorCount(DWORD count) { g_processorCount.store(count); }
void SetDebugOutputSink(DebugOutputSink sink, void* user, bool silence) {
    // The lock changes sink, user and silence as one. Once this returns, no call to the previous
    // sink is still running, so its user data is no longer in use here.
    std::lock_guard lock(g_debugMutex);
    g_debugSink = sink;
    g_debugSinkUser = user;
    g_debugSilenced = silence;
}
}  // namespace test

}  // namespace win
