// The records of the vector side of the one-layer glass: flattened outlines,
// the paints they become, and the affine map between their spaces. Points
// are pairs of doubles stored interleaved (x0, y0, x1, y1, ...); coordinates
// grow right and down, as in the host's layer space.
#pragma once

#include <cstdint>
#include <vector>

using PointArray = std::vector<double>;

// One flattened outline (a primitive, a free path, a text contour) in the
// coordinates of the group that holds it.
struct ShapeContour {
    PointArray points;
    int32_t closed = 0;  // 1 closed, 0 open: matters to the stroker and the path modifiers only
};

// One fill or one stroke to rasterise: closed polygons in the pixel grid of
// the glass world (the edge from the last point to the first is implied).
struct ShapePaint {
    std::vector<PointArray> polylines;
    int32_t evenOdd = 0;   // 1 even-odd, 0 non-zero winding (strokes always 0)
    double opacity = 1.0;  // fraction, 1 opaque
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine2D {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

inline void MapPoint(const Affine2D& m, double x, double y, double* ox, double* oy) {
    *ox = m.a * x + m.c * y + m.tx;
    *oy = m.b * x + m.d * y + m.ty;
}

// P ∘ Q: Q applied first, then P.
inline Affine2D ComposeAffine(const Affine2D& p, const Affine2D& q) {
    return Affine2D{p.a * q.a + p.c * q.b,         p.b * q.a + p.d * q.b,
                    p.a * q.c + p.c * q.d,         p.b * q.c + p.d * q.d,
                    p.a * q.tx + p.c * q.ty + p.tx, p.b * q.tx + p.d * q.ty + p.ty};
}
