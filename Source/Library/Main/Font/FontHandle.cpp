// Font handles: creation settings and their rules, the default font, accessors, re-creation after a
// device reset, and the font system's start and end.
#include "Main/Font/FontHandle.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontText.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Thread.h"
#include "Main/Windows/FontWin.h"
#include "Main/System/WindowState.h"

#include <cstring>

namespace Kovra {

// Creates, configures, rebuilds and destroys font handles, and keeps one default font that callers
// reach through handle -2. Synchronous, queued and rebuilt system fonts all pass through
// Font_Entry_Build, which settles the settings, makes the system font and then sets up its glyph
// cache; if it fails, its caller deletes the handle. The default font's handle, its wanted
// settings and the built-in fallback's state live in g_FontSystem. Font_System_Start must run
// before handles can be made, although default settings may be given earlier and are then kept
// through the start.
FONT_SYSTEM_STATE g_FontSystem;

namespace {

constexpr int kStackNameUnits = 512;

void WaitForWindow() {
    if (!Window_IsActive()) Window_WaitWhileInactive();
}

// The destination must hold FONT_NAME_UNITS units. It is emptied first, so a null name leaves an
// empty string.
void CopyName(char16_t* destination, const char16_t* name) {
    destination[0] = 0;
    if (name) Char_String_CopyBounded(TEXTCODE_UTF16LE, destination, FONT_NAME_UNITS, name);
}

// The handle lookup, without resolving -2.
FONTHANDLE_ENTRY* Lookup(HANDLE_ID handle) {
    // The handle must be non-negative before its type is read, so -1 and an unresolved -2 end here
    // with null.
    if (!HandleTypes[HTYPE_FONT].registered || handle < 0 || Handle_TypeOf(handle) != HTYPE_FONT) return nullptr;
    // A font whose creation job still runs is refused like an invalid handle (one locked read).
    return reinterpret_cast<FONTHANDLE_ENTRY*>(Handle_Entry_LookupUsable(handle));
}

// The result of Font_Default_Ensure is not needed here: if no default could be made, defaultFont
// is no usable handle and Lookup refuses it.
HANDLE_ID Resolve(HANDLE_ID handle) {
    if (handle != -2) return handle;
    Font_Default_Ensure();
    return g_FontSystem.defaultFont;
}

// Runs the queued half of Font_Handle_Create. The reads must keep the order in which that function
// packs the values: the parameter record, the handle, the name, then six integers. A change on one
// side needs the same change on the other, since each read only moves the offset along.
int CreateAsyncJob(ASYNC_JOB* job) {
    int offset = 0;
    const uint8_t* p = job->params;
    FONT_CREATE_PARAMS params;
    std::memcpy(&params, Async_Param_GetBytes(p, offset), sizeof params);
    HANDLE_ID handle = Async_Param_GetInt(p, offset);
    const char16_t* name = Async_Param_GetWideString(p, offset);
    int size = Async_Param_GetInt(p, offset);
    int thickness = Async_Param_GetInt(p, offset);
    int fontType = Async_Param_GetInt(p, offset);
    int charSet = Async_Param_GetInt(p, offset);
    int edgeSize = Async_Param_GetInt(p, offset);
    int italic = Async_Param_GetInt(p, offset);
    int result = Font_Entry_Build(&params, handle, name, size, thickness, fontType, charSet, edgeSize, italic, 1);
    // The load ends whether or not the build worked, and before a failed handle is deleted. The
    // creator already holds that handle, so it learns of a failure only by the handle becoming
    // invalid.
    Handle_Entry_EndAsyncLoad(handle);
    if (result != 0) Handle_Entry_Delete(handle);
    return 0;
}

}  // namespace

int Font_Type_Scale(int fontType) {
    switch (fontType) {
        case FONT_TYPE_AA4: case FONT_TYPE_AA4_EDGE: return 4;
        case FONT_TYPE_AA8: case FONT_TYPE_AA8_EDGE: return 8;
        default: return 1;
    }
}

uint16_t Font_CharSet_CodePage(int charSet) {
    // Char sets 0 and 1 share a page. The cast to unsigned turns a negative char set into a huge
    // number, so one comparison refuses both ends of the range.
    static const uint16_t pages[5] = {932, 932, 949, 950, 936};
    return static_cast<unsigned>(charSet) < 5 ? pages[charSet] : FONT_CODE_PAGE_NONE;
}

uint32_t Font_CharSet_GdiCharSet(int charSet) {
    static const uint32_t sets[5] = {win::DEFAULT_CHARSET, win::SHIFTJIS_CHARSET, win::HANGEUL_CHARSET,
                                     win::CHINESEBIG5_CHARSET, win::GB2312_CHARSET};
    return static_cast<unsigned>(charSet) < 5 ? sets[charSet] : win::DEFAULT_CHARSET;
}

void FontCreateParams_InitDefault(FONT_CREATE_PARAMS* params) { *params = g_FontSystem.cacheSettings; }

// Converts a narrow name to UTF-16 and leaves the rest to Font_Handle_Create; a null name is
// passed on as null. The system's async default decides whether the font is built now or by a job.
HANDLE_ID CreateFontToHandle(const char* name, int size, int thickness, int fontType, int charSet, int edgeSize,
                             int italic, HANDLE_ID reuse) {
    char16_t stackName[kStackNameUnits];
    char16_t* wide = nullptr;
    if (name) {
        int narrow = Text_Codes_GetNarrow();
        int length = Char_String_Length(narrow, name);
        wide = stackName;
        // Sized from the conversion itself: a narrow unit never gives more than one UTF-16 unit,
        // but the measure costs little and holds for any code.
        int bytes = Char_String_Convert(name, narrow, nullptr, TEXTCODE_UTF16LE);
        // Names of up to 496 narrow units normally use the stack buffer, as 496 + 16 = 512. A
        // 600-unit name gets at least 2 * 616 = 1232 bytes from the heap, or more if the measured
        // conversion needs it.
        if (length + 16 > kStackNameUnits || bytes > static_cast<int>(sizeof stackName)) {
            wide = static_cast<char16_t*>(KV_ALLOC(bytes > 2 * (length + 16) ? bytes : 2 * (length + 16)));
            if (!wide) return -1;
        }
        Char_String_Convert(name, narrow, wide, TEXTCODE_UTF16LE);
    }
    FONT_CREATE_PARAMS params;
    FontCreateParams_InitDefault(&params);
    HANDLE_ID handle = Font_Handle_Create(&params, wide, size, thickness, fontType, charSet, edgeSize, italic, reuse,
                                          System_AsyncDefault_Get());
    // The name can go even when a job is still pending, because the asynchronous path has written
    // it into the job's parameters and the direct path has copied it into the entry.
    if (wide && wide != stackName) KV_FREE(wide);
    return handle;
}

// Takes a handle first and then builds its font, either at once or through a job. A direct call
// returns a finished font or -1. An asynchronous call returns a handle that Font_Handle_IsValid
// refuses until the job has ended its load.
HANDLE_ID Font_Handle_Create(const FONT_CREATE_PARAMS* params, const char16_t* name, int size, int thickness,
                             int fontType, int charSet, int edgeSize, int italic, HANDLE_ID reuse, int async) {
    WaitForWindow();
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_FONT, 0, reuse);
    if (handle == -1) return -1;
    if (!async) {
        if (Font_Entry_Build(params, handle, name, size, thickness, fontType, charSet, edgeSize, italic, 0) != 0) {
            Handle_Entry_Delete(handle);
            return -1;
        }
        return handle;
    }
    // The first pass writes to a null destination and only adds up the size; the second repeats
    // the same calls into the job. Both passes must put the same kinds of values in the same
    // order, or the allocation will not fit.
    int bytes = 0;
    Async_Param_PutBytes(nullptr, bytes, params, sizeof *params);
    Async_Param_PutInt(nullptr, bytes, handle);
    Async_Param_PutWideString(nullptr, bytes, name);
    // Stands for the six integers from size to italic; only their space counts here.
    for (int i = 0; i < 6; i++) Async_Param_PutInt(nullptr, bytes, 0);
    ASYNC_JOB* job = Async_Job_Allocate(bytes);
    if (job) {
        int offset = 0;
        Async_Param_PutBytes(job->params, offset, params, sizeof *params);
        Async_Param_PutInt(job->params, offset, handle);
        Async_Param_PutWideString(job->params, offset, name);
        for (int value : {size, thickness, fontType, charSet, edgeSize, italic})
            Async_Param_PutInt(job->params, offset, value);
    }
    // A null job is passed on as well, since Font_Job_Queue then deletes the handle.
    return Font_Job_Queue(handle, job, CreateAsyncJob);
}

