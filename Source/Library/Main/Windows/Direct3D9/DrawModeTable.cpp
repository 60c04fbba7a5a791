// The Direct3D 9 draw mode's constant tables: the 23 blend presets and the 336 fixed-function
// stage records, generated once from one description of what each colour type, blend-texture
// slot, colour flag and alpha kind does.
#include "Main/Windows/Direct3D9/DrawMode.h"

namespace Kovra {

using namespace d3d9;

// DESTBLEND, SRCBLEND, type, BLENDOP, blending on, blend alpha test, (unused).
const D3D9_BLENDPRESET g_D3D9BlendPresets[23] = {
    {-1, -1, 0, BLENDOP_ADD, 0, 1, 0},                                  // 0 no blending
    {BLEND_INVSRCALPHA, BLEND_SRCALPHA, 0, BLENDOP_ADD, 1, 1, 0},       // 1 alpha blend
    {BLEND_ONE, BLEND_SRCALPHA, 0, BLENDOP_ADD, 1, 1, 0},               // 2 add
    {BLEND_ZERO, BLEND_INVDESTCOLOR, 0, BLENDOP_ADD, 1, 1, 0},          // 3 subtraction's inversion step
    {BLEND_SRCCOLOR, BLEND_ZERO, 0, BLENDOP_ADD, 1, 0, 0},              // 4 multiply
    {BLEND_ONE, BLEND_SRCALPHA, 0, BLENDOP_ADD, 1, 1, 0},               // 5 add
    {-1, -1, 0, BLENDOP_ADD, 0, 1, 0},                                  // 6 no blending
    {-1, -1, 0, BLENDOP_ADD, 0, 1, 0},                                  // 7 no blending
    {BLEND_ONE, BLEND_ZERO, 0, BLENDOP_ADD, 1, 0, 0},                   // 8 destination kept
    {BLEND_ZERO, BLEND_INVDESTCOLOR, 0, BLENDOP_ADD, 1, 0, 0},          // 9 source x (1 - destination)
    {BLEND_INVSRCALPHA, BLEND_SRCALPHA, 2, BLENDOP_ADD, 1, 1, 0},       // 10 alpha blend, inverted colour
    {BLEND_SRCCOLOR, BLEND_ZERO, 1, BLENDOP_ADD, 1, 1, 0},              // 11 multiply, faded to white
    {BLEND_INVSRCALPHA, BLEND_SRCALPHA, 3, BLENDOP_ADD, 1, 1, 0},       // 12 alpha blend, colour x 4
    {BLEND_ONE, BLEND_SRCALPHA, 3, BLENDOP_ADD, 1, 1, 0},               // 13 add, colour x 4
    {BLEND_ZERO, BLEND_ONE, 0, BLENDOP_ADD, 1, 0, 0},                   // 14 replace with blending on
    {BLEND_INVSRCALPHA, BLEND_ONE, 0, BLENDOP_ADD, 1, 0, 0},            // 15 add over dest x (1 - alpha)
    {BLEND_ONE, BLEND_SRCALPHA, 0, BLENDOP_REVSUBTRACT, 1, 1, 0},       // 16 subtract
    {BLEND_INVSRCALPHA, BLEND_ONE, 4, BLENDOP_ADD, 1, 1, 0},            // 17 premultiplied alpha blend
    {BLEND_ONE, BLEND_ONE, 4, BLENDOP_ADD, 1, 1, 0},                    // 18 premultiplied add
    {BLEND_ONE, BLEND_ONE, 4, BLENDOP_REVSUBTRACT, 1, 1, 0},            // 19 premultiplied subtract
    {BLEND_INVSRCALPHA, BLEND_ONE, 5, BLENDOP_ADD, 1, 1, 0},            // 20 premultiplied, inverted
    {BLEND_INVSRCALPHA, BLEND_ONE, 6, BLENDOP_ADD, 1, 1, 0},            // 21 premultiplied, colour x 4
    {BLEND_ONE, BLEND_ONE, 6, BLENDOP_ADD, 1, 1, 0},                    // 22 premultiplied add, colour x 4
};

namespace {

struct Op {
    int op, arg1, arg2;
};
Op Sel1(int a) { return {TOP_SELECTARG1, a, TA_CURRENT}; }
Op Sel2(int a) { return {TOP_SELECTARG2, TA_CURRENT, a}; }
Op Mod(int a, int b) { return {TOP_MODULATE, a, b}; }
Op Mod4(int a, int b) { return {TOP_MODULATE4X, a, b}; }

constexpr D3D9_STAGE_ENTRY kUnsent = {0, -1, -1, -1, -1, -1, -1, -1, -1};

// Builds one record stage by stage, then closes it with the disabling entry.
struct Builder {
    D3D9_STAGE_RECORD record;
    int count = 0;
    Builder() {
        for (D3D9_STAGE_ENTRY& e : record.stages) e = kUnsent;
    }
    D3D9_STAGE_ENTRY& Add(int coords, Op color, Op alpha) {
        D3D9_STAGE_ENTRY& e = record.stages[count++];
        e.texCoordIndex = coords;
        e.resultTemp = 0;
        e.colorOp = static_cast<int16_t>(color.op);
        e.colorArg1 = static_cast<int16_t>(color.arg1);
        e.colorArg2 = static_cast<int16_t>(color.arg2);
        e.alphaOp = static_cast<int16_t>(alpha.op);
        e.alphaArg1 = static_cast<int16_t>(alpha.arg1);
        e.alphaArg2 = static_cast<int16_t>(alpha.arg2);
        return e;
    }
    D3D9_STAGE_ENTRY& Last() { return record.stages[count - 1]; }
    D3D9_STAGE_RECORD Finish() {
        D3D9_STAGE_ENTRY& off = record.stages[count];
        off.colorOp = off.alphaOp = TOP_DISABLE;
        record.stages[0].texture = count;
        return record;
    }
};

// Without a blend texture, as the rule of the draw mode states it.
D3D9_STAGE_RECORD SlotZero(int type, int color, int vertexAlpha, int alphaKind) {
    Builder b;
    const int tex = type == 2 || type == 5 ? TA_TEXTURE | TA_COMPLEMENT : TA_TEXTURE;
    const Op alpha = alphaKind == 0 ? Sel2(TA_DIFFUSE) : vertexAlpha ? Mod(TA_TEXTURE, TA_DIFFUSE) : Sel1(TA_TEXTURE);
    Op c{};
    switch (type) {
    case 0:
    case 1:
    case 2: c = color ? Mod(tex, TA_DIFFUSE) : Sel1(tex); break;
    case 3:
    case 6: c = Mod4(TA_TEXTURE, TA_DIFFUSE); break;
    default:  // 4, 5
        c = color ? Mod(tex, TA_DIFFUSE) : vertexAlpha ? Mod(tex, TA_DIFFUSE | TA_ALPHAREPLICATE) : Sel1(tex);
        break;
    }
    b.Add(0, c, alpha);
    if (type == 1)
        b.Add(1, {TOP_BLENDCURRENTALPHA, TA_CURRENT, TA_TFACTOR}, Sel1(TA_CURRENT));
    else if (((type == 4 || type == 5) && color && vertexAlpha) || (type == 6 && vertexAlpha))
        b.Add(0, Mod(TA_CURRENT, TA_DIFFUSE | TA_ALPHAREPLICATE), Sel1(TA_CURRENT));
    return b.Finish();
}

// The colour of the stage that holds the image texture, for type 0 (the other types are applied
// to the finished record).
Op TextureColor(int color) { return color ? Mod(TA_TEXTURE, TA_DIFFUSE) : Sel1(TA_TEXTURE); }

// A closing stage that brings in the diffuse colour and alpha as the flags ask.
void DiffuseStage(Builder& b, int color, int vertexAlpha) {
    if (!color && !vertexAlpha) return;
    b.Add(0, color ? Mod(TA_CURRENT, TA_DIFFUSE) : Sel1(TA_CURRENT),
          vertexAlpha ? Mod(TA_CURRENT, TA_DIFFUSE) : Sel1(TA_CURRENT));
}

// With a blend texture, for type 0. Texture coordinates 0 are the blend texture's and 1 the
// image's. The alpha kind changes only where the dissolve puts the image texture.
// - Cross-fade: stage 0 the blend texture, stage 1 the image mixed in by the factor alpha, then the
//   diffuse stage.
// - Dissolve: stage 0 the blend alpha against the factor alpha (its operation is set by the
//   dissolve arithmetic when the range is 2 or more), the next stage carries the scale. With
//   texture alpha the image sits on stage 2 behind a scale stage on the specular alpha and its
//   alpha multiplies in; the stage 0 operation is ADD there and MODULATE in the other form.
// - Alpha mask: stage 0 the image, stage 1 multiplies in the mask alpha, then the diffuse stage.
Builder BlendSlotTypeZero(int slot, int color, int vertexAlpha, int alphaKind) {
    Builder b;
    if (slot == 1) {
        b.Add(0, Sel1(TA_TEXTURE), Sel1(TA_TEXTURE));
        b.Add(1, {TOP_BLENDFACTORALPHA, TA_CURRENT, TA_TEXTURE}, {TOP_BLENDFACTORALPHA, TA_CURRENT, TA_TEXTURE});
        DiffuseStage(b, color, vertexAlpha);
    } else if (slot == 2) {
        if (alphaKind == 1) {
            b.Add(0, Sel2(TA_DIFFUSE), {TOP_ADD, TA_TEXTURE, TA_TFACTOR});
            b.Add(1, Sel1(TA_CURRENT), Mod(TA_SPECULAR, TA_CURRENT));
            b.Add(1, TextureColor(color), Mod(TA_TEXTURE, TA_CURRENT));
            if (vertexAlpha) b.Add(0, Sel1(TA_CURRENT), Mod(TA_DIFFUSE, TA_CURRENT));
        } else {
            b.Add(0, Sel2(TA_DIFFUSE), Mod(TA_TEXTURE, TA_TFACTOR));
            b.Add(1, TextureColor(color), Mod(TA_CURRENT, TA_DIFFUSE));
        }
    } else {
        b.Add(1, Sel1(TA_TEXTURE), Sel1(TA_TEXTURE));
        b.Add(0, Sel1(TA_CURRENT), Mod(TA_CURRENT, TA_TEXTURE));
        DiffuseStage(b, color, vertexAlpha);
    }
    return b;
}

// The image texture's stage in a blend-slot record: cross-fade 1, dissolve 2 or 1, mask 0.
int ImageStage(int slot, int alphaKind) { return slot == 1 ? 1 : slot == 2 ? (alphaKind == 1 ? 2 : 1) : 0; }

// The colour types on a blend-slot record: 2 and 5 take the image inverted; 3 and 6 end with the
// colour times 4 (folded into a closing MODULATE or SELECTARG1 by the diffuse colour, else one
// more stage); 4, 5 and 6 with vertex alpha multiply the colour by the diffuse alpha in a last
// stage. Type 1 (faded towards the factor) has no blend-texture form: its records are empty.
D3D9_STAGE_RECORD BlendSlot(int type, int slot, int color, int vertexAlpha, int alphaKind) {
    if (type == 1) {
        Builder empty;
        return empty.Finish();
    }
    Builder b = BlendSlotTypeZero(slot, color, vertexAlpha, alphaKind);
    if (type == 2 || type == 5) {
        D3D9_STAGE_ENTRY& e = b.record.stages[ImageStage(slot, alphaKind)];
        if (e.colorArg1 == TA_TEXTURE) e.colorArg1 = TA_TEXTURE | TA_COMPLEMENT;
        if (e.colorArg2 == TA_TEXTURE) e.colorArg2 = TA_TEXTURE | TA_COMPLEMENT;
    }
    if (type == 3 || type == 6) {
        D3D9_STAGE_ENTRY& last = b.Last();
        if (last.colorOp == TOP_MODULATE && last.colorArg2 == TA_DIFFUSE) {
            last.colorOp = TOP_MODULATE4X;
        } else if (last.colorOp == TOP_SELECTARG1) {
            last.colorOp = TOP_MODULATE4X;
            last.colorArg2 = TA_DIFFUSE;
        } else {
            b.Add(0, Mod4(TA_CURRENT, TA_DIFFUSE), Sel1(TA_CURRENT));
        }
    }
    if (type >= 4 && vertexAlpha) b.Add(0, Mod(TA_CURRENT, TA_DIFFUSE | TA_ALPHAREPLICATE), Sel1(TA_CURRENT));
    return b.Finish();
}

// Untextured drawing: one stage from the type, the alpha the diffuse alpha.
D3D9_STAGE_RECORD Untextured(int type) {
    Builder b;
    const Op alpha = Sel2(TA_DIFFUSE);
    switch (type) {
    case 0: b.Add(0, Sel2(TA_DIFFUSE), alpha); break;
    case 1: b.Add(0, {TOP_BLENDDIFFUSEALPHA, TA_DIFFUSE, TA_TFACTOR}, alpha); break;
    case 2: b.Add(0, Sel1(TA_DIFFUSE | TA_COMPLEMENT), alpha); break;
    case 4: b.Add(0, Mod(TA_DIFFUSE, TA_DIFFUSE | TA_ALPHAREPLICATE), alpha); break;
    case 5: b.Add(0, Mod(TA_DIFFUSE | TA_COMPLEMENT, TA_DIFFUSE | TA_ALPHAREPLICATE), alpha); break;
    default:  // 3 and 6
        b.Add(0, Mod4(TA_DIFFUSE, TA_TEXTURE), alpha);
        if (type == 6) b.Add(0, Mod(TA_CURRENT, TA_DIFFUSE | TA_ALPHAREPLICATE), Sel1(TA_CURRENT));
        break;
    }
    return b.Finish();
}

struct Tables {
    D3D9_STAGE_RECORD records[D3D9_STAGE_RECORD_COUNT];
    D3D9_STAGE_RECORD mode3;
    D3D9_STAGE_RECORD untextured[7];
    Tables() {
        for (int type = 0; type < 7; ++type) untextured[type] = Untextured(type);
        for (int type = 0; type < 7; ++type)
            for (int slot = 0; slot < 4; ++slot)
                for (int color = 0; color < 2; ++color)
                    for (int va = 0; va < 2; ++va)
                        for (int kind = 0; kind < 3; ++kind)
                            records[type * 48 + slot * 12 + color * 6 + va * 3 + kind] =
                                slot == 0 ? SlotZero(type, color, va, kind) : BlendSlot(type, slot, color, va, kind);
        // Untextured subtraction step: the diffuse colour and alpha as they are.
        Builder b;
        b.Add(0, Sel1(TA_DIFFUSE), Sel2(TA_DIFFUSE));
        mode3 = b.Finish();
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

const D3D9_STAGE_RECORD& Graphics_D3D9_StageRecord(int type, int slot, int useDrawColor, int useVertexAlpha,
                                                   int alphaKind) {
    return TheTables().records[type * 48 + slot * 12 + (useDrawColor ? 6 : 0) + (useVertexAlpha ? 3 : 0) + alphaKind];
}
const D3D9_STAGE_RECORD& Graphics_D3D9_StageRecordMode3() { return TheTables().mode3; }
const D3D9_STAGE_RECORD& Graphics_D3D9_UntexturedRecord(int type) { return TheTables().untextured[type]; }

void Graphics_D3D9_IgnoreTextureColor(D3D9_STAGE_ENTRY* st, uint32_t count, int slot, int imageStage) {
    // An empty record (type 1 with a blend texture) has no texture colour to ignore; turning its
    // stages on would leave the draw to whatever the device's later stages hold.
    if (count == 0) return;
    switch (slot) {
    case 0:  // the texture's colour becomes the factor's
        if ((st[0].colorArg1 & 0xF) == TA_TEXTURE) st[0].colorArg1 = static_cast<int16_t>((st[0].colorArg1 & ~0xF) | TA_TFACTOR);
        break;
    case 1: {  // cross-fade: the diffuse colour passed on
        st[0].colorArg1 = TA_DIFFUSE;
        const uint32_t last = count >= 3 ? 2 : 1;
        for (uint32_t i = 0; i <= last; ++i) {
            st[i].colorOp = TOP_SELECTARG1;
            st[i].colorArg2 = -1;
            if (i > 0) st[i].colorArg1 = TA_CURRENT;
        }
        break;
    }
    case 2: {  // dissolve: the image's stage passes the colour on
        D3D9_STAGE_ENTRY& e = st[imageStage];
        if (e.colorOp == TOP_SELECTARG1 && e.colorArg1 == TA_TEXTURE)
            e.colorArg1 = TA_CURRENT;
        else if (e.colorOp == TOP_SELECTARG1 && e.colorArg1 == (TA_TEXTURE | TA_COMPLEMENT))
            e.colorArg1 = TA_CURRENT | TA_COMPLEMENT;
        else if (e.colorArg1 == TA_TEXTURE &&
                 (e.colorOp == TOP_MODULATE || e.colorOp == TOP_MODULATE2X || e.colorOp == TOP_MODULATE4X))
            e.colorOp = TOP_SELECTARG2;
        break;
    }
    default:  // alpha mask
        st[0].colorArg1 = TA_DIFFUSE;
        break;
    }
}

}  // namespace Kovra
