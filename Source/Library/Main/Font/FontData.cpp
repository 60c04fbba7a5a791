// Fonts made from "FNTF" font data, and the built-in fallback font (a data font with the 128
// pictures of a compiled-in picture as its characters 0 to 127).
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontBuiltIn.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontText.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/FontWin.h"
#include "Main/System/WindowState.h"

#include <cstring>

namespace Kovra {

namespace {

// Builds a font entry from a data block holding a 24-byte header, a compressed information block
// and glyph images. The build checks the data, puts a copy, its decoded parts and the lookup
// tables into one heap block kept by the font, and sets up the glyph cache; it runs inside the
// create call or as a queued job. A character's record is then found by code and its image handed
// on for the cache, decoded first when packed. The built-in font takes the synchronous way and
// then gets pictures registered as characters 0 to 127.
constexpr uint32_t kHeaderSize = 24;
// Counted from the start of the header, not of the decoded block, which begins at 24; so at least
// 344 bytes must come out of the decoder.
constexpr uint32_t kInfoEnd = 368;  // the glyph records follow the information
constexpr uint32_t kRecordSize = 32;

// Little-endian and read byte by byte, so p needs no alignment. The top byte is widened first
// because shifting an int of 128 or more by 24 would overflow it.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Rounds up to a multiple of 16: 17 gives 32, and 32 stays 32.
size_t Align(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// Takes the parameters out in the order Font_Handle_CreateFromData put them in; a change to one
// list must be made in the other. The job returns 0 either way, so a failed build shows only in
// the deletion of the handle.
int FromDataJob(ASYNC_JOB* job) {
    int offset = 0;
    const uint8_t* p = job->params;
    FONT_CREATE_PARAMS params;
    std::memcpy(&params, Async_Param_GetBytes(p, offset), sizeof params);
    HANDLE_ID handle = Async_Param_GetInt(p, offset);
    const void* data = Async_Param_GetPointer(p, offset);
    uint32_t size = static_cast<uint32_t>(Async_Param_GetInt(p, offset));
    int edge = Async_Param_GetInt(p, offset);
    int result = Font_Entry_BuildFromData(&params, handle, data, size, edge, 1);
    Handle_Entry_EndAsyncLoad(handle);
    if (result != 0) Handle_Entry_Delete(handle);
    return 0;
}

}  // namespace

// In asynchronous use only the pointer to the data travels with the job, without a copy of the
// bytes, so the data must stay in place until the job has built the font. The synchronous build
// keeps its own copy, and the caller's data is free again on return.
HANDLE_ID Font_Handle_CreateFromData(const FONT_CREATE_PARAMS* params, const void* data, uint32_t size,
                                     int edgeSize, int async) {
    if (!Window_IsActive()) Window_WaitWhileInactive();
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_FONT, 0, -1);
    if (handle == -1) return -1;
    if (!async) {
        if (Font_Entry_BuildFromData(params, handle, data, size, edgeSize, 0) != 0) {
            Handle_Entry_Delete(handle);
            return -1;
        }
        return handle;
    }
    // First pass: a null destination only adds up the sizes, so zeros can stand in for size and
    // edgeSize. The second pass must put the same kinds in the same order to fit the block.
    int bytes = 0;
    Async_Param_PutBytes(nullptr, bytes, params, sizeof *params);
    Async_Param_PutInt(nullptr, bytes, handle);
    Async_Param_PutPointer(nullptr, bytes, data);
    Async_Param_PutInt(nullptr, bytes, 0);
    Async_Param_PutInt(nullptr, bytes, 0);
    ASYNC_JOB* job = Async_Job_Allocate(bytes);
    if (job) {
        int offset = 0;
        Async_Param_PutBytes(job->params, offset, params, sizeof *params);
        Async_Param_PutInt(job->params, offset, handle);
        Async_Param_PutPointer(job->params, offset, data);
        Async_Param_PutInt(job->params, offset, static_cast<int32_t>(size));
        Async_Param_PutInt(job->params, offset, edgeSize);
    }
    return Font_Job_Queue(handle, job, FromDataJob);
}

// On failure returns -1 and leaves the handle to the caller; both callers here delete it. Of
// params only the cache set-up makes use: size, thickness, character set and the like come from
// the data.
int Font_Entry_BuildFromData(const FONT_CREATE_PARAMS* params, HANDLE_ID handle, const void* data, uint32_t size,
                             int edgeSize, int loaderThread) {
    auto* font = reinterpret_cast<FONTHANDLE_ENTRY*>(Handle_Entry_Lookup(handle));
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!font || !bytes) return -1;
    if (edgeSize < 0) edgeSize = 0;
    // The length is tested first, so the magic and the header fields read below are known to lie
    // within the data.
    if (size < kHeaderSize + LZ_BLOCK_HEADER_SIZE || std::memcmp(bytes, "FNTF", 4) != 0) return -1;
    // Beyond the magic the data is checked before it is used: the information block, the counts
    // and every record's image must lie within the data.
    uint32_t imageArea = Read32(bytes + 8);
    uint32_t decodeSize = Read32(bytes + 12);
    uint32_t recordCount = Read32(bytes + 16);
    uint32_t highCount = Read32(bytes + 20);
    // With a null destination the decoder only reports the decoded length, which sizes the block
    // below.
    int64_t info = Archive_Lz_DecodeBounded(bytes + kHeaderSize, size - kHeaderSize, nullptr, SIZE_MAX);
    if (info < static_cast<int64_t>(kInfoEnd - kHeaderSize)) return -1;
    // The sum is done in 64 bits so that a huge record count cannot wrap past the test. With 10
    // records the table ends at 368 + 320 = 688, so info must be at least 664.
    if (kInfoEnd + static_cast<uint64_t>(recordCount) * kRecordSize > kHeaderSize + static_cast<uint64_t>(info) ||
        highCount > recordCount || imageArea > size || decodeSize > (1u << 26))
        return -1;
    font->dataFont = 1;
    size_t headerBytes = kHeaderSize + static_cast<size_t>(info);
    // One block holds five areas in this order: the copied data, the header with the decoded
    // information, a pointer for each code up to 0xFFFF, the pointers for higher codes, and the
    // buffer for unpacking images. A single free releases them all. It must be zeroed, since a
    // null pointer in the code index means that the font has no such character.
    size_t total = Align(size) + Align(headerBytes) + Align(sizeof(uint8_t*) * 65536) +
                   Align(sizeof(uint8_t*) * (highCount + 1)) + decodeSize + 1;
    auto* block = static_cast<uint8_t*>(KV_ALLOC_ZEROED(total));
    if (!block) {
        font->dataFont = 0;
        return -1;
    }
    uint8_t* copy = block;
    uint8_t* header = copy + Align(size);
    auto** codeIndex = reinterpret_cast<uint8_t**>(header + Align(headerBytes));
    auto** highRecords = reinterpret_cast<uint8_t**>(reinterpret_cast<uint8_t*>(codeIndex) + Align(sizeof(uint8_t*) * 65536));
    uint8_t* decode = reinterpret_cast<uint8_t*>(highRecords) + Align(sizeof(uint8_t*) * (highCount + 1));
    std::memcpy(copy, bytes, size);
    // Decoded behind room for the raw header, so offsets such as 300 count from the start of the
    // header in both parts. A length other than the measured one fails the build.
    if (Archive_Lz_DecodeBounded(copy + kHeaderSize, size - kHeaderSize, header + kHeaderSize, static_cast<size_t>(info)) != info) {
        KV_FREE(block);
        font->dataFont = 0;
        return -1;
    }
    std::memcpy(header, copy, kHeaderSize);
    font->dataBlock = block;
    font->dataSize = size;
    font->dataHeader = header;
    font->dataGlyphs = header + kInfoEnd;
    font->dataImages = copy + imageArea;
    font->codeIndex = codeIndex;
    font->highCodeRecords = highRecords;
    font->decodeBuffer = decode;
    font->decodeBufferSize = decodeSize;
    int kind = header[300];
    static const int sourceKinds[3] = {0, 4, 8};
    static const int plainTypes[3] = {FONT_TYPE_PLAIN, FONT_TYPE_AA4, FONT_TYPE_AA8};
    // Kinds 0, 1 and 2 give image kinds 0, 4 and 8; kind 2 with an edge becomes FONT_TYPE_AA8 with
    // the edge bit. A higher kind falls back to 0 for both fields, without the edge bit.
    font->imageKind = kind <= 2 ? sourceKinds[kind] : 0;
    font->fontType = kind <= 2 ? plainTypes[kind] | (edgeSize > 0 ? FONT_TYPE_EDGE_BIT : 0) : 0;
    font->highCodeRecordCount = 0;
    for (uint32_t i = 0; i < recordCount; i++) {
        uint8_t* record = font->dataGlyphs + i * kRecordSize;
        uint32_t code = Read32(record);
        uint32_t offset = Read32(record + 16), pitch = Read32(record + 20);
        uint64_t imageBytes = static_cast<uint64_t>(pitch) * Read16(record + 14);
        // Widened to 64 bits so that the additions cannot wrap. With images at 1000, offset 200,
        // pitch 8 and height 16, an unpacked image ends at 1328, which must not exceed size.
        uint64_t start = static_cast<uint64_t>(imageArea) + offset;
        bool packed = record[4] != 0;
        // The unpacked length says nothing about a packed image's stored length, so only its block
        // header is checked here; the decoder is given the remaining bytes as its limit later.
        bool inside = packed ? start + LZ_BLOCK_HEADER_SIZE <= size : start + imageBytes <= size;
        if (!inside) continue;  // a record whose image lies outside the data has no glyph
        // A repeated code up to 0xFFFF keeps its last record. Higher codes go into a list that
        // holds highCount records at most; further ones are dropped.
        if (code <= 0xFFFF)
            codeIndex[code] = record;
        else if (font->highCodeRecordCount < static_cast<int>(highCount))
            highRecords[font->highCodeRecordCount++] = record;
    }
    font->thickness = Read16(header + 280);
    font->size = Read16(header + 282);
    font->cellHeight = Read16(header + 284);
    font->leadingExtra = Read16(header + 286);
    font->italic = header[288];
    font->cellWidth = Read16(header + 290);
    font->charSet = Read16(header + 292);
    font->codePage = Read16(header + 294);
    font->edgeSize = edgeSize;
    font->spacing = 0;
    font->charCode = -1;
    font->lostFlag = nullptr;
    // Zeroed and filled to one unit short of its end, so the name is terminated even when the
    // stored one is not.
    char16_t name[FONT_NAME_UNITS] = {};
    for (int i = 0; i < FONT_NAME_UNITS - 1; i++) {
        name[i] = Read16(header + 24 + 2 * i);
        if (!name[i]) break;
    }
    font->name[0] = 0;
    Char_String_ConvertBounded(name, TEXTCODE_UTF16LE, font->name, sizeof font->name, Text_Codes_GetWide());
    font->name[FONT_NAME_UNITS - 1] = 0;
    if (CFont(font, 0) != 0 || Font_Cache_Setup(params, font, loaderThread) != 0) {
        KV_FREE(font->dataBlock);
        font->dataBlock = nullptr;
        return -1;
    }
    return 0;
}

