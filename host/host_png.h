// Footage images of the simulated host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pf_effect.h"

namespace vhost {

// The largest image read: a side of at most 32768 pixels and at most
// 8192 x 8192 pixels in all, judged on the header before anything is allocated.
constexpr uint32_t kMaxImageSide = 32768;
constexpr uint64_t kMaxImagePixels = uint64_t{8192} * 8192;
bool PngSizeAllowed(uint32_t width, uint32_t height);

// The size a PNG file's header gives, read without decoding the image;
// false when the file is missing, not a regular file or not a PNG image.
bool ReadPngSize(const std::string& path, uint32_t* width, uint32_t* height);

// Reads a PNG file as straight 8-bit ARGB rows; false with nothing written
// when the file is missing, not a regular file, not a PNG image or too large.
bool ReadPngArgb8(const std::string& path, int32_t* width, int32_t* height,
                  std::vector<PF_Pixel8>* pixels);

// ReadPngArgb8 for footage, which a render reads again for every frame and
// checkout: the decoded image is kept while the file opened stays the same
// one (device, inode, size, modification and change times), a few images and
// a bounded number of bytes of them, the least recently read dropped first.
bool ReadFootageArgb8(const std::string& path, int32_t* width, int32_t* height,
                      std::vector<PF_Pixel8>* pixels);
// The same image without a copy: the decoded pixels shared with what is kept
// (a frame reads them where they are; they stay whole while it holds them).
// error, when given, gets what is wrong with the file, without its name.
bool ShareFootageArgb8(const std::string& path, int32_t* width, int32_t* height,
                       std::shared_ptr<const std::vector<PF_Pixel8>>* pixels, std::string* error = nullptr);

// Writes 8-bit ARGB rows as a PNG file (tests make their footage with it).
// The path forms replace the file only once it is whole (host/file_io.h);
// error, when given, gets a one-line reason.
bool WritePngArgb8(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PF_Pixel8>& pixels, std::string* error = nullptr);
bool WritePngArgb8(FILE* file, int32_t width, int32_t height, const std::vector<PF_Pixel8>& pixels);

// Writes a width x height RGBA PNG of 8 or 16 bits per sample; fill(y, row)
// puts row y in file order (16-bit samples big-endian). Strips of rows are
// filtered and compressed on the render threads, so fill is called from
// several threads at once and may be asked for a row twice; the file's bytes
// do not depend on the number of threads.
bool WritePngRows(FILE* file, int32_t width, int32_t height, int bits,
                  const std::function<void(int32_t y, uint8_t* row)>& fill);
bool WritePngRows(const std::string& path, int32_t width, int32_t height, int bits,
                  const std::function<void(int32_t y, uint8_t* row)>& fill, std::string* error = nullptr);

// Reads a 16-bit RGBA PNG (as the test images are stored) into width x height
// x 4 values; false when the file is missing, damaged or of another kind.
bool ReadPngRgba16(const std::string& path, int32_t* width, int32_t* height,
                   std::vector<uint16_t>* rgba);

// Writes width x height x 4 values (R, G, B, A; 0..65535) as a 16-bit RGBA PNG.
bool WritePngRgba16(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint16_t>& rgba, std::string* error = nullptr);
bool WritePngRgba16(FILE* file, int32_t width, int32_t height, const std::vector<uint16_t>& rgba);

}  // namespace vhost
