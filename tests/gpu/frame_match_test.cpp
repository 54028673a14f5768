// The GPU road draws the processor road's frame: one table of scenes that a
// user makes (presets and modes applied as edits, shapes of many sizes, each
// quality and depth, a layer's own glass of text and shapes), rendered with
// `vorel render` on the processor and as CUDA and DirectX GPU frames. Each
// GPU frame equals the processor's within 3 levels at 8 bits with the 99.9th
// percentile within 1 (float output within 3/255): the kernels shade in single
// precision where the processor shades in double. When it does not, the test
// names the first stage whose values differ: the settings, the frame and
// shape geometry, the distance field, the backdrop planes, or only the
// shaded pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame_match.h"
#include "gpu/kernels/embedded_ptx.h"
#include "shading/pixel_scale.h"

namespace {

namespace fs = std::filesystem;
using frame_match::Road;
using frame_match::Shading;

// The largest difference a GPU frame may show, in levels of 8 bits.
constexpr double kLargestLevels = 3;
// What anti-aliasing changes in a frame, at 8 bits over the pixels the glass
// changes: edges and fine detail sampled finer move a few pixels far, most a
// little.
constexpr double kAntiAliasedShareOver40 = 0.01;
constexpr double kAntiAliasedMeanLevels = 5;

// How near a GPU frame must come to the processor's over the glass's pixels.
enum class Bound {
    kWithinThreeLevels,  // every pixel within 3 levels, the 99.9th percentile within 1
    kAntiAliased,        // a supersampled frame: as anti-aliasing departs
    // A glass whose pixels each shade alone as a precision-sensitive sum
    // (alpha that varies inside the shape, bending thin lines): at most 1 %
    // of them more than 2 levels apart, 0.1 % more than 40, a mean of 2.
    kSameGlass,
};

// ---- What each stage compares ----

struct Mismatch {
    std::string stage;  // empty: the records agree
    std::string detail;
    std::string later;  // what the stages after it show
};

struct Stage {
    std::string name;
    std::ostringstream out;
    bool differs = false;

    void Value(const char* what, double cpu, double gpu, double tolerance) {
        const double scale = std::max({1.0, std::fabs(cpu), std::fabs(gpu)});
        if (std::fabs(cpu - gpu) <= tolerance * scale || (std::isnan(cpu) && std::isnan(gpu))) return;
        differs = true;
        out << " " << what << " " << cpu << " vs " << gpu << ";";
    }
    void Plane(const char* what, const std::vector<float>& cpu, const std::vector<float>& gpu, double tolerance) {
        if (cpu.size() != gpu.size()) {
            differs = true;
            out << " " << what << " of " << cpu.size() << " vs " << gpu.size() << " values;";
            return;
        }
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < cpu.size(); ++i) {
            const double d = std::fabs(double(cpu[i]) - double(gpu[i]));
            if (d > worst || std::isnan(d)) worst = std::isnan(d) ? INFINITY : d, at = i;
        }
        // VOREL_FRAME_STRICT shows every difference of a plane, rounding too.
        if (worst <= (std::getenv("VOREL_FRAME_STRICT") != nullptr ? 0.0 : tolerance)) return;
        differs = true;
        out << " " << what << " differs by " << worst << " at value " << at << " (" << cpu[at] << " vs " << gpu[at]
            << ");";
    }
};

double EffectiveBackgroundScale(const RenderSettings& rs) {
    if (rs.bgScale > 0.000001) return rs.bgScale;
    if (rs.worldLock != 0 && rs.worldLockScale > 0.01) return rs.worldLockScale;
    return 1.0;
}

double EffectiveMinHalf(const RenderSettings& rs) { return rs.minHalf > 0.5 ? rs.minHalf : std::min(rs.halfW, rs.halfH); }

// The stages in the order the roads compute them; the first that differs.
Mismatch FirstMismatch(const Shading& c, const Shading& g) {
    const RenderSettings& a = c.rs;
    const RenderSettings& b = g.rs;
    std::vector<Stage> stages(5);
    Stage& settings = stages[0];
    settings.name = "settings";
// A slider's value is its default's float widened, or the decimal typed or
// set by a preset; the kernel cannot tell the two apart, and they differ
// only past a float's precision.
#define VOREL_SAME(field) settings.Value(#field, a.field, b.field, 1e-7);
    VOREL_SAME(refractionIndex) VOREL_SAME(thickness) VOREL_SAME(smoothness) VOREL_SAME(envReflection)
    VOREL_SAME(reflectionBlur) VOREL_SAME(specular) VOREL_SAME(specularBlur) VOREL_SAME(chromaticAberration)
    VOREL_SAME(roughness) VOREL_SAME(refractionSmoothing) VOREL_SAME(lightAngleDeg) VOREL_SAME(lightSin)
    VOREL_SAME(lightNegCos) VOREL_SAME(dropShadow) VOREL_SAME(shadowSpread) VOREL_SAME(glassTint)
    VOREL_SAME(shadowDistance) VOREL_SAME(causticsIntensity) VOREL_SAME(causticsSize) VOREL_SAME(innerShadow)
    VOREL_SAME(innerShadowSpread) VOREL_SAME(fresnelIntensity) VOREL_SAME(fresnelBlur) VOREL_SAME(envRotationDeg)
    VOREL_SAME(bumpMode) VOREL_SAME(bumpStrength) VOREL_SAME(bumpScale) VOREL_SAME(bumpEvolution)
    VOREL_SAME(studioOff) VOREL_SAME(studioRefl) VOREL_SAME(innerLight) VOREL_SAME(facetEdge) VOREL_SAME(rimWrap)
    VOREL_SAME(distortMode) VOREL_SAME(flipX) VOREL_SAME(flipY) VOREL_SAME(clarity) VOREL_SAME(edgeDarkness)
    VOREL_SAME(prism) VOREL_SAME(glassBlur) VOREL_SAME(polishedEdge) VOREL_SAME(edgeRefractionBlur)
    VOREL_SAME(curvedEdgeRefraction) VOREL_SAME(backdropDistance) VOREL_SAME(fineDetailAmount)
    VOREL_SAME(fineDetailSize) VOREL_SAME(fineDetailRoundness) VOREL_SAME(qualityFactor)
    VOREL_SAME(refractionSharpen) VOREL_SAME(envFlat) VOREL_SAME(envSize) VOREL_SAME(studioContrast)
    VOREL_SAME(studioBrightness) VOREL_SAME(studioVariation) VOREL_SAME(studioBlur) VOREL_SAME(fresnelWidth)
    VOREL_SAME(facetRandom) VOREL_SAME(facetSize) VOREL_SAME(facetSeed) VOREL_SAME(specularColorMode)
    VOREL_SAME(specularColor[0]) VOREL_SAME(specularColor[1]) VOREL_SAME(specularColor[2])
    VOREL_SAME(shadowColor[0]) VOREL_SAME(shadowColor[1]) VOREL_SAME(shadowColor[2])
    VOREL_SAME(causticsColor[0]) VOREL_SAME(causticsColor[1]) VOREL_SAME(causticsColor[2])
    VOREL_SAME(innerLightColor[0]) VOREL_SAME(innerLightColor[1]) VOREL_SAME(innerLightColor[2])
    VOREL_SAME(outlineWidth) VOREL_SAME(outlineColor[0]) VOREL_SAME(outlineColor[1]) VOREL_SAME(outlineColor[2])
    VOREL_SAME(outlineOpacity) VOREL_SAME(outlineScene) VOREL_SAME(outlineLight) VOREL_SAME(outlineSoftness)
    VOREL_SAME(outlineFlags) VOREL_SAME(edgeRefractionWidth) VOREL_SAME(edgeRefractionIntensity)
    VOREL_SAME(edgeRoundnessMode) VOREL_SAME(roundness) VOREL_SAME(hostLowQuality) VOREL_SAME(causticsMode)
#undef VOREL_SAME

    // Geometry comes from float frames and the device's analysis: close,
    // not equal.
    Stage& frame = stages[1];
    frame.name = "frame and shape";
#define VOREL_NEAR(field, tolerance) frame.Value(#field, a.field, b.field, tolerance);
    VOREL_NEAR(glassWidth, 0) VOREL_NEAR(glassHeight, 0) VOREL_NEAR(outputWidth, 0) VOREL_NEAR(outputHeight, 0)
    VOREL_NEAR(glassOffsetX, 0) VOREL_NEAR(glassOffsetY, 0) VOREL_NEAR(bgOffsetX, 1e-6) VOREL_NEAR(bgOffsetY, 1e-6)
    VOREL_NEAR(bgMapOn, 0) VOREL_NEAR(bgAffine[0], 1e-6) VOREL_NEAR(bgAffine[1], 1e-6) VOREL_NEAR(bgAffine[2], 1e-6)
    VOREL_NEAR(bgAffine[3], 1e-6) VOREL_NEAR(bgAffine[4], 1e-6) VOREL_NEAR(bgAffine[5], 1e-6) VOREL_NEAR(pxs, 1e-6)
    VOREL_NEAR(layerRotation, 1e-6) VOREL_NEAR(bumpOffsetX, 1e-6) VOREL_NEAR(bumpOffsetY, 1e-6)
    VOREL_NEAR(shapeCx, 1e-3) VOREL_NEAR(shapeCy, 1e-3) VOREL_NEAR(halfW, 1e-3) VOREL_NEAR(halfH, 1e-3)
    VOREL_NEAR(lensCenterX, 1e-3) VOREL_NEAR(lensCenterY, 1e-3) VOREL_NEAR(lensHalfW, 1e-3)
    VOREL_NEAR(lensHalfH, 1e-3) VOREL_NEAR(perShape, 0) VOREL_NEAR(perShapeField, 0) VOREL_NEAR(maskMeasure, 0)
#undef VOREL_NEAR
    // What places an environment map. The map repeats, and the kernel gets
    // the layer's offset as its fraction of one repeat.
    const auto repeat = [](double offset) { return offset - std::round(offset); };
    frame.Value("output origin x", a.outputOriginX, b.outputOriginX, 0);
    frame.Value("output origin y", a.outputOriginY, b.outputOriginY, 0);
    frame.Value("cut pad", a.cutPad, b.cutPad, 0);
    frame.Value("environment offset x", a.envOffsetX, b.envOffsetX, 1e-6);
    frame.Value("environment offset y", a.envOffsetY, b.envOffsetY, 1e-6);
    frame.Value("environment layer offset x", repeat(a.envLayerOffsetX), repeat(b.envLayerOffsetX), 1e-9);
    frame.Value("environment layer offset y", repeat(a.envLayerOffsetY), repeat(b.envLayerOffsetY), 1e-9);
    frame.Value("background scale", EffectiveBackgroundScale(a), EffectiveBackgroundScale(b), 1e-6);
    frame.Value("background layer scale", BackgroundLayerScale(a), BackgroundLayerScale(b), 1e-6);
    frame.Value("smallest half size", EffectiveMinHalf(a), EffectiveMinHalf(b), 1e-3);

    Stage& field = stages[2];
    field.name = "distance field";
    field.Value("field width", a.fieldWidth, b.fieldWidth, 0);
    field.Value("field height", a.fieldHeight, b.fieldHeight, 0);
    field.Value("largest distance", a.maxD, b.maxD, 1e-6);
    field.Value("dome inflate", a.domeInflate, b.domeInflate, 1e-6);
    field.Plane("field", c.field, g.field, 1e-3);
    field.Plane("unsmoothed field", c.unblurred, g.unblurred, 1e-3);

    // The hand-over record, the GPU's taken back from its supersampled grid
    // (n times the lengths, its centres (n - 1) / 2 further in).
    Stage& handover = stages[3];
    handover.name = "hand-over";
    {
        const FieldHandover& p = a.handover;
        const FieldHandover& q = b.handover;
        const double n = p.pixelScale > 0 && q.pixelScale > 0 ? std::round(q.pixelScale / p.pixelScale) : 1.0;
        const double shift = n > 1 ? (n - 1) / 2 : 0.0;
        handover.Value("field's largest distance", p.fieldMax, q.fieldMax / n, 1e-4);
        handover.Value("largest distance", p.maxD, q.maxD / n, 1e-6);
        handover.Value("dome inflate", p.domeInflate, q.domeInflate / n, 1e-6);
        handover.Value("blur radius", p.blurRadius, q.blurRadius / n, 1e-6);
        handover.Value("shape centre x", p.shapeCx, (q.shapeCx - shift) / n, 1e-3);
        handover.Value("shape centre y", p.shapeCy, (q.shapeCy - shift) / n, 1e-3);
        handover.Value("half width", p.halfW, q.halfW / n, 1e-3);
        handover.Value("half height", p.halfH, q.halfH / n, 1e-3);
        handover.Value("pixel scale", p.pixelScale, q.pixelScale / n, 1e-6);
        handover.Value("mask", p.mask, q.mask, 0);
    }

    Stage& planes = stages[4];
    planes.name = "backdrop planes";
    planes.Value("pyramid width", a.bgPyramidW, b.bgPyramidW, 0);
    planes.Value("pyramid height", a.bgPyramidH, b.bgPyramidH, 0);
    planes.Value("pyramid levels", a.bgPyramidLevels, b.bgPyramidLevels, 0);
    planes.Value("pyramid radius", a.bgPyramidRadius, b.bgPyramidRadius, 1e-9);
    planes.Plane("pyramid", c.pyramid, g.pyramid, 1e-4);
    planes.Value("shadow plane width", a.shadowAlphaW, b.shadowAlphaW, 0);
    planes.Value("shadow plane height", a.shadowAlphaH, b.shadowAlphaH, 0);
    planes.Value("shadow plane pad", a.shadowAlphaPad, b.shadowAlphaPad, 0);
    planes.Value("shadow plane extent", a.shadowAlphaSize, b.shadowAlphaSize, 1e-9);
    planes.Plane("shadow plane", c.shadow, g.shadow, 1e-5);
    planes.Value("caustics width", a.causticsFieldW, b.causticsFieldW, 0);
    planes.Value("caustics height", a.causticsFieldH, b.causticsFieldH, 0);
    planes.Value("caustics pad", a.causticsFieldPad, b.causticsFieldPad, 0);
    planes.Plane("caustics", c.caustics, g.caustics, 1e-4);

    Mismatch m;
    for (Stage& s : stages) {
        if (!s.differs) continue;
        if (m.stage.empty())
            m.stage = s.name, m.detail = s.out.str();
        else
            m.later += " [" + s.name + ":" + s.out.str() + "]";
    }
    return m;
}

