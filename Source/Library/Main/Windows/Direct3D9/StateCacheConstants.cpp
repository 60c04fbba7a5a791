// The Direct3D 9 state cache's copies of the fixed-function state in the shader constants of the
// engine's base set (set 0), where the base and user shaders read it: transforms, material,
// lights, fog and the ambient colour.
#include "Main/Windows/Direct3D9/StateCache.h"

#include "Main/Windows/Direct3D9/Shader.h"

#include <cmath>

namespace Kovra {

namespace {

// Writes of this file go through here, to set 0 of g_D3D9ShaderConstants. first and count are in
// registers: four floats each for the float kinds, one int32_t each for the bool kinds.
void Write(int kind, int first, const void* values, int count) {
    Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, kind, 0, first, values, count, 1);
}

// The registers of a matrix's columns (the transposed matrix).
void WriteTransposed(int first, const MAT44F& m) {
    // The translation row m[3][0..2] becomes the fourth component of the first three registers, so
    // one dot product of a row vector with a register gives one output component.
    float columns[4][4];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) columns[c][r] = m.m[r][c];
    Write(D3D9_CONST_VERTEX_FLOAT, first, columns, 4);
}

// Row vector times matrix. A w of 1 adds the translation row m[3], a w of 0 leaves it out; out[3]
// then takes the given w back, whatever the fourth column produced.
void Transform(const win::D3DVECTOR& v, float w, const MAT44F& m, float out[4]) {
    const float in[4] = {v.x, v.y, v.z, w};
    for (int j = 0; j < 4; ++j) out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
    out[3] = w;
}

