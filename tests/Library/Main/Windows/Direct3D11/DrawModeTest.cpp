/*
 * Checks how the engine's draw settings become Direct3D 11 state, without a real device. Select
 * feeds a table row through the translation, which yields the blend preset, the pixel shader
 * index, the alpha test and the blend factor. Further tests cover the wipe arithmetic and the
 * packing of the vertex colour. The last group calls the setters that fill the global draw mode
 * and watches the two change flags they raise. As the draw mode, the device pointer and the
 * graphics state are globals, the tests that change them put them back.
 */
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include <gtest/gtest.h>

using namespace Kovra;

namespace {

// Stand-ins: the translation only tells textures apart from null.
win::ID3D11Texture2D* const kTexture = reinterpret_cast<win::ID3D11Texture2D*>(0x1000);
// A second address that is not null, to tell a change of texture from a change between texture and
// no texture.
win::ID3D11Texture2D* const kOtherTexture = reinterpret_cast<win::ID3D11Texture2D*>(0x2000);
win::ID3D11Texture2D* const kBlendTexture = reinterpret_cast<win::ID3D11Texture2D*>(0x3000);

// The table rows fill this by position, so a field added or moved here shifts the meaning of every
// row.
struct Settings {
    int blendMode;
    int threshold, useAlpha;
    int testMode, testRef;  // -1: the default
    bool textured;
    int blendType;  // -1: no blend texture
    int param0, param1;
    int ignoreColor;
    int targetAlpha, depth;
};
// Filled by position like Settings. The shader index counts from the first textured or the first
// untextured shader, depending on the field before it.
struct Expected {
    int preset;
    int textured, shaderIndex;
    int testMode, testRef, alphaCheck;
    int vertexKind, drawNothing;
    float factor[4];  // checked when the selection has one
};

// Turns a row into a draw mode and translates it. Fields not named here stay zero.
D3D11_PIXEL_SELECTION Select(const Settings& s) {
    D3D11_DRAW_MODE mode{};
    mode.blendMode = s.blendMode;
    mode.alphaThreshold = s.threshold;
    mode.useTextureAlpha = s.useAlpha;
    mode.alphaTestMode = s.testMode;
    mode.alphaTestRef = s.testRef;
    mode.texture = s.textured ? kTexture : nullptr;
    mode.blendTexture = s.blendType >= 0 ? kBlendTexture : nullptr;
    // The type can't say that there is no blend texture; the null pointer above does, and the type
    // then falls back to 0.
    mode.blendTextureType = s.blendType < 0 ? 0 : s.blendType;
    mode.crossfadeParam = s.param0;
    // param0 goes to the crossfade and the wipe alike; the blend type decides which of them the
    // translation uses.
    mode.wipeBorderParam = s.param0;
    mode.wipeBorderRange = s.param1;
    mode.ignoreTextureColor = s.ignoreColor;
    D3D11_PIXEL_SELECTION out;
    Graphics_D3D11_DrawMode_Compute(mode, s.targetAlpha, s.depth, &out);
    return out;
}

}  // namespace

