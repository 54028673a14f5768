// The two coverages at which the distance field of a glass decides what a
// sample is, and the stored level of a coverage at a fixed-point depth that
// keeps those decisions. The glass builders rasterise one float coverage and
// store it at the frame's depth; if the nearest level fell on the other side
// of either threshold, an 8 or 16-bit frame would build another shape than
// the float frame: a half-covered edge row inside instead of outside, or a
// nearly full edge pixel no longer an edge source, moving the field by half a
// pixel over the whole stroke behind it.
#pragma once

#include <cmath>
#include <cstdint>

// Above half coverage a sample is inside the glass.
constexpr float kHalfCoverage = 0.5f;
// From this coverage on, a sample seeded without sub-pixel refinement counts
// as fully inside rather than as an edge a little way off.
constexpr float kNearlyFullCoverage = 0.995f;

// How many of the two thresholds coverage a passes, compared as the field
// compares it (in single precision).
inline int32_t CoverageSide(float a) {
    return (a > kHalfCoverage ? 1 : 0) + (a >= kNearlyFullCoverage ? 1 : 0);
}

// The level (0..full) that stands for coverage c in [0, 1] on a scale whose
// full coverage is `full` (255 for 8 bits, 32768 for 16): the nearest level,
// trunc(c full + 0.5), unless that level reads on the other side of a
// threshold than c itself, when it is the neighbouring level on c's side.
// Exactly half coverage is 127 at 8 bits (127.5 would round up to 128, which
// reads as above half) and 16384 at 16 bits; 0.9941..0.995 is 253 at 8 bits,
// not 254 (0.99608, which reads as nearly full).
inline int32_t StoredCoverageLevel(float c, int32_t full) {
    const double scale = static_cast<double>(full);
    const double v = std::trunc(static_cast<double>(c) * scale + 0.5);
    int32_t level = v > 0.0 ? (v < scale ? static_cast<int32_t>(v) : full) : 0;
    const int32_t side = CoverageSide(c);
    auto sideOf = [scale](int32_t l) { return CoverageSide(static_cast<float>(static_cast<double>(l) / scale)); };
    if (sideOf(level) > side && level > 0) --level;
    if (sideOf(level) < side && level < full) ++level;
    return level;
}
