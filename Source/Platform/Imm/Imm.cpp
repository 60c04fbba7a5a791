// Input-method calls over the composition state that the window layer keeps from SDL's text
// editing events.
#include "Platform/Imm/Imm.h"

#include "Platform/User/UserInternal.h"

#include <cstring>

namespace win {
namespace {
// Works in bytes, not units, and adds no terminator. With no buffer or a zero size it returns the
// full length, so a caller can ask for the size first and then fetch the text.
LONG CopyUnits(const std::u16string& text, void* buffer, DWORD bufferBytes) {
    LONG bytes = static_cast<LONG>(text.size() * sizeof(char16_t));
    if (!buffer || bufferBytes == 0) return bytes;
    // Rounds down to a whole unit: "abc" needs 6 bytes, so a 5-byte buffer gets 4 bytes, two
    // units, and 4 is returned.
    if (static_cast<DWORD>(bytes) > bufferBytes) bytes = static_cast<LONG>(bufferBytes & ~1u);
    memcpy(buffer, text.data(), static_cast<size_t>(bytes));
    return bytes;
}
}  // namespace

// The context is the window handle itself, so nothing is allocated here and ImmReleaseContext has
// nothing to free.
HIMC ImmGetContext(HWND window) { return IsWindow(window) ? static_cast<HIMC>(window) : nullptr; }
BOOL ImmReleaseContext(HWND, HIMC context) { return context ? TRUE : FALSE; }

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes) {
    if (!context) return 0;
    // Held until return, because `ime` refers to the shared state and the copies below read its
    // strings in place.
    std::lock_guard lock(user::Lock());
    const user::ImeState& ime = user::Ime();
    switch (index) {
        case GCS_COMPSTR: return CopyUnits(ime.composition, buffer, bufferBytes);
        case GCS_RESULTSTR: return CopyUnits(ime.result, buffer, bufferBytes);
        case GCS_CURSORPOS: return ime.cursor;
        case GCS_COMPATTR: {
            // One attribute byte per unit: all of it is input not yet converted.
            LONG bytes = static_cast<LONG>(ime.composition.size());
            // The size here is in units: a three-unit composition gives 3, where GCS_COMPSTR gives
            // 6.
            if (buffer && bufferBytes) {
                if (static_cast<DWORD>(bytes) > bufferBytes) bytes = static_cast<LONG>(bufferBytes);
                memset(buffer, ATTR_INPUT, static_cast<size_t>(bytes));
            }
            return bytes;
        }
        case GCS_COMPCLAUSE: {
            // One clause over the whole composition: offsets 0 and its length.
            if (ime.composition.empty()) return 0;
            DWORD clause[2] = {0, static_cast<DWORD>(ime.composition.size())};
            // Both offsets are written or neither. A five-unit composition gives {0, 5}; the
            // return value is 8 even when the buffer is null or too small to be filled.
            if (buffer && bufferBytes >= sizeof(clause)) memcpy(buffer, clause, sizeof(clause));
            return sizeof(clause);
        }
        default: return 0;
    }
}

BOOL ImmSetCompositionStringW(HIMC, DWORD, const void*, DWORD, const void*, DWORD) { return FALSE; }
DWORD ImmGetCandidateListW(HIMC, DWORD, CANDIDATELIST*, DWORD) { return 0; }
DWORD ImmGetCandidateListCountW(HIMC, DWORD* listCount) {
    if (listCount) *listCount = 0;
    return 0;
}

BOOL ImmGetOpenStatus(HIMC context) {
    if (!context) return FALSE;
    std::lock_guard lock(user::Lock());
    return user::Ime().composing ? TRUE : FALSE;
}
BOOL ImmSetOpenStatus(HIMC context, BOOL) { return context ? TRUE : FALSE; }
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence) {
    // The outputs are zeroed before the context is looked at, so they are defined even when the
    // call returns FALSE.
    if (conversion) *conversion = 0;
    if (sentence) *sentence = 0;
    return context ? TRUE : FALSE;
}
BOOL ImmNotifyIME(HIMC context, DWORD, DWORD, DWORD) { return context ? TRUE : FALSE; }

BOOL WINNLSEnableIME(HWND, BOOL enable) {
    std::lock_guard lock(user::Lock());
    user::ImeState& ime = user::Ime();
    BOOL previous = ime.enabled ? TRUE : FALSE;
    ime.enabled = enable != FALSE;
    // Disabling also drops the composition in progress, so that ImmGetOpenStatus turns FALSE and
    // GCS_COMPSTR reads as empty at once. The result string is left as it was.
    if (!ime.enabled) {
        ime.composing = false;
        ime.composition.clear();
        ime.cursor = 0;
    }
    return previous;
}

}  // namespace win
