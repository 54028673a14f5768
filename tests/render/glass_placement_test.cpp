// Glass frames, the glass shape layer's placement and layer renders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "host/host_world_formats.h"
#include "mapping_fixture.h"
#include "platform/pf_suites.h"
#include "render/glass_frames.h"
#include "render/glass_layer_placement.h"
#include "render/glass_shape_map.h"
#include "render/render_layer_to_world.h"

namespace {

// Checks where the glass sits against the output and background, how the glass shape layer maps
// onto the effect's layer, and how a layer is rendered into a new world. The frame tests need only
// geometry, so they pass headers without pixels and read the offsets from the render settings. The
// mapping tests change layer transforms in the shared fixture and compare the resulting matrix or
// whole-pixel offset. The render tests go through the host, dispose of the worlds they receive,
// and make host calls fail to see that nothing stays open.
PF_EffectWorld Header(A_long w, A_long h, A_long ox = 0, A_long oy = 0) {
    PF_EffectWorld world{};
    world.width = w;
    world.height = h;
    world.origin_x = ox;
    world.origin_y = oy;
    world.extent_hint = {0, 0, w, h};
    return world;
}

// The offset starts as glass origin minus output origin and is kept if the glass then overlaps the
// output. Otherwise each candidate is tried by the same overlap test. In case 2, 500 - 1, 500 -
// 300 and 350 - 1 all miss a 100 pixel output, and 350 - 300 = 50 is the first to hit.
TEST(GlassFramesTest, OriginFixTriesTheCandidatesInOrder) {
    struct Case {
        const char* name;
        A_long gW, gOX, oW, oOX, ioX, ipX;
        A_long offX, outOriginX;
    } cases[] = {
        // glass origin, output origin, in_data output origin, in_data pre-effect origin (x only)
        {"overlapping: no fix", 100, 50, 100, 1, 0, 0, 49, 1},
        {"0: glass against in_data's output origin", 100, 500, 100, 1, 480, 0, 20, 480},
        {"1: pre-effect origin against the output's", 100, 500, 100, 1, 1000, 30, 29, 1},
        {"2: pre-effect origin against in_data's output origin", 100, 500, 100, 1, 300, 350, 50, 300},
        {"3: no offset", 100, 500, 100, 1, 1000, 2000, 0, 500},
        // An empty glass cannot overlap at offset 0; centred it does.
        {"4: centred", 0, 500, 100, 1, 1000, 2000, 50, 450},
        // Nothing overlaps an empty output: centred all the same.
        {"4 as the fallback", 100, 500, 0, 1, 1000, 2000, -50, 550},
    };
    // When the last two candidates are used, the output origin is rewritten to glass origin minus
    // offset: 500 - 0 = 500 for no offset, 500 - 50 = 450 for an empty glass centred in 100
    // pixels.
    for (const Case& c : cases) {
        PF_InData in{};
        in.output_origin_x = c.ioX;
        in.output_origin_y = 1;
        in.pre_effect_source_origin_x = c.ipX;
        in.pre_effect_source_origin_y = 1;
        const PF_EffectWorld glass = Header(c.gW, 100, c.gOX, 1);
        // The origin is 1 and not 0, because an output origin of 0, 0 is replaced by in_data's, as
        // the next test shows.
        const PF_EffectWorld out = Header(c.oW, 100, c.oOX, 1);
        const PF_EffectWorld bg = Header(10, 10, 7, 1);
        RenderSettings rs{};
        SetupGlassFrames(&in, &glass, &out, &bg, &rs, true);
        EXPECT_EQ(rs.glassOffsetX, c.offX) << c.name;
        EXPECT_EQ(rs.glassOffsetY, 0) << c.name;
        EXPECT_EQ(rs.outputOriginX, c.outOriginX) << c.name;
        // The background offset comes from the output origin before any fix.
        EXPECT_EQ(rs.bgOffsetX, c.oOX - 7) << c.name;
    }
}

// With no origin on the glass either, its offset is the pre-effect origin minus the output origin:
// 0 - 40 = -40 at first, then 10 - 40 = -30 once in_data has a pre-effect origin.
TEST(GlassFramesTest, ZeroOriginsTakeInDataOrigins) {
    PF_InData in{};
    in.output_origin_x = 40;
    in.output_origin_y = 20;
    const PF_EffectWorld glass = Header(200, 200), out = Header(100, 100);
    RenderSettings rs{};
    SetupGlassFrames(&in, &glass, &out, nullptr, &rs, false);
    EXPECT_EQ(rs.outputOriginX, 40);
    EXPECT_EQ(rs.outputOriginY, 20);
    EXPECT_EQ(rs.glassOffsetX, -40);
    EXPECT_EQ(rs.glassOffsetY, -20);
    EXPECT_EQ(rs.bgOffsetX, 0);
    in.pre_effect_source_origin_x = 10;
    in.pre_effect_source_origin_y = 5;
    SetupGlassFrames(&in, &glass, &out, nullptr, &rs, false);
    EXPECT_EQ(rs.glassOffsetX, -30);
    EXPECT_EQ(rs.glassOffsetY, -15);
}

TEST(GlassFramesTest, ShapeFrameAndLensBox) {
    PF_EffectWorld glass = Header(200, 100, 10, 20);
    // The order is left, top, right, bottom: the shape spans 20 to 60 and 10 to 90, so its centre
    // is (40, 50) and its half sizes are 20 and 40.
    glass.extent_hint = {20, 10, 60, 90};
    const PF_EffectWorld out = Header(200, 100, 10, 20);
    RenderSettings rs{};
    rs.lensBoxValid = 1;
    // The box is given in the frame of the origins, so the glass origin (10, 20) is taken off
    // first. Left 20 and right 80 then give centre 50 and half width 30.
    rs.lensBoxLeft = 30;  // glass coordinates: 20, 0, 80, 40
    rs.lensBoxTop = 20;
    rs.lensBoxRight = 90;
    rs.lensBoxBottom = 60;
    SetupGlassFrames(nullptr, &glass, &out, nullptr, &rs, false);
    EXPECT_EQ(rs.shapeCx, 40);
    EXPECT_EQ(rs.shapeCy, 50);
    EXPECT_EQ(rs.halfW, 20);
    EXPECT_EQ(rs.halfH, 40);
    EXPECT_EQ(rs.lensCenterX, 50);
    EXPECT_EQ(rs.lensCenterY, 20);
    EXPECT_EQ(rs.lensHalfW, 30);
    EXPECT_EQ(rs.lensHalfH, 20);

    // An empty extent hint: the world's size. A lens box over eight glass widths: the buffer centre.
    glass.extent_hint = {5, 5, 5, 50};
    // The box is now 3200 wide, a half width of 1600 or eight times the glass's 200. The lens
    // falls back to the whole buffer on both axes, although the box's height has not changed. The
    // hint is also dropped as a whole: its zero width makes the height count for nothing.
    rs.lensBoxRight = 30 + 2 * 8 * 200;
    SetupGlassFrames(nullptr, &glass, &out, nullptr, &rs, false);
    EXPECT_EQ(rs.shapeCx, 100);
    EXPECT_EQ(rs.halfH, 50);
    EXPECT_EQ(rs.lensCenterX, 100);
    EXPECT_EQ(rs.lensHalfW, 100);
    EXPECT_EQ(rs.lensHalfH, 50);
}

TEST(GlassFramesTest, WorldLockShiftsTheBackground) {
    const PF_EffectWorld glass = Header(200, 100, 10, 10), out = Header(200, 100, 10, 10);
    const PF_EffectWorld bg = Header(300, 300, 4, 6);
    RenderSettings rs{};
    rs.worldLock = 1;
    rs.worldLockX = 7;
    rs.worldLockY = -3;
    rs.worldLockScale = 0.5;
    rs.glassWidth = 200;
    rs.glassHeight = 100;
    SetupGlassFrames(nullptr, &glass, &out, &bg, &rs, false);
    // The plain offset is 10 - 4 = 6 and the lock adds 7. Scale 0.5 adds (1 - 0.5) * 200 / 2 = 50,
    // which keeps the scaling centred on the glass, for 63 in all.
    EXPECT_EQ(rs.bgOffsetX, 6 + 7 + 50);  // plus a quarter of the glass
    EXPECT_EQ(rs.bgOffsetY, 4 - 3 + 25);
    rs.worldLockScale = 1.0005;  // within the dead band: no scale term
    SetupGlassFrames(nullptr, &glass, &out, &bg, &rs, false);
    EXPECT_EQ(rs.bgOffsetX, 13);
    SetupGlassFrames(nullptr, &glass, &out, &bg, &rs, true);  // separate background: no lock
    EXPECT_EQ(rs.bgOffsetX, 6);
}

// The rows sit on and beside a tolerance of 0.004: a step exactly on the edge fails the strict
// test and passes the inclusive one. The form of the comparison matters, since 1.004 - 1 in double
// comes out slightly above 0.004, so testing that difference with <= would reject the edge.
TEST(IdentityTests, StrictForTheLinearMapInclusiveForTheGlassMap) {
    struct Case {
        double a, b, c, d;
        bool strict, inclusive;
    } cases[] = {
        {1, 0, 0, 1, true, true},
        {1.004, 0, 0, 1, false, true},
        {0.996, 0, 0, 1, false, true},
        {1, 0.004, -0.004, 1, false, true},
        {1, 0, 0, 0.996, false, true},
        {1.0041, 0, 0, 1, false, false},
        {1, 0, 0.0039, 1.0039, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinearMapIsIdentity(ColumnLinearMap{c.a, c.b, c.c, c.d, 0, 0}), c.strict)
            << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_EQ(StepsAreIdentityInclusive(c.a, c.b, c.c, c.d), c.inclusive);
    }
}

TEST_F(MappingFixture, LinearMapOfTheGlassShapeLayer) {
    // The nines show whether the map was written: a false return must leave it alone.
    ColumnLinearMap map{9, 9, 9, 9, 9, 9};
    // Moved only, or scaled by 0.3 %: the identity, nothing written.
    Transform2D{0, 0, 30, 0}.ApplyTo(other);
    EXPECT_FALSE(GlassLayerLinearMap(&in, nullptr, 0, 0, &map));
    Transform2D{0, 0, 0, 0, 100.3, 100.3}.ApplyTo(other);
    EXPECT_FALSE(GlassLayerLinearMapPre(&in, &map));
    EXPECT_EQ(map.a, 9);
    // The map runs from the effect's layer to the glass layer, so the step is the inverse of the
    // scale: 100 / 100.5 = 0.99502 lies outside the 0.004 tolerance, while 100 / 100.3 = 0.99701
    // above lies inside.
    Transform2D{0, 0, 0, 0, 100.5, 100.5}.ApplyTo(other);
    EXPECT_TRUE(GlassLayerLinearMapPre(&in, &map));
    EXPECT_NEAR(map.a, 100 / 100.5, 1e-12);

    // A quarter turn: x' = a x + c y. One step in x lands on the glass layer's -y.
    Transform2D{0, 0, 50, 60, 100, 100, 90}.ApplyTo(other);
    PF_EffectWorld glass = Header(120, 80, 2, 3);
    ASSERT_TRUE(GlassLayerLinearMap(&in, &glass, 10, 0, &map));
    EXPECT_NEAR(map.a, 0, 1e-12);
    EXPECT_NEAR(map.b, -1, 1e-12);
    EXPECT_NEAR(map.c, 1, 1e-12);
    EXPECT_NEAR(map.d, 0, 1e-12);
    // Point (10, 0) lies at (-40, -60) from the glass layer's position (50, 60). Undoing the
    // quarter turn makes this (-60, 40), and the world origin (2, 3) then gives (-62, 37).
    EXPECT_NEAR(map.tx, -60 - 2, 1e-9);  // (10, 0) relative to the glass layer, minus its world origin
    EXPECT_NEAR(map.ty, 40 - 3, 1e-9);

    // A collapsed glass shape layer is never mapped.
    other->flags |= AEGP_LayerFlag_COLLAPSE;
    EXPECT_FALSE(GlassLayerLinearMap(&in, &glass, 10, 0, &map));
}

TEST_F(MappingFixture, WholePixelOffsetOfTheGlassShapeLayer) {
    Transform2D{0, 0, 100.4, 50}.ApplyTo(own);
    Transform2D{0, 0, 30, 70.6}.ApplyTo(other);
    int32_t dx = 5, dy = 5;
    ASSERT_TRUE(GlassLayerOffset(&in, &dx, &dy));
    EXPECT_EQ(dx, 70);
    EXPECT_EQ(dy, -21);
    // With no layer chosen the call fails and also zeroes both results, so values from an earlier
    // call cannot linger.
    instance->layerChoices[90] = 0;
    EXPECT_FALSE(GlassLayerOffset(&in, &dx, &dy));
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST_F(MappingFixture, InspectCountsEffectsOtherThanTheLink) {
    vhost::Layer* text = host.project.AddLayer(comp, "Text", AEGP_LayerFlag_VIDEO_ACTIVE, nullptr,
                                               AEGP_ObjectType_TEXT);
    host.AddInstance(0, text)->matchName = "ADBE Vorel Link";
    host.AddInstance(0, text)->matchName = "ADBE Gaussian Blur 2";
    host.AddInstance(0, text);  // no match name to be had: not counted
    // Starting at -1 proves that a found layer has both results written, even when they are 0.
    int32_t textOrShape = -1, count = -1;
    EXPECT_EQ(InspectGlassLayer(&in, text->id, &textOrShape, &count), 1);
    EXPECT_EQ(textOrShape, 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(InspectGlassLayer(&in, other->id, &textOrShape, &count), 1);
    EXPECT_EQ(textOrShape, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(InspectGlassLayer(&in, 42, &textOrShape, &count), 0);
    EXPECT_EQ(InspectGlassLayer(&in, 0, &textOrShape, &count), 0);
}

class RenderLayerTest : public MappingFixture {
public:
    // The suite is released straight after use, because the tests also count the suites still
    // held.
    void Dispose(PF_EffectWorld* world) {
        const void* suite = host.AcquireSuite(kPFWorldSuite, 2);
        static_cast<const PF_WorldSuite2*>(suite)->PF_DisposeWorld(in.effect_ref, world);
        host.ReleaseSuite();
    }
    // Steps by rowbytes, since a world's rows may be longer than its visible pixels. The fixed 4
    // bytes a pixel make this valid for 8-bit worlds only.
    static const PF_Pixel8& At(const PF_EffectWorld& w, int x, int y) {
        return *reinterpret_cast<const PF_Pixel8*>(static_cast<const char*>(w.data) + y * w.rowbytes +
                                                   x * 4);
    }
};

TEST_F(RenderLayerTest, SolidRendersItsColourIntoANewWorld) {
    PF_OutData out{};
    PF_EffectWorld world{};
    // 7 is neither possible answer, so reading 0 afterwards proves that the call wrote it.
    int32_t used = 7;
    ASSERT_EQ(RenderLayerToWorld(&in, &out, other->id, &world, true, &used), 0);
    EXPECT_EQ(used, 0);  // no link effect: the whole layer
    EXPECT_EQ(world.width, 120);
    EXPECT_EQ(world.height, 80);
    EXPECT_EQ(vhost::WorldPixelsFormat(world.data), PF_PixelFormat_ARGB32);
    EXPECT_EQ(world.origin_x, 0);
    EXPECT_EQ(At(world, 119, 79).green, 200);
    EXPECT_EQ(At(world, 0, 0).alpha, 255);
    Dispose(&world);

    // Half resolution asks for a downsample of 2 x 2.
    SetDownsample(1, 2);
    // Forgets the first render's calls, so the check below can only be met by the half resolution
    // one.
    host.ClearCalls();
    ASSERT_EQ(RenderLayerToWorld(&in, &out, other->id, &world, false, &used), 0);
    EXPECT_TRUE(host.Called("AEGP_SetDownsampleFactor 2x2"));
    EXPECT_EQ(world.width, 60);
    EXPECT_EQ(world.height, 40);
    Dispose(&world);
}

TEST_F(RenderLayerTest, UpstreamOfTheLinkEffect) {
    host.AddInstance(0, other)->matchName = "ADBE Drop Shadow";
    // The link comes after the shadow, so rendering upstream of it keeps the shadow and leaves out
    // the link itself.
    host.AddInstance(0, other)->matchName = "ADBE Vorel Link";
    PF_OutData out{};
    PF_EffectWorld world{};
    int32_t used = 0;
    ASSERT_EQ(RenderLayerToWorld(&in, &out, other->id, &world, true, &used), 0);
    EXPECT_EQ(used, 1);
    EXPECT_TRUE(host.Called("AEGP_NewFromUpstreamOfEffect"));
    Dispose(&world);
}

TEST_F(RenderLayerTest, FootageReadsItsImageFile) {
    const std::string path = host.TempFolder() + "/footage.png";
    std::filesystem::create_directories(host.TempFolder());
    std::vector<PF_Pixel8> pixels(6 * 4, PF_Pixel8{255, 1, 2, 3});
    // Index 5 is pixel (5, 0) in a row of six. Its red of 250 is above its alpha of 128, so it
    // survives only if colours are not multiplied by alpha on the way.
    pixels[5] = PF_Pixel8{128, 250, 0, 9};
    ASSERT_TRUE(vhost::WritePngArgb8(path, 6, 4, pixels));
    vhost::Item* footage = host.project.AddFootage("Footage", path, 6, 4);
    vhost::Layer* layer = host.project.AddLayer(comp, "Footage", AEGP_LayerFlag_VIDEO_ACTIVE, footage);
    PF_OutData out{};
    PF_EffectWorld world{};
    ASSERT_EQ(RenderLayerToWorld(&in, &out, layer->id, &world, false, nullptr), 0);
    EXPECT_EQ(world.width, 6);
    EXPECT_EQ(At(world, 5, 0).alpha, 128);
    EXPECT_EQ(At(world, 5, 0).red, 250);
    EXPECT_EQ(At(world, 4, 3).blue, 3);
    Dispose(&world);

    // The layer has rendered once already; failing now shows that the file is read again for each
    // render.
    std::filesystem::remove(path);  // unreadable footage: the render fails cleanly
    EXPECT_EQ(RenderLayerToWorld(&in, &out, layer->id, &world, false, nullptr), 512);
    EXPECT_EQ(world.data, nullptr);
}

TEST_F(RenderLayerTest, FailuresLeaveNothingBehind) {
    PF_OutData out{};
    PF_EffectWorld world{};
    // A stale width shows that the world is cleared even when the arguments are refused.
    world.width = 3;
    EXPECT_EQ(RenderLayerToWorld(&in, &out, 0, &world, false, nullptr), 516);
    EXPECT_EQ(world.width, 0);
    EXPECT_EQ(RenderLayerToWorld(nullptr, &out, other->id, &world, false, nullptr), 516);
    EXPECT_EQ(RenderLayerToWorld(&in, &out, 42, &world, false, nullptr), 512);

    // Fails one host call at a time, so the render stops at a different stage in each round and
    // must give back whatever it holds by then. Each of these failures returns 512; 516 is kept
    // for a null in_data or layer id 0.
    for (const char* call : {"PF_COPY", "AEGP_SetTime", "AEGP_NewFromLayer", "PF_NewWorld",
                             "AEGP_RenderAndCheckoutLayerFrame", "AEGP_GetReceiptWorld"}) {
        host.ClearFailures();
        host.FailCall(call);
        EXPECT_EQ(RenderLayerToWorld(&in, &out, other->id, &world, false, nullptr), 512) << call;
        EXPECT_EQ(world.data, nullptr) << call;
        EXPECT_EQ(host.OpenObjects(), 0) << call;
    }
    // Without this the last failing call would still be set, and the result could not be put down
    // to the withheld suite.
    host.ClearFailures();
    host.Withhold(kPFWorldSuite, 2);
    EXPECT_EQ(RenderLayerToWorld(&in, &out, other->id, &world, false, nullptr), 13);
    // A missing suite is also reported to the user, through the message and the display flag in
    // the output data.
    EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
    EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_EQ(host.SuitesHeld(), 0);
}

}  // namespace
