// Family "filterarchive": the image filters' named pixel shaders, one per filter variant
// (KV_FILTER_* chooses the body). Each computes the software filter's integer arithmetic on the
// 0..255 channel values, so that the result equals the software renderer's byte for byte where
// the sampling is exact: the pass source is slot 0 at TEXCOORD0, the second texture (blend graph,
// level table, gradient) slot 1 at TEXCOORD1, as the simple-transfer blit binds them.
//
// The parameters are vec4 registers uFilter[n]. Direct3D 11 keeps them in the filter-parameter
// buffer (CB6, pixel slot 3), 16 bytes a register; Direct3D 9 (KV_D3D9) in its constant set 1,
// where the Gauss, down-scale and channel-mix registers sit elsewhere: the accessors below name
// the register of each value for both. KV_GAUSS_AREA, after the Gauss offsets, holds the texture
// coordinates of the first and last texel centres of the pass's source rectangle: taps beyond it
// read its edge, as the software's do.
#ifdef KV_PIXEL
#ifdef KV_D3D9
// Direct3D 9 draws the pass without a vertex shader: the device's own vertex stage passes the
// coordinate sets, and the pixel float registers are the caller constants' block 0.
in vec4 vTex0;
in vec4 vTex1;
#define vTexCoord0 vTex0.xy
#define vTexCoord1 vTex1.xy
#else
in vec2 vTexCoord0;
in vec2 vTexCoord1;
#endif
out vec4 oColor0;
uniform sampler2D s0;
uniform sampler2D s1;

#ifdef KV_D3D9
layout(std140) uniform PSCB0 {
    vec4 uFilter[32];
};
#define KV_GAUSS_WEIGHT(j) uFilter[1 + (j) / 4][(j) % 4]
#define KV_GAUSS_OFFSET(k) uFilter[5 + (k)].xy
#define KV_GAUSS_AREA uFilter[21]
#define KV_DOWNSCALE_OFFSET(k) uFilter[k].xy
#define KV_BLEND_RATIO uFilter[0].x
#define KV_MIX_SELECTORS uFilter[1]
#else
layout(std140) uniform PSCB3 {
    vec4 uFilter[16];
};
#define KV_GAUSS_WEIGHT(j) uFilter[(j) / 4][(j) % 4]
#define KV_GAUSS_OFFSET(k) ((k) % 2 == 0 ? uFilter[4 + (k) / 2].xy : uFilter[4 + (k) / 2].zw)
#define KV_GAUSS_AREA uFilter[12]
#define KV_DOWNSCALE_OFFSET(k) ((k) % 2 == 0 ? uFilter[(k) / 2].xy : uFilter[(k) / 2].zw)
#define KV_BLEND_RATIO uFilter[0].x
#define KV_MIX_SELECTORS uFilter[0]
#endif

#ifdef KV_D3D9
// The device's vertex stage moves pixel centres by 1/256 pixel (Direct3D 9's top-left rule), so a
// linearly sampled read would take in a little of the next texel: reads go to the texel's centre.
vec4 kvSample(sampler2D s, vec2 c) {
    vec2 size = vec2(textureSize(s, 0));
    return texture(s, (floor(c * size) + 0.5) / size);
}
#else
#define kvSample texture
#endif

// A texel as 0..255 integers (red, green, blue, alpha), and back.
ivec4 kvBytes(vec4 c) {
    return ivec4(floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5));
}
vec4 kvColor(ivec4 b) {
    return vec4(clamp(b, 0, 255)) / 255.0;
}
// C's integer division (toward zero) for a positive divisor.
int kvDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a) / b);
}
// Luminance in 12-bit fixed point.
int kvLuminance(ivec4 p) {
    return 1224 * p.r + 2404 * p.g + 466 * p.b;
}
// trunc(value x 255) within 0..255 per channel: a float colour as the software packs it.
ivec4 kvPackColor(vec4 c) {
    return clamp(ivec4(c * 255.0), 0, 255);
}

