/*
 * Builds and combines the camera's matrices and vectors in scalar code. The view matrix is
 * assembled from the vector functions, while the projection and viewport builders clear the matrix
 * and fill in its few non-zero cells. The stored screen size is the one piece of state: plain
 * ints, read when a projection gets a negative aspect, so it must be set before such a call and
 * not from another thread at the same time. The inverse and the two projections return -1 when
 * they refuse their input; the other matrix and vector functions that return int give 0.
 */
#include "Main/Base/Math.h"

#include <climits>
#include <cmath>

namespace Kovra {
namespace {
// The screen size the default aspect is taken from; 0 until graphics stores one.
int g_screenWidth = 0;
int g_screenHeight = 0;

// A stored 1280 x 720 gives 0.5625. Both sizes must be non-zero, which also keeps the division
// from dividing by 0.
double DefaultAspect(double aspect) {
    if (aspect >= 0.0) return aspect;
    if (g_screenWidth != 0 && g_screenHeight != 0)
        return static_cast<double>(g_screenHeight) / static_cast<double>(g_screenWidth);
    return 0.75;
}

template <class M>
void Identity(M* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1 : 0;
}

template <class M>
void Multiply(M* out, const M* a, const M* b) {
    // Built apart from out, because out may be a or b and later cells still read theirs.
    M result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            result.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                             a->m[i][3] * b->m[3][j];
    *out = result;
}

void Clear(MAT44D* out) {
    for (auto& row : out->m)
        for (double& v : row) v = 0.0;
}

double Dot(const VEC3D& a, const VEC3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Expands along the first row; the arguments are the 3 x 3 cells row by row.
double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}
}  // namespace

int Math_Matrix_IdentityF(MAT44F* out) {
    Identity(out);
    return 0;
}

int Math_Matrix_IdentityD(MAT44D* out) {
    Identity(out);
    return 0;
}

int Math_Matrix_DoubleToFloat(MAT44F* out, const MAT44D* in) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = static_cast<float>(in->m[r][c]);
    return 0;
}

int Math_Matrix_FloatToDouble(MAT44D* out, const MAT44F* in) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = in->m[r][c];
    return 0;
}

int Math_Matrix_MultiplyF(MAT44F* out, const MAT44F* a, const MAT44F* b) {
    // Only out is tested; a and b must be valid whenever it is not null.
    if (out) Multiply(out, a, b);
    return 0;
}

int Math_Matrix_MultiplyD(MAT44D* out, const MAT44D* a, const MAT44D* b) {
    if (out) Multiply(out, a, b);
    return 0;
}

int Math_Matrix_TransposeF(MAT44F* out, const MAT44F* in) {
    MAT44F result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) result.m[i][j] = in->m[j][i];
    *out = result;
    return 0;
}

int Math_Matrix_InverseD(MAT44D* out, const MAT44D* in) {
    // Cofactor C[i][j] = (-1)^(i+j) times the determinant of the minor without row i, column j.
    double cofactor[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Collects the nine remaining cells row by row, the order Det3 takes.
            double minor[9];
            int n = 0;
            for (int r = 0; r < 4; ++r) {
                if (r == i) continue;
                for (int c = 0; c < 4; ++c)
                    if (c != j) minor[n++] = in->m[r][c];
            }
            double det = Det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7],
                              minor[8]);
            cofactor[i][j] = ((i + j) & 1) ? -det : det;
        }
    }
    double determinant = in->m[0][0] * cofactor[0][0] + in->m[0][1] * cofactor[0][1] +
                         in->m[0][2] * cofactor[0][2] + in->m[0][3] * cofactor[0][3];
    // The limit is absolute, so scale counts: a uniform scale of 0.001 has the determinant 1e-9
    // and is refused. All cofactors are done by now, so out may be in.
    if (determinant > -1e-7 && determinant < 1e-7) return -1;
    // The inverse is the adjugate (the transposed cofactors) over the determinant.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = cofactor[j][i] / determinant;
    return 0;
}

// The eye and target must differ and up must not be parallel to the line between them, or an axis
// has no length to normalize. For the eye at (0, 0, -5), the target at the origin and up (0, 1,
// 0), the axes are the world's own and row 3 is (0, 0, 5): the target lands at depth 5.
int Math_Matrix_LookAtD(MAT44D* out, const VEC3D* eye, const VEC3D* target, const VEC3D* up) {
    VEC3D z, x, y;
    Math_Vector_SubtractD(&z, target, eye);
    // The cross products can use unnormalized vectors, since only their directions matter until
    // all three axes are scaled below.
    Math_Vector_CrossD(&x, up, &z);
    Math_Vector_CrossD(&y, &z, &x);
    Math_Vector_NormalizeD(&x, &x);
    Math_Vector_NormalizeD(&y, &y);
    Math_Vector_NormalizeD(&z, &z);
    const VEC3D* axes[3] = {&x, &y, &z};
    // Each axis fills a column because vectors are rows; the dot products in row 3 move the eye to
    // the origin.
    for (int c = 0; c < 3; ++c) {
        out->m[0][c] = axes[c]->x;
        out->m[1][c] = axes[c]->y;
        out->m[2][c] = axes[c]->z;
        out->m[3][c] = -Dot(*axes[c], *eye);
    }
    out->m[0][3] = 0.0;
    out->m[1][3] = 0.0;
    out->m[2][3] = 0.0;
    out->m[3][3] = 1.0;
    return 0;
}

