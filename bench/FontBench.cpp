// Text against SDL_ttf, FreeType and fontconfig with the game's font file (Ume UI Gothic, size 13,
// type 34): a 3-digit counter and a 40-character ASCII line drawn with cached glyphs on the
// software path against TTF_RenderUTF8_Blended and a blit of the same text, and against SDL_ttf
// drawn from a surface kept per glyph or per string (checked equal to its own render); one glyph
// miss against FreeType's FT_Load_Glyph + FT_Render_Glyph at the same 104-pixel size alone (the
// lower bound); and the font's creation against FcFontMatch alone. Each engine benchmark checks
// its pixels against the blitter's slow reference before timing.
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontText.h"
#include "Main/MemImgDraw/MemImgDraw.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <filesystem>
#include <vector>

using namespace Kovra;

namespace {

constexpr char kFontFile[] = "/usr/share/fonts/truetype/horai-umefont/ume-ugo4.ttf";
constexpr char16_t kCounter[] = u"042";
constexpr char kCounterUtf8[] = "042";
constexpr char16_t kLine[] = u"Floor 3: find the stairs before the lamp";
constexpr char kLineUtf8[] = "Floor 3: find the stairs before the lamp";

// The font system on the real GDI layer, one 640 x 480 XRGB screen and its two work images.
struct Engine {
    MEMIMG screen{}, work{}, workAlpha{};
    HANDLE_ID font = -1;
    bool ready = false;
    Engine() {
        if (!std::filesystem::exists(kFontFile)) return;
        Text_Codes_EnsureDefaults();
        MemImg_InitializeTables();
        BaseImage_SetScreenColorMode(0, 32);
        test::FontGfx_SetColorBits(32);
        MemImg_Create(&screen, 640, 480, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
        MemImg_Create(&work, 640, 480, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
        MemImg_Create(&workAlpha, 640, 480, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 0, nullptr);
        test::FontGfx_SetSoftTarget(&screen, &work, &workAlpha);
        win::RECT all{0, 0, 640, 480};
        MemImg_SetDrawArea(&all);
        MemImg_SetBlendMode(BLENDING_REPLACE, 255);
        MemImg_SetBrightColor(0xFFFFFF);
        SetLogFileEnabled(0);
        // The font system may already run, inside an engine another benchmark started.
        if (!g_FontSystem.started && Font_System_Start() != 0) return;
        font = CreateFontToHandle("MS UI Gothic", 13, 1, 34, -1, -1, 0, -1);
        ready = font != -1;
    }
    void Clear() {
        win::RECT all{0, 0, 640, 480};
        MemImg_FillRect(&screen, &all, 0x00203040);
    }
    std::vector<uint8_t> Pixels() const {
        return std::vector<uint8_t>(screen.pixels, screen.pixels + static_cast<size_t>(screen.body->pitch) * 480);
    }
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// The text drawn at the fast level equals the reference blit's picture.
bool MatchesReference(Engine& e, const char16_t* text) {
    uint32_t white = MakeScreenColor(255, 255, 255);
    e.Clear();
    MemImgDraw_SetLevel(MEMIMGDRAW_LEVEL_REFERENCE);
    Font_Text_Draw(149, 264, text, white, e.font, 0, 0);
    std::vector<uint8_t> reference = e.Pixels();
    MemImgDraw_SetLevel(MEMIMGDRAW_LEVEL_FAST);
    e.Clear();
    Font_Text_Draw(149, 264, text, white, e.font, 0, 0);
    std::vector<uint8_t> fast = e.Pixels();
    e.Clear();
    return fast == reference && std::memcmp(fast.data(), e.Pixels().data(), fast.size()) != 0;
}

void DrawText(benchmark::State& state, const char16_t* text) {
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("the game's font is not installed");
    if (!MatchesReference(e, text)) return state.SkipWithError("text differs from the reference blit");
    uint32_t white = MakeScreenColor(255, 255, 255);
    for (auto _ : state) benchmark::DoNotOptimize(Font_Text_Draw(149, 264, text, white, e.font, 0, 0));
}
void BM_Text_Counter_Kovra(benchmark::State& state) { DrawText(state, kCounter); }
void BM_Text_Line40_Kovra(benchmark::State& state) { DrawText(state, kLine); }
BENCHMARK(BM_Text_Counter_Kovra);
BENCHMARK(BM_Text_Line40_Kovra);

// SDL_ttf with the game's font at size 13 on a 640 x 480 ARGB screen cleared as the engine's.
struct SdlTtf {
    TTF_Font* font = nullptr;
    SDL_Surface* screen = nullptr;
    SdlTtf() {
        if (TTF_WasInit() == 0 && TTF_Init() != 0) return;
        font = TTF_OpenFont(kFontFile, 13);
        screen = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    }
    ~SdlTtf() {
        if (screen) SDL_FreeSurface(screen);
        if (font) TTF_CloseFont(font);
    }
    bool Ready() const { return font && screen; }
    void Clear() { SDL_FillRect(screen, nullptr, 0xFF203040); }
    std::vector<uint8_t> Pixels() const {
        const auto* p = static_cast<const uint8_t*>(screen->pixels);
        return std::vector<uint8_t>(p, p + static_cast<size_t>(screen->pitch) * screen->h);
    }
    // The uncached draw: the text rendered, blitted and freed.
    void Draw(const char* text) {
        static constexpr SDL_Color white{255, 255, 255, 255};
        SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, white);
        SDL_Rect at{149, 264, 0, 0};
        SDL_BlitSurface(surface, nullptr, screen, &at);
        SDL_FreeSurface(surface);
    }
};

// The floor the software text path's own steps set: the work rectangle the line needs cleared
// and blended onto the screen (what the text draw does besides writing its glyphs), timed alone.
void TextSteps(benchmark::State& state, const char16_t* text) {
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("the game's font is not installed");
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(e.font);
    int size[2] = {0, 0};
    if (Font_Text_DrawCore(0, 0, 0, text, 0xFFFFFF, nullptr, nullptr, font, 0, -1, size) < 0 || size[0] <= 0)
        return state.SkipWithError("the text has no width");
    const win::RECT rect{0, 0, size[0], font->leadingExtra + font->cellHeight};
    const int y = 264 - font->leadingExtra / 2;
    const win::RECT area = FontGfx_GetDrawArea();
    for (auto _ : state) {
        MEMIMG* work = FontGfx_WorkImage(1);
        FontGfx_SetDrawArea(rect);
        MemImg_FillRect(work, &rect, 0);
        FontGfx_SetDrawArea(win::RECT{149, y, 149 + rect.right, y + rect.bottom});
        MEMIMG view;
        if (MemImg_MakeSubView(&view, work, 0, 0, rect.right, rect.bottom) == 0) {
            FontGfx_PlainBlt(&e.screen, &view, 149, y, 1, FontGfx_SoftBlendImage());
            MemImg_Release(&view);
        }
        FontGfx_SetDrawArea(area);
    }
}
void BM_Text_Counter_KovraSteps(benchmark::State& state) { TextSteps(state, kCounter); }
void BM_Text_Line40_KovraSteps(benchmark::State& state) { TextSteps(state, kLine); }
BENCHMARK(BM_Text_Counter_KovraSteps);
BENCHMARK(BM_Text_Line40_KovraSteps);

void SdlTtfText(benchmark::State& state, const char* text) {
    SdlTtf ttf;
    if (!ttf.Ready()) return state.SkipWithError("SDL_ttf or the game's font is missing");
    ttf.Clear();
    const std::vector<uint8_t> clear = ttf.Pixels();
    ttf.Draw(text);
    if (ttf.Pixels() == clear) return state.SkipWithError("SDL_ttf drew nothing");
    for (auto _ : state) ttf.Draw(text);
}
void BM_Text_Counter_SdlTtf(benchmark::State& state) { SdlTtfText(state, kCounterUtf8); }
void BM_Text_Line40_SdlTtf(benchmark::State& state) { SdlTtfText(state, kLineUtf8); }
BENCHMARK(BM_Text_Counter_SdlTtf);
BENCHMARK(BM_Text_Line40_SdlTtf);

// SDL_ttf as its users draw changing text such as a counter: one rendered surface per glyph,
// made once, blitted along the pen position by the glyph's advance and the pair's kerning.
struct SdlTtfGlyphs {
    struct Glyph {
        SDL_Surface* surface = nullptr;
        int advance = 0;
    };
    SdlTtf ttf;
    const char* text;
    std::vector<Glyph> glyphs = std::vector<Glyph>(128);
    explicit SdlTtfGlyphs(const char* drawn) : text(drawn) {
        if (!ttf.Ready()) return;
        for (const char* c = text; *c; ++c) {
            Glyph& g = glyphs[static_cast<unsigned char>(*c) & 127];
            if (g.surface) continue;
            g.surface = TTF_RenderGlyph32_Blended(ttf.font, static_cast<unsigned char>(*c), SDL_Color{255, 255, 255, 255});
            int minX, maxX, minY, maxY;
            TTF_GlyphMetrics32(ttf.font, static_cast<unsigned char>(*c), &minX, &maxX, &minY, &maxY, &g.advance);
        }
    }
    ~SdlTtfGlyphs() {
        for (Glyph& g : glyphs)
            if (g.surface) SDL_FreeSurface(g.surface);
    }
    void Draw() {
        int x = 149;
        Uint32 previous = 0;
        for (const char* c = text; *c; ++c) {
            const Uint32 ch = static_cast<unsigned char>(*c);
            if (previous) x += TTF_GetFontKerningSizeGlyphs32(ttf.font, previous, ch);
            const Glyph& g = glyphs[ch & 127];
            SDL_Rect at{x, 264, 0, 0};
            SDL_BlitSurface(g.surface, nullptr, ttf.screen, &at);
            x += g.advance;
            previous = ch;
        }
    }
    // Null when the glyphs draw the picture of SDL_ttf's own render, else what is wrong.
    const char* Check() {
        if (!ttf.Ready()) return "SDL_ttf or the game's font is missing";
        ttf.Clear();
        ttf.Draw(text);
        const std::vector<uint8_t> uncached = ttf.Pixels();
        ttf.Clear();
        Draw();
        return ttf.Pixels() == uncached ? nullptr : "the glyph cache draws other pixels than SDL_ttf's own render";
    }
};

void SdlTtfGlyphCache(benchmark::State& state, const char* text) {
    SdlTtfGlyphs glyphs(text);
    if (const char* fault = glyphs.Check()) return state.SkipWithError(fault);
    for (auto _ : state) glyphs.Draw();
}
void BM_Text_Counter_SdlTtfGlyphCache(benchmark::State& state) { SdlTtfGlyphCache(state, kCounterUtf8); }
void BM_Text_Line40_SdlTtfGlyphCache(benchmark::State& state) { SdlTtfGlyphCache(state, kLineUtf8); }
BENCHMARK(BM_Text_Counter_SdlTtfGlyphCache);
BENCHMARK(BM_Text_Line40_SdlTtfGlyphCache);

// The counter drawn by the engine and from SDL_ttf's glyph surfaces, the two timed in turn (a
// paired row).
void BM_Text_Counter_Paired(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("the game's font is not installed");
    if (!MatchesReference(e, kCounter)) return state.SkipWithError("text differs from the reference blit");
    SdlTtfGlyphs glyphs(kCounterUtf8);
    if (const char* fault = glyphs.Check()) return state.SkipWithError(fault);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    bench::Paired_Run(state, [&] { benchmark::DoNotOptimize(Font_Text_Draw(149, 264, kCounter, white, e.font, 0, 0)); },
                      [&] { glyphs.Draw(); });
}
BENCHMARK(BM_Text_Counter_Paired);

// SDL_ttf as its users draw fixed text: the string rendered once, its surface blitted each frame.
void SdlTtfStringCache(benchmark::State& state, const char* text) {
    SdlTtf ttf;
    if (!ttf.Ready()) return state.SkipWithError("SDL_ttf or the game's font is missing");
    SDL_Surface* surface = TTF_RenderUTF8_Blended(ttf.font, text, SDL_Color{255, 255, 255, 255});
    if (!surface) return state.SkipWithError("SDL_ttf drew nothing");
    auto draw = [&] {
        SDL_Rect at{149, 264, 0, 0};
        SDL_BlitSurface(surface, nullptr, ttf.screen, &at);
    };
    ttf.Clear();
    ttf.Draw(text);
    const std::vector<uint8_t> uncached = ttf.Pixels();
    ttf.Clear();
    draw();
    if (ttf.Pixels() != uncached) state.SkipWithError("the cached string draws other pixels than SDL_ttf's own render");
    for (auto _ : state) draw();
    SDL_FreeSurface(surface);
}
void BM_Text_Counter_SdlTtfStringCache(benchmark::State& state) { SdlTtfStringCache(state, kCounterUtf8); }
void BM_Text_Line40_SdlTtfStringCache(benchmark::State& state) { SdlTtfStringCache(state, kLineUtf8); }
BENCHMARK(BM_Text_Counter_SdlTtfStringCache);
BENCHMARK(BM_Text_Line40_SdlTtfStringCache);

void BM_GlyphMiss_Kovra(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("the game's font is not installed");
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(e.font);
    Font_Cache_Reset(font);
    GLYPH_CACHE_CELL* cell = Font_Glyph_Get(font, 'W', 0);
    if (!cell || cell->width == 0) return state.SkipWithError("the glyph did not render");
    for (auto _ : state) {
        font->index['W'].present = 0;  // a miss every time
        benchmark::DoNotOptimize(Font_Glyph_Get(font, 'W', 0));
    }
}
BENCHMARK(BM_GlyphMiss_Kovra);

void BM_GlyphMiss_FreeType(benchmark::State& state) {
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontFile, 0, &face) != 0)
        return state.SkipWithError("the game's font is not installed");
    FT_Set_Pixel_Sizes(face, 0, 104);
    FT_UInt index = FT_Get_Char_Index(face, 'W');
    for (auto _ : state) {
        FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_GlyphMiss_FreeType);

void BM_CreateFont_Kovra(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ready) return state.SkipWithError("the game's font is not installed");
    for (auto _ : state) {
        HANDLE_ID font = CreateFontToHandle("MS UI Gothic", 13, 1, 34, -1, -1, 0, -1);
        if (font == -1) return state.SkipWithError("the font was not made");
        Handle_Entry_Delete(font);
    }
}
BENCHMARK(BM_CreateFont_Kovra);

void BM_CreateFont_FcFontMatch(benchmark::State& state) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    for (auto _ : state) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Ume UI Gothic:lang=ja:weight=thin"));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        benchmark::DoNotOptimize(match);
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
}
BENCHMARK(BM_CreateFont_FcFontMatch);