#if defined(KV_FILTER_BLEND) && KV_FILTER_BLEND <= 13
// F(s, b) of the blend modes 0 and 2-13.
int kvBlendF(int s, int b) {
#if KV_FILTER_BLEND == 0
    return b;
#elif KV_FILTER_BLEND == 2
    return b * s / 256;
#elif KV_FILTER_BLEND == 3
    return max(s - b, 0);
#elif KV_FILTER_BLEND == 4
    return min(s + b, 255);
#elif KV_FILTER_BLEND == 5
    return 255 - (255 - b) * (255 - s) / 256;
#elif KV_FILTER_BLEND == 6
    return min(255, s >= 128 ? ((256 * b + (256 - b) * s) * 2 >> 8) - 255 : b * s / 128);
#elif KV_FILTER_BLEND == 7
    return b == 255 ? 255 : min(255, s * 256 / (255 - b));
#elif KV_FILTER_BLEND == 8
    int k = kvDiv((s - 255) * 256, b + 1);
    return k < -255 ? 0 : k + 255;
#elif KV_FILTER_BLEND == 9
    return min(s, b);
#elif KV_FILTER_BLEND == 10
    return max(s, b);
#elif KV_FILTER_BLEND == 11
    float e = b >= 128 ? 0.5 / (float(b) / 255.0) : 2.0 * (1.0 - float(b) / 255.0);
    return clamp(int(255.0 * pow(float(s) / 255.0, e)), 0, 255);
#elif KV_FILTER_BLEND == 12
    return min(255, b >= 128 ? (((256 - b) * s + 256 * b) * 2 >> 8) - 255 : s * b / 128);
#else
    return min(255, (128 * b + (128 - b) * s) * 2 >> 8);
#endif
}
#endif

#ifdef KV_FILTER_HSB
ivec4 kvHsb(ivec4 p) {
    int e = int(uFilter[0].x * 256.0);
    int f = int(uFilter[0].y * 256.0) + 256;
    int g = int(uFilter[0].z * 256.0);
    int red = p.r, green = p.g, blue = p.b;
    // Direct3D 9 runs a shift in two passes: the first (KV_HSB_PASS 1) applies the brightness to
    // the channels, the second (KV_HSB_PASS 2) the conversion to HSB, the shift and the way back.
#if !defined(KV_HSB_PASS) || KV_HSB_PASS == 1
    if (g <= 0) {
        red = red * (256 + g) >> 8;
        green = green * (256 + g) >> 8;
        blue = blue * (256 + g) >> 8;
    } else {
        red += (255 - red) * g >> 8;
        green += (255 - green) * g >> 8;
        blue += (255 - blue) * g >> 8;
    }
#endif
#if defined(KV_HSB_PASS) && KV_HSB_PASS == 1
    return ivec4(red, green, blue, p.a);
#endif
    int high = max(red, max(green, blue)), low = min(red, min(green, blue));
    int l2 = high + low;
    int saturation = 0, hue = 0;
    if (high != low) {
        int spread = high - low;
        saturation = spread * 256 / (l2 < 258 ? l2 : 512 - high - low);
#if KV_FILTER_HSB == 0
        if (red == high)
            hue = ((high - blue) << 8) / spread - ((high - green) << 8) / spread;
        else if (green == high)
            hue = ((high - red) << 8) / spread - ((high - blue) << 8) / spread + 512;
        else
            hue = ((high - green) << 8) / spread - ((high - red) << 8) / spread + 1024;
        if (hue < 0) hue += 1536;
#endif
    }
#if KV_FILTER_HSB == 0
    hue = hue + e;
    hue = hue - kvDiv(hue, 1536) * 1536;
    if (hue < 0) hue += 1536;
#else
    hue = e >= 1536 ? e - 1536 : e;
#endif
    int q = hue & 255;
    int r, gr, b;
    int sextant = hue >> 8;
    if (sextant == 0) { r = 255; gr = q; b = 0; }
    else if (sextant == 1) { r = 255 - q; gr = 255; b = 0; }
    else if (sextant == 2) { r = 0; gr = 255; b = q; }
    else if (sextant == 3) { r = 0; gr = 255 - q; b = 255; }
    else if (sextant == 4) { r = q; gr = 0; b = 255; }
    else { r = 255; gr = 0; b = 255 - q; }
    int lost = 256 - min(256, f * saturation >> 8);
    r += (128 - r) * lost >> 8;
    gr += (128 - gr) * lost >> 8;
    b += (128 - b) * lost >> 8;
    if (l2 > 257) {
        int lift = (l2 >> 1) - 128;
        r += (255 - r) * lift * 2 >> 8;
        gr += (255 - gr) * lift * 2 >> 8;
        b += (255 - b) * lift * 2 >> 8;
    } else {
        r = ((l2 >> 1) * r) >> 7;
        gr = ((l2 >> 1) * gr) >> 7;
        b = ((l2 >> 1) * b) >> 7;
    }
    return ivec4(r, gr, b, p.a);
}
#endif

