// A line or lines of text turned into glyph outlines with FreeType, as the
// host lays out a text layer: the font's own (unhinted) outlines scaled to
// the font size, kerning from the font, tracking after each character,
// leading between lines and the lines justified about the layer's origin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/project.h"

namespace vhost {

// DejaVu Sans, the system's default sans font.
extern const char kDefaultFontFile[];

// The largest font file read: beyond the largest font collections. A font is
// read whole, as a regular file, before FreeType sees a byte of it.
constexpr uint64_t kMaxFontBytes = uint64_t{64} << 20;

// Every glyph contour as one closed path in the layer's space: the first
// baseline at y = 0, y growing downward, each line's left end, centre or
// right end at x = 0. False with a one-line reason when the font cannot be
// read (not a regular file, larger than kMaxFontBytes, not a font) or a
// glyph cannot be loaded.
bool LayOutText(const TextStyle& style, std::vector<PathShape>* outlines, std::string* error);

}  // namespace vhost