KOVRA_REPORT_ROW("Text: 3-digit counter, software, vs SDL_ttf rendering each draw", "BM_Text_Counter_Kovra", "BM_Text_Counter_SdlTtf", 1.0);
KOVRA_REPORT_ROW("Text: 40-character line, software, vs SDL_ttf rendering each draw", "BM_Text_Line40_Kovra", "BM_Text_Line40_SdlTtf", 1.0);
// A counter's text changes, so its SDL_ttf user keeps glyphs; a fixed line may be kept whole.
KOVRA_PAIRED_ROW("Text: 3-digit counter, software, vs SDL_ttf glyph surfaces", "BM_Text_Counter_Paired", "SDL_ttf's glyph surfaces", 1.0);
KOVRA_REPORT_ROW("Text: 40-character line, software, vs SDL_ttf glyph or string surfaces", "BM_Text_Line40_Kovra",
                 "BM_Text_Line40_SdlTtfGlyphCache,BM_Text_Line40_SdlTtfStringCache", 1.0);
// What the text draw's own steps cost without its glyphs (the work rectangle's clear and blend).
KOVRA_REPORT_ROW("Text: 3-digit counter, the clear and blend of its work rectangle alone", "BM_Text_Counter_KovraSteps",
                 "BM_Text_Counter_SdlTtfGlyphCache", 0);
KOVRA_REPORT_ROW("Text: 40-character line, the clear and blend of its work rectangle alone", "BM_Text_Line40_KovraSteps",
                 "BM_Text_Line40_SdlTtfGlyphCache,BM_Text_Line40_SdlTtfStringCache", 0);
KOVRA_REPORT_ROW("Glyph miss, game font (FreeType alone is the bound)", "BM_GlyphMiss_Kovra", "BM_GlyphMiss_FreeType", 0);
KOVRA_REPORT_ROW("CreateFontToHandle, game font (FcFontMatch alone)", "BM_CreateFont_Kovra", "BM_CreateFont_FcFontMatch", 0);

}  // namespace
