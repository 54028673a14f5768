// The CPU path driver against the host's suites, on small worlds.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "platform/suite_handler.h"
#include "render/cpu_path.h"
#include "render/subst_glass_world.h"

namespace {

struct Deep {
    std::vector<uint16_t> data;
    PF_EffectWorld w{};
    Deep(A_long width, A_long height) : data(static_cast<size_t>(width * height * 4), 0) {
        w.data = data.data();
        w.width = width;
        w.height = height;
        w.rowbytes = width * 8;
        w.extent_hint = {0, 0, width, height};
        w.pixel_format = PF_PixelFormat_ARGB64;
    }
};

RenderSettings SmallFrame(PF_EffectWorld* glass, PF_EffectWorld* out) {
    RenderSettings rs{};
    rs.glassWorld = glass;
    rs.glassWidth = glass->width;
    rs.glassHeight = glass->height;
    rs.outputWidth = out->width;
    rs.outputHeight = out->height;
    rs.thickness = 0.5;
    rs.refractionIndex = 1.5;
    rs.qualityFactor = 1;
    rs.supersample = 1;
    rs.worldLockScale = 1;
    rs.pxs = 1;
    return rs;
}

// A glass world this system built carries its own layout: a 16-bit built
// glass is iterated with the 16-bit suite even when the record's glass format
// still says 8-bit, and no conversion world is made for it.
TEST(CpuPathTest, ABuiltGlassWorldIsIteratedInItsOwnLayout) {
    vhost::Host host;
    PF_InData in{};
    in.pica_basicP = host.BasicSuite();
    PF_OutData out{};
    Deep glass(8, 8), output(8, 8);
    for (size_t i = 0; i < glass.data.size(); i += 4) glass.data[i] = 32768;  // opaque, black
    RenderSettings rs = SmallFrame(&glass.w, &output.w);
    rs.glassFormat = 0;  // stale: the record has not been told the built glass's depth
    {
        SubstGlassWorldScope subst;
        subst.Set(&glass.w);
        AEGP_SuiteHandler suites(in.pica_basicP);
        host.ClearCalls();
        EXPECT_EQ(VorelRunCpuPath(&in, &out, &suites, &glass.w, nullptr, nullptr, &output.w, &rs), PF_Err_NONE);
    }
    EXPECT_TRUE(host.Called("iterate16"));
    EXPECT_FALSE(host.Called("iterate8"));
    EXPECT_FALSE(host.Called("PF_NewWorld"));
    EXPECT_EQ(rs.glassFormat, 2);
    EXPECT_EQ(rs.distField, nullptr);  // scratch planes freed
    EXPECT_EQ(host.OpenObjects(), 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

TEST(CpuPathTest, AnUnlistedGlassLayoutIsRefusedWithTheOutputUntouched) {
    vhost::Host host;
    PF_InData in{};
    in.pica_basicP = host.BasicSuite();
    PF_OutData out{};
    Deep glass(4, 4), output(4, 4);
    glass.w.pixel_format = PF_PixelFormat_INVALID;
    output.data.assign(output.data.size(), 7);
    RenderSettings rs = SmallFrame(&glass.w, &output.w);
    AEGP_SuiteHandler suites(in.pica_basicP);
    EXPECT_EQ(VorelRunCpuPath(&in, &out, &suites, &glass.w, nullptr, nullptr, &output.w, &rs),
              PF_Err_BAD_CALLBACK_PARAM);
    for (uint16_t v : output.data) ASSERT_EQ(v, 7);
}

}  // namespace
