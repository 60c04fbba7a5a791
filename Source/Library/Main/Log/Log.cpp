#include "Main/Log/Log.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Thread.h"
#include "Main/Base/WideScratch.h"
#include "Main/Windows/LogWin.h"
#include "Main/Windows/SystemServices.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Kovra {
namespace {

// The process-wide log record, zero at program load.
struct LOG_STATE {
    int outputOff;
    int fileCreated;
    int timeStampsOff;  // nothing in the system changes it
    int startTime;
    char16_t directory[LOG_DIRECTORY_UNITS];  // empty: the current directory
    int datedName;  // nothing in the system changes it
    char16_t fileName[LOG_FILE_NAME_UNITS];
    int indent;
    int midLine;
};
LOG_STATE g_log;

constexpr int kStackUnits = 512;
static_assert(FILE_PATH_UNITS <= LOG_DIRECTORY_UNITS, "the file functions' directory fits the log's");
constexpr int kPrefixUnits = 16;

// The log's lock, made on first use (writers can run before start-up).
LOCK_RECORD* LogLock() {
    static struct Holder {
        LOCK_RECORD lock;
        Holder() { LockRecord_Init(&lock); }
    } holder;
    return &holder.lock;
}

struct LogGuard {
    LogGuard() { KOVRA_LOCK(LogLock()); }
    ~LogGuard() { KOVRA_UNLOCK(LogLock()); }
};

// Writes the decimal text of the value; returns the units written.
int PutDecimal(char16_t* out, int value) { return Text_Wide_Length(Text_Wide_FromInt(value, out, 10)); }

void AppendUnits(char16_t* out, int& at, const char16_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) out[at++] = text[i];
}

// Log_File_Create's body; the caller holds the lock.
int CreateLocked() {
    if (g_log.fileCreated || g_log.outputOff) return 0;
    if (g_log.datedName) {
        DATE_TIME now;
        GetLocalDateAndTime(&now);
        int at = 0;
        AppendUnits(g_log.fileName, at, u"Log", 3);
        const int fields[6] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
        for (int i = 0; i < 6; ++i) {
            if (i > 0) g_log.fileName[at++] = u'_';
            at += PutDecimal(g_log.fileName + at, fields[i]);
        }
        AppendUnits(g_log.fileName, at, u".txt", 4);
        g_log.fileName[at] = 0;
    } else {
        int at = 0;
        AppendUnits(g_log.fileName, at, u"Log.txt", 7);
        g_log.fileName[at] = 0;
    }
    char16_t path[LOG_PATH_UNITS];
    Log_File_BuildPath(path);
    if (LogWin_File_Create(path) == -1) return -1;
    g_log.indent = 0;
    g_log.midLine = 0;
    g_log.startTime = GetMillisecondCount();
    g_log.fileCreated = 1;
    return 0;
}
}  // namespace

int SetLogFileEnabled(int enable) {
    LogGuard guard;
    g_log.outputOff = enable == 0 ? 1 : 0;
    return 0;
}

int Log_File_Create() {
    LogGuard guard;
    return CreateLocked();
}

int Log_File_BuildPath(char16_t* out) {
    int at = 0;
    if (g_log.directory[0] != 0) {
        AppendUnits(out, at, g_log.directory, size_t(Text_Wide_Length(g_log.directory)));
    } else {
        // Through the active file functions, so that a caller's file table decides the folder.
        // Read back as a terminated text: a table's function may write nothing.
        out[0] = 0;
        File_Access_GetCurrentDirectory(out);
        out[LOG_DIRECTORY_UNITS - 1] = 0;
        at = Text_Wide_Length(out);
    }
    if (at == 0 || out[at - 1] != u'\\') out[at++] = u'\\';
    size_t nameLength = size_t(Text_Wide_Length(g_log.fileName));
    AppendUnits(out, at, g_log.fileName, nameLength);
    out[at] = 0;
    return 0;
}

int Log_File_Append(const char16_t* text) {
    if (!text) return -1;
    size_t length = size_t(Text_Wide_Length(text));
    char16_t stackBuffer[kStackUnits];
    char16_t* built = stackBuffer;
    size_t builtUnits = kStackUnits;
    // A text too long for the stack gets its buffer with the log's lock released: the allocator
    // writes its dump to the log under its own lock, so allocating under ours could deadlock.
    KOVRA_LOCK(LogLock());
    for (;;) {
        if (g_log.outputOff || (!g_log.fileCreated && CreateLocked() == -1)) {
            KOVRA_UNLOCK(LogLock());
            if (built != stackBuffer) KV_FREE(built);
            return -1;
        }
        size_t needed = kPrefixUnits + static_cast<size_t>(g_log.indent) + length * 2 + 1;
        if (needed <= builtUnits) break;
        KOVRA_UNLOCK(LogLock());
        if (built != stackBuffer) KV_FREE(built);
        built = static_cast<char16_t*>(KV_ALLOC(needed * sizeof(char16_t)));
        if (!built) return -1;
        builtUnits = needed;
        KOVRA_LOCK(LogLock());
    }

    int at = 0;
    if (!g_log.midLine) {
        if (!g_log.timeStampsOff) {
            at += PutDecimal(built, GetMillisecondCount() - g_log.startTime);
            built[at++] = u':';
        }
        for (int i = 0; i < g_log.indent; ++i) built[at++] = u'\t';
    }
    // Each "\n" becomes "\r\n" until a "\n" already preceded by "\r" shows the text carries its
    // own line ends: from there on the rest is copied as it stands.
    size_t copied = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != u'\n') continue;
        if (i > 0 && text[i - 1] == u'\r') break;
        AppendUnits(built, at, text + copied, i - copied);
        built[at++] = u'\r';
        built[at++] = u'\n';
        copied = i + 1;
    }
    AppendUnits(built, at, text + copied, length - copied);
    built[at] = 0;
    // A write that produced nothing leaves the line as it was.
    if (at > 0) g_log.midLine = built[at - 1] != u'\n' ? 1 : 0;

    char16_t path[LOG_PATH_UNITS];
    Log_File_BuildPath(path);
    LogWin_File_Append(path, built);
    KOVRA_UNLOCK(LogLock());
    if (built != stackBuffer) KV_FREE(built);
    return -1;
}