HANDLE_ID Font_Job_Queue(HANDLE_ID handle, ASYNC_JOB* job, ASYNC_JOB_FUNCTION process) {
    if (!job) {
        Handle_Entry_Delete(handle);
        return -1;
    }
    job->process = process;
    // The type's lock keeps the job from deleting the handle before its load is recorded.
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_FONT];
    KOVRA_LOCK(&table.lock);
    // The load begins before the job is submitted, so the job's own end of load cannot come first.
    // The number -1 holds the place until the job's slot is recorded below.
    Handle_Entry_BeginAsyncLoad(handle, -1);
    Async_Job_Submit(job);
    // Uses the plain entry lookup, because the usable-only one refuses a handle whose load has
    // begun.
    reinterpret_cast<FONTHANDLE_ENTRY*>(Handle_Entry_Lookup(handle))->header.asyncJobNumber = job->slot;
    KOVRA_UNLOCK(&table.lock);
    return handle;
}

// Fills an existing entry and returns 0, or -1 with the handle left for the caller to delete.
// Negative size, thickness, type and edge size mean the defaults 16, 6, 0 and 1.
int Font_Entry_Build(const FONT_CREATE_PARAMS* params, HANDLE_ID handle, const char16_t* name, int size,
                     int thickness, int fontType, int charSet, int edgeSize, int italic, int loaderThread) {
    // Lookup would refuse the entry when a job runs this, as its handle is still loading.
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(Handle_Entry_Lookup(handle));
    if (!font) return -1;
    // A negative type must become 0 before the edge bit is added: -1 | 1 would stay -1, while 0 |
    // 1 gives the plain edged type.
    if (fontType < 0) fontType = 0;
    if (edgeSize > 1) fontType |= FONT_TYPE_EDGE_BIT;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;
    int faceCheck = 0;
    uint16_t codePage;
    if (static_cast<unsigned>(charSet) <= 4) {
        codePage = Font_CharSet_CodePage(charSet);
    } else {
        // Any char set outside 0 to 4 takes the current language's. With no code page stored,
        // Font_Handle_GetCharCode falls back to the narrow code for such a font.
        charSet = Text_Codes_GetLanguage();
        codePage = FONT_CODE_PAGE_NONE;
        faceCheck = 1;
    }
    // Antialiased glyphs have no 8-bit writer, so on an 8-bit screen only the edge bit survives:
    // type 19 becomes 1 and type 18 becomes 0.
    if (FontGfx_ColorBits() == 8 && (fontType & FONT_TYPE_AA_BIT)) fontType &= FONT_TYPE_EDGE_BIT;
    font->size = static_cast<uint16_t>(size);
    font->thickness = static_cast<uint16_t>(thickness);
    font->italic = static_cast<uint8_t>(italic);
    font->charSet = static_cast<uint16_t>(charSet);
    font->codePage = codePage;
    font->fontType = fontType;
    font->edgeSize = edgeSize;
    // Spacing, character code and lost flag are not creation settings and are reset here, so a
    // caller must set them after the build, not before.
    font->spacing = 0;
    font->charCode = -1;
    font->lostFlag = nullptr;
    font->dataFont = 0;
    CopyName(font->name, name);
    if (CFont(font, faceCheck) != 0) return -1;
    if (Font_Cache_Setup(params, font, loaderThread) != 0) {
        // The system font already exists at this point and is undone before the failure is
        // reported.
        FontGdi_DeleteFont(font);
        return -1;
    }
    return 0;
}

