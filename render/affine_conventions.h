// The two ways the render steps write a 2 x 3 affine map. They are easy to
// confuse, so each has its own type and nothing converts between them
// implicitly.
//
// RowAffine: the background and bump maps, stored in RenderSettings.bgAffine
// in the order m0, m1, m2, m3, t0, t1 (matrix row by row, then translation):
//     x' = m0*x + m1*y + t0,   y' = m2*x + m3*y + t1.
//
// ColumnLinearMap: the glass shape layer's linear map, given as the images of
// the two unit steps, (a, b) for one step in x and (c, d) for one step in y:
//     x' = a*x + c*y + tx,     y' = b*x + d*y + ty.
#pragma once

struct RowAffine {
    double m0, m1, m2, m3, t0, t1;
};

inline void ApplyRowAffine(const RowAffine& m, double x, double y, double* out_x, double* out_y) {
    *out_x = m.m0 * x + m.m1 * y + m.t0;
    *out_y = m.m2 * x + m.m3 * y + m.t1;
}

struct ColumnLinearMap {
    double a, b, c, d, tx, ty;
};

inline void ApplyColumnLinearMap(const ColumnLinearMap& m, double x, double y, double* out_x,
                                 double* out_y) {
    *out_x = m.a * x + m.c * y + m.tx;
    *out_y = m.b * x + m.d * y + m.ty;
}
