// The engine's text-input buffer: a ring of UTF-16 units filled from character messages, from
// the cursor and editing keys, and from the input method's result strings, with the state of the
// current input-method composition.
#pragma once

#include <cstdint>

namespace win {
struct HWND__;
}

namespace Kovra {

// 1,025 slots, of which 1,024 can hold units (one stays free to tell full from empty).
constexpr int INPUT_STRING_RING_SLOTS = 1025;
constexpr int INPUT_STRING_COMPOSITION_BYTES = 1024;
constexpr int INPUT_STRING_CLAUSE_BYTES = 4096;
constexpr int INPUT_STRING_ATTRIBUTE_BYTES = 1024;

struct INPUT_STRING_STATE {
    char16_t ring[INPUT_STRING_RING_SLOTS];
    int writeIndex;
    int readIndex;
    // Composition: the string (zero-terminated unless it fills the buffer), its length in bytes,
    // the cursor counted in characters, the clause offsets and the attribute bytes.
    char16_t composition[INPUT_STRING_COMPOSITION_BYTES / 2 + 1];
    int compositionBytes;
    int composing;
    int cursorPosition;
    uint32_t clauses[INPUT_STRING_CLAUSE_BYTES / 4];
    int clauseCount;
    uint8_t attributes[INPUT_STRING_ATTRIBUTE_BYTES];
    int attributeCount;
    // A copy of the input method's candidate list, none while no candidate window is open.
    void* candidateList;
    int candidateListBytes;
    int imeOpen;
    int imeEnabled;
    int openStatusWaitRunning;
};
extern INPUT_STRING_STATE g_InputString;

// Clears the whole state, the ring empty. 0.
int Input_String_Initialize();
// Frees the candidate-list copy. 0.
int Input_String_Terminate();
// Stores one unit; -1 when the ring is full.
int Input_String_PushChar(char16_t unit);
// 1 when the ring has room for another unit.
int Input_String_HasRoom();
// Reads one character into units[0..1]: 0 when there is none (or only the first half of a
// surrogate pair has arrived), else the number of units. With take 0 the character stays.
int Input_String_GetChar(char16_t units[2], int take);
// Characters in the first n units (a surrogate pair counts as one), stopping at a 0 unit.
int Input_String_CountChars(const char16_t* units, int n);
// The input-method messages of the main window: composition start and end, the composition and
// result strings, the context and notifications. Returns the message's result.
intptr_t Input_String_WindowMessage(win::HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Per-pump step: returns at once while no input-method state change is pending. 0.
int Input_String_Process();

}  // namespace Kovra
