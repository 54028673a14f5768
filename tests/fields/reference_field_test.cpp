// The exact field against independent implementations of the Euclidean
// distance transform on the same masks. Skipped where they are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fields/distance_field_cpu.h"
#include "field_test_support.h"

#if defined(VOREL_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using fieldtest::Image;

namespace {

// No caps (every side continued) so the field is the plain distance to the
// nearest outside pixel, as the references compute it.
[[maybe_unused]] Image ExactUncapped(const Image& mask) {
    fieldtest::ScopedFrameFlags flags(1, 0);
    Image field(mask.w, mask.h);
    BuildDistanceFieldCPU(nullptr, 0, mask.v.data(), field.v.data(), mask.w, mask.h, 0.0, 15, 0.0, 0.0);
    return field;
}

[[maybe_unused]] std::vector<Image> ReferenceMasks() {
    std::vector<Image> masks;
    masks.push_back(fieldtest::RandomBlobs(640, 480, 12, 21));
    masks.push_back(fieldtest::RandomBlobs(301, 517, 5, 22));
    Image noisy = fieldtest::RandomBlobs(400, 300, 6, 23);
    fieldtest::Rng rng(5);
    for (float& v : noisy.v)
        if (rng.uniform() < 0.02) v = 1.0f - v;  // isolated holes and specks
    masks.push_back(noisy);
    return masks;
}

}  // namespace

TEST(ReferenceField, MatchesOpenCvPreciseL2) {
#if !defined(VOREL_HAVE_OPENCV)
    GTEST_SKIP() << "OpenCV imgproc is not installed";
#else
    // Sequential: the library's worker pool is not built for the thread
    // sanitizer and would report its own internals.
    cv::setNumThreads(0);
    for (const Image& mask : ReferenceMasks()) {
        cv::Mat src(mask.h, mask.w, CV_8UC1);
        for (int y = 0; y < mask.h; ++y)
            for (int x = 0; x < mask.w; ++x) src.at<unsigned char>(y, x) = mask.at(x, y) > 0.5f ? 255 : 0;
        cv::Mat dst;
        cv::distanceTransform(src, dst, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        const Image field = ExactUncapped(mask);
        double worst = 0.0;
        for (int y = 0; y < mask.h; ++y)
            for (int x = 0; x < mask.w; ++x)
                worst = std::max(worst, std::fabs(double(field.at(x, y)) - double(dst.at<float>(y, x))));
        EXPECT_LT(worst, 1e-3) << mask.w << "x" << mask.h;
    }
#endif
}

TEST(ReferenceField, MatchesScipyDistanceTransformEdt) {
#if !defined(VOREL_SCIPY_PYTHON)
    GTEST_SKIP() << "no Python with SciPy";
#else
    // Named by process: the same test of other build trees may run at once.
    const std::string dir = testing::TempDir() + "vorel_edt_" + std::to_string(getpid()) + "_";
    int n = 0;
    for (const Image& mask : ReferenceMasks()) {
        const std::string in = dir + "mask_" + std::to_string(n) + ".u8";
        const std::string out = dir + "ref_" + std::to_string(n) + ".f32";
        ++n;
        {
            std::ofstream file(in, std::ios::binary);
            for (float v : mask.v) file.put(v > 0.5f ? 1 : 0);
        }
        const std::string script =
            "import sys, numpy as np; from scipy import ndimage; "
            "m = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" + std::to_string(mask.h) + "," +
            std::to_string(mask.w) + "); ndimage.distance_transform_edt(m).astype(np.float32).tofile(sys.argv[2])";
        const std::string command =
            std::string(VOREL_SCIPY_PYTHON) + " -c \"" + script + "\" " + in + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<float> ref(mask.v.size());
        {
            std::ifstream file(out, std::ios::binary);
            file.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(float)));
            ASSERT_TRUE(file.good());
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        const Image field = ExactUncapped(mask);
        double worst = 0.0;
        for (size_t k = 0; k < ref.size(); ++k) worst = std::max(worst, std::fabs(double(field.v[k]) - ref[k]));
        EXPECT_LT(worst, 1e-3) << mask.w << "x" << mask.h;
    }
#endif
}
