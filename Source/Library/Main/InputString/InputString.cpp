/*
 * Keeps typed text in a ring of UTF-16 units and mirrors the state of the input method, all in
 * g_InputString. Input_String_WindowMessage takes the window's input-method messages, copies the
 * composition, candidate list and open state, and pushes finished text into the ring, from which
 * Input_String_GetChar reads it. The input-method functions are reached through run-time pointers
 * in SysLib, and a step whose function is absent is skipped. The candidate list is the one heap
 * block owned here, so it is released before its pointer is overwritten. No lock is taken around
 * the shared state.
 */
#include "Main/InputString/InputString.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/Window.h"
#include "Platform/Imm/Imm.h"

#include <cstring>

namespace Kovra {

// Static storage starts as zero, so the ring is empty and the list pointer null even before
// Input_String_Initialize runs.
INPUT_STRING_STATE g_InputString;

namespace {

constexpr int kLastSlot = INPUT_STRING_RING_SLOTS - 1;

// True for 0xD800..0xDBFF, the first halves of surrogate pairs.
bool IsHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }

int Next(int index) { return index == kLastSlot ? 0 : index + 1; }

// Clearing the pointer and the size together makes repeated calls harmless.
void FreeCandidateList() {
    if (g_InputString.candidateList != nullptr) {
        KV_FREE(g_InputString.candidateList);
        g_InputString.candidateList = nullptr;
    }
    g_InputString.candidateListBytes = 0;
}

}  // namespace

int Input_String_Initialize() {
    Log_Text_Write(u"文字コードバッファの初期化を行います... ");
    // Must come before the memset, which would wipe the only pointer to the block and leak it.
    FreeCandidateList();
    std::memset(&g_InputString, 0, sizeof(g_InputString));
    Log_Text_Write(u"完了しました\n");
    return 0;
}

int Input_String_Terminate() {
    FreeCandidateList();
    return 0;
}

// Full means that one more step of the write index would meet the read index: with readIndex 0,
// that is writeIndex 1024.
int Input_String_HasRoom() { return Next(g_InputString.writeIndex) != g_InputString.readIndex ? 1 : 0; }

// A full ring refuses the new unit and keeps the older ones. A surrogate pair takes two calls,
// each of which can be refused.
int Input_String_PushChar(char16_t unit) {
    if (!Input_String_HasRoom()) return -1;
    g_InputString.ring[g_InputString.writeIndex] = unit;
    g_InputString.writeIndex = Next(g_InputString.writeIndex);
    return 0;
}

int Input_String_GetChar(char16_t units[2], int take) {
    INPUT_STRING_STATE& s = g_InputString;
    if (s.readIndex == s.writeIndex) return 0;
    int index = s.readIndex;
    char16_t first = s.ring[index];
    index = Next(index);
    int count = 1;
    // The control codes the editing keys push are all below 0x20, so only a real high
    // surrogate waits for its second half.
    if (IsHighSurrogate(first)) {
        // Nothing has been stored or consumed yet, so the lone first half stays in the ring for a
        // later call.
        if (index == s.writeIndex) return 0;
        units[1] = s.ring[index];
        index = Next(index);
        count = 2;
    }
    units[0] = first;
    // The walk used a local index, so a peek leaves the ring as it was.
    if (take != 0) s.readIndex = index;
    return count;
}

int Input_String_CountChars(const char16_t* units, int n) {
    int chars = 0;
    for (int i = 0; i < n && units[i] != 0; ++i) {
        // A pair cut off by n still counts as one character: 'A' and a pair make 2, whether n is 3
        // or 2.
        if (IsHighSurrogate(units[i]) && i + 1 < n && units[i + 1] != 0) ++i;
        ++chars;
    }
    return chars;
}