// How far a supersampled frame's distance field lies from the processor's,
// read at the processor's pixel centres and taken back to its pixels: over
// the rim (the processor's field within 2 pixels of the edge, or the frame's
// above 0 there) and over the inside beyond it. A field whose edge or
// smoothing is not at the frame's pixel scale departs over either.
struct FieldDeparture {
    bool comparable = false;
    double rimMeanAbs = 0, insideMean = 0, insideMeanAbs = 0, largest = 0;
    int32_t atX = 0, atY = 0;
    double atValue = 0;
};

FieldDeparture MeasureFieldDeparture(const Shading& c, const Shading& g) {
    FieldDeparture out;
    const int32_t w = c.rs.fieldWidth, h = c.rs.fieldHeight, gw = g.rs.fieldWidth, gh = g.rs.fieldHeight;
    if (w <= 0 || h <= 0 || gw % w != 0 || gh != gw / w * h || c.field.size() != size_t(w) * size_t(h) ||
        g.field.size() != size_t(gw) * size_t(gh))
        return out;
    out.comparable = true;
    const int32_t n = gw / w;
    auto at = [&](const std::vector<float>& f, int32_t fw, int32_t x, int32_t y) {
        return double(f[size_t(y) * size_t(fw) + size_t(x)]);
    };
    double rim = 0, inside = 0, insideAbs = 0;
    size_t rimCount = 0, insideCount = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The centre of pixel x lies between samples n x + (n - 1) / 2 and n x + n / 2.
            const int32_t x0 = n * x + (n - 1) / 2, x1 = n * x + n / 2, y0 = n * y + (n - 1) / 2, y1 = n * y + n / 2;
            const double v = (at(g.field, gw, x0, y0) + at(g.field, gw, x1, y0) + at(g.field, gw, x0, y1) +
                              at(g.field, gw, x1, y1)) / (4.0 * n);
            const double cv = at(c.field, w, x, y), d = v - cv;
            if (std::fabs(d) > out.largest) out.largest = std::fabs(d), out.atX = x, out.atY = y, out.atValue = cv;
            if (cv >= 2) {
                inside += d, insideAbs += std::fabs(d), ++insideCount;
            } else if (cv > 0 || v > 0) {
                rim += std::fabs(d), ++rimCount;
            }
        }
    if (rimCount > 0) out.rimMeanAbs = rim / double(rimCount);
    if (insideCount > 0) out.insideMean = inside / double(insideCount), out.insideMeanAbs = insideAbs / double(insideCount);
    return out;
}

std::string FieldSampledFiner(const Shading& c, const Shading& g) {
    const FieldDeparture f = MeasureFieldDeparture(c, g);
    if (!f.comparable) return "fields not comparable";
    std::ostringstream o;
    o << "field sampled finer: largest difference " << f.largest << " px at " << f.atX << ", " << f.atY << " ("
      << f.atValue << "), rim " << f.rimMeanAbs << " px, inside " << f.insideMean << " px (" << f.insideMeanAbs
      << " apart)";
    return o.str();
}

// ---- Pixels ----

struct PixelFigures {
    int largest = 0;    // in levels of the file's depth
    int p999 = 0;       // 99.9th percentile of the per-pixel largest channel difference
    int bits = 8;
    int atX = 0, atY = 0;  // where the largest difference lies
    size_t over = 0;       // pixels more than 2 levels apart
};

bool ReadLevels(const std::string& path, int bits, int32_t* w, int32_t* h, std::vector<int>* levels) {
    if (bits == 8) {
        std::vector<PF_Pixel8> px;
        if (!vhost::ReadPngArgb8(path, w, h, &px)) return false;
        levels->clear();
        for (const PF_Pixel8& p : px)
            for (int v : {p.red, p.green, p.blue, p.alpha}) levels->push_back(v);
        return true;
    }
    std::vector<uint16_t> rgba;
    if (!vhost::ReadPngRgba16(path, w, h, &rgba)) return false;
    levels->assign(rgba.begin(), rgba.end());
    return true;
}

