/*
 * Supplies the measurements that surface shading builds on: coverage slopes, the core of a shape,
 * size and roundness figures, and animated noise slopes. The core search climbs a scalar field to
 * a peak, refines that peak, then marches along the axes to find how near the edge lies. The noise
 * path runs from a rotated gradient through a plain one to three summed octaves of hashed lattice
 * noise. The functions share no state, and the field and world they read stay owned by the caller.
 */
#include "shading/surface_normal.h"

#include <cmath>

#include "shading/coverage_ring.h"
#include "shading/edge_addressing.h"
#include "shading/field_reads.h"
#include "shading/pixel_access.h"
#include "shading/shading_math.h"

namespace {

// A non-owning view of the field; the plane must outlive it and hold w by h values.
template <typename T>
struct FieldViewOf {
    const float* plane;
    int32_t w, h;
    VOREL_HOST_DEVICE T At(T x, T y) const { return SampleFloatMapBilinear(plane, w, h, x, y); }
};

// Whether a point belongs to the shape for the edge marches: coverage at the
// pixel centre when there is a glass world, else the field itself.
template <typename T>
VOREL_HOST_DEVICE bool InsideShape(const FieldViewOf<T>& f, const PF_EffectWorld* world, int32_t code, T x,
                                   T y) {
    // Field positions count from pixel centres, whereas the coverage read has its centres at half
    // pixels, hence the added 0.5. NaN coverage counts as outside.
    if (world != nullptr) return WorldAlphaBilinear(world, code, x + T(0.5), y + T(0.5)) >= T(0.5);
    return f.At(x, y) > T(0.5);
}

// Length of one march from (x, y) along the unit axis (dx, dy) to the edge.
template <typename T>
VOREL_HOST_DEVICE T MarchToEdge(const FieldViewOf<T>& f, const PF_EffectWorld* world, int32_t code, T x, T y,
                                T dx, T dy) {
    if (!InsideShape(f, world, code, x, y)) return T(0);
    T length = T(0);
    for (int move = 0; move < 24; ++move) {
        const T c = f.At(x, y);
        // The field value serves as a guess of the free distance: 10 gives a step of 8, leaving a
        // margin before the edge, while small or NaN values still advance by 1 so that the march
        // cannot stall.
        const T v = T(0.8) * c > T(1) ? T(0.8) * c : T(1);
        length += v;
        if (!(length <= T(4096))) break;
        const T fromX = x, fromY = y;
        x += dx * v;
        y += dy * v;
        if (!InsideShape(f, world, code, x, y)) {
            // The edge lies within the last step, so eight halvings narrow it to 1/256 of that
            // step, or 1/32 pixel for a step of 8. lo stays on the inside, so the result does not
            // overshoot the bracketed crossing.
            T lo = T(0), hi = T(1);
            for (int i = 0; i < 8; ++i) {
                const T mid = T(0.5) * (lo + hi);
                if (InsideShape(f, world, code, fromX + dx * v * mid, fromY + dy * v * mid)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            return (length - v) + lo * v;
        }
    }
    // No edge was met within 24 steps or about 4096 pixels; the distance covered so far stands in
    // for it.
    return length;
}

// One octave of the value noise: trilinear blend of hashed lattice corners.
template <typename T>
VOREL_HOST_DEVICE T NoiseOctave(T x, T y, T z) {
    const int64_t fx0 = FloorToIndex(x), fy0 = FloorToIndex(y), fz0 = FloorToIndex(z);
    const T sx0 = x - static_cast<T>(fx0), sy0 = y - static_cast<T>(fy0), sz0 = z - static_cast<T>(fz0);
    // The smoothed weights have zero slope at both ends, so the noise has no creases at cell
    // borders; 0.25 becomes 0.156.
    const T sx = sx0 * sx0 * (T(3) - T(2) * sx0);
    const T sy = sy0 * sy0 * (T(3) - T(2) * sy0);
    const T sz = sz0 * sz0 * (T(3) - T(2) * sz0);
    // The lattice arithmetic wraps modulo 2^32, as the GPU kernel does.
    const uint32_t ix = static_cast<uint32_t>(fx0), iy = static_cast<uint32_t>(fy0),
                   iz = static_cast<uint32_t>(fz0);
    const uint32_t base = iz * 1103515245u + ix * 374761393u + iy * 668265263u;
    auto corner = [base](uint32_t a, uint32_t b, uint32_t c) {
        // Adding a multiplier once per corner equals hashing the next lattice index, so
        // neighbouring cells agree on the corners they share. These multipliers must therefore
        // match those in base, or the noise would jump at cell borders.
        const uint32_t k = base + a * 374761393u + b * 668265263u + c * 1103515245u;
        const uint32_t h = (k ^ (k >> 13)) * 1274126177u;
        // The low 24 bits fit a float exactly, and the division maps them onto 0..1 with both ends
        // included.
        return static_cast<T>((h ^ (h >> 16)) & 0xFFFFFFu) / T(16777215);
    };
    auto lerp = [](T a, T b, T t) { return a + (b - a) * t; };
    const T x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), sx);
    const T x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), sx);
    const T x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), sx);
    const T x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), sx);
    return lerp(lerp(x00, x10, sy), lerp(x01, x11, sy), sz);
}

}  // namespace

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> AlphaGradientTwoScale(const PF_EffectWorld* world, int32_t code, T x, T y, T d,
                                                  int32_t borderFlags, T pixelScale) {
    if (!WorldSampleable(world, code)) return {T(0), T(0)};
    // The pixel layout is resolved once, outside the gradient code, so its many coverage reads
    // need not test the format code each time.
    return WithPixelLayout(code, [&](auto layout) {
        return CoverageGradientTwoScale(WorldCoverage<decltype(layout), T>{*world}, x, y, d, borderFlags,
                                        pixelScale);
    });
}

