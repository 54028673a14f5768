// The distance-to-edge field of a glass coverage image: exact Euclidean
// transform, sub-pixel edge, smoothing and thin-shape refinement. Values are
// in pixels of the image: 0 at and outside the half-coverage edge, positive
// inside.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

// Transforms the coverage of world (format: PixelFormatCode) or of alpha (w x
// h floats; wins when both are given) into field (w x h). replicatedSides
// (1 left, 2 right, 4 top, 8 bottom) lifts the border cap of those sides.
// psSmooth < 0 caps the blur by the field's 90th percentile; minHalf < 64
// with a frame that is not low quality turns the sub-pixel edge on. Returns
// the largest final value below 1e8 (at least 0); 0 with the field untouched
// on bad arguments, 0 with the field cleared when scratch is refused.
// spare, when given, is a w x h plane the build overwrites once it has read
// the coverage (it may be alpha itself), used as the smoothing scratch in
// place of a fresh plane.
// scale is the frame's pixel scale (1/2 at Half): every length the build
// measures on the glass (the half size that turns the sub-pixel edge on, the
// smallest smoothing radius, the thin-shape boxes and levels) is taken at it,
// so a reduced frame holds the full frame's field at the smaller size. At 1
// the build is the full-resolution one to the bit.
float BuildDistanceFieldCPU(const PF_EffectWorld* world, int32_t format, const float* alpha, float* field,
                            int32_t w, int32_t h, double blur, int32_t replicatedSides, double psSmooth,
                            double minHalf, float* spare = nullptr, double scale = 1.0);

// The same with a margin around the image into which the border lines the
// shape crosses are copied, so the shape continues past those sides. Returns
// the largest value of the enlarged field.
float BuildDistanceFieldPadded(const PF_EffectWorld* world, int32_t format, const float* alpha, float* field,
                               int32_t w, int32_t h, double blur, double psSmooth, double minHalf,
                               double scale = 1.0);

// Margin of the padded build for a requested blur: ceil(blur) + 8, at most 128.
int64_t DistanceFieldMargin(double blur);

// Copies the border lines of the w x h image sitting at (M, M) inside the
// W x H enlarged alpha into the margin on every side with more than
// floor(len / 50) + 1 pixels above 0.5 and not in suppress. Returns the sides
// copied; 0 when no cell of the enlarged alpha is 0.5 or below.
int32_t ReplicateBorderSides(float* enlarged, int64_t W, int64_t H, int64_t M, int64_t w, int64_t h,
                             int32_t suppress);
