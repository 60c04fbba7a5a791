// Character codes, conversion between them, string functions by code and the formatted-text
// engine. Text inside the engine is UTF-16; the other codes are read and written at the edges.
//
// A string of any code ends with one zero unit of the code's width (1, 2 or 4 bytes). Lengths
// are counted in units, conversion sizes in bytes. Character values are 32-bit: the native code
// value (byte, or lead * 256 + trail) for the double-byte codes 932, 936, 949 and 950, the
// Unicode code point for the others.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Kovra {

enum : int {
    TEXTCODE_SHIFT_JIS = 932,
    TEXTCODE_GBK = 936,
    TEXTCODE_UHC = 949,
    TEXTCODE_BIG5 = 950,
    TEXTCODE_WIN1252 = 1252,  // read and written as "byte = code point" (ISO-8859-1)
    TEXTCODE_UTF16LE = 1200,
    TEXTCODE_UTF16BE = 1201,
    TEXTCODE_UTF32LE = 32766,
    TEXTCODE_UTF32BE = 32767,
    TEXTCODE_UTF8 = 65001,
};

// ---------------------------------------------------------------------------------------------
// One character. Any other code number is unsupported: width and length -1, reads give 0,
// writes nothing.

int Char_Code_GetUnitWidth(int code);  // 1, 2, 4 or -1
int Char_Code_UnitWidth(int code);
// Byte length of the character from its first byte or unit (1 to 6); -1 for an unsupported code
// or a byte that cannot begin a UTF-8 character.
int Char_Code_GetCharLength(const void* character, int code);
int Char_Code_MeasureChar(const void* character, int code);
// The character's value and (when byteCount is not null) its byte length. At the terminator: 0
// and the unit width. At a byte that cannot begin a UTF-8 character: 0 and -1. A multi-byte
// character cut short by the terminator reads as the end of the string (0, with the byte count
// of the units before the terminator): nothing past the terminator is read.
uint32_t Char_Code_ReadChar(const void* character, int code, int* byteCount);
uint32_t Char_Code_DecodeChar(const void* character, int code, int* byteCount);
// Bytes the value takes in the code (0 when the code cannot hold it); writes them when
// `destination` is not null.
int Char_Code_WriteChar(uint32_t value, int code, void* destination);
int Char_Code_EncodeChar(uint32_t value, int code, void* destination);
// The same character's value in another code; 0 when there is none.
uint32_t Char_Code_MapChar(uint32_t value, int sourceCode, int destinationCode);

// ---------------------------------------------------------------------------------------------
// Whole strings.

// Converts a string and returns the bytes of the result including its terminator; with a null
// destination only measures. The common pairs among 932, UTF-16, UTF-32 and UTF-8 (and to 1252)
// run through direct converters, which drop a character the destination cannot hold (to 1252,
// to 932 above U+FFFF, to UTF-16 above U+10FFFF, to UTF-8 from 0x80000000), except that a code
// point Shift-JIS does not define is written as a 0 byte. Every other pair decodes, maps and
// encodes one character at a time, writing a zero unit for a character the destination cannot
// hold. In both cases the size counts every character.
int Char_String_Convert(const void* source, int sourceCode, void* destination, int destinationCode);
// The same, writing at most `destinationBytes` bytes (the size returned still counts the whole
// result). What is written is not terminated when it was cut.
int Char_String_ConvertBounded(const void* source, int sourceCode, void* destination, size_t destinationBytes,
                               int destinationCode);
// The address just after the n-th character; the string when n is 0; null when it ends first.
const void* Char_String_SkipChars(const void* string, int code, int n);
int Char_String_CountChars(const void* string, int code);
// Bytes needed for the string's character values as 32-bit numbers plus a terminating 0; writes
// them when the destination is not null.
int Char_String_DecodeToCodePoints(const void* string, int code, uint32_t* destination);