bool ComparePngs(const std::string& a, const std::string& b, int bits, PixelFigures* out, std::string* error) {
    int32_t w = 0, h = 0, w2 = 0, h2 = 0;
    std::vector<int> x, y;
    if (!ReadLevels(a, bits, &w, &h, &x) || !ReadLevels(b, bits, &w2, &h2, &y) || w != w2 || h != h2) {
        *error = "the two renders cannot be compared";
        return false;
    }
    std::vector<int> worst(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < x.size(); ++i) worst[i / 4] = std::max(worst[i / 4], std::abs(x[i] - y[i]));
    const size_t at = size_t(std::max_element(worst.begin(), worst.end()) - worst.begin());
    out->atX = int(at % size_t(w)), out->atY = int(at / size_t(w));
    const int level = bits == 8 ? 1 : 257;
    out->over = size_t(std::count_if(worst.begin(), worst.end(), [&](int d) { return d > 2 * level; }));
    std::sort(worst.begin(), worst.end());
    out->largest = worst.back();
    out->p999 = worst[std::min(worst.size() - 1, size_t(0.999 * double(worst.size())))];
    out->bits = bits;
    return true;
}

// How far a frame departs from another over the pixels the glass changes:
// those where either frame differs from the backdrop it was rendered over.
struct GlassFigures {
    size_t glass = 0;   // pixels the glass changes
    size_t over2 = 0;   // of those, pixels more than 2 levels apart
    size_t over40 = 0;  // ... and more than 40
    double mean = 0;    // mean of the per-pixel largest channel difference over them, in levels
    int largest = 0;    // the largest of them
    double Share() const { return glass > 0 ? double(over40) / double(glass) : 0.0; }
    double ShareOver2() const { return glass > 0 ? double(over2) / double(glass) : 0.0; }
};

bool CompareOverGlass(const std::string& backdrop, const std::string& a, const std::string& b, GlassFigures* out,
                      std::string* error) {
    int32_t w = 0, h = 0, w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<int> under, x, y;
    if (!ReadLevels(backdrop, 8, &w, &h, &under) || !ReadLevels(a, 8, &w1, &h1, &x) || !ReadLevels(b, 8, &w2, &h2, &y) ||
        w != w1 || h != h1 || w != w2 || h != h2) {
        *error = "the two renders cannot be compared over the glass";
        return false;
    }
    *out = GlassFigures{};
    double sum = 0;
    for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
        int changed = 0, apart = 0;
        for (size_t c = 4 * p; c < 4 * p + 4; ++c) {
            changed = std::max({changed, std::abs(x[c] - under[c]), std::abs(y[c] - under[c])});
            apart = std::max(apart, std::abs(x[c] - y[c]));
        }
        if (changed == 0) continue;
        ++out->glass;
        sum += apart;
        out->largest = std::max(out->largest, apart);
        if (apart > 2) ++out->over2;
        if (apart > 40) ++out->over40;
    }
    out->mean = out->glass > 0 ? sum / double(out->glass) : 0.0;
    return true;
}

// ---- The table ----

// A detailed backdrop (checks over a colour ramp; with checks of 0 thin ink
// lines) and glass shapes.
void WriteBackdrop(const fs::path& dir, int w, int h, int checks) {
    if (checks <= 0) {
        ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), w, h, frame_match::InkLines(w, h)));
        return;
    }
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool check = ((x / checks) + (y / checks)) % 2 != 0;
            const auto ramp = [](double t) { return static_cast<uint8_t>(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5); };
            px[size_t(y) * size_t(w) + size_t(x)] =
                PF_Pixel8{255, ramp(double(x) / w * (check ? 1.0 : 0.6)), ramp(0.5 + 0.5 * std::sin(y * 0.15)),
                          ramp(check ? 0.9 - double(x) / w : 0.3)};
        }
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), w, h, px));
}

// A disc of radius r whose layer cuts it one pixel short of its left side, so
// the layer's left column crosses the disc on a short chord and the column
// next to it on a much longer one.
void WriteEdgeDisc(const fs::path& path, int r) {
    const int w = 2 * r + 8, h = 2 * r + 8;
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    const double cx = r - 1.0, cy = h / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = std::clamp(r - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), w, h, px));
}

// A disc of the given diameter centred in an image of w x h pixels: at a
// diameter of the side the disc touches every border of its image, and a
// wider one is cut by each.
void WriteCentredDisc(const fs::path& path, int w, int h, double diameter) {
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    const double cx = w / 2.0, cy = h / 2.0, r = diameter / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = std::clamp(r - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), w, h, px));
}

// A photo-like backdrop: a sky over hills of mottled grass, a low sun and
// dark posts, their edges soft and hard, detail at every scale.
void WritePhoto(const fs::path& dir, int w, int h) {
    const auto hash = [](int x, int y, int seed) {
        uint32_t v = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2147483647u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return double((v ^ (v >> 16)) & 0xffffu) / 65535.0;
    };
    const auto noise = [&](double x, double y, int seed) {
        const int xi = int(std::floor(x)), yi = int(std::floor(y));
        double fx = x - xi, fy = y - yi;
        fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
        const double top = hash(xi, yi, seed) * (1 - fx) + hash(xi + 1, yi, seed) * fx;
        const double bottom = hash(xi, yi + 1, seed) * (1 - fx) + hash(xi + 1, yi + 1, seed) * fx;
        return top * (1 - fy) + bottom * fy;
    };
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double n = 0, amount = 1, f = 1.0 / 64;
            for (int octave = 0; octave < 6; ++octave, amount *= 0.5, f *= 2) n += amount * noise(x * f, y * f, octave);
            double r = 0, g = 0, b = 0;
            if (v < 0.45 + 0.05 * std::sin(u * 9) + 0.1 * (noise(x / 90.0, 0, 7) - 0.5)) {
                r = 0.35 + 0.3 * v + 0.1 * n, g = 0.55 + 0.25 * v + 0.1 * n, b = 0.85 - 0.1 * v + 0.05 * n;
            } else {
                r = 0.25 + 0.35 * n + 0.1 * std::sin(x * 0.05), g = 0.35 + 0.3 * n, b = 0.15 + 0.2 * n * n;
            }
            const double sun = std::exp(-(std::pow(x - 0.7 * w, 2) + std::pow(y - 0.3 * h, 2)) / 1800.0);
            r += 0.6 * sun, g += 0.5 * sun, b += 0.3 * sun;
            if ((x / 37) % 5 == 0 && v > 0.5) r *= 0.5, g *= 0.5, b *= 0.5;
            const auto level = [](double t) { return static_cast<uint8_t>(std::lround(std::clamp(t, 0.0, 1.0) * 255)); };
            px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{255, level(r), level(g), level(b)};
        }
    ASSERT_TRUE(vhost::WritePngArgb8((dir / "backdrop.png").string(), w, h, px));
}

// A headphones icon of 512 x 512, as a desktop icon theme draws one: a wide
// band over two cups with pads outside them, thin wires between, shaded
// greys, every edge anti-aliased.
void WriteHeadphones(const fs::path& path) {
    constexpr int kSide = 512;
    const auto box = [](double x, double y, double cx, double cy, double hw, double hh, double r) {
        const double qx = std::fabs(x - cx) - (hw - r), qy = std::fabs(y - cy) - (hh - r);
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
    const auto ellipse = [](double x, double y, double cx, double cy, double rx, double ry) {
        return (std::hypot((x - cx) / rx, (y - cy) / ry) - 1) * std::min(rx, ry);
    };
    std::vector<PF_Pixel8> px(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double fx = x + 0.5, fy = y + 0.5;
            // The band: an arc 40 wide over the top, its ends rounded.
            const double angle = std::atan2(205 - fy, fx - 256), ring = std::hypot(fx - 256, fy - 205);
            double band = std::fabs(ring - 158) - 20;
            if (angle < 0.55 || angle > 2.59) {
                double nearest = 1e9;
                for (double end : {0.55, 2.59})
                    nearest = std::min(nearest, std::hypot(fx - (256 + 158 * std::cos(end)), fy - (205 - 158 * std::sin(end))));
                band = nearest - 20;
            }
            // The wires: a thin arc from each end of the band down to its cup.
            const double wire = (angle < 0.55 && angle > -0.2) || angle > 2.59 || angle < -2.94
                                    ? std::fabs(std::hypot(fx - 256, fy - 215) - 150) - 4
                                    : 1e9;
            double cups = 1e9, pads = 1e9;
            for (double cx : {120.0, 392.0}) {
                cups = std::min(cups, box(fx, fy, cx, 305, 58, 92, 40));
                pads = std::min(pads, ellipse(fx, fy, cx < 256 ? 68 : 444, 305, 42, 58));
            }
            const double d = std::min({band, wire, cups, pads});
            const double a = std::clamp(0.5 - d, 0.0, 1.0);
            // Light greys, darker to each part's lower side; the pads darker.
            const double shade = pads < std::min({band, cups, wire}) ? 0.55 : 0.92 - 0.25 * std::clamp((fy - 230) / 160, 0.0, 1.0);
            const auto grey = static_cast<uint8_t>(std::lround(255 * shade));
            px[size_t(y) * kSide + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), grey, grey,
                                                          static_cast<uint8_t>(std::min(255, grey + 6))};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), kSide, kSide, px));
}

// A bump texture of the glass layer's size (rings of grey).
void WriteBump(const fs::path& path, int w, int h) {
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto g = static_cast<uint8_t>(127.5 + 127.5 * std::sin(0.45 * std::hypot(x - w / 3.0, y - h / 2.0)));
            px[size_t(y) * size_t(w) + size_t(x)] = PF_Pixel8{255, g, g, g};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), w, h, px));
}