// Codes up to 0xFFFF take one table lookup, higher ones a linear search in which the first match
// wins. Null means no glyph. The record lies in the font's own block and lives no longer than it.
const uint8_t* Font_Data_FindRecord(const FONTHANDLE_ENTRY* font, uint32_t code) {
    if (!font->dataFont) return nullptr;
    if (code <= 0xFFFF) return font->codeIndex[code];
    for (int i = 0; i < font->highCodeRecordCount; i++)
        if (Read32(font->highCodeRecords[i]) == code) return font->highCodeRecords[i];
    return nullptr;
}

// Expects a record from Font_Data_FindRecord, whose image position the build has checked. Packed
// images share the font's one decode buffer, so each overwrites the one before.
int Font_Data_TransferGlyph(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, const uint8_t* record, int upload) {
    uint32_t pitch = Read32(record + 20);
    int width = Read16(record + 12), height = Read16(record + 14);
    const uint8_t* image = font->dataImages + Read32(record + 16);
    if (record[4]) {
        const uint8_t* end = font->dataBlock + font->dataSize;
        // Fewer bytes than pitch times height would leave rows of an earlier glyph in the buffer,
        // so the transfer is given up before the cell is touched.
        if (Archive_Lz_DecodeBounded(image, static_cast<size_t>(end - image), font->decodeBuffer,
                                     font->decodeBufferSize) < static_cast<int64_t>(pitch) * height)
            return -1;
        image = font->decodeBuffer;
    }
    // The values at 6, 8 and 10 are signed: a stored 0xFFFE arrives as -2. Width and height are
    // not.
    Font_Glyph_Transfer(font, cell, Read32(record), 0, font->imageKind, image, width, height, static_cast<int>(pitch),
                        static_cast<int16_t>(Read16(record + 6)), static_cast<int16_t>(Read16(record + 8)),
                        static_cast<int16_t>(Read16(record + 10)), upload);
    return 0;
}

