/*
 * Checks the matrix, vector and rectangle helpers against results worked out by hand. The expected
 * values follow a row-vector layout: a point multiplies from the left and a translation sits in
 * row 3. MakeD and MakeF fill test matrices row by row, and ExpectMatrixNear compares whole
 * matrices within a tolerance. The screen size held by the library outlives a single test, so the
 * fixture resets it after each one. Where a failing call must leave its output alone, that output
 * is first filled with a marker value.
 */
#include "Main/Base/Math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kovra;

namespace {

// Takes exactly 16 values in row order: value i goes to row i / 4, column i % 4, so value 12 lands
// in m[3][0], the x translation. A 17th value would index row 4.
MAT44D MakeD(std::initializer_list<double> values) {
    MAT44D m;
    int i = 0;
    for (double v : values) m.m[i / 4][i % 4] = v, ++i;
    return m;
}

MAT44F MakeF(std::initializer_list<float> values) {
    MAT44F m;
    int i = 0;
    for (float v : values) m.m[i / 4][i % 4] = v, ++i;
    return m;
}

// A tolerance of 0.0 demands equal values but still accepts -0.0 for 0.0, which a bytewise
// comparison would reject.
template <class M>
void ExpectMatrixNear(const M& actual, const M& expected, double tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << r << "," << c;
}

class MathTest : public ::testing::Test {
protected:
    // Brings back the default aspect. Otherwise the 800 x 400 stored by the perspective test would
    // carry over within the process, and OrthoAndViewport would see 2/960 in place of 2/640.
    void TearDown() override { Math_Aspect_SetScreenSize(0, 0); }
};

TEST_F(MathTest, MultiplyIsRowTimesColumnAndAllowsAliasing) {
    MAT44F a = MakeF({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    MAT44F b = MakeF({2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1});
    // Row 0 of a times b: (1*2 + 4*1, 2*3 + 4*1, 3*4 + 4*1, 1*1 + 4*1).
    MAT44F separate;
    Math_Matrix_MultiplyF(&separate, &a, &b);
    EXPECT_EQ(separate.m[0][0], 6.0f);
    EXPECT_EQ(separate.m[0][1], 10.0f);
    EXPECT_EQ(separate.m[0][2], 16.0f);
    EXPECT_EQ(separate.m[0][3], 5.0f);
    EXPECT_EQ(separate.m[3][3], 13.0f + 16.0f);

    // The output is first the left operand, then the right one. A multiply that wrote straight
    // into its output would read its own results: with m[0][0] already 6, m[0][3] would become 6*1
    // + 4*1 = 10 instead of 5.
    MAT44F intoA = a;
    Math_Matrix_MultiplyF(&intoA, &intoA, &b);
    MAT44F intoB = b;
    Math_Matrix_MultiplyF(&intoB, &a, &intoB);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(intoA.m[r][c], separate.m[r][c]);
            EXPECT_EQ(intoB.m[r][c], separate.m[r][c]);
        }

    // The double version must agree exactly with the float one. All inputs are small integers, so
    // no product or sum is rounded in either type.
    MAT44D ad, bd, outD;
    Math_Matrix_FloatToDouble(&ad, &a);
    Math_Matrix_FloatToDouble(&bd, &b);
    Math_Matrix_MultiplyD(&ad, &ad, &bd);
    Math_Matrix_DoubleToFloat(&intoA, &ad);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(intoA.m[r][c], separate.m[r][c]);
    // A null output is reported by a 0 return.
    EXPECT_EQ(Math_Matrix_MultiplyD(nullptr, &ad, &bd), 0);
    (void)outD;
}

// In place, each pair has to be swapped. Copying 5 over m[0][1] and then m[0][1] back to m[1][0]
// would lose the 2 expected there.
TEST_F(MathTest, TransposeInPlace) {
    MAT44F a = MakeF({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Math_Matrix_TransposeF(&a, &a);
    EXPECT_EQ(a.m[0][1], 5.0f);
    EXPECT_EQ(a.m[1][0], 2.0f);
    EXPECT_EQ(a.m[3][0], 4.0f);
    EXPECT_EQ(a.m[0][3], 13.0f);
}

TEST_F(MathTest, InverseByCofactors) {
    MAT44D identity, out;
    Math_Matrix_IdentityD(&identity);
    ASSERT_EQ(Math_Matrix_InverseD(&out, &identity), 0);
    ExpectMatrixNear(out, identity, 0.0);

    // Scale 2, 4, 5 and a translation (1, 2, 3): the inverse scales by 1/2, 1/4, 1/5 and
    // translates by (-1/2, -2/4, -3/5).
    MAT44D m = MakeD({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 1, 2, 3, 1});
    ASSERT_EQ(Math_Matrix_InverseD(&out, &m), 0);
    // 1/5 and 3/5 have no exact binary form, hence a small tolerance here where the identity case
    // uses none.
    ExpectMatrixNear(out, MakeD({0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.2, 0, -0.5, -0.5, -0.6, 1}), 1e-15);

    // A general matrix: m x inverse is the identity.
    MAT44D g = MakeD({4, 7, 2, 3, 0, 5, 1, 8, 6, 2, 9, 1, 3, 3, 4, 7});
    ASSERT_EQ(Math_Matrix_InverseD(&out, &g), 0);
    MAT44D product;
    Math_Matrix_MultiplyD(&product, &g, &out);
    ExpectMatrixNear(product, identity, 1e-12);
}

TEST_F(MathTest, InverseOfNearlySingularMatrixFailsAndLeavesOutput) {
    // Determinant 5e-8 (diagonal), and an exactly singular matrix.
    MAT44D small = MakeD({5e-8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Row 1 is twice row 0, which makes the determinant 0.
    MAT44D singular = MakeD({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1});
    for (const MAT44D* in : {&small, &singular}) {
        MAT44D out = MakeD({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
        EXPECT_EQ(Math_Matrix_InverseD(&out, in), -1);
        for (auto& row : out.m)
            for (double v : row) EXPECT_EQ(v, 9.0);
    }
}

TEST_F(MathTest, LookAtAlongZ) {
    MAT44D out;
    // The view axes coincide with the world axes, so the upper part is the identity. The
    // translation is the negated eye position along each axis: -(-10) = 10 in z.
    VEC3D eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
    Math_Matrix_LookAtD(&out, &eye, &target, &up);
    ExpectMatrixNear(out, MakeD({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}), 0.0);

    // Looking down +X from the origin: the view's Z axis is world X.
    VEC3D eye2{0, 0, 0}, target2{5, 0, 0};
    Math_Matrix_LookAtD(&out, &eye2, &target2, &up);
    // The view axes are the columns. X is up cross Z, (0,1,0) x (1,0,0) = (0,0,-1), which puts the
    // -1 in row 2, column 0.
    ExpectMatrixNear(out, MakeD({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}), 1e-15);
}

TEST_F(MathTest, PerspectiveWithDefaultAndStoredAspect) {
    const double pi = 3.14159265358979323846;
    MAT44D out;
    // The last argument, -1, asks for the stored or default aspect. With near 1 and far 101 the
    // depth terms are far / (far - near) = 101/100 and -near * far / (far - near) = -101/100, and
    // the 1 in m[2][3] copies view z into w.
    ASSERT_EQ(Math_Matrix_PerspectiveFovD(&out, pi / 2, 1.0, 101.0, -1.0), 0);
    // fov 90 degrees: cot 45 = 1 (within rounding); default aspect 0.75.
    double c = std::cos(pi / 4) / std::sin(pi / 4);
    EXPECT_EQ(out.m[0][0], c * 0.75);
    EXPECT_EQ(out.m[1][1], c);
    EXPECT_EQ(out.m[2][2], 101.0 / 100.0);
    EXPECT_EQ(out.m[2][3], 1.0);
    EXPECT_EQ(out.m[3][2], -(101.0 / 100.0));
    EXPECT_EQ(out.m[3][3], 0.0);
    EXPECT_EQ(out.m[0][1], 0.0);

    // The aspect is height over width: 400 / 800 = 0.5.
    Math_Aspect_SetScreenSize(800, 400);
    ASSERT_EQ(Math_Matrix_PerspectiveFovD(&out, pi / 2, 1.0, 101.0, -1.0), 0);
    EXPECT_EQ(out.m[0][0], c * 0.5);
    // An explicit aspect wins over the stored size.
    ASSERT_EQ(Math_Matrix_PerspectiveFovD(&out, pi / 2, 1.0, 101.0, 2.0), 0);
    EXPECT_EQ(out.m[0][0], c * 2.0);

    // Equal near and far planes would divide by zero, and so would the cotangent of a zero angle.
    // Both calls must fail without touching the sevens.
    MAT44D untouched = MakeD({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    out = untouched;
    EXPECT_EQ(Math_Matrix_PerspectiveFovD(&out, pi / 2, 5.0, 5.0, -1.0), -1);
    EXPECT_EQ(Math_Matrix_PerspectiveFovD(&out, 0.0, 1.0, 10.0, -1.0), -1);
    ExpectMatrixNear(out, untouched, 0.0);
}

TEST_F(MathTest, OrthoAndViewport) {
    MAT44D out;
    // The default aspect turns height 480 into width 480 / 0.75 = 640, and the depth range 0 to
    // 100 gives the scale 0.01.
    ASSERT_EQ(Math_Matrix_OrthoD(&out, 480.0, 0.0, 100.0, -1.0), 0);
    ExpectMatrixNear(out, MakeD({2.0 / 640.0, 0, 0, 0, 0, 2.0 / 480.0, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 1}), 1e-18);
    // A depth range of about 0.00001 is refused although it is not zero.
    EXPECT_EQ(Math_Matrix_OrthoD(&out, 480.0, 3.0, 3.00001, -1.0), -1);

    // Centre (320, 240) and size 640 x 480 give half sizes as scales. The y scale is negative
    // because pixel rows grow downwards: y = 1 maps to -240 + 240 = 0.
    Math_Matrix_ViewportD(&out, 320, 240, 640, 480);
    ExpectMatrixNear(out, MakeD({320, 0, 0, 0, 0, -240, 0, 0, 0, 0, 1, 0, 320, 240, 0, 1}), 0.0);
    // NDC (1, 1) maps to the top right pixel corner.
    VEC3D v{1, 1, 0}, p;
    double w;
    Math_Vector_Transform4D(&p, &w, &v, 1.0, &out);
    EXPECT_EQ(p.x, 640.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(w, 1.0);
}

TEST_F(MathTest, VectorHelpers) {
    VEC3F n = Math_Vector_NormalizeF(3, 0, 4);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // A vector without length yields (-1, -1, -1) as a marker in place of NaN.
    VEC3F zero = Math_Vector_NormalizeF(0, 0, 0);
    EXPECT_EQ(zero.x, -1.0f);
    EXPECT_EQ(zero.y, -1.0f);
    EXPECT_EQ(zero.z, -1.0f);
    // Tiny lengths are cut to exactly 0.
    EXPECT_EQ(Math_Vector_LengthF(0.0001f, 0, 0), 0.0f);
    EXPECT_EQ(Math_Vector_LengthF(3, 4, 0), 5.0f);
    EXPECT_EQ(Math_Vector_DotF({1, 2, 3}, {4, 5, 6}), 32.0f);

    VEC3D a{1, 0, 0}, b{0, 1, 0}, c;
    Math_Vector_CrossD(&c, &a, &b);
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.y, 0.0);
    EXPECT_EQ(c.z, 1.0);

    // Scale (2, 3, 4) with translation (10, 20, 30): the full transform takes x = 1 to 2 + 10 =
    // 12, while the RotScale variant leaves row 3 out and gives 2.
    MAT44F m = MakeF({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1});
    VEC3F v{1, 1, 1}, out;
    Math_Vector_TransformF(&out, &v, &m);
    EXPECT_EQ(out.x, 12.0f);
    EXPECT_EQ(out.y, 23.0f);
    EXPECT_EQ(out.z, 34.0f);
    Math_Vector_TransformRotScaleF(&out, &v, &m);
    EXPECT_EQ(out.x, 2.0f);
    EXPECT_EQ(out.y, 3.0f);
    EXPECT_EQ(out.z, 4.0f);

    NORMAL_DIST_D plane;
    VEC3D point{0, 5, 0}, normal{0, 2, 0};
    // The normal is brought to unit length before d is taken as -(n . p): -(1 * 5) = -5. Using the
    // raw normal would give -10.
    Math_NormalDist_FromPointD(&plane, &point, &normal);
    EXPECT_EQ(plane.y, 1.0);
    EXPECT_EQ(plane.d, -5.0);
}

// The results fit left and top being clamped first, then right and bottom being held between those
// and the clip's far edges. For {200, 10, 300, 20} left drops to 100 and right to 100, an empty
// strip at the border and not an inverted rectangle.
TEST_F(MathTest, RectClipInItsOrder) {
    struct Case {
        win::RECT r, clip, expected;
    } cases[] = {
        {{10, 10, 5, 20}, {0, 0, 100, 100}, {10, 10, 10, 20}},      // right below left
        {{-50, -50, 50, 50}, {0, 0, 40, 30}, {0, 0, 40, 30}},        // larger than the clip
        {{200, 10, 300, 20}, {0, 0, 100, 100}, {100, 10, 100, 20}},  // wholly to the right
        {{10, -30, 20, -10}, {0, 0, 100, 100}, {10, 0, 20, 0}},      // wholly above
        {{10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},      // inside: unchanged
        {{10, 30, 20, 10}, {0, 0, 100, 100}, {10, 30, 20, 30}},      // bottom below top
    };
    for (const Case& c : cases) {
        // Clipping works in place, so a copy is clipped and the original corner stays available
        // for the failure messages.
        win::RECT r = c.r;
        EXPECT_EQ(Math_Rect_Clip(&r, &c.clip), 0);
        EXPECT_EQ(r.left, c.expected.left) << c.r.left << "," << c.r.top;
        EXPECT_EQ(r.top, c.expected.top) << c.r.left << "," << c.r.top;
        EXPECT_EQ(r.right, c.expected.right) << c.r.left << "," << c.r.top;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.r.left << "," << c.r.top;
    }
}

}  // namespace
