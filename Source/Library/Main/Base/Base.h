// The current character codes with the string and printf functions bound to them, and the
// integer, floating-point and memory helpers every subsystem uses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// Current codes. The language (1 Japanese, 2 Korean, 3 traditional Chinese, 4 simplified
// Chinese) is 0 until the defaults are applied; every function below that uses a current code
// applies them first. The narrow code comes from the OEM code page: 936, 949 and 950 stay,
// anything else becomes 932. The wide code is 1200 (UTF-16LE).
void Text_Codes_EnsureDefaults();
int Text_Codes_GetLanguage();
int Text_Codes_GetNarrow();
int Text_Codes_GetWide();
void Text_Codes_SetLanguage(int language);
void Text_Codes_SetNarrow(int code);
void Text_Codes_SetWide(int code);

// sprintf and swprintf in the current codes. Like their C namesakes they have no destination
// size: the caller guarantees room. Code that formats outside text (paths, names) calls
// Char_Format_PrintV with a size instead. Return 0.
int Text_Narrow_Printf(char* destination, const char* format, ...);
int Text_Narrow_PrintfV(char* destination, const char* format, va_list args);
int Text_Wide_Printf(char16_t* destination, const char16_t* format, ...);
int Text_Wide_PrintfV(char16_t* destination, const char16_t* format, va_list args);

void Text_Narrow_Append(char* destination, const char* source);
void Text_Wide_Append(char16_t* destination, const char16_t* source);
int Text_Narrow_Compare(const char* first, const char* second);
int Text_Wide_Compare(const char16_t* first, const char16_t* second);
void Text_Narrow_Copy(char* destination, const char* source);
void Text_Wide_Copy(char16_t* destination, const char16_t* source);
int Text_Narrow_Length(const char* string);
int Text_Wide_Length(const char16_t* string);
void Text_Wide_CopyN(char16_t* destination, const char16_t* source, int n);
// Copies whole characters while they and the terminator fit in `destinationUnits` units (a
// surrogate pair is never split), always terminates unless the room is 0; returns the units
// copied.
int Text_Wide_CopyBounded(char16_t* destination, size_t destinationUnits, const char16_t* source);
const char16_t* Text_Wide_FindChar(const char16_t* string, char16_t character);
const char16_t* Text_Wide_FindString(const char16_t* string, const char16_t* pattern);
char16_t* Text_Wide_UpperAscii(char16_t* string);
char16_t* Text_Wide_FromInt(int value, char16_t* buffer, int radix);

// ---------------------------------------------------------------------------------------------
// The current directory, in the current wide code (the default file functions use these).
// 0, or -1 when the path is longer than 1,023 units or the directory cannot be entered.
int Util_Directory_SetCurrent(const char16_t* path);
// Reads the current directory into `buffer` (room for 1,024 units) and returns the buffer; an
// empty string when it cannot be read or is longer than 1,023 units.
char16_t* Util_Directory_GetCurrent(char16_t* buffer);
// True for the path separators, backslash and slash (a UTF-16 unit or a decoded character).
inline bool Util_Path_IsSeparator(uint32_t c) { return c == u'\\' || c == u'/'; }

// ---------------------------------------------------------------------------------------------
// Integer and floating-point helpers.
int Util_Math_AbsInt(int value);  // the lowest int stays itself
float Util_Math_AbsF(float value);
double Util_Math_AbsD(double value);
float Util_Math_SqrtF(float value);
double Util_Math_SqrtD(double value);
float Util_Math_AcosF(float value);       // computed in double
float Util_Math_ExpF(float value);        // computed in double
float Util_Math_PowF(float x, float y);   // computed in double
double Util_Math_Log10D(double value);
double Util_Math_Atan2D(double y, double x);
void Util_Math_SinCosF(float angle, float* sine, float* cosine);
void Util_Math_SinCosD(double angle, double* sine, double* cosine);
// Truncation toward zero whatever the rounding mode; NaN and values outside the int range give
// the lowest int (0x80000000), as the processor's truncating conversion does.
int Util_Math_TruncFToI(float value);
int Util_Math_TruncDToI(double value);
void Util_Math_TruncF4ToI4(const float values[4], int out[4]);
void Util_Math_TruncD4ToI4(const double values[4], int out[4]);
// The unsigned 128-bit product as four 32-bit words, lowest first.
void Util_Math_Multiply64(uint64_t a, uint64_t b, uint32_t product[4]);
// The low 64 bits of dividend / divisor (binary long division); 0 for a divisor of 0.
uint64_t Util_Math_Divide128(const uint32_t dividend[4], uint64_t divisor);
// value % divisor; 0 for a divisor of 0.
uint32_t Util_Math_RemainderU64(uint64_t value, uint32_t divisor);

// The classes of a double: the two NaNs and the two infinities are the formatter's special values.
enum UTIL_FLOAT_CLASS : int {
    UTIL_FLOAT_CLASS_SIGNALING_NAN,
    UTIL_FLOAT_CLASS_QUIET_NAN,
    UTIL_FLOAT_CLASS_NEGATIVE_INFINITY,
    UTIL_FLOAT_CLASS_NEGATIVE_NORMAL,
    UTIL_FLOAT_CLASS_NEGATIVE_SUBNORMAL,
    UTIL_FLOAT_CLASS_NEGATIVE_ZERO,
    UTIL_FLOAT_CLASS_POSITIVE_ZERO,
    UTIL_FLOAT_CLASS_POSITIVE_SUBNORMAL,
    UTIL_FLOAT_CLASS_POSITIVE_NORMAL,
    UTIL_FLOAT_CLASS_POSITIVE_INFINITY,
};
UTIL_FLOAT_CLASS Util_Math_FloatClass(double value);

// ---------------------------------------------------------------------------------------------
// Memory helpers; each does nothing for n = 0.
void Util_Memory_Copy(void* destination, const void* source, size_t n);  // no overlap
void Util_Memory_Move(void* destination, const void* source, size_t n);  // overlap-safe
void Util_Memory_Fill(void* destination, int value, size_t n);
void Util_Memory_Fill32(void* destination, uint32_t value, size_t n);    // n 32-bit words
int Util_Memory_Compare(const void* first, const void* second, size_t n);  // 0 equal, 1 different

}  // namespace Kovra
