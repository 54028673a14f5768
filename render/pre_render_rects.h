// The numbers of smart pre-render: the pad around the glass, and the
// rectangles asked of the input and of the background, environment, glass
// shape and bump layers. Pure functions of their inputs.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"
#include "render/affine_conventions.h"

// Adds 0.5 and truncates toward zero; values outside the 32-bit range (and
// NaN) are held at its ends (NaN gives 0).
int32_t RoundHalfTrunc(double v);

bool RectIsEmpty(const PF_Rect& r);  // right <= left or bottom <= top
PF_Rect GrowRect(const PF_Rect& r, int32_t by);
// The smallest rectangle holding both; an empty one adds nothing (so uniting
// with an all-zero rectangle never takes in the origin).
PF_Rect UniteRect(const PF_Rect& a, const PF_Rect& b);

// The parameters of what reaches beyond the glass (the drop shadow and the
// caustics), as checked out; a failed checkout has ok = false.
struct PadInputs {
    bool dropShadowOk;
    double dropShadow;
    bool thicknessOk;
    double thickness;
    bool spreadOk;
    double spread;
    bool distanceOk;
    double distance;
    bool causticsOk;
    double caustics;  // Caustics Intensity (the sliders as set, 0..100)
};

struct PadResult {
    bool shadowOn;
    bool causticsOn;
    double base;
    int32_t padBase;  // the input request grows by this
    int32_t pad;      // the result rectangles grow by this
};

// The pad of a frame at downsample d. The caustics fall on the backdrop up to
// Shadow Distance from the glass plus the widest blur of the caustics plane:
// a frame with caustics keeps that much beyond the glass, as a frame with a
// drop shadow keeps its reach, and its pad is not cut.
PadResult ComputePad(const PadInputs& in, double d);

// The pad every frame keeps at least at downsample d, max(8, round(512 d));
// what a frame whose drop shadow and caustics are off keeps of it,
// max(2, round(16 d)); and the difference, the pad such a frame cuts.
int32_t PadFloorForScale(double d);
int32_t CutPadKeepForScale(double d);
int32_t CutPadForScale(double d);

// The rectangle widened by what a glass layer rotated by rot sweeps, plus 2
// pixels on each side.
PF_Rect RotationPaddedRect(const PF_Rect& r, double rot, int32_t* pad_x, int32_t* pad_y);

// With the world locked the background is read where the layer's position
// moves it: the side the shift points to moves out by it.
PF_Rect WorldLockShiftedRect(const PF_Rect& r, int32_t dx, int32_t dy);

// Left and top down, right and bottom up to multiples of 64 (true floor and ceiling).
PF_Rect AlignOutward64(const PF_Rect& r);

// The background request in the background layer's space: mapped there with
// a margin (a square around the centre when it cannot be), aligned to 64,
// held to a cap around the output's centre, and widened to cover the mapped
// output shrunk by 400.
struct BackgroundRectInputs {
    PF_Rect rect;            // the wide request, rotated and locked
    bool mapped;             // TransformedLayerBounds of rect succeeded
    PF_Rect mappedRect;
    bool outputMapped;       // TransformedLayerBounds of the output request succeeded
    PF_Rect outputMappedRect;
    bool highQuality;
    double d;
};
PF_Rect BackgroundRequestRect(const BackgroundRectInputs& in);

// The environment is read around the output's centre, not over the whole
// layer: a square of 768 (512 at low quality).
PF_Rect EnvironmentRequestRect(const PF_Rect& output_request, bool high_quality);

// The request carried into the glass shape layer's space by the linear map
// (with 2 pixels to spare); false when a mapped coordinate is not strictly within +-1e7.
bool MapRectThroughLinear(const ColumnLinearMap& m, const PF_Rect& r, PF_Rect* out);
// The inverse way back into the effect's space (floor of minima, ceiling of
// maxima, no margin); false when the map is singular or a coordinate leaves +-1e7.
bool MapRectBackThroughLinear(const ColumnLinearMap& m, const PF_Rect& r, PF_Rect* out);

// The bump request clipped to the fit grown by 640 and capped at 8192.
PF_Rect BumpRequestRect(const PF_Rect& input_request, const PF_Rect& fit);

// A result rectangle that is never empty, as the host needs one. fallback is set when one
// of the replacements was taken.
PF_Rect NonEmptyResultRect(const PF_Rect& result, const PF_Rect& output_request,
                           const PF_Rect& input_result, bool* fallback);
