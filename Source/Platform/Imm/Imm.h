// Input-method calls over SDL's text editing. SDL reports the composition text and its cursor;
// it has no candidate lists and no open-state switch, so candidate lists are empty and the IME
// counts as open while a composition runs.
#pragma once

#include "Platform/User/User.h"

namespace win {

using HIMC = void*;

constexpr DWORD GCS_COMPATTR = 0x0010;
constexpr DWORD GCS_COMPCLAUSE = 0x0020;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr BYTE ATTR_INPUT = 0x00;

struct CANDIDATELIST {
    DWORD dwSize;
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];
};

HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// Byte counts, as the system returns them; 0 when there is nothing of the kind.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes);
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* comp, DWORD compBytes, const void* read,
                              DWORD readBytes);
DWORD ImmGetCandidateListW(HIMC context, DWORD index, CANDIDATELIST* list, DWORD bufferBytes);
DWORD ImmGetCandidateListCountW(HIMC context, DWORD* listCount);
BOOL ImmGetOpenStatus(HIMC context);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence);
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// FALSE: composition events are dropped for the window's thread (plain text still arrives as
// WM_CHAR). Returns the previous state.
BOOL WINNLSEnableIME(HWND window, BOOL enable);

}  // namespace win