void main() {
#ifdef KV_FILTER_GAUSS
    // Offset k (k >= 1) stands for the texel pair 2k - 1 and 2k on either side; both are read at
    // their centres, so the pair sums exactly as the software's taps do.
    vec2 step = KV_GAUSS_OFFSET(1) / 1.5;
    vec4 area = KV_GAUSS_AREA;
    ivec4 sum = ivec4(0);
    ivec4 p0 = kvBytes(kvSample(s0, clamp(vTexCoord0, area.xy, area.zw)));
    int k0 = int(KV_GAUSS_WEIGHT(0) * 65536.0);
    for (int j = 1; j < KV_FILTER_GAUSS / 2; ++j) {
        vec2 o = KV_GAUSS_OFFSET(j);
        ivec4 pairs = kvBytes(kvSample(s0, clamp(vTexCoord0 - o + 0.5 * step, area.xy, area.zw))) +
                      kvBytes(kvSample(s0, clamp(vTexCoord0 - o - 0.5 * step, area.xy, area.zw))) +
                      kvBytes(kvSample(s0, clamp(vTexCoord0 + o - 0.5 * step, area.xy, area.zw))) +
                      kvBytes(kvSample(s0, clamp(vTexCoord0 + o + 0.5 * step, area.xy, area.zw)));
        sum += int(KV_GAUSS_WEIGHT(j) * 65536.0) * pairs;
    }
    oColor0 = kvColor((k0 * p0 + (sum >> 1)) >> 16);
#elif defined(KV_FILTER_DOWNSCALE)
    // Each offset is the centre of a 2 x 2 block of source texels, read one by one.
    vec2 texel = 1.0 / vec2(textureSize(s0, 0));
    ivec4 sum = ivec4(0);
    for (int k = 0; k < KV_FILTER_DOWNSCALE_TAPS; ++k) {
        vec2 at = vTexCoord0 + KV_DOWNSCALE_OFFSET(k);
        sum += kvBytes(kvSample(s0, at + vec2(-0.5, -0.5) * texel)) + kvBytes(kvSample(s0, at + vec2(0.5, -0.5) * texel)) +
               kvBytes(kvSample(s0, at + vec2(-0.5, 0.5) * texel)) + kvBytes(kvSample(s0, at + vec2(0.5, 0.5) * texel));
    }
    oColor0 = kvColor(sum >> KV_FILTER_DOWNSCALE_SHIFT);
#else
    ivec4 p = kvBytes(kvSample(s0, vTexCoord0));
#if defined(KV_FILTER_MONO)
    int y = kvLuminance(p);
    ivec3 k = ivec3(uFilter[1].xyz * 255.0 * 4096.0);
    ivec3 v = ivec3(y) + k;
    ivec3 c = ivec3(v.x < 0 ? 0 : v.x > 0xFFFFF ? 255 : v.x >> 12, v.y < 0 ? 0 : v.y > 0xFFFFF ? 255 : v.y >> 12,
                    v.z < 0 ? 0 : v.z > 0xFFFFF ? 255 : v.z >> 12);
    oColor0 = kvColor(ivec4(c, p.a));
#elif defined(KV_FILTER_BRIGHTCLIP)
    int limit = int(uFilter[0].x * 255.0 * 4096.0);
    int y = kvLuminance(p);
#if KV_FILTER_BRIGHTCLIP == 2
    bool beyond = y < limit;
#else
    bool beyond = y > limit;
#endif
#ifdef KV_FILTER_FILL
    oColor0 = kvColor(beyond ? kvPackColor(uFilter[2]) : p);
#else
    if (beyond) discard;
    oColor0 = kvColor(p);
#endif
#elif defined(KV_FILTER_HSB)
    oColor0 = kvColor(kvHsb(p));
#elif defined(KV_FILTER_INVERT)
    oColor0 = kvColor(ivec4(255 - p.rgb, p.a));
#elif defined(KV_FILTER_LEVEL)
    // uFilter[0]: minimum, 1 / (maximum - minimum), output minimum, output maximum; uFilter[1].x
    // the maximum itself, so that the input range is the software's to the step. Slot 1 holds
    // the gamma table, entry i at texel (i, 0).
    int lo = int(uFilter[0].x * 255.0);
    int range = int(uFilter[1].x * 255.0) - lo;
    int olo = int(uFilter[0].z * 255.0);
    int orange = int(uFilter[0].w * 255.0) - olo;
    ivec3 c;
    for (int i = 0; i < 3; ++i) {
        int x = p[i];
        int entry;
        if (range == 0) {
            entry = x < lo ? 0 : 255;
        } else {
            entry = clamp(kvDiv((x - lo) * 256, range), 0, 255);
        }
        int value = kvBytes(texelFetch(s1, ivec2(entry, 0), 0)).r;
        c[i] = (value * orange + (olo << 8)) >> 8;
    }
    oColor0 = kvColor(ivec4(c, p.a));
#elif defined(KV_FILTER_TWOCOLOR)
    int limit = int(floor(uFilter[0].w * 255.0 * 4096.0 + 0.25));
    oColor0 = kvColor(kvLuminance(p) < limit ? kvPackColor(uFilter[1]) : kvPackColor(uFilter[2]));
#elif defined(KV_FILTER_GRADIENT)
    // uFilter[1]: the gradient's texel origin (x, y) in slot 1 and its width; entry i of the
    // table is the gradient's pixel i x width / 256.
    int i = kvLuminance(p) >> 12;
#if KV_FILTER_GRADIENT == 1
    i = 255 - i;
#endif
    int width = int(uFilter[1].z);
    oColor0 = texelFetch(s1, ivec2(int(uFilter[1].x) + i * width / 256, int(uFilter[1].y)), 0);
#elif defined(KV_FILTER_PREMULTIPLY)
    oColor0 = kvColor(ivec4(p.rgb * p.a >> 8, p.a));
#elif defined(KV_FILTER_INTERPOLATE)
    oColor0 = p.a == 0 ? vec4(0.0) : kvColor(ivec4(min(ivec3(255), p.rgb * 255 / p.a), p.a));
#elif defined(KV_FILTER_BLEND)
    ivec4 b = kvBytes(kvSample(s1, vTexCoord1));
    int u = int(KV_BLEND_RATIO * 256.0);
#if KV_FILTER_BLEND <= 13
    int weight = u * b.a;
    ivec4 o = p;
    for (int i = 0; i < 3; ++i) o[i] = p[i] + ((kvBlendF(p[i], b[i]) - p[i]) * weight >> 16);
    oColor0 = kvColor(o);
#elif KV_FILTER_BLEND == 14
    int t = (u * b.a) >> 8;
    int total = p.a * (256 - t) + 256 * t;
    oColor0 = total == 0 ? vec4(0.0)
                         : kvColor(ivec4((p.rgb * p.a * (256 - t) + 256 * t * b.rgb) / total, total >> 8));
#elif KV_FILTER_BLEND == 15
    int t = (u * b.a) >> 8;
    int total = ((256 - t) * p.a + 256 * t) >> 8;
    oColor0 = total == 0 ? vec4(0.0) : kvColor(ivec4(min(ivec3(255), (p.rgb * p.a + t * b.rgb) / total), total));
#else
    int a = (p.a * 65536 + (b.a * p.a / 256 - p.a) * u * 255) >> 16;
#if KV_FILTER_BLEND == 16
    oColor0 = kvColor(ivec4(p.rgb, a));
#else
    oColor0 = p.a == 0 ? kvColor(ivec4(0, 0, 0, a)) : kvColor(ivec4(min(ivec3(255), p.rgb * 256 / p.a) * a >> 8, a));
#endif
#endif
#elif defined(KV_FILTER_MIX_NAMED)
    // Red, green and blue from the source channels named, alpha from the second texture's.
    ivec4 b = kvBytes(kvSample(s1, vTexCoord1));
    oColor0 = kvColor(ivec4(p[KV_MIX_R], p[KV_MIX_G], p[KV_MIX_B], b[KV_MIX_A]));
#elif defined(KV_FILTER_MIX_BASE)
    // Any selectors: 0-3 the source's red, green, blue, alpha, 4-7 the second texture's.
    ivec4 b = kvBytes(kvSample(s1, vTexCoord1));
    ivec4 s = ivec4(KV_MIX_SELECTORS);
    ivec4 o;
    for (int i = 0; i < 4; ++i) o[i] = s[i] < 4 ? p[s[i] & 3] : b[s[i] & 3];
    oColor0 = kvColor(o);
#endif
#endif
}
#endif
