// The slider values a user can set survive the single-precision parameters of
// the GPU kernels: the kernel takes each back to the double the processor
// computes, so every comparison of a working value against a constant
// decides on both roads alike.
#include <gtest/gtest.h>

#include <cmath>

#include "common/single_restore.h"
#include "fields/dome_inflate.h"
#include "shell/param_table.h"

namespace {

// Every float slider, at every value its shown precision lets a user type
// across its slider range (at most 20000 steps of it), and at its default:
// typed values are decimals, the default is a float widened, and a preset
// writes decimals. A plain slider passes as float(s), a percentage as
// float(s / 100).
TEST(SingleRestoreTest, EverySliderValueComesBackExactly) {
    int sliders = 0;
    for (const ParamRow& row : kParamRows) {
        if (row.kind != ParamKind_FloatSlider) continue;
        ++sliders;
        const double step = std::pow(10.0, -row.precision);
        const double span = row.range.sliderMax - row.range.sliderMin;
        const double stride = std::max(1.0, std::floor(span / step / 20000.0));
        for (double k = 0; k * step <= span + 1e-9; k += stride) {
            const double places = std::pow(10.0, row.precision);
            // The decimal a user types, as reading it from text gives it.
            const double s = std::round((row.range.sliderMin + k * step) * places) / places;
            ASSERT_EQ(PlainSetting(static_cast<float>(s)), s) << row.name << " " << s;
            ASSERT_EQ(PercentSetting(static_cast<float>(s / 100.0)), s / 100.0) << row.name << " " << s;
        }
        const double dflt = static_cast<float>(row.dflt);
        // A default a float holds exactly is the same decimal; another
        // (1.4) comes back as the decimal it shows, a float's rounding away.
        EXPECT_NEAR(PlainSetting(static_cast<float>(dflt)), dflt, 1e-7 * std::max(1.0, std::fabs(dflt))) << row.name;
        if (static_cast<double>(static_cast<float>(row.dflt)) == row.dflt) {
            EXPECT_EQ(PercentSetting(static_cast<float>(dflt / 100.0)), dflt / 100.0) << row.name;
        }
    }
    EXPECT_GT(sliders, 50);
}

// The case that split the roads: Liquid Glass's Smoothness of 10 is 0.1, not
// the float's 0.10000000149, so a test of smoothness > 0.1 is false on both.
TEST(SingleRestoreTest, TheLiquidSmoothnessIsTheProcessorsTenth) {
    const double smoothness = PercentSetting(static_cast<float>(10.0 / 100.0));
    EXPECT_EQ(smoothness, 0.1);
    EXPECT_FALSE(smoothness > 0.1);
    EXPECT_NE(static_cast<double>(static_cast<float>(0.1)), 0.1);
}

// A value no slider gives comes back as the float itself; a field's largest
// distance, a float on both roads, comes back through the inflate made of it.
TEST(SingleRestoreTest, FloatsComeBackThroughTheirConversion) {
    EXPECT_NEAR(PlainSetting(static_cast<float>(M_PI)), M_PI, 1e-6);
    // (Below about 4.3 the inflate stops at its floor of 4 and cannot tell.)
    for (float d : {4.5f, 17.3353f, 53.72017f, 250.5f, 1234.567f}) {
        for (double smoothness : {0.1, 0.55, 1.0}) {
            const float inflate = static_cast<float>(DomeInflateFor(d, smoothness));
            const double back = FloatBehind(inflate, MaxDistanceFromInflate(inflate, smoothness),
                                            [smoothness](double v) { return DomeInflateFor(v, smoothness); });
            EXPECT_EQ(static_cast<float>(DomeInflateFor(back, smoothness)), inflate) << d;
            EXPECT_NEAR(back, d, 1e-6 * d) << d;
        }
    }
    // A shape whose largest distance is at most 4 lifts the dome to the floor
    // of 4, and comes back as the processor's floor of 4.
    for (double smoothness : {0.0, 0.3}) {
        const double inflate = DomeInflateFor(2.5, smoothness);
        EXPECT_EQ(inflate, 4.0);
        EXPECT_EQ(MaxDistanceFromInflate(inflate, smoothness), 4.0);
    }
}

}  // namespace
