/*
 * Relates pixels of the effect layer to pixels of another layer chosen by a parameter. Build looks
 * up both layers, picks their matrices, inverts the other layer's and settles the pixel scales.
 * MapPointThroughLayers then goes through the effect layer to composition space and back into the
 * other layer. The triviality test and the layer bounds both rest on that mapping, so it must be
 * built before points are mapped.
 */
#include "render/layer_space_mapping.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "shell/diagnostics.h"
#include "shell/host_layer_queries.h"

namespace {

constexpr PF_ParamIndex kBumpLayerParam = 27;
constexpr PF_ParamIndex kBackgroundLayerParam = 3;

double TranslationSum(const LayerMatrix4& m) {
    double tx, ty;
    LayerMatrixTranslation(m, &tx, &ty);
    return std::fabs(tx) + std::fabs(ty);
}

bool AllFinite(const LayerMatrix4& m) {
    for (double v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Everything after the plug-in id: the lookups, matrices and scales.
int Build(const PF_InData* in_data, const PF_EffectWorld* world, int32_t origin_x, int32_t origin_y,
          LayerSpaceMapping* out, PF_ParamIndex param_index) {
    AEGP_PluginID plugin = 0;
    // Each early return below carries the code of the step that failed. Fields already written
    // stay in the mapping, and the caller clears valid.
    if (EnsureAegpPluginId(in_data, &plugin) != 0) return kMappingNoPluginId;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const auto* layers = suites.Get<AEGP_LayerSuite15>();
    AEGP_LayerH own = nullptr;
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &own) != 0 ||
        own == nullptr)
        return kMappingNoEffectLayer;
    AEGP_CompH comp = nullptr;
    if (layers->AEGP_GetLayerParentComp(own, &comp) != 0 || comp == nullptr) return kMappingNoComp;
    const AEGP_LayerIDVal otherId = LayerParamLayerId(in_data, param_index);
    if (otherId == 0) return kMappingNoLayerChosen;
    const AEGP_LayerIDVal ownId = GetOwnLayerId(in_data);
    // An own id of 0 counts as unknown, so the comparison is skipped rather than failing the
    // mapping.
    if (ownId != 0 && otherId == ownId) return kMappingOwnLayer;
    AEGP_LayerH other = nullptr;
    if (layers->AEGP_GetLayerFromLayerID(comp, otherId, &other) != 0 || other == nullptr)
        return kMappingLayerNotFound;
    A_Time time{};
    if (suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_ConvertEffectToCompTime(
            in_data->effect_ref, in_data->current_time, in_data->time_scale, &time) != 0)
        return kMappingNoCompTime;

    LayerMatrix4 a{}, b{}, ha{}, hb{};
    const bool haveA = LayerMatrixFromStreams(suites, plugin, own, time, &a);
    const bool haveB = LayerMatrixFromStreams(suites, plugin, other, time, &b);
    // Normalizing here brings host matrices into the same row-vector form as the stream matrices,
    // so the code below can use either kind.
    auto hostMatrix = [&](AEGP_LayerH layer, LayerMatrix4* m) {
        A_Matrix4 x{};
        if (layers->AEGP_GetLayerToWorldXform(layer, &time, &x) != 0) return false;
        std::memcpy(m->m, x.mat, sizeof m->m);
        NormalizeLayerMatrix(m);
        return true;
    };
    const bool haveHA = hostMatrix(own, &ha);
    const bool haveHB = hostMatrix(other, &hb);
    const bool haveHost = haveHA && haveHB;
    // One source serves both layers, so a stream matrix is not combined with a host matrix. If
    // only one layer's streams can be read, both layers need host matrices.
    bool fromStreams;
    if (haveA && haveB) {
        // Streams that place both layers at the origin while the host moves them
        // (a parent layer, say) do not describe the layers: the host knows better.
        fromStreams = !(haveHost && TranslationSum(a) + TranslationSum(b) < 1.0 &&
                        TranslationSum(ha) + TranslationSum(hb) > 8.0);
    } else if (haveHost) {
        fromStreams = false;
    } else {
        return kMappingNoMatrices;
    }
    LayerMatrix4 layerA = fromStreams ? a : ha;
    const LayerMatrix4& layerB = fromStreams ? b : hb;
    out->fromStreams = fromStreams ? 1 : 0;

    AEGP_LayerFlags flags = 0;
    if (layers->AEGP_GetLayerFlags(own, &flags) == 0 && (flags & AEGP_LayerFlag_COLLAPSE) != 0) {
        out->hostCollapsed = 1;
        // With the identity, effect coordinates count as composition coordinates. The other layer
        // keeps its own matrix.
        layerA = IdentityLayerMatrix();
    }

    LayerMatrixTranslation(layerB, &out->otherTx, &out->otherTy);
    LayerMatrixTranslation(layerA, &out->hostTx, &out->hostTy);
    double b00, b01, b10, b11;
    LayerMatrixLinear(layerB, &b00, &b01, &b10, &b11);
    const double det = b00 * b11 - b10 * b01;
    // The negated comparison also refuses a NaN determinant. A layer scaled to zero on both axes
    // has about 1e-8 * 1e-8 = 1e-16 and is refused, while zero on one axis and 100 percent on the
    // other gives 1e-8 and passes.
    if (!(std::fabs(det) >= 1e-12) || !AllFinite(layerA) || !AllFinite(layerB))
        return kMappingNotInvertible;
    const double tx = out->otherTx, ty = out->otherTy;
    LayerMatrix4 inv{};
    // This is the row-vector inverse, with the translation carried back through the inverted
    // linear part. For scale 2 and translation (100, 40), det is 4, the diagonal becomes 0.5 and
    // the translation (-50, -20); composition x = 300 returns to 150 - 50 = 100.
    inv.m[kM00] = b11 / det;
    inv.m[kM01] = -b01 / det;
    inv.m[kM10] = -b10 / det;
    inv.m[kM11] = b00 / det;
    inv.m[kM30] = (b10 * ty - b11 * tx) / det;
    inv.m[kM31] = (b01 * tx - b00 * ty) / det;
    inv.m[kM22] = inv.m[kM33] = 1.0;
    out->layerBInv = inv;
    out->layerA = layerA;

    // The positions are recorded beside the mapping. The matrices and scales do not depend on
    // them, so a failed read does not end the build.
    ReadLayerStreamValue(suites, plugin, own, time, AEGP_LayerStream_POSITION, &out->hostPosX,
                         &out->hostPosY, nullptr);
    ReadLayerStreamValue(suites, plugin, other, time, AEGP_LayerStream_POSITION, &out->otherPosX,
                         &out->otherPosY, nullptr);
    out->originX = origin_x;
    out->originY = origin_y;
    if (world != nullptr) {
        out->worldOriginX = world->origin_x;
        out->worldOriginY = world->origin_y;
        out->worldW = world->width;
        out->worldH = world->height;
    }

    const double d = MappingDownsample(in_data);
    out->downsample = d;
    out->downsampleX = out->downsampleY = out->scaleX = out->scaleY = d;
    AEGP_ItemH source = nullptr;
    A_long sw = 0, sh = 0;
    if (layers->AEGP_GetLayerSourceItem(other, &source) == 0 && source != nullptr &&
        suites.Get<AEGP_ItemSuite14>()->AEGP_GetItemDimensions(source, &sw, &sh) == 0 && sw > 0 &&
        sh > 0) {
        out->sourceW = sw;
        out->sourceH = sh;
    }

    // A partial-resolution frame whose origin is far out at a small scaled
    // size is already in full-resolution coordinates.
    const double ox = std::fabs(static_cast<double>(origin_x));
    const double oy = std::fabs(static_cast<double>(origin_y));
    // Either axis can be far out, but the scaled size is tested on x alone. An origin_x of 300 at
    // downsample 0.125 gives 37.5, so the divisor in MapPointThroughLayers becomes 1.
    if (d < 0.95 && (ox >= 256 || oy >= 256) && ox * d < 48.0) {
        out->downsampleX = out->downsampleY = 1.0;
    }

    if (world != nullptr && out->sourceW > 1 && out->sourceH > 1 && out->worldW > 0 &&
        out->worldH > 0) {
        const double rx = static_cast<double>(out->worldW) / out->sourceW;
        const double ry = static_cast<double>(out->worldH) / out->sourceH;
        // The size's ratio is considered only for a clearly reduced world that starts near the
        // origin and is at most half the source's width. The 64-bit product keeps the doubling
        // from overflowing.
        if (rx < 0.95 && ry < 0.95 && std::fabs(out->worldOriginX) <= 2 &&
            std::fabs(out->worldOriginY) <= 2 &&
            2 * static_cast<int64_t>(out->worldW) <= out->sourceW) {
            // A world the host made at the call's downsample is the source's
            // size times it, rounded to whole pixels (107 of 320 at Third):
            // its ratio is the downsample itself. The size's ratio would put
            // the right and bottom of the layer up to a pixel off.
            const bool atDownsample = std::fabs(out->worldW - out->sourceW * d) < 1.0 &&
                                      std::fabs(out->worldH - out->sourceH * d) < 1.0;
            // A world 100 wide from a source of 320 at one third is 6.67 pixels away from the
            // expected 106.67, so its own ratio 0.3125 is used. Both axes must agree with the
            // downsample for d to be kept.
            out->scaleX = atDownsample ? d : rx;
            out->scaleY = atDownsample ? d : ry;
            out->probeX = out->probeY = 0;
            out->valid = 1;
            return kMappingOk;
        }
    }
    // This also catches the far-out origin above, whose downsampleY was set to 1: its output scale
    // then becomes 1 as well, unless the world's size has already decided it.
    if (out->downsampleY >= 0.999) out->scaleX = out->scaleY = 1.0;
    out->probeX = out->probeY = 0;
    out->valid = 1;
    return kMappingOk;
}

}  // namespace