int Math_Matrix_PerspectiveFovD(MAT44D* out, double fov, double zNear, double zFar, double aspect) {
    aspect = DefaultAspect(aspect);
    double s = std::sin(fov / 2.0);
    // Both values are divisors below. Refusing before Clear leaves out untouched.
    if (std::fabs(zFar - zNear) < 1e-4 || std::fabs(s) < 1e-4) return -1;
    Clear(out);
    double c = std::cos(fov / 2.0) / s;
    out->m[0][0] = c * aspect;
    out->m[1][1] = c;
    // Maps depth to 0 at zNear and 1 at zFar once divided by w, which the 1 in row 2 makes equal
    // to the view z. For 1 and 101 the terms are 1.01 and -1.01: z = 101 gives 101 / 101 = 1.
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1.0;
    out->m[3][2] = -out->m[2][2] * zNear;
    out->m[3][3] = 0.0;
    return 0;
}

int Math_Matrix_OrthoD(MAT44D* out, double size, double zNear, double zFar, double aspect) {
    aspect = DefaultAspect(aspect);
    if (std::fabs(zNear - zFar) < 1e-4) return -1;
    Clear(out);
    // size is the visible height and size / aspect the width: size 2 with aspect 0.5 shows a width
    // of 4, a scale of 0.5.
    out->m[0][0] = 2.0 / (size / aspect);
    out->m[1][1] = 2.0 / size;
    out->m[2][2] = 1.0 / (zFar - zNear);
    // Shifts zNear to depth 0; w stays 1, so depth is linear here.
    out->m[3][2] = zNear / (zNear - zFar);
    out->m[3][3] = 1.0;
    return 0;
}

int Math_Matrix_ViewportD(MAT44D* out, double centreX, double centreY, double width, double height) {
    Clear(out);
    out->m[0][0] = width / 2.0;
    // Negative because y points up before this step and down on the screen. For 640 x 480 centred
    // at (320, 240), (-1, 1) lands on (0, 0).
    out->m[1][1] = -height / 2.0;
    out->m[2][2] = 1.0;
    out->m[3][3] = 1.0;
    out->m[3][0] = centreX;
    out->m[3][1] = centreY;
    return 0;
}

int Math_Aspect_SetScreenSize(int width, int height) {
    g_screenWidth = width;
    g_screenHeight = height;
    return 0;
}

VEC3F Math_Vector_NormalizeF(float x, float y, float z) {
    float squared = x * x + y * y + z * z;
    // Too short to have a direction. The result is a marker, not a unit vector;
    // Math_Vector_LengthF uses the same limit to return 0.
    if (squared < 1e-7f) return {-1.0f, -1.0f, -1.0f};
    float length = std::sqrt(squared);
    return {x / length, y / length, z / length};
}

float Math_Vector_LengthF(float x, float y, float z) {
    float squared = x * x + y * y + z * z;
    if (squared < 1e-7f) return 0.0f;
    return std::sqrt(squared);
}

float Math_Vector_DotF(const VEC3F& a, const VEC3F& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int Math_Vector_NormalizeD(VEC3D* out, const VEC3D* in) {
    // in must not have zero length, as the float version's test is not made here. out may be in,
    // which Math_Matrix_LookAtD relies on.
    double length = std::sqrt(Dot(*in, *in));
    *out = {in->x / length, in->y / length, in->z / length};
    return 0;
}

int Math_Vector_CrossD(VEC3D* out, const VEC3D* a, const VEC3D* b) {
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int Math_Vector_SubtractD(VEC3D* out, const VEC3D* a, const VEC3D* b) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

// The fourth component is not computed, so this suits matrices whose last column is 0, 0, 0, 1;
// Math_Vector_Transform4D keeps it.
int Math_Vector_TransformF(VEC3F* out, const VEC3F* v, const MAT44F* m) {
    VEC3F r;
    r.x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + m->m[3][0];
    r.y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + m->m[3][1];
    r.z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + m->m[3][2];
    *out = r;
    return 0;
}

int Math_Vector_TransformRotScaleF(VEC3F* out, const VEC3F* v, const MAT44F* m) {
    VEC3F r;
    r.x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0];
    r.y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1];
    r.z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2];
    *out = r;
    return 0;
}

// Does not divide by w; that is left to the caller.
int Math_Vector_Transform4D(VEC3D* out, double* outW, const VEC3D* v, double inW, const MAT44D* m) {
    double r[4];
    for (int c = 0; c < 4; ++c) r[c] = v->x * m->m[0][c] + v->y * m->m[1][c] + v->z * m->m[2][c] + inW * m->m[3][c];
    *out = {r[0], r[1], r[2]};
    *outW = r[3];
    return 0;
}

// Point (0, 5, 0) with normal (0, 2, 0) gives (0, 1, 0, -5). The normal must not have zero length.
int Math_NormalDist_FromPointD(NORMAL_DIST_D* out, const VEC3D* point, const VEC3D* normal) {
    VEC3D n;
    Math_Vector_NormalizeD(&n, normal);
    *out = {n.x, n.y, n.z, -Dot(*point, n)};
    return 0;
}

int Math_Int_HeldD(double value) {
    // Negated so that NaN is caught too. Values too large give INT_MAX, unlike
    // Util_Math_TruncDToI, which gives INT_MIN for them.
    if (!(value >= -2147483648.0)) return INT_MIN;
    return value >= 2147483647.0 ? INT_MAX : static_cast<int>(value);
}

}  // namespace Kovra
