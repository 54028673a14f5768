/*
 * Turns the effect's own shape layer into rasterised coverage. BuildShapeGlass checks the host
 * layer, fixes one composition time and one layer map, and hands the root stream to
 * ReadLayerPaints. That makes two passes over the root vectors: one to find the repeater, then one
 * per copy through ReadRootCopy. Paints and stats are shared by the copies and only grow, so paint
 * order is copy order, then stream order. Each stream goes into a StreamHold as soon as it is
 * opened, which lets the loops leave early at any point.
 */
#include "shapes/shape_glass.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"
#include "shapes/host_layer_matrix.h"
#include "shapes/own_layer.h"
#include "shapes/shape_raster.h"
#include "shapes/shape_reader.h"
#include "shapes/shape_streams.h"
#include "shapes/stream_hold.h"
#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"

namespace {

// The child's match name, "" when the host cannot say.
struct MatchName {
    char text[AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1] = {};  // one more, so it always ends
};
MatchName NameOf(const AEGP_DynamicStreamSuite5* dynamic, AEGP_StreamRefH stream) {
    MatchName n;
    // An empty name equals no match name and starts with no prefix tested here, so a child the
    // host cannot name is passed over.
    if (dynamic->AEGP_GetMatchName(stream, n.text) != 0) n.text[0] = '\0';
    return n;
}

// A failed call counts as an empty group, and the cap bounds the loops whatever the host reports.
A_long ChildCount(const AEGP_DynamicStreamSuite5* dynamic, AEGP_StreamRefH group) {
    A_long count = 0;
    if (dynamic->AEGP_GetNumStreamsInGroup(group, &count) != 0) return 0;
    return std::min(count, kMaxStreamChildren);
}

// Only the prefix's length is compared, so "ADBE Vector Shape" accepts "ADBE Vector Shape - Rect";
// a name shorter than the prefix differs at its terminator and fails.
bool StartsWith(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The paints of the root group's children for one root copy: every vector
// group through the group reader; in copy 0 only, shapes, fills and strokes
// standing outside any group are counted as not drawn.
void ReadRootCopy(AEGP_SuiteHandler& suites, AEGP_PluginID id, AEGP_StreamRefH rootVectors, A_long count,
                  const A_Time& time, const Affine2D& copyMap, double copyOpacity, bool firstCopy,
                  std::vector<ShapePaint>& paints, ShapeStats& stats) {
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    for (A_long i = 0; i < count; ++i) {
        AEGP_StreamRefH child = nullptr;
        // One child that cannot be opened costs only itself; its siblings are still read.
        if (dynamic->AEGP_GetNewStreamRefByIndex(id, rootVectors, i, &child) != 0 || child == nullptr) continue;
        StreamHold hold(streams, child);
        const MatchName name = NameOf(dynamic, child);
        if (std::strcmp(name.text, "ADBE Vector Group") == 0) {
            ReadShapeGroup(suites, id, child, time, copyMap, copyOpacity, paints, stats, 0);
        } else if (firstCopy && std::strcmp(name.text, "ADBE Vector Filter - Repeater") != 0 &&
                   (StartsWith(name.text, "ADBE Vector Shape") || StartsWith(name.text, "ADBE Vector Graphic"))) {
            // Counted in the first copy only: with 3 copies and 2 loose shapes the trace should
            // say 2, not 6.
            ++stats.unsupported;
        }
    }
}

// Walks the layer's root vectors group into paints: the root repeater, then
// each copy of the top-level groups.
void ReadLayerPaints(AEGP_SuiteHandler& suites, AEGP_PluginID id, AEGP_StreamRefH root, const A_Time& time,
                     const Affine2D& layerMap, std::vector<ShapePaint>& paints, ShapeStats& stats) {
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH opened = nullptr;
    FindChildStreamByMatchName(suites, id, root, "ADBE Root Vectors Group", &opened);
    StreamHold rootVectors(streams, opened);
    // Without a root vectors group no paint is added, and the caller sees that as nothing to draw.
    if (rootVectors.stream == nullptr) return;
    const A_long count = ChildCount(dynamic, rootVectors.stream);

    // The repeater needs a pass of its own because it acts on every top-level group, wherever it
    // stands among them; all its values must be known before the first group is read. One whose
    // eyeball is off is ignored.
    RepeaterParams repeater;
    for (A_long i = 0; i < count; ++i) {
        AEGP_StreamRefH child = nullptr;
        if (dynamic->AEGP_GetNewStreamRefByIndex(id, rootVectors.stream, i, &child) != 0 || child == nullptr)
            continue;
        StreamHold hold(streams, child);
        if (std::strcmp(NameOf(dynamic, child).text, "ADBE Vector Filter - Repeater") == 0 &&
            StreamEyeballOn(suites, child) != 0) {
            ReadRepeater(suites, id, child, time, &repeater);
        }
    }

    const bool repeated = repeater.present != 0;
    // A copy count of 0 skips the loop and leaves paints empty, which ends in the fallback.
    const int32_t copies = repeated ? RepeaterCopyCount(repeater) : 1;
    for (int32_t w = 0; w < copies; ++w) {
        Affine2D copyMap = layerMap;
        double copyOpacity = 1.0;
        // The matrix is taken at the index RepeaterCopyIndex gives for w, while the opacity is
        // worked out from w itself; the two must not be swapped.
        if (repeated) {
            // The repeater acts in the layer's own coordinates, before the layer transform.
            copyMap = ComposeAffine(layerMap, RepeaterCopyMatrix(repeater, RepeaterCopyIndex(repeater, w)));
            copyOpacity = RepeaterCopyOpacity(repeater, w, copies, 1.0);
            // Such a faint copy is dropped before any of its groups are read.
            if (copyOpacity <= 0.002) continue;
        }
        ReadRootCopy(suites, id, rootVectors.stream, count, time, copyMap, copyOpacity, w == 0, paints, stats);
    }
}

}  // namespace

// Each return of 0 before the rasteriser leaves out unwritten, so the caller can fall back to
// another way of drawing.
int BuildShapeGlass(const PF_InData* in_data, const PF_EffectWorld* templ, int32_t depth_code,
                    PF_EffectWorld* out) {
    // Has to come first: in_data and templ are dereferenced below without further tests.
    if (!CanStartLayerBuild(in_data, templ, out)) return 0;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    OwnLayer own;
    if (!ReadOwnLayer(in_data, suites, &own)) return 0;
    if (own.type != AEGP_ObjectType_VECTOR) {
        SingleLayerTrace("SS: host is not a shape layer (type=%d) -> fallback", static_cast<int>(own.type));
        return 0;
    }
    const AEGP_PluginID id = own.pluginId;
    AEGP_LayerH layer = own.layer;

    // Started before the streams are read, so the traced milliseconds cover reading as well as
    // filling.
    const double t0 = NowMs();
    // The same time serves the layer matrix and the shape streams; two different times would put
    // one moment's shapes at another moment's place.
    const A_Time compTime = FrameCompTime(suites, in_data);
    const double ds = FrameDownsample(in_data);
    const Affine2D layerMap = BuildHostLayerMatrix(suites, id, layer, compTime, *templ, ds);

    std::vector<ShapePaint> paints;
    ShapeStats stats;
    const AEGP_DynamicStreamSuite5* dynamic = suites.Get<AEGP_DynamicStreamSuite5>();
    const AEGP_StreamSuite11* streams = suites.Get<AEGP_StreamSuite11>();
    AEGP_StreamRefH rootRef = nullptr;
    if (dynamic->AEGP_GetNewStreamRefForLayer(id, layer, &rootRef) != 0 || rootRef == nullptr) return 0;
    {
        // The inner scope ends the hold on the root stream before the rasterising starts; paints
        // own their points and need no stream.
        StreamHold root(streams, rootRef);
        ReadLayerPaints(suites, id, root.stream, compTime, layerMap, paints, stats);
    }

    // Tested here because RasterizePaints does not reject an empty list itself.
    if (paints.empty()) {
        SingleLayerTrace("SS: no filled shapes (groups=%d shapes=%d unsupported=%d) -> fallback",
                         static_cast<int>(stats.groups), static_cast<int>(stats.shapes),
                         static_cast<int>(stats.unsupported));
        return 0;
    }
    SingleLayerTrace("SS: groups=%d shapes=%d paints=%d unsupported=%d", static_cast<int>(stats.groups),
                     static_cast<int>(stats.shapes), static_cast<int>(paints.size()),
                     static_cast<int>(stats.unsupported));
    // The paints are passed by reference and may be shifted by the glass margins, so they are not
    // layer-placed afterwards. ds and t0 serve only its trace; the downsampling already went into
    // layerMap.
    return RasterizePaints(paints, templ, depth_code, out, "SS", ds, t0);
}
