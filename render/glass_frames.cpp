/*
 * Works out how the glass, output and background worlds lie against each other and writes the
 * result into the frame's RenderSettings. Origins come first, from the worlds or, where both
 * coordinates are zero, from in_data; FixOrigins may then replace the glass offset together with
 * the output origin. The shape frame and the lens follow, both measured in pixels of the glass
 * buffer. The background offset comes last, because the World Lock shift is added on top of it.
 * The lens box, World Lock values and glass size must already be in the settings when the call is
 * made.
 */
#include "render/glass_frames.h"

#include <cstdio>

#include "shell/diagnostics.h"

namespace {

// Offset plus origin gives the glass origin a guess assumes, so the two are replaced as a pair;
// changing one alone would move the glass in the shared space.
struct OffsetCandidate {
    A_long offX, offY;       // glass offset against the output
    A_long originX, originY;  // output origin that goes with it
};

// Edges that merely touch do not overlap: a glass 100 wide at offset -100 fails, at -99 it shares
// one column. The sums are made in 64 bits so that a large offset cannot wrap into a false hit.
bool Overlaps(A_long glassW, A_long glassH, A_long outW, A_long outH, A_long offX, A_long offY) {
    return static_cast<int64_t>(glassW) + offX > 0 && offX < outW &&
           static_cast<int64_t>(glassH) + offY > 0 && offY < outH;
}

// When the glass lies wholly off the output (origins from different sources
// disagree), the first of five guesses that overlaps is taken; the centred one
// when none does.
void FixOrigins(const PF_InData* in_data, const PF_EffectWorld* glass, const PF_EffectWorld* output,
                A_long gOX, A_long gOY, A_long oOX, A_long oOY, RenderSettings* rs) {
    const A_long gw = glass->width, gh = glass->height, ow = output->width, oh = output->height;
    // Offsets that already overlap are kept, so the caller must have stored them before this runs.
    if (Overlaps(gw, gh, ow, oh, rs->glassOffsetX, rs->glassOffsetY)) return;
    const A_long ioX = in_data->output_origin_x, ioY = in_data->output_origin_y;
    const A_long ipX = in_data->pre_effect_source_origin_x, ipY = in_data->pre_effect_source_origin_y;
    // Negative when the glass is larger than the output: 300 against 100 gives -100, which hangs
    // over equally on both sides.
    const A_long cX = (ow - gw) / 2, cY = (oh - gh) / 2;
    // The order is the priority. Say the output world is 200 wide with origin 10 and the glass 100
    // wide with origin 500: offset 490 misses. If in_data puts the output at 450, the first guess
    // gives 50, which overlaps, and the output origin becomes 450.
    const OffsetCandidate candidates[5] = {
        {gOX - ioX, gOY - ioY, ioX, ioY},
        {ipX - oOX, ipY - oOY, oOX, oOY},
        {ipX - ioX, ipY - ioY, ioX, ioY},
        {0, 0, gOX, gOY},
        {cX, cY, gOX - cX, gOY - cY},
    };
    int pick = -1;
    for (int i = 0; i < 5 && pick < 0; ++i)
        if (Overlaps(gw, gh, ow, oh, candidates[i].offX, candidates[i].offY)) pick = i;
    // Two non-empty images overlap when centred, so pick stays -1 only if one of them is empty.
    // The log keeps the -1, which tells this case from a centred guess that passed the test.
    const OffsetCandidate& c = candidates[pick < 0 ? 4 : pick];
    rs->glassOffsetX = c.offX;
    rs->glassOffsetY = c.offY;
    rs->outputOriginX = c.originX;
    rs->outputOriginY = c.originY;
    if (ProfilingOn()) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "ORIGINFIX pick=%d fixed=%d glassO=%ld,%ld outO=%ld,%ld inOutO=%ld,%ld "
                      "inPreO=%ld,%ld out=%ldx%ld glass=%ldx%ld -> outOrigin=%ld,%ld",
                      pick, 1, long{gOX}, long{gOY}, long{oOX}, long{oOY}, long{ioX}, long{ioY},
                      long{ipX}, long{ipY}, long{ow}, long{oh}, long{gw}, long{gh},
                      long{rs->outputOriginX}, long{rs->outputOriginY});
        ProfLog(line);
    }
}

// The lens box shares the space of the glass origin, so subtracting that origin gives buffer
// pixels: a box from 110 to 310 with origin 100 becomes 10 to 210, centre 110, half width 100.
void SetupLens(const PF_EffectWorld* glass, A_long gOX, A_long gOY, RenderSettings* rs) {
    const A_long gw = glass != nullptr ? glass->width : 0;
    const A_long gh = glass != nullptr ? glass->height : 0;
    // The middle of the buffer is stored first, so the early return and a rejected box both leave
    // a complete lens; without a glass it is all zeros.
    rs->lensCenterX = rs->lensHalfW = gw / 2.0;
    rs->lensCenterY = rs->lensHalfH = gh / 2.0;
    if (rs->lensBoxValid == 0 || gw <= 0 || gh <= 0) return;
    const double L = static_cast<double>(rs->lensBoxLeft) - gOX;
    const double T = static_cast<double>(rs->lensBoxTop) - gOY;
    const double R = static_cast<double>(rs->lensBoxRight) - gOX;
    const double B = static_cast<double>(rs->lensBoxBottom) - gOY;
    const double hw = (R - L) / 2, hh = (B - T) / 2;
    // The box must be more than 2 pixels in each direction, touch the glass buffer, and have half
    // sizes below 8 times the glass size (under 800 for a glass 100 wide). Failing on one axis
    // drops the box for both.
    const bool sane = hw > 1 && hh > 1 && R > 0 && B > 0 && gw > L && gh > T && hw < 8.0 * gw &&
                      hh < 8.0 * gh;
    if (sane) {
        rs->lensCenterX = (L + R) / 2;
        rs->lensCenterY = (T + B) / 2;
        rs->lensHalfW = hw;
        rs->lensHalfH = hh;
    }
    if (ProfilingOn()) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "axisSR sane=%d out=%ld,%ld,%ld,%ld glassO=%ld,%ld buf=%.1f,%.1f,%.1f,%.1f "
                      "lens=%.1f,%.1f hw=%.1f,%.1f  bufCenter=%.1f,%.1f half=%.1f,%.1f",
                      sane ? 1 : 0, long{rs->lensBoxLeft}, long{rs->lensBoxTop},
                      long{rs->lensBoxRight}, long{rs->lensBoxBottom}, long{gOX}, long{gOY}, L, T,
                      R, B, rs->lensCenterX, rs->lensCenterY, rs->lensHalfW, rs->lensHalfH,
                      gw / 2.0, gh / 2.0, gw / 2.0, gh / 2.0);
        ProfLog(line);
    }
}

}  // namespace

