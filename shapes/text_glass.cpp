#include "shapes/text_glass.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/glass_world.h"
#include "shapes/host_layer_matrix.h"
#include "shapes/own_layer.h"
#include "shapes/shape_primitives.h"
#include "shapes/shape_raster.h"
#include "shapes/shape_stroke.h"
#include "setup/request_queues.h"
#include "shapes/text_format_probe.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"

namespace {

// Strokes thinner than this are not drawn.
constexpr double kThinnestStroke = 0.01;

// Disposes the outline set when it leaves scope, also when a suite throws or
// memory runs out.
struct OutlinesHold {
    const AEGP_TextLayerSuite1* text;
    AEGP_TextOutlinesH outlines = nullptr;

    explicit OutlinesHold(const AEGP_TextLayerSuite1* suite) : text(suite) {}
    OutlinesHold(const OutlinesHold&) = delete;
    OutlinesHold& operator=(const OutlinesHold&) = delete;
    ~OutlinesHold() {
        if (outlines != nullptr) text->AEGP_DisposeTextOutlines(outlines);
    }
};

// What the outlines became: the fill paint's polylines in glass pixels, the
// same outlines in outline coordinates for the stroker, and counters.
struct TextOutlineReading {
    ShapePaint fill;
    std::vector<ShapeContour> contours;
    int32_t open = 0;   // open outlines met
    size_t points = 0;  // flattened points read, against kMaxTextPoints
};

// The host's path calls and the map of one build.
struct OutlineSource {
    const PF_PathDataSuite1* paths;
    PF_ProgPtr effect_ref;
    Affine2D toGlass;  // outline coordinates to glass pixels
    const PF_EffectWorld* templ;
};

bool AllFinite(const PointArray& points) {
    return std::all_of(points.begin(), points.end(), [](double v) { return std::isfinite(v); });
}

void AppendMapped(PointArray& points, const Affine2D& m, double x, double y) {
    double mx = 0, my = 0;
    MapPoint(m, x, y, &mx, &my);
    points.push_back(mx);
    points.push_back(my);
}

// The raw fields of the first outline's first two vertices, for the trace.
void TraceFirstOutline(const OutlineSource& src, PF_PathOutlinePtr path, const PF_PathVertex& v0,
                       A_long segments) {
    PF_PathVertex v1{};
    if (src.paths->PF_PathVertexInfo(src.effect_ref, path, 1, &v1) != 0) v1 = PF_PathVertex{};
    SingleLayerTrace(
        "ST: raw v0=(%.1f,%.1f) tin=(%.1f,%.1f) tout=(%.1f,%.1f) | v1=(%.1f,%.1f) tin=(%.1f,%.1f) "
        "tout=(%.1f,%.1f) nseg=%d tmpl=%dx%d org=%d,%d",
        v0.x, v0.y, v0.tan_in_x, v0.tan_in_y, v0.tan_out_x, v0.tan_out_y, v1.x, v1.y, v1.tan_in_x,
        v1.tan_in_y, v1.tan_out_x, v1.tan_out_y, static_cast<int>(segments),
        static_cast<int>(src.templ->width), static_cast<int>(src.templ->height),
        static_cast<int>(src.templ->origin_x), static_cast<int>(src.templ->origin_y));
}

// Flattens outline `index` into the reading; an outline the host cannot
// give, or that comes out with fewer than three points or a point that is
// not finite, is left out.
void ReadOutline(const OutlineSource& src, PF_PathOutlinePtr path, A_long index, TextOutlineReading& r) {
    A_long segments = 0;
    if (src.paths->PF_PathNumSegments(src.effect_ref, path, &segments) != 0 || segments < 1) return;
    PF_Boolean open = 0;
    if (src.paths->PF_PathIsOpen(src.effect_ref, path, &open) != 0) open = 0;
    if (open != 0) ++r.open;
    PF_PathVertex p{};
    if (src.paths->PF_PathVertexInfo(src.effect_ref, path, 0, &p) != 0) return;
    if (index == 0) TraceFirstOutline(src, path, p, segments);

    const Affine2D identity;
    PointArray glass;  // in glass pixels, for the fill
    PointArray raw;    // in outline coordinates, for the stroker
    AppendMapped(glass, src.toGlass, p.x, p.y);
    AppendMapped(raw, identity, p.x, p.y);
    const A_long readable = std::min(segments, kMaxPathSegments);
    for (A_long k = 1; k <= readable; ++k) {
        PF_PathVertex v{};
        if (src.paths->PF_PathVertexInfo(src.effect_ref, path, k, &v) != 0) break;
        // The tangent fields are control points already, not offsets.
        AppendCubicSegments(glass, src.toGlass, p.x, p.y, p.tan_out_x, p.tan_out_y, v.tan_in_x, v.tan_in_y,
                            v.x, v.y);
        AppendCubicSegments(raw, identity, p.x, p.y, p.tan_out_x, p.tan_out_y, v.tan_in_x, v.tan_in_y, v.x,
                            v.y);
        p = v;
    }
    r.points += glass.size() / 2;
    if (glass.size() < 6 || !AllFinite(glass) || !AllFinite(raw)) return;
    r.fill.polylines.push_back(std::move(glass));
    r.contours.push_back(ShapeContour{std::move(raw), open != 0 ? 0 : 1});
}

void ReadOutlines(const AEGP_TextLayerSuite1* text, const OutlineSource& src, AEGP_TextOutlinesH outlines,
                  A_long count, TextOutlineReading& r) {
    const A_long asked = std::min(count, kMaxTextOutlines);
    for (A_long i = 0; i < asked; ++i) {
        if (r.points >= kMaxTextPoints) {
            SingleLayerTrace("ST: outline points past %d, outlines from %d of %d left out",
                             static_cast<int>(kMaxTextPoints), static_cast<int>(i), static_cast<int>(count));
            return;
        }
        PF_PathOutlinePtr path = nullptr;
        if (text->AEGP_GetIndexedTextOutline(outlines, i, &path) != 0 || path == nullptr) continue;
        ReadOutline(src, path, i, r);
    }
}

int BuildFromLayer(AEGP_SuiteHandler& suites, const PF_InData* in_data, AEGP_LayerH layer,
                   const PF_EffectWorld* templ, int32_t depth_code, PF_EffectWorld* out) {
    const double t0 = NowMs();
    const A_Time compTime = FrameCompTime(suites, in_data);
    A_Time layerTime = compTime;
    A_Time converted{};
    if (suites.Get<AEGP_LayerSuite15>()->AEGP_ConvertCompToLayerTime(layer, &compTime, &converted) == 0)
        layerTime = converted;
    const double ds = FrameDownsample(in_data);
    // The outlines are in composition coordinates: no layer transform enters.
    const Affine2D toGlass{ds, 0, 0, ds, -static_cast<double>(templ->origin_x),
                           -static_cast<double>(templ->origin_y)};

    TextFormat format;
    AEGP_ItemIDVal compItemId = 0;
    AEGP_LayerIDVal layerId = 0;
    if (GetOwnCompAndLayerIds(in_data, &compItemId, &layerId)) {
        format = TakeTextFormat(compItemId, layerId);
        // The format is answered from the idle hook: a glass that no request
        // has set up in this session (a saved project, opened again) would
        // otherwise wait for it forever and keep the default fill.
        EnsureIdleHookRegistered(in_data, CachedAegpPluginId());
    }

    // Both suites before the outlines exist, so a missing one strands nothing.
    const AEGP_TextLayerSuite1* text = suites.Get<AEGP_TextLayerSuite1>();
    const OutlineSource src{suites.Get<PF_PathDataSuite1>(), in_data->effect_ref, toGlass, templ};

    TextOutlineReading reading;
    A_long n = 0;
    {
        OutlinesHold hold(text);
        AEGP_TextOutlinesH outlines = nullptr;
        const A_Err err = text->AEGP_GetNewTextOutlines(layer, &layerTime, &outlines);
        if (err == 0) hold.outlines = outlines;  // a failed call hands out nothing to dispose
        if (err != 0 || outlines == nullptr) {
            SingleLayerTrace("ST: GetNewTextOutlines err=%d", static_cast<int>(err));
            return 0;
        }
        if (text->AEGP_GetNumTextOutlines(outlines, &n) != 0) n = 0;
        ReadOutlines(text, src, outlines, n, reading);
    }

    const int32_t filled = static_cast<int32_t>(reading.fill.polylines.size());
    if (filled == 0) {
        SingleLayerTrace("ST: no outlines (n=%d)", static_cast<int>(n));
        return 0;
    }
    std::vector<ShapePaint> paints;
    if (format.fill != 0) paints.push_back(std::move(reading.fill));
    if (format.strokeWidth > kThinnestStroke) {
        ShapePaint stroke;
        for (const ShapeContour& contour : reading.contours) {
            // Half a stroke would be a wrong glass.
            if (StrokeContour(stroke.polylines, toGlass, contour, format.strokeWidth, StrokeCap_Round) == 0)
                GlassOutOfMemory();
        }
        if (!stroke.polylines.empty()) paints.push_back(std::move(stroke));
    }
    if (paints.empty()) {
        SingleLayerTrace("ST: nothing drawn (fill=%d strokeW=%.1f)", static_cast<int>(format.fill),
                         format.strokeWidth);
        return 0;
    }
    SingleLayerTrace("ST: outlines=%d contours=%d open=%d fill=%d strokeW=%.1f", static_cast<int>(n),
                     static_cast<int>(filled), static_cast<int>(reading.open), static_cast<int>(format.fill),
                     format.strokeWidth);
    return RasterizePaints(paints, templ, depth_code, out, "ST", ds, t0);
}

}  // namespace

int BuildTextGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                   PF_EffectWorld* out) {
    if (!CanStartLayerBuild(in_data, templ, out)) return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    OwnLayer own;
    if (!ReadOwnLayer(in_data, suites, &own) || own.type != AEGP_ObjectType_TEXT) return 0;
    return BuildFromLayer(suites, in_data, own.layer, templ, depth_code, out);
}
