// A large shape's field at Half resolution lies where the full-size field
// does: built from the layer box-averaged to half size at pixel scale 1/2,
// twice its value at a Half pixel is the full field over the four pixels
// that Half pixel covers. The full field of a shape whose half size passes
// 64 pixels is seeded from coverage, which puts each distance off the edge
// by up to half a pixel; seeded so at Half the offset is half a Half pixel,
// a whole pixel of the full-size layer, and the bevel and highlights shaded
// from the field move with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "fields/distance_field_cpu.h"
#include "fields/field_params.h"
#include "field_test_support.h"

using fieldtest::Image;

namespace {

// Coverage of the shape inside which sd(x, y) < 0, 16 x 16 samples a pixel.
Image Coverage(int w, int h, const std::function<double(double, double)>& sd) {
    Image a(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double c = sd(x + 0.5, y + 0.5);
            if (c < -1.5 || c > 1.5) {
                a.at(x, y) = c < 0 ? 1.0f : 0.0f;
                continue;
            }
            int in = 0;
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) in += sd(x + (i + 0.5) / 16, y + (j + 0.5) / 16) < 0 ? 1 : 0;
            a.at(x, y) = static_cast<float>(in) / 256.0f;
        }
    return a;
}

// The mean of each 2 x 2 block, as the host reduces a layer to Half.
Image BoxHalf(const Image& f) {
    Image h(f.w / 2, f.h / 2);
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x)
            h.at(x, y) = 0.25f * (f.at(2 * x, 2 * y) + f.at(2 * x + 1, 2 * y) + f.at(2 * x, 2 * y + 1) +
                                  f.at(2 * x + 1, 2 * y + 1));
    return h;
}

// A rounded rectangle of half sizes hw x hh and corner radius r about (cx, cy).
std::function<double(double, double)> RoundedBox(double cx, double cy, double hw, double hh, double r) {
    return [=](double x, double y) {
        const double qx = std::fabs(x - cx) - (hw - r), qy = std::fabs(y - cy) - (hh - r);
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
}

}  // namespace

TEST(HalfField, ALargeShapeLiesWhereTheFullFieldDoes) {
    struct Case {
        const char* name;
        int w, h;
        std::function<double(double, double)> sd;
        double minHalf;  // at full size, 64 or more: seeded from coverage
    };
    const Case cases[] = {
        {"disc off the pixel grid", 240, 200, [](double x, double y) { return std::hypot(x - 120.3, y - 99.7) - 90.0; },
         90},
        {"box with its sides on the pixel grid", 200, 128, RoundedBox(100.0, 64.0, 96, 60, 36), 64},
        {"box off the pixel grid", 200, 128, RoundedBox(100.3, 64.6, 96, 60, 36), 64},
    };
    fieldtest::ScopedFrameFlags flags(0, 0);
    for (const Case& c : cases) {
        const Image full = Coverage(c.w, c.h, c.sd), half = BoxHalf(full);
        for (const double smoothness : {-1.0, 0.55}) {  // unsmoothed, and as a glass smooths it
            SCOPED_TRACE(std::string(c.name) + (smoothness < 0 ? ", unsmoothed" : ", smoothed"));
            Image F(full.w, full.h), H(half.w, half.h);
            const double blurF = smoothness < 0 ? 0.0 : FieldBlurRadiusAt(smoothness, c.minHalf, 1.0);
            const double blurH = smoothness < 0 ? 0.0 : FieldBlurRadiusAt(smoothness, c.minHalf / 2, 0.5);
            BuildDistanceFieldPadded(nullptr, 0, full.v.data(), F.v.data(), full.w, full.h, blurF, -1.0, c.minHalf);
            BuildDistanceFieldPadded(nullptr, 0, half.v.data(), H.v.data(), half.w, half.h, blurH, -1.0,
                                     c.minHalf / 2, 0.5);
            // Four pixels and more inside, where the seeding's offset holds
            // (nearer the edge the seeded distances are nearly exact): the
            // mean gap is about a tenth of a pixel; seeded alone at Half, 0.3
            // to 0.45.
            double sum = 0.0, inside = 0.0;
            for (int y = 0; y < half.h; ++y)
                for (int x = 0; x < half.w; ++x) {
                    if (-c.sd(2 * x + 1.0, 2 * y + 1.0) < 4.0) continue;
                    const double block = 0.25 * (F.at(2 * x, 2 * y) + F.at(2 * x + 1, 2 * y) +
                                                 F.at(2 * x, 2 * y + 1) + F.at(2 * x + 1, 2 * y + 1));
                    sum += std::fabs(2.0 * H.at(x, y) - block);
                    inside += 1.0;
                }
            ASSERT_GT(inside, 1000.0);
            EXPECT_LE(sum / inside, 0.2);
        }
    }
}
