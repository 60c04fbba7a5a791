/*
 * Drives the state cache setters and reads the resulting numbers straight from the system copies
 * of the standard constant buffers. The fixture starts a recording device, clears the cache and
 * creates the buffer set before each test, because the setters write into those buffers and
 * compare against cached values. The tests cover lights with material, then scalar values, then
 * matrices, and also check the refusals: indexes or values out of range, and a missing device.
 */
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kovra;

namespace {

// The constant-buffer writers over a device of the recording back end, read back from the
// buffers' system copies.
class D3D11WritersTest : public ::testing::Test {
protected:
    // The order matters: the device must exist before the buffers, and the cache is emptied before
    // it is initialised so that no value from an earlier test makes a setter skip its write.
    void SetUp() override {
        for (int& count : g_D3D11ObjectCounts) count = 0;
        setup_.recording = true;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        // The cache as at load: an engine run earlier in the process leaves its lights in it.
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
        // The first test overwrites the global view matrix directly, so it is kept here and put
        // back in TearDown.
        keptView_ = g_Graphics.view.f;
    }
    void TearDown() override {
        g_Graphics.view.f = keptView_;
        Graphics_D3D11_Shutdown_ReleaseObjects();
        win::test::Direct3D11_Configure(nullptr);
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
    }
    // The index counts floats while the CB offsets count bytes, which is why callers divide those
    // by 4.
    static float F(int cb, int floatIndex) {
        return reinterpret_cast<const float*>(g_D3D11StandardCBuffers[cb]->systemCopy)[floatIndex];
    }
    // Vectors are rows here, so the translation sits in row 3 and a point is moved by adding it.
    static MAT44F Translation(float x, float y, float z) {
        MAT44F m{};
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
        m.m[3][0] = x;
        m.m[3][1] = y;
        m.m[3][2] = z;
        return m;
    }

    win::test::Direct3D11Setup setup_;
    MAT44F keptView_{};
    kovra_test::LogCapture quiet_;
};

}  // namespace

TEST_F(D3D11WritersTest, LightsAreWrittenInViewSpaceWithTheirConeAndAmbientTimesMaterial) {
    // Set directly, without the setter, so that SetLight has to pick the view up from the global
    // state.
    g_Graphics.view.f = Translation(10, 0, 0);
    MATERIAL_PARAMS material{};
    material.ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.emissive = {0.1f, 0.0f, 0.0f, 0.0f};
    material.power = 0.0f;  // raised to the smallest power
    ASSERT_EQ(Graphics_D3D11_StateCache_SetMaterial(material), 0);
    EXPECT_FLOAT_EQ(F(0, CB0_MATERIAL_POWER / 4), 1e-11f);
    EXPECT_FLOAT_EQ(F(0, CB0_MATERIAL_AMBIENT_EMISSIVE / 4), 0.1f);  // global ambient is 0

    LIGHT_PARAMS light{};
    light.type = 2;
    light.ambient = {0.5f, 1.0f, 0.25f, 1.0f};
    light.position = {1, 2, 3};
    light.direction = {0, 0, 1};
    light.range = 4;
    light.theta = 1.0f;
    light.phi = 2.0f;
    // Float index of light 2: two strides in bytes, divided by 4.
    const int block = CB0_LIGHT_STRIDE * 2 / 4;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(2, light), 0);
    // The type is stored as an integer, so reading it through F would reinterpret its bits.
    EXPECT_EQ(reinterpret_cast<const int32_t*>(g_D3D11StandardCBuffers[0]->systemCopy)[block], 2);
    // x is 1 + 10 = 11.
    EXPECT_FLOAT_EQ(F(0, block + 4), 11.0f);  // position moved by the view, the direction not
    EXPECT_FLOAT_EQ(F(0, block + 7), 16.0f);  // range squared
    EXPECT_FLOAT_EQ(F(0, block + 10), 1.0f);
    // The cone angles are full angles and the buffer holds cosines of their halves: phi 2 gives
    // cos(1).
    EXPECT_FLOAT_EQ(F(0, block + 15), std::cos(1.0f));
    // Falloff scale between the cones: one over cos(theta / 2) - cos(phi / 2), with halves 0.5 and
    // 1.
    EXPECT_FLOAT_EQ(F(0, block + 19), 1.0f / (std::cos(0.5f) - std::cos(1.0f)));
    EXPECT_FLOAT_EQ(F(0, block + 20), 0.0f);  // not enabled: no ambient yet
    ASSERT_EQ(Graphics_D3D11_StateCache_LightEnable(2, 1), 0);
    // Light ambient times material ambient: 0.5 * 0.5 = 0.25 for red and 1 * 0.5 = 0.5 for green.
    EXPECT_FLOAT_EQ(F(0, block + 20), 0.25f);
    EXPECT_FLOAT_EQ(F(0, block + 21), 0.5f);

    // A new view re-transforms every light, enabled or not.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetViewMatrix(Translation(0, -2, 0)), 0);
    // The new view replaces the old one: x returns to 1 + 0, and y becomes 2 - 2 = 0.
    EXPECT_FLOAT_EQ(F(0, block + 4), 1.0f);
    EXPECT_FLOAT_EQ(F(0, block + 5), 0.0f);
    EXPECT_FLOAT_EQ(F(1, CB1_VIEW / 4 + 4 + 3), -2.0f);  // column 1 ends with the y translation

    // Switching off the highest light falls back to the next lower enabled one.
    ASSERT_EQ(Graphics_D3D11_StateCache_LightEnable(0, 1), 0);
    // Lights 0, 2 and 5 are now on, so dropping 5 must find 2, passing over 4 and 3, which were
    // never enabled.
    ASSERT_EQ(Graphics_D3D11_StateCache_LightEnable(5, 1), 0);
    EXPECT_EQ(g_D3D11StateCache.highestLight, 5);
    ASSERT_EQ(Graphics_D3D11_StateCache_LightEnable(5, 0), 0);
    EXPECT_EQ(g_D3D11StateCache.highestLight, 2);
    // Index 5 was accepted above; 6 and negative indexes are refused with -1.
    EXPECT_EQ(Graphics_D3D11_StateCache_LightEnable(6, 1), -1);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(-1, light), -1);
}