// The Scene's backdrop code for a photo-like backdrop (WritePhoto).
constexpr int kPhotoBackdrop = -1;

struct Scene {
    const char* name;
    int width, height;   // the composition
    int shapeW, shapeH;  // the glass shape; 0: a text or shape layer glass
    bool ring;
    // "image", "leaf" (frame_match::WriteLeaf of shapeW x shapeH), "edge
    // disc" (shapeW its radius), "centred disc" (shapeW the
    // image's side, shapeH the disc's diameter), "text", "star", or "pair
    // disc": a disc of diameter shapeW centred in an image of the
    // composition's size, its glass carried by an adjustment solid over the
    // hidden image layer (the two-layer setup)
    const char* glass;
    const char* params;  // the effect's values, as a scene file writes them
    int bpc;
    int frames = 1;  // rendered one after the other on one device
    const char* transform = "";  // the glass layer's, as a scene file writes it
    const char* layers = "";     // layers between the glass and the backdrop
    // Where the GPU road is built to compute something else than the
    // processor road, what; such a scene is rendered for its figures only.
    const char* differs = nullptr;
    // A star shape layer's points and its inner radius against its outer one.
    int starPoints = 5;
    double starInner = 0.5;
    double starOuter = 0;  // 0: 0.4 of the frame's height
    const char* text = "Glass";
    int checks = 10;  // the backdrop's checks, in pixels; 0: ink lines; kPhotoBackdrop: a photo-like backdrop
    int downsample = 1;  // the host's Resolution: 2 Half, 4 Quarter
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

std::string SceneJson(const Scene& s) {
    std::ostringstream j;
    j << R"({"composition": {"width": )" << s.width << R"(, "height": )" << s.height
      << R"(, "fps": 24, "duration": 1}, "layers": [)";
    const bool pair = std::string(s.glass) == "pair disc";
    const bool image = std::string(s.glass) == "image" || std::string(s.glass) == "leaf" ||
                       std::string(s.glass) == "headphones" ||
                       std::string(s.glass) == "edge disc" ||
                       std::string(s.glass) == "centred disc" || pair;
    const std::string effect = std::string(R"({"match_name": "ADBE Vorel)") + (image && !pair ? "" : " Adjustment") +
                               R"(", "params": {)" + s.params + "}}";
    if (image) {
        j << R"({"name": "Glass", "image": "shape.png", )" << s.transform << (*s.transform != 0 ? ", " : "")
          << R"("effects": [)" << effect << "]},";
    } else if (std::string(s.glass) == "text") {
        j << R"({"name": "Title", "text": {"Text": ")" << s.text << R"(", "Font Size": )" << s.height / 2
          << R"(, "Justification": "Center"}, "position": [)" << s.width / 2 << ", " << s.height * 2 / 3
          << "], " << s.transform << (*s.transform != 0 ? ", " : "") << R"("effects": [)" << effect << "]},";
    } else {
        const double outer = s.starOuter > 0 ? s.starOuter : s.height * 0.4;
        j << R"({"name": "Star", "shape": [{"Group": {"Contents": [{"Polystar Path": {"Points": )"
          << s.starPoints << R"(, "Outer Radius": )" << outer << R"(, "Inner Radius": )" << outer * s.starInner
          << R"(}}, {"Round Corners": {"Radius": 6}}, {"Fill": {}}]}}], "effects": [)" << effect << "]},";
    }
    j << s.layers << R"({"name": "Backdrop", "image": "backdrop.png"}]})";
    return j.str();
}

class FrameMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vorel_frames_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // VOREL_FRAME_KEEP=DIR keeps each scene's renders there, with a picture
    // of where the roads part (the difference times 8, opaque).
    void Keep(const Scene& s) {
        const char* keep = std::getenv("VOREL_FRAME_KEEP");
        if (keep == nullptr) return;
        std::string name = s.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        const fs::path to = fs::path(keep) / name;
        fs::create_directories(to);
        // With what renders it again: `vorel render scene.json` there.
        for (const char* file : {"scene.json", "shape.png", "bump.png", "backdrop.png"})
            if (fs::exists(dir_ / file)) fs::copy_file(dir_ / file, to / file, fs::copy_options::overwrite_existing);
        for (const char* road : {"cpu", "cuda", "directx"}) {
            const fs::path png = dir_ / (std::string(road) + ".png");
            if (!fs::exists(png)) continue;
            fs::copy_file(png, to / png.filename(), fs::copy_options::overwrite_existing);
            int32_t w = 0, h = 0, w2 = 0, h2 = 0;
            std::vector<PF_Pixel8> a, b;
            if (std::string(road) == "cpu" || s.bpc != 8 || !vhost::ReadPngArgb8((dir_ / "cpu.png").string(), &w, &h, &a) ||
                !vhost::ReadPngArgb8(png.string(), &w2, &h2, &b) || w != w2 || h != h2)
                continue;
            for (size_t i = 0; i < a.size(); ++i) {
                auto d = [](int p, int q) { return static_cast<uint8_t>(std::min(255, 8 * std::abs(p - q))); };
                a[i] = PF_Pixel8{255, d(a[i].red, b[i].red), d(a[i].green, b[i].green), d(a[i].blue, b[i].blue)};
            }
            vhost::WritePngArgb8((to / ("diff_" + std::string(road) + ".png")).string(), w, h, a);
        }
    }

    // Renders one scene on every road; a line per GPU road that misses,
    // held to the bound. VOREL_FRAME_REPORT
    // prints every road's figures, with where its largest difference lies
    // and what each stage shows, whether it misses or not.
    std::string Check(const Scene& s, Bound bound = Bound::kWithinThreeLevels) {
        // VOREL_FRAME_SCENE=TEXT renders only the scenes whose name holds it.
        const char* only = std::getenv("VOREL_FRAME_SCENE");
        if (only != nullptr && std::string(s.name).find(only) == std::string::npos) return "";
        if (s.checks == kPhotoBackdrop)
            WritePhoto(dir_, s.width, s.height);
        else
            WriteBackdrop(dir_, s.width, s.height, s.checks);
        if (std::string(s.glass) == "headphones") {
            WriteHeadphones(dir_ / "shape.png");
        } else if (std::string(s.glass) == "edge disc") {
            WriteEdgeDisc(dir_ / "shape.png", s.shapeW);
        } else if (std::string(s.glass) == "centred disc") {
            WriteCentredDisc(dir_ / "shape.png", s.shapeW, s.shapeW, s.shapeH);
        } else if (std::string(s.glass) == "pair disc") {
            WriteCentredDisc(dir_ / "shape.png", s.width, s.height, s.shapeW);
        } else if (std::string(s.glass) == "leaf") {
            frame_match::WriteLeaf(dir_ / "shape.png", s.shapeW, s.shapeH);
        } else if (s.shapeW > 0) {
            frame_match::WriteShape(dir_ / "shape.png", s.shapeW, s.shapeH, s.ring);
            WriteBump(dir_ / "bump.png", s.shapeW + 8, s.shapeH + 8);
        } else {
            WriteBump(dir_ / "bump.png", s.width, s.height);
        }
        // The built-in scene of `vorel render` without a file.
        const bool builtIn = std::string(s.glass) == "built-in";
        const std::string scene = builtIn ? "" : (dir_ / "scene.json").string();
        if (!builtIn) std::ofstream(scene) << SceneJson(s);
        // A pair is what a new glass becomes with the one-layer setup off;
        // each road's child process inherits the switch.
        struct PairSetup {
            bool on;
            explicit PairSetup(bool pair) : on(pair) {
                if (on) setenv("VOREL_AUTO_SINGLE", "0", 1);
            }
            ~PairSetup() {
                if (on) unsetenv("VOREL_AUTO_SINGLE");
            }
        } pairSetup(std::string(s.glass) == "pair disc");
        std::string error, report;
        std::vector<Shading> cpu;
        const std::string cpuPng = (dir_ / "cpu.png").string();
        if (!frame_match::RenderOnRoad(Road::kProcessor, scene, s.bpc, cpuPng, &cpu, &error, nullptr, s.frames,
                                       s.downsample))
            return error;
        const bool verbose = std::getenv("VOREL_FRAME_REPORT") != nullptr;
        for (Road road : {Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            std::vector<Shading>& gpu = seen_[road == Road::kCuda ? 0 : 1];
            const std::string png = (dir_ / (std::string(frame_match::RoadName(road)) + ".png")).string();
            if (!frame_match::RenderOnRoad(road, scene, s.bpc, png, &gpu, &error, nullptr, s.frames, s.downsample))
                return error;
            std::ostringstream line;
            bool fits = true;
            if (bound != Bound::kWithinThreeLevels) {
                GlassFigures fig;
                if (!CompareOverGlass((dir_ / "backdrop.png").string(), cpuPng, png, &fig, &error)) return error;
                fits = bound == Bound::kAntiAliased
                           ? fig.Share() <= kAntiAliasedShareOver40 && fig.mean <= kAntiAliasedMeanLevels
                           : fig.ShareOver2() <= 0.01 && fig.Share() <= 0.001 && fig.mean <= 2;
                line << s.name << " " << frame_match::RoadName(road) << ": " << 100.0 * fig.Share()
                     << " % of " << fig.glass << " glass pixels over 40 levels, " << 100.0 * fig.ShareOver2()
                     << " % over 2, mean " << fig.mean << " levels, largest " << fig.largest;
                figures_ += line.str() + "\n";
                // What else than the pixel scale the roads shade with.
                if (verbose && cpu.size() == gpu.size())
                    for (size_t i = 0; i < cpu.size(); ++i) {
                        line << "; " << FieldSampledFiner(cpu[i], gpu[i]);
                        const Mismatch m = FirstMismatch(cpu[i], gpu[i]);
                        if (!m.stage.empty()) line << "; first stage that differs: " << m.stage << ":" << m.detail << " then" << m.later;
                    }
                if (verbose) std::printf("%s\n", line.str().c_str());
                if (!fits) report += line.str() + "\n";
                continue;
            }
            for (int f = 0; f < s.frames; ++f) {
                PixelFigures fig;
                if (!ComparePngs(frame_match::FramePng(cpuPng, s.frames, f), frame_match::FramePng(png, s.frames, f),
                                 s.bpc == 8 ? 8 : 16, &fig, &error))
                    return error;
                const double level = s.bpc == 8 ? 1.0 : 65535.0 / 255.0;
                fits = fits && fig.largest <= kLargestLevels * level && fig.p999 <= 1 * level;
                line << (f == 0 ? "" : "; ") << s.name << " " << frame_match::RoadName(road);
                if (s.frames > 1) line << " frame " << f;
                line << ": largest " << fig.largest / level << " levels, 99.9th percentile " << fig.p999 / level;
                if (verbose)
                    line << " (largest at " << fig.atX << ", " << fig.atY << "; " << fig.over
                         << " pixels over 2 levels)";
            }
            if (cpu.size() != gpu.size()) {
                line << "; " << cpu.size() << " processor frames against " << gpu.size() << " GPU frames";
            } else {
                for (size_t i = 0; i < cpu.size(); ++i) {
                    const Mismatch m = FirstMismatch(cpu[i], gpu[i]);
                    if (m.stage.empty()) continue;
                    line << "; first stage that differs: " << m.stage << ":" << m.detail;
                    if (verbose) line << " then" << m.later;
                }
            }
            if (verbose) std::printf("%s\n", line.str().c_str());
            if (!fits) report += line.str() + "\n";
        }
        Keep(s);
        return report;
    }

    fs::path dir_;
    std::vector<Shading> seen_[2];  // what the CUDA and DirectX roads shaded with
    std::string figures_;           // a supersampled frame's figures, a line per GPU road
};

