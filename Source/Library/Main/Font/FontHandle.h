// The "Font" handle type: the font entry with its creation settings, its glyph source (a system
// font through the GDI back end, or font data), its glyph cache and the pictures registered as
// characters; creation, the default font, accessors, re-creation after a device reset, and the
// start and end of the font system.
#pragma once

#include "Kovra.h"
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Handle/Handle.h"
#include "Platform/Gdi/GdiFont.h"

#include <cstdint>

namespace Kovra {

constexpr int FONT_HANDLE_MAX = 40;
constexpr int FONT_CACHE_CELL_MAX = 2024;
constexpr int FONT_HIGH_CODE_MAX = 1024;
constexpr int FONT_IMAGE_GLYPH_MAX = 256;
constexpr int FONT_NAME_UNITS = 128;
constexpr uint16_t FONT_CODE_PAGE_NONE = 0xFFFF;

// Font types: bit 0 the outline, bit 1 antialiasing, 16 or 32 the supersampling grade.
constexpr int FONT_TYPE_PLAIN = 0;
constexpr int FONT_TYPE_PLAIN_EDGE = 1;
constexpr int FONT_TYPE_AA = 2;
constexpr int FONT_TYPE_AA_EDGE = 3;
constexpr int FONT_TYPE_AA4 = 18;
constexpr int FONT_TYPE_AA4_EDGE = 19;
constexpr int FONT_TYPE_AA8 = 34;
constexpr int FONT_TYPE_AA8_EDGE = 35;
constexpr int FONT_TYPE_EDGE_BIT = 1;
constexpr int FONT_TYPE_AA_BIT = 2;

struct GLYPH_CACHE_CELL;

struct GLYPH_INDEX_SLOT {
    int present;
    GLYPH_CACHE_CELL* cell;
};

// One cached glyph. A picture registered as a character (FONT_IMAGE_GLYPH) has the same layout,
// with its graph handle in `index`.
struct GLYPH_CACHE_CELL {
    uint32_t code;
    uint8_t inUse;
    uint8_t pictureFlag;
    int16_t xOffset;  // pen to the bitmap's left
    int16_t yOffset;  // line top to the bitmap's top
    int16_t advance;
    uint16_t width, height;
    int32_t index;  // the cell's number, -1 in the terminator; a picture's graph
    int32_t column, row;
    GLYPH_INDEX_SLOT* slot;  // null for codes above 0xFFFF
};
using FONT_IMAGE_GLYPH = GLYPH_CACHE_CELL;

// The system font of a font entry (the GDI back end's record).
struct FONT_GDI_RECORD {
    int noOutline;  // glyphs are drawn with TextOutW into the DIB
    win::HBITMAP dib;
    uint8_t* dibBits;
    int dibPitch;
    win::HFONT font;
    uint8_t* glyphBuffer;
    uint32_t glyphBufferSize;
};

struct FONT_CREATE_PARAMS {
    int noTextureCache;
    int texture16;
    int wantedCells;
    int premultiplied;
};

struct FONTHANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    FONT_GDI_RECORD* backEnd;  // always &gdi
    int* lostFlag;
    int dataFont;
    uint8_t* dataBlock;       // owned (font data)
    uint8_t* dataHeader;      // 24 header bytes, then the unpacked information
    uint8_t* dataGlyphs;      // FONT_DATA_GLYPH records
    uint8_t* dataImages;      // the glyph-image area
    int imageKind;            // source kind of the data's images: 0, 4 or 8
    uint8_t** codeIndex;      // 65,536 record pointers
    uint8_t** highCodeRecords;
    int highCodeRecordCount;
    uint8_t* decodeBuffer;
    uint32_t decodeBufferSize;
    uint32_t dataSize;
    GLYPH_CACHE_CELL cells[FONT_CACHE_CELL_MAX + 1];
    GLYPH_INDEX_SLOT index[65536];
    int highCodeCount;
    GLYPH_CACHE_CELL* highCodes[FONT_HIGH_CODE_MAX];
    int nextCell;
    int cellCount;
    uint8_t* softPixels;  // owned; one spare byte past the end
    int softPitch;
    int softBits;
    int imageGlyphCount;
    FONT_IMAGE_GLYPH imageGlyphs[FONT_IMAGE_GLYPH_MAX];
    char16_t name[FONT_NAME_UNITS];
    uint16_t thickness;
    uint16_t size;
    uint16_t cellHeight;
    uint16_t leadingExtra;
    uint8_t italic;
    uint16_t cellWidth;
    uint16_t charSet;
    uint16_t codePage;
    int32_t charCode;
    int32_t spacing;
    int32_t fontType;
    int32_t edgeSize;
    int cacheWidth, cacheHeight;
    int cellsPerColumn;
    uint8_t* workBuffer;  // owned
    int workBufferSize;
    HANDLE_ID cacheGraph;
    HANDLE_ID edgeGraph;
    int cacheLost;
    BaseImage cacheImage;
    int textureBits;
    int premultiplied;
    int textureWidth, textureHeight;
    float inverseWidth, inverseHeight;
    int textureCache;
    FONT_GDI_RECORD gdi;
};

// The font system's process-wide record.
struct FONT_SYSTEM_STATE {
    int started;
    FONT_CREATE_PARAMS cacheSettings;
    char16_t defaultCharacter;  // U+3000 in the wide code
    uint8_t bitCount[256];
    uint8_t level16To17[16];
    uint8_t level16To65[16];
    uint8_t level256To17[256];
    int builtInInUse;
    uint8_t* builtInPicture;  // unpacked picture file
    int64_t builtInPictureSize;
    HANDLE_ID builtInGraphs[128];
    HANDLE_ID defaultFont;
    char16_t defaultName[FONT_NAME_UNITS];
    int defaultSize, defaultThickness, defaultType, defaultCharSet, defaultEdge, defaultItalic, defaultSpacing;
    int givenName, givenSize, givenThickness, givenType, givenCharSet, givenEdge, givenItalic, givenSpacing;
};
extern FONT_SYSTEM_STATE g_FontSystem;