FONTHANDLE_ENTRY* Font_Handle_GetEntry(HANDLE_ID handle) { return Lookup(Resolve(handle)); }
int Font_Handle_IsValid(HANDLE_ID handle) { return Font_Handle_GetEntry(handle) ? 1 : 0; }

int Font_Handle_GetSize(HANDLE_ID handle) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    return font ? font->size : -1;
}

int Font_Handle_GetSpacing(HANDLE_ID handle) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    return font ? font->spacing : -1;
}

// An override of 0 or more wins, then the code page of the char set, then the narrow code. A font
// made with char set 2 and no override gives 949.
int Font_Handle_GetCharCode(HANDLE_ID handle) {
    FONTHANDLE_ENTRY* font = Lookup(handle);
    if (!font) return -1;
    if (font->charCode >= 0) return font->charCode;
    if (font->codePage != FONT_CODE_PAGE_NONE) return font->codePage;
    return Text_Codes_GetNarrow();
}

// Each output pointer may be null; a name buffer needs FONT_NAME_UNITS units. The values are those
// stored by the build, so a font created with size -1 reports 16.
int Font_Handle_GetSettings(char16_t* name, int* size, int* thickness, HANDLE_ID handle, int* fontType,
                            int* charSet, int* edgeSize, int* italic) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) return -1;
    if (name) CopyName(name, font->name);
    if (size) *size = font->size;
    if (thickness) *thickness = font->thickness;
    if (fontType) *fontType = font->fontType;
    if (charSet) *charSet = font->charSet;
    if (edgeSize) *edgeSize = font->edgeSize;
    if (italic) *italic = font->italic;
    return 0;
}

