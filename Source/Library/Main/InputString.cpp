#include "InputString.h"

#include "Log.h"
#include "Memory.h"

#include <cstring>

namespace Kovra {

INPUT_STRING_STATE g_InputString;

namespace {

constexpr int kLastSlot = INPUT_STRING_RING_SLOTS - 1;

bool IsHighSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }

int Next(int index) { return index == kLastSlot ? 0 : index + 1; }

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
    FreeCandidateList();
    std::memset(&g_InputString, 0, sizeof(g_InputString));
    Log_Text_Write(u"完了しました\n");
    return 0;
}

int Input_String_Terminate() {
    FreeCandidateList();
    return 0;
}

int Input_String_HasRoom() { return Next(g_InputString.writeIndex) != g_InputString.readIndex ? 1 : 0; }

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
        if (index == s.writeIndex) return 0;
        units[1] = s.ring[index];
        index = Next(index);
        count = 2;
    }
    units[0] = first;
    if (take != 0) s.readIndex = index;
    return count;
}

int Input_String_CountChars(const char16_t* units, int n) {
    int chars = 0;
    for (int i = 0; i < n && units[i] != 0; ++i) {
        if (IsHighSurrogate(units[i]) && i + 1 < n && units[i + 1] != 0) ++i;
        ++chars;
    }
    return chars;
}

// The engine itself reads no text from the ring between frames, and the open-state wait runs
// inside the notification that starts it, so no per-pump work remains.
int Input_String_Process() { return 0; }

}  // namespace Kovra
