#include "host/host_png.h"

#include <png.h>

#include <cstring>

namespace vhost {

bool ReadPngArgb8(const std::string& path, int32_t* width, int32_t* height,
                  std::vector<PF_Pixel8>* pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
    image.format = PNG_FORMAT_ARGB;
    if (image.width == 0 || image.height == 0 || image.width > 1u << 15 || image.height > 1u << 15) {
        png_image_free(&image);
        return false;
    }
    std::vector<PF_Pixel8> out(static_cast<size_t>(image.width) * image.height);
    if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    *pixels = std::move(out);
    return true;
}

bool WritePngArgb8(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PF_Pixel8>& pixels) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_ARGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace vhost
