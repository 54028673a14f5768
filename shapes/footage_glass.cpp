#include "shapes/footage_glass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/glass_world.h"
#include "shapes/host_layer_matrix.h"
#include "shapes/own_layer.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"
#include "shell/thread_scratch.h"

namespace {

// Below this the layer is scaled to nothing and has no inverse.
constexpr double kMinDeterminant = 1e-12;
// The host takes the render's downsample factor as a 16-bit value.
constexpr double kMaxRenderFactor = 32767.0;

// The source as the host rendered it: R x S pixels of four bytes, alpha first.
struct SourceFrame {
    const uint8_t* data;
    int64_t rowbytes;
    int64_t width;
    int64_t height;
};

// The frame is rendered at a whole downsample near the frame's own, so that a
// half-resolution frame asks for a quarter of the source pixels. A factor
// beyond what the host can take is held at the largest it can.
int32_t RenderFactor(double ds) {
    if (!(ds > 0)) return 1;
    const double f = std::trunc(1.0 / ds + 0.5);
    if (!(f >= 1.0)) return 1;
    return static_cast<int32_t>(std::min(f, kMaxRenderFactor));
}

bool MatrixIsFinite(const Affine2D& h) {
    return std::isfinite(h.a) && std::isfinite(h.b) && std::isfinite(h.c) && std::isfinite(h.d) &&
           std::isfinite(h.tx) && std::isfinite(h.ty);
}

// Margins of the source rectangle (0, 0)-(sw, sh), in layer coordinates,
// mapped by h over a template of w x ht pixels. False when a corner lands
// beyond the range of doubles: such a source has no place on the grid.
bool SourceMargins(const Affine2D& h, double sw, double sh, double w, double ht, GlassMargins* m) {
    const double corners[4][2] = {{0, 0}, {sw, 0}, {0, sh}, {sw, sh}};
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const auto& corner : corners) {
        double x = 0, y = 0;
        MapPoint(h, corner[0], corner[1], &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    *m = MarginsForBounds(minX, minY, maxX, maxY, w, ht);
    return true;
}

// The source's alpha as a fraction, 0 outside the frame.
double SourceAlpha(const SourceFrame& src, int64_t i, int64_t j) {
    if (i < 0 || j < 0 || i >= src.width || j >= src.height) return 0.0;
    return src.data[j * src.rowbytes + i * 4] / 255.0;  // alpha is the first byte
}

// Bilinear coverage of the source at the pixel-centre position (u, v).
double SourceCoverage(const SourceFrame& src, double u, double v) {
    // Written so that NaN fails every test and reads as outside.
    if (!(u > -1.0 && v > -1.0 && u < static_cast<double>(src.width) && v < static_cast<double>(src.height)))
        return 0.0;
    const double fi = std::floor(u), fj = std::floor(v);
    const double fu = u - fi, fv = v - fj;
    const auto i0 = static_cast<int64_t>(fi), j0 = static_cast<int64_t>(fj);
    const double c = SourceAlpha(src, i0, j0) * (1 - fu) * (1 - fv) +
                     SourceAlpha(src, i0 + 1, j0) * fu * (1 - fv) +
                     SourceAlpha(src, i0, j0 + 1) * (1 - fu) * fv +
                     SourceAlpha(src, i0 + 1, j0 + 1) * fu * fv;
    return std::clamp(c, 0.0, 1.0);
}

// Everything the resampling needs besides the source.
struct GlassPlacement {
    Affine2D h;        // layer coordinates to the template's pixel grid
    double det;        // of h's linear part, not near 0
    int32_t factor;    // the render's downsample F
    double startMs;    // for the trace line
};

// Steps from the receipt on: the source frame, the glass size, the buffer,
// the resampling and the header. 1 with *out filled, else 0 (out untouched).
int ResampleReceipt(AEGP_SuiteHandler& suites, AEGP_FrameReceiptH receipt, const GlassPlacement& p,
                    const PF_EffectWorld& templ, int32_t depthCode, PF_EffectWorld* out) {
    AEGP_WorldH world = nullptr;
    PF_EffectWorld frame{};
    const bool have = suites.Get<AEGP_RenderSuite8>()->AEGP_GetReceiptWorld(receipt, &world) == 0 &&
                      world != nullptr &&
                      suites.Get<AEGP_WorldSuite3>()->AEGP_FillOutPFEffectWorld(world, &frame) == 0;
    // Rows shorter than their pixels would send the reads past the frame.
    if (!have || frame.data == nullptr || frame.width < 1 || frame.height < 1 ||
        static_cast<int64_t>(frame.rowbytes) < static_cast<int64_t>(frame.width) * 4) {
        SingleLayerTrace("SF: receipt world unavailable");
        return 0;
    }
    const SourceFrame src{static_cast<const uint8_t*>(frame.data), frame.rowbytes, frame.width, frame.height};

    const double f = p.factor;
    GlassMargins m;
    if (!SourceMargins(p.h, static_cast<double>(src.width) * f, static_cast<double>(src.height) * f,
                       templ.width, templ.height, &m))
        return 0;
    const int64_t glassW = static_cast<int64_t>(templ.width) + m.left + m.right;
    const int64_t glassH = static_cast<int64_t>(templ.height) + m.top + m.bottom;
    const int32_t bytesPerPixel = GlassBytesPerPixel(depthCode);
    // A glass the header's 32-bit fields cannot describe is no glass.
    if (!GlassWorldFits(templ, m, bytesPerPixel)) return 0;
    const int64_t rowbytes = glassW * bytesPerPixel;

    ThreadScratch& scratch = CurrentThreadScratch();
    if (!GrowGlassBuffer(scratch.footagePixels, scratch.footagePixelsCap, glassH * rowbytes)) GlassOutOfMemory();
    uint8_t* pixels = scratch.footagePixels.get();

    const Affine2D& h = p.h;
    for (int64_t y = 0; y < glassH; ++y) {
        uint8_t* row = pixels + y * rowbytes;
        const double dy = static_cast<double>(y - m.top) + 0.5 - h.ty;
        for (int64_t x = 0; x < glassW; ++x) {
            const double dx = static_cast<double>(x - m.left) + 0.5 - h.tx;
            const double lx = (h.d * dx - h.c * dy) / p.det;
            const double ly = (h.a * dy - h.b * dx) / p.det;
            const double c = SourceCoverage(src, lx / f - 0.5, ly / f - 0.5);
            StoreGlassCoverage(row + x * bytesPerPixel, bytesPerPixel, static_cast<float>(c));
        }
    }

    PF_EffectWorld glass{};
    FillGlassHeader(templ, m, bytesPerPixel, pixels, &glass);
    *out = glass;
    SingleLayerTrace("SF: ok src=%dx%d ds=%d out=%dx%d origin=%d,%d pad=%d,%d,%d,%d %.2fms",
                     static_cast<int>(src.width), static_cast<int>(src.height), p.factor, glass.width,
                     glass.height, glass.origin_x, glass.origin_y, m.left, m.top, m.right, m.bottom,
                     NowMs() - p.startMs);
    return 1;
}

// Gives the render options back on every way out, exceptions included.
struct RenderOptionsRelease {
    const AEGP_RenderOptionsSuite3* suite;
    AEGP_RenderOptionsH options;
    ~RenderOptionsRelease() { suite->AEGP_Dispose(options); }
};

// Checks the rendered frame back in on every way out; declared after the
// options' release, so the frame goes back before its options.
struct FrameCheckin {
    const AEGP_RenderSuite8* suite;
    AEGP_FrameReceiptH receipt;
    ~FrameCheckin() { suite->AEGP_CheckinFrame(receipt); }
};

}  // namespace

int BuildFootageGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                      PF_EffectWorld* out) {
    if (!CanStartLayerBuild(in_data, templ, out)) return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    OwnLayer own;
    if (!ReadOwnLayer(in_data, suites, &own) || own.type != AEGP_ObjectType_AV) return 0;
    const AEGP_PluginID plugin_id = own.pluginId;
    AEGP_LayerH layer = own.layer;
    const AEGP_LayerSuite15* layers = suites.Get<AEGP_LayerSuite15>();
    AEGP_ItemH item = nullptr;
    if (layers->AEGP_GetLayerSourceItem(layer, &item) != 0 || item == nullptr) return 0;
    AEGP_ItemType itemType = AEGP_ItemType_NONE;
    if (suites.Get<AEGP_ItemSuite14>()->AEGP_GetItemType(item, &itemType) != 0 ||
        (itemType != AEGP_ItemType_COMP && itemType != AEGP_ItemType_FOOTAGE)) {
        SingleLayerTrace("SF: source is not footage/comp (type=%d) -> fallback", static_cast<int>(itemType));
        return 0;
    }

    GlassPlacement placement{};
    placement.startMs = NowMs();
    const A_Time compTime = FrameCompTime(suites, in_data);
    A_Time layerTime = compTime;
    A_Time converted{};
    if (layers->AEGP_ConvertCompToLayerTime(layer, &compTime, &converted) == 0) layerTime = converted;

    const double ds = FrameDownsample(in_data);
    placement.h = BuildHostLayerMatrix(suites, plugin_id, layer, compTime, *templ, ds);
    placement.det = placement.h.a * placement.h.d - placement.h.b * placement.h.c;
    // A layer scaled to nothing has no inverse; one scaled beyond the range
    // of doubles has none worth using.
    if (!MatrixIsFinite(placement.h) || !std::isfinite(placement.det) ||
        std::fabs(placement.det) < kMinDeterminant)
        return 0;
    placement.factor = RenderFactor(ds);

    // Every suite the render needs is acquired before the options exist, so a
    // missing one ends the build with nothing to give back.
    const AEGP_RenderOptionsSuite3* optionsSuite = suites.Get<AEGP_RenderOptionsSuite3>();
    const AEGP_RenderSuite8* render = suites.Get<AEGP_RenderSuite8>();
    suites.Get<AEGP_WorldSuite3>();

    AEGP_RenderOptionsH options = nullptr;
    if (optionsSuite->AEGP_NewFromItem(plugin_id, item, &options) != 0 || options == nullptr) return 0;
    const RenderOptionsRelease releaseOptions{optionsSuite, options};

    const auto f = static_cast<A_short>(placement.factor);
    optionsSuite->AEGP_SetTime(options, layerTime);
    optionsSuite->AEGP_SetWorldType(options, AEGP_WorldType_8);
    optionsSuite->AEGP_SetDownsampleFactor(options, f, f);

    AEGP_FrameReceiptH receipt = nullptr;
    const A_Err err = render->AEGP_RenderAndCheckoutFrame(options, nullptr, nullptr, &receipt);
    if (err != 0 || receipt == nullptr) {
        SingleLayerTrace("SF: RenderAndCheckoutFrame err=%d", static_cast<int>(err));
        return 0;
    }
    const FrameCheckin checkinFrame{render, receipt};
    return ResampleReceipt(suites, receipt, placement, *templ, depth_code, out);
}
