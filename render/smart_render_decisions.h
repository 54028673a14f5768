// The decisions of smart render's preparation that need more than one value:
// quality, supersampling, which copy of the Post FX values is in force, the
// sides where the glass ends at the layer's own bounds, and the glass world's
// pixel format code.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// 0.25 at low host quality or Draft (1), 0.65 for Normal (2), else 1.0.
double QualitySampleScale(A_long quality_popup, const PF_InData* in_data);

// Anti-Aliasing 2 gives 2, 3 gives 4, else 1; at high host quality at least 2
// when the quality factor is above 0.999; always 1 at low host quality.
int32_t SupersampleFactor(A_long anti_aliasing, bool high_quality, double quality_factor);

// The Post FX values as checked out: the current copies (P96 Prism, P97
// Anti-Aliasing, P98 Refraction Sharpen), their user-set marks (P127..P129)
// and the legacy copies (P82, P88, P89).
struct PostFxInputs {
    double prism, sharpen;
    A_long antiAliasing;
    A_long prismSet, antiAliasingSet, sharpenSet;
    double legacyPrism, legacySharpen;
    A_long legacyAntiAliasing;
};
struct PostFxValues {
    double prism;
    A_long antiAliasing;
    double sharpen;
};
PostFxValues ChoosePostFx(const PostFxInputs& in);

// Edge suppression bits (1 left, 2 right, 4 top, 8 bottom): a side where the
// host returned less than was requested and the bound lies away from the
// layer's border (W x H). bound is the shape's bounds (adjustment effect) or
// the returned rectangle itself (main effect). 0 when req or res is empty.
int EdgeSuppressBits(const PF_Rect& req, const PF_Rect& res, const PF_Rect& bound, int32_t w,
                     int32_t h);

// num / den of a downsample ratio; 1 when den is 0.
double RatioValue(PF_RationalScale ratio);

// ceil(size x ratio), the layer's size in downsampled pixels.
int32_t DownsampledLayerSize(A_long size, PF_RationalScale ratio);

// RenderSettings.glassFormat: 2 for ARGB 16-bit, 3 for float, else 0, read
// from the host's format of the glass (or of the world that stands for it);
// a world this call built itself gives its own code instead, unless that is 4.
int32_t GlassFormatCode(PF_PixelFormat host_format, bool used_self_shape, int32_t built_code);
