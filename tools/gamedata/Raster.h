// A small canvas for the game's generated pictures: RGB pixels with a transparency mask, hard-edged
// shapes, shading helpers, text through FreeType, and an 8-bit RGB PNG writer that paints the
// transparent pixels pure red (the game's transparent colour) and keeps pure red out of the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gamedata {

struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb Mix(Rgb a, Rgb b, double t);  // a at 0, b at 1
Rgb Shade(Rgb c, double factor);  // darker below 1, lighter above

class Image {
public:
    Image(int width, int height, Rgb fill = {});
    int width() const { return w_; }
    int height() const { return h_; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
    Rgb Get(int x, int y) const;
    bool Clear(int x, int y) const { return clear_[Index(x, y)] != 0; }
    void Set(int x, int y, Rgb c);                  // opaque
    void Blend(int x, int y, Rgb c, double alpha);  // over an opaque pixel; a clear one takes c at alpha >= 0.5
    void MakeClear(int x, int y);
    void ClearAll();

    void FillRect(int x, int y, int w, int h, Rgb c);
    void Frame(int x, int y, int w, int h, Rgb c, int thickness = 1);
    void Bevel(int x, int y, int w, int h, Rgb light, Rgb dark, int thickness = 1);
    // Polygons, ellipses and lines are hard-edged: a pixel belongs when its centre is inside.
    void FillPolygon(const std::vector<std::pair<double, double>>& points, Rgb c, double alpha = 1.0);
    void FillEllipse(double cx, double cy, double rx, double ry, Rgb c, double alpha = 1.0);
    void Line(double x0, double y0, double x1, double y1, Rgb c, double width = 1.0, double alpha = 1.0);
    // Deterministic grain: each opaque pixel of the rectangle scaled by 1 +- amount.
    void Grain(int x, int y, int w, int h, double amount, uint32_t seed);
    void Paste(const Image& src, int x, int y);  // clear source pixels leave the target alone

private:
    size_t Index(int x, int y) const { return size_t(y) * size_t(w_) + size_t(x); }
    int w_, h_;
    std::vector<Rgb> px_;
    std::vector<uint8_t> clear_;
};

// A FreeType face at one pixel size. Text is UTF-8, drawn antialiased over opaque pixels.
class Font {
public:
    Font(const std::string& path, int pixelSize);
    ~Font();
    bool ok() const { return face_ != nullptr; }
    int Advance(const std::string& text) const;
    int Ascender() const;
    int LineHeight() const;
    // Draws with the baseline at y; returns the pen position after the text.
    int Draw(Image& image, int x, int y, const std::string& text, Rgb color) const;
    void DrawCentred(Image& image, int cx, int y, const std::string& text, Rgb color) const;

private:
    void* library_ = nullptr;
    void* face_ = nullptr;
};

// Writes 8-bit RGB without interlace; false with a message on failure.
bool WritePng(const std::string& path, const Image& image, std::string& error);

// A repeatable value in [0, 1) from a position and a seed.
double Hash01(int x, int y, uint32_t seed);

}  // namespace gamedata
