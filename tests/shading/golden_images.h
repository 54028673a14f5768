// Reviewed images of the kernels: 64 x 64 float frames over a striped and
// checked background, kept as 16-bit PNG files in tests/shading/golden/ and
// compared within a small tolerance. A changed image is re-approved only after
// looking at it: run with VOREL_REGEN_GOLDEN=1 to rewrite the files, look, then
// keep them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "tests/shading/lens_scene.h"

#ifndef VOREL_GOLDEN_DIR
#error "VOREL_GOLDEN_DIR must name tests/shading/golden"
#endif

constexpr int kGoldenSize = 64;
constexpr int kGoldenPad = 20;  // background margin beyond the frame on every side

inline TestWorld GoldenBackground() {
    const int n = kGoldenSize + 2 * kGoldenPad;
    return MakeTestWorld(kPixelArgbFloat, n, n, [n](int x, int y) {
        const double stripe = ((x / 4) % 2 == 0) ? 0.85 : 0.2;
        const double check = (((x / 8) + (y / 8)) % 2 == 0) ? 0.75 : 0.3;
        return RefPixel{1, stripe, check, 0.25 + 0.5 * y / n};
    });
}

// A float pixel as four 16-bit values in file order (R, G, B, A).
inline void AppendRgba16(std::vector<uint16_t>* out, const PF_PixelFloat& px) {
    for (const float v : {px.red, px.green, px.blue, px.alpha})
        out->push_back(static_cast<uint16_t>(std::lround(v * 65535.0)));
}

// Compares a rendered frame with its reviewed image, or rewrites the image
// when VOREL_REGEN_GOLDEN=1. A few units of the last place from a different
// maths library are tolerated; a changed stage moves far more than this.
inline void ExpectMatchesReviewedImage(const std::string& file, const std::vector<uint16_t>& got) {
    const std::string path = std::string(VOREL_GOLDEN_DIR) + "/" + file;
    const char* regen = std::getenv("VOREL_REGEN_GOLDEN");
    if (regen != nullptr && regen[0] == '1') {
        ASSERT_TRUE(vhost::WritePngRgba16(path, kGoldenSize, kGoldenSize, got)) << path;
        return;
    }
    int32_t w = 0, h = 0;
    std::vector<uint16_t> want;
    ASSERT_TRUE(vhost::ReadPngRgba16(path, &w, &h, &want)) << "missing or unreadable: " << path;
    ASSERT_EQ(w, kGoldenSize);
    ASSERT_EQ(h, kGoldenSize);
    ASSERT_EQ(want.size(), got.size());
    double sum = 0.0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        worst = d > worst ? d : worst;
        sum += d;
    }
    EXPECT_LE(worst, 256) << file;  // 1/256 of full scale
    EXPECT_LE(sum / static_cast<double>(got.size()), 8.0) << file;
}