const Scene kScenes[] = {
    {"rounded rectangle, Solid", 160, 104, 96, 60, false, "image", R"j("Background Layer": "Backdrop")j", 8},
    {"ring, Liquid Glass", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 8},
    {"ring, Chaos", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Chaos")j", 8},
    {"rounded rectangle, Crystal", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Crystal")j", 8},
    {"rounded rectangle, Real Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8},
    {"Crystal preset", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Material Preset": "Crystal")j", 8},
    {"text layer glass", 200, 104, 0, 0, false, "text", "", 8},
    {"star shape layer glass", 160, 104, 0, 0, false, "star", "", 8},
    {"rounded rectangle, Draft, 16 bits", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Quality": "Draft (Fast)")j", 16},
    {"ring, Liquid Glass, 32 bits", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 32},
    {"Frosted Glass preset", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Material Preset": "Frosted Glass")j", 8},
    {"Roughness and Glass Blur", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Roughness (Frosted)": 30, "Glass Blur": 40)j", 8},
    {"Liquid Glass preset", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Material Preset": "Liquid Glass")j", 8},
    // A shape whose field is shallower than the floor of 4: both roads weigh
    // its lens against the floored largest distance.
    {"small shape 12 x 8, Liquid Glass", 96, 64, 12, 8, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 8},
    {"small shape 12 x 8, Chaos", 96, 64, 12, 8, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Chaos")j", 8},
    {"scaled and rotated layer, Chaos", 160, 104, 80, 52, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Chaos")j", 8, 1,
     R"j("scale": [90, 80], "rotation": 25)j"},
    {"scaled background layer", 160, 104, 96, 60, false, "image", R"j("Background Layer": "Scaled")j", 8, 1, "",
     R"j({"name": "Scaled", "image": "backdrop.png", "scale": [150, 150], "visible": false},)j"},
    {"rotated background layer, Liquid Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Turned", "Distortion Mode": "Liquid Glass")j", 8, 1, "",
     R"j({"name": "Turned", "image": "backdrop.png", "rotation": 20, "visible": false},)j"},
    {"bump layer over the glass layer", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j", 8, 1,
     "", R"j({"name": "Bump", "image": "bump.png", "visible": false},)j"},
    {"fractal noise bump, Real Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 60)j",
     8},
    {"rounded rectangle, Draft, 8 bits", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Quality": "Draft (Fast)")j", 8},
    {"rounded rectangle, 16 bits", 160, 104, 96, 60, false, "image", R"j("Background Layer": "Backdrop")j", 16},
    {"star shape layer glass, 32 bits", 160, 104, 0, 0, false, "star", "", 32},
    // An environment map placed by the output's origin, the pad of cut edges
    // (large without shadow or caustics) and the environment layer's offset
    // from the glass layer; seen in reflections, and without a background
    // layer through the glass too.
    {"environment layer, Liquid Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Environment Map": "Envmap", "Distortion Mode": "Liquid Glass")j", 8, 1,
     "", R"j({"name": "Envmap", "image": "backdrop.png", "visible": false},)j"},
    {"environment layer, Flat, Solid", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Environment Map": "Envmap", "Environment Mapping": "Flat")j", 8, 1,
     "", R"j({"name": "Envmap", "image": "backdrop.png", "visible": false},)j"},
    {"environment layer scaled and moved, no background layer, Chaos", 160, 104, 96, 60, false, "image",
     R"j("Environment Map": "Envmap", "Distortion Mode": "Chaos", "Environment Offset X": 23.5, "Environment Offset Y": -40)j",
     8, 1, "",
     R"j({"name": "Envmap", "image": "backdrop.png", "position": [37.5, 141], "scale": [160, 125], "visible": false},)j"},
    // Shapes large enough for whole-pixel edges and the thin-shape stage, in
    // layers larger than the shape: a shape layer's glass world spans the
    // frame, and the field is sized by that world on both roads.
    {"the built-in scene", 640, 360, 0, 0, false, "built-in", "", 8},
    {"rounded rectangle 60 x 40 in a 400 x 260 layer, Solid", 400, 260, 60, 40, false, "image",
     R"j("Background Layer": "Backdrop")j", 8},
    {"rounded rectangle 280 x 140, Solid", 400, 260, 280, 140, false, "image", R"j("Background Layer": "Backdrop")j",
     8},
    {"star shape layer glass in a frame wider than the star", 200, 140, 0, 0, false, "star", "", 8},
    // The glass layer of a pair turned and moved against the solid that
    // carries its glass: the layer is resampled into the solid's frame, and
    // the glass is placed by that frame. At 32 bits, as the processor keeps
    // the resampled layer at the layer's depth (see the sweep for 8 bits).
    {"pair, disc in a frame-sized layer turned and moved, Liquid Glass, 32 bits", 320, 180, 80, 0, false,
     "pair disc", R"j("Distortion Mode": "Liquid Glass")j", 32, 1, R"j("rotation": -20, "position": [140, 80])j"},
};

// GPU frames at High quality and with Anti-Aliasing render supersampled; the
// processor has no Anti-Aliasing. At High quality the GPU seeds the field of a
// small shape without the edge term.
constexpr const char* kSupersampled = "supersampled GPU frame";
constexpr const char* kSupersampledField = "supersampled GPU frame and the GPU's own distance field";
// The GPU leaves a border uncut when the line inside it is much fuller than
// the border line; the processor cuts every border the shape crosses.
constexpr const char* kEdgeVeto = "border of a shape left uncut by the stricter edge test";
// Both roads warp a transformed bump layer onto the glass's grid through the
// edge-extended sampler (which mirrors the layer across a band along its
// border), each into its own image: the GPU into a float image 8 pixels wider
// than the glass on every side, the processor into one 96 pixels wider,
// stored at the project's depth. The shading reads either through the
// edge-extended sampler, which reaches past the glass's outer 8 pixels on the
// GPU's narrow image.
constexpr const char* kBumpWarp = "bump layer warped with the GPU's margin and depth";
// The GPU measures a rotated layer's smallest half extent over the pixels
// whose own alpha is above 0.05, in sixteenths of a pixel; the processor
// over those whose 2 x 2 mean at the corner point is, which reaches a pixel
// further on two sides.
constexpr const char* kRotatedHalf = "rotated half extent measured on each pixel's own alpha";
// A text or shape layer that is its own glass is rasterised at 8 bits for a
// GPU frame, at the project's depth for the processor.
constexpr const char* kEightBitRaster = "layer's own glass rasterised at 8 bits for the GPU";

// The processor keeps the glass layer of a pair resampled into the solid's
// frame at the layer's depth, 8 bits here; the GPU warps it in float.
constexpr const char* kEightBitWarp = "glass layer resampled in 8 bits on the processor, in float on the GPU";

