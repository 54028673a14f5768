#include "host/render_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "host/file_io.h"
#include "host/host_iterate.h"
#include "host/host_png.h"
#include "host/host_render.h"
#include "host/host_smart_render.h"
#include "host/scene.h"
#include "host/setup_command.h"

namespace vhost {
namespace {

// A pixel as the compositing takes it: premultiplied float RGBA, from
// straight colour and alpha, non-finite values counting as 0.
void Premultiply(double a, double r, double g, double b, float out[4]) {
    if (!std::isfinite(a) || a < 0) a = 0;
    a = std::min(a, 1.0);
    auto c = [&](double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) * a : 0.0); };
    out[0] = c(r);
    out[1] = c(g);
    out[2] = c(b);
    out[3] = static_cast<float>(a);
}

// An 8-bit channel value v under alpha a, premultiplied: [a * 256 + v], made
// once by Premultiply itself.
const std::vector<float>& Premultiplied8() {
    static const std::vector<float> table = [] {
        std::vector<float> t(256 * 256);
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v) {
                float px[4];
                Premultiply(a / 255.0, v / 255.0, 0.0, 0.0, px);
                t[static_cast<size_t>(a) * 256 + static_cast<size_t>(v)] = px[0];
            }
        return t;
    }();
    return table;
}

// An 8-bit straight pixel premultiplied through the table: what Premultiply
// makes of byte / 255 values, looked up.
void PremultiplyBytes(const float* table, uint8_t a, uint8_t r, uint8_t g, uint8_t b, float out[4]) {
    const float* row = table + static_cast<size_t>(a) * 256;
    out[0] = row[r];
    out[1] = row[g];
    out[2] = row[b];
    out[3] = static_cast<float>(a / 255.0);
}

// What a layer draws into the composition: pixel (x, y) lies at layer
// position (x + left, y + top). The pixels stay where they are (a layer's
// 8-bit source, the effect's output world at its depth, or a float plane of
// premultiplied RGBA) and are premultiplied as they are sampled.
enum class PixelSource { kPremultipliedFloat, kStraightArgb8, kEffectOutput };

struct LayerPixels {
    PixelSource kind = PixelSource::kPremultipliedFloat;
    int32_t width = 0, height = 0, left = 0, top = 0;
    const float* rgba = nullptr;        // kPremultipliedFloat
    const PF_Pixel8* argb8 = nullptr;   // kStraightArgb8: count pixels, the rest transparent
    size_t count = 0;
    const uint8_t* rows = nullptr;      // kEffectOutput: width x height pixels of format
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
};

// Calls f with the pixel reader of the source: at(i, out) puts pixel i,
// premultiplied, into out.
template <class F>
void WithPixels(const LayerPixels& p, const F& f) {
    switch (p.kind) {
        case PixelSource::kPremultipliedFloat:
            f([&](size_t i, float out[4]) {
                for (size_t k = 0; k < 4; ++k) out[k] = p.rgba[4 * i + k];
            });
            return;
        case PixelSource::kStraightArgb8: {
            const float* table = Premultiplied8().data();
            f([&, table](size_t i, float out[4]) {
                if (i >= p.count) {
                    for (int k = 0; k < 4; ++k) out[k] = 0.0f;
                    return;
                }
                const PF_Pixel8& s = p.argb8[i];
                PremultiplyBytes(table, s.alpha, s.red, s.green, s.blue, out);
            });
            return;
        }
        case PixelSource::kEffectOutput: {
            const float* table = Premultiplied8().data();
            f([&, table](size_t i, float out[4]) {
                if (p.format == PF_PixelFormat_ARGB32) {
                    const uint8_t* s = p.rows + 4 * i;
                    PremultiplyBytes(table, s[0], s[1], s[2], s[3], out);
                    return;
                }
                double v[4];
                switch (p.format) {
                    case PF_PixelFormat_ARGB64: {
                        uint16_t s[4];
                        std::memcpy(s, p.rows + 8 * i, 8);
                        for (int k = 0; k < 4; ++k) v[k] = s[k] / 32768.0;
                        break;
                    }
                    case PF_PixelFormat_ARGB128: {
                        float s[4];
                        std::memcpy(s, p.rows + 16 * i, 16);
                        for (int k = 0; k < 4; ++k) v[k] = s[k];
                        break;
                    }
                    case PF_PixelFormat_GPU_BGRA128: {
                        float s[4];
                        std::memcpy(s, p.rows + 16 * i, 16);
                        for (int k = 0; k < 4; ++k) v[k] = s[3 - k];
                        break;
                    }
                    default:
                        for (int k = 0; k < 4; ++k) v[k] = p.rows[4 * i + static_cast<size_t>(k)] / 255.0;
                        break;
                }
                Premultiply(v[0], v[1], v[2], v[3], out);
            });
            return;
        }
    }
}