namespace {
constexpr win::WPARAM IMN_CLOSECANDIDATE = 4;
constexpr win::WPARAM IMN_CHANGECANDIDATE = 3;
constexpr win::WPARAM IMN_OPENCANDIDATE = 5;
constexpr win::WPARAM IMN_SETOPENSTATUS = 8;
constexpr win::WPARAM IMN_SETCANDIDATEPOS = 9;
// Upper limit on the message pumping in WaitForOpenStatus, 2 ms.
constexpr uint64_t kOpenStatusWaitMicroseconds = 2000;

// The input-method calls as loaded at run time; each user checks for a missing one.
struct Imm {
    // The pointers are copied from SysLib each time an Imm is made, and decltype gives them back
    // their real signatures.
    decltype(&win::ImmGetContext) getContext = reinterpret_cast<decltype(getContext)>(SysLib.ImmGetContext);
    decltype(&win::ImmReleaseContext) releaseContext =
        reinterpret_cast<decltype(releaseContext)>(SysLib.ImmReleaseContext);
    decltype(&win::ImmGetCompositionStringW) getString =
        reinterpret_cast<decltype(getString)>(SysLib.ImmGetCompositionStringW);
    decltype(&win::ImmGetCandidateListW) getCandidates =
        reinterpret_cast<decltype(getCandidates)>(SysLib.ImmGetCandidateListW);
    decltype(&win::ImmGetOpenStatus) getOpenStatus = reinterpret_cast<decltype(getOpenStatus)>(SysLib.ImmGetOpenStatus);
    // Covers just the pair that every user needs; the other pointers are tested where they are
    // called.
    bool Ready() const { return getContext && releaseContext; }
};

// Reads one kind of composition data into a buffer of `bytes`; a failure (a negative result)
// counts as nothing.
int ReadString(const Imm& imm, win::HIMC context, win::DWORD kind, void* buffer, int bytes) {
    if (!imm.getString) return 0;
    win::LONG got = imm.getString(context, kind, buffer, static_cast<win::DWORD>(bytes));
    if (got < 0) return 0;
    // The clamp keeps the counts that callers derive from the result within their buffers.
    return got > bytes ? bytes : static_cast<int>(got);
}

// The array is one unit longer than the largest read, so after this the text that is read in stays
// zero-terminated.
void ClearComposition() {
    memset(g_InputString.composition, 0, sizeof(g_InputString.composition));
    g_InputString.compositionBytes = 0;
}

void ReadComposition(const Imm& imm, win::HIMC context) {
    ClearComposition();
    // An odd byte count is rounded down to whole units, 7 to 6.
    g_InputString.compositionBytes =
        ReadString(imm, context, win::GCS_COMPSTR, g_InputString.composition, INPUT_STRING_COMPOSITION_BYTES) & ~1;
}

// One message can carry several flags. The strings are handled before the cursor because its
// offset is checked against, and counted in, the composition text just read.
void OnComposition(win::HWND window, intptr_t flags) {
    Imm imm;
    if (!imm.Ready()) return;
    INPUT_STRING_STATE& s = g_InputString;
    win::HIMC context = imm.getContext(window);
    if (flags & win::GCS_COMPSTR) ReadComposition(imm, context);
    if (flags & win::GCS_RESULTSTR) {
        // The result string borrows the composition buffer on its way to the ring, so the text
        // still being composed is read again afterwards. Units that no longer fit the ring are
        // dropped.
        ClearComposition();
        int bytes = ReadString(imm, context, win::GCS_RESULTSTR, s.composition, INPUT_STRING_COMPOSITION_BYTES);
        for (int i = 0; i < bytes / 2; ++i) Input_String_PushChar(s.composition[i]);
        ReadComposition(imm, context);
        FreeCandidateList();
    }
    if (flags & win::GCS_CURSORPOS) {
        win::LONG offset = imm.getString ? imm.getString(context, win::GCS_CURSORPOS, nullptr, 0) : 0;
        int units = s.compositionBytes / 2;
        if (offset < 0) offset = 0;
        if (offset > units) offset = units;
        // Turns an offset in units into one in characters: after a surrogate pair and one letter,
        // offset 3 becomes 2.
        int position = Input_String_CountChars(s.composition, static_cast<int>(offset));
        if (position != s.cursorPosition) {
            s.cursorPosition = position;
            FreeCandidateList();
        }
    }
    // Clause entries are 32-bit offsets, so 12 bytes make 3 entries.
    if (flags & win::GCS_COMPCLAUSE)
        s.clauseCount = ReadString(imm, context, win::GCS_COMPCLAUSE, s.clauses, INPUT_STRING_CLAUSE_BYTES) / 4;
    if (flags & win::GCS_COMPATTR)
        s.attributeCount = ReadString(imm, context, win::GCS_COMPATTR, s.attributes, INPUT_STRING_ATTRIBUTE_BYTES);
    imm.releaseContext(window, context);
}

void CopyCandidateList(win::HWND window) {
    Imm imm;
    if (!imm.Ready() || !imm.getCandidates) return;
    win::HIMC context = imm.getContext(window);
    // The first call asks for the size, the second fills the block. A size of 0 leaves an earlier
    // copy in place.
    win::DWORD size = imm.getCandidates(context, 0, nullptr, 0);
    if (size != 0) {
        FreeCandidateList();
        g_InputString.candidateList = KV_ALLOC(size);
        if (!g_InputString.candidateList)
            System_FatalFormat(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                               static_cast<int>(size));
        g_InputString.candidateListBytes = static_cast<int>(size);
        // On failure the block is freed again, so readers never find a list that was not filled
        // in.
        if (!imm.getCandidates(context, 0, static_cast<win::CANDIDATELIST*>(g_InputString.candidateList), size)) {
            FreeCandidateList();
            Log_Format_Write(u"漢字変換候補の取得に失敗しました  BufSize:%d", static_cast<int>(size));
        }
    }
    imm.releaseContext(window, context);
}

// The input method was switched on or off: let it settle for a moment, then read its state.
void WaitForOpenStatus(win::HWND window, win::WPARAM wParam, intptr_t lParam) {
    INPUT_STRING_STATE& s = g_InputString;
    // The pump below can deliver another such notification and lead back here; the flag makes that
    // nested call return at once.
    if (s.openStatusWaitRunning) return;
    s.openStatusWaitRunning = 1;
    win::DefWindowProcW(window, win::WM_IME_NOTIFY, wParam, lParam);
    uint64_t start = GetMicrosecondCount();
    // Pumps at least once, then stops on a nonzero result or when the time is up.
    while (System_Messages_Pump() == 0 && GetMicrosecondCount() - start < kOpenStatusWaitMicroseconds) {
    }
    s.openStatusWaitRunning = 0;
    Imm imm;
    if (!imm.Ready() || !imm.getOpenStatus) return;
    win::HIMC context = imm.getContext(window);
    s.imeOpen = imm.getOpenStatus(context) ? 1 : 0;
    imm.releaseContext(window, context);
}
}  // namespace