// By hand (--gtest_also_run_disabled_tests, VOREL_FRAME_REPORT=1 for every
// figure): shapes of most of a 1080p frame, which the stand-in renders
// slowly, and the scenes where the GPU road is built to differ, named with
// what makes it differ.
const Scene kSweep[] = {
    {"rounded rectangle 1600 x 900, Solid", 1920, 1080, 1600, 900, false, "image",
     R"j("Background Layer": "Backdrop")j", 8},
    {"ring 900 x 900, Liquid Glass", 1920, 1080, 900, 900, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 8},
    {"disc cut by its layer's left border", 160, 104, 30, 30, false, "edge disc",
     R"j("Background Layer": "Backdrop")j", 8, 1, "", "", kEdgeVeto},
    {"small shape, High", 96, 64, 12, 8, false, "image", R"j("Background Layer": "Backdrop", "Quality": "High (Best)")j",
     8, 1, "", "", kSupersampledField},
    {"High quality, Anti-Aliasing Off", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Quality": "High (Best)")j", 8, 1, "", "", kSupersampledField},
    {"Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Anti-Aliasing": "2x (GPU)")j", 8, 1, "", "", kSupersampled},
    {"Anti-Aliasing 4x, Crystal", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Crystal", "Anti-Aliasing": "4x (GPU)")j", 8, 1, "", "",
     kSupersampled},
    {"bump layer larger than the glass layer", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j", 8, 1,
     "", R"j({"name": "Bump", "image": "backdrop.png", "visible": false},)j", kBumpWarp},
    // A bump layer at half size ends inside the glass: past its border the
    // GPU's warp carries it on as the processor's does, no cliff in the bump.
    {"bump layer ending inside the glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j", 8, 1,
     "", R"j({"name": "Bump", "image": "bump.png", "scale": [50, 50], "visible": false},)j", kBumpWarp},
    {"bump layer at 150 % turned 30 degrees, Liquid Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Material Preset": "Liquid Glass", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j",
     8, 1, "", R"j({"name": "Bump", "image": "bump.png", "scale": [150, 150], "rotation": 30, "visible": false},)j",
     kBumpWarp},
    {"bump layer at 150 % turned 30 degrees, Liquid Glass, 32 bits", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Material Preset": "Liquid Glass", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j",
     32, 1, "", R"j({"name": "Bump", "image": "bump.png", "scale": [150, 150], "rotation": 30, "visible": false},)j",
     kBumpWarp},
    // A disc cut tight in its own image, a common asset: each border line
    // crosses it on a short chord, the line inside on a much longer one.
    {"disc touching every border of its 100 x 100 image", 160, 104, 100, 100, false, "centred disc",
     R"j("Background Layer": "Backdrop")j", 8, 1, "", "", kEdgeVeto},
    {"disc 102 wide cut by every border of its 100 x 100 image", 160, 104, 100, 102, false, "centred disc",
     R"j("Background Layer": "Backdrop")j", 8, 1, "", "", kEdgeVeto},
    {"text layer turned 25 degrees, Crystal", 200, 104, 0, 0, false, "text", R"j("Distortion Mode": "Crystal")j", 8, 1,
     R"j("rotation": 25)j", "", kRotatedHalf},
    {"text layer turned 25 degrees, Chaos, 16 bits", 200, 104, 0, 0, false, "text", R"j("Distortion Mode": "Chaos")j",
     16, 1, R"j("rotation": 25)j", "", kEightBitRaster},
    {"pair, disc in a frame-sized layer turned and moved, Liquid Glass", 320, 180, 80, 0, false, "pair disc",
     R"j("Distortion Mode": "Liquid Glass")j", 8, 1, R"j("rotation": -20, "position": [140, 80])j", "", kEightBitWarp},
};

class GpuFramesAreTheProcessors : public FrameMatchTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(GpuFramesAreTheProcessors, WithinThreeLevels) {
    const std::string report = Check(GetParam());
    EXPECT_TRUE(report.empty()) << report;
}

std::string SceneName(const ::testing::TestParamInfo<Scene>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, GpuFramesAreTheProcessors, ::testing::ValuesIn(kScenes), SceneName);

// A glass cut from a photo (frame_match::WriteLeaf: alpha 0.71 to 0.93
// inside, nowhere 1, textured, a lighter vein, a noisy edge) over thin ink
// lines, in each mode that shapes the glass: both roads bend the lines
// through the same glass. Its field, seeded from a coverage that is partial
// everywhere, is shallow on both roads; each pixel bends the lines by a
// slope taken across that noise, so a few single pixels may fall another
// way in single precision.
const Scene kPartialAlpha[] = {
    {"leaf, Solid", 480, 340, 300, 200, false, "leaf", R"j("Background Layer": "Backdrop")j", 8},
    {"leaf, Crystal", 480, 340, 300, 200, false, "leaf",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Crystal")j", 8},
    {"leaf, Chaos", 480, 340, 300, 200, false, "leaf", R"j("Background Layer": "Backdrop", "Distortion Mode": "Chaos")j",
     8},
    {"leaf, Real Glass", 480, 340, 300, 200, false, "leaf",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8},
    {"leaf, Liquid Glass", 480, 340, 300, 200, false, "leaf",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 8},
};

class PartialAlphaGpuFrames : public FrameMatchTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(PartialAlphaGpuFrames, DrawTheProcessorsGlass) {
    Scene s = GetParam();
    s.checks = 0;
    const std::string report = Check(s, Bound::kSameGlass);
    EXPECT_TRUE(report.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(PartialAlpha, PartialAlphaGpuFrames, ::testing::ValuesIn(kPartialAlpha), SceneName);

// An icon of a desktop theme as image glass over a photo, its layer scaled:
// the glass is shaded in the layer's own pixels and the background layer
// reaches it by a plain scale, which weakens Real Glass's second image and
// widens Liquid Glass's sharp disc (above 100 %) on either road.
const Scene kScaledGlassLayer[] = {
    {"headphones icon at 60 %, Real Glass", 640, 480, 0, 0, false, "headphones",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8, 1,
     R"j("position": [320, 240], "scale": [60, 60])j", "", nullptr, 5, 0.5, 0, "", kPhotoBackdrop},
    {"headphones icon at 150 %, Real Glass", 640, 480, 0, 0, false, "headphones",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8, 1,
     R"j("position": [320, 240], "scale": [150, 150])j", "", nullptr, 5, 0.5, 0, "", kPhotoBackdrop},
    {"headphones icon at 150 %, Liquid Glass", 640, 480, 0, 0, false, "headphones",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass")j", 8, 1,
     R"j("position": [320, 240], "scale": [150, 150])j", "", nullptr, 5, 0.5, 0, "", kPhotoBackdrop},
    {"headphones icon at 60 %, Real Glass, Half", 640, 480, 0, 0, false, "headphones",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8, 1,
     R"j("position": [320, 240], "scale": [60, 60])j", "", nullptr, 5, 0.5, 0, "", kPhotoBackdrop, 2},
    {"headphones icon at 80 %, Real Glass, Quarter", 640, 480, 0, 0, false, "headphones",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass")j", 8, 1,
     R"j("position": [320, 240], "scale": [80, 80])j", "", nullptr, 5, 0.5, 0, "", kPhotoBackdrop, 4},
};

INSTANTIATE_TEST_SUITE_P(ScaledGlassLayer, GpuFramesAreTheProcessors, ::testing::ValuesIn(kScaledGlassLayer),
                         SceneName);

// A Fractal Noise bump on a layer's own glass, whose shape fills part of a
// frame-sized glass: the noise is laid from the shape's centre, and a strong
// bump's steep slopes bend the backdrop far, so the centre must lie where
// the processor's box puts it to well under a 64th of a pixel.
const Scene kNoiseBump[] = {
    {"fractal noise bump 80, Liquid Glass star shape layer", 240, 240, 0, 0, false, "star",
     R"j("Distortion Mode": "Liquid Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 80)j", 8, 1, "", "",
     nullptr, 7, 0.55, 100},
    {"fractal noise bump 30, Liquid Glass star shape layer", 240, 240, 0, 0, false, "star",
     R"j("Distortion Mode": "Liquid Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 30)j", 8, 1, "", "",
     nullptr, 7, 0.55, 100},
    {"fractal noise bump 80, Real Glass star shape layer", 240, 240, 0, 0, false, "star",
     R"j("Distortion Mode": "Real Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 80)j", 8, 1, "", "",
     nullptr, 7, 0.55, 100},
    {"fractal noise bump 80, Solid star shape layer", 240, 240, 0, 0, false, "star",
     R"j("Bump Map": "Fractal Noise (Auto)", "Bump Strength": 80)j", 8, 1, "", "",
     nullptr, 7, 0.55, 100},
    {"fractal noise bump 80, Liquid Glass title", 480, 180, 0, 0, false, "text",
     R"j("Distortion Mode": "Liquid Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 80)j", 8, 1, "", "",
     nullptr, 5, 0.5, 0, "Vivid"},
};

INSTANTIATE_TEST_SUITE_P(NoiseBump, GpuFramesAreTheProcessors, ::testing::ValuesIn(kNoiseBump), SceneName);

