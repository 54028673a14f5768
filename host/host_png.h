// Footage images of the simulated host.
#pragma once

#include <string>
#include <vector>

#include "platform/pf_effect.h"

namespace vhost {

// Reads a PNG file as straight 8-bit ARGB rows; false with nothing written
// when the file is missing or not a PNG image.
bool ReadPngArgb8(const std::string& path, int32_t* width, int32_t* height,
                  std::vector<PF_Pixel8>* pixels);

// Writes 8-bit ARGB rows as a PNG file (tests make their footage with it).
bool WritePngArgb8(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PF_Pixel8>& pixels);

// Reads a 16-bit RGBA PNG (as the test images are stored) into width x height
// x 4 values; false when the file is missing, damaged or of another kind.
bool ReadPngRgba16(const std::string& path, int32_t* width, int32_t* height,
                   std::vector<uint16_t>* rgba);

// Writes width x height x 4 values (R, G, B, A; 0..65535) as a 16-bit RGBA PNG.
bool WritePngRgba16(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint16_t>& rgba);

}  // namespace vhost