intptr_t Input_String_WindowMessage(win::HWND window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    INPUT_STRING_STATE& s = g_InputString;
    // Vista and later report the input method open only while it composes.
    bool tracksOpenState = g_Window.osCode >= 264;
    switch (message) {
        case win::WM_IME_STARTCOMPOSITION:
            s.cursorPosition = 0;
            s.composing = 1;
            // Where tracksOpenState holds, the start and end of a composition switch imeOpen;
            // otherwise just the open-status notification updates it.
            if (s.imeOpen == 0 && tracksOpenState) s.imeOpen = 1;
            return 0;
        case win::WM_IME_ENDCOMPOSITION:
            // Only the string and its length are cleared; the clauses, attributes and cursor keep
            // their last values.
            ClearComposition();
            s.composing = 0;
            if (s.imeOpen == 1 && tracksOpenState) s.imeOpen = 0;
            return 0;
        case win::WM_IME_COMPOSITION:
            // The default procedure is not called, since it would send the result string again as
            // character messages.
            OnComposition(window, lParam);
            return 0;
        case win::WM_IME_SETCONTEXT:
            // The input method draws none of its own windows.
            return win::DefWindowProcW(window, message, wParam, 0);
        case win::WM_IME_NOTIFY:
            switch (wParam) {
                case IMN_CHANGECANDIDATE:
                case IMN_OPENCANDIDATE:
                case IMN_SETCANDIDATEPOS:
                    CopyCandidateList(window);
                    return 0;
                case IMN_CLOSECANDIDATE:
                    FreeCandidateList();
                    return 0;
                case IMN_SETOPENSTATUS:
                    WaitForOpenStatus(window, wParam, lParam);
                    return 0;
                default:
                    return win::DefWindowProcW(window, message, wParam, lParam);
            }
        // The default handling runs, but its result is discarded and 0 is reported.
        case win::WM_IME_REQUEST:
            win::DefWindowProcW(window, message, wParam, lParam);
            return 0;
        default:
            return win::DefWindowProcW(window, message, wParam, lParam);
    }
}

// The engine itself reads no text from the ring between frames, and the open-state wait runs
// inside the notification that starts it, so no per-pump work remains.
int Input_String_Process() { return 0; }

}  // namespace Kovra