double MappingDownsample(const PF_InData* in_data) {
    if (in_data == nullptr || in_data->downsample_x.den == 0) return 1.0;
    const double d = static_cast<double>(in_data->downsample_x.num) / in_data->downsample_x.den;
    // Zero, negative and tiny ratios count as full resolution, so the result can be used as a
    // divisor.
    return d < 1e-6 ? 1.0 : d;
}

int BuildLayerSpaceMappingCode(const PF_InData* in_data, const PF_EffectWorld* world,
                               int32_t origin_x, int32_t origin_y, LayerSpaceMapping* mapping,
                               PF_ParamIndex param_index) {
    // This code stands when a required pointer is null; a mapping that was passed in is then left
    // untouched.
    int code = kMappingNoHost;
    if (in_data != nullptr && in_data->pica_basicP != nullptr && mapping != nullptr) {
        *mapping = LayerSpaceMapping{};
        code = Build(in_data, world, origin_x, origin_y, mapping, param_index);
        if (code != kMappingOk) mapping->valid = 0;
    }
    if (code != kMappingOk && param_index == kBumpLayerParam && ProfilingOn()) {
        char line[48];
        std::snprintf(line, sizeof line, "BGMAP977 fail=%d", code);
        ProfLog(line);
    }
    return code;
}