// Builds the code-page tables from the compiled-in data, once; returns 0. Conversion and mapping
// call it themselves; it is safe to call from several threads.
int Char_Tables_Build();
// The tables (built on first use): forward by native value, inverse by code point below 0x10000.
// Null for a code without tables.
const uint16_t* Char_Table_Forward(int code);
const uint16_t* Char_Table_Inverse(int code);

// ---------------------------------------------------------------------------------------------
// String functions. Strings are terminated by one zero unit of the code; an unsupported code
// makes each function do nothing and return 0 or null. Destinations must be large enough.

int Char_String_Length(int code, const void* string);  // units before the terminator
void Char_String_Copy(int code, void* destination, const void* source);
// Copies at most n units; when the source ends first, fills the rest of the n units with zero
// units; no terminator is added when n units were copied.
void Char_String_CopyN(int code, void* destination, const void* source, int n);
// Copies whole characters while they and a terminator fit in `destinationUnits` units, then
// terminates (nothing is written when the room is 0); returns the units copied. A character cut
// short by the source's terminator is copied up to it.
int Char_String_CopyBounded(int code, void* destination, size_t destinationUnits, const void* source);
void Char_String_Append(int code, void* destination, const void* source);
// -1, 0 or 1, unit by unit as unsigned numbers; a prefix is the smaller.
int Char_String_Compare(int code, const void* first, const void* second);
// Compares each unit of the string with the byte of the ASCII literal at the same position.
int Char_String_CompareAscii(int code, const void* string, const char* ascii);
// First position where the pattern's units follow (unit by unit, so a match may begin inside a
// double-byte character). An empty pattern gives the string, also an empty one.
const void* Char_String_FindString(int code, const void* string, const void* pattern);
// First character whose decoded value is `value`, or null.
const void* Char_String_FindChar(int code, const void* string, uint32_t value);
// Replaces a to z by A to Z in place; returns the string.
void* Char_String_UpperAscii(int code, void* string);
// Writes the text of `value` in the radix (2 to 36, lower-case digits) and returns the buffer;
// the lowest int prints in full. Another radix writes an empty string.
void* Char_String_FromInt(int code, int value, void* buffer, int radix);

// ---------------------------------------------------------------------------------------------
// The formatted-text engine: printf into any code.
//
// outputCode   the code of the format and of everything written.
// wideCall     0 for the narrow family (sprintf-like), 1 for the wide family (swprintf-like).
// narrowCode, wideCode  the codes in which string and character arguments arrive:
//                  "%s", "%c": wide code in a wide call, narrow code in a narrow call;
//                  "%S", "%C": the other one.
// destination, destinationUnits  the buffer and its size in units of the output code. The
//              output is cut at a character boundary so that it and its terminator fit, and is
//              always terminated (unless destinationUnits is 0). CHAR_FORMAT_UNBOUNDED means the
//              caller guarantees room, as with sprintf.
//
// Arguments: %d %i %o %u %x %X take an int (a short with "h"; a long long with "ll" or "I64";
// "l" means 32 bits); %e %f %g %a (and upper case) a double; %c an int holding one unit; %s a
// pointer to a string of the argument's code; %p a pointer (upper-case hex, at least 8 digits);
// %n takes nothing and writes nothing. An invalid specification is dropped and the character
// that made it invalid is written as text. Floats are computed digit by digit in double
// arithmetic: an exact half rounds down, exponents have three digits, infinity and NaN are
// written "1.#INF" and "1.#QNAN" (shortened by the precision).
//
// Returns 0 (the result is not a length); the output is always terminated.
constexpr size_t CHAR_FORMAT_UNBOUNDED = SIZE_MAX;
int Char_Format_PrintV(int outputCode, int wideCall, int narrowCode, int wideCode, void* destination,
                       size_t destinationUnits, const void* format, va_list args);
int Char_Format_Print(int outputCode, int wideCall, int narrowCode, int wideCode, void* destination,
                      size_t destinationUnits, const void* format, ...);

}  // namespace Kovra