template <typename T>
VOREL_HOST_DEVICE FieldCoreOf<T> FindFieldCore(const float* field, int32_t fieldWidth, int32_t fieldHeight,
                                               const PF_EffectWorld* world, int32_t code, T x, T y) {
    // Early returns hand back the start point as given with distance 0; a completed search returns
    // a position moved to the pixel centre.
    FieldCoreOf<T> out{x, y, T(0)};
    if (field == nullptr || fieldWidth <= 0 || fieldHeight <= 0) return out;
    if (!std::isfinite(x) || !std::isfinite(y)) return out;
    const FieldViewOf<T> f{field, fieldWidth, fieldHeight};
    T g = f.At(x, y);
    if (!(g > T(0)) || !std::isfinite(g)) return out;

    // Hill climb with a step that halves whenever the uphill point is not higher.
    T px = x, py = y;
    // The first step scales with the field: 20 starts at 10 pixels, and six failed tries in a row
    // bring it below 0.25 and end the climb.
    T h = AtLeast(T(0.5) * g, T(2));
    for (int step = 0; step < 24; ++step) {
        const T u = (f.At(px + T(1), py) - f.At(px - T(1), py)) * T(0.5);
        const T t = (f.At(px, py + T(1)) - f.At(px, py - T(1))) * T(0.5);
        const T w = std::sqrt(u * u + t * t);
        bool moved = false;
        if (w >= T(1e-5)) {
            const T qx = px + u / w * h, qy = py + t / w * h;
            const T q = f.At(qx, qy);
            // Only a strictly higher value is accepted, so the climb cannot circle on a plateau;
            // NaN is refused as well.
            if (q > g) {
                px = qx;
                py = qy;
                g = q;
                moved = true;
            }
        }
        if (!moved) {
            h *= T(0.5);
            if (h < T(0.25)) break;
        }
    }

    // Newton steps on the parabola through three field values per axis.
    T rx = px, ry = py;
    for (int step = 0; step < 6; ++step) {
        const T c = f.At(rx, ry);
        const T xp = f.At(rx + T(1), ry), xm = f.At(rx - T(1), ry);
        const T yp = f.At(rx, ry + T(1)), ym = f.At(rx, ry - T(1));
        const T ex = xp - T(2) * c + xm, ey = yp - T(2) * c + ym;
        // The step is taken only where the curve bends down, as at a peak, and is held to one
        // pixel. With values 4, 5, 5 the curvature is -1 and the step +0.5, midway between the
        // equal samples.
        const T sx = ClampTo(ex < -T(1e-9) ? -T(0.5) * (xp - xm) / ex : T(0), -T(1), T(1));
        const T sy = ClampTo(ey < -T(1e-9) ? -T(0.5) * (yp - ym) / ey : T(0), -T(1), T(1));
        rx += sx;
        ry += sy;
        if (std::fabs(sx) < T(1e-4) && std::fabs(sy) < T(1e-4)) break;
    }
    // If refinement has left the positive part of the field, the climb's own point stands.
    if (f.At(rx, ry) > T(0)) {
        px = rx;
        py = ry;
    }

    const T marches[4] = {
        MarchToEdge(f, world, code, px, py, T(1), T(0)), MarchToEdge(f, world, code, px, py, -T(1), T(0)),
        MarchToEdge(f, world, code, px, py, T(0), T(1)), MarchToEdge(f, world, code, px, py, T(0), -T(1))};
    T edge = marches[0];
    // The nearest of the four axis crossings is kept; it is 0 when the core itself tests as
    // outside the shape.
    for (T m : marches) edge = m < edge ? m : edge;
    out.x = px + T(0.5);
    out.y = py + T(0.5);
    out.edgeDistance = edge;
    return out;
}

template <typename T>
VOREL_HOST_DEVICE T RoundnessOverdrive(const RenderSettingsOf<T>& rs) {
    if (rs.edgeRoundnessMode != 2) return T(0);
    const T r = rs.roundness / T(100);
    if (!(r > T(1))) return T(0);
    // Roundness 150 gives 0.5, and from 190 upwards the result stays at 0.9. At 100 or below, or
    // for NaN, there is no overdrive.
    return AtMost(r - T(1), T(0.9));
}

