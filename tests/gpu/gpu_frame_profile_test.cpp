// The profiling lines of a GPU frame, switched on as a user switches them on:
// the switch file in the temp folder, then the scene rendered with `vorel
// render` as CUDA and DirectX frames through the simulated host. Each line
// is checked for its format, and its values where they can be worked by
// hand: the rotated layer's angle and the rotated half size of its glass.
// Profiling, once on, stays on for the process: every render runs in a child.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"
#include "shell/diagnostics.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;

// A 60 x 20 bar, opaque, in the middle of an 80 x 40 image, on a layer
// rotated by 30 degrees.
constexpr int kBarW = 60, kBarH = 20, kImageW = 80, kImageH = 40;
constexpr double kRotation = 30;

void SwitchProfilingOn(vhost::Host& host, const std::string&) {
    std::ofstream(host.TempFolder() + "/Vorel_Prof_On.txt") << "on";
    // The switch is looked for again only every 64th time it is asked; the
    // user who makes the file before rendering finds it on from the first frame.
    for (int i = 0; i < 65 && !ProfilingOn(); ++i) {
    }
}

void KeepLogs(vhost::Host& host, const std::string& png) {
    std::error_code ec;
    fs::copy_file(host.TempFolder() + "/Vorel_Prof.txt", png + ".prof", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(host.AppDataFolder() + "/Vorel/Vorel_DX.txt", png + ".hostlog",
                  fs::copy_options::overwrite_existing, ec);
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines that match the pattern whole, with their captures.
std::vector<std::smatch> Matching(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    std::vector<std::smatch> found;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, re)) found.push_back(m);
    }
    return found;
}

int StartingWith(const std::vector<std::string>& lines, const std::string& head) {
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(head, 0) == 0 ? 1 : 0;
    return n;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines) out << line << "\n";
    return out.str();
}

class ProfiledScene : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) ch = ch == '/' ? '_' : ch;
        dir = fs::temp_directory_path() / ("vorel_gpu_profile_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<PF_Pixel8> bar(static_cast<size_t>(kImageW) * kImageH, PF_Pixel8{0, 0, 0, 0});
        for (int y = (kImageH - kBarH) / 2; y < (kImageH + kBarH) / 2; ++y)
            for (int x = (kImageW - kBarW) / 2; x < (kImageW + kBarW) / 2; ++x)
                bar[static_cast<size_t>(y) * kImageW + x] = PF_Pixel8{255, 255, 255, 255};
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "bar.png").string(), kImageW, kImageH, bar));
        scene = (dir / "scene.json").string();
        std::ofstream(scene) << R"({"composition": {"width": 120, "height": 80, "fps": 24, "duration": 1},
          "layers": [
            {"name": "Glass", "image": "bar.png", "position": [60, 40], "rotation": 30,
             "effects": [{"match_name": "ADBE Vorel", "params": {"Background Layer": "Backdrop",
                          "Distortion Mode": "Liquid Glass"}}]},
            {"name": "Backdrop", "solid": {"color": [40, 120, 200], "width": 120, "height": 80}}]})";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Renders `frames` frames on the road with profiling on; the profiling
    // log's and the GPU log's lines.
    void Render(Road road, int frames, std::vector<std::string>* prof, std::vector<std::string>* hostLog) {
        const std::string png = (dir / "out.png").string();
        std::vector<frame_match::Shading> seen;
        std::string error;
        const frame_match::ChildHooks hooks{SwitchProfilingOn, KeepLogs};
        ASSERT_TRUE(frame_match::RenderOnRoad(road, scene, 8, png, &seen, &error, &hooks, frames)) << error;
        *prof = Lines(png + ".prof");
        *hostLog = Lines(png + ".hostlog");
    }

    fs::path dir;
    std::string scene;
};

class GpuFrameProfileTest : public ProfiledScene, public ::testing::WithParamInterface<Road> {};