int Font_Handle_SetSpacing(int spacing, HANDLE_ID handle) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) return -1;
    font->spacing = spacing;
    return 0;
}

// A negative code removes the override, and Font_Handle_GetCharCode goes back to the code page or
// the narrow code.
int Font_Handle_SetCharCode(int code, HANDLE_ID handle) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) return -1;
    font->charCode = code;
    return 0;
}

// The flag remains the caller's memory and must stay valid as long as the font holds it, because
// Font_Entry_Release writes 1 to it. It is cleared here, and a null flag detaches the earlier one.
int Font_Handle_SetLostFlag(HANDLE_ID handle, int* flag) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) return -1;
    font->lostFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

HANDLE_ID Font_Default_PeekHandle() { return g_FontSystem.defaultFont; }

// Keeps the current default if it still matches the wanted settings, otherwise deletes it and
// builds another, with the built-in font as the last resort. A replacement invalidates the old
// handle, so callers do better to pass -2 than to store the default's number.
int Font_Default_Ensure() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    if (!s.started) return -1;
    // Negative settings are resolved as the build resolves them, since the entry compared below
    // holds resolved values. Without the edge bit the edge size counts as 1, matching the -1
    // passed to the build.
    int type = s.defaultType < 0 ? 0 : s.defaultType;
    int size = s.defaultSize < 0 ? 16 : s.defaultSize;
    int thickness = s.defaultThickness < 0 ? 6 : s.defaultThickness;
    int charSet = s.defaultCharSet < 0 ? Text_Codes_GetLanguage() : s.defaultCharSet;
    int edge = (type & FONT_TYPE_EDGE_BIT) ? (s.defaultEdge < 0 ? 1 : s.defaultEdge) : 1;
    if (s.defaultFont > 0) {
        // While the built-in font is in use and its first graph exists, it stays the default
        // whatever the settings say.
        if (s.builtInInUse && s.builtInGraphs[0] != -1) return 0;
        FONTHANDLE_ENTRY* font = Lookup(s.defaultFont);
        if (font && !font->dataFont && Char_String_Compare(TEXTCODE_UTF16LE, font->name, s.defaultName) == 0 &&
            font->fontType == type && font->size == size && font->thickness == thickness && font->charSet == charSet &&
            font->edgeSize == edge && (font->italic != 0) == (s.defaultItalic != 0))
            return 0;
        Handle_Entry_Delete(s.defaultFont);
        s.defaultFont = -1;
    }
    WaitForWindow();
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_FONT, 0, -1);
    if (handle != -1) {
        if (Font_Entry_Build(&s.cacheSettings, handle, s.defaultName, s.defaultSize, s.defaultThickness, s.defaultType,
                             s.defaultCharSet, (type & FONT_TYPE_EDGE_BIT) ? s.defaultEdge : -1, s.defaultItalic,
                             0) == 0) {
            s.builtInInUse = 0;
            Font_Handle_SetSpacing(s.defaultSpacing, handle);
            s.defaultFont = handle;
            // The registration belongs to one handle, so each new default font needs its own.
            Handle_Entry_SetDeleteNotify(handle, &s.defaultFont);
            return 0;
        }
        Handle_Entry_Delete(handle);
    }
    return Font_BuiltIn_MakeDefault();
}

// Before the start the values are only stored and marked as given; afterwards the default font is
// brought into line at once. A negative char set is stored as it is and resolved to the language
// when the font is made.
int Font_Default_SetSettings(const char16_t* name, int size, int thickness, int fontType, int charSet,
                             int edgeSize, int italic) {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;
    if (fontType < 0) fontType = 0;
    if (edgeSize > 1) fontType |= FONT_TYPE_EDGE_BIT;
    CopyName(s.defaultName, name);
    s.defaultSize = size;
    s.defaultThickness = thickness;
    s.defaultType = fontType;
    s.defaultCharSet = charSet;
    s.defaultEdge = edgeSize;
    s.defaultItalic = italic;
    if (s.started) {
        Font_Default_Ensure();
    } else {
        s.givenName = s.givenSize = s.givenThickness = s.givenType = s.givenCharSet = s.givenEdge = s.givenItalic = 1;
    }
    return 0;
}