template <typename T>
VOREL_HOST_DEVICE T FacetCellSize(T a, T b, T c) {
    a = FiniteOr(a, T(0));
    b = FiniteOr(b, T(0));
    c = FiniteOr(c, T(0));
    // Above 4.5, a sets the size alone; otherwise b does. With c = 1, a = 40 gives 18, while a = 0
    // and b = 200 give 24.
    const T base = a > T(4.5) ? T(0.45) * a : T(0.12) * b;
    return AtLeast(AtLeast(base, T(12)) * AtLeast(c, T(0.4)), T(4));
}

template <typename T>
VOREL_HOST_DEVICE T LensSize(const RenderSettingsOf<T>& rs) {
    // A minHalf of 0.5 or less, or NaN, counts as unset and the smaller half extent is used.
    if (rs.minHalf > T(0.5)) return rs.minHalf;
    return rs.halfW < rs.halfH ? rs.halfW : rs.halfH;
}

template <typename T>
VOREL_HOST_DEVICE T ValueNoise3(T x, T y, T z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return T(0);
    T sum = T(0), amplitude = T(0.5);
    for (int octave = 0; octave < 3; ++octave) {
        // Clamped so that the lattice index always fits before it wraps.
        x = ClampTo(x, -T(kSampleCoordLimit), T(kSampleCoordLimit));
        y = ClampTo(y, -T(kSampleCoordLimit), T(kSampleCoordLimit));
        z = ClampTo(z, -T(kSampleCoordLimit), T(kSampleCoordLimit));
        // The octaves weigh 0.5, 0.25 and 0.125, so the sum lies in 0..0.875 and not 0..1.
        sum += amplitude * NoiseOctave(x, y, z);
        x *= T(2.03);
        y *= T(2.03);
        z *= T(2.03);
        amplitude *= T(0.5);
    }
    return sum;
}

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> NoiseGradient(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution, T step) {
    const T smaller = hw < hh ? hw : hh;
    // Noise frequency follows the shape's smaller half extent: scale 60 at 100 pixels gives 0.06
    // per pixel. Scales up to 1 read as 60, and the floor of 20 keeps tiny shapes from a huge
    // frequency.
    const T f = (scale > T(1) ? scale : T(60)) / T(10) / AtLeast(smaller, T(20));
    const T X = (x - cx) * f + T(0.05) * evolution;
    const T Y = (y - cy) * f + T(0.0175) * evolution;
    const T Z = T(0.008) * evolution;
    // f is a pixel of the frame in the noise's units; the slope is taken
    // across a pixel of the full-size layer, whatever the frame's scale.
    const T d = f * step;
    // These central differences are not divided by their span, so the result grows with step as
    // well as with the noise's slope; changing step changes the strength.
    const T gx = T(3) * (ValueNoise3(X + d, Y, Z) - ValueNoise3(X - d, Y, Z));
    const T gy = T(3) * (ValueNoise3(X, Y + d, Z) - ValueNoise3(X, Y - d, Z));
    return {gx, gy};
}

template <typename T>
VOREL_HOST_DEVICE Vec2Of<T> RotatedNoiseGradient(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution,
                                                 T angle, T step) {
    // Without a usable angle the unrotated gradient is returned directly, sparing the
    // trigonometry.
    if (angle == T(0) || !std::isfinite(angle)) {
        return NoiseGradient(x, y, cx, cy, hw, hh, scale, evolution, step);
    }
    const T c = std::cos(angle), s = std::sin(angle);
    const T rx = cx + c * (x - cx) + s * (y - cy);
    const T ry = cy - s * (x - cx) + c * (y - cy);
    const Vec2Of<T> g = NoiseGradient(rx, ry, cx, cy, hw, hh, scale, evolution, step);
    // The sample point was turned one way about the centre, so its gradient must be turned back to
    // image axes: at 90 degrees (1, 0) becomes (0, 1). Without this the slopes would not match the
    // rotated pattern.
    return {c * g.x - s * g.y, s * g.x + c * g.y};
}

// The stages of this file in both number types.
#define VOREL_SURFACE_NORMAL_STAGES(T)                                                                    \
    template Vec2Of<T> AlphaGradientTwoScale<T>(const PF_EffectWorld* world, int32_t code, T x, T y, T d, \
                                                int32_t borderFlags, T pixelScale);                       \
    template FieldCoreOf<T> FindFieldCore<T>(const float* field, int32_t fieldWidth, int32_t fieldHeight, \
                                             const PF_EffectWorld* world, int32_t code, T x, T y);        \
    template T RoundnessOverdrive<T>(const RenderSettingsOf<T>& rs);                                      \
    template T FacetCellSize<T>(T a, T b, T c);                                                           \
    template T LensSize<T>(const RenderSettingsOf<T>& rs);                                                \
    template T ValueNoise3<T>(T x, T y, T z);                                                             \
    template Vec2Of<T> NoiseGradient<T>(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution, T step);  \
    template Vec2Of<T> RotatedNoiseGradient<T>(T x, T y, T cx, T cy, T hw, T hh, T scale, T evolution,    \
                                               T angle, T step);
VOREL_SHADING_NUMBER_TYPES(VOREL_SURFACE_NORMAL_STAGES)
