/*
 * Loads nine Windows DLLs at run time and fills the SysLib table with the addresses of their
 * functions. Static lists pair each function's name with the place of its pointer in the table,
 * and one record per DLL ties a list to its module handle. SysLib_LoadAll walks the records in
 * order, while SysLib_FreeAll follows a separate order and clears what it unloads. Both take a
 * null handle to mean "not loaded", so repeating either call skips libraries already dealt with.
 */
#include "SysLib.h"

#include <cstring>

namespace Kovra {

// Starts zeroed, which the null-handle test in SysLib_LoadAll relies on.
SYSLIB_TABLE SysLib{};

namespace {

// The table's pointers have differing function types, so the field is held untyped and written
// through StoreEntry.
struct EntryField {
    const char* name;
    void* field;  // address of the table's pointer for this entry
};

// With fetchOnlyWhenLoaded set, a failed load skips the lookups and leaves the library's pointers
// as they were.
struct LibraryRecord {
    const char16_t* name;
    win::HMODULE* module;
    const EntryField* entries;
    int entryCount;
    bool fetchOnlyWhenLoaded;
};

// One spelling gives both the export name and the table member: KV_ENTRY(recv) becomes {"recv",
// &SysLib.recv}. GetProcAddress matches case, so a member must be named exactly like its export.
#define KV_ENTRY(name) {#name, &SysLib.name}

const EntryField kWs2Entries[] = {
    KV_ENTRY(WSAGetLastError), KV_ENTRY(WSAStartup), KV_ENTRY(WSACleanup), KV_ENTRY(WSAAsyncSelect),
    KV_ENTRY(getaddrinfo), KV_ENTRY(gethostbyaddr), KV_ENTRY(gethostbyname), KV_ENTRY(gethostname),
    KV_ENTRY(ntohs), KV_ENTRY(htons), KV_ENTRY(connect), KV_ENTRY(socket), KV_ENTRY(send),
    KV_ENTRY(sendto), KV_ENTRY(recvfrom), KV_ENTRY(accept), KV_ENTRY(closesocket), KV_ENTRY(shutdown),
    KV_ENTRY(listen), KV_ENTRY(bind), KV_ENTRY(inet_addr), KV_ENTRY(recv)};
const EntryField kImmEntries[] = {
    KV_ENTRY(ImmGetContext), KV_ENTRY(ImmReleaseContext), KV_ENTRY(ImmGetOpenStatus),
    KV_ENTRY(ImmGetConversionStatus), KV_ENTRY(ImmNotifyIME), KV_ENTRY(ImmSetOpenStatus),
    KV_ENTRY(ImmGetCandidateListW), KV_ENTRY(ImmGetCandidateListCountW), KV_ENTRY(ImmGetCompositionStringW),
    KV_ENTRY(ImmSetCompositionStringW)};
const EntryField kWinmmEntries[] = {
    KV_ENTRY(timeSetEvent), KV_ENTRY(timeKillEvent), KV_ENTRY(timeBeginPeriod), KV_ENTRY(timeEndPeriod),
    KV_ENTRY(timeGetTime), KV_ENTRY(timeGetDevCaps), KV_ENTRY(joyGetPosEx), KV_ENTRY(joyGetDevCapsW),
    KV_ENTRY(mciSendCommandW)};
const EntryField kKernelEntries[] = {
    KV_ENTRY(GetModuleHandleW), KV_ENTRY(VerifyVersionInfoW), KV_ENTRY(VerSetConditionMask)};
const EntryField kOleEntries[] = {
    KV_ENTRY(CoCreateInstance), KV_ENTRY(CoTaskMemAlloc), KV_ENTRY(CoTaskMemFree), KV_ENTRY(CoInitializeEx),
    KV_ENTRY(CoFreeUnusedLibraries), KV_ENTRY(CoUninitialize)};
const EntryField kComctlEntries[] = {KV_ENTRY(InitCommonControls)};
const EntryField kUserEntries[] = {
    KV_ENTRY(WINNLSEnableIME), KV_ENTRY(UpdateLayeredWindow), KV_ENTRY(CreateWindowExW),
    KV_ENTRY(EnumDisplayDevicesW), KV_ENTRY(CloseTouchInputHandle), KV_ENTRY(GetTouchInputInfo),
    KV_ENTRY(IsTouchWindow), KV_ENTRY(RegisterTouchWindow), KV_ENTRY(UnregisterTouchWindow)};
const EntryField kNtEntries[] = {KV_ENTRY(RtlGetVersion)};
const EntryField kDwmEntries[] = {KV_ENTRY(DwmEnableComposition)};

#undef KV_ENTRY

// Takes the length from the array's type, so entryCount follows when an entry is added; a plain
// pointer would not compile.
template <int N>
constexpr int Count(const EntryField (&)[N]) {
    return N;
}

// In load order.
const LibraryRecord kLibraries[] = {
    {u"ws2_32.dll", &SysLib.ws2_32, kWs2Entries, Count(kWs2Entries), false},
    {u"Imm32.dll", &SysLib.imm32, kImmEntries, Count(kImmEntries), false},
    {u"winmm.dll", &SysLib.winmm, kWinmmEntries, Count(kWinmmEntries), false},
    {u"kernel32.dll", &SysLib.kernel32, kKernelEntries, Count(kKernelEntries), false},
    {u"ole32.dll", &SysLib.ole32, kOleEntries, Count(kOleEntries), false},
    {u"comctl32.dll", &SysLib.comctl32, kComctlEntries, Count(kComctlEntries), true},
    {u"User32.dll", &SysLib.user32, kUserEntries, Count(kUserEntries), false},
    {u"ntdll.dll", &SysLib.ntdll, kNtEntries, Count(kNtEntries), true},
    {u"dwmapi.dll", &SysLib.dwmapi, kDwmEntries, Count(kDwmEntries), true},
};

// The shut-down's unload order, as indices into kLibraries; "ntdll.dll" is never unloaded.
const int kFreeOrder[] = {8, 6, 0, 1, 2, 3, 4, 5};

// Copies the address as bytes because the field's real type is unknown here. A null address clears
// the entry.
void StoreEntry(const EntryField& entry, win::FARPROC address) {
    static_assert(sizeof(win::FARPROC) == sizeof(void (*)()));
    std::memcpy(entry.field, &address, sizeof address);
}

}  // namespace

// Returns 0 even when a library or function is missing, so callers learn of a gap only from the
// table.
int SysLib_LoadAll() {
    for (const LibraryRecord& library : kLibraries) {
        // Loading again would add a second reference, and SysLib_FreeAll gives back just one.
        if (*library.module) continue;
        *library.module = win::LoadLibraryW(library.name);
        if (library.fetchOnlyWhenLoaded && !*library.module) continue;
        for (int i = 0; i < library.entryCount; ++i)
            StoreEntry(library.entries[i], win::GetProcAddress(*library.module, library.entries[i].name));
    }
    return 0;
}

int SysLib_FreeAll() {
    // Index 8 (dwmapi) goes first, then 6 (User32), then 0 to 5. The numbers are positions in
    // kLibraries, so moving or adding a record there means updating kFreeOrder too.
    for (int index : kFreeOrder) {
        const LibraryRecord& library = kLibraries[index];
        if (!*library.module) continue;
        win::FreeLibrary(*library.module);
        *library.module = nullptr;
        // Cleared so that no pointer still leads into an unloaded module.
        for (int i = 0; i < library.entryCount; ++i) StoreEntry(library.entries[i], nullptr);
    }
    return 0;
}

}  // namespace Kovra