int Font_Default_SetSpacing(int spacing) {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    s.defaultSpacing = spacing;
    if (s.started) {
        Font_Default_Ensure();
        // Font_Default_Ensure does not compare spacing, so a font it keeps must be given the new
        // value here.
        Font_Handle_SetSpacing(spacing, s.defaultFont);
    } else {
        s.givenSpacing = 1;
    }
    return 0;
}

int Font_System_Start() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    if (s.started) return -1;
    if (Handle_Type_Register(HTYPE_FONT, sizeof(FONTHANDLE_ENTRY), FONT_HANDLE_MAX, Font_Entry_Init, Font_Entry_Release,
                             u"Font") != 0)
        return -1;
    s.started = 1;
    Text_Codes_EnsureDefaults();
    char16_t ideographicSpace[2] = {0x3000, 0};
    char16_t converted[4] = {};
    Char_String_ConvertBounded(ideographicSpace, TEXTCODE_UTF16LE, converted, sizeof converted, Text_Codes_GetWide());
    // The text core treats this character as blank and only advances the pen for it.
    s.defaultCharacter = converted[0];
    if (!s.givenName) s.defaultName[0] = 0;
    if (!s.givenType) s.defaultType = 0;
    if (!s.givenSize) s.defaultSize = 16;
    if (!s.givenThickness) s.defaultThickness = 6;
    if (!s.givenCharSet) s.defaultCharSet = Text_Codes_GetLanguage();
    if (!s.givenEdge) s.defaultEdge = 1;
    if (!s.givenItalic) s.defaultItalic = 0;
    if (!s.givenSpacing) s.defaultSpacing = 0;
    // The marks serve one start only: after an end, a new start returns to the built-in values
    // unless settings are given again in between.
    s.givenName = s.givenSize = s.givenThickness = s.givenType = s.givenCharSet = s.givenEdge = s.givenItalic =
        s.givenSpacing = 0;
    s.defaultFont = -1;
    // Zero would pass for a graph in Font_Default_Ensure, which tests for -1.
    for (HANDLE_ID& graph : s.builtInGraphs) graph = -1;
    Font_Tables_Build();
    // The result is not checked. If the device is not ready, the system starts without a default
    // font, and the first use of -2 makes it.
    Font_System_Reset(0);
    return 0;
}

// Deletes all fonts and, unless ending, makes only the default one again; Font_Handles_Recreate is
// the way to keep the others. If the device is not ready, nothing is deleted and the result is -1.
int Font_System_Reset(int ending) {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    if (!FontGfx_DeviceIsReady()) return -1;
    Log_Text_Write(u"フォントの初期化を行います\n");
    Log_Indent_Push();
    char16_t name[FONT_NAME_UNITS] = {};
    int size = s.defaultSize, thickness = s.defaultThickness, type = s.defaultType, charSet = s.defaultCharSet,
        edge = s.defaultEdge, italic = s.defaultItalic;
    CopyName(name, s.defaultName);
    // A live default font's own settings take precedence over the stored ones, and they must be
    // read before the deletion below destroys the entry.
    if (s.defaultFont > 0 && Lookup(s.defaultFont))
        Font_Handle_GetSettings(name, &size, &thickness, s.defaultFont, &type, &charSet, &edge, &italic);
    Handle_Type_DeleteMatching(HTYPE_FONT, nullptr);
    s.defaultFont = -1;
    s.builtInInUse = 0;
    if (!ending) {
        // Built directly, not by a job, so the default is usable on return. If this fails,
        // defaultFont stays -1 and Font_Default_Ensure tries again on the next use.
        HANDLE_ID handle = Font_Handle_Create(&s.cacheSettings, name, size, thickness, type, charSet, edge, italic, -1, 0);
        if (handle != -1) {
            Font_Handle_SetSpacing(s.defaultSpacing, handle);
            s.defaultFont = handle;
            Handle_Entry_SetDeleteNotify(handle, &s.defaultFont);
        }
    }
    Log_Indent_Pop();
    Log_Text_Write(u"フォントの初期化は正常に終了しました\n");
    return 0;
}

int Font_System_End() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    if (!s.started) return -1;
    Font_System_Reset(1);
    Handle_Type_Unregister(HTYPE_FONT);
    Font_BuiltIn_Release();
    s.defaultFont = -1;
    s.started = 0;
    return 0;
}

