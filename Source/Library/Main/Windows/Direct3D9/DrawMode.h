// The Direct3D 9 renderer's draw mode: the draw settings the draw preparation hands over (blend
// mode, textures, blend texture, alpha tests, colour flags), the blend preset table, the table of
// fixed-function stage records, and the application that turns them into device state, sending
// only what differs from the values last sent.
#pragma once

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <cstdint>

namespace Kovra {

// Texture-stage operations, arguments and compare functions, with Direct3D 9's numbers.
namespace d3d9 {
constexpr int TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4, TOP_MODULATE2X = 5,
              TOP_MODULATE4X = 6, TOP_ADD = 7, TOP_SUBTRACT = 10, TOP_BLENDDIFFUSEALPHA = 12,
              TOP_BLENDFACTORALPHA = 14, TOP_BLENDCURRENTALPHA = 16;
constexpr int TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_SPECULAR = 4, TA_TEMP = 5,
              TA_COMPLEMENT = 0x10, TA_ALPHAREPLICATE = 0x20;
constexpr int CMP_EQUAL = 3, CMP_GREATER = 5, CMP_GREATEREQUAL = 7, CMP_ALWAYS = 8;
constexpr int BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRCCOLOR = 3, BLEND_SRCALPHA = 5, BLEND_INVSRCALPHA = 6,
              BLEND_INVDESTCOLOR = 10;
constexpr int BLENDOP_ADD = 1, BLENDOP_REVSUBTRACT = 3;
}  // namespace d3d9

struct D3D9_DRAW_MODE {
    uint32_t drawFlags;  // the draw preparation's remembered flag word
    int changed;
    int textureAlpha;    // the texture's alpha decides transparency
    int alphaThreshold;  // alpha 16 or less is not drawn
    int alphaTestFunc;   // the user's D3DCMPFUNC, or -1
    int alphaTestRef;
    int blendMode;  // 0..22
    int blendDirty, textureDirty;
    int ignoreTextureColor;
    int useDrawColor, useVertexAlpha;
    int blendTextureType;  // 0 cross-fade, 1 dissolve, 2 alpha mask
    int crossFadeRatio;
    int dissolveThreshold, dissolveRange;
    int blendTextureWidth, blendTextureHeight;
    float blendTextureInvWidth, blendTextureInvHeight;
    win::IDirect3DTexture9* texture;
    win::IDirect3DTexture9* blendTexture;
    int force;
};
extern D3D9_DRAW_MODE g_D3D9DrawMode;

// One texture stage; -1 in a field: not sent. `texture` is a device texture, or a graph or shadow-map
// handle when the application is asked to resolve, or (in a stage record's first entry) the stage
// count.
struct D3D9_STAGE_ENTRY {
    intptr_t texture;
    int texCoordIndex;
    int resultTemp;
    int16_t alphaArg1, alphaArg2, alphaOp;
    int16_t colorArg1, colorArg2, colorOp;
};

// A complete set-up. -1 in the blend values (SRCBLEND .. BLENDOPALPHA) means not sent.
struct D3D9_STAGE_SETUP {
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaBlendEnable;
    uint32_t textureFactor;
    int srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    uint32_t stageCount;
    D3D9_STAGE_ENTRY stages[16];
};

struct D3D9_BLENDPRESET {
    int destBlend, srcBlend;
    int type;  // colour-operation type 0..6
    int blendOp;
    int blendEnable;
    int blendAlphaTest;  // with blending on, a single-texture draw tests alpha > 0
    int unused;
};
extern const D3D9_BLENDPRESET g_D3D9BlendPresets[23];

// The stage record of [type 0..6][blend-texture slot 0..3][use-draw-colour][use-vertex-alpha]
// [alpha kind 0..2] (the stage count in stages[0].texture), and the untextured mode-3 record.
constexpr int D3D9_STAGE_RECORD_COUNT = 7 * 4 * 2 * 2 * 3;
struct D3D9_STAGE_RECORD {
    D3D9_STAGE_ENTRY stages[16];
};
const D3D9_STAGE_RECORD& Graphics_D3D9_StageRecord(int type, int slot, int useDrawColor, int useVertexAlpha,
                                                   int alphaKind);
const D3D9_STAGE_RECORD& Graphics_D3D9_StageRecordMode3();
// The untextured record of a colour type; types 3 and 6 read a white texture on stage 0.
const D3D9_STAGE_RECORD& Graphics_D3D9_UntexturedRecord(int type);
// The colour arguments of a record as the ignore-texture-colour flag changes them, by
// blend-texture slot (imageStage: the dissolve's stage of the image texture).
void Graphics_D3D9_IgnoreTextureColor(D3D9_STAGE_ENTRY* stages, uint32_t count, int slot, int imageStage);

// The values last sent for the render states, stages and pixel shader the application touches
// (the texture-coordinate index, the result register and the stages in use are kept in
// g_D3D9Cache).
struct D3D9_BLEND_STATE_CACHE {
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaBlendEnable;
    uint32_t textureFactor;
    int srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    float textureFactorConstant[4];  // pixel constant c5
    win::IDirect3DTexture9* textures[16];
    int alphaArg1[16], alphaArg2[16], alphaOp[16], colorArg1[16], colorArg2[16], colorOp[16];
    win::IDirect3DPixelShader9* pixelShader;
    int keepPixelShader;  // 1: the pixel shader bound is the application's own choice
};
extern D3D9_BLEND_STATE_CACHE g_D3D9BlendCache;
// The cache as at a new device (every later value differs from it, so the first is sent), and
// the draw mode cleared.
void Graphics_D3D9_DrawMode_Reset();

// The base pixel shaders: 14 untextured (type x 2 + alpha-channel flag) and 224 textured
// ((((slot x 7 + type) x 2 + ignore colour) x 2 + ignore texture alpha) x 2 + alpha-channel flag).
struct D3D9_BASE_SHADERS {
    win::IDirect3DPixelShader9* untextured[14];
    win::IDirect3DPixelShader9* textured[224];
    win::IDirect3DPixelShader9* maskBlend;
};
extern D3D9_BASE_SHADERS g_D3D9BaseShaders;
constexpr int Graphics_D3D9_TexturedShaderIndex(int slot, int type, int ignoreColor, int ignoreTextureAlpha,
                                                int alphaChannel) {
    return (((slot * 7 + type) * 2 + ignoreColor) * 2 + ignoreTextureAlpha) * 2 + alphaChannel;
}

// Applies a set-up, or (setup null) the draw mode. textureOnly: leave the stage operations and the
// pixel shader; resolve: the stage texture fields are graph or shadow-map handles; shaders: the
// base-shader road may be taken (when the graphics core reports programmable shaders). 0; -1
// without a device, and -1 when no set-up is given and nothing is dirty.
int Graphics_D3D9_ApplyBlendAndTextureStages(const D3D9_STAGE_SETUP* setup, int textureOnly, int resolve,
                                             int shaders);

// The draw-mode setters: they record and mark dirty, flushing the batch before a change. 0, or
// -1 without a device.
int Graphics_D3D9_DrawMode_SetTexture(win::IDirect3DTexture9* texture);
int Graphics_D3D9_DrawMode_SetBlendTexture(win::IDirect3DTexture9* texture, int width, int height);
// Type 0: params[0] the cross-fade ratio; type 1: params[0] threshold, params[1] range; type 2: none.
int Graphics_D3D9_DrawMode_SetBlendTextureParams(int type, const int* params);
int Graphics_D3D9_DrawMode_SetAlphaTest(int func, int ref);
int Graphics_D3D9_DrawMode_SetBlendMode(int mode, int alphaThreshold, int textureAlpha);
int Graphics_D3D9_DrawMode_SetIgnoreTextureColor(int flag);
int Graphics_D3D9_DrawMode_SetUseVertexAlpha(int flag);
int Graphics_D3D9_DrawMode_SetUseDrawColor(int flag);

}  // namespace Kovra