TEST_P(GpuFrameProfileTest, AGpuFrameWritesEveryProfilingLineInItsFormat) {
    if (GetParam() == Road::kCuda && EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
    std::vector<std::string> prof, hostLog;
    Render(GetParam(), 2, &prof, &hostLog);
    const std::string log = Joined(prof);
    const std::string num = R"((-?\d+\.\d\d))";

    // The summary, once per frame (the simulated host's clock stands still
    // while a frame renders, so its figures are checked elsewhere).
    const auto build = Matching(prof, "BUILD=1631 q=1 prep=" + num + " getdata=" + num + " pre=" + num + " kernel=" +
                                          num + R"( kernelGpu=-1\.00 post=)" + num + " total=" + num +
                                          R"( syncN=(\d+))");
    ASSERT_EQ(build.size(), 2u) << log;
    EXPECT_GE(std::stoi(build[0][7]), 1) << "the main launch waits for its stream";
    const auto pre = Matching(prof, "PRE upload=" + num + " analyze=" + num + " edt=" + num + " mip=" + num +
                                        " grad=" + num + R"( edtGpu=1 buf=(\d+)x(\d+))");
    ASSERT_EQ(pre.size(), 2u) << log;
    const auto prep = Matching(prof, R"(PREP ckparam=(\d+\.\d\d)\(n=(\d+)\) cklayer=(\d+\.\d\d)\(n=(\d+)\) )"
                                     R"(aegp=(\d+\.\d\d)\(n=(\d+)\) anaLaunch=(\d+\.\d\d) anaRead=(\d+\.\d\d))");
    ASSERT_EQ(prep.size(), 2u) << log;
    // Every parameter the frame keeps is checked out once, the three Post FX
    // values' older copies twice.
    EXPECT_EQ(prep[0][2], "100");
    EXPECT_EQ(prep[0][4], "1") << "the background layer";
    EXPECT_EQ(Matching(prof, "PREP2 ckout=" + num + " fill=" + num + " coords=" + num + " rest=" + num).size(), 2u)
        << log;

    // The field stage: the first frame builds the field, the second keeps it.
    const auto move = Matching(prof, R"(MOVEOPP sameTime=0 cacheAlive=0 move=(-?\d+\.\d{3}),(-?\d+\.\d{3}) )"
                                     R"(dist=(\d+\.\d{3}) relSum=1\.00000 dims=(\d+)x(\d+)/0x0)");
    ASSERT_EQ(move.size(), 1u) << log;
    EXPECT_NEAR(std::hypot(std::stod(move[0][1]), std::stod(move[0][2])), std::stod(move[0][3]), 0.002);
    EXPECT_EQ(move[0][4], pre[0][6]) << "the glass the stages saw";
    EXPECT_EQ(move[0][5], pre[0][7]);
    const auto shape = Matching(prof, R"(shape rotDeg=( *-?\d+\.\d\d) bboxMin=( *\d+\.\d\d) rotMin=( *\d+\.\d\d) skip=0)");
    ASSERT_EQ(shape.size(), 2u) << log;
    for (const std::smatch& m : shape) {
        EXPECT_EQ(m[1].length(), 7) << "%7.2f";
        EXPECT_NEAR(std::stod(m[1]), kRotation, 0.005);
        // Across the bar in the frame turned with the layer: its outermost
        // pixel centres, 9.5 and 29.5 from the middle, turned by 30 degrees
        // (the analysis keeps its extents in sixteenths of a pixel).
        const double rad = kRotation * M_PI / 180;
        EXPECT_NEAR(std::stod(m[3]), (kBarH / 2.0 - 0.5) * std::cos(rad) + (kBarW / 2.0 - 0.5) * std::sin(rad),
                    1.0 / 16);
        EXPECT_NEAR(std::stod(m[2]), kBarH / 2.0, 0.005) << "the box's smaller half size";
    }

    // The mask's last part: Liquid Glass's bits and the one always set.
    const auto grain = Matching(prof, R"(GRAINAXIS want=1 bit=([01]) grainy=([01]) maxD=(\d+\.\d) minHalf=(\d+\.\d) )"
                                      R"(distortMode=1 dome=0 blurR=(\d+\.\d))");
    ASSERT_EQ(grain.size(), 2u) << log;
    const bool grainy = std::stod(grain[0][4]) > 1 && 0.75 * std::stod(grain[0][4]) > std::stod(grain[0][3]);
    EXPECT_EQ(grain[0][2], grainy ? "1" : "0") << log;
    EXPECT_EQ(grain[0][1], grain[0][2]) << "Liquid Glass takes the bit where the shape is grainy";
    EXPECT_EQ(Matching(prof, R"(PERSHAPE gpu=0 q=0\.65 half=\d+\.\d,\d+\.\d)").size(), 2u) << log;
    const auto apex = Matching(prof, R"(CRYSTALAPEX w=0\.000 mask=0x([0-9A-F]{8}) distortMode=1)");
    ASSERT_EQ(apex.size(), 2u) << log;
    const unsigned long mask = std::stoul(apex[0][1], nullptr, 16);
    for (unsigned long bits : {0x30ul, 0x1000ul | 0x200ul | 0x80000ul | (2ul << 20), 0x20000000ul})
        EXPECT_EQ(mask & bits, bits) << std::hex << mask;
    EXPECT_EQ((mask & 0x100) != 0, grain[0][1] == "1");

    // The launch line of the GPU log shows the cached shape bounds as set.
    const auto launch = Matching(hostLog, R"(.*AE: Launch gw=.* ax=(-?\d+),(-?\d+),(-?\d+),(-?\d+) axv=(\d) env=.*)");
    ASSERT_GE(launch.size(), 2u) << Joined(hostLog);
    for (const std::smatch& m : launch) EXPECT_EQ(m[5], "1") << m[0];
}

INSTANTIATE_TEST_SUITE_P(Backends, GpuFrameProfileTest, ::testing::Values(Road::kCuda, Road::kDirectX),
                         [](const ::testing::TestParamInfo<Road>& p) { return std::string(frame_match::RoadName(p.param)); });

// A processor frame writes its own timing line, not the GPU frame's.
TEST_F(ProfiledScene, AProcessorFrameWritesItsOwnLineInstead) {
    std::vector<std::string> prof, hostLog;
    Render(Road::kProcessor, 1, &prof, &hostLog);
    EXPECT_EQ(StartingWith(prof, "CPUPATH "), 1) << Joined(prof);
    for (const char* head : {"BUILD=", "PRE ", "PREP ", "PREP2 ", "MOVEOPP ", "shape rotDeg", "GRAINAXIS "})
        EXPECT_EQ(StartingWith(prof, head), 0) << head;
}

}  // namespace
