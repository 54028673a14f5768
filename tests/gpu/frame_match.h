// One scene rendered as a user renders it (`vorel render`, through the
// simulated host) on the processor and as GPU frames, with what each road
// shades with: the processor's settings record as the host's pixel iteration
// gets it, and the record the main GPU kernel unpacks from its parameters,
// each with the planes it reads. Each road runs in a child process of its
// own, as each `vorel render` is a process of its own; the child writes what
// it saw to a file that the test reads back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/render_settings.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/device_state.h"
#include "gpu/kernels/embedded_ptx.h"
#include "gpu/kernels/main_kernel_settings.h"
#include "gpu/launch/main_render.h"
#include "host/host.h"
#include "host/host_iterate.h"
#include "host/host_png.h"
#include "host/render_command.h"
#include "render/gpu_stage_ops.h"

extern "C" PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EffectMainAdj(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EffectMainLink(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace frame_match {

enum class Road { kProcessor, kCuda, kDirectX };

// The roads this build renders on: the processor and DirectX, and CUDA
// where the build embeds the kernels' module.
inline std::vector<Road> BuiltRoads() {
    std::vector<Road> roads{Road::kProcessor, Road::kDirectX};
    if (!EmbeddedPtx().empty()) roads.push_back(Road::kCuda);
    return roads;
}

inline const char* RoadName(Road r) {
    switch (r) {
        case Road::kProcessor: return "processor";
        case Road::kCuda: return "cuda";
        case Road::kDirectX: return "directx";
    }
    return "?";
}

// A settings record as one road shades with it: its values (with the field
// stage's hand-over record, which the GPU kernel does not unpack: the GPU
// road's is the launch's), and copies of the planes it points at (its
// pointers are not to be followed).
struct Shading {
    RenderSettings rs{};
    std::vector<float> field, unblurred, caustics, shadow, pyramid;
};

// Copies count floats from where a road keeps them.
using PlaneReader = bool (*)(std::vector<float>* out, const float* at, size_t count);

inline bool ReadHostPlane(std::vector<float>* out, const float* at, size_t count) {
    out->clear();
    if (at == nullptr || count == 0) return true;
    out->assign(at, at + count);
    return true;
}

inline bool ReadDevicePlane(std::vector<float>* out, const float* at, size_t count) {
    out->clear();
    if (at == nullptr || count == 0) return true;
    out->resize(count);
    return g_cudaTable.cuMemcpyDtoH(out->data(), reinterpret_cast<CUdeviceptr>(at), count * sizeof(float)) ==
           CUDA_SUCCESS;
}

inline size_t Area(int64_t w, int64_t h, int64_t per = 1) { return w > 0 && h > 0 ? size_t(w * h * per) : 0; }

inline Shading Snapshot(const RenderSettings& rs, PlaneReader read) {
    Shading s;
    s.rs = rs;
    const size_t fieldCount = Area(rs.fieldWidth, rs.fieldHeight);
    read(&s.field, rs.distField, fieldCount);
    read(&s.unblurred, rs.unblurredField, fieldCount);
    read(&s.caustics, rs.causticsField, Area(rs.causticsFieldW, rs.causticsFieldH));
    read(&s.shadow, rs.shadowAlpha, Area(rs.shadowAlphaW, rs.shadowAlphaH));
    read(&s.pyramid, rs.bgPyramid, Area(rs.bgPyramidW, rs.bgPyramidH, 4 * int64_t{rs.bgPyramidLevels}));
    return s;
}

// The file of one frame of a render to `png` of `frames` frames.
inline std::string FramePng(const std::string& png, int frames, int frame) {
    return frames > 1 ? vhost::FrameFileName(png, frame) : png;
}

// What the child saw, in the order it saw it.
inline std::vector<Shading> g_seen;
inline GpuDeviceState* g_launchState = nullptr;
inline PFN_cuLaunchKernel g_launch = nullptr;
inline FieldHandover g_handover{};  // the record the GPU road handed the launch

inline void WatchIteration(void* refcon) { g_seen.push_back(Snapshot(*static_cast<RenderSettings*>(refcon), ReadHostPlane)); }

inline CUresult WatchLaunch(CUfunction f, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                            unsigned int by, unsigned int bz, unsigned int shared, CUstream stream, void** params,
                            void** extra) {
    if (g_launchState != nullptr && f == reinterpret_cast<CUfunction>(g_launchState->mainKernel) && params != nullptr) {
        MainKernelArgs k{};
#define VOREL_TAKE_ARG(position, letter, name, source) std::memcpy(&k.name, params[position], sizeof k.name);
        VOREL_MAIN_KERNEL_PARAMS(VOREL_TAKE_ARG)
#undef VOREL_TAKE_ARG
        MainKernelWorlds worlds;
        RenderSettings rs;
        MainKernelSettings(k, &worlds, &rs);
        rs.handover = g_handover;
        g_cudaTable.cuStreamSynchronize(stream);
        g_seen.push_back(Snapshot(rs, ReadDevicePlane));
    }
    return g_launch(f, gx, gy, gz, bx, by, bz, shared, stream, params, extra);
}

inline int32_t WatchMainRender(GpuDeviceState* state, CUstream stream, const GpuRenderArgs* args) {
    g_launchState = state;
    g_handover = args != nullptr ? args->handover : FieldHandover{};
    g_launch = g_cudaTable.cuLaunchKernel;
    g_cudaTable.cuLaunchKernel = WatchLaunch;
    const int32_t rendered = LaunchMainRender(state, stream, args);
    g_cudaTable.cuLaunchKernel = g_launch;
    g_launchState = nullptr;
    return rendered;
}

inline void WriteVector(FILE* f, const std::vector<float>& v) {
    const uint64_t n = v.size();
    std::fwrite(&n, sizeof n, 1, f);
    if (n != 0) std::fwrite(v.data(), sizeof(float), n, f);
}

inline bool ReadVector(FILE* f, std::vector<float>* v) {
    uint64_t n = 0;
    if (std::fread(&n, sizeof n, 1, f) != 1 || n > (uint64_t{1} << 32)) return false;
    v->resize(n);
    return n == 0 || std::fread(v->data(), sizeof(float), n, f) == n;
}

// What a caller does in the child around the render, with the child's host
// and the PNG's path: before it (after the library is loaded) and after it.
struct ChildHooks {
    void (*before)(vhost::Host& host, const std::string& png);
    void (*after)(vhost::Host& host, const std::string& png);
};

// Renders the scene on one road in a child process: the PNG at `png`, and
// what the road shaded with into `seen`. False with the reason in *error.
// frames > 1 renders frames 0 .. frames - 1 one after the other on the same
// device, as a numbered sequence (FramePng names its files); downsample > 1
// renders at that reduced Resolution.
inline bool RenderOnRoad(Road road, const std::string& scene, int bpc, const std::string& png,
                         std::vector<Shading>* seen, std::string* error, const ChildHooks* hooks = nullptr,
                         int frames = 1, int downsample = 1) {
    const std::string record = png + ".seen";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        *error = "fork failed";
        return false;
    }
    if (child == 0) {
        vhost::Host host;
        std::string why;
        if (!host.LoadLinked(VOREL_PLUGIN_FILE,
                             {{"EffectMain", EffectMain}, {"EffectMainAdj", EffectMainAdj},
                              {"EffectMainLink", EffectMainLink}},
                             &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            _exit(3);
        }
        vhost::RenderOptions o;
        o.scenePath = scene;
        o.output = png;
        o.bpc = bpc;
        o.pngBits = bpc == 8 ? 8 : 16;
        o.downsample = downsample;
        if (road == Road::kCuda) {
            host.MapCudaDriver(VOREL_CUDA_DRIVER_FILE);
            o.gpu = PF_GPU_Framework_CUDA;
        } else if (road == Road::kDirectX) {
            o.gpu = PF_GPU_Framework_DIRECTX;
        }
        if (frames > 1) o.sequence = true, o.lastFrame = frames - 1;
        if (hooks != nullptr && hooks->before != nullptr) hooks->before(host, png);
        vhost::SetIterateWatcher(WatchIteration);
        g_gpuStageOps.mainRender = WatchMainRender;
        const int code = vhost::RunRender(host, o);
        vhost::SetIterateWatcher(nullptr);
        if (hooks != nullptr && hooks->after != nullptr) hooks->after(host, png);
        FILE* f = std::fopen(record.c_str(), "wb");
        if (f == nullptr) _exit(4);
        const uint64_t n = g_seen.size();
        std::fwrite(&n, sizeof n, 1, f);
        for (const Shading& s : g_seen) {
            std::fwrite(&s.rs, sizeof s.rs, 1, f);
            for (const std::vector<float>* v : {&s.field, &s.unblurred, &s.caustics, &s.shadow, &s.pyramid})
                WriteVector(f, *v);
        }
        std::fclose(f);
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = std::string(RoadName(road)) + " render ended with status " + std::to_string(status);
        return false;
    }
    FILE* f = std::fopen(record.c_str(), "rb");
    if (f == nullptr) {
        *error = "no record of the " + std::string(RoadName(road)) + " render";
        return false;
    }
    uint64_t n = 0;
    bool ok = std::fread(&n, sizeof n, 1, f) == 1 && n < 64;
    seen->assign(ok ? n : 0, Shading{});
    for (Shading& s : *seen) {
        ok = ok && std::fread(&s.rs, sizeof s.rs, 1, f) == 1;
        for (std::vector<float>* v : {&s.field, &s.unblurred, &s.caustics, &s.shadow, &s.pyramid})
            ok = ok && ReadVector(f, v);
    }
    std::fclose(f);
    std::remove(record.c_str());
    if (!ok) *error = "a damaged record of the " + std::string(RoadName(road)) + " render";
    return ok;
}

// A folder of the test's own under the system's temp folder, named by the
// stem and the process, made empty.
inline std::filesystem::path FreshFolder(const std::string& stem) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The scene's JSON text written into dir and rendered there on one road at 8
// bits and the composition's downsample: the frame's pixels, which must read
// back at width x height, and what the road shaded with. False with the
// reason in *error.
inline bool RenderSceneText(Road road, const std::filesystem::path& dir, const std::string& json, int32_t width,
                            int32_t height, std::vector<PF_Pixel8>* px, std::vector<Shading>* seen,
                            std::string* error, int downsample = 1) {
    const std::filesystem::path scene = dir / "scene.json", png = dir / "frame.png";
    if (!(std::ofstream(scene) << json)) {
        *error = "cannot write " + scene.string();
        return false;
    }
    if (!RenderOnRoad(road, scene.string(), 8, png.string(), seen, error, nullptr, 1, downsample)) return false;
    int32_t w = 0, h = 0;
    if (vhost::ReadPngArgb8(png.string(), &w, &h, px) && w == width && h == height) return true;
    *error = "the frame does not read back at " + std::to_string(width) + " x " + std::to_string(height);
    return false;
}

// A rounded rectangle (ring: with a hole) of w x h pixels in a layer 8 pixels
// larger, anti-aliased; the glass most scenes of the GPU tables use.
inline void WriteShape(const std::filesystem::path& path, int w, int h, bool ring) {
    const int pw = w + 8, ph = h + 8;
    std::vector<PF_Pixel8> px(size_t(pw) * size_t(ph));
    const double r = std::min(w, h) * 0.3, cx = pw / 2.0, cy = ph / 2.0;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const double qx = std::max(std::fabs(x + 0.5 - cx) - (w / 2.0 - r), 0.0);
            const double qy = std::max(std::fabs(y + 0.5 - cy) - (h / 2.0 - r), 0.0);
            double a = std::clamp(r - std::hypot(qx, qy) + 0.5, 0.0, 1.0);
            if (ring) a *= std::clamp(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - std::min(w, h) * 0.22 + 0.5, 0.0, 1.0);
            px[size_t(y) * size_t(pw) + size_t(x)] = PF_Pixel8{static_cast<uint8_t>(std::lround(a * 255)), 255, 255, 255};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), pw, ph, px));
}

