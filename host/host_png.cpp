#include "host/host_png.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "host/file_io.h"
#include "host/host_iterate.h"

namespace vhost {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool PngSizeAllowed(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           static_cast<uint64_t>(width) * height <= kMaxImagePixels;
}

namespace {

// Ancillary chunks may claim any length, and libpng allocates what a chunk
// claims before it reads a byte of it; a chunk too large is only warned
// about. So every read keeps just the chunks that decoding uses and
// discards the rest unread, and holds those to a few megabytes each.
constexpr png_alloc_size_t kMaxPngChunkBytes = png_alloc_size_t{8} << 20;
constexpr png_uint_32 kMaxPngStoredChunks = 64;

// libpng reports damage, and a write that fails, by jumping back to the
// caller's setjmp; it says nothing on the terminal, the caller's one line
// tells. Its reason is kept where the error pointer points, when it does.
// Warnings are no business of the user's.
[[noreturn]] void PngFailed(png_structp png, png_const_charp message) {
    if (auto* why = static_cast<std::string*>(png_get_error_ptr(png)); why != nullptr && message != nullptr)
        *why = message;
    png_longjmp(png, 1);
}
void PngWarned(png_structp, png_const_charp) {}

// A read struct with those limits, released on every way out.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string why;  // libpng's reason for the last failure
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, PngFailed, PngWarned);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    bool Ready() const { return info != nullptr; }
};

// libpng reports an error by jumping back to the last setjmp. Each call
// into it runs through here, so the frame that holds the jump point has no
// locals of its own for the jump to clobber, and the body skips no
// destructor: it holds none, as every buffer it fills is sized beforehand
// by its caller. GCC never inlines a function that calls setjmp.
template <typename Body>
bool PngGuarded(png_structp png, const Body& body) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    body();
    return true;
}

// What is wrong with a file libpng gave up on, in the user's words where
// libpng's own would puzzle: a file that ends early reads as "Read Error".
std::string DamageReason(FILE* file, const std::string& why) {
    if (std::feof(file) != 0) return "the file ends early, not a whole PNG image";
    if (std::ferror(file) != 0) return "the file cannot be read";
    if (why == "Not a PNG file") return "not a PNG image";
    return "a damaged PNG image (" + why + ")";
}

// Sets the limits and reads up to the image data. The chunks kept are
// those that colour decoding uses, the rest are skipped without being
// stored.
bool ReadPngHeader(const PngReader& r, FILE* file, png_uint_32* width, png_uint_32* height) {
    static const png_byte kUsed[] = {'b', 'K', 'G', 'D', '\0', 'c', 'H', 'R', 'M', '\0', 'g', 'A', 'M', 'A', '\0',
                                     'i', 'C', 'C', 'P', '\0', 's', 'B', 'I', 'T', '\0', 's', 'R', 'G', 'B', '\0'};
    return PngGuarded(r.png, [&] {
        png_set_user_limits(r.png, kMaxImageSide, kMaxImageSide);
        png_set_chunk_malloc_max(r.png, kMaxPngChunkBytes);
        png_set_chunk_cache_max(r.png, kMaxPngStoredChunks);
        png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, sizeof kUsed / 5);
        png_init_io(r.png, file);
        png_read_info(r.png, r.info);
        *width = png_get_image_width(r.png, r.info);
        *height = png_get_image_height(r.png, r.info);
    });
}

