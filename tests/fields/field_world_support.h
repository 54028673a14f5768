// Host-world helpers of the field tests: float and 8-bit worlds made from
// coverage images, and a private temp folder for the marker files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pf_effect.h"
#include "tests/fields/field_test_support.h"

namespace fieldtest {

// An ARGB float world (format 3) owning its pixels; a few bytes of row padding
// so readers must honour rowbytes.
struct FloatWorld {
    std::vector<unsigned char> bytes;
    PF_EffectWorld world{};
    FloatWorld(int w, int h, int padBytes = 16) {
        world.width = w;
        world.height = h;
        world.rowbytes = w * 16 + padBytes;
        bytes.assign(static_cast<size_t>(world.rowbytes) * h + 16, 0);
        world.data = bytes.data();
    }
    float* px(int x, int y) {
        return reinterpret_cast<float*>(bytes.data() + static_cast<size_t>(y) * world.rowbytes + x * 16);
    }
    void set(int x, int y, float a, float r = 0, float g = 0, float b = 0) {
        float v[4] = {a, r, g, b};
        std::memcpy(px(x, y), v, sizeof v);
    }
    static FloatWorld FromAlpha(const Image& img) {
        FloatWorld fw(img.w, img.h);
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x) fw.set(x, y, img.at(x, y), 0.5f, 0.5f, 0.5f);
        return fw;
    }
};

// TEMP, TMP and TMPDIR pointed at a fresh folder for the test process.
// The previous values come back at the end of the scope.
struct TempFolder {
    static constexpr const char* kNames[3] = {"TEMP", "TMP", "TMPDIR"};
    std::string path;
    std::string saved[3];
    bool had[3] = {false, false, false};
    TempFolder() {
        for (int k = 0; k < 3; ++k) {
            const char* v = getenv(kNames[k]);
            had[k] = v != nullptr;
            if (had[k]) saved[k] = v;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel-fields-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        for (const char* name : kNames) setenv(name, path.c_str(), 1);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        for (int k = 0; k < 3; ++k) {
            if (had[k]) {
                setenv(kNames[k], saved[k].c_str(), 1);
            } else {
                unsetenv(kNames[k]);
            }
        }
    }
    void Touch(const char* name) const { std::ofstream(path + "/" + name) << ""; }
};

}  // namespace fieldtest
