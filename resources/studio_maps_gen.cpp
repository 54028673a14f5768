// Build-time tool: draws the three studio light maps and writes them as a C++
// source of constant arrays. Only integer arithmetic is used, so every build on
// every machine produces the same bytes.
//
// Each map is a background (an ambient level plus additive bands) under soft
// lights that are composited by maximum, so a light's core keeps its exact
// level. The ambient level is the one free value: it is searched so that the
// map's mean lands on the wanted mean. Columns are drawn with a period of 1023
// and column 1023 copies column 0, matching the lookup's wrap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 512;
constexpr int kPeriod = kWidth - 1;  // column 1023 is column 0 again
constexpr int64_t kOne = 65536;      // fixed point: 16 fraction bits

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x^2 (3 - 2x) for x in [0, kOne].
int64_t Smooth(int64_t t) {
    t = Clamp(t, 0, kOne);
    return t * t / kOne * (3 * kOne - 2 * t) / kOne;
}

uint64_t ISqrt(uint64_t v) {
    uint64_t r = 0, bit = uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// Column distance on the wrapped longitude.
int64_t ColumnDistance(int c, int centre) {
    int d = std::abs(c - centre) % kPeriod;
    return d < kPeriod - d ? d : kPeriod - d;
}

// Soft ramp of one axis: full inside half - edge / 2, empty beyond half + edge / 2.
int64_t AxisRamp(int64_t distance, int64_t half, int64_t edge) {
    return Smooth((2 * half + edge - 2 * distance) * kOne / (2 * edge));
}

// A soft-edged rectangle (coverage in fixed point).
struct SoftBox {
    int cx, cy, halfW, halfH, edge;
    int64_t level;
    int64_t At(int c, int r) const {
        const int64_t ax = AxisRamp(ColumnDistance(c, cx), halfW, edge);
        if (ax == 0) return 0;
        return ax * AxisRamp(std::abs(r - cy), halfH, edge) / kOne;
    }
};

// A soft ellipse: flat core up to the core fraction of its radii, then smooth.
struct SoftSpot {
    int cx, cy, rx, ry;
    int64_t core;  // fixed point fraction of the radius that is fully lit
    int64_t level;
    int64_t At(int c, int r) const {
        const int64_t dx = ColumnDistance(c, cx) * kOne / rx;
        const int64_t dy = static_cast<int64_t>(std::abs(r - cy)) * kOne / ry;
        const int64_t rad = static_cast<int64_t>(ISqrt(static_cast<uint64_t>(dx * dx + dy * dy)));
        return Smooth((kOne - rad) * kOne / (kOne - core));
    }
};

// A horizontal band: full over |row - centre| <= half - edge / 2.
struct Band {
    int cy, half, edge;
    int64_t level;
    int64_t At(int r) const { return AxisRamp(std::abs(r - cy), half, edge); }
};

// A small fixed texture in -amp..amp from a pixel hash.
int64_t Texture(int c, int r, int amp) {
    if (amp == 0) return 0;
    uint32_t k = static_cast<uint32_t>(c) * 374761393u + static_cast<uint32_t>(r) * 668265263u;
    k = (k ^ (k >> 13)) * 1274126177u;
    k ^= k >> 16;
    return static_cast<int64_t>(k % static_cast<uint32_t>(2 * amp + 1)) - amp;
}

// A rectangle of darker glazing inside a window, applied to the lights.
struct Bar {
    int c0, c1, r0, r1;
};

struct MapRecipe {
    const char* name;
    int targetMean;
    int textureAmp;
    int topDarkening;            // levels taken off row 0, fading out at the horizon
    std::vector<Band> addBands;  // added to the background
    std::vector<Band> maxBands;  // composited by maximum, like the lights
    std::vector<SoftBox> boxes;
    std::vector<SoftSpot> spots;
    std::vector<Bar> bars;
};

// Background without ambient, and lights, both in fixed point levels.
struct Layers {
    std::vector<int64_t> background, lights;
};

Layers DrawLayers(const MapRecipe& m) {
    Layers out;
    out.background.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    out.lights.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    for (int r = 0; r < kHeight; ++r) {
        int64_t rowBase = 0;
        if (r < kHeight / 2) rowBase -= m.topDarkening * kOne * (kHeight / 2 - r) / (kHeight / 2);
        for (const Band& b : m.addBands) rowBase += b.level * b.At(r);
        int64_t rowLight = 0;
        for (const Band& b : m.maxBands) {
            const int64_t v = b.level * b.At(r);
            rowLight = v > rowLight ? v : rowLight;
        }
        for (int c = 0; c < kPeriod; ++c) {
            int64_t light = rowLight;
            for (const SoftBox& b : m.boxes) {
                const int64_t v = b.level * b.At(c, r);
                light = v > light ? v : light;
            }
            for (const SoftSpot& s : m.spots) {
                const int64_t v = s.level * s.At(c, r);
                light = v > light ? v : light;
            }
            for (const Bar& b : m.bars) {
                if (c >= b.c0 && c < b.c1 && r >= b.r0 && r < b.r1) light = light * 3 / 5;
            }
            const size_t i = static_cast<size_t>(r) * kWidth + c;
            out.background[i] = rowBase + Texture(c, r, m.textureAmp) * kOne;
            out.lights[i] = light;
        }
    }
    return out;
}

uint8_t Compose(const Layers& l, size_t i, int64_t ambient) {
    const int64_t bg = l.background[i] + ambient * kOne;
    const int64_t v = bg > l.lights[i] ? bg : l.lights[i];
    return static_cast<uint8_t>(Clamp((v + kOne / 2) / kOne, 0, 255));
}

// The ambient level whose map mean is nearest the target (ties: the lower).
std::vector<uint8_t> RenderMap(const MapRecipe& m) {
    const Layers layers = DrawLayers(m);
    const int64_t pixels = static_cast<int64_t>(kWidth) * kHeight;
    int64_t bestAmbient = 0, bestError = -1;
    for (int64_t ambient = 0; ambient <= 160; ++ambient) {
        int64_t sum = 0;
        for (int r = 0; r < kHeight; ++r) {
            for (int c = 0; c < kWidth; ++c) {
                const int source = c == kWidth - 1 ? 0 : c;
                sum += Compose(layers, static_cast<size_t>(r) * kWidth + source, ambient);
            }
        }
        const int64_t error = std::llabs(sum - m.targetMean * pixels);
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestAmbient = ambient;
        }
    }
    std::vector<uint8_t> map(static_cast<size_t>(pixels));
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            const int source = c == kWidth - 1 ? 0 : c;
            map[static_cast<size_t>(r) * kWidth + c] =
                Compose(layers, static_cast<size_t>(r) * kWidth + source, bestAmbient);
        }
    }
    std::fprintf(stderr, "studio_maps_gen: %s ambient %lld\n", m.name,
                 static_cast<long long>(bestAmbient));
    return map;
}