int Font_BuiltIn_MakeDefault() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    // Built synchronously: the data is in memory and small, and the pictures below can only be
    // registered with a finished font.
    HANDLE_ID handle = Font_Handle_CreateFromData(&s.cacheSettings, kFontBuiltInData, kFontBuiltInDataSize, 0, 0);
    s.defaultFont = handle;
    // Unpacked in two stages, text to compressed bytes to picture file, each measured before its
    // buffer is allocated. The result is kept, so a later call skips this work.
    if (!s.builtInPicture) {
        int64_t packed = Archive_TextBlob_Unpack(kFontBuiltInPicture, nullptr);
        auto* lz = packed > 0 ? static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(packed))) : nullptr;
        if (!lz) return -1;
        Archive_TextBlob_Unpack(kFontBuiltInPicture, lz);
        int64_t unpacked = Archive_Lz_DecodeBounded(lz, static_cast<size_t>(packed), nullptr, SIZE_MAX);
        s.builtInPicture = unpacked > 0 ? static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(unpacked))) : nullptr;
        // On failure the pointer goes back to null, so the next call starts the unpacking again.
        if (!s.builtInPicture ||
            Archive_Lz_DecodeBounded(lz, static_cast<size_t>(packed), s.builtInPicture, static_cast<size_t>(unpacked)) != unpacked) {
            KV_FREE(lz);
            KV_FREE(s.builtInPicture);
            s.builtInPicture = nullptr;
            return -1;
        }
        KV_FREE(lz);
        s.builtInPictureSize = unpacked;
    }
    // Graphs still present from an earlier call are used again. The loop goes by reference because
    // the address of the array slot itself is registered; a copy would give the address of a
    // local.
    if (s.builtInGraphs[0] == -1 && FontGfx_CreateDividedGraphs(s.builtInPicture, s.builtInPictureSize, s.builtInGraphs) == 0)
        for (HANDLE_ID& graph : s.builtInGraphs) Handle_Entry_SetDeleteNotify(graph, &graph);
    char16_t text[2] = {0, 0};
    for (int k = 0; k < 128; k++) {
        text[0] = static_cast<char16_t>(k);  // for k = 0 the text is empty and its first code is 0
        // The advance of 8 equals the width of the graphs cut from the picture.
        Font_Image_AddCharWide(handle, text, s.builtInGraphs[k], 0, 0, 8);
    }
    s.builtInInUse = 1;
    if (handle != -1) Handle_Entry_SetDeleteNotify(handle, &s.defaultFont);
    return 0;
}

// Puts the state back so that Font_BuiltIn_MakeDefault unpacks the picture and makes the graphs
// anew: it looks for a null picture and for -1 in the first slot. The default font's handle is not
// touched.
void Font_BuiltIn_Release() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    KV_FREE(s.builtInPicture);
    s.builtInPicture = nullptr;
    s.builtInPictureSize = 0;
    for (HANDLE_ID& graph : s.builtInGraphs) {
        if (graph != -1) FontGfx_ReleaseGraph(graph);
        graph = -1;
    }
    s.builtInInUse = 0;
}

}  // namespace Kovra
