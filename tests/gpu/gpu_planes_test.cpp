// The planes a GPU frame makes are the planes its kernels read. Scenes a user
// makes are rendered with `vorel render` as CUDA frames on the driver
// stand-in, whose launch log then tells every kernel the frames ran: none may
// be one whose plane no kernel of the frame reads. The scenes are those that
// used to make such planes: Liquid Glass (gradient normals), Drop Shadow and
// Caustics (an alpha pyramid), two glasses on one device (the pyramid on
// every frame) and the per-shape switch file (a lens grid, which the shadow
// plane took beside the main kernel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"
#include "host/cuda_driver/cuda_driver_control.h"

namespace {

namespace fs = std::filesystem;

// Kernels of the module whose planes the frame's kernels do not read.
constexpr const char* kUnread[] = {"VorelGradNormalCUDA", "VorelAlphaMipInitCUDA", "VorelAlphaMipDownCUDA",
                                   "VorelLensGridCUDA"};

// Set before the child is forked: whether it renders with the per-shape
// switch file in its temp folder.
bool g_perShapeSwitch = false;

void PlaceSwitch(vhost::Host& host, const std::string&) {
    if (g_perShapeSwitch) std::ofstream(host.TempFolder() + "/Vorel_PerShape.txt") << "on";
}

// The names of the kernels the child launched, one a line, beside the PNG.
void WriteLaunches(vhost::Host&, const std::string& png) {
    std::ofstream out(png + ".launches");
    CudaStandInLaunch launch{};
    for (size_t i = 0; CudaStandInLaunchAt(i, &launch) != 0; ++i) out << launch.kernel << "\n";
}

struct Scene {
    const char* name;
    const char* layers;  // the glass layers, as a scene file lists them
    int glasses, frames;
    bool perShapeSwitch;
    bool shadowPlane;  // the frames draw a shadow plane
};

// A glass layer: the anti-aliased disc of disc.png, or an opaque solid, whose
// field the frame synthesises on the processor.
std::string Glass(const char* name, bool disc, int x, int y, const char* params) {
    const std::string source =
        disc ? R"("image": "disc.png",)" : R"("solid": {"color": [255, 255, 255], "width": 48, "height": 32},)";
    return std::string(R"({"name": ")") + name + R"(", )" + source + R"( "position": [)" + std::to_string(x) + ", " + std::to_string(y) +
           R"(], "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop", )" + params +
           "}}]},";
}

class GpuPlanesTest : public ::testing::TestWithParam<Scene> {
protected:
    void SetUp() override {
        if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) ch = ch == '/' ? '_' : ch;
        dir_ = fs::temp_directory_path() / ("vorel_gpu_planes_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const int side = 40;
        std::vector<PF_Pixel8> disc(size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double a = std::clamp(17.0 - std::hypot(x + 0.5 - 20.0, y + 0.5 - 20.0) + 0.5, 0.0, 1.0);
                disc[size_t(y) * side + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
            }
        ASSERT_TRUE(vhost::WritePngArgb8((dir_ / "disc.png").string(), side, side, disc));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // How often each kernel ran over the scene's frames.
    std::map<std::string, int> Launches(const Scene& s) {
        const std::string scene = (dir_ / "scene.json").string();
        std::ofstream(scene) << R"({"composition": {"width": 160, "height": 104, "fps": 24, "duration": 1}, "layers": [)"
                             << s.layers
                             << R"({"name": "Backdrop", "solid": {"color": [40, 120, 200], "width": 160, "height": 104}}]})";
        const std::string png = (dir_ / "out.png").string();
        std::vector<frame_match::Shading> seen;
        std::string error;
        g_perShapeSwitch = s.perShapeSwitch;
        const frame_match::ChildHooks hooks{PlaceSwitch, WriteLaunches};
        std::map<std::string, int> count;
        EXPECT_TRUE(frame_match::RenderOnRoad(frame_match::Road::kCuda, scene, 8, png, &seen, &error, &hooks, s.frames))
            << error;
        std::ifstream in(png + ".launches");
        for (std::string kernel; std::getline(in, kernel);) ++count[kernel];
        return count;
    }

    fs::path dir_;
};

TEST_P(GpuPlanesTest, NoFrameLaunchesAKernelWhosePlaneNoKernelReads) {
    const Scene& s = GetParam();
    std::map<std::string, int> launched = Launches(s);
    // The log is read: every glass of every frame rendered.
    EXPECT_EQ(launched["VorelKernelCUDA"], s.glasses * s.frames);
    if (s.shadowPlane) {
        EXPECT_GE(launched["VorelShadowPlaneCUDA"], 1);
    }
    for (const char* kernel : kUnread) EXPECT_EQ(launched[kernel], 0) << kernel;
}

const std::string kLiquid = Glass("Glass", true, 80, 52, R"("Distortion Mode": "Liquid Glass")");
const std::string kShadowCaustics = Glass("Glass", true, 80, 52, R"("Drop Shadow": 60, "Caustics Intensity": 60)");
const std::string kTwo = Glass("Left", true, 45, 40, R"("Drop Shadow": 60)") +
                         Glass("Right", false, 115, 64, R"("Caustics Intensity": 60, "Distortion Mode": "Liquid Glass")");
const std::string kPerShape =
    Glass("Glass", true, 80, 52, R"("Distortion Mode": "Liquid Glass", "Drop Shadow": 60, "Caustics Intensity": 60)");

const Scene kScenes[] = {
    {"LiquidGlass", kLiquid.c_str(), 1, 2, false, false},
    {"DropShadowAndCaustics", kShadowCaustics.c_str(), 1, 2, false, true},
    // Each glass rebuilds the device's one field: the shadow is gathered.
    {"TwoGlassesOnOneDevice", kTwo.c_str(), 2, 2, false, false},
    {"PerShapeSwitchFile", kPerShape.c_str(), 1, 2, true, true},
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

std::string SceneName(const ::testing::TestParamInfo<Scene>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Scenes, GpuPlanesTest, ::testing::ValuesIn(kScenes), SceneName);

}  // namespace