TEST(D3D11DrawMode, TheTranslationPicksPresetShaderAndAlphaTest) {
    constexpr int A = BLENDING_ALPHA, R = BLENDING_REPLACE, N = -1;
    const float none[4] = {};
    struct Case {
        const char* what;
        Settings in;
        Expected out;
    };
    // A textured index is block x 56 + kind x 8, plus 4 for ignored texture colour, 2 for ignored
    // texture alpha and 1 for the check in the shader. The hard wipe's 112 + 2 + 1 is thus block
    // 2, kind 0, alpha ignored, checked. Test mode 5 is GREATER and 7 GREATER_EQUAL: 5 with -1
    // passes every pixel, 5 with 0 drops alpha 0, and the rows with 7 need the checking variant. A
    // crossfade of 51 gives the factor 51 / 255 = 0.2.
    const Case cases[] = {
        {"untextured alpha", {A, 0, 0, N, 0, false, N, 0, 0, 0, 0, 0}, {1, 0, 0, 5, -1, 0, 0, 0, {}}},
        {"subtract takes the reverse-subtract preset", {BLENDING_SUBTRACT, 0, 0, N, 0, false, N, 0, 0, 0, 0, 0}, {16, 0, 0, 5, -1, 0, 0, 0, {}}},
        {"replace into an image with alpha", {R, 0, 0, N, 0, false, N, 0, 0, 0, 1, 0}, {14, 0, 0, 5, -1, 0, 0, 0, {}}},
        {"explicit test other than greater checks in the shader", {BLENDING_ADD, 0, 0, 7, 100, false, N, 0, 0, 0, 0, 0}, {2, 0, 1, 7, 100, 1, 0, 0, {}}},
        {"explicit greater needs no check", {BLENDING_ADD, 0, 0, 5, 30, false, N, 0, 0, 0, 0, 0}, {2, 0, 0, 5, 30, 0, 0, 0, {}}},
        {"textured replace ignores the texture alpha", {R, 0, 0, N, 0, true, N, 0, 0, 0, 0, 0}, {0, 1, 2, 5, -1, 0, 1, 0, {}}},
        {"textured replace with texture alpha blends", {R, 0, 1, N, 0, true, N, 0, 0, 0, 0, 0}, {1, 1, 0, 5, 0, 0, 1, 0, {}}},
        {"depth testing keeps the texture alpha", {R, 0, 0, N, 0, true, N, 0, 0, 0, 0, 1}, {0, 1, 0, 5, -1, 0, 1, 0, {}}},
        {"threshold discards alpha 16 and below", {R, 1, 0, N, 0, true, N, 0, 0, 0, 0, 0}, {0, 1, 0, 5, 16, 0, 1, 0, {}}},
        {"alpha blend, ignored colour", {A, 0, 0, N, 0, true, N, 0, 0, 1, 0, 0}, {1, 1, 6, 5, 0, 0, 1, 0, {}}},
        {"modulate has no default test", {BLENDING_MODULATE, 0, 0, N, 0, true, N, 0, 0, 0, 0, 0}, {4, 1, 2, 5, -1, 0, 1, 0, {}}},
        {"inverted kind", {BLENDING_COMPLEMENT_ALPHA, 0, 0, N, 0, true, N, 0, 0, 0, 0, 0}, {10, 1, 2 * 8 + 2, 5, 0, 0, 1, 0, {}}},
        {"crossfade", {A, 0, 0, N, 0, true, 0, 51, 0, 0, 0, 0}, {1, 1, 56 + 2, 5, 0, 0, 2, 0, {1, 1, 1, 0.2f}}},
        {"hard wipe draws unblended", {A, 0, 0, N, 0, true, 1, 128, 1, 0, 0, 0}, {0, 1, 112 + 2 + 1, 7, 128, 1, 2, 0, {0, 0, 1, 0}}},
        {"hard wipe from 0 with texture alpha", {A, 0, 1, N, 0, true, 1, 0, 0, 0, 0, 0}, {0, 1, 112 + 1, 7, 1, 1, 2, 0, {0, 0, 1, 0}}},
        {"wipe at 255 draws nothing", {A, 0, 0, N, 0, true, 1, 255, 1, 0, 0, 0}, {0, 1, 112 + 3, 7, 255, 1, 2, 1, {0, 0, 1, 0}}},
        {"soft wipe in replace blends", {R, 0, 0, N, 0, true, 1, 128, 64, 0, 0, 0}, {1, 1, 112 + 2, 5, -1, 0, 2, 0, {0, 0, 4, -97.0f / 255}}},
        {"alpha mask in replace", {R, 0, 0, N, 0, true, 2, 0, 0, 0, 0, 0}, {0, 1, 168 + 2, 5, -1, 0, 2, 0, {}}},
        {"alpha mask in alpha blend", {A, 0, 0, N, 0, true, 2, 0, 0, 0, 0, 0}, {1, 1, 168 + 2, 5, 0, 0, 2, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const D3D11_PIXEL_SELECTION s = Select(c.in);
        EXPECT_EQ(s.preset, c.out.preset);
        EXPECT_EQ(s.textured, c.out.textured);
        EXPECT_EQ(s.shaderIndex, c.out.shaderIndex);
        EXPECT_EQ(s.alphaTestMode, c.out.testMode);
        EXPECT_EQ(s.alphaTestRef, c.out.testRef);
        EXPECT_EQ(s.alphaCheck, c.out.alphaCheck);
        EXPECT_EQ(s.vertexKind, c.out.vertexKind);
        EXPECT_EQ(s.drawNothing, c.out.drawNothing);
        // One view for the image and one more for the blend texture; an untextured draw has none.
        EXPECT_EQ(s.viewCount, c.in.textured ? (c.in.blendType >= 0 ? 2 : 1) : 0);
        // Only crossfade (0) and wipe (1) carry a factor; the alpha mask (2) and draws without a
        // blend texture (-1) do not.
        EXPECT_EQ(s.hasFactor, c.in.blendType == 0 || c.in.blendType == 1);
        // Without a factor both sides become 0, so whatever the selection holds in that array is
        // not judged.
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(s.hasFactor ? s.factor[i] : 0.0f, s.hasFactor ? c.out.factor[i] : none[i]) << i;
    }
}

TEST(D3D11DrawMode, WipeScaleAndOffsetFollowTheRangeClass) {
    struct Case {
        int range, border;
        float scale, offset;
    };
    // The ranges lie on both sides of the class limits: up to 64 the scale is 4, up to 128 it is
    // 2, above that 1. u starts at 1280, 768 or 512 and falls by border x start / 255, rounded
    // down. In the first row 128 x 1280 / 255 gives 642, so u = 638; 638 x 255 / 1024 gives 158,
    // and 158 - 255 = -97. The offset is added to the blend alpha before scaling, so border 255
    // with offset -1 hides everything and border 0 shows everything.
    const Case cases[] = {
        {64, 128, 4, -97.0f / 255},   // u = 1280 - 642 = 638 below 1024
        {2, 0, 4, 64.0f / 255},       // u = 1280: (256 x 64 / 256)
        {65, 128, 2, -65.0f / 255},   // u = 768 - 385 = 383: 255 - 190
        {128, 255, 2, -1},            // u = 0
        {129, 0, 1, 1},               // u = 512: (256 x 255 / 256)
        {255, 64, 1, 127.0f / 255},   // u = 512 - 128 = 384: (128 x 255 / 256)
    };
    for (const Case& c : cases) {
        // No row expects a scale of 0, so a call that wrote nothing would fail.
        float scale = 0, offset = 0;
        Graphics_D3D11_DrawMode_WipeScaleOffset(c.range, c.border, &scale, &offset);
        EXPECT_FLOAT_EQ(scale, c.scale) << c.range << " " << c.border;
        EXPECT_FLOAT_EQ(offset, c.offset) << c.range << " " << c.border;
    }
}

TEST(D3D11DrawMode, TheVertexColourFollowsBlendModeAndByteOrder) {
    struct Case {
        int blendMode, parameter;
        uint32_t bright;
        int bgra;
        uint32_t packed;
    };
    // The parameter becomes the top byte, 100 being 0x64, except in replace, which is opaque
    // whatever the parameter. With bgra 0 red and blue change places: 0x102030 becomes 0x302010.
    const Case cases[] = {
        {BLENDING_REPLACE, 100, 0x102030, 1, 0xFF102030},
        {BLENDING_ALPHA, 100, 0x102030, 1, 0x64102030},
        {BLENDING_ALPHA, 100, 0x102030, 0, 0x64302010},  // memory red, green, blue, alpha
        {BLENDING_ADD, 0, 0xFFFFFF, 0, 0x00FFFFFF},
    };
    // The whole state is saved and restored. The loop uses EXPECT, which carries on after a
    // failure; an ASSERT would return before the restore.
    const GRAPHICS_STATE kept = g_Graphics;
    for (const Case& c : cases) {
        g_Graphics.blendMode = c.blendMode;
        g_Graphics.blendParameter = c.parameter;
        g_Graphics.brightColor = c.bright;
        g_Graphics.vertexColorBgra = c.bgra;
        EXPECT_EQ(Graphics_D3D11_DrawColor_PackVertexColor(), c.packed) << c.blendMode << " " << c.bgra;
    }
    g_Graphics = kept;
}

namespace {

// The setters look only at the device's presence: a stand-in device, a fresh draw mode.
class D3D11DrawModeSetters : public ::testing::Test {
protected:
    void SetUp() override {
        kept_ = g_D3D11DrawMode;
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        // -1 means that no explicit alpha test is set. The call SetAlphaTest(-1, 0) below counts
        // as unchanged only from this start.
        g_D3D11DrawMode.alphaTestMode = -1;
        g_D3D11.device = reinterpret_cast<win::ID3D11Device*>(0x10);
    }
    void TearDown() override {
        // The pointer is not a real object, so it must not remain for a later test to use.
        g_D3D11.device = nullptr;
        g_D3D11DrawMode = kept_;
    }
    // The setters raise the flags and do not lower them for an unchanged value, so a test clears
    // them between steps to see what one call did.
    static void ClearFlags() {
        g_D3D11DrawMode.drawModeChanged = 0;
        g_D3D11DrawMode.textureChanged = 0;
    }
    D3D11_DRAW_MODE kept_;
};

}  // namespace

TEST_F(D3D11DrawModeSetters, TextureChangesSetTheDrawModeFlagOnlyWhenPresenceChanges) {
    // From null to a texture both things change: the texture itself and its presence, on which the
    // choice of shader depends.
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetTexture(kTexture, nullptr), 0);
    EXPECT_EQ(g_D3D11DrawMode.textureChanged, 1);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    ClearFlags();
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetTexture(kTexture, nullptr), 0);  // the same again: nothing
    EXPECT_EQ(g_D3D11DrawMode.textureChanged, 0);
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetTexture(kOtherTexture, nullptr), 0);  // another one
    EXPECT_EQ(g_D3D11DrawMode.textureChanged, 1);
    // The presence is the same, so the selection still holds and only the texture has to be bound
    // anew.
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 0);
    ClearFlags();
    // The blend texture keeps its size (and reciprocals) only while there is one.
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetBlendTexture(kBlendTexture, nullptr, 64, 32), 0);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    EXPECT_FLOAT_EQ(g_D3D11DrawMode.blendTextureRcpHeight, 1.0f / 32);
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetBlendTexture(nullptr, nullptr, 0, 0), 0);
    // The 0 x 0 passed along with null is not recorded; the width stays 64.
    EXPECT_FLOAT_EQ(g_D3D11DrawMode.blendTextureWidth, 64);
}

