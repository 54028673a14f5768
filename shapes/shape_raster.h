// The coverage rasteriser of the one-layer glass: it turns a list of paints
// (closed polygons in the glass world's pixel grid) into a glass world whose
// four channels all hold the coverage, padded wherever the paints leave the
// template world.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pf_effect.h"
#include "shapes/shape_geometry.h"

// Builds the glass world for paints over the grid of templ and describes it in
// *out; the pixels live in the calling thread's scratch block and stay valid
// until the thread's next call. The world is the template grown by a margin on
// every side a paint leaves (48 pixels beyond its farthest point, at most
// 4096), and the paints are shifted in place by the left and top margins.
// depthCode is a PixelFormatCode: 2 gives 16-bit pixels, 3 float, anything
// else 8-bit. tag names the caller in the trace line, ds is printed only and
// startMs (on the NowMs clock) gives the elapsed time there.
// Returns 1, or 0 with *out untouched when there is no such world: a size or
// origin the header cannot hold, a null template or header, or a template of
// negative size. A world that memory cannot hold throws std::bad_alloc
// (GlassOutOfMemory), *out untouched. The paints may be shifted then.
int32_t RasterizePaints(std::vector<ShapePaint>& paints, const PF_EffectWorld* templ, int32_t depthCode,
                        PF_EffectWorld* out, const char* tag, double ds, double startMs);

// Composites one paint onto plane (width x height floats, row-major, no gap)
// by dst ← a·opacity·(1 − dst) + dst, a being the paint's coverage of the
// pixel: four sub-scanlines per row, exact horizontal coverage, the paint's
// fill rule. Points with a NaN or infinite coordinate are left out of their
// polygon (its edges join the finite neighbours); a polygon needs three
// finite points. An opacity outside [0, 1] is clamped, a NaN one draws
// nothing. Returns 1, or 0 when the filler's own buffers cannot be allocated:
// the plane is then left exactly as it was.
int32_t FillPaintCoverage(const ShapePaint& paint, float* plane, int32_t width, int32_t height);
