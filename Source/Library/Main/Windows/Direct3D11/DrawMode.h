// The Direct3D 11 renderer's draw mode: the fixed-function draw settings (blend mode, alpha test,
// texture and blend texture with its parameters) kept by their setters, their translation into
// a blend preset, the in-shader alpha test, the factor colour, the texture views and one base
// pixel shader, and the packed vertex colour.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include <cstdint>

namespace Kovra {

struct D3D11_DRAW_MODE {
    int useTextureAlpha;   // the texture's alpha is blended
    int alphaThreshold;    // the texture's alpha is tested against 16 instead
    int alphaTestMode;     // D3D11 comparison 1..8, or -1 for the default
    int alphaTestRef;      // 0..255
    int blendMode;         // BLENDING_*, 0..22
    int drawModeChanged;
    int textureChanged;
    int ignoreTextureColor;
    int blendTextureType;  // 0 crossfade, 1 wipe, 2 alpha mask
    int crossfadeParam;
    int wipeBorderParam, wipeBorderRange;
    float blendTextureWidth, blendTextureHeight;
    float blendTextureRcpWidth, blendTextureRcpHeight;
    win::ID3D11Texture2D* texture;
    win::ID3D11ShaderResourceView* textureView;
    win::ID3D11Texture2D* blendTexture;
    win::ID3D11ShaderResourceView* blendTextureView;
    // Left by the translation: the batch's 2D vertex kind (0 untextured, 1 textured, 2 with a
    // blend texture), its draw-nothing flag, and the alpha-check bit for the 3D shader choice.
    int vertexKind;
    int drawNothing;
    int alphaCheck;
    // The draw flag word that the draw preparation applied last.
    int lastDrawFlags;
};
extern D3D11_DRAW_MODE g_D3D11DrawMode;

// What the translation makes of a draw mode, before anything is sent.
struct D3D11_PIXEL_SELECTION {
    int preset;         // blend preset row 0..22
    int kind;           // colour-operation kind of the preset row
    int vertexKind;     // 0, 1, 2
    int drawNothing;
    int alphaCheck;
    int alphaTestMode;  // 5 (GREATER) with reference -1 when there is no test
    int alphaTestRef;
    int hasFactor;
    float factor[4];
    int textured;       // the shader index is into the textured table (else the untextured one)
    int shaderIndex;
    int viewCount;      // texture views sent from slot 0: 0, 1 or 2
};

// The translation of `mode` for a draw target with (without) an alpha channel and depth testing
// on (off); fills `out`.
void Graphics_D3D11_DrawMode_Compute(const D3D11_DRAW_MODE& mode, int targetHasAlpha, int depthEnabled,
                                     D3D11_PIXEL_SELECTION* out);
// The scale and offset that the wipe shaders read for a border range above 1.
void Graphics_D3D11_DrawMode_WipeScaleOffset(int range, int border, float* scale, float* offset);

// The draw-mode setters: -1 without a device; 0 at once for an unchanged value unless forced;
// else the batch is flushed (not by the texture setters while forced), the value stored and the
// draw-mode-changed flag set.
int Graphics_D3D11_DrawMode_SetBlendMode(int blendMode, int alphaThreshold, int useTextureAlpha);
int Graphics_D3D11_DrawMode_SetAlphaTest(int mode, int reference);
int Graphics_D3D11_DrawMode_SetIgnoreTextureColor(int flag);
// Sets the texture-changed flag; the draw-mode-changed flag only when a texture appears or goes.
int Graphics_D3D11_DrawMode_SetTexture(win::ID3D11Texture2D* texture, win::ID3D11ShaderResourceView* view);
int Graphics_D3D11_DrawMode_SetBlendTexture(win::ID3D11Texture2D* texture, win::ID3D11ShaderResourceView* view, int width,
                                            int height);
// type 0: params[0] crossfade; type 1: params[0] border, params[1] range; type 2: none.
int Graphics_D3D11_DrawMode_SetBlendTextureParams(int type, const int* params);

// Sends the translation of the kept draw mode: texture views, alpha test and factor colour
// (CB4), blend preset and base pixel shader; the batch takes the vertex kind (its write position
// back at the start) and the draw-nothing flag. 0, -1 without a device.
int Graphics_D3D11_DrawMode_SelectPixelShader();

// The vertex colour of the current draw settings: bright colour red, green, blue; alpha the blend
// parameter in a blend mode other than REPLACE, else 255; 0xAARRGGBB when vertex colours are read
// blue first, else 0xAABBGGRR.
uint32_t Graphics_D3D11_DrawColor_PackVertexColor();

}  // namespace Kovra