size_t BytesPerPixel(PF_PixelFormat f) {
    return f == PF_PixelFormat_ARGB64 ? 8 : f == PF_PixelFormat_ARGB128 || f == PF_PixelFormat_GPU_BGRA128 ? 16 : 4;
}

struct PixelSpan {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Bilinear sample of a layer's pixels at (x, y), pixel centres on whole
// numbers. Only taps inside `reach` count: those beyond the image in it are
// transparent, those outside it are no part of the layer. Returns how much
// of the sample's weight fell inside `reach`.
//
// With pixels that are never negative nor beyond finite (the 8 and 16-bit
// sources), a point on a pixel centre takes that pixel alone: the other taps
// would only add exact zeros, so the result is the same number.
template <bool kNonNegative = false, class At>
double SampleBilinear(const At& at, int32_t w, int32_t h, const PixelSpan& reach, double x, double y, double s[4]) {
    // Clamped first, so that a far-off point cannot overflow the conversion.
    const double fx = std::clamp(std::floor(x), reach.left - 2.0, reach.right + 1.0);
    const double fy = std::clamp(std::floor(y), reach.top - 2.0, reach.bottom + 1.0);
    const double tx = std::clamp(x - fx, 0.0, 1.0), ty = std::clamp(y - fy, 0.0, 1.0);
    const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    auto reached = [&](int32_t px, int32_t py) {
        return px >= reach.left && py >= reach.top && px < reach.right && py < reach.bottom;
    };
    auto inImage = [&](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px < w && py < h; };
    for (int k = 0; k < 4; ++k) s[k] = 0;
    if (kNonNegative && tx == 0 && ty == 0) {
        if (!reached(ix, iy)) return 0;
        if (!inImage(ix, iy)) return 1;
        float p[4];
        at(static_cast<size_t>(iy) * static_cast<size_t>(w) + static_cast<size_t>(ix), p);
        for (int k = 0; k < 4; ++k) s[k] = p[k];
        return 1;
    }
    const double wgt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const int32_t px[4] = {ix, ix + 1, ix, ix + 1}, py[4] = {iy, iy, iy + 1, iy + 1};
    double cover = 0;
    for (int n = 0; n < 4; ++n) {
        if (!reached(px[n], py[n])) continue;
        cover += wgt[n];
        if (!inImage(px[n], py[n])) continue;
        float p[4];
        at(static_cast<size_t>(py[n]) * static_cast<size_t>(w) + static_cast<size_t>(px[n]), p);
        for (int k = 0; k < 4; ++k) s[k] += wgt[n] * p[k];
    }
    return cover;
}

// The composition pixels a layer's bounds (in layer coordinates) can reach
// through its transform: their corners (with the one-pixel fringe the
// bilinear sample reaches) taken into the composition, their bounding box
// widened by a pixel and cut to the composition. Drawing only there makes a
// small layer cost little on a large composition.
PixelSpan LayerBounds(const double m[4][4], const PixelSpan& b, int32_t cw, int32_t ch) {
    const double x0 = b.left - 0.5, y0 = b.top - 0.5, x1 = b.right + 0.5, y1 = b.bottom + 0.5;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const auto& c : corners) {
        const double qx = c[0] * m[0][0] + c[1] * m[1][0] + m[3][0] - 0.5;
        const double qy = c[0] * m[0][1] + c[1] * m[1][1] + m[3][1] - 0.5;
        minX = std::min(minX, qx);
        maxX = std::max(maxX, qx);
        minY = std::min(minY, qy);
        maxY = std::max(maxY, qy);
    }
    // A transform that is not finite reaches everywhere: the per-pixel test decides.
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY))
        return {0, 0, cw, ch};
    auto cut = [](double v, int32_t n) { return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(n))); };
    return {cut(std::floor(minX) - 1, cw), cut(std::floor(minY) - 1, ch), cut(std::ceil(maxX) + 2, cw),
            cut(std::ceil(maxY) + 2, ch)};
}

// A layer drawn into the composition through m (layer to composition, rows
// as LayerToWorldRows gives them), sampling bilinearly between premultiplied
// pixels. "over" puts the layer over what is there; otherwise it replaces
// the composition where the layer covers it, as an adjustment layer's result
// replaces what lay beneath. The layer's opacity (0..1) mixes either with
// what is there. Only the pixels within `bounds` (layer coordinates) are the
// layer's: an effect's output reaches past a plain layer's own pixels and is
// drawn whole, while an adjustment layer's result is its new pixels within
// its own bounds, and what its effect returns beyond them is not drawn. The
// draw owns the pixels it reads.
struct LayerDraw {
    double m[4][4];
    bool over = true;
    double opacity = 1.0;
    LayerPixels pixels;
    PixelSpan bounds;
    LayerSource source;          // a layer's own source
    SmartFrameResult effect;     // the glass effect's output
    std::vector<float> blank;    // an effect output that never came: transparent
};

