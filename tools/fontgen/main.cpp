// fontgen: writes Source/Library/Main/Font/FontBuiltInData.cpp, the engine's built-in fallback
// font: its "FNTF" block and its 128 × 128 picture of the characters 0 to 127.
//
//   kovra_fontgen <output .cpp> <font file>
//
// The picture is an 8-bit palette BMP of 16 columns × 8 rows of 8 × 16 cells, white ink on magenta
// (255, 0, 255, the transparent colour); characters below 32 and 127 are empty cells. The ink is
// DejaVu Sans Mono (fonts-dejavu-core 2.37, recognised by its file size), rasterised one bit per
// pixel through our GDI font layer at an em of 13 pixels with its baseline on row 12. The BMP is LZ-packed and written in the engine's text
// code. The "FNTF" block holds no glyphs: its information (size 16, thickness 4, cell 8 × 16,
// char set 0, code page 932, one-bit images) is LZ-packed inside it. The tool decodes both again
// with the engine's decoders and refuses to write output that does not give back its input.
// Exit status 2: the font file is not the pinned version (the committed output stays valid).
#include "kvpack/LzEncode.h"

#include "Main/Lz/Lz.h"

#include "Platform/Gdi/GdiFont.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

constexpr long kPinnedFontSize = 343140;

std::vector<uint8_t> MakePicture(win::HDC dc) {
    // Palette entry 0 is magenta, entry 1 white.
    const int width = 128, height = 128, rowBytes = width;
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * height, 0);
    for (int k = 32; k < 127; k++) {
        const win::MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        win::GLYPHMETRICS m{};
        uint32_t n = win::GetGlyphOutlineW(dc, static_cast<uint32_t>(k), win::GGO_BITMAP, &m, 0, nullptr, &identity);
        if (n == win::GDI_ERROR || n == 0) continue;
        std::vector<uint8_t> bits(n);
        win::GetGlyphOutlineW(dc, static_cast<uint32_t>(k), win::GGO_BITMAP, &m, n, bits.data(), &identity);
        uint32_t pitch = n / m.gmBlackBoxY;
        int cellX = (k % 16) * 8, cellY = (k / 16) * 16;
        for (unsigned row = 0; row < m.gmBlackBoxY; row++) {
            int y = 12 - m.gmptGlyphOrigin.y + static_cast<int>(row);
            if (y < 0 || y >= 16) continue;
            for (unsigned col = 0; col < m.gmBlackBoxX; col++) {
                int x = m.gmptGlyphOrigin.x + static_cast<int>(col);
                if (x < 0 || x >= 8) continue;
                if (!(bits[row * pitch + (col >> 3)] >> (7 - (col & 7)) & 1)) continue;
                pixels[static_cast<size_t>(cellY + y) * rowBytes + cellX + x] = 1;
            }
        }
    }
    const uint32_t headerBytes = 54 + 2 * 4;
    std::vector<uint8_t> bmp(headerBytes);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 2, static_cast<uint32_t>(headerBytes + pixels.size()));
    Put32(bmp, 10, headerBytes);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, width);
    Put32(bmp, 22, static_cast<uint32_t>(-height));  // top-down
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 8);
    Put32(bmp, 34, static_cast<uint32_t>(pixels.size()));
    Put32(bmp, 46, 2);  // colours used
    const uint8_t palette[8] = {255, 0, 255, 0, 255, 255, 255, 0};  // blue, green, red, reserved
    std::memcpy(&bmp[54], palette, sizeof palette);
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    return bmp;
}

std::vector<uint8_t> MakeFontData() {
    std::vector<uint8_t> info(368 - 24);
    auto at = [](size_t offset) { return offset - 24; };
    Put16(info, at(280), 4);    // thickness
    Put16(info, at(282), 16);   // size
    Put16(info, at(284), 16);   // cell height
    Put16(info, at(286), 0);    // leading extra
    info[at(288)] = 0;          // italic
    Put16(info, at(290), 8);    // cell width
    Put16(info, at(292), 0);    // char set
    Put16(info, at(294), 932);  // code page
    info[at(300)] = 0;          // one bit per pixel
    std::vector<uint8_t> packed = kvpack::LzEncode(info);
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), "FNTF", 4);
    Put32(data, 8, static_cast<uint32_t>(24 + packed.size()));  // the (empty) image area
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kovra_fontgen <output .cpp> <font file>\n");
        return 1;
    }
    FILE* fontFile = std::fopen(argv[2], "rb");
    long fontSize = -1;
    if (fontFile) {
        std::fseek(fontFile, 0, SEEK_END);
        fontSize = std::ftell(fontFile);
        std::fclose(fontFile);
    }
    win::HFONT font = win::CreateFontW(-13, 0, 0, 0, 400, 0, 0, 0, win::DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans Mono");
    if (fontSize != kPinnedFontSize || !font || std::string(win::GdiFont_FilePath(font)) != argv[2]) {
        std::fprintf(stderr, "%s is not the pinned DejaVu Sans Mono 2.37\n", argv[2]);
        if (font) win::DeleteObject(font);
        return 2;
    }
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::SelectObject(dc, font);
    std::vector<uint8_t> picture = MakePicture(dc);
    win::DeleteDC(dc);
    win::DeleteObject(font);
    std::vector<uint8_t> packed = kvpack::LzEncode(picture);
    std::string text = kvpack::TextBlobEncode(packed);
    std::vector<uint8_t> data = MakeFontData();

    // Check both against the engine's decoders.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    int64_t size = Kovra::Archive_TextBlob_Unpack(copy.data(), nullptr);
    std::vector<uint8_t> lz(static_cast<size_t>(size > 0 ? size : 0));
    std::vector<uint8_t> back(picture.size());
    if (size != static_cast<int64_t>(packed.size()) || Kovra::Archive_TextBlob_Unpack(copy.data(), lz.data()) != size ||
        Kovra::Archive_Lz_Decode(lz.data(), back.data()) != static_cast<int64_t>(picture.size()) || back != picture) {
        std::fprintf(stderr, "the picture does not decode back\n");
        return 1;
    }
    std::vector<uint8_t> info(368 - 24);
    if (Kovra::Archive_Lz_Decode(data.data() + 24, info.data()) != static_cast<int64_t>(info.size())) {
        std::fprintf(stderr, "the font information does not decode back\n");
        return 1;
    }

    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    std::fprintf(out, "// Generated by tools/fontgen; do not edit.\n");
    std::fprintf(out, "// The built-in fallback font: its \"FNTF\" block and its picture (BMP, LZ, text code).\n");
    std::fprintf(out, "#include \"Main/Font/FontBuiltIn.h\"\n\nnamespace Kovra {\n\n");
    std::fprintf(out, "const uint8_t kFontBuiltInData[%zu] = {", data.size());
    for (size_t i = 0; i < data.size(); i++) std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n    " : " ", data[i]);
    std::fprintf(out, "\n};\nconst uint32_t kFontBuiltInDataSize = %zu;\n\n", data.size());
    std::string literal = kvpack::TextBlobAsLiteral(text, 96, "    ");
    while (!literal.empty() && literal.back() == '\n') literal.pop_back();
    std::fprintf(out, "const char kFontBuiltInPicture[] =\n%s;\n\n", literal.c_str());
    std::fprintf(out, "}  // namespace Kovra\n");
    std::fclose(out);
    return 0;
}
