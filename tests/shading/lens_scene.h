// A small glass scene for the local-lens tests: a disc of glass centred on the
// pixel grid of a square world, its exact distance field (a cone, the distance
// to the rim), and a RenderSettings filled the way the render command would for
// it. Everything is mirror-symmetric about the world's centre column and row.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/render_settings.h"
#include "shading/local_lens_kernel.h"
#include "shading/local_lens_normal.h"
#include "shading/shading_math.h"
#include "tests/shading/test_worlds.h"

struct LensScene {
    int size = 64;
    double radius = 24.0;
    TestWorld glass;
    std::vector<float> field;
    RenderSettings rs{};

    double Centre() const { return (size - 1) * 0.5; }
};

// Coverage of a disc with a one-pixel anti-aliased rim.
inline double DiscCoverage(double x, double y, double c, double r) {
    return Clamp01(r - std::hypot(x - c, y - c) + 0.5);
}

inline LensScene MakeLensScene(int32_t code = kPixelArgbFloat, int size = 64, double radius = 24.0) {
    LensScene s;
    s.size = size;
    s.radius = radius;
    const double c = s.Centre();
    s.glass = MakeTestWorld(code, size, size, [&](int x, int y) {
        return RefPixel{DiscCoverage(x, y, c, radius), 0.5, 0.5, 0.5};
    });
    s.field.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            s.field[static_cast<size_t>(y) * size + x] =
                static_cast<float>(std::fmax(0.0, radius - std::hypot(x - c, y - c)));

    RenderSettings& rs = s.rs;
    rs.glassWorld = &s.glass.world;
    rs.glassFormat = code;
    rs.glassWidth = rs.glassHeight = size;
    rs.outputWidth = rs.outputHeight = size;
    rs.refractionIndex = 1.5;
    rs.thickness = 0.3;
    rs.smoothness = 0.6;
    rs.qualityFactor = 1.0;
    rs.lightAngleDeg = 180.0;  // light from straight below: keeps left and right alike
    rs.lightSin = 0.0;
    rs.lightNegCos = 1.0;
    rs.pxs = 1.0;
    rs.shapeCx = rs.shapeCy = c;
    rs.halfW = rs.halfH = rs.minHalf = radius;
    rs.lensCenterX = rs.lensCenterY = c;
    rs.lensHalfW = rs.lensHalfH = radius;
    rs.edgeRoundnessMode = 1;
    rs.fineDetailSize = 1.0;
    rs.fineDetailRoundness = 1.0;
    rs.facetSize = 1.0;
    rs.facetEdge = 0.5;
    rs.causticsSize = 1.0;
    rs.shadowColor[0] = 0.1;
    rs.shadowColor[1] = 0.2;
    rs.shadowColor[2] = 0.3;
    rs.causticsColor[0] = rs.causticsColor[1] = rs.causticsColor[2] = 1.0;
    return s;
}

// Hands the scene's distance field to the settings (by pointer: the scene owns it).
inline void UseField(LensScene& s) {
    s.rs.distField = s.field.data();
    s.rs.fieldWidth = s.rs.fieldHeight = s.size;
    s.rs.domeInflate = s.radius;
    s.rs.maxD = s.radius;
}

// Prologue plus the surface-normal stages for one glass pixel.
inline LocalLensPixel LensNormalAt(const RenderSettings& rs, int x, int y) {
    LocalLensPixel p = BeginLocalLensPixel(rs, x, y, Rgb{0, 0, 0});
    LensBaseSlope(rs, p);
    LensEllipse(rs, p);
    LensSurfaceNormal(rs, p);
    return p;
}
