// The three built-in studio light maps: 1024 x 512 grey bytes each, row-major,
// row 0 at the top (v = 0), columns the longitude (u = 0 at column 0). Column
// 1023 repeats column 0, so the seam where the lookup wraps is invisible. The
// bytes are drawn at build time by studio_maps_gen and compiled into the library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kStudioMapWidth = 1024;
constexpr int32_t kStudioMapHeight = 512;
constexpr size_t kStudioMapBytes = static_cast<size_t>(kStudioMapWidth) * kStudioMapHeight;

// "Classic": key light upper left, bright where the left and right borders meet,
// a brighter floor band; mean about 66.
extern const uint8_t StudioMapClassic[kStudioMapBytes];
// "Big Softbox": one large soft light across the upper middle (core 246), two
// narrow vertical side lights, dark surround with a dim horizon; mean about 60.
extern const uint8_t StudioMapBigSoftbox[kStudioMapBytes];
// "Two Windows": a wide window left of centre and a narrow one right of it in
// the upper half, a mid-grey horizon band (58), dark above and below; mean about 44.
extern const uint8_t StudioMapTwoWindows[kStudioMapBytes];
