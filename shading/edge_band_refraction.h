// The edge band of the refraction, shared by both kernel families: inside a
// band along the glass edge (Edge Refraction Width) the offset is strengthened
// towards the edge, Custom roundness above 100 flattens the normal there, and
// Curved Edge Refraction blends in the offset of a rounded bevel, optionally
// carried on through the glass to a backdrop lying Backdrop Distance behind it.
#pragma once

#include <cstdint>

#include "common/host_device.h"
#include "common/render_settings.h"
#include "shading/stage_vectors.h"

// The bevel's own offset at band position t (0 at the edge, 1 at the band's
// inner end) for the edge direction (ux, uy) (unit, pointing inward), band
// width w and pixel scale k. False when the view ray is totally reflected at
// the bevel: the caller then keeps its offset.
template <typename T>
VOREL_STAGE bool CurvedEdgeOffset(const RenderSettingsOf<T>& rs, T t, T ux, T uy, T w, T k,
                                  Vec2Of<T>* offset);

// Applies the band at glass pixel (gx, gy) with pixel scale k to the offset and,
// with a roundness overdrive, to the normal (x, y slope; z). Returns the band
// weight: 1 - smoothstep(t), 0 without a band (width at or below 0.5 px).
template <typename T>
VOREL_STAGE T ApplyEdgeBandRefraction(const RenderSettingsOf<T>& rs, int32_t gx, int32_t gy, T k,
                                      Vec2Of<T>& offset, Normal3Of<T>& normal);
