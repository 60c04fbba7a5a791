/*
 * Binds system DLL functions at run time into one global table and creates COM objects through it.
 * A record for each DLL points at its handle and at a list of name and field-address pairs, so
 * loading and unloading are plain loops over these records. Loading stores a handle and then the
 * function addresses; unloading sets both back to null, which lets a later load start again.
 * Object creation calls the table's CoCreateInstance directly or, for a loading thread, packs the
 * arguments into a request that the main thread unpacks, so both sides must agree on the word
 * positions.
 */
#include "Main/SysLib/SysLib.h"

#include "Main/ASyncLoad/ASyncLoad.h"

#include <cstring>

namespace Kovra {

SYSLIB_TABLE SysLib{};

namespace {

// The field address is untyped because the table's pointers have many different function types.
struct EntryField {
    const char* name;
    void* field;  // address of the table's pointer for this entry
};

// The module pointer leads into SysLib, so the handle there doubles as the loaded flag: null means
// not loaded.
struct LibraryRecord {
    const char16_t* name;
    win::HMODULE* module;
    const EntryField* entries;
    int entryCount;
    // When true, a failed load skips the lookups and the entries keep the null they already had.
    bool fetchOnlyWhenLoaded;
};

// The member name doubles as the export name, so it must match the DLL's spelling exactly;
// GetProcAddress is case-sensitive.
#define KV_ENTRY(name) {#name, &SysLib.name}

const EntryField kWs2Entries[] = {
    KV_ENTRY(WSAGetLastError), KV_ENTRY(WSAStartup), KV_ENTRY(WSACleanup), KV_ENTRY(WSAAsyncSelect),
    KV_ENTRY(getaddrinfo), KV_ENTRY(freeaddrinfo), KV_ENTRY(gethostbyaddr), KV_ENTRY(gethostbyname),
    KV_ENTRY(gethostname), KV_ENTRY(ntohs), KV_ENTRY(htons), KV_ENTRY(connect), KV_ENTRY(socket), KV_ENTRY(send),
    KV_ENTRY(sendto), KV_ENTRY(recvfrom), KV_ENTRY(accept), KV_ENTRY(closesocket), KV_ENTRY(shutdown),
    KV_ENTRY(listen), KV_ENTRY(bind), KV_ENTRY(getsockname), KV_ENTRY(inet_addr), KV_ENTRY(recv),
    KV_ENTRY(WSASend)};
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

// Takes the length from the array's type, so a list can grow without a count to maintain, and a
// plain pointer does not compile.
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

// A GUID in four request words: its first 32 bits; its two 16-bit parts (the first low); its
// eight final bytes as two little-endian words.
void PackGuid(const win::GUID& guid, uintptr_t* words) {
    words[0] = guid.Data1;
    // Data2 0x1234 and Data3 0xABCD give 0xABCD1234.
    words[1] = guid.Data2 | (static_cast<uint32_t>(guid.Data3) << 16);
    for (int half = 0; half < 2; ++half) {
        // Bytes 01 02 03 04 give 0x04030201; UnpackGuid shifts them out in the same order.
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(guid.Data4[half * 4 + i]) << (8 * i);
        words[2 + half] = word;
    }
}

win::GUID UnpackGuid(const uintptr_t* words) {
    win::GUID guid;
    guid.Data1 = static_cast<uint32_t>(words[0]);
    guid.Data2 = static_cast<uint16_t>(words[1]);
    guid.Data3 = static_cast<uint16_t>(words[1] >> 16);
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 4; ++i) guid.Data4[half * 4 + i] = static_cast<uint8_t>(words[2 + half] >> (8 * i));
    return guid;
}

// Copies the bits of the pointer, since the field's real function type is not known here. A null
// address clears the entry.
void StoreEntry(const EntryField& entry, win::FARPROC address) {
    static_assert(sizeof(win::FARPROC) == sizeof(void (*)()));
    std::memcpy(entry.field, &address, sizeof address);
}

}  // namespace

int SysLib_LoadAll() {
    for (const LibraryRecord& library : kLibraries) {
        // A loaded library is skipped whole, so repeated calls add no load reference and the
        // single FreeLibrary in SysLib_FreeAll stays in balance.
        if (*library.module) continue;
        *library.module = win::LoadLibraryW(library.name);
        if (library.fetchOnlyWhenLoaded && !*library.module) continue;
        for (int i = 0; i < library.entryCount; ++i)
            StoreEntry(library.entries[i], win::GetProcAddress(*library.module, library.entries[i].name));
    }
    return 0;
}

int SysLib_FreeAll() {
    // Index 7 is absent, so that library keeps its handle and entries, and the next SysLib_LoadAll
    // skips it.
    for (int index : kFreeOrder) {
        const LibraryRecord& library = kLibraries[index];
        if (!*library.module) continue;
        win::FreeLibrary(*library.module);
        *library.module = nullptr;
        // Cleared so that a null check after the unload does not find an address inside a freed
        // library.
        for (int i = 0; i < library.entryCount; ++i) StoreEntry(library.entries[i], nullptr);
    }
    return 0;
}

win::HRESULT SysLib_CreateComInstance(win::REFCLSID clsid, win::IUnknown* outer, win::DWORD context, win::REFIID iid,
                                      void** result, int loaderThread) {
    if (!loaderThread) {
        if (!SysLib.CoCreateInstance) return win::E_FAIL;
        return SysLib.CoCreateInstance(clsid, outer, context, iid, result);
    }
    // Parameter words (words 4-14 counting the function as word 1): class id, outer object,
    // class context, interface id, result pointer.
    MAIN_CALL_REQUEST request{};
    // The request lives in this stack frame and carries raw addresses, so the frame, the outer
    // object and the result pointer must stay valid until the handler has run.
    request.function = SysLib_CreateComInstance_OnMainThread;
    PackGuid(clsid, &request.params[0]);
    // The words used are 0-3 class id, 4 outer, 5 context, 6-9 interface id and 10 result; the
    // handler reads the same positions.
    request.params[4] = reinterpret_cast<uintptr_t>(outer);
    request.params[5] = context;
    PackGuid(iid, &request.params[6]);
    request.params[10] = reinterpret_cast<uintptr_t>(result);
    return static_cast<win::HRESULT>(Async_MainThread_Call(&request));
}

intptr_t SysLib_CreateComInstance_OnMainThread(MAIN_CALL_REQUEST* request) {
    win::CLSID clsid = UnpackGuid(&request->params[0]);
    win::IID iid = UnpackGuid(&request->params[6]);
    auto* outer = reinterpret_cast<win::IUnknown*>(request->params[4]);
    auto context = static_cast<win::DWORD>(request->params[5]);
    auto** result = reinterpret_cast<void**>(request->params[10]);
    // The handed-over path has not tested the pointer yet, so the test is made here, just before
    // the call.
    if (!SysLib.CoCreateInstance) return win::E_FAIL;
    return SysLib.CoCreateInstance(clsid, outer, context, iid, result);
}

}  // namespace Kovra