// Row y of the composition (cw premultiplied RGBA pixels) with the layer
// drawn into it.
void DrawRow(const LayerDraw& d, int32_t y, int32_t cw, int32_t ch, float* row) {
    const double(&m)[4][4] = d.m;
    const LayerPixels& src = d.pixels;
    const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const PixelSpan& b = d.bounds;
    if (std::fabs(det) < 1e-12 || b.right <= b.left || b.bottom <= b.top) return;
    const PixelSpan span = LayerBounds(m, b, cw, ch);
    if (y < span.top || y >= span.bottom) return;
    // The bounds among the pixels, which the sample is taken between.
    const PixelSpan reach{b.left - src.left, b.top - src.top, b.right - src.left, b.bottom - src.top};
    const bool nonNegative = src.kind == PixelSource::kStraightArgb8 ||
                             (src.kind == PixelSource::kEffectOutput && (src.format == PF_PixelFormat_ARGB32 ||
                                                                         src.format == PF_PixelFormat_ARGB64));
    WithPixels(src, [&](const auto& at) {
        for (int32_t x = span.left; x < span.right; ++x) {
            const double qx = x + 0.5 - m[3][0], qy = y + 0.5 - m[3][1];
            const double lx = (qx * m[1][1] - qy * m[1][0]) / det - src.left - 0.5;
            const double ly = (qy * m[0][0] - qx * m[0][1]) / det - src.top - 0.5;
            if (lx < reach.left - 1 || ly < reach.top - 1 || lx > reach.right || ly > reach.bottom) continue;
            double s[4];
            const double cover = nonNegative ? SampleBilinear<true>(at, src.width, src.height, reach, lx, ly, s)
                                             : SampleBilinear(at, src.width, src.height, reach, lx, ly, s);
            const double keep = 1.0 - d.opacity * (d.over ? s[3] : cover);
            float* p = row + static_cast<size_t>(x) * 4;
            for (int k = 0; k < 4; ++k) p[k] = static_cast<float>(d.opacity * s[k] + keep * p[k]);
        }
    });
}

// A composition frame: a float plane of premultiplied RGBA (empty while
// nothing needed it: transparent) with layers still to be drawn over it, in
// order. The layers are drawn row by row as the rows are wanted, so a frame
// holds no plane of its size unless an adjustment layer needs what lies
// beneath it.
struct Composite {
    int32_t width = 0, height = 0;
    std::vector<float> base;
    std::deque<LayerDraw> draws;
};

// Row y of the finished composition into row (width x 4 floats).
void CompositeRow(const Composite& c, int32_t y, float* row) {
    const size_t n = static_cast<size_t>(c.width) * 4;
    if (c.base.empty())
        std::fill(row, row + n, 0.0f);
    else
        std::copy_n(c.base.data() + static_cast<size_t>(y) * n, n, row);
    for (const LayerDraw& d : c.draws) DrawRow(d, y, c.width, c.height, row);
}

// Draws the pending layers into the plane (made when missing), on the render threads.
void Flatten(Composite* c) {
    if (c->base.empty()) c->base.assign(static_cast<size_t>(c->width) * static_cast<size_t>(c->height) * 4, 0.0f);
    const size_t n = static_cast<size_t>(c->width) * 4;
    ForEachRowBlock(c->height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y)
            for (const LayerDraw& d : c->draws) DrawRow(d, y, c->width, c->height, c->base.data() + static_cast<size_t>(y) * n);
    });
    c->draws.clear();
}

// The composition under an adjustment layer, in that layer's space: each
// layer pixel centre taken through m (layer to composition) into the
// composition and sampled bilinearly there; straight colour, as a host hands
// it to the layer's effects.
FloatWorld BeneathLayer(const double m[4][4], const std::vector<float>& comp, int32_t cw, int32_t ch) {
    FloatWorld out{cw, ch, std::vector<float>(static_cast<size_t>(cw) * static_cast<size_t>(ch) * 4, 0.0f)};
    ForEachRowBlock(ch, [&](int32_t rowBegin, int32_t rowEnd) {
        for (int32_t y = rowBegin; y < rowEnd; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                const double lx = x + 0.5, ly = y + 0.5;
                const double qx = lx * m[0][0] + ly * m[1][0] + m[3][0] - 0.5;
                const double qy = lx * m[0][1] + ly * m[1][1] + m[3][1] - 0.5;
                double s[4];
                SampleBilinear(
                    [&](size_t i, float px[4]) {
                        for (size_t k = 0; k < 4; ++k) px[k] = comp[4 * i + k];
                    },
                    cw, ch, PixelSpan{0, 0, cw, ch}, qx, qy, s);
                float* d = out.argb.data() + (static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) * 4;
                const double a = std::clamp(s[3], 0.0, 1.0);
                d[0] = static_cast<float>(a);
                for (int k = 0; k < 3; ++k) d[k + 1] = a > 0 ? static_cast<float>(std::clamp(s[k] / a, 0.0, 1.0)) : 0.0f;
            }
    });
    return out;
}