// Deletes and rebuilds each finished system font, asking for its old handle value again so that
// holders can go on using it. A font that cannot be rebuilt is dropped and the loop goes on with
// the next.
int Font_Handles_Recreate() {
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_FONT];
    if (!table.registered) return -1;
    FONT_SYSTEM_STATE& s = g_FontSystem;
    for (int slot = table.lowestUsed; slot <= table.highestUsed; slot++) {
        auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(table.slots[slot]);
        if (!font) continue;
        // Fonts still being built, and data fonts (rebuilt from data the caller owns), are left as
        // they are.
        if (Handle_Entry_IsLoading(font->header.handle) || font->dataFont) continue;
        // Everything needed later is copied to locals, because deleting the handle releases the
        // entry these values come from.
        char16_t name[FONT_NAME_UNITS];
        CopyName(name, font->name);
        int size = font->size, thickness = font->thickness, type = font->fontType, charSet = font->charSet,
            edge = font->edgeSize, italic = font->italic, spacing = font->spacing, charCode = font->charCode;
        HANDLE_ID handle = font->header.handle;
        int* lost = font->lostFlag;
        // Must be decided before the deletion, which may clear defaultFont through its delete
        // notice.
        bool wasDefault = handle == s.defaultFont;
        // Releasing the entry sets the holder's lost flag to 1. A successful rebuild clears it
        // again below; after a failed one it stays 1 and tells the holder that the font is gone.
        Handle_Entry_Delete(handle);
        WaitForWindow();
        HANDLE_ID again = Handle_Entry_Create(HTYPE_FONT, 0, handle);
        if (again == -1) continue;
        if (Font_Entry_Build(&s.cacheSettings, again, name, size, thickness, type, charSet, edge, italic, 0) != 0) {
            Handle_Entry_Delete(again);
            continue;
        }
        // The build has just reset spacing to 0 and the character code to -1, so both are restored
        // afterwards.
        Font_Handle_SetSpacing(spacing, again);
        Font_Handle_SetCharCode(charCode, again);
        // The rebuilt font is the same font to its holders: the default stays the default and a
        // lost flag is armed again (else each reset would leave one font more behind).
        if (wasDefault) {
            s.defaultFont = again;
            Handle_Entry_SetDeleteNotify(again, &s.defaultFont);
        }
        if (lost) Font_Handle_SetLostFlag(again, lost);
    }
    return 0;
}

// Graphs start at -1 because Font_Entry_Release takes any other value for a graph to release. The
// back-end pointer refers into the entry itself, so an entry must not be copied or moved as raw
// bytes.
int Font_Entry_Init(HANDLE_ENTRY_HEADER* entry) {
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(entry);
    font->cacheGraph = -1;
    font->edgeGraph = -1;
    font->backEnd = &font->gdi;
    return 0;
}

int Font_Entry_Release(HANDLE_ENTRY_HEADER* entry) {
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(entry);
    FontGdi_Release(font);
    KV_FREE(font->softPixels);
    font->softPixels = nullptr;
    KV_FREE(font->workBuffer);
    font->workBuffer = nullptr;
    if (font->cacheGraph != -1) {
        FontGfx_ReleaseGraph(font->cacheGraph);
        // An edge graph is released only together with a cache graph, so an entry must not hold
        // one without the other.
        if (font->edgeGraph != -1) FontGfx_ReleaseGraph(font->edgeGraph);
        font->cacheGraph = font->edgeGraph = -1;
    }
    KV_FREE(font->cacheImage.pixels);
    font->cacheImage.pixels = nullptr;
    KV_FREE(font->dataBlock);
    font->dataBlock = nullptr;
    if (font->lostFlag) *font->lostFlag = 1;
    return 0;
}

// Measures by running the drawing core in mode 0 without a target, which still renders missing
// glyphs into the cache. The width includes the spacing after the last character.
int Font_Text_WidthFirstN(const char16_t* text, int n, HANDLE_ID handle, int) {
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    if (!font) return -1;
    int length = text ? Text_Wide_Length(text) : 0;
    // A count beyond the text is cut to its length, which keeps the core from reading past the
    // end. A negative one passes through and means the whole text: with n = -1 and five units, the
    // core counts five itself.
    return Font_Text_DrawCore(0, 0, 0, text, 0, nullptr, nullptr, font, 0, n < length ? n : length, nullptr);
}

}  // namespace Kovra