void SetupGlassFrames(const PF_InData* in_data, const PF_EffectWorld* glass,
                      const PF_EffectWorld* output, const PF_EffectWorld* background,
                      RenderSettings* rs, bool separate_background) {
    if (rs == nullptr) return;
    A_long gOX = glass != nullptr ? glass->origin_x : 0, gOY = glass != nullptr ? glass->origin_y : 0;
    A_long oOX = output != nullptr ? output->origin_x : 0, oOY = output != nullptr ? output->origin_y : 0;
    // Zero in both coordinates is read as an origin that was not set. One non-zero coordinate is
    // enough to keep the world's own pair.
    if (in_data != nullptr && oOX == 0 && oOY == 0) {
        oOX = in_data->output_origin_x;
        oOY = in_data->output_origin_y;
    }
    if (in_data != nullptr && gOX == 0 && gOY == 0) {
        gOX = in_data->pre_effect_source_origin_x;
        gOY = in_data->pre_effect_source_origin_y;
    }
    rs->outputOriginX = oOX;
    rs->outputOriginY = oOY;
    // Glass pixel x lands on output pixel x + glassOffsetX: origins 120 and 100 give 20.
    rs->glassOffsetX = gOX - oOX;
    rs->glassOffsetY = gOY - oOY;
    if (in_data != nullptr && glass != nullptr && output != nullptr)
        FixOrigins(in_data, glass, output, gOX, gOY, oOX, oOY, rs);

    // An empty or inverted hint would give zero or negative half sizes, so the whole glass world
    // stands in for it.
    if (glass != nullptr && glass->extent_hint.left < glass->extent_hint.right &&
        glass->extent_hint.top < glass->extent_hint.bottom) {
        const PF_Rect& e = glass->extent_hint;
        // Widened before the sum, so odd sums keep their half: edges 10 and 51 give centre 30.5
        // and half width 20.5.
        rs->shapeCx = (static_cast<double>(e.left) + e.right) / 2;
        rs->shapeCy = (static_cast<double>(e.top) + e.bottom) / 2;
        rs->halfW = (static_cast<double>(e.right) - e.left) / 2;
        rs->halfH = (static_cast<double>(e.bottom) - e.top) / 2;
    } else {
        rs->shapeCx = rs->halfW = glass != nullptr ? glass->width / 2.0 : 0.0;
        rs->shapeCy = rs->halfH = glass != nullptr ? glass->height / 2.0 : 0.0;
    }
    SetupLens(glass, gOX, gOY, rs);

    // Taken from the output origin of the first step: the origin fix above
    // changes where the glass sits in the output, not where the output sits.
    if (background != nullptr) {
        rs->bgOffsetX = static_cast<double>(oOX) - background->origin_x;
        rs->bgOffsetY = static_cast<double>(oOY) - background->origin_y;
    } else {
        rs->bgOffsetX = rs->bgOffsetY = 0;
    }
    // Logged before World Lock is applied, so the offsets in this line lack that shift.
    if (ProfilingOn()) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "BGOFF1176 have=%d off=%.2f,%.2f outO=%ld,%ld bgO=%ld,%ld glassO=%ld,%ld "
                      "scale=%.4f mapOn=%d",
                      background != nullptr ? 1 : 0, rs->bgOffsetX, rs->bgOffsetY, long{oOX},
                      long{oOY}, long{background != nullptr ? background->origin_x : 0},
                      long{background != nullptr ? background->origin_y : 0}, long{gOX}, long{gOY},
                      rs->bgScale, int{rs->bgMapOn});
        ProfLog(line);
    }
    if (rs->worldLock != 0 && !separate_background) {
        rs->bgOffsetX += rs->worldLockX;
        rs->bgOffsetY += rs->worldLockY;
        const double s = rs->worldLockScale;
        // The shift that holds the glass's midpoint still when positions are multiplied by s:
        // width 200 at s = 0.5 adds 50, and 100 * 0.5 + 50 is 100 again. Scales within 0.001 of 1,
        // or not above 0.01, add nothing.
        if (s > 0.01 && (s < 0.999 || s > 1.001)) {
            rs->bgOffsetX += rs->glassWidth * 0.5 * (1 - s);
            rs->bgOffsetY += rs->glassHeight * 0.5 * (1 - s);
        }
    }
}
