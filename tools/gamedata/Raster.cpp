// The picture canvas, its shapes, FreeType text and the PNG writer.
#include "gamedata/Raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gamedata {

namespace {
int Clamp255(double v) { return std::clamp(int(std::lround(v)), 0, 255); }
}  // namespace

Rgb Mix(Rgb a, Rgb b, double t) {
    return {Clamp255(a.r + (b.r - a.r) * t), Clamp255(a.g + (b.g - a.g) * t), Clamp255(a.b + (b.b - a.b) * t)};
}
Rgb Shade(Rgb c, double f) { return {Clamp255(c.r * f), Clamp255(c.g * f), Clamp255(c.b * f)}; }

double Hash01(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return double(h & 0xffffff) / double(0x1000000);
}

Image::Image(int width, int height, Rgb fill)
    : w_(width), h_(height), px_(size_t(width) * size_t(height), fill), clear_(size_t(width) * size_t(height), 0) {}

Rgb Image::Get(int x, int y) const { return px_[Index(x, y)]; }
void Image::Set(int x, int y, Rgb c) {
    if (!Inside(x, y)) return;
    px_[Index(x, y)] = c;
    clear_[Index(x, y)] = 0;
}
void Image::Blend(int x, int y, Rgb c, double alpha) {
    if (!Inside(x, y) || alpha <= 0) return;
    if (clear_[Index(x, y)]) {
        if (alpha >= 0.5) Set(x, y, c);
        return;
    }
    px_[Index(x, y)] = Mix(px_[Index(x, y)], c, std::min(alpha, 1.0));
}
void Image::MakeClear(int x, int y) {
    if (Inside(x, y)) clear_[Index(x, y)] = 1;
}
void Image::ClearAll() { std::fill(clear_.begin(), clear_.end(), 1); }

void Image::FillRect(int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Set(i, j, c);
}
void Image::Frame(int x, int y, int w, int h, Rgb c, int t) {
    FillRect(x, y, w, t, c);
    FillRect(x, y + h - t, w, t, c);
    FillRect(x, y, t, h, c);
    FillRect(x + w - t, y, t, h, c);
}
void Image::Bevel(int x, int y, int w, int h, Rgb light, Rgb dark, int t) {
    FillRect(x, y, w, t, light);
    FillRect(x, y, t, h, light);
    FillRect(x, y + h - t, w, t, dark);
    FillRect(x + w - t, y, t, h, dark);
}

void Image::FillPolygon(const std::vector<std::pair<double, double>>& pts, Rgb c, double alpha) {
    if (pts.size() < 3) return;
    double minY = pts[0].second, maxY = pts[0].second;
    for (auto& p : pts) minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
    for (int y = std::max(0, int(std::floor(minY))); y <= std::min(h_ - 1, int(std::ceil(maxY))); ++y) {
        const double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto [x0, y0] = pts[i];
            auto [x1, y1] = pts[(i + 1) % pts.size()];
            if ((y0 <= sy && y1 > sy) || (y1 <= sy && y0 > sy)) xs.push_back(x0 + (sy - y0) * (x1 - x0) / (y1 - y0));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2)
            for (int x = std::max(0, int(std::ceil(xs[k] - 0.5))); x < std::min(w_, int(std::ceil(xs[k + 1] - 0.5))); ++x)
                alpha >= 1.0 ? Set(x, y, c) : Blend(x, y, c, alpha);
    }
}

void Image::FillEllipse(double cx, double cy, double rx, double ry, Rgb c, double alpha) {
    for (int y = std::max(0, int(cy - ry - 1)); y <= std::min(h_ - 1, int(cy + ry + 1)); ++y)
        for (int x = std::max(0, int(cx - rx - 1)); x <= std::min(w_ - 1, int(cx + rx + 1)); ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) alpha >= 1.0 ? Set(x, y, c) : Blend(x, y, c, alpha);
        }
}

