// The host's worlds, copies, layer transforms and layer renders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/host.h"
#include "host/host_render.h"
#include "host/host_world_formats.h"
#include "platform/aegp_api.h"
#include "platform/pf_suites.h"

namespace {

// Takes the name and version from the suite type itself, so the pointer is cast to the same type
// the host was asked for. Each test balances its Acquire calls with as many ReleaseSuite calls at
// its end.
template <class Suite>
const Suite* Acquire(vhost::Host& host) {
    return static_cast<const Suite*>(host.AcquireSuite(Suite::kName, Suite::kVersion));
}

// One picture travels float to 8-bit to 16-bit to float, so each check builds on the pixels the
// copy before it left. The pixel pointers p8 and p16 stay in use after later copies because those
// write into the same blocks.
TEST(HostWorldsTest, CopyConvertsBetweenTheArgbFormats) {
    vhost::Host host;
    PF_InData in = host.MakeInData(nullptr);
    const PF_InData* in_data = &in;  // what PF_COPY expands against
    const auto* worlds = Acquire<PF_WorldSuite2>(host);
    PF_EffectWorld w8{}, w16{}, wf{};
    ASSERT_EQ(worlds->PF_NewWorld(nullptr, 3, 2, 1, PF_PixelFormat_ARGB32, &w8), 0);
    ASSERT_EQ(worlds->PF_NewWorld(nullptr, 3, 2, 1, PF_PixelFormat_ARGB64, &w16), 0);
    ASSERT_EQ(worlds->PF_NewWorld(nullptr, 3, 2, 1, PF_PixelFormat_ARGB128, &wf), 0);
    // Three pixels of four 16-bit channels, 3 * 8 bytes, with no padding at the row's end.
    EXPECT_EQ(w16.rowbytes, 24);
    // The three worlds count as open, while the suite held at this point does not.
    EXPECT_EQ(host.OpenObjects(), 3);

    // The format is the host's to know, by the pixels: a copy of a header
    // answers as the original, a zeroed header as unknown.
    PF_PixelFormat f = PF_PixelFormat_INVALID;
    const PF_EffectWorld copied = w16;
    EXPECT_EQ(worlds->PF_GetPixelFormat(&copied, &f), 0);
    EXPECT_EQ(f, PF_PixelFormat_ARGB64);
    const PF_EffectWorld zeroed{};
    EXPECT_NE(worlds->PF_GetPixelFormat(&zeroed, &f), 0);
    // f still held ARGB64 from the call before, so this shows that the failing call writes its
    // output as well.
    EXPECT_EQ(f, PF_PixelFormat_INVALID);

    // A float block the host handed out in another header, with a NaN and out-of-range values.
    std::vector<float> mine = {1.0f, 0.5f, 2.0f, -1.0f, NAN, 0.25f, 0, 1, 0, 0, 0, 0,
                               0,    0,    0,    0,     0,   0,     0, 0, 0, 0, 0, 0};
    // Records the block's address, size and format with the host. The header below sets no flag
    // that tells its depth, so the format has to come from here. The vector must not grow while
    // the entry and the header point into it.
    const vhost::WorldPixelsEntry entry(mine.data(), mine.size() * sizeof(float), PF_PixelFormat_ARGB128);
    PF_EffectWorld foreign{};
    foreign.data = mine.data();
    foreign.width = 3;
    foreign.height = 2;
    foreign.rowbytes = 48;
    // Null rectangles copy the whole world.
    ASSERT_EQ(PF_COPY(&foreign, &w8, nullptr, nullptr), 0);
    const auto* p8 = static_cast<const PF_Pixel8*>(w8.data);
    EXPECT_EQ(p8[0].alpha, 255);
    // 0.5 * 255 is 127.5, which rounds up; the 0.25 further down gives 63.75 and so 64.
    EXPECT_EQ(p8[0].red, 128);
    EXPECT_EQ(p8[0].green, 255);  // clamped
    EXPECT_EQ(p8[0].blue, 0);
    EXPECT_EQ(p8[1].alpha, 0);  // NaN
    EXPECT_EQ(p8[1].red, 64);

    ASSERT_EQ(PF_COPY(&w8, &w16, nullptr, nullptr), 0);
    const auto* p16 = static_cast<const PF_Pixel16*>(w16.data);
    // Full scale at 16 bits is 32768, not 65535.
    EXPECT_EQ(p16[0].alpha, 32768);
    EXPECT_EQ(p16[0].red, static_cast<uint16_t>(std::lround(128 * 32768.0 / 255)));
    ASSERT_EQ(PF_COPY(&w16, &wf, nullptr, nullptr), 0);
    const auto* pf = static_cast<const PF_PixelFloat*>(wf.data);
    EXPECT_EQ(pf[0].alpha, 1.0f);
    // The 16-bit step rounded 16448.25 to 16448, so the value comes back slightly off 128 / 255
    // and needs a tolerance, while full alpha returns exactly.
    EXPECT_NEAR(pf[0].red, 128 / 255.0, 1e-4);

    // Rectangles: the same size at different places; a different size is refused.
    PF_Rect src{0, 0, 1, 1}, dst{2, 1, 3, 2};
    // The destination pixel (2, 1) is index 1 * 3 + 2 = 5. Its green was 0 after the full copy, so
    // 32768 can only come from this one, with the source's 2.0 clamped.
    ASSERT_EQ(PF_COPY(&foreign, &w16, &src, &dst), 0);
    EXPECT_EQ(p16[5].blue, 0);
    EXPECT_EQ(p16[5].green, 32768);
    PF_Rect wide{0, 0, 2, 1};
    EXPECT_NE(PF_COPY(&foreign, &w16, &wide, &dst), 0);
    // Both rectangles have the same size, so the refusal comes from the right edge, 4, lying past
    // the width of 3.
    PF_Rect outside{2, 1, 4, 2};
    EXPECT_NE(PF_COPY(&foreign, &w16, &outside, &outside), 0);
    PF_EffectWorld empty{};
    EXPECT_NE(PF_COPY(&empty, &w8, nullptr, nullptr), 0);

    // A block of the caller's own is read at the depth its flags state.
    std::vector<uint16_t> own = {32768, 16384, 0, 32768};
    PF_EffectWorld deep{};
    deep.data = own.data();
    deep.width = 1;
    deep.height = 1;
    deep.rowbytes = 8;
    deep.world_flags = PF_WorldFlag_DEEP;
    PF_Rect one{0, 0, 1, 1};
    ASSERT_EQ(PF_COPY(&deep, &w8, &one, &one), 0);
    EXPECT_EQ(p8[0].alpha, 255);
    EXPECT_EQ(p8[0].red, 128);
    // Blue is the telling channel: it was 0 before this copy, while alpha and red already held the
    // expected values.
    EXPECT_EQ(p8[0].blue, 255);

    // Only worlds made by PF_NewWorld are disposed; the pixels of foreign and deep belong to their
    // vectors.
    for (PF_EffectWorld* w : {&w8, &w16, &wf}) EXPECT_EQ(worlds->PF_DisposeWorld(nullptr, w), 0);
    EXPECT_EQ(host.OpenObjects(), 0);
    PF_EffectWorld bad{};
    // An empty size and a format outside the ARGB family are both refused.
    EXPECT_NE(worlds->PF_NewWorld(nullptr, 0, 5, 1, PF_PixelFormat_ARGB32, &bad), 0);
    EXPECT_NE(worlds->PF_NewWorld(nullptr, 5, 5, 1, PF_PixelFormat_BGRA32, &bad), 0);
    host.ReleaseSuite();
}

// Asks for the same matrix in both layouts. The parent's 90 degree turn takes the child's (5, 0)
// to (0, 5), and the parent's position then moves it to (10, 25).
TEST(HostLayersTest, LayerToWorldInRowsOrColumnsFollowingParents) {
    vhost::Host host;
    vhost::Comp* comp = host.project.AddComp("Comp", 100, 100);
    vhost::Layer* parent = host.project.AddLayer(comp, "Parent", AEGP_LayerFlag_NULL_LAYER);
    vhost::Layer* child = host.project.AddLayer(comp, "Child", AEGP_LayerFlag_VIDEO_ACTIVE);
    parent->transform.position.SetConstant(10, 20);
    parent->transform.rotation.SetConstant(90);
    child->transform.position.SetConstant(5, 0);
    child->parent = parent;
    const auto* layers = Acquire<AEGP_LayerSuite15>(host);
    const A_Time t{0, 24};
    A_Matrix4 m{};
    ASSERT_EQ(layers->AEGP_GetLayerToWorldXform(reinterpret_cast<AEGP_LayerH>(child), &t, &m), 0);
    // The child's (0, 0) sits 5 along the parent's x axis, which points down the composition.
    EXPECT_NEAR(m.mat[3][0], 10, 1e-12);
    EXPECT_NEAR(m.mat[3][1], 25, 1e-12);
    EXPECT_NEAR(m.mat[0][1], 1, 1e-12);  // row vectors: x maps to (m00, m01)
    // The host reads this switch at each call, so the suite already acquired answers in the other
    // layout.
    host.xformTranslationInColumn = true;
    ASSERT_EQ(layers->AEGP_GetLayerToWorldXform(reinterpret_cast<AEGP_LayerH>(child), &t, &m), 0);
    EXPECT_NEAR(m.mat[0][3], 10, 1e-12);
    EXPECT_NEAR(m.mat[1][3], 25, 1e-12);
    // The whole matrix is transposed, not just the translation: in the row layout this cell would
    // hold -1.
    EXPECT_NEAR(m.mat[1][0], 1, 1e-12);
    host.ReleaseSuite();
}

TEST(HostLayersTest, EffectTimeMovesByTheLayersOffset) {
    vhost::Host host;
    vhost::Comp* comp = host.project.AddComp("Comp", 100, 100);
    vhost::Layer* layer = host.project.AddLayer(comp, "Layer", AEGP_LayerFlag_VIDEO_ACTIVE);
    layer->offsetSeconds = 0.5;
    vhost::EffectInstance* inst = host.AddInstance(0, layer);
    const auto* pfi = Acquire<AEGP_PFInterfaceSuite1>(host);
    A_Time t{};
    ASSERT_EQ(pfi->AEGP_ConvertEffectToCompTime(reinterpret_cast<PF_ProgPtr>(inst), 6, 24, &t), 0);
    // 6/24 s plus the offset of 0.5 s, which is 12/24, gives 18/24; the caller's scale is kept.
    EXPECT_EQ(t.value, 18);
    EXPECT_EQ(t.scale, 24u);
    host.ReleaseSuite();
}

// Renders a composition nested as a layer, first at full size and then halved, through one options
// object. The layer added first lies on top, so the blue solid covers the red one.
TEST(HostLayersTest, CompositionRendersBackToFrontAndDownsamples) {
    vhost::Host host;
    vhost::Comp* inner = host.project.AddComp("Inner", 4, 2);
    vhost::Item* red = host.project.AddSolid("Red", PF_Pixel8{255, 255, 0, 0}, 4, 2);
    vhost::Item* half = host.project.AddSolid("Blue", PF_Pixel8{128, 0, 0, 255}, 2, 2);
    host.project.AddLayer(inner, "Blue on top", AEGP_LayerFlag_VIDEO_ACTIVE, half);
    host.project.AddLayer(inner, "Red below", AEGP_LayerFlag_VIDEO_ACTIVE, red);
    vhost::Comp* outer = host.project.AddComp("Outer", 10, 10);
    vhost::Layer* nested = host.project.AddLayer(outer, "Nested", AEGP_LayerFlag_VIDEO_ACTIVE, inner->item);
    vhost::EffectInstance* inst = host.AddInstance(0, nested);

    const auto* options = Acquire<AEGP_LayerRenderOptionsSuite2>(host);
    const auto* render = Acquire<AEGP_RenderSuite8>(host);
    const auto* worlds = Acquire<AEGP_WorldSuite3>(host);
    AEGP_LayerRenderOptionsH o = nullptr;
    ASSERT_EQ(options->AEGP_NewFromLayer(1, reinterpret_cast<AEGP_LayerH>(nested), &o), 0);
    AEGP_FrameReceiptH receipt = nullptr;
    ASSERT_EQ(render->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);
    AEGP_WorldH w = nullptr;
    ASSERT_EQ(render->AEGP_GetReceiptWorld(receipt, &w), 0);
    PF_EffectWorld header{};
    ASSERT_EQ(worlds->AEGP_FillOutPFEffectWorld(w, &header), 0);
    ASSERT_EQ(header.width, 4);
    const auto* px = static_cast<const PF_Pixel8*>(header.data);
    // Half-transparent blue over red on the left, red alone on the right.
    EXPECT_EQ(px[0].alpha, 255);
    // Blue's alpha of 128 leaves 127/255 of the red beneath, and the two add up to an opaque
    // pixel.
    EXPECT_EQ(px[0].red, 127);
    EXPECT_EQ(px[0].blue, 128);
    EXPECT_EQ(px[3].red, 255);
    EXPECT_EQ(px[3].blue, 0);
    // The pixels are read before this call because they belong to the receipt's frame.
    EXPECT_EQ(render->AEGP_CheckinFrame(receipt), 0);

    // Changes the options already in use; the next render needs a new receipt, and the header must
    // be filled again from it.
    ASSERT_EQ(options->AEGP_SetDownsampleFactor(o, 2, 2), 0);
    ASSERT_EQ(render->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);
    ASSERT_EQ(render->AEGP_GetReceiptWorld(receipt, &w), 0);
    ASSERT_EQ(worlds->AEGP_FillOutPFEffectWorld(w, &header), 0);
    EXPECT_EQ(header.width, 2);
    EXPECT_EQ(header.height, 1);
    // Halving 4 by 2 gives 2 by 1, and the second pixel covers columns 2 and 3, where there is
    // only red.
    EXPECT_EQ(static_cast<const PF_Pixel8*>(header.data)[1].red, 255);
    EXPECT_EQ(render->AEGP_CheckinFrame(receipt), 0);
    EXPECT_EQ(options->AEGP_Dispose(o), 0);

    // Only the 8-bit world type renders.
    ASSERT_EQ(options->AEGP_NewFromLayer(1, reinterpret_cast<AEGP_LayerH>(nested), &o), 0);
    ASSERT_EQ(options->AEGP_SetWorldType(o, AEGP_WorldType_32), 0);
    // The refused render hands out no frame to check in; the open-object count below confirms that
    // nothing is left behind.
    EXPECT_NE(render->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);
    EXPECT_EQ(options->AEGP_Dispose(o), 0);
    (void)inst;
    EXPECT_EQ(host.OpenObjects(), 0);
    // One release for each of the three suites acquired above.
    for (int i = 0; i < 3; ++i) host.ReleaseSuite();
}

}  // namespace
