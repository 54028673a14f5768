// The profiling summary of a GPU frame, from marks taken at times chosen by
// hand on a clock the test sets: each figure is the time between the marks
// it names, and the four parts of the preparation add up to the whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "platform/platform_control.h"
#include "render/gpu_frame_summary.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int64_t> g_nowUs{0};

class GpuFrameSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TEMP");
        oldTemp = old != nullptr ? old : "";
        dir = fs::temp_directory_path() / ("vorel_frame_summary_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("TEMP", dir.c_str(), 1);
        std::ofstream(dir / "Vorel_Prof_On.txt") << "on";
        for (int i = 0; i < 65 && !ProfilingOn(); ++i) {
        }
        ASSERT_TRUE(ProfilingOn());
        PlatformClocks clocks{};
        clocks.perf_counter = [] { return g_nowUs.load(); };
        clocks.perf_frequency = [] { return int64_t{1000000}; };
        PlatformSetClocks(&clocks);
        TakeSyncCount();
        in_data.quality = PF_Quality_HI;
        frame.in_data = &in_data;
        frame.prof = true;
        // A frame that took 60 ms from the smart render's entry to its finish.
        ThreadScratch& ts = CurrentThreadScratch();
        const double phases[] = {100.0, 100.5, 101.0, 101.5, 104.0, 103.0, 105.0, 106.0, 107.0};
        for (int i = 0; i < 9; ++i) ts.renderPhaseMs[i] = phases[i];
        ts.paramCheckoutMs = 1.25, ts.paramCheckoutCount = 100;
        ts.layerCheckoutMs = 0.5, ts.layerCheckoutCount = 2;
        ts.aegpMs = 0.25, ts.aegpCount = 1;
        ts.analysisLaunchMs = 0.75, ts.analysisReadMs = 0.25;
        GpuRoadMarks& m = frame.road.marks;
        m = {110.0, 112.0, 113.0, 117.0, 118.0, 125.0, 126.0, 130.0, 150.0, true, 64, 48};
        g_nowUs = 160000;
    }
    void TearDown() override {
        PlatformSetClocks(nullptr);
        if (oldTemp.empty())
            unsetenv("TEMP");
        else
            setenv("TEMP", oldTemp.c_str(), 1);
        fs::remove_all(dir);
    }
    std::vector<std::string> Lines() const {
        std::ifstream in(dir / "Vorel_Prof.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string oldTemp;
    fs::path dir;
    PF_InData in_data{};
    SmartFrame frame;
};

TEST_F(GpuFrameSummaryTest, EachFigureIsTheTimeBetweenItsMarks) {
    WriteGpuFrameSummary(frame);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "BUILD=1631 q=1 prep=10.00 getdata=2.00 pre=18.00 kernel=20.00 kernelGpu=-1.00 "
                           "post=10.00 total=60.00 syncN=0",
                           "PRE upload=4.00 analyze=1.00 edt=7.00 mip=1.00 grad=4.00 edtGpu=1 buf=64x48",
                           "PREP ckparam=1.25(n=100) cklayer=0.50(n=2) aegp=0.25(n=1) anaLaunch=0.75 anaRead=0.25",
                           // checkouts 1.5, fill 1.0, frames 1.0; the rest of the 10 ms before the road 6.5.
                           "PREP2 ckout=1.50 fill=1.00 coords=1.00 rest=6.50"}));
}

TEST_F(GpuFrameSummaryTest, WithoutTheFieldStageItsTimeIsTheTransformsAlone) {
    frame.road.marks.analysed = 0;
    frame.road.marks.fieldOnGpu = false;
    WriteGpuFrameSummary(frame);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "PRE upload=4.00 analyze=0.00 edt=8.00 mip=1.00 grad=4.00 edtGpu=0 buf=64x48");
}

TEST_F(GpuFrameSummaryTest, AFrameTheRoadDidNotFinishWritesNothing) {
    frame.road.marks.end = 0;  // the road ended before its stages, or never ran
    WriteGpuFrameSummary(frame);
    frame.road.marks.end = 150;
    frame.prof = false;
    WriteGpuFrameSummary(frame);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