int Log_Text_WriteRaw(const char16_t* text) { return Log_File_Append(text); }

namespace {
// Converts a text of `length` units of its code into the current wide code (always UTF-16) and
// hands it to the core writer. Short texts convert on the stack.
int ConvertAndAppend(const void* text, int code, size_t length) {
    WideScratch converted(length);
    if (!converted.data()) return -1;
    Char_String_ConvertBounded(text, code, converted.data(), converted.bytes() - sizeof(char16_t), TEXTCODE_UTF16LE);
    converted.data()[converted.units() - 1] = 0;
    return Log_File_Append(converted.data());
}
}  // namespace

int Log_Text_Write(const char16_t* text) {
    if (!text) return -1;
    return ConvertAndAppend(text, TEXTCODE_UTF16LE, size_t(Text_Wide_Length(text)));
}

int Log_Text_WriteFatal(const char16_t* text) {
    if (!text) return -1;
    bool toFile;
    {
        LogGuard guard;
        toFile = !g_log.outputOff && (g_log.fileCreated || CreateLocked() != -1);
    }
    if (toFile) return Log_Text_Write(text);
    // UTF-8, a piece at a time on the stack: nothing is allocated on the way out.
    char out[256];
    size_t n = 0;
    for (const char16_t* t = text; *t; ++t) {
        uint32_t c = *t;
        if (c >= 0xD800 && c < 0xDC00 && t[1] >= 0xDC00 && t[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++t - 0xDC00);
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (n > sizeof(out) - 4) {
            fwrite(out, 1, n, stderr);
            n = 0;
        }
    }
    fwrite(out, 1, n, stderr);
    fflush(stderr);
    return -1;
}

int Log_Text_WriteShiftJis(const char* text) {
    if (!text) return -1;
    return ConvertAndAppend(text, TEXTCODE_SHIFT_JIS, strlen(text));
}

namespace test {
void Log_Reset(int datedName) {
    LogGuard guard;
    g_log = LOG_STATE{};
    g_log.datedName = datedName;
}
}  // namespace test

namespace {
constexpr size_t kFormatUnits = 1024;

// Formats into 1,024 units of the output code, leaving room for the "\n" that ends the line (a
// longer result is cut), and hands the line to `write`.
int WriteWideLine(int (*write)(const char16_t*), const char16_t* format, va_list args) {
    char16_t line[kFormatUnits];
    Char_Format_PrintV(TEXTCODE_UTF16LE, 1, Text_Codes_GetNarrow(), TEXTCODE_UTF16LE, line, kFormatUnits - 1, format,
                       args);
    size_t length = size_t(Text_Wide_Length(line));
    line[length] = u'\n';
    line[length + 1] = 0;
    return write(line);
}
}  // namespace

int Log_Text_WriteCurrentCode(const char* text) {
    if (!text) return -1;
    return ConvertAndAppend(text, Text_Codes_GetNarrow(), strlen(text));
}

int Log_Format_Write(const char16_t* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    const int result = WriteWideLine(Log_Text_Write, format, args);
    va_end(args);
    return result;
}

int Log_Format_WriteWide(const char16_t* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    const int result = WriteWideLine(Log_File_Append, format, args);
    va_end(args);
    return result;
}

void Log_Format_WriteNarrow(const char* format, ...) {
    if (!format) return;
    // Formatted as Shift-JIS, the code its callers write their formats in, so that the text is
    // decoded as it was encoded whatever the current narrow code.
    char line[kFormatUnits];
    va_list args;
    va_start(args, format);
    Char_Format_PrintV(TEXTCODE_SHIFT_JIS, 0, TEXTCODE_SHIFT_JIS, TEXTCODE_UTF16LE, line, kFormatUnits - 1, format,
                       args);
    va_end(args);
    size_t length = strlen(line);
    line[length] = '\n';
    line[length + 1] = 0;
    Log_Text_WriteShiftJis(line);
}

int Log_Indent_Push() {
    LogGuard guard;
    ++g_log.indent;
    return 0;
}

int Log_Indent_Pop() {
    LogGuard guard;
    if (g_log.indent > 0) --g_log.indent;
    return 0;
}

}  // namespace Kovra