// Alpha of a level 0..64.
extern const uint8_t (&kFontLevelAlpha)[65];

// Scale of a font type: 1, 4 or 8.
int Font_Type_Scale(int fontType);
// The code page of char sets 0 to 4; the GDI character set of each.
uint16_t Font_CharSet_CodePage(int charSet);
uint32_t Font_CharSet_GdiCharSet(int charSet);

HANDLE_ID Font_Handle_Create(const FONT_CREATE_PARAMS* params, const char16_t* name, int size, int thickness,
                             int fontType, int charSet, int edgeSize, int italic, HANDLE_ID reuse, int async);
// Queues a font's build job (its parameters packed) and begins the handle's load with the job's
// number; without a job the handle is deleted and the result is -1.
HANDLE_ID Font_Job_Queue(HANDLE_ID handle, ASYNC_JOB* job, ASYNC_JOB_FUNCTION process);
int Font_Entry_Build(const FONT_CREATE_PARAMS* params, HANDLE_ID handle, const char16_t* name, int size,
                     int thickness, int fontType, int charSet, int edgeSize, int italic, int loaderThread);
// Handle -2 is the default font (made when missing). A font still being built is refused.
int Font_Handle_IsValid(HANDLE_ID handle);
FONTHANDLE_ENTRY* Font_Handle_GetEntry(HANDLE_ID handle);
int Font_Handle_GetSize(HANDLE_ID handle);
int Font_Handle_GetSpacing(HANDLE_ID handle);
// The font's character code: its override, its char set's code page, else the narrow code.
// Does not resolve -2.
int Font_Handle_GetCharCode(HANDLE_ID handle);
int Font_Handle_GetSettings(char16_t* name, int* size, int* thickness, HANDLE_ID handle, int* fontType,
                            int* charSet, int* edgeSize, int* italic);
int Font_Handle_SetSpacing(int spacing, HANDLE_ID handle);
int Font_Handle_SetCharCode(int code, HANDLE_ID handle);
int Font_Handle_SetLostFlag(HANDLE_ID handle, int* flag);
HANDLE_ID Font_Default_PeekHandle();
int Font_Default_Ensure();
int Font_Default_SetSettings(const char16_t* name, int size, int thickness, int fontType, int charSet,
                             int edgeSize, int italic);
int Font_Default_SetSpacing(int spacing);
// Width of the first n UTF-16 units of a text, or -1 for a bad handle.
int Font_Text_WidthFirstN(const char16_t* text, int n, HANDLE_ID handle, int vertical);
void FontCreateParams_InitDefault(FONT_CREATE_PARAMS* params);
// Once: registers the type and makes the default font (-1 when already started).
int Font_System_Start();
int Font_System_Reset(int ending);
// Deletes every font and unregisters the type (-1 when not started).
int Font_System_End();
int Font_Handles_Recreate();
int Font_Entry_Init(HANDLE_ENTRY_HEADER* entry);
// Never keeps the entry.
int Font_Entry_Release(HANDLE_ENTRY_HEADER* entry);

// The glyph cache.
int Font_Cache_Setup(const FONT_CREATE_PARAMS* params, FONTHANDLE_ENTRY* font, int loaderThread);
int Font_CacheTexture_Ensure(FONTHANDLE_ENTRY* font, int loaderThread);
int Font_Cache_Reset(FONTHANDLE_ENTRY* font);
GLYPH_CACHE_CELL* Font_Glyph_Get(FONTHANDLE_ENTRY* font, uint32_t code, int logFailure);
// Texture sizing of a cell width on a screen area: the cell count, cells per column and size.
struct FONT_TEXTURE_LAYOUT {
    int cellCount, cellsPerColumn, width, height;
};
FONT_TEXTURE_LAYOUT Font_Cache_TextureLayout(int cellWidth, int screenWidth, int screenHeight, int maxTexture,
                                             int wantedCells);
int Font_Cache_SoftCellCount(int cellWidth, int wantedCells);

// Glyph bitmap transfer into a cell.
void Font_Glyph_Transfer(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, uint32_t code, int measureOnly, int kind,
                         const uint8_t* bitmap, int width, int height, int pitch, int originX, int originY,
                         int advance, int upload);
void Font_Tables_Build();

// Character decoding and glyph preloading.
int Font_Text_DecodeAndPreload(FONTHANDLE_ENTRY* font, const char16_t* text, int count, uint32_t* codes,
                               int* codeCount);
GLYPH_CACHE_CELL* Font_GlyphCache_RenderList(int count, const uint32_t* codes, FONTHANDLE_ENTRY* font, int upload);

// Font-data fonts and the built-in fallback font.
HANDLE_ID Font_Handle_CreateFromData(const FONT_CREATE_PARAMS* params, const void* data, uint32_t size,
                                     int edgeSize, int async);
int Font_Entry_BuildFromData(const FONT_CREATE_PARAMS* params, HANDLE_ID handle, const void* data, uint32_t size,
                             int edgeSize, int loaderThread);
// Makes the default font the built-in font; -1 only when its picture cannot be unpacked.
int Font_BuiltIn_MakeDefault();
void Font_BuiltIn_Release();
// Unpacks a data font's glyph record for a code, or null.
const uint8_t* Font_Data_FindRecord(const FONTHANDLE_ENTRY* font, uint32_t code);
int Font_Data_TransferGlyph(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, const uint8_t* record, int upload);

}  // namespace Kovra
