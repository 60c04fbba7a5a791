// Run-time library loading over a registry of the layer's own entry points. A library "loads"
// when the registry knows it and no test has marked it missing; its entries resolve to our
// functions.
#include "Platform/Kernel/Objects.h"

#include "Platform/Acm/Acm.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/Dxgi/Dxgi.h"
#include "Platform/Imm/Imm.h"
#include "Platform/Mci/Mci.h"
#include "Platform/User/User.h"
#include "Platform/Winsock/Winsock.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win {
namespace {
// Answers load, lookup and free calls from one process-wide table of library names and function
// pointers, built on first use. A module handle is the address of a Library element in that table,
// so the vector must not grow, shrink or be reordered once it is filled. Loading hands that
// address out; lookup and freeing compare it with the table before they follow it. The test hooks
// set marks that loading and lookup consult. One mutex guards the table and its marks; the helpers
// take no lock, so their callers must hold it.
struct LibraryEntry {
    const char* name;
    FARPROC function;
};

// The registry's initialisers give only the name and the entries; the other fields start from
// their defaults, so a new library is present and not loaded.
struct Library {
    const char16_t* name;
    std::vector<LibraryEntry> entries;
    // Successful loads not yet matched by FreeLibrary. Entry lookup does not consult it.
    int loadCount = 0;
    bool missing = false;
    std::set<std::string> missingEntries{};  // lower-case names
};

// Turns a function pointer into the untyped FARPROC; the signature is lost, so a caller must cast
// back to the exact type before calling. Deduction needs a single function: an overloaded name
// such as GetVersionExW would first have to be cast to one signature.
template <class F>
FARPROC Entry(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

// Library names must be written here without a path and with their extension, because Find
// normalises only the requested name. Entry names may be in any case, since GetProcAddress lowers
// both sides.
std::vector<Library> BuildRegistry() {
    std::vector<Library> libraries;
    libraries.push_back({u"kernel32.dll",
                         {{"GetModuleHandleW", Entry(&GetModuleHandleW)},
                          {"VerifyVersionInfoW", Entry(&VerifyVersionInfoW)},
                          {"VerSetConditionMask", Entry(&VerSetConditionMask)},
                          {"GlobalMemoryStatusEx", Entry(&GlobalMemoryStatusEx)}}});
    libraries.push_back({u"ntdll.dll", {{"RtlGetVersion", Entry(&RtlGetVersion)}}});
    libraries.push_back({u"winmm.dll",
                         {{"timeGetTime", Entry(&timeGetTime)},
                          {"timeGetDevCaps", Entry(&timeGetDevCaps)},
                          {"timeBeginPeriod", Entry(&timeBeginPeriod)},
                          {"timeEndPeriod", Entry(&timeEndPeriod)},
                          {"mciSendCommandW", Entry(&mciSendCommandW)}}});
    libraries.push_back({u"ole32.dll",
                         {{"CoCreateInstance", Entry(&CoCreateInstance)},
                          {"CoTaskMemAlloc", Entry(&CoTaskMemAlloc)},
                          {"CoTaskMemFree", Entry(&CoTaskMemFree)},
                          {"CoInitializeEx", Entry(&CoInitializeEx)},
                          {"CoFreeUnusedLibraries", Entry(&CoFreeUnusedLibraries)},
                          {"CoUninitialize", Entry(&CoUninitialize)}}});
    libraries.push_back({u"comctl32.dll", {{"InitCommonControls", Entry(&InitCommonControls)}}});
    // Layered windows are not provided: their users skip them.
    libraries.push_back({u"user32.dll",
                         {{"WINNLSEnableIME", Entry(&WINNLSEnableIME)},
                          {"CreateWindowExW", Entry(&CreateWindowExW)},
                          {"GetTouchInputInfo", Entry(&GetTouchInputInfo)},
                          {"CloseTouchInputHandle", Entry(&CloseTouchInputHandle)},
                          {"IsTouchWindow", Entry(&IsTouchWindow)},
                          {"RegisterTouchWindow", Entry(&RegisterTouchWindow)},
                          {"UnregisterTouchWindow", Entry(&UnregisterTouchWindow)}}});
    libraries.push_back({u"imm32.dll",
                         {{"ImmGetContext", Entry(&ImmGetContext)},
                          {"ImmReleaseContext", Entry(&ImmReleaseContext)},
                          {"ImmGetOpenStatus", Entry(&ImmGetOpenStatus)},
                          {"ImmGetConversionStatus", Entry(&ImmGetConversionStatus)},
                          {"ImmNotifyIME", Entry(&ImmNotifyIME)},
                          {"ImmSetOpenStatus", Entry(&ImmSetOpenStatus)},
                          {"ImmGetCandidateListW", Entry(&ImmGetCandidateListW)},
                          {"ImmGetCandidateListCountW", Entry(&ImmGetCandidateListCountW)},
                          {"ImmGetCompositionStringW", Entry(&ImmGetCompositionStringW)},
                          {"ImmSetCompositionStringW", Entry(&ImmSetCompositionStringW)}}});
    libraries.push_back({u"dsound.dll", {{"DirectSoundEnumerateW", Entry(&DirectSoundEnumerateW)}}});
    libraries.push_back({u"msacm32.dll",
                         {{"acmFormatSuggest", Entry(&acmFormatSuggest)},
                          {"acmStreamOpen", Entry(&acmStreamOpen)},
                          {"acmStreamClose", Entry(&acmStreamClose)},
                          {"acmMetrics", Entry(&acmMetrics)},
                          {"acmStreamPrepareHeader", Entry(&acmStreamPrepareHeader)},
                          {"acmStreamConvert", Entry(&acmStreamConvert)},
                          {"acmStreamUnprepareHeader", Entry(&acmStreamUnprepareHeader)},
                          {"acmStreamSize", Entry(&acmStreamSize)}}});
    libraries.push_back({u"dwmapi.dll", {{"DwmEnableComposition", Entry(&DwmEnableComposition)}}});
    // Winsock without the old host-name calls (gethostbyname, gethostbyaddr, gethostname).
    libraries.push_back({u"ws2_32.dll",
                         {{"WSAGetLastError", Entry(&WSAGetLastError)},
                          {"WSAStartup", Entry(&WSAStartup)},
                          {"WSACleanup", Entry(&WSACleanup)},
                          {"WSAAsyncSelect", Entry(&WSAAsyncSelect)},
                          {"getaddrinfo", Entry(&getaddrinfo)},
                          {"freeaddrinfo", Entry(&freeaddrinfo)},
                          {"ntohs", Entry(&ntohs)},
                          {"htons", Entry(&htons)},
                          {"connect", Entry(&connect)},
                          {"socket", Entry(&socket)},
                          {"send", Entry(&send)},
                          {"WSASend", Entry(&WSASend)},
                          {"sendto", Entry(&sendto)},
                          {"recvfrom", Entry(&recvfrom)},
                          {"accept", Entry(&accept)},
                          {"closesocket", Entry(&closesocket)},
                          {"shutdown", Entry(&shutdown)},
                          {"listen", Entry(&listen)},
                          {"bind", Entry(&bind)},
                          {"getsockname", Entry(&getsockname)},
                          {"inet_addr", Entry(&inet_addr)},
                          {"recv", Entry(&recv)}}});
    // The Direct3D libraries' creation entries (Direct3D 9's objects come with its front).
    libraries.push_back({u"d3d9.dll",
                         {{"Direct3DCreate9", Entry(&Direct3DCreate9)}, {"Direct3DCreate9Ex", Entry(&Direct3DCreate9Ex)}}});
    libraries.push_back({u"d3d11.dll", {{"D3D11CreateDevice", Entry(&D3D11CreateDevice)}}});
    libraries.push_back({u"dxgi.dll", {{"CreateDXGIFactory", Entry(&CreateDXGIFactory)}}});
    return libraries;
}

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
// Allocated on the heap and never deleted, so module handles, which point into the vector, stay
// valid even while static objects are destroyed at exit.
std::vector<Library>& Registry() {
    static auto* registry = new std::vector<Library>(BuildRegistry());
    return *registry;
}

// Changes only the bytes A to Z, independent of the locale: 'A' (65) plus 32 is 'a' (97). Bytes
// outside that range pass unchanged. The text must not be null.
std::string Lower(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// A name without an extension means the ".dll" of that name, as the system loader reads it.
std::u16string Normalised(const char16_t* name) {
    std::u16string out(name);
    // Either separator ends the directory part, so "C:\Windows/WINMM" is cut to "WINMM".
    size_t slash = out.find_last_of(u"\\/");
    if (slash != std::u16string::npos) out.erase(0, slash + 1);
    // Tested after the path is cut, so a dot in a folder name does not count: "libs.v2/winmm"
    // becomes "winmm.dll". A name that ends in a dot is left as it is.
    if (out.find(u'.') == std::u16string::npos) out += u".dll";
    return out;
}

// Also finds a library marked missing, because the test hooks must reach it to clear the mark; a
// caller that cares checks the mark itself.
Library* Find(const char16_t* name) {
    if (!name) return nullptr;
    std::u16string wanted = Normalised(name);
    for (Library& library : Registry())
        if (detail::EqualsIgnoreAsciiCase(library.name, wanted.c_str())) return &library;
    return nullptr;
}

// Compares addresses without reading through the handle, so a null or foreign value gives null
// instead of being followed.
Library* FromModule(HMODULE module) {
    for (Library& library : Registry())
        if (&library == module) return &library;
    return nullptr;
}
}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    std::lock_guard lock(RegistryMutex());
    Library* library = Find(fileName);
    if (!library || library->missing) return nullptr;
    // Repeated loads return the same handle, and each adds one that a FreeLibrary can take back.
    ++library->loadCount;
    return library;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!procName) return nullptr;
    std::lock_guard lock(RegistryMutex());
    Library* library = FromModule(module);
    // The mark is checked again here because a test can set it after the library was loaded; the
    // handle then stays known but resolves nothing.
    if (!library || library->missing) return nullptr;
    std::string wanted = Lower(procName);
    // Checked before the table, so a mark hides an entry without touching the entry list, and
    // erasing the mark brings it back.
    if (library->missingEntries.count(wanted)) return nullptr;
    for (const LibraryEntry& entry : library->entries)
        if (Lower(entry.name) == wanted) return entry.function;
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    std::lock_guard lock(RegistryMutex());
    Library* library = FromModule(module);
    // Refusing at zero keeps the count from going negative: after two loads, two frees succeed and
    // a third gives FALSE. The missing mark is not consulted, so a library loaded before it was
    // marked can still be freed.
    if (!library || library->loadCount == 0) return FALSE;
    --library->loadCount;
    return TRUE;
}

namespace test {
// The name goes through Find, so "winmm" and "WINMM.DLL" mark the same library; an unknown name is
// ignored.
void SetLibraryMissing(const char16_t* name, bool missing) {
    std::lock_guard lock(RegistryMutex());
    if (Library* library = Find(name)) library->missing = missing;
}
// The entry name is not checked against the library's list. This mark and the whole-library mark
// are independent: clearing one leaves the other in force.
void SetEntryMissing(const char16_t* name, const char* entry, bool missing) {
    std::lock_guard lock(RegistryMutex());
    Library* library = Find(name);
    if (!library || !entry) return;
    if (missing)
        library->missingEntries.insert(Lower(entry));
    else
        library->missingEntries.erase(Lower(entry));
}
// Load counts are left alone, so loads made before the reset can still be matched by FreeLibrary.
void ResetLibraryHooks() {
    std::lock_guard lock(RegistryMutex());
    for (Library& library : Registry()) {
        library.missing = false;
        library.missingEntries.clear();
    }
}
}  // namespace test

}  // namespace win