std::vector<MapRecipe> Recipes() {
    std::vector<MapRecipe> r;
    // Classic: key light in the upper left quarter, a tall light across the
    // u = 0 seam (where the left and right borders meet), a dimmer fill on the
    // right, a floor band brightening towards the bottom, a fine texture.
    r.push_back({"StudioMapClassic", 66, 3, 14,
                 {{470, 110, 80, 70}},
                 {},
                 {{0, 170, 64, 125, 40, 214}},
                 {{250, 118, 84, 62, 26214, 255}, {700, 150, 62, 44, 13107, 150}},
                 {}});
    // Big Softbox: one large soft light over the upper middle, two narrow
    // vertical side lights, a dim horizon band over a dark surround.
    r.push_back({"StudioMapBigSoftbox", 60, 0, 0,
                 {},
                 {{256, 20, 16, 50}},
                 {{512, 112, 230, 76, 30, 246}, {170, 200, 22, 130, 14, 200},
                  {853, 200, 22, 130, 14, 200}},
                 {},
                 {}});
    // Two Windows: a wide window left of centre and a narrow one right of it,
    // each with darker glazing bars, above a mid-grey horizon band.
    r.push_back({"StudioMapTwoWindows", 44, 0, 0,
                 {},
                 {{256, 24, 12, 58}},
                 {{360, 130, 110, 80, 10, 250}, {700, 130, 44, 80, 10, 250}},
                 {},
                 {{357, 364, 55, 206}, {255, 466, 127, 134}, {697, 704, 55, 206}}});
    return r;
}

bool WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& map) {
    if (std::fprintf(f, "alignas(64) const uint8_t %s[kStudioMapBytes] = {\n", name) < 0) return false;
    for (size_t i = 0; i < map.size(); ++i) {
        if (std::fprintf(f, "%u,%s", static_cast<unsigned>(map[i]), (i % 32 == 31) ? "\n" : "") < 0) {
            return false;
        }
    }
    return std::fprintf(f, "};\n\n") >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: studio_maps_gen <output.cpp>\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> maps;
    const std::vector<MapRecipe> recipes = Recipes();
    for (const MapRecipe& m : recipes) maps.push_back(RenderMap(m));

    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "studio_maps_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    bool ok = std::fprintf(f,
                           "// Generated at build time by resources/studio_maps_gen.cpp; do not edit.\n"
                           "#include \"resources/studio_maps.h\"\n\n") >= 0;
    for (size_t i = 0; ok && i < maps.size(); ++i) ok = WriteArray(f, recipes[i].name, maps[i]);
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "studio_maps_gen: write failed for %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
