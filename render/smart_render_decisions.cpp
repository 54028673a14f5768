/*
 * Stateless helpers that turn parameter values and host rectangles into the settings of a frame.
 * Each result depends on the arguments alone, so there is no order of calls to keep between them.
 * The one call inside the group is the layer size, which goes through RatioValue and so inherits
 * its answer for a zero denominator.
 */
#include "render/smart_render_decisions.h"

#include <algorithm>
#include <cmath>

#include "render/pre_render_rects.h"

double QualitySampleScale(A_long quality_popup, const PF_InData* in_data) {
    if ((in_data != nullptr && in_data->quality == PF_Quality_LO) || quality_popup == 1) return 0.25;
    if (quality_popup == 2) return 0.65;
    return 1.0;
}

// With Anti-Aliasing 1 and a quality factor of 1.0 the request is 1 but the floor is 2, so 2 is
// returned; at a factor of 0.65 the floor drops to 1 and the request stands.
int32_t SupersampleFactor(A_long anti_aliasing, bool high_quality, double quality_factor) {
    if (!high_quality) return 1;
    const int32_t asked = anti_aliasing == 2 ? 2 : anti_aliasing == 3 ? 4 : 1;
    const int32_t floor_factor = quality_factor > 0.999 ? 2 : 1;
    return std::max(asked, floor_factor);
}

PostFxValues ChoosePostFx(const PostFxInputs& in) {
    PostFxValues v{};
    // The legacy value wins only while the current one is unmarked and still 0 and the legacy one
    // is not: 0 unmarked with legacy 0.4 gives 0.4. With the mark set, a 0 stays 0.
    v.prism = (in.prismSet != 0 || std::fabs(in.legacyPrism) < 1e-6 || in.prism != 0.0)
                  ? in.prism
                  : in.legacyPrism;
    // The neutral value here is 1, not 0.
    v.antiAliasing = (in.antiAliasingSet != 0 || in.legacyAntiAliasing == 1 || in.antiAliasing != 1)
                         ? in.antiAliasing
                         : in.legacyAntiAliasing;
    v.sharpen = (in.sharpenSet != 0 || std::fabs(in.legacySharpen) < 1e-6 || in.sharpen != 0.0)
                    ? in.sharpen
                    : in.legacySharpen;
    return v;
}

int EdgeSuppressBits(const PF_Rect& req, const PF_Rect& res, const PF_Rect& bound, int32_t w,
                     int32_t h) {
    if (RectIsEmpty(req) || RectIsEmpty(res)) return 0;
    int bits = 0;
    // Widening to 64 bits keeps the +1 and -1 from overflowing at the ends of the integer range.
    // One pixel of difference is tolerated: a request from 0 answered from 1 sets no bit, from 2
    // it does.
    if (static_cast<int64_t>(res.left) > static_cast<int64_t>(req.left) + 1 && bound.left > 1) bits |= 1;
    if (static_cast<int64_t>(res.right) < static_cast<int64_t>(req.right) - 1 &&
        static_cast<int64_t>(bound.right) < static_cast<int64_t>(w) - 1)
        bits |= 2;
    if (static_cast<int64_t>(res.top) > static_cast<int64_t>(req.top) + 1 && bound.top > 1) bits |= 4;
    if (static_cast<int64_t>(res.bottom) < static_cast<int64_t>(req.bottom) - 1 &&
        static_cast<int64_t>(bound.bottom) < static_cast<int64_t>(h) - 1)
        bits |= 8;
    return bits;
}

double RatioValue(PF_RationalScale ratio) {
    return ratio.den == 0 ? 1.0 : static_cast<double>(ratio.num) / ratio.den;
}

int32_t DownsampledLayerSize(A_long size, PF_RationalScale ratio) {
    const double v = std::ceil(static_cast<double>(size) * RatioValue(ratio));
    if (!std::isfinite(v)) return 0;
    // Clamped first, because casting a double outside the int32_t range is undefined.
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int32_t GlassFormatCode(PF_PixelFormat host_format, bool used_self_shape, int32_t built_code) {
    // Code 4 is what a cleared SubstGlassWorldScope holds, so it falls through to the host's
    // format.
    if (used_self_shape && built_code != 4) return built_code;
    switch (host_format) {
        case PF_PixelFormat_ARGB64: return 2;
        case PF_PixelFormat_ARGB128: return 3;
        default: return 0;
    }
}