bool BuildLayerSpaceMapping(const PF_InData* in_data, const PF_EffectWorld* world, int32_t origin_x,
                            int32_t origin_y, LayerSpaceMapping* mapping, PF_ParamIndex param_index) {
    return BuildLayerSpaceMappingCode(in_data, world, origin_x, origin_y, mapping, param_index) ==
           kMappingOk;
}

void MapPointThroughLayers(const LayerSpaceMapping& mapping, double x, double y, double* out_x,
                           double* out_y) {
    // Build gives both axes the same downsample, so one divisor serves x and y. With downsample
    // and scale 0.5, x = 100 becomes 200 at full resolution; an effect layer moved by 50 gives 250
    // in the composition, another layer moved by 30 gives 220, and the result is 110.
    const double v = mapping.downsampleY > 1e-8 ? mapping.downsampleY : 1.0;
    double cx, cy, lx, ly;
    MapThroughLayerMatrix(mapping.layerA, x / v, y / v, &cx, &cy);
    MapThroughLayerMatrix(mapping.layerBInv, cx, cy, &lx, &ly);
    *out_x = lx * mapping.scaleX;
    *out_y = ly * mapping.scaleY;
}

bool MappingIsNonTrivial(const LayerSpaceMapping& mapping, int32_t w, int32_t h, double dx, double dy) {
    if (mapping.valid == 0 || w < 1 || h < 1) return false;
    // Four corners are enough: the map is affine, so its distance from the plain offset (dx, dy)
    // on each axis is largest at a corner.
    for (const int32_t u : {0, w}) {
        for (const int32_t v : {0, h}) {
            double mx, my;
            MapPointThroughLayers(mapping, mapping.originX + u, mapping.originY + v, &mx, &my);
            mx -= mapping.worldOriginX;
            my -= mapping.worldOriginY;
            // Written as a negated test so that NaN counts as non-trivial. A stretch of 1.001 over
            // 1000 pixels ends 1 pixel off, beyond 0.75, and returns true.
            if (!(std::fabs(mx - (u + dx)) <= 0.75) || !(std::fabs(my - (v + dy)) <= 0.75))
                return true;
        }
    }
    return false;
}

bool TransformedLayerBounds(const PF_InData* in_data, const PF_Rect& rect, PF_Rect* out) {
    // Without a world the origins stay 0 and the scale comes from the downsample alone.
    LayerSpaceMapping m;
    if (out == nullptr ||
        !BuildLayerSpaceMapping(in_data, nullptr, 0, 0, &m, kBackgroundLayerParam))
        return false;
    // All four corners are mapped because a rotation can bring any of them to an edge of the
    // bounds.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const A_long x : {rect.left, rect.right}) {
        for (const A_long y : {rect.top, rect.bottom}) {
            double mx, my;
            MapPointThroughLayers(m, x, y, &mx, &my);
            minX = std::fmin(minX, mx);
            minY = std::fmin(minY, my);
            maxX = std::fmax(maxX, mx);
            maxY = std::fmax(maxY, my);
        }
    }
    // Bounds beyond the integer range cannot be requested: no rectangle then.
    const double lo = -2e9, hi = 2e9;
    // The margin is added after scaling, and rounding goes outwards: a minimum of 10.4 gives -502
    // and a maximum of 90.2 gives 603.
    const double l = std::floor(minX - 512), t = std::floor(minY - 512);
    const double r = std::ceil(maxX + 512), b = std::ceil(maxY + 512);
    // The limits lie inside the 32-bit range, so the casts below cannot overflow.
    if (!(l > lo && t > lo && r < hi && b < hi)) return false;
    *out = {static_cast<A_long>(l), static_cast<A_long>(t), static_cast<A_long>(r),
            static_cast<A_long>(b)};
    return true;
}