TEST_F(D3D11DrawModeSetters, UnchangedValuesChangeNothingUnlessForced) {
    // Border first, then range, as the check of wipeBorderRange below shows.
    const int wipe[2] = {128, 64};
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetBlendTextureParams(1, wipe), 0);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    ClearFlags();
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetBlendTextureParams(1, wipe), 0);
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetAlphaTest(-1, 0), 0);
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetBlendMode(0, 0, 0), 0);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 0);
    // Only the second value differs, so the comparison must cover the range and not the border
    // alone.
    const int narrower[2] = {128, 1};
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetBlendTextureParams(1, narrower), 0);
    EXPECT_EQ(g_D3D11DrawMode.wipeBorderRange, 1);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    ClearFlags();
    g_D3D11StateCache.force = 1;
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetBlendMode(0, 0, 0), 0);
    // The flag is global and would otherwise force the setters in later tests too.
    g_D3D11StateCache.force = 0;
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    // Without a device every setter refuses and records nothing.
    g_D3D11.device = nullptr;
    EXPECT_EQ(Graphics_D3D11_DrawMode_SetBlendMode(BLENDING_ADD, 0, 0), -1);
    // Still the 0 from before: the refused call left the old mode in place.
    EXPECT_EQ(g_D3D11DrawMode.blendMode, 0);
}