void Color(const win::D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Position and direction registers of light `index` under the view matrix (the direction without
// the translation row).
void LightPlaces(const win::D3DLIGHT9& light, const MAT44F& positionView, const MAT44F& directionView,
                 float out[2][4]) {
    // The w of 1 moves the position by the view's translation; the direction below goes through
    // with w 0.
    Transform(light.Position, 1.0f, positionView, out[0]);
    MAT44F rotation = directionView;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    Transform(light.Direction, 0.0f, rotation, out[1]);
}

void WriteBool(int index, bool value) {
    const int32_t v = value ? 1 : 0;
    Write(D3D9_CONST_VERTEX_BOOL, index, &v, 1);
}

}  // namespace

// Registers 6-9 take the view. Light positions and directions are held in view space, so they are
// recomputed here, while colours and attenuation don't depend on the view and stay. Positions use
// g_Graphics.view.f and directions the argument, so the two agree when the global view already
// holds the same matrix.
int Graphics_D3D9_Const_ViewChanged(const MAT44F& view) {
    WriteTransposed(6, view);
    const D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    for (int i = 0; i < 6; ++i) {
        float places[2][4];
        LightPlaces(c.lights[i], g_Graphics.view.f, view, places);
        // A light has seven registers per block and the first two are its places: light 3 starts
        // at vertex register 14 + 21 = 35. The vertex block holds four lights, the pixel block six
        // (32-73).
        if (i < 4) Write(D3D9_CONST_VERTEX_FLOAT, 14 + 7 * i, places, 2);
        Write(D3D9_CONST_PIXEL_FLOAT, 32 + 7 * i, places, 2);
    }
    return 0;
}

// Registers 2-5 take the product that was sent to the device as its projection.
int Graphics_D3D9_Const_ProjectionChanged(const MAT44F& projection) {
    WriteTransposed(2, projection);
    return 0;
}

int Graphics_D3D9_Const_WorldChanged(const MAT44F& world) {
    WriteTransposed(94, world);
    return 0;
}

// Diffuse, specular and power go to vertex registers 11-13 and pixel registers 2-4. The material's
// ambient and emissive colours are not among them: they enter the products of the light upload,
// which therefore has to run again.
int Graphics_D3D9_Const_MaterialChanged() {
    const win::D3DMATERIAL9& m = g_D3D9Cache.material;
    float r[3][4] = {};
    Color(m.Diffuse, r[0]);
    Color(m.Specular, r[1]);
    r[2][0] = m.Power;
    Write(D3D9_CONST_VERTEX_FLOAT, 11, r, 3);
    Write(D3D9_CONST_PIXEL_FLOAT, 2, r, 3);
    return Graphics_D3D9_Light_UploadConstants();
}

// Register 43 holds the two choices as floats: x for diffuse, y for specular, 1 for the vertex
// colour and 0 for the material.
int Graphics_D3D9_Const_MaterialSourcesChanged() {
    const float r[4] = {g_D3D9Cache.diffuseMaterialSource ? 1.0f : 0.0f,
                        g_D3D9Cache.specularMaterialSource ? 1.0f : 0.0f, 0.0f, 0.0f};
    Write(D3D9_CONST_VERTEX_FLOAT, 43, r, 1);
    return 0;
}

// Bool register 3 is also the fourth one written by Graphics_D3D9_Const_FogModeChanged, so the
// later of the two calls decides its value.
int Graphics_D3D9_Const_FogEnableChanged(int flag) {
    WriteBool(3, flag != 0);
    return 0;
}

int Graphics_D3D9_Const_FogColorChanged(int rgb) {
    // Bits 16-23 are red: 0xFF8000 gives 1.0, 0.502, 0.0, with alpha fixed at 1.
    const float r[4] = {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                        static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
    Write(D3D9_CONST_PIXEL_FLOAT, 8, r, 1);
    return 0;
}

int Graphics_D3D9_Const_FogModeChanged(int mode) {
    if (!g_Graphics.programmableShaders) return 0;
    // One flag per fog mode in D3DFOGMODE numbers (3 linear, 1 exp, 2 exp2), then one for fog of
    // any mode. Mode 3 gives 1, 0, 0, 1.
    const int32_t b[4] = {mode == 3, mode == 1, mode == 2, mode != 0};
    Write(D3D9_CONST_VERTEX_BOOL, 0, b, 4);
    return 0;
}

int Graphics_D3D9_Const_FogRangeChanged() {
    const D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    const float span = c.fogEnd - c.fogStart;
    // Linear fog as x + y * distance: start 100 and end 300 give 1.5 and -0.005, so the factor is
    // 1 at 100, 0.5 at 200 and 0 at 300. An equal start and end would divide by zero and writes 0
    // for both instead.
    const float r[4] = {span != 0.0f ? c.fogEnd / span : 0.0f, span != 0.0f ? -1.0f / span : 0.0f, c.fogDensity,
                        2.718282f};
    Write(D3D9_CONST_VERTEX_FLOAT, 10, r, 1);
    return 0;
}

int Graphics_D3D9_Const_LightEnableChanged(int index, int flag) {
    // Three bools per light from register 4: enabled, point or spot, spot. Light 3 takes 13-15,
    // the last of the 16 bool registers.
    if (g_Graphics.programmableShaders && index < 4) WriteBool(4 + 3 * index, flag != 0);
    // The upload skips disabled lights, so a light just switched on still needs its ambient
    // product written.
    return Graphics_D3D9_Light_UploadConstants();
}

// The index must be 0-255, as the setters check. Lights from 6 up have no registers and stay in
// the cache alone.
int Graphics_D3D9_Const_LightChanged(int index) {
    const win::D3DLIGHT9& light = g_D3D9Cache.lights[index];
    if (index < 6) {
        // The seven registers of a light.
        float r[7][4] = {};
        float places[2][4];
        LightPlaces(light, g_Graphics.view.f, g_Graphics.view.f, places);
        for (int k = 0; k < 4; ++k) r[0][k] = places[0][k], r[1][k] = places[1][k];
        Color(light.Diffuse, r[2]);
        Color(light.Specular, r[3]);
        Color(light.Ambient, r[4]);
        r[5][0] = light.Range * light.Range;
        r[5][1] = light.Falloff;
        r[5][2] = light.Attenuation0;
        r[5][3] = light.Attenuation1;
        // Phi and Theta are full cone angles, hence the halves. With Phi 90 and Theta 60 degrees,
        // outer is 0.707, inner 0.866 and the scale 1 / 0.159 = 6.29, which maps the cosines
        // between the cones to 0-1. Equal cones get 0 in place of a division by zero.
        const float outer = std::cos(light.Phi / 2.0f), inner = std::cos(light.Theta / 2.0f);
        r[6][0] = light.Attenuation2;
        r[6][1] = outer;
        r[6][2] = inner != outer ? 1.0f / (inner - outer) : 0.0f;
        Write(D3D9_CONST_PIXEL_FLOAT, 32 + 7 * index, r, 7);
        if (index < 4) {
            Write(D3D9_CONST_VERTEX_FLOAT, 14 + 7 * index, r, 7);
            // A second, shorter pixel block holds diffuse, specular and ambient alone, three
            // registers per light: light 1 has 12-14.
            Write(D3D9_CONST_PIXEL_FLOAT, 9 + 3 * index, r[2], 3);
        }
    }
    if (index < 4) {
        WriteBool(5 + 3 * index, light.Type == 1 || light.Type == 2);  // point or spot
        WriteBool(6 + 3 * index, light.Type == 2);
    }
    // The ambient registers hold the light's raw colour at this point; for an enabled light the
    // upload replaces it with the product with the material.
    return Graphics_D3D9_Light_UploadConstants();
}

// Has to run after a change of the material, a light, a light's enable flag or the global ambient,
// since each feeds these products. The register numbers are the ambient slots of the blocks in
// Graphics_D3D9_Const_LightChanged: 14 + 4, 9 + 2 and 32 + 4.
int Graphics_D3D9_Light_UploadConstants() {
    const D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    const win::D3DCOLORVALUE& a = c.material.Ambient;
    for (int i = 0; i <= c.highestLight && i < 256; ++i) {
        if (!c.lightEnable[i]) continue;
        const win::D3DCOLORVALUE& l = c.lights[i].Ambient;
        const float r[4] = {l.r * a.r, l.g * a.g, l.b * a.b, l.a * a.a};
        if (i < 4) {
            Write(D3D9_CONST_VERTEX_FLOAT, 18 + 7 * i, r, 1);
            Write(D3D9_CONST_PIXEL_FLOAT, 11 + 3 * i, r, 1);
        }
        if (i < 6) Write(D3D9_CONST_PIXEL_FLOAT, 36 + 7 * i, r, 1);
    }
    const win::D3DCOLORVALUE& e = c.material.Emissive;
    const float* g = c.ambient;
    // The part that needs no light: global ambient times material ambient, plus emissive. Ambient
    // 0.5, material 0.4 and emissive 0.1 give 0.3.
    const float global[4] = {g[0] * a.r + e.r, g[1] * a.g + e.g, g[2] * a.b + e.b, g[3] * a.a + e.a};
    Write(D3D9_CONST_VERTEX_FLOAT, 1, global, 1);
    Write(D3D9_CONST_PIXEL_FLOAT, 1, global, 1);
    return 0;
}

int Graphics_D3D9_Const_StageDefaults() {
    const float vertex[4] = {0.0f, 1.0f, 0.0f, 0.0f}, pixel[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Write(D3D9_CONST_VERTEX_FLOAT, 0, vertex, 1);
    Write(D3D9_CONST_PIXEL_FLOAT, 0, pixel, 1);
    return 0;
}

void Graphics_D3D9_Const_SendAll() {
    // Indexed by kind, so the order must follow the kinds' numbers. 256 and 224 are the float
    // registers of shader model 3 vertex and pixel shaders, 16 the integer and bool ones.
    static const int kCounts[6] = {256, 16, 16, 224, 16, 16};
    for (int kind = 0; kind < 6; ++kind)
        Graphics_D3D9_ShaderConst_Upload(&g_D3D9ShaderConstants, kind, 0, nullptr, kCounts[kind]);
}

}  // namespace Kovra
