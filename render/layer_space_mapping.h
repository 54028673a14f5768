// The mapping from the effect layer's pixels through the composition into the
// pixels of the layer a layer parameter names (Background Layer, Environment
// Map, Bump Layer, Glass Shape Layer). Effect-side pixels are those of the
// downsampled effect layer; the other side's those of the other layer as the
// host delivers it. Parent layers are not followed.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "render/layer_matrix.h"

struct LayerSpaceMapping {
    LayerMatrix4 layerA;     // effect layer to composition; identity when collapsed
    LayerMatrix4 layerBInv;  // composition to the other layer
    double originX, originY;            // the caller's origin
    double worldOriginX, worldOriginY;  // the other layer's world origin; 0 without a world
    double downsampleX, downsampleY;    // ratio applied to effect-side coordinates
    double scaleX, scaleY;              // factors applied to the mapped coordinates
    uint8_t valid;
    uint8_t fromStreams;    // 1: both matrices from the transform streams, 0: the host's
    uint8_t hostCollapsed;  // the effect layer collapses transformations
    double hostPosX, hostPosY;    // Position of the effect layer
    double otherPosX, otherPosY;  // Position of the other layer
    double probeX, probeY;        // filled by MapBackgroundLayer: the mapped (0, 0)
    double hostTx, hostTy;        // translation of layerA
    double otherTx, otherTy;      // translation of the other layer (before inversion)
    int32_t sourceW, sourceH;     // the other layer's source item size; 0 when unknown
    int32_t worldW, worldH;       // the caller's world size; 0 without one
    double downsample;            // the call's downsample ratio d
};

// Why a mapping could not be built; 0 for success. The codes are only ever
// reported in the profiling line of the Bump Layer.
enum MappingFailCode : int {
    kMappingOk = 0,
    kMappingNoHost = 1,          // no in_data, basic suite or record
    kMappingNoPluginId = 2,
    kMappingNoEffectLayer = 3,
    kMappingNoComp = 4,
    kMappingNoLayerChosen = 5,
    kMappingOwnLayer = 6,        // the parameter names the effect's own layer
    kMappingLayerNotFound = 7,
    kMappingNoCompTime = 8,
    kMappingNoMatrices = 9,
    kMappingNotInvertible = 10,  // the other layer's transform is singular (or not finite)
};

// Builds the mapping for the layer of a layer parameter (3, 4, 27 or 90).
// world is that layer's checked-out world, or null. Returns the fail code.
int BuildLayerSpaceMappingCode(const PF_InData* in_data, const PF_EffectWorld* world,
                               int32_t origin_x, int32_t origin_y, LayerSpaceMapping* mapping,
                               PF_ParamIndex param_index);
bool BuildLayerSpaceMapping(const PF_InData* in_data, const PF_EffectWorld* world, int32_t origin_x,
                            int32_t origin_y, LayerSpaceMapping* mapping, PF_ParamIndex param_index);

// The downsample ratio d of a call: downsample_x's numerator over its
// denominator, 1 without a denominator or below 1e-6.
double MappingDownsample(const PF_InData* in_data);

// Effect-layer point (origin included) to the other layer's pixels (before its
// world origin is subtracted).
void MapPointThroughLayers(const LayerSpaceMapping& mapping, double x, double y, double* out_x,
                           double* out_y);

// Whether the w x h block at the origin maps to anything other than the pure
// offset (dx, dy) (more than 0.75 pixel at a corner).
bool MappingIsNonTrivial(const LayerSpaceMapping& mapping, int32_t w, int32_t h, double dx, double dy);

// The rectangle carried into the Background Layer's space, grown by 512 on every side.
bool TransformedLayerBounds(const PF_InData* in_data, const PF_Rect& rect, PF_Rect* out);