// Anti-Aliasing and High quality render the GPU frame supersampled: the
// processor's picture sampled finer, so it departs from the processor's
// frame as anti-aliasing does, at edges and fine detail, and no more. Every
// length a stage measures in pixels (rings, radii, smoothing, frost and
// dispersion discs) follows the frame's pixel scale.
const Scene kAntiAliased[] = {
    {"Solid, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Anti-Aliasing": "2x (GPU)")j", 8},
    {"Crystal, Anti-Aliasing 4x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Crystal", "Anti-Aliasing": "4x (GPU)")j", 8},
    // A rim that bends the backdrop hard, at a size users render: were the
    // glass blended between its pixels as it is sampled finer, the rim's
    // outer samples would be a quarter open and a quarter of glass would lie
    // beside it.
    {"Real Glass capsule, High quality", 480, 270, 300, 180, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass", "Quality": "High (Best)")j", 8},
    // The bump layer lies on the layer's grid, not on the finer one.
    {"bump layer, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80, "Anti-Aliasing": "2x (GPU)")j",
     8, 1, "", R"j({"name": "Bump", "image": "bump.png", "visible": false},)j"},
    // A flat environment map lies over the frame, not over the finer grid.
    {"flat environment map, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Environment Map": "Env", "Environment Mapping": "Flat", "Anti-Aliasing": "2x (GPU)")j",
     8, 1, "", R"j({"name": "Env", "image": "bump.png", "visible": false},)j"},
    {"flat environment map, Liquid Glass, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Environment Map": "Env", "Environment Mapping": "Flat", "Anti-Aliasing": "2x (GPU)")j",
     8, 1, "", R"j({"name": "Env", "image": "bump.png", "visible": false},)j"},
    {"caustics, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Caustics Intensity": 96, "Caustics Size": 10, "Anti-Aliasing": "2x (GPU)")j", 8},
    // A thin glass's dome is lower than a few pixels: the height below which
    // its drop shadow is not drawn in is a length of the full-size layer, or
    // the finer frame casts it nearer.
    {"thin bar's drop shadow, Anti-Aliasing 2x", 320, 208, 200, 7, false, "image",
     R"j("Background Layer": "Backdrop", "Drop Shadow": 100, "Shadow Spread": 0, "Shadow Distance": 60, "Anti-Aliasing": "2x (GPU)")j", 8},
    // A background layer turned against the frame reaches the kernels by an
    // affine map: the finer grid is taken to it once, not twice.
    {"turned background layer, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Turned", "Anti-Aliasing": "2x (GPU)")j", 8, 1, "",
     R"j({"name": "Turned", "image": "backdrop.png", "rotation": 8, "visible": false},)j"},
    // Liquid Glass's rings cross the hard edges of the glass, and the
    // backdrop it bends shows where a frame's samples sit on the host's
    // pixels; small, and a capsule at a size users render.
    {"Liquid Glass, Anti-Aliasing 2x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Anti-Aliasing": "2x (GPU)")j", 8},
    {"Liquid Glass, Anti-Aliasing 4x", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Anti-Aliasing": "4x (GPU)")j", 8},
    {"Liquid Glass ring, Anti-Aliasing 2x", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Anti-Aliasing": "2x (GPU)")j", 8},
    {"capsule, Liquid Glass, Anti-Aliasing 2x", 480, 270, 300, 180, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Anti-Aliasing": "2x (GPU)")j", 8},
    {"capsule, Liquid Glass, High quality", 480, 270, 300, 180, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Quality": "High (Best)")j", 8},
    // A title is rim nearly all through: its field's smoothing, sub-pixel
    // edge and thin-shape refinement measure the glass, not the frame's
    // pixels, or the finer frame's strokes stand steeper.
    {"Real Glass title, Anti-Aliasing 2x", 480, 180, 0, 0, false, "text",
     R"j("Distortion Mode": "Real Glass", "Anti-Aliasing": "2x (GPU)")j", 8, 1, "", "", nullptr, 5, 0.5, 0, "Vivid"},
    {"Real Glass title, High quality", 480, 180, 0, 0, false, "text",
     R"j("Distortion Mode": "Real Glass", "Quality": "High (Best)")j", 8, 1, "", "", nullptr, 5, 0.5, 0, "Vivid"},
    // A star shape layer's glass, its bevel over the distance field, at the
    // size users render (radius 100): the field's edge and smoothing are the
    // processor's sampled finer, or the rim's slope and highlights move.
    {"star radius 100, Real Glass, Roughness 20, Anti-Aliasing 4x", 240, 240, 0, 0, false, "star",
     R"j("Distortion Mode": "Real Glass", "Roughness (Frosted)": 20, "Anti-Aliasing": "4x (GPU)")j", 8, 1, "", "",
     nullptr, 7, 0.55, 100},
    // A title's strokes are rim nearly all through: where its field's edge
    // lies decides most of what the glass shows.
    {"Solid title, Anti-Aliasing 2x", 480, 180, 0, 0, false, "text", R"j("Anti-Aliasing": "2x (GPU)")j", 8, 1, "", "",
     nullptr, 5, 0.5, 0, "Vivid"},
    {"Crystal title, Anti-Aliasing 2x", 480, 180, 0, 0, false, "text",
     R"j("Distortion Mode": "Crystal", "Anti-Aliasing": "2x (GPU)")j", 8, 1, "", "", nullptr, 5, 0.5, 0, "Vivid"},
    // A 120-pixel title with an outline: the outline's inner edge lies where
    // the field reaches the outline's width, and round letters meet the grid
    // at every angle, so the field is the processor's sampled finer toward
    // the diagonals as along the axes, or that edge moves.
    {"Real Glass title with an outline, Anti-Aliasing 2x", 400, 240, 0, 0, false, "text",
     R"j("Distortion Mode": "Real Glass", "Outline Edge Width": 3, "#97": "2x (GPU)")j", 8, 1, "", "", nullptr, 5, 0.5,
     0, "Oh"},
    {"Real Glass title with an outline, Anti-Aliasing 4x", 400, 240, 0, 0, false, "text",
     R"j("Distortion Mode": "Real Glass", "Outline Edge Width": 3, "#97": "4x (GPU)")j", 8, 1, "", "", nullptr, 5, 0.5,
     0, "Oh"},
    {"Real Glass title with an outline, High quality", 400, 240, 0, 0, false, "text",
     R"j("Distortion Mode": "Real Glass", "Outline Edge Width": 3, "Quality": "High (Best)")j", 8, 1, "", "", nullptr,
     5, 0.5, 0, "Oh"},
    // Small shapes at High: the processor builds their field three times
    // finer than the glass, from the coverage blended between pixels; the
    // rings along a Liquid Glass rim count from that field's edge.
    {"small Liquid Glass capsule, High quality", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Quality": "High (Best)")j", 8},
    {"Liquid Glass ring, High quality", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Liquid Glass", "Quality": "High (Best)")j", 8},
    {"Solid ring, High quality", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Quality": "High (Best)")j", 8},
    {"Real Glass ring, High quality", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass", "Quality": "High (Best)")j", 8},
    {"Crystal ring, High quality", 160, 104, 80, 80, true, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Crystal", "Quality": "High (Best)")j", 8},
};

// Seen through checks of 20 pixels: anti-aliasing moves every check edge the
// glass shows, and checks much finer than the glass's detail would be most of
// what a frame shows.
constexpr int kAntiAliasedChecks = 20;