// Decodes an opened PNG file as straight 8-bit ARGB rows, sRGB-encoded, as
// libpng's simplified reader gives them (the same transforms, asked for in
// its order: 16-bit samples are taken as linear unless the file says
// otherwise, grey is spread to colour, and an image without alpha is
// opaque), under the limits above.
bool DecodePngArgb8(FILE* file, int32_t* width, int32_t* height, std::vector<PF_Pixel8>* pixels,
                    std::string* error) {
    PngReader r;
    png_uint_32 w = 0, h = 0;
    if (!r.Ready()) throw std::bad_alloc();
    if (!ReadPngHeader(r, file, &w, &h)) {
        *error = DamageReason(file, r.why);
        return false;
    }
    // Judged on the header alone, before a byte is allocated for the pixels.
    if (!PngSizeAllowed(w, h)) {
        *error = std::to_string(w) + " x " + std::to_string(h) + " pixels; an image of at most " +
                 std::to_string(kMaxImagePixels) + " pixels and " + std::to_string(kMaxImageSide) +
                 " on a side is read";
        return false;
    }
    int passes = 0;
    size_t rowBytes = 0;
    const bool transformed = PngGuarded(r.png, [&] {
        const png_byte colorType = png_get_color_type(r.png, r.info);
        const bool sixteen = png_get_bit_depth(r.png, r.info) == 16;
        const bool alpha =
            (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
        png_set_expand(r.png);
        if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(r.png);
        png_set_alpha_mode_fixed(r.png, PNG_ALPHA_PNG, sixteen ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
        if (sixteen) png_set_scale_16(r.png);
        if (!alpha) png_set_add_alpha(r.png, 255, PNG_FILLER_BEFORE);
        png_set_alpha_mode_fixed(r.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        if (alpha) png_set_swap_alpha(r.png);
        passes = png_set_interlace_handling(r.png);
        png_read_update_info(r.png, r.info);
        rowBytes = png_get_rowbytes(r.png, r.info);
    });
    if (!transformed || rowBytes != static_cast<size_t>(w) * sizeof(PF_Pixel8)) {
        *error = DamageReason(file, transformed ? "an unusual pixel layout" : r.why);
        return false;
    }
    std::vector<PF_Pixel8> out(static_cast<size_t>(w) * h);
    const bool decoded = PngGuarded(r.png, [&] {
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(r.png, reinterpret_cast<png_bytep>(out.data() + static_cast<size_t>(y) * w), nullptr);
    });
    if (!decoded) {
        *error = DamageReason(file, r.why);
        return false;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *pixels = std::move(out);
    return true;
}

}  // namespace

bool ReadPngSize(const std::string& path, uint32_t* width, uint32_t* height) {
    std::string error;
    File file(OpenRegularFile(path, &error));
    PngReader r;
    png_uint_32 w = 0, h = 0;
    if (!file || !r.Ready() || !ReadPngHeader(r, file.get(), &w, &h)) return false;
    *width = w;
    *height = h;
    return true;
}

namespace {

// Decoded footage kept between frames, known by the identity and stamps of
// the very file that was opened and decoded. An image dropped from what is
// kept stays known while anything still holds it (the layers of a scene, a
// frame being drawn), so a file is decoded again only once nothing holds it.
struct KeptFootage {
    std::string path;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified, changed;
    int32_t width, height;
    size_t bytes;
    std::shared_ptr<const std::vector<PF_Pixel8>> pixels;  // null once no longer kept
    std::weak_ptr<const std::vector<PF_Pixel8>> held;
};

// A few images and at most 256 MB of them kept; an image larger than that is
// never kept, only shared while it is held.
constexpr size_t kKeptFootageImages = 8;
constexpr size_t kKeptFootageBytes = size_t{256} << 20;

std::mutex g_footageLock;
std::list<KeptFootage> g_footage;  // most recently read first
size_t g_footageBytes = 0, g_footageKept = 0;

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const KeptFootage& k, const std::string& path, const struct stat& st) {
    return k.path == path && k.device == st.st_dev && k.inode == st.st_ino && k.size == st.st_size &&
           SameTime(k.modified, st.st_mtim) && SameTime(k.changed, st.st_ctim);
}

// Under g_footageLock: no longer kept, though still known while held.
void Release(KeptFootage& k) {
    if (k.pixels == nullptr) return;
    g_footageBytes -= k.bytes;
    --g_footageKept;
    k.pixels.reset();
}

// Under g_footageLock.
void Forget(std::list<KeptFootage>::iterator it) {
    Release(*it);
    g_footage.erase(it);
}

// Under g_footageLock: the images held by nobody are forgotten, and the
// least recently read are released until what is kept fits.
void Trim() {
    for (auto it = g_footage.begin(); it != g_footage.end();) {
        const auto next = std::next(it);
        if (it->pixels == nullptr && it->held.expired()) g_footage.erase(it);
        it = next;
    }
    for (auto it = g_footage.rbegin();
         it != g_footage.rend() && (g_footageKept > kKeptFootageImages || g_footageBytes > kKeptFootageBytes); ++it)
        Release(*it);
}

}  // namespace

bool ReadPngArgb8(const std::string& path, int32_t* width, int32_t* height,
                  std::vector<PF_Pixel8>* pixels) {
    std::string error;
    File file(OpenRegularFile(path, &error));
    return file && DecodePngArgb8(file.get(), width, height, pixels, &error);
}

bool ShareFootageArgb8(const std::string& path, int32_t* width, int32_t* height,
                       std::shared_ptr<const std::vector<PF_Pixel8>>* pixels, std::string* error) {
    std::string reason;
    if (error == nullptr) error = &reason;
    File file(OpenRegularFile(path, error));
    if (!file) {
        // The name is the caller's to tell: the reason alone.
        const size_t colon = error->rfind(": ");
        if (colon != std::string::npos) *error = error->substr(colon + 2);
        return false;
    }
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(g_footageLock);
        for (auto it = g_footage.begin(); it != g_footage.end(); ++it) {
            if (it->path != path) continue;
            std::shared_ptr<const std::vector<PF_Pixel8>> found = it->held.lock();
            if (!SameFile(*it, path, st) || found == nullptr) {
                Forget(it);
                break;
            }
            if (it->pixels == nullptr && it->bytes <= kKeptFootageBytes) {
                it->pixels = found;
                g_footageBytes += it->bytes;
                ++g_footageKept;
            }
            g_footage.splice(g_footage.begin(), g_footage, it);
            *width = it->width;
            *height = it->height;
            *pixels = std::move(found);
            Trim();
            return true;
        }
    }
    KeptFootage kept{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, 0, 0, 0, {}, {}};
    std::vector<PF_Pixel8> decoded;
    if (!DecodePngArgb8(file.get(), &kept.width, &kept.height, &decoded, error)) return false;
    kept.bytes = decoded.size() * sizeof(PF_Pixel8);
    kept.pixels = std::make_shared<const std::vector<PF_Pixel8>>(std::move(decoded));
    kept.held = kept.pixels;
    *width = kept.width;
    *height = kept.height;
    *pixels = kept.pixels;
    std::lock_guard<std::mutex> hold(g_footageLock);
    // Another thread may have read the same file meanwhile.
    for (auto it = g_footage.begin(); it != g_footage.end(); ++it)
        if (it->path == path) {
            Forget(it);
            break;
        }
    if (kept.bytes > kKeptFootageBytes) kept.pixels.reset();
    const bool keep = kept.pixels != nullptr;
    g_footage.push_front(std::move(kept));
    if (keep) {
        g_footageBytes += g_footage.front().bytes;
        ++g_footageKept;
    }
    Trim();
    return true;
}

bool ReadFootageArgb8(const std::string& path, int32_t* width, int32_t* height,
                      std::vector<PF_Pixel8>* pixels) {
    std::shared_ptr<const std::vector<PF_Pixel8>> shared;
    if (!ShareFootageArgb8(path, width, height, &shared)) return false;
    *pixels = *shared;
    return true;
}

bool WritePngArgb8(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PF_Pixel8>& pixels, std::string* error) {
    std::string reason;
    return ReplaceFile(path, [&](FILE* f) { return WritePngArgb8(f, width, height, pixels); },
                       error != nullptr ? error : &reason);
}

namespace {

// 16-bit samples are big-endian in the file.
uint16_t FromBigEndian(const png_byte* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool ReadPngRgba16(const std::string& path, int32_t* width, int32_t* height,
                   std::vector<uint16_t>* rgba) {
    std::string error;
    File file(OpenRegularFile(path, &error));
    if (!file) return false;
    PngReader r;
    png_uint_32 w = 0, h = 0;
    if (!r.Ready() || !ReadPngHeader(r, file.get(), &w, &h)) return false;
    if (png_get_bit_depth(r.png, r.info) != 16 || png_get_color_type(r.png, r.info) != PNG_COLOR_TYPE_RGBA ||
        png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE || !PngSizeAllowed(w, h))
        return false;
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 4);
    std::vector<png_byte> row(static_cast<size_t>(w) * 8);
    const bool decoded = PngGuarded(r.png, [&] {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(r.png, row.data(), nullptr);
            for (size_t i = 0; i < static_cast<size_t>(w) * 4; ++i)
                out[static_cast<size_t>(y) * w * 4 + i] = FromBigEndian(&row[i * 2]);
        }
        png_read_end(r.png, nullptr);
    });
    if (!decoded) return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *rgba = std::move(out);
    return true;
}

namespace {

// Rows per strip: about 256 KiB of filtered samples, fixed by the row size
// alone so that the file's bytes do not depend on the number of threads.
int32_t StripRows(size_t rowBytes) {
    constexpr size_t kStripBytes = size_t{256} << 10;
    return static_cast<int32_t>(std::max<size_t>(1, kStripBytes / (rowBytes + 1)));
}

// One strip of rows filtered "up" and deflated as a raw stream of its own.
// Strips but the last end on a sync flush (a byte boundary, no final block),
// so their streams joined one after another are a single deflate stream.
struct Strip {
    std::vector<uint8_t> deflated;
    uLong adler = 0;
    uLong rawBytes = 0;
    bool ok = false;
};

template <typename FillRow>
void DeflateStrip(int32_t first, int32_t end, bool last, size_t rowBytes, const FillRow& fill, Strip* out) {
    std::vector<uint8_t> above(rowBytes, 0), row(rowBytes);
    if (first > 0) fill(first - 1, above.data());
    std::vector<uint8_t> raw(static_cast<size_t>(end - first) * (rowBytes + 1));
    uint8_t* at = raw.data();
    for (int32_t y = first; y < end; ++y, at += rowBytes + 1) {
        fill(y, row.data());
        at[0] = PNG_FILTER_VALUE_UP;
        for (size_t i = 0; i < rowBytes; ++i) at[1 + i] = static_cast<uint8_t>(row[i] - above[i]);
        row.swap(above);
    }
    out->rawBytes = static_cast<uLong>(raw.size());
    out->adler = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    out->deflated.resize(deflateBound(&z, out->rawBytes) + 16);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out->deflated.data();
    z.avail_out = static_cast<uInt>(out->deflated.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out->ok = (last ? status == Z_STREAM_END : status == Z_OK) && z.avail_in == 0;
    out->deflated.resize(out->deflated.size() - z.avail_out);
    deflateEnd(&z);
}

// Writes a width x height RGBA image of 8 or 16 bits per sample; fill(y, row)
// puts row y into row in file order, and is called on the render threads
// (each strip asks for the row above it too). Fast settings, as fast image
// tools use: the lightest deflate level and one filter for every row (the
// "up" filter keeps most of what adaptive filtering gains at a fraction of
// its cost), strips of rows compressed at the same time and joined into one
// zlib stream, their checksums combined.
template <typename FillRow>
bool WriteRgbaRows(FILE* file, int32_t width, int32_t height, int bits, const FillRow& fill) {
    const size_t rowBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(bits / 8);
    const int32_t stripRows = StripRows(rowBytes);
    const int32_t strips = (height + stripRows - 1) / stripRows;
    std::vector<Strip> parts(static_cast<size_t>(strips));
    ForEachRowBlock(strips, [&](int32_t begin, int32_t end) {
        for (int32_t s = begin; s < end; ++s)
            DeflateStrip(s * stripRows, std::min(height, (s + 1) * stripRows), s + 1 == strips, rowBytes, fill,
                         &parts[static_cast<size_t>(s)]);
    });
    uLong adler = adler32(0, nullptr, 0);
    for (const Strip& p : parts) {
        if (!p.ok) return false;
        adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.rawBytes));
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // 8-bit images are sRGB-encoded, and say so, as they always have.
    if (bits == 8) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    // The zlib stream: its header (deflate, 32 KiB window, fastest level),
    // the strips, one data chunk each, and the checksum of all raw bytes.
    static const png_byte kZlibHeader[2] = {0x78, 0x01};
    const png_byte idat[5] = "IDAT", iend[5] = "IEND";
    for (size_t s = 0; s < parts.size(); ++s) {
        const bool first = s == 0, last = s + 1 == parts.size();
        png_byte trailer[4];
        for (int k = 0; k < 4; ++k) trailer[k] = static_cast<png_byte>(adler >> (24 - 8 * k));
        const size_t length = parts[s].deflated.size() + (first ? sizeof kZlibHeader : 0) + (last ? 4 : 0);
        png_write_chunk_start(png, idat, static_cast<png_uint_32>(length));
        if (first) png_write_chunk_data(png, kZlibHeader, sizeof kZlibHeader);
        png_write_chunk_data(png, parts[s].deflated.data(), parts[s].deflated.size());
        if (last) png_write_chunk_data(png, trailer, sizeof trailer);
        png_write_chunk_end(png);
    }
    png_write_chunk(png, iend, nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePngRows(FILE* file, int32_t width, int32_t height, int bits,
                  const std::function<void(int32_t y, uint8_t* row)>& fill) {
    if (width <= 0 || height <= 0 || (bits != 8 && bits != 16)) return false;
    return WriteRgbaRows(file, width, height, bits, fill);
}

bool WritePngRows(const std::string& path, int32_t width, int32_t height, int bits,
                  const std::function<void(int32_t y, uint8_t* row)>& fill, std::string* error) {
    std::string reason;
    return ReplaceFile(path, [&](FILE* f) { return WritePngRows(f, width, height, bits, fill); },
                       error != nullptr ? error : &reason);
}

bool WritePngArgb8(FILE* file, int32_t width, int32_t height, const std::vector<PF_Pixel8>& pixels) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    return WriteRgbaRows(file, width, height, 8, [&](int32_t y, png_byte* row) {
        const PF_Pixel8* p = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x, row += 4) {
            row[0] = p[x].red;
            row[1] = p[x].green;
            row[2] = p[x].blue;
            row[3] = p[x].alpha;
        }
    });
}

bool WritePngRgba16(FILE* file, int32_t width, int32_t height, const std::vector<uint16_t>& rgba) {
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    return WriteRgbaRows(file, width, height, 16, [&](int32_t y, png_byte* row) {
        const uint16_t* p = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i) {
            row[i * 2] = static_cast<png_byte>(p[i] >> 8);
            row[i * 2 + 1] = static_cast<png_byte>(p[i]);
        }
    });
}

bool WritePngRgba16(const std::string& path, int32_t width, int32_t height, const std::vector<uint16_t>& rgba,
                    std::string* error) {
    std::string reason;
    return ReplaceFile(path, [&](FILE* f) { return WritePngRgba16(f, width, height, rgba); },
                       error != nullptr ? error : &reason);
}

}  // namespace vhost