// Where a layer's effect works: the layer's own space, or, for a layer that
// is its own glass, the composition's frame. The glass follows the layer's
// contents through the layer's transform, so the frame itself does not move.
void EffectFrameRows(const SceneLayer& sl, double seconds, double m[4][4]) {
    if (EffectWorksInCompositionFrame(*sl.layer)) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
        return;
    }
    LayerToWorldRows(*sl.layer, seconds, m);
}

bool IsGlassEffect(const Host& host, int effect) {
    const std::string& m = host.Effects()[static_cast<size_t>(effect)].matchName;
    return m == "ADBE Vorel" || m == "ADBE Vorel Adjustment";
}

// The link effect's frame is transparent while "Hide this layer" (its
// parameter 7) is on: the layer is then only the shape of its glass.
bool HiddenByLink(const Host& host, const SceneLayer& sl) {
    for (const SceneEffect& e : sl.effects)
        if (host.Effects()[static_cast<size_t>(e.effect)].matchName == "ADBE Vorel Link" &&
            e.instance->params.size() > 7 && e.instance->params[7].u.bd.value != 0)
            return true;
    return false;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One composition frame; false with a reason. The glass effect's own time
// is added to effectMs. The glass effects render before anything is
// composited (an effect reads the layers, not the composition), so the
// composition's plane is made only when an adjustment layer needs what lies
// beneath it.
bool RenderFrame(Host& host, const Scene& scene, int frame, int bpc, PF_GPU_Framework gpu, Composite* comp,
                 std::string* error, double* effectMs) {
    // At a reduced Resolution every plane is 1/down of its full size: the
    // composition, the layers' sources and the effects' worlds.
    const int32_t down = std::max<int32_t>(1, scene.comp->downsample);
    const int32_t cw = (scene.comp->width + down - 1) / down, ch = (scene.comp->height + down - 1) / down;
    *comp = Composite{cw, ch, {}, {}};
    const double seconds = frame / scene.fps;
    for (const SceneLayer& sl : scene.layers) {
        if ((sl.layer->flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0 || HiddenByLink(host, sl)) continue;
        const double opacity =
            std::clamp(TrackValue(sl.layer->transform.opacity, sl.layer->comp, seconds).v[0] / 100, 0.0, 1.0);
        if (!(opacity > 0)) continue;  // nothing of it shows
        const SceneEffect* glass = nullptr;
        for (const SceneEffect& e : sl.effects)
            if (IsGlassEffect(host, e.effect)) glass = &e;
        if (sl.adjustment && glass == nullptr) continue;  // an adjustment layer changes nothing by itself
        double m[4][4];
        EffectFrameRows(sl, seconds, m);
        // Layer and composition pixels both shrink by down: the linear part
        // stays, the translation shrinks with them.
        m[3][0] /= down;
        m[3][1] /= down;
        auto addDraw = [&]() -> LayerDraw& {
            LayerDraw& d = comp->draws.emplace_back();
            std::memcpy(d.m, m, sizeof m);
            d.over = !sl.adjustment;
            d.opacity = opacity;
            return d;
        };
        FloatWorld beneath;
        SmartFrameRequest req;
        req.bitdepth = static_cast<A_short>(bpc);
        req.whatGpu = gpu;
        if (sl.adjustment) {
            Flatten(comp);
            beneath = BeneathLayer(m, comp->base, cw, ch);
            req.rect = {0, 0, cw, ch};
            req.beneath = &beneath;
        } else {
            LayerSource src;
            if (!ViewLayerSource(*sl.layer, seconds - sl.layer->offsetSeconds, &src, down)) {
                *error = "layer \"" + ShortName(sl.layer->name) + "\": its source does not render";
                return false;
            }
            if (glass == nullptr) {
                LayerDraw& d = addDraw();
                d.source = std::move(src);
                d.pixels.kind = PixelSource::kStraightArgb8;
                d.pixels.width = d.source.width;
                d.pixels.height = d.source.height;
                d.pixels.argb8 = d.source.pixels;
                d.pixels.count = static_cast<size_t>(d.source.width) * static_cast<size_t>(d.source.height);
                d.bounds = {0, 0, d.source.width, d.source.height};
                continue;
            }
            // The effect checks the layer's pixels out itself: only the size is wanted here.
            req.rect = {0, 0, src.width, src.height};
        }
        LayerDraw& d = addDraw();
        const auto effectStart = std::chrono::steady_clock::now();
        d.effect = RunSmartFrame(host, glass->effect, glass->instance, req);
        *effectMs += MillisecondsSince(effectStart);
        const SmartFrameResult& r = d.effect;
        if (r.preErr != PF_Err_NONE || r.renderErr != PF_Err_NONE) {
            const PF_Err err = r.preErr != PF_Err_NONE ? r.preErr : r.renderErr;
            *error = "layer \"" + ShortName(sl.layer->name) + "\": " +
                     (err == PF_Err_OUT_OF_MEMORY ? std::string("the glass effect ran out of memory")
                                                  : "the glass effect failed (error " + std::to_string(err) + ")");
            return false;
        }
        // What the application would show the user.
        if ((r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0 && r.out.return_msg[0] != '\0') {
            const std::string message(r.out.return_msg, strnlen(r.out.return_msg, sizeof r.out.return_msg));
            std::fprintf(stderr, "vorel: layer \"%s\": %s\n", ShortName(sl.layer->name).c_str(),
                         ShortName(message, 255).c_str());
        }
        LayerPixels& px = d.pixels;
        px.width = r.outputRect.right - r.outputRect.left;
        px.height = r.outputRect.bottom - r.outputRect.top;
        px.left = r.outputRect.left;
        px.top = r.outputRect.top;
        // An adjustment layer's bounds are those of the world it was handed:
        // the composition's frame for a layer whose transformations collapse,
        // else its own composition-sized plane.
        d.bounds = sl.adjustment ? PixelSpan{req.rect.left, req.rect.top, req.rect.right, req.rect.bottom}
                                 : PixelSpan{r.outputRect.left, r.outputRect.top, r.outputRect.right,
                                             r.outputRect.bottom};
        const size_t pixels = static_cast<size_t>(std::max(px.width, 0)) * static_cast<size_t>(std::max(px.height, 0));
        if (r.outputBytes.size() >= pixels * BytesPerPixel(r.outputFormat)) {
            px.kind = PixelSource::kEffectOutput;
            px.rows = r.outputBytes.data();
            px.format = r.outputFormat;
        } else {
            d.blank.assign(pixels * 4, 0.0f);
            px.rows = nullptr;
            px.rgba = d.blank.data();
        }
    }
    return true;
}

// A text glass learns its layer's fill and stroke from the scripting engine,
// asked from the idle hook after a frame asked for it; until then the text is
// filled and unstroked. When a text is set otherwise, one frame and the idle
// ticks that answer it come first, as in an application that has idled once.
bool SettleTextFormats(Host& host, const Scene& scene, int frame, int bpc, PF_GPU_Framework gpu,
                       std::string* error) {
    bool differs = false;
    for (const SceneLayer& sl : scene.layers) {
        const TextLayerContent& t = sl.layer->text;
        if (sl.layer->objectType == AEGP_ObjectType_TEXT && (!t.applyFill || (t.applyStroke && t.strokeWidth > 0)))
            differs = true;
    }
    if (!differs) return true;
    Composite comp;
    double effectMs = 0.0;
    if (!RenderFrame(host, scene, frame, bpc, gpu, &comp, error, &effectMs)) return false;
    host.Tick(2);  // the tick right after a render is left alone
    return true;
}

// Written through a fresh file renamed into place (host/file_io.h); each row
// is composited and converted as the PNG writer asks for it.
bool WriteFrame(const std::string& path, const Composite& comp, int bits, std::string* error) {
    const size_t width = static_cast<size_t>(comp.width);
    return WritePngRows(path, comp.width, comp.height, bits, [&](int32_t y, uint8_t* row) {
        // One composition row per render thread, kept from row to row.
        thread_local std::vector<float> rgba;
        rgba.resize(width * 4);
        CompositeRow(comp, y, rgba.data());
        auto straight = [&](size_t i, int k) {
            const double a = rgba[4 * i + 3];
            if (k == 3) return std::clamp(a, 0.0, 1.0);
            return a > 0 ? std::clamp(rgba[4 * i + static_cast<size_t>(k)] / a, 0.0, 1.0) : 0.0;
        };
        if (bits == 16) {
            for (size_t i = 0; i < width; ++i)
                for (int k = 0; k < 4; ++k) {
                    const auto v = static_cast<uint16_t>(std::lround(straight(i, k) * 65535));
                    *row++ = static_cast<uint8_t>(v >> 8);
                    *row++ = static_cast<uint8_t>(v);
                }
            return;
        }
        for (size_t i = 0; i < width; ++i)
            for (int k = 0; k < 4; ++k) *row++ = static_cast<uint8_t>(std::lround(straight(i, k) * 255));
    }, error);
}

bool ParseInt(const std::string& s, int* v) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *v = std::stoi(s);
    return true;
}

}  // namespace

std::string FrameFileName(const std::string& output, int frame) {
    const size_t hash = output.find('#');
    if (hash != std::string::npos) {
        size_t end = hash;
        while (end < output.size() && output[end] == '#') ++end;
        char num[32];
        std::snprintf(num, sizeof num, "%0*d", static_cast<int>(end - hash), frame);
        return output.substr(0, hash) + num + output.substr(end);
    }
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : output.size();
    char num[32];
    std::snprintf(num, sizeof num, "_%04d", frame);
    return output.substr(0, at) + num + output.substr(at);
}

bool ParseRenderArgs(const std::vector<std::string>& args, RenderOptions* o, std::string* error) {
    // What each option that takes a value says when the value is missing.
    static const std::pair<const char*, const char*> kValueNeeded[] = {
        {"-o", "a file name"}, {"--output", "a file name"}, {"--frames", "A-B"},
        {"--bpc", "8, 16 or 32"}, {"--png-bits", "8 or 16"}, {"--jobs", "a count"},
        {"--threads", "a count"}, {"--gpu", "cuda or directx"}, {"--cuda-driver", "a library or stand-in"},
        {"--resolution", "full, half, third or quarter"}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size() && !args[i + 1].empty();
        if (!hasNext) {
            for (const auto& [option, value] : kValueNeeded) {
                if (a == option) {
                    *error = a + " needs " + value;
                    return false;
                }
            }
        }
        if ((a == "-o" || a == "--output") && hasNext) {
            o->output = args[++i];
        } else if (a == "--frames" && hasNext) {
            const std::string v = args[++i];
            const size_t dash = v.find('-');
            if (dash == std::string::npos || !ParseInt(v.substr(0, dash), &o->firstFrame) ||
                !ParseInt(v.substr(dash + 1), &o->lastFrame) || o->lastFrame < o->firstFrame) {
                *error = "--frames takes A-B with 0 <= A <= B";
                return false;
            }
            o->sequence = true;
        } else if (a == "--bpc" && hasNext) {
            if (!ParseInt(args[++i], &o->bpc) || (o->bpc != 8 && o->bpc != 16 && o->bpc != 32)) {
                *error = "--bpc takes 8, 16 or 32";
                return false;
            }
        } else if (a == "--png-bits" && hasNext) {
            if (!ParseInt(args[++i], &o->pngBits) || (o->pngBits != 8 && o->pngBits != 16)) {
                *error = "--png-bits takes 8 or 16";
                return false;
            }
        } else if (a == "--jobs" && hasNext) {
            if (!ParseInt(args[++i], &o->jobs) || o->jobs < 1 || o->jobs > 64) {
                *error = "--jobs takes 1..64";
                return false;
            }
        } else if (a == "--threads" && hasNext) {
            if (!ParseInt(args[++i], &o->threads) || o->threads < 1 || o->threads > 256) {
                *error = "--threads takes 1..256";
                return false;
            }
        } else if (a == "--gpu" && hasNext) {
            const std::string& v = args[++i];
            if (v == "cuda") {
                o->gpu = PF_GPU_Framework_CUDA;
            } else if (v == "directx") {
                o->gpu = PF_GPU_Framework_DIRECTX;
            } else {
                *error = "--gpu takes cuda or directx";
                return false;
            }
        } else if (a == "--resolution" && hasNext) {
            static const std::pair<const char*, int> kResolutions[] = {
                {"full", 1}, {"half", 2}, {"third", 3}, {"quarter", 4}};
            const std::string& v = args[++i];
            o->downsample = 0;
            for (const auto& [name, factor] : kResolutions)
                if (v == name) o->downsample = factor;
            if (o->downsample == 0) {
                *error = "--resolution takes full, half, third or quarter";
                return false;
            }
        } else if (a == "--cuda-driver" && hasNext) {
            o->cudaDriver = args[++i];
        } else if (!a.empty() && a[0] != '-' && o->scenePath.empty()) {
            o->scenePath = a;
        } else {
            *error = "unexpected argument '" + ShortName(a) + "'";
            return false;
        }
    }
    if (o->output.empty()) {
        *error = "render needs -o OUT.png";
        return false;
    }
    if (!o->cudaDriver.empty() && o->gpu != PF_GPU_Framework_CUDA) {
        *error = "--cuda-driver goes with --gpu cuda";
        return false;
    }
    return true;
}

int FrameCount(const Scene& scene) {
    // A frame exists when it starts before the end (a rounding short of it counts as the end).
    return std::max(1, static_cast<int>(std::ceil(scene.duration * scene.fps - 1e-6)));
}

namespace {

// The frames of one run, handed out to the jobs in order; the first failure
// stops the handing out, and the bar counts finished frames.
struct FrameQueue {
    std::mutex mutex;
    int first = 0, next = 0, last = 0, done = 0;
    bool failed = false;
    std::string message;  // the first failure's line
    RenderTimes times;    // of the finished frames
};

// The bar of finished frames. A bar that cannot be written (the reader of the
// standard error gone) fails the run as a frame that cannot be written does:
// false with the line.
bool ShowProgress(int done, int total, std::string* error) {
    const int bar = 30 * done / total;
    errno = 0;
    if (std::fprintf(stderr, "\r[%.*s%*s] %d/%d", bar, "==============================", 30 - bar, "", done, total) >= 0 &&
        (done < total || std::fputc('\n', stderr) != EOF))
        return true;
    *error = std::string("cannot write the progress to the standard error: ") + std::strerror(errno);
    return false;
}

void RunFrames(Host& host, const Scene& scene, const RenderOptions& o, FrameQueue* q) {
    for (;;) {
        Composite comp;  // what a frame holds goes before the next one renders
        int f = 0;
        {
            std::lock_guard<std::mutex> hold(q->mutex);
            if (q->failed || q->next > q->last) return;
            f = q->next++;
        }
        std::string error, line;
        const std::string path = o.sequence ? FrameFileName(o.output, f) : o.output;
        const auto frameStart = std::chrono::steady_clock::now();
        double effectMs = 0.0, writeMs = 0.0;
        try {
            if (!RenderFrame(host, scene, f, o.bpc, o.gpu, &comp, &error, &effectMs)) {
                line = "frame " + std::to_string(f) + ": " + error;
            } else {
                const auto writeStart = std::chrono::steady_clock::now();
                if (!WriteFrame(path, comp, o.pngBits, &error))
                    line = "cannot write " + error;
                writeMs = MillisecondsSince(writeStart);
            }
        } catch (const std::bad_alloc&) {
            comp = Composite{};  // what the frame held goes first, so the line can be made
            line = "frame " + std::to_string(f) + ": out of memory";
        }
        const double frameMs = MillisecondsSince(frameStart);
        std::lock_guard<std::mutex> hold(q->mutex);
        if (!line.empty()) {
            if (!q->failed) q->message = line;
            q->failed = true;
            return;
        }
        const int total = q->last - q->first + 1;
        ++q->done;
        q->times.effectMs += effectMs;
        q->times.writeMs += writeMs;
        q->times.totalMs += frameMs;
        ++q->times.frames;
        if (o.sequence && !ShowProgress(q->done, total, &line)) {
            q->message = line;
            q->failed = true;
            return;
        }
    }
}

// As an application that closes the project and quits: every instance set
// down, then every effect that was set up.
void SetDown(Host& host, const Scene& scene) {
    std::set<int> effects;
    for (const SceneLayer& sl : scene.layers)
        for (const SceneEffect& e : sl.effects) {
            host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
            effects.insert(e.effect);
        }
    for (int effect : effects) {
        host.SetDownGpuDevices(effect);
        host.Send(effect, PF_Cmd_GLOBAL_SETDOWN);
    }
}

const char* FrameworkName(PF_GPU_Framework gpu) { return gpu == PF_GPU_Framework_CUDA ? "CUDA" : "DirectX"; }

// As the application does when it renders on the GPU: every glass effect
// of the scene is set up on the framework's device. False with a line.
bool SetUpSceneGpu(Host& host, const Scene& scene, PF_GPU_Framework gpu, std::string* line) {
    std::set<int> done;
    for (const SceneLayer& sl : scene.layers)
        for (const SceneEffect& e : sl.effects) {
            if (!IsGlassEffect(host, e.effect) || !done.insert(e.effect).second) continue;
            std::string why;
            if (!host.SetUpGpuDevice(e.effect, gpu, &why)) {
                *line = std::string("no ") + FrameworkName(gpu) + " back end: " + why;
                return false;
            }
        }
    return true;
}

}  // namespace

// What one frame holds beside the images every frame shares, in the
// budget's pixels (four bytes each), at the Resolution's size: its solids,
// each glass's output kept for the composite, and while a glass works in the
// composition's frame, the composition's float planes and the glass's own
// worlds and field planes, about 16 such pixels for each pixel of the
// composition at 8 bits, 20 at 16 and 28 at 32.
uint64_t FramePixels(const Scene& scene, int bpc, int down) {
    const auto d = static_cast<uint64_t>(std::max(1, down));
    const uint64_t comp = ((static_cast<uint64_t>(scene.comp->width) + d - 1) / d) *
                          ((static_cast<uint64_t>(scene.comp->height) + d - 1) / d);
    const uint64_t glassPlanes = bpc == 32 ? 28 : bpc == 16 ? 20 : 16;
    uint64_t pixels = (scene.pixels.solids + d * d - 1) / (d * d) + scene.pixels.glasses * comp;
    if (scene.pixels.glasses > 0) pixels += (glassPlanes - 1) * comp;
    return pixels;
}

int FramesAtOnce(const Scene& scene, const RenderOptions& o, std::string* note) {
    const int last = o.sequence ? o.lastFrame : o.firstFrame;
    const int jobs = std::max(1, std::min(o.jobs, last - o.firstFrame + 1));
    const uint64_t frame = FramePixels(scene, o.bpc, o.downsample);
    if (frame == 0 || jobs == 1) return jobs;
    const uint64_t room = kMaxScenePixels - std::min(scene.pixels.images, kMaxScenePixels);
    const int fit = static_cast<int>(std::clamp<uint64_t>(room / frame, 1, static_cast<uint64_t>(jobs)));
    if (fit < jobs)
        *note = "--jobs " + std::to_string(o.jobs) + " renders " + std::to_string(fit) + " frame" +
                (fit == 1 ? "" : "s") + " at a time: a frame of this scene holds about " +
                std::to_string(frame * 4 / 1000000) + " MB, and the frames rendered at once hold at most " +
                std::to_string(room * 4 / 1000000) + " MB beside its images";
    return fit;
}

int RunRender(Host& host, const RenderOptions& o) {
    std::string text, base, error;
    // An output that can never be written is refused before any work is done:
    // of a sequence, the first frame's name and the last's, the longest.
    if (!CheckOutputPath(o.sequence ? FrameFileName(o.output, o.firstFrame) : o.output, &error) ||
        (o.sequence && !CheckOutputPath(FrameFileName(o.output, o.lastFrame), &error))) {
        std::fprintf(stderr, "vorel: cannot write %s\n", error.c_str());
        return 2;
    }
    if (o.scenePath.empty()) {
        text = DefaultSceneJson(host, &base);
    } else {
        if (!ReadRegularFile(o.scenePath, kMaxSceneBytes, &text, &error)) {
            std::fprintf(stderr, "vorel: cannot read scene %s\n", error.c_str());
            return 2;
        }
        const size_t slash = o.scenePath.rfind('/');
        base = slash == std::string::npos ? "." : o.scenePath.substr(0, slash);
    }
    // The command is not a test: nothing reads the host's call log.
    host.KeepCallLog(false);
    Scene scene;
    if (!LoadScene(host, text, base, &scene, &error)) {
        std::fprintf(stderr, "vorel: %s: %s\n", o.scenePath.empty() ? "default scene" : ShortName(o.scenePath).c_str(),
                     error.c_str());
        SetDown(host, scene);
        return 2;
    }
    scene.comp->downsample = static_cast<int16_t>(std::clamp(o.downsample, 1, 4));
    const int last = o.sequence ? o.lastFrame : o.firstFrame;
    if (last >= FrameCount(scene)) {
        std::fprintf(stderr, "vorel: --frames: the composition has frames 0-%d\n", FrameCount(scene) - 1);
        SetDown(host, scene);
        return 2;
    }
    // An output that is a file the run reads (the scene, an image, a font)
    // would destroy it: refused, whichever frame's name it is, before any work.
    InputFiles inputs = SceneInputFiles(scene);
    if (!o.scenePath.empty()) AddInputFile(o.scenePath, "the scene", &inputs);
    for (int f = o.firstFrame; f <= last; ++f) {
        if (!NotAnInputFile(o.sequence ? FrameFileName(o.output, f) : o.output, inputs, &error)) {
            std::fprintf(stderr, "vorel: cannot write %s\n", error.c_str());
            SetDown(host, scene);
            return 2;
        }
    }
    if (o.gpu != PF_GPU_Framework_NONE && !SetUpSceneGpu(host, scene, o.gpu, &error)) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        SetDown(host, scene);
        return 2;
    }
    // As in the application after effects are applied: idle time, in which
    // the plug-in sets new glasses up, before the first frame.
    if (!IdleUntilSetUp(host, &error)) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        SetDown(host, scene);
        return 1;
    }
    RefreshScene(host, &scene);
    for (const std::string& line : GlassSourceWarnings(scene)) std::fprintf(stderr, "vorel: %s\n", line.c_str());
    SetRenderThreads(o.threads);
    if (!SettleTextFormats(host, scene, o.firstFrame, o.bpc, o.gpu, &error)) {
        std::fprintf(stderr, "vorel: frame %d: %s\n", o.firstFrame, error.c_str());
        SetDown(host, scene);
        return 1;
    }
    FrameQueue queue;
    queue.first = queue.next = o.firstFrame;
    queue.last = last;
    std::string note;
    const int jobs = FramesAtOnce(scene, o, &note);
    if (!note.empty()) std::fprintf(stderr, "vorel: %s\n", note.c_str());
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(RunFrames, std::ref(host), std::cref(scene), std::cref(o), &queue);
    RunFrames(host, scene, o, &queue);
    for (std::thread& t : workers) t.join();
    if (o.times != nullptr) *o.times = queue.times;
    SetDown(host, scene);
    if (queue.failed) {
        if (o.sequence && queue.done > 0) std::fputc('\n', stderr);
        std::fprintf(stderr, "vorel: %s\n", queue.message.c_str());
        return 1;
    }
    if (!o.sequence) std::printf("wrote %s\n", ShortName(o.output, 4096).c_str());
    return 0;
}

}  // namespace vhost