class SupersampledGpuFrames : public FrameMatchTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(SupersampledGpuFrames, DepartFromTheProcessorsAsAntiAliasingDoes) {
    Scene s = GetParam();
    s.checks = kAntiAliasedChecks;
    const std::string report = Check(s, Bound::kAntiAliased);
    EXPECT_TRUE(report.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(AntiAliasing, SupersampledGpuFrames, ::testing::ValuesIn(kAntiAliased), SceneName);

// Where the processor's own single sample is what aliases: detail finer than
// a pixel (a Fractal Noise bump, the rings of a bump layer, a Crystal title's
// facets split by Prism) bends the backdrop's edges anew in every pixel. The
// GPU's 2x and 4x frames, two samplings of one picture, then agree with each
// other within what anti-aliasing changes, while the processor's frame lies
// several times as far from the 4x frame: its departure is its sampling, not
// a length the supersampled road measures apart, which would part the 2x
// frame from the 4x one as well. (The star's bump layer is also warped at the
// project's depth on the processor, a few levels of its own.)
const Scene kProcessorAliases[] = {
    {"fractal noise bump 60, Real Glass", 160, 104, 96, 60, false, "image",
     R"j("Background Layer": "Backdrop", "Distortion Mode": "Real Glass", "Bump Map": "Fractal Noise (Auto)", "Bump Strength": 60)j",
     8},
    {"Crystal star, bump layer turned 30 degrees", 240, 240, 0, 0, false, "star",
     R"j("Distortion Mode": "Crystal", "Bump Map": "Bump Layer", "Bump Layer": "Bump", "Bump Strength": 80)j", 8, 1, "",
     R"j({"name": "Bump", "image": "bump.png", "rotation": 30, "visible": false},)j", nullptr, 7, 0.55, 100},
    {"60-pixel Crystal title, Prism 60", 360, 120, 0, 0, false, "text", R"j("Distortion Mode": "Crystal", "#96": 60)j",
     8, 1, "", "", nullptr, 5, 0.5, 0, "Prism"},
};

class ProcessorSingleSample : public FrameMatchTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(ProcessorSingleSample, AliasesWhereTheGpusTwoSamplingsAgree) {
    if (EmbeddedPtx().empty()) GTEST_SKIP() << "no kernel module";
    Scene s = GetParam();
    s.checks = kAntiAliasedChecks;
    // The processor's frame and the scene's files, and the GPU's frame
    // without Anti-Aliasing within the bound.
    ASSERT_EQ(Check(s, Bound::kAntiAliased), "");
    if (seen_[0].empty()) GTEST_SKIP() << "scene not chosen";
    std::string frames[2];
    for (int k = 0; k < 2; ++k) {
        // The visible Anti-Aliasing control.
        const std::string values = std::string(s.params) + (k == 0 ? R"j(, "#97": "2x (GPU)")j" : R"j(, "#97": "4x (GPU)")j");
        Scene t = s;
        t.params = values.c_str();
        const std::string scene = (dir_ / "scene.json").string();
        std::ofstream(scene) << SceneJson(t);
        frames[k] = (dir_ / (k == 0 ? "gpu2x.png" : "gpu4x.png")).string();
        std::vector<Shading> seen;
        std::string error;
        ASSERT_TRUE(frame_match::RenderOnRoad(Road::kCuda, scene, 8, frames[k], &seen, &error)) << error;
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_EQ(seen[0].rs.fieldWidth, (k == 0 ? 2 : 4) * seen_[0][0].rs.fieldWidth) << "not supersampled";
    }
    GlassFigures pair, processor;
    std::string error;
    const std::string backdrop = (dir_ / "backdrop.png").string();
    ASSERT_TRUE(CompareOverGlass(backdrop, frames[0], frames[1], &pair, &error)) << error;
    ASSERT_TRUE(CompareOverGlass(backdrop, (dir_ / "cpu.png").string(), frames[1], &processor, &error)) << error;
    std::ostringstream seen;
    seen << s.name << ": 2x against 4x " << 100 * pair.Share() << " % over 40 levels, mean " << pair.mean
         << "; the processor against 4x " << 100 * processor.Share() << " %, mean " << processor.mean;
    if (std::getenv("VOREL_FRAME_REPORT") != nullptr) std::printf("%s\n", seen.str().c_str());
    EXPECT_LE(pair.Share(), kAntiAliasedShareOver40) << seen.str();
    EXPECT_GE(processor.Share(), 3 * pair.Share()) << seen.str();
    EXPECT_GE(processor.mean, 2 * pair.mean) << seen.str();
}

INSTANTIATE_TEST_SUITE_P(AntiAliasing, ProcessorSingleSample, ::testing::ValuesIn(kProcessorAliases), SceneName);

// By hand (--gtest_also_run_disabled_tests): every Distortion Mode that
// shapes the glass on its own (Liquid Glass, Solid, Real Glass, Crystal) on
// every kind of glass at the sizes users render (a capsule of 300 x 180 in a
// 480 x 270 frame, a star of radius 100, a title of 90 pixels) and small
// images (a capsule of 96 x 60, a ring of 80 x 80), at each
// setting that supersamples the GPU frame; a line of figures per case and
// road, inside the bound or not. VOREL_FRAME_REPORT=1 adds where the roads'
// stages part.
TEST_F(FrameMatchTest, DISABLED_SupersampledSweep) {
    struct Kind {
        const char* name;
        Scene scene;  // without the effect's values
        const char* values;  // the kind's own, before the mode's
    };
    const Kind kinds[] = {
        {"capsule", {"", 480, 270, 300, 180, false, "image", "", 8}, R"j("Background Layer": "Backdrop", )j"},
        {"small capsule", {"", 160, 104, 96, 60, false, "image", "", 8}, R"j("Background Layer": "Backdrop", )j"},
        {"ring", {"", 160, 104, 80, 80, true, "image", "", 8}, R"j("Background Layer": "Backdrop", )j"},
        {"star", {"", 480, 270, 0, 0, false, "star", "", 8, 1, "", "", nullptr, 7, 0.55, 100}, ""},
        {"title", {"", 480, 180, 0, 0, false, "text", "", 8, 1, "", "", nullptr, 5, 0.5, 0, "Vivid"}, ""},
    };
    const char* const modes[] = {"Liquid Glass", "Solid", "Real Glass", "Crystal"};
    const std::pair<const char*, const char*> settings[] = {
        {"Anti-Aliasing 2x", R"j("Anti-Aliasing": "2x (GPU)")j"},
        {"Anti-Aliasing 4x", R"j("Anti-Aliasing": "4x (GPU)")j"},
        {"High quality", R"j("Quality": "High (Best)")j"},
    };
    for (const Kind& kind : kinds)
        for (const char* mode : modes)
            for (const auto& [setting, value] : settings) {
                const std::string name = std::string(mode) + ", " + kind.name + ", " + setting;
                const std::string values = std::string(kind.values) + R"("Distortion Mode": ")" + mode + "\", " + value;
                Scene s = kind.scene;
                s.name = name.c_str();
                s.params = values.c_str();
                s.checks = kAntiAliasedChecks;
                figures_.clear();
                Check(s, Bound::kAntiAliased);
                std::printf("%s", figures_.c_str());
                std::fflush(stdout);
            }
}

// A supersampled frame builds its distance field from the glass upsampled n
// times, each pixel a block of n x n samples: its edge, its smoothing and its
// thin-feature refinement are the processor's at the frame's pixel scale, so
// its field is the processor's sampled finer, within a tenth of a pixel
// inside. Two stars at 4x: one of radius 100 (the size users render, arms
// thin enough to refine), whose edge the processor seeds on whole pixels,
// and one of radius 42, whose edge it refines below a pixel.
TEST_F(FrameMatchTest, SupersampledFieldIsTheProcessorsSampledFiner) {
    struct Case {
        int width, height;
        double radius;
    };
    for (const Case& c : {Case{240, 240, 100}, Case{160, 104, 41.6}}) {
        Scene s{"star", c.width, c.height, 0, 0, false, "star", R"j("Anti-Aliasing": "4x (GPU)")j", 8, 1, "", "",
                nullptr, 7, 0.55, c.radius};
        WriteBackdrop(dir_, s.width, s.height, kAntiAliasedChecks);
        const std::string scene = (dir_ / "scene.json").string();
        std::ofstream(scene) << SceneJson(s);
        std::string error;
        std::vector<Shading> cpu;
        ASSERT_TRUE(frame_match::RenderOnRoad(Road::kProcessor, scene, 8, (dir_ / "cpu.png").string(), &cpu, &error))
            << error;
        for (Road road : {Road::kCuda, Road::kDirectX}) {
            if (road == Road::kCuda && EmbeddedPtx().empty()) continue;
            std::vector<Shading> gpu;
            ASSERT_TRUE(frame_match::RenderOnRoad(road, scene, 8, (dir_ / "gpu.png").string(), &gpu, &error)) << error;
            ASSERT_EQ(cpu.size(), 1u);
            ASSERT_EQ(gpu.size(), 1u);
            const FieldDeparture f = MeasureFieldDeparture(cpu[0], gpu[0]);
            const std::string seen = "radius " + std::to_string(c.radius) + " " + frame_match::RoadName(road) + ": " +
                                     FieldSampledFiner(cpu[0], gpu[0]);
            ASSERT_TRUE(f.comparable) << seen;
            EXPECT_LE(f.rimMeanAbs, 0.03) << seen;
            EXPECT_LE(f.largest, 0.5) << seen;
            EXPECT_LE(std::fabs(f.insideMean), 0.2) << seen;
        }
    }
}

// The launch draws the drop shadow of the output ahead only once two frames
// in a row bring the same shadow; until then the main kernel gathers it
// itself. Either way it reads the processor's pre-blurred shadow alpha: the
// first frame (gathered), the second (drawn) and the third (kept) are each
// the processor's.
TEST_F(FrameMatchTest, DropShadowIsTheProcessorsWithAndWithoutThePlaneDrawnAhead) {
    const Scene s{"Drop Shadow", 160, 104, 64, 40, false, "image",
                  R"j("Background Layer": "Backdrop", "Drop Shadow": 60)j", 8, 3};
    const std::string report = Check(s);
    EXPECT_TRUE(report.empty()) << report;
    for (const std::vector<Shading>& gpu : seen_) {
        if (gpu.empty()) continue;
        ASSERT_EQ(gpu.size(), 3u);
        EXPECT_EQ(gpu[0].rs.outsideShadow, nullptr);
        EXPECT_NE(gpu[1].rs.outsideShadow, nullptr);
        EXPECT_NE(gpu[2].rs.outsideShadow, nullptr);
        for (const Shading& g : gpu) EXPECT_NE(g.rs.shadowAlpha, nullptr);
    }
}

// Asking for the report prints every road's figures and still passes a
// scene that fits.
TEST_F(FrameMatchTest, TheReportPrintsTheFiguresOfAFrameThatFitsWithoutFailingIt) {
    const char* before = std::getenv("VOREL_FRAME_REPORT");
    const std::string kept = before != nullptr ? before : "";
    setenv("VOREL_FRAME_REPORT", "1", 1);
    const Scene& s = kScenes[0];
    testing::internal::CaptureStdout();
    const std::string misses = Check(s);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (before != nullptr)
        setenv("VOREL_FRAME_REPORT", kept.c_str(), 1);
    else
        unsetenv("VOREL_FRAME_REPORT");
    EXPECT_TRUE(misses.empty()) << misses;
    EXPECT_NE(printed.find(std::string(s.name) + " directx: largest "), std::string::npos) << printed;
}

TEST_F(FrameMatchTest, DISABLED_LargeShapesAndOpenCases) {
    for (const Scene& s : kSweep) {
        const std::string report = Check(s);
        if (s.differs != nullptr) {
            if (!report.empty()) std::printf("%s(%s)\n", report.c_str(), s.differs);
            continue;
        }
        EXPECT_TRUE(report.empty()) << report;
    }
}

}  // namespace