// A hash of a lattice point in [0, 1], the same on every machine.
inline double LatticeHash(int64_t x, int64_t y, uint32_t seed) {
    uint32_t n = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2147483647u;
    n = (n ^ (n >> 13)) * 1274126177u;
    return double((n ^ (n >> 16)) & 0xffffu) / 65535.0;
}

// Value noise in [0, 1]: the lattice hashes of cells `cell` pixels wide,
// blended smoothly between them.
inline double ValueNoise(double x, double y, double cell, uint32_t seed) {
    const double gx = x / cell, gy = y / cell, x0 = std::floor(gx), y0 = std::floor(gy);
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = ease(gx - x0), fy = ease(gy - y0);
    const int64_t ix = int64_t(x0), iy = int64_t(y0);
    const double a = LatticeHash(ix, iy, seed), b = LatticeHash(ix + 1, iy, seed);
    const double c = LatticeHash(ix, iy + 1, seed), d = LatticeHash(ix + 1, iy + 1, seed);
    const double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// A leaf cut from a photo, as a user brings one: w x h pixels in a layer 80
// and 60 pixels larger. Its alpha is nowhere 1: 0.71 to 0.93 over a textured
// inside, a lighter vein along its axis, and a noisy edge 2 pixels wide.
inline void WriteLeaf(const std::filesystem::path& path, int w, int h) {
    const int pw = w + 80, ph = h + 60;
    const double cx = pw / 2.0, cy = ph / 2.0, rx = w / 2.0, ry = h / 2.0;
    std::vector<PF_Pixel8> px(size_t(pw) * size_t(ph));
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
            // An ellipse pinched to a point at either end of its axis.
            const double r = std::hypot(u, v / (1 - 0.35 * u * u));
            const double edge = (LatticeHash(x, y, 7) - 0.5) * 1.2 + (ValueNoise(x, y, 6, 3) - 0.5) * 1.5;
            const double cover = std::clamp(((1 - r) * std::min(rx, ry) + edge) / 2.0, 0.0, 1.0);
            const double texture =
                0.55 * ValueNoise(x, y, 9, 1) + 0.3 * ValueNoise(x, y, 3, 2) + 0.15 * LatticeHash(x, y, 5);
            const double vein = std::fabs(u) < 0.9 ? std::exp(-std::pow(v * ry / 2.0, 2)) : 0.0;
            const double a = 0.71 + 0.22 * texture;
            const double alpha = cover * (a + (0.92 - a) * vein);
            px[size_t(y) * size_t(pw) + size_t(x)] =
                PF_Pixel8{static_cast<uint8_t>(std::lround(alpha * 255)), static_cast<uint8_t>(40 + 50 * vein),
                          static_cast<uint8_t>(std::min(255.0, 90 + 60 * texture + 100 * vein)),
                          static_cast<uint8_t>(30 + 40 * vein)};
        }
    ASSERT_TRUE(vhost::WritePngArgb8(path.string(), pw, ph, px));
}

// Paper ruled with thin ink lines, upright every 9 pixels and slanted every
// 13: a glass that bends it shows each line's path, and a glass that breaks
// up shows ragged pieces of them.
inline std::vector<PF_Pixel8> InkLines(int w, int h) {
    std::vector<PF_Pixel8> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] =
                x % 9 == 0 || (x + y) % 13 == 0 ? PF_Pixel8{255, 30, 30, 45} : PF_Pixel8{255, 245, 240, 228};
    return px;
}

}  // namespace frame_match
