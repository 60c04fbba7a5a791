// The state cache's writers of shader constants: lights, material, ambient, fog, the matrices,
// the texture transform, the 3D switches and the alpha test and factor colour, each into the
// system copy of its standard constant buffer, which the next draw uploads.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include <cmath>
#include <cstring>

namespace Kovra {

namespace {

D3D11_DEVICE_STATE_CACHE& C() { return g_D3D11StateCache; }
// The entry can be null, so writers test it before use. Most setters still update the kept value
// in that case and return 0.
D3D11_CBUFFER* CB(int n) { return g_D3D11StandardCBuffers[n]; }

// Writes the first `columns` columns of an engine matrix (row vectors) as float4 rows.
void WriteColumns(D3D11_CBUFFER* buffer, int offset, const MAT44F& m, int columns) {
    // With row vectors, component c of a transformed vector is its dot product with column c, so
    // each column goes out as one 16-byte float4. Three columns fill 48 bytes and drop the fourth,
    // which is 0, 0, 0, 1 for an affine matrix.
    if (!buffer) return;
    for (int c = 0; c < columns; ++c) {
        const float column[4] = {m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]};
        Graphics_D3D11_CBuffer_WriteFloats(buffer, offset + 16 * c, column, 4);
    }
}

// Steps 1-3 of a setter (see Direct3D11/StateCache.cpp): -1, 1 for nothing to do, else 0.
int Begin(bool same) {
    // The device test comes first, so even an unchanged value gives -1 without a device. The flush
    // comes last and only for a real or forced change: vertices already batched must be drawn with
    // the old state, so callers store the new value only after a 0 from here.
    if (!D3D11Api_Device_Exists()) return -1;
    if (same && !C().force) return 1;
    Graphics_Device_FlushVertices(0);
    return 0;
}
// Shared body of the CB1 switches. The kept value stays an integer for the comparison, while the
// constant buffer receives 1.0 or 0.0.
template <class T>
int SetFlagFloat(T& kept, T value, int cb, int offset) {
    const int begin = Begin(kept == value);
    if (begin) return begin < 0 ? -1 : 0;
    kept = value;
    const float f = value ? 1.0f : 0.0f;
    if (CB(cb)) Graphics_D3D11_CBuffer_WriteFloats(CB(cb), offset, &f, 1);
    C().changed = 1;
    return 0;
}

// The view-space position, direction and the cone of one light into its CB0 block.
void WriteLightBlock(int index, const MAT44F& v) {
    // The kept light stays in its original space and only the transformed copy goes to the buffer,
    // so the block can be rebuilt for each new view without accumulating error. The ambient slot
    // at base + 80 is left alone, since it depends on the material and is filled by
    // RefreshLightColors.
    D3D11_CBUFFER* cb0 = CB(0);
    if (!cb0) return;
    const LIGHT_PARAMS& l = C().lights[index];
    const int base = CB0_LIGHT_STRIDE * index;
    Graphics_D3D11_CBuffer_WriteInt(cb0, base, l.type);
    const VEC3F& p = l.position;
    const VEC3F& d = l.direction;
    // A position is a point, so the translation row m[3] is added; the direction below leaves it
    // out and is only rotated and scaled. The spare fourth components carry the squared range (10
    // is stored as 100) and the falloff.
    const float position[4] = {p.x * v.m[0][0] + p.y * v.m[1][0] + p.z * v.m[2][0] + v.m[3][0],
                               p.x * v.m[0][1] + p.y * v.m[1][1] + p.z * v.m[2][1] + v.m[3][1],
                               p.x * v.m[0][2] + p.y * v.m[1][2] + p.z * v.m[2][2] + v.m[3][2], l.range * l.range};
    const float direction[4] = {d.x * v.m[0][0] + d.y * v.m[1][0] + d.z * v.m[2][0],
                                d.x * v.m[0][1] + d.y * v.m[1][1] + d.z * v.m[2][1],
                                d.x * v.m[0][2] + d.y * v.m[1][2] + d.z * v.m[2][2], l.falloff};
    // phi and theta are full cone angles in radians, halved to measure from the axis. The
    // reciprocal below scales a cosine between the two cone edges to 0..1: with phi 90 and theta
    // 60 degrees the cosines are 0.7071 and 0.8660, giving about 6.29.
    const float cosPhi = std::cos(l.phi / 2.0f), cosTheta = std::cos(l.theta / 2.0f);
    const float diffuse[4] = {l.diffuse.red, l.diffuse.green, l.diffuse.blue, cosPhi};
    const float specular[4] = {l.specular.red, l.specular.green, l.specular.blue, 1.0f / (cosTheta - cosPhi)};
    const float attenuation[3] = {l.attenuation0, l.attenuation1, l.attenuation2};
    Graphics_D3D11_CBuffer_WriteFloats(cb0, base + 16, position, 4);
    Graphics_D3D11_CBuffer_WriteFloats(cb0, base + 32, direction, 4);
    Graphics_D3D11_CBuffer_WriteFloats(cb0, base + 48, diffuse, 4);
    Graphics_D3D11_CBuffer_WriteFloats(cb0, base + 64, specular, 4);
    Graphics_D3D11_CBuffer_WriteFloats(cb0, base + 96, attenuation, 3);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lights and material

D3D11_CBUFFER* Graphics_D3D11_StateCache_RefreshLightColors() {
    // Recomputes what depends on both lights and material, so it has to run after a change to
    // either. LightEnable, SetLight and SetMaterial each call it once their new value is kept.
    if (!D3D11Api_Device_Exists() || !CB(0)) return nullptr;
    D3D11_DEVICE_STATE_CACHE& c = C();
    const MATERIAL_PARAMS& m = c.material;
    for (int i = 0; i <= c.highestLight && i < D3D11_LIGHT_COUNT; ++i) {
        // A disabled light keeps its old product in the buffer, which is why enabling one must
        // come back through here. The test is also needed for light 0, as highestLight is 0 when
        // no light is on.
        if (!c.lightEnabled[i]) continue;
        const FLOAT_COLOR& a = c.lights[i].ambient;
        const float ambient[4] = {a.red * m.ambient.red, a.green * m.ambient.green, a.blue * m.ambient.blue,
                                  a.alpha * m.ambient.alpha};
        Graphics_D3D11_CBuffer_WriteFloats(CB(0), CB0_LIGHT_STRIDE * i + 80, ambient, 4);
    }
    const float* g = c.globalAmbient;
    const float combined[4] = {m.ambient.red * g[0] + m.emissive.red, m.ambient.green * g[1] + m.emissive.green,
                               m.ambient.blue * g[2] + m.emissive.blue, m.ambient.alpha * g[3] + m.emissive.alpha};
    Graphics_D3D11_CBuffer_WriteFloats(CB(0), CB0_MATERIAL_AMBIENT_EMISSIVE, combined, 4);
    return CB(0);
}

int Graphics_D3D11_StateCache_LightEnable(int index, int flag) {
    if (index < 0 || index >= D3D11_LIGHT_COUNT) return -1;
    D3D11_DEVICE_STATE_CACHE& c = C();
    const int value = flag ? 1 : 0;
    const int begin = Begin(c.lightEnabled[index] == value);
    if (begin) return begin < 0 ? -1 : 0;
    c.lightEnabled[index] = value;
    if (value && index > c.highestLight) c.highestLight = index;
    // Only switching off the highest light can lower the bound. With 0, 2 and 5 on, switching off
    // 5 walks past 4 and 3 and stops at 2. The walk ends at 0 without testing that light, and
    // switching off light 0 gives -1, which is raised to 0.
    if (!value && index == c.highestLight) {
        int next = index - 1;
        while (next > 0 && !c.lightEnabled[next]) --next;
        c.highestLight = next < 0 ? 0 : next;
    }
    Graphics_D3D11_StateCache_RefreshLightColors();
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetLight(int index, const LIGHT_PARAMS& light) {
    if (index < 0 || index >= D3D11_LIGHT_COUNT) return -1;
    D3D11_DEVICE_STATE_CACHE& c = C();
    // The comparison is by bytes, so 0.0 and -0.0 count as different; that costs a flush and a
    // rewrite.
    const int begin = Begin(std::memcmp(&c.lights[index], &light, sizeof light) == 0);
    if (begin) return begin < 0 ? -1 : 0;
    c.lights[index] = light;
    // Uses the graphics core's current view. When that view changes later, SetViewMatrix rewrites
    // the block from the kept light.
    WriteLightBlock(index, g_Graphics.view.f);
    Graphics_D3D11_StateCache_RefreshLightColors();
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetMaterial(const MATERIAL_PARAMS& material) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    const int begin = Begin(std::memcmp(&c.material, &material, sizeof material) == 0);
    if (begin) return begin < 0 ? -1 : 0;
    c.material = material;
    if (D3D11_CBUFFER* cb0 = CB(0)) {
        const FLOAT_COLOR& d = material.diffuse;
        const FLOAT_COLOR& s = material.specular;
        const float diffuse[4] = {d.red, d.green, d.blue, d.alpha}, specular[4] = {s.red, s.green, s.blue, s.alpha};
        // Zero and negative powers reach the buffer as a tiny positive exponent. The kept material
        // holds the caller's own value, so passing the same material again still compares equal.
        const float power = material.power < 1e-11f ? 1e-11f : material.power;
        Graphics_D3D11_CBuffer_WriteFloats(cb0, CB0_MATERIAL_DIFFUSE, diffuse, 4);
        Graphics_D3D11_CBuffer_WriteFloats(cb0, CB0_MATERIAL_SPECULAR, specular, 4);
        Graphics_D3D11_CBuffer_WriteFloats(cb0, CB0_MATERIAL_POWER, &power, 1);
    }
    Graphics_D3D11_StateCache_RefreshLightColors();
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetAmbient(uint32_t rgb) {
    const int begin = Begin(C().ambientColor == rgb);
    if (begin) return begin < 0 ? -1 : 0;
    C().ambientColor = rgb;
    // Unpacks 0x00RRGGBB into 0..1 floats with alpha fixed at 1: 0x00FF8000 becomes 1.0, 0.502,
    // 0.0, 1.0. The top byte does not reach the buffer but does take part in the comparison above.
    const float ambient[4] = {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                              static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
                              1.0f};
    if (CB(0)) Graphics_D3D11_CBuffer_WriteFloats(CB(0), CB0_AMBIENT, ambient, 4);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetLighting(int flag) {
    const int value = flag ? 1 : 0;
    const int begin = Begin(C().lighting == value);
    if (begin) return begin < 0 ? -1 : 0;
    // No constant is written here; the switch is only recorded in the cache and marked as changed.
    C().lighting = value;
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetSpecularEnable(int flag) {
    return SetFlagFloat(C().specularEnable, flag ? 1 : 0, 1, CB1_SPECULAR_ENABLE);
}
int Graphics_D3D11_StateCache_SetDiffuseColorSource(int flag) {
    return SetFlagFloat(C().diffuseFromVertex, flag ? 1 : 0, 1, CB1_DIFFUSE_SOURCE);
}
int Graphics_D3D11_StateCache_SetSpecularColorSource(int flag) {
    return SetFlagFloat(C().specularFromVertex, flag ? 1 : 0, 1, CB1_SPECULAR_SOURCE);
}

// ---------------------------------------------------------------------------------------------
// Fog

int Graphics_D3D11_StateCache_WriteFogConstants() {
    if (!CB(0)) return 0;
    const D3D11_DEVICE_STATE_CACHE& c = C();
    // The first two values turn linear fog into one multiply and add, (end - distance) / range.
    // For start 100 and end 300 they are 1.5 and -0.005, which gives 1 at distance 100 and 0 at
    // 300.
    const float range = c.fogEnd - c.fogStart;
    const float fog[4] = {c.fogEnd / range, -1.0f / range, c.fogDensity, 2.7182817f};
    Graphics_D3D11_CBuffer_WriteFloats(CB(0), CB0_FOG, fog, 4);
    return 0;
}

int Graphics_D3D11_StateCache_SetFogOn(int flag) {
    const int value = flag ? 1 : 0;
    const int begin = Begin(C().fogOn == value);
    if (begin) return begin < 0 ? -1 : 0;
    C().fogOn = value;
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    // Unlike the setters built on Begin, this flushes before comparing, so a call with unchanged
    // values still ends the current batch.
    Graphics_Device_FlushVertices(0);
    if (c.fogStart == start && c.fogEnd == end && !c.force) return 0;
    c.fogStart = start;
    c.fogEnd = end;
    Graphics_D3D11_StateCache_WriteFogConstants();
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogRange(float start, float end) {
    // The result is dropped, so callers get 0 even without a device.
    Graphics_D3D11_StateCache_SetFogStartEnd(start, end);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Matrices

int Graphics_D3D11_StateCache_SetViewMatrix(const MAT44F& view) {
    if (!D3D11Api_Device_Exists()) return -1;
    // Light blocks hold view-space data, so all of them are rebuilt, the disabled ones too;
    // LightEnable can then switch a light on without transforming it. Nothing is flushed here, so
    // vertices still batched would be drawn with the new view unless the caller flushes first.
    for (int i = 0; i < D3D11_LIGHT_COUNT; ++i) WriteLightBlock(i, view);
    WriteColumns(CB(1), CB1_VIEW, view, 3);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT44F& world) {
    if (!D3D11Api_Device_Exists()) return -1;
    WriteColumns(CB(1), CB1_WORLD, world, 3);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetViewportMatrix(const MAT44F& matrix) {
    if (!D3D11Api_Device_Exists()) return -1;
    WriteColumns(CB(1), CB1_VIEWPORT, matrix, 4);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_WriteProjectionConstants(const MAT44F& matrix) {
    if (!D3D11Api_Device_Exists()) return -1;
    // All four columns are needed, because a perspective projection produces its w from the last
    // one.
    WriteColumns(CB(1), CB1_PROJECTION, matrix, 4);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetProjectionMatrix() {
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    MAT44F projectionViewport{}, product{};
    // With row vectors the leftmost matrix applies first: projection, then the user viewport, then
    // the inverse of the draw-area viewport. When both viewports are equal they cancel and the
    // plain projection remains. The three matrices in g_Graphics must be up to date before the
    // call.
    Math_Matrix_MultiplyF(&projectionViewport, &g_Graphics.projection.f, &g_Graphics.viewport.f);
    Math_Matrix_MultiplyF(&product, &projectionViewport, &g_Graphics.drawAreaViewportInverse.f);
    return Graphics_D3D11_StateCache_WriteProjectionConstants(product);
}

int Graphics_D3D11_StateCache_WriteTextureTransform() {
    WriteColumns(CB(2), CB2_TEXTURE_TRANSFORM, C().textureTransform, 2);
    return 0;
}

int Graphics_D3D11_StateCache_SetTextureTransform(int use, const MAT44F* matrix) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    const int value = use == 1 ? 1 : 0;
    // Only a repeated "off" is skipped. An active transform is flushed and written again on each
    // call, even with the same matrix. Values of `use` other than 1 count as off.
    if (!c.textureTransformUse && !value && !c.force) return 0;
    Graphics_Device_FlushVertices(0);
    c.textureTransformUse = value;
    // A null matrix with `use` 1 still records the transform as in use, but with identity.
    if (value && matrix) {
        c.textureTransform = *matrix;
    } else {
        c.textureTransform = MAT44F{};
        for (int i = 0; i < 4; ++i) c.textureTransform.m[i][i] = 1.0f;
    }
    Graphics_D3D11_StateCache_WriteTextureTransform();
    c.changed = 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Alpha test and factor colour

int Graphics_D3D11_StateCache_SetAlphaTestMode(int mode) {
    const int begin = Begin(C().alphaTestMode == mode);
    if (begin) return begin < 0 ? -1 : 0;
    C().alphaTestMode = mode;
    if (CB(4)) Graphics_D3D11_CBuffer_WriteInt(CB(4), CB4_ALPHA_FUNC, mode);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference) {
    if (reference < -1 || reference > 255) return -1;
    const int begin = Begin(C().alphaTestRef == reference);
    if (begin) return begin < 0 ? -1 : 0;
    C().alphaTestRef = reference;
    // The reference is scaled to the 0..1 range of a colour: 128 becomes about 0.502. The -1 for
    // none becomes about -0.004, below any alpha from 0 up.
    const float value = static_cast<float>(reference) / 255.0f;
    if (CB(4)) Graphics_D3D11_CBuffer_WriteFloats(CB(4), CB4_ALPHA_REF, &value, 1);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFactorColor(const float rgba[4]) {
    // Reads 16 bytes from `rgba`, so the caller must pass four valid floats.
    const int begin = Begin(std::memcmp(C().factorColor, rgba, sizeof C().factorColor) == 0);
    if (begin) return begin < 0 ? -1 : 0;
    std::memcpy(C().factorColor, rgba, sizeof C().factorColor);
    if (CB(4)) Graphics_D3D11_CBuffer_WriteFloats(CB(4), CB4_FACTOR_COLOR, rgba, 4);
    C().changed = 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Apply before a draw

int Graphics_D3D11_StateCache_ApplyPendingObjects() {
    // The results of the four families are ignored, so a failed creation stops neither the other
    // families nor the constant upload, and the caller still gets 0.
    Graphics_D3D11_SamplerStates_Apply();
    Graphics_D3D11_RasterizerState_Apply();
    Graphics_D3D11_DepthStencilState_Apply();
    Graphics_D3D11_BlendState_Apply();
    // The writers above only change system copies; this loop is where those values reach the
    // device, so it must run after the last setter and before the draw.
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers) Graphics_D3D11_CBuffer_FlushToDevice(buffer);
    return 0;
}

}  // namespace Kovra