TEST_F(D3D11WritersTest, ScalarWritersFillTheirOffsetsAndSkipUnchangedValues) {
    // Red is 0xFF and green 0x80, giving 1 and 128 / 255. The top byte is 0, yet the fourth
    // component is written as 1.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetAmbient(0x00FF8000), 0);
    EXPECT_FLOAT_EQ(F(0, CB0_AMBIENT / 4), 1.0f);
    EXPECT_FLOAT_EQ(F(0, CB0_AMBIENT / 4 + 1), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(F(0, CB0_AMBIENT / 4 + 3), 1.0f);
    // Cleared by hand so that a repeated, equal value can be seen to leave the buffer unmarked.
    g_D3D11StandardCBuffers[0]->dirty = 0;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetAmbient(0x00FF8000), 0);
    EXPECT_EQ(g_D3D11StandardCBuffers[0]->dirty, 0);

    ASSERT_EQ(Graphics_D3D11_StateCache_SetFogRange(10.0f, 110.0f), 0);
    // Linear fog as scale and offset: end / (end - start) = 110 / 100 = 1.1, and -1 / (end -
    // start) = -0.01. The fourth float holds e.
    EXPECT_FLOAT_EQ(F(0, CB0_FOG / 4), 1.1f);
    EXPECT_FLOAT_EQ(F(0, CB0_FOG / 4 + 1), -0.01f);
    EXPECT_FLOAT_EQ(F(0, CB0_FOG / 4 + 3), 2.7182817f);

    ASSERT_EQ(Graphics_D3D11_StateCache_SetSpecularEnable(1), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDiffuseColorSource(1), 0);
    EXPECT_FLOAT_EQ(F(1, CB1_SPECULAR_ENABLE / 4), 1.0f);
    EXPECT_FLOAT_EQ(F(1, CB1_DIFFUSE_SOURCE / 4), 1.0f);
    // Choosing the diffuse source must not disturb the neighbouring specular source.
    EXPECT_FLOAT_EQ(F(1, CB1_SPECULAR_SOURCE / 4), 0.0f);

    // -1 is an accepted reference and is divided by 255 like the others, while 256 is out of
    // range.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestRef(-1), 0);
    EXPECT_FLOAT_EQ(F(4, CB4_ALPHA_REF / 4), -1.0f / 255.0f);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetAlphaTestRef(256), -1);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestMode(5), 0);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(g_D3D11StandardCBuffers[4]->systemCopy)[CB4_ALPHA_FUNC / 4], 5);
}

TEST_F(D3D11WritersTest, MatricesGoInAsColumnsAndTheTextureTransformFallsBackToIdentity) {
    // Each element is distinct (r * 4 + c), so a transposed or shifted write shows up as a wrong
    // number.
    MAT44F m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 4 + c);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetWorldMatrix(m), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetViewportMatrix(m), 0);
    for (int r = 0; r < 4; ++r) {
        // Four consecutive floats hold one matrix column: for r = 2 the first column has m[2][0] =
        // 8.
        EXPECT_EQ(F(1, CB1_WORLD / 4 + r), m.m[r][0]);
        EXPECT_EQ(F(1, CB1_WORLD / 4 + 4 + r), m.m[r][1]);
        EXPECT_EQ(F(1, CB1_VIEWPORT / 4 + 12 + r), m.m[r][3]);
    }
    EXPECT_EQ(F(1, CB1_PROJECTION / 4), 0.0f);  // the viewport matrix stays out of the projection rows

    // Neither the kept nor the new flag set: nothing is written.
    g_D3D11StandardCBuffers[2]->dirty = 0;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetTextureTransform(0, &m), 0);
    EXPECT_EQ(g_D3D11StandardCBuffers[2]->dirty, 0);
    // The flag is now set, so the matrix is written; column 1 ends with m[3][1] = 13.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetTextureTransform(1, &m), 0);
    EXPECT_EQ(F(2, CB2_TEXTURE_TRANSFORM / 4 + 4 + 3), m.m[3][1]);
    // The kept flag is 1 and the new one 0, so identity replaces the old transform even though a
    // matrix is passed.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetTextureTransform(0, &m), 0);
    // Only two columns of four floats are checked, hence eight values.
    const float identity[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(F(2, CB2_TEXTURE_TRANSFORM / 4 + i), identity[i]);

    // Without a device the writers refuse.
    win::ID3D11Device* device = g_D3D11.device;
    g_D3D11.device = nullptr;
    EXPECT_EQ(Graphics_D3D11_StateCache_SetWorldMatrix(m), -1);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetAmbient(0), -1);
    // Put back before the fixture tears the device down.
    g_D3D11.device = device;
}
