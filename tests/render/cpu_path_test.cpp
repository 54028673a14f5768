// The CPU path driver against the host's suites, on small worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "host/host.h"
#include "host/host_world_formats.h"
#include "platform/suite_handler.h"
#include "render/cpu_path.h"
#include "render/subst_glass_world.h"

namespace {

// A world as the host hands it out: its pixels entered in the host's books.
template <typename Channel, PF_PixelFormat Format>
struct OwnWorld {
    std::vector<Channel> data;
    PF_EffectWorld w{};
    vhost::WorldPixelsEntry entry;
    OwnWorld(A_long width, A_long height) : data(static_cast<size_t>(width * height * 4), 0) {
        w.data = data.data();
        w.width = width;
        w.height = height;
        w.rowbytes = width * 4 * static_cast<A_long>(sizeof(Channel));
        w.extent_hint = {0, 0, width, height};
        entry = vhost::WorldPixelsEntry(w.data, data.size() * sizeof(Channel), Format);
    }
    Channel* At(A_long x, A_long y) {
        return data.data() + (static_cast<size_t>(y) * static_cast<size_t>(w.width) + static_cast<size_t>(x)) * 4;
    }
};
using Deep = OwnWorld<uint16_t, PF_PixelFormat_ARGB64>;
using Bytes = OwnWorld<uint8_t, PF_PixelFormat_ARGB32>;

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
        subst.Set(&glass.w, kPixelArgb16);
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

// The iteration origin places the glass in the output: moving it by whole
// pixels, with the backdrop offset moved back by as much so the glass sees the
// same backdrop, moves every output pixel by exactly that much.
TEST(CpuPathTest, AWholePixelShiftOfTheIterationOriginShiftsTheOutputExactly) {
    vhost::Host host;
    PF_InData in{};
    in.pica_basicP = host.BasicSuite();
    PF_OutData out{};
    constexpr A_long kGlass = 32, kOut = 72, kBack = 96;
    Bytes glass(kGlass, kGlass), backdrop(kBack, kBack);
    for (A_long y = 0; y < kGlass; ++y)
        for (A_long x = 0; x < kGlass; ++x) {
            const double cover = std::clamp(11.5 - std::hypot(x + 0.5 - 16, y + 0.5 - 16), 0.0, 1.0);
            const uint8_t px[4] = {static_cast<uint8_t>(std::lround(cover * 255)), 255, 255, 255};
            std::memcpy(glass.At(x, y), px, 4);
        }
    for (A_long y = 0; y < kBack; ++y)
        for (A_long x = 0; x < kBack; ++x) {
            const uint8_t px[4] = {255, static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 5),
                                   static_cast<uint8_t>((x / 3 + y / 4) % 2 ? 230 : 20)};
            std::memcpy(backdrop.At(x, y), px, 4);
        }
    struct Placement {
        int32_t gx, gy;
    };
    for (int32_t mode : {1, 2, 3, 4}) {
        std::vector<std::vector<uint8_t>> frames;
        const Placement placements[] = {{10, 12}, {13, 4}, {2, 20}};
        for (const Placement& at : placements) {
            Bytes output(kOut, kOut);
            RenderSettings rs = SmallFrame(&glass.w, &output.w);
            rs.distortMode = mode;
            rs.backgroundWorld = &backdrop.w;
            rs.glassOffsetX = at.gx;
            rs.glassOffsetY = at.gy;
            rs.bgOffsetX = 30 - at.gx;
            rs.bgOffsetY = 24 - at.gy;
            AEGP_SuiteHandler suites(in.pica_basicP);
            ASSERT_EQ(VorelRunCpuPath(&in, &out, &suites, &glass.w, nullptr, nullptr, &output.w, &rs), PF_Err_NONE);
            frames.push_back(output.data);
        }
        for (size_t k = 1; k < frames.size(); ++k) {
            const int32_t dx = placements[k].gx - placements[0].gx, dy = placements[k].gy - placements[0].gy;
            int covered = 0;
            for (A_long y = 0; y < kOut; ++y)
                for (A_long x = 0; x < kOut; ++x) {
                    const A_long sx = x - dx, sy = y - dy;
                    const uint8_t* moved = frames[k].data() + (y * kOut + x) * 4;
                    if (sx < 0 || sy < 0 || sx >= kOut || sy >= kOut) continue;
                    const uint8_t* still = frames[0].data() + (sy * kOut + sx) * 4;
                    covered += still[0] != 0;
                    ASSERT_EQ(std::memcmp(moved, still, 4), 0) << "mode " << mode << " shift " << dx << "," << dy
                                                                << " at " << x << "," << y;
                }
            EXPECT_GT(covered, 300) << mode;
        }
    }
    EXPECT_EQ(host.OpenObjects(), 0);
}

TEST(CpuPathTest, AnUnlistedGlassLayoutIsRefusedWithTheOutputUntouched) {
    vhost::Host host;
    PF_InData in{};
    in.pica_basicP = host.BasicSuite();
    PF_OutData out{};
    Deep glass(4, 4), output(4, 4);
    glass.entry = {};  // pixels the host knows nothing of
    output.data.assign(output.data.size(), 7);
    RenderSettings rs = SmallFrame(&glass.w, &output.w);
    AEGP_SuiteHandler suites(in.pica_basicP);
    EXPECT_EQ(VorelRunCpuPath(&in, &out, &suites, &glass.w, nullptr, nullptr, &output.w, &rs),
              PF_Err_BAD_CALLBACK_PARAM);
    for (uint16_t v : output.data) ASSERT_EQ(v, 7);
}

}  // namespace
