// Vectors, 4 x 4 matrices and the view, projection and viewport builders of the camera, plus the
// rectangle clip of the software drawing paths and its coordinates held inside the int range. Matrices are row-major and vectors are rows
// multiplied on the left (v' = v x M), so the translation sits in row 3.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <climits>
#include <cstdint>

namespace Kovra {

struct VEC3F {
    float x, y, z;
};
struct VEC3D {
    double x, y, z;
};
struct MAT44F {
    float m[4][4];
};
struct MAT44D {
    double m[4][4];
};
// A plane: the points p with n . p + d = 0, n of unit length.
struct NORMAL_DIST_D {
    double x, y, z, d;
};

int Math_Matrix_IdentityF(MAT44F* out);
int Math_Matrix_IdentityD(MAT44D* out);
int Math_Matrix_DoubleToFloat(MAT44F* out, const MAT44D* in);
int Math_Matrix_FloatToDouble(MAT44D* out, const MAT44F* in);
// out = a x b; out may be a or b. A null out writes nothing.
int Math_Matrix_MultiplyF(MAT44F* out, const MAT44F* a, const MAT44F* b);
int Math_Matrix_MultiplyD(MAT44D* out, const MAT44D* a, const MAT44D* b);
// out may be in.
int Math_Matrix_TransposeF(MAT44F* out, const MAT44F* in);
// -1 (out untouched) when the determinant lies strictly between -1e-7 and 1e-7.
int Math_Matrix_InverseD(MAT44D* out, const MAT44D* in);
// Left-handed view matrix.
int Math_Matrix_LookAtD(MAT44D* out, const VEC3D* eye, const VEC3D* target, const VEC3D* up);
// aspect is height / width; below 0 it is taken from the stored screen size (0.75 without one).
int Math_Matrix_PerspectiveFovD(MAT44D* out, double fov, double zNear, double zFar, double aspect);
int Math_Matrix_OrthoD(MAT44D* out, double size, double zNear, double zFar, double aspect);
int Math_Matrix_ViewportD(MAT44D* out, double centreX, double centreY, double width, double height);
int Math_Aspect_SetScreenSize(int width, int height);

VEC3F Math_Vector_NormalizeF(float x, float y, float z);
float Math_Vector_LengthF(float x, float y, float z);
float Math_Vector_DotF(const VEC3F& a, const VEC3F& b);
int Math_Vector_NormalizeD(VEC3D* out, const VEC3D* in);
int Math_Vector_CrossD(VEC3D* out, const VEC3D* a, const VEC3D* b);
int Math_Vector_SubtractD(VEC3D* out, const VEC3D* a, const VEC3D* b);
// A point: (v, 1) x M.
int Math_Vector_TransformF(VEC3F* out, const VEC3F* v, const MAT44F* m);
// A direction: v x the upper 3 x 3 of M.
int Math_Vector_TransformRotScaleF(VEC3F* out, const VEC3F* v, const MAT44F* m);
// (v, w) x M, all four components.
int Math_Vector_Transform4D(VEC3D* out, double* outW, const VEC3D* v, double inW, const MAT44D* m);
int Math_NormalDist_FromPointD(NORMAL_DIST_D* out, const VEC3D* point, const VEC3D* normal);

// Clips r in place into clip; a rectangle wholly outside collapses onto the clip's edge. Inline:
// every draw clips a few times.
inline int Math_Rect_Clip(win::RECT* r, const win::RECT* clip) {
    if (r->right < r->left) r->right = r->left;
    if (r->bottom < r->top) r->bottom = r->top;

    if (r->bottom > clip->bottom) r->bottom = clip->bottom;
    else if (r->bottom < clip->top) r->bottom = clip->top;

    if (r->top > clip->bottom) r->top = clip->bottom;
    else if (r->top < clip->top) r->top = clip->top;

    if (r->right > clip->right) r->right = clip->right;
    else if (r->right < clip->left) r->right = clip->left;

    if (r->left > clip->right) r->left = clip->right;
    else if (r->left < clip->left) r->left = clip->left;
    return 0;
}

// A coordinate worked out in 64 bits (a position plus a size or an offset, a rounded double),
// held at the int range's ends. Every picture and clip rectangle lies inside the range, so a
// position or an edge held at its end clips, draws and masks the same as the true one; NaN
// gives INT_MIN.
inline int Math_Int_Held(int64_t value) {
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}
int Math_Int_HeldD(double value);
// The rectangle of width x height with its top-left corner at (x, y), the far edges held at the
// int range's ends.
inline win::RECT Math_Rect_FromSize(int x, int y, int64_t width, int64_t height) {
    return win::RECT{x, y, Math_Int_Held(x + width), Math_Int_Held(y + height)};
}

}  // namespace Kovra