void Image::Line(double x0, double y0, double x1, double y1, Rgb c, double width, double alpha) {
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len == 0) return FillEllipse(x0, y0, width / 2, width / 2, c, alpha);
    const double nx = -dy / len * width / 2, ny = dx / len * width / 2;
    FillPolygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, c, alpha);
}

void Image::Grain(int x, int y, int w, int h, double amount, uint32_t seed) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (Inside(i, j) && !Clear(i, j)) px_[Index(i, j)] = Shade(px_[Index(i, j)], 1.0 + amount * (2 * Hash01(i, j, seed) - 1));
}

void Image::Paste(const Image& src, int x, int y) {
    for (int j = 0; j < src.height(); ++j)
        for (int i = 0; i < src.width(); ++i)
            if (!src.Clear(i, j)) Set(x + i, y + j, src.Get(i, j));
}

Font::Font(const std::string& path, int pixelSize) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    library_ = lib;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0 || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) {
        std::fprintf(stderr, "cannot open the font %s\n", path.c_str());
        return;
    }
    face_ = face;
}
Font::~Font() {
    if (face_) FT_Done_Face(FT_Face(face_));
    if (library_) FT_Done_FreeType(FT_Library(library_));
}

namespace {
// Next code point of UTF-8 text.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    const unsigned char c = s[i++];
    if (c < 0x80) return c;
    const int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    uint32_t cp = c & (0x3f >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k) cp = cp << 6 | (uint8_t(s[i++]) & 0x3f);
    return cp;
}
}  // namespace

int Font::Advance(const std::string& text) const {
    if (!face_) return 0;
    FT_Face face = FT_Face(face_);
    long pen = 0;
    for (size_t i = 0; i < text.size();) {
        if (FT_Load_Char(face, NextCodePoint(text, i), FT_LOAD_DEFAULT) == 0) pen += face->glyph->advance.x;
    }
    return int(pen >> 6);
}
int Font::Ascender() const { return face_ ? int(FT_Face(face_)->size->metrics.ascender >> 6) : 0; }
int Font::LineHeight() const { return face_ ? int(FT_Face(face_)->size->metrics.height >> 6) : 0; }

int Font::Draw(Image& image, int x, int y, const std::string& text, Rgb color) const {
    if (!face_) return x;
    FT_Face face = FT_Face(face_);
    long pen = long(x) << 6;
    for (size_t i = 0; i < text.size();) {
        if (FT_Load_Char(face, NextCodePoint(text, i), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const int gx = int(pen >> 6) + g->bitmap_left, gy = y - g->bitmap_top;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                const int v = g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c];
                if (v) image.Blend(gx + int(c), gy + int(r), color, v / 255.0);
            }
        pen += g->advance.x;
    }
    return int(pen >> 6);
}
void Font::DrawCentred(Image& image, int cx, int y, const std::string& text, Rgb color) const {
    Draw(image, cx - Advance(text) / 2, y, text, color);
}

namespace {
// The libpng calls under their error jump: no object with a destructor lives here, which a jump
// out of libpng would skip.
bool WritePngRows(FILE* f, const Image& image, png_byte* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("Generated by tools/gamedata (hollowmere_datagen); do not edit.");
    png_set_text(png, info, &text, 1);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            Rgb c = image.Clear(x, y) ? Rgb{255, 0, 0} : image.Get(x, y);
            if (!image.Clear(x, y) && c.r == 255 && c.g == 0 && c.b == 0) c.r = 254;  // pure red is transparent
            row[size_t(x) * 3] = png_byte(c.r);
            row[size_t(x) * 3 + 1] = png_byte(c.g);
            row[size_t(x) * 3 + 2] = png_byte(c.b);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

bool WritePng(const std::string& path, const Image& image, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return error = "cannot write " + path, false;
    std::vector<png_byte> row(size_t(image.width()) * 3);
    if (!WritePngRows(f, image, row.data())) {
        std::fclose(f);
        return error = "libpng failed on " + path, false;
    }
    if (std::fclose(f) != 0) return error = "cannot write " + path, false;
    return true;
}

}  // namespace gamedata
