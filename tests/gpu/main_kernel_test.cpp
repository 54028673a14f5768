// The main glass kernel against the processor shading. One small scene (a
// glass disc over a coloured background, an environment map, the disc's
// distance field and a caustics plane) is shaded by the host iteration's pixel
// functions over float worlds, and by VorelKernelCUDA on the CUDA driver
// stand-in and on the Direct3D 12 emulation, for every distortion mode and the
// looks that switch stages on. The kernel's parameters are filled from the same
// settings as a launch fills them (one 4- or 8-byte value per parameter).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/map_offset_fixed.h"
#include "common/render_settings.h"
#include "common/settings_angles.h"
#include "fields/dome_inflate.h"
#include "gpu/cuda/driver_table.h"
#include "gpu/kernels/embedded_ptx.h"
#include "gpu/kernels/main_kernel_params.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"
#include "shading/kernel_entry_points.h"
#include "shading/studio_environment.h"
#include "tests/shading/test_worlds.h"

namespace {

const CudaDriverTable& T() { return g_cudaTable; }

#define VOREL_ARG_POSITION(position, letter, name, source) kArg_##name = position,
enum MainArg : int { VOREL_MAIN_KERNEL_PARAMS(VOREL_ARG_POSITION) kMainArgCount };
#undef VOREL_ARG_POSITION
static_assert(kMainArgCount == 266);

constexpr int kOutW = 40, kOutH = 36;  // output, larger than the glass
constexpr int kGlassOffX = 3, kGlassOffY = 2;
constexpr int kGlass = 32;  // glass world, square
constexpr double kRadius = 12.0;

struct Scene {
    TestWorld glass, background, environment;
    std::vector<float> field, caustics;
    int causticsPad = 4;
    RenderSettings rs{};
};

double Coverage(double x, double y) {
    const double c = (kGlass - 1) * 0.5;
    return Clamp01(kRadius - std::hypot(x - c, y - c) + 0.5);
}

// The largest distance of the field as the processor's field builder pairs it
// with the dome inflate: inflate = max(4, D x (0.22 smoothness + 0.92)).
// The field's largest distance is a float, and the inflate is made from it.
void SetLargestDistance(RenderSettings& rs) {
    rs.maxD = static_cast<float>(std::max(4.0, rs.domeInflate / (0.22 * rs.smoothness + 0.92)));
    rs.domeInflate = DomeInflateFor(rs.maxD, rs.smoothness);
}

// The settings as the render fills them for a glass of this size, with values
// a slider, a colour control or a float field gives.
Scene MakeScene() {
    Scene s;
    s.glass = MakeTestWorld(kPixelArgbFloat, kGlass, kGlass, [](int x, int y) {
        return RefPixel{Coverage(x, y), 0.25 + 0.5 * x / kGlass, 0.5, 0.75 - 0.5 * y / kGlass};
    });
    s.background = MakeTestWorld(kPixelArgbFloat, 64, 48, [](int x, int y) {
        return RefPixel{1.0, 0.5 + 0.5 * std::sin(x * 0.4), 0.5 + 0.5 * std::cos(y * 0.3),
                        ((x / 4 + y / 4) % 2) ? 0.875 : 0.125};
    });
    s.environment = MakeTestWorld(kPixelArgbFloat, 32, 16, [](int x, int y) {
        return RefPixel{1.0, x / 32.0, y / 16.0, 0.5};
    });
    const double c = (kGlass - 1) * 0.5;
    s.field.resize(kGlass * kGlass);
    for (int y = 0; y < kGlass; ++y)
        for (int x = 0; x < kGlass; ++x)
            s.field[y * kGlass + x] =
                static_cast<float>(std::fmax(0.0, kRadius - std::hypot(x - c, y - c)));
    const int cw = kGlass + 2 * s.causticsPad;
    s.caustics.resize(cw * cw);
    for (int y = 0; y < cw; ++y)
        for (int x = 0; x < cw; ++x)
            s.caustics[y * cw + x] =
                static_cast<float>(Clamp01(0.5 + 0.5 * std::sin(0.3 * x) * std::cos(0.2 * y)));

    RenderSettings& rs = s.rs;
    rs.glassWorld = &s.glass.world;
    rs.glassFormat = kPixelArgbFloat;
    rs.backgroundWorld = &s.background.world;
    rs.backgroundFormat = kPixelArgbFloat;
    rs.envWorld = nullptr;
    rs.envFormat = kPixelUnsupported;
    rs.bumpFormat = kPixelUnsupported;
    rs.glassWidth = rs.glassHeight = kGlass;
    rs.glassOffsetX = kGlassOffX;
    rs.glassOffsetY = kGlassOffY;
    rs.outputWidth = kOutW;
    rs.outputHeight = kOutH;
    rs.bgOffsetX = 5.0;
    rs.bgOffsetY = 3.0;
    rs.refractionIndex = 1.5;
    rs.thickness = 0.5;
    rs.smoothness = 0.75;
    rs.qualityFactor = 1.0;
    rs.lightAngleDeg = 0.0;  // straight up: its sine and cosine are exact in a float too
    rs.lightSin = 0.0;
    rs.lightNegCos = -1.0;
    rs.specular = 50.0;
    rs.specularBlur = 25.0;
    rs.fresnelIntensity = 0.5;
    rs.fresnelWidth = 0.5;
    rs.pxs = 1.0;
    rs.shapeCx = rs.shapeCy = rs.lensCenterX = rs.lensCenterY = c;
    rs.halfW = rs.halfH = rs.lensHalfW = rs.lensHalfH = kRadius;
    rs.edgeRoundnessMode = 1;
    rs.fineDetailSize = 1.0;
    rs.fineDetailRoundness = 1.0;
    rs.facetSize = 1.0;
    rs.facetEdge = 0.5;
    rs.facetSeed = 3.0;
    rs.causticsSize = 1.0;
    rs.causticsMode = 5;
    rs.marble = 1;
    rs.studioLight = 2;
    rs.studioRefl = 0.5;
    rs.envSize = 1.0;
    rs.studioContrast = 1.0;
    rs.studioBrightness = 1.0;
    rs.edgeBandBase = 8.0;
    rs.specularColorMode = 1;
    rs.specularColor[0] = rs.specularColor[1] = rs.specularColor[2] = 1.0;
    // Colours are bytes over 255, as the colour controls give them.
    rs.shadowColor[0] = 32 / 255.0;
    rs.shadowColor[1] = 64 / 255.0;
    rs.shadowColor[2] = 96 / 255.0;
    rs.causticsColor[0] = rs.causticsColor[1] = rs.causticsColor[2] = 1.0;
    rs.innerLightColor[0] = 1.0;
    rs.innerLightColor[1] = 191 / 255.0;
    rs.innerLightColor[2] = 128 / 255.0;
    rs.outlineColor[0] = 1.0;
    rs.outlineColor[1] = 128 / 255.0;
    rs.outlineColor[2] = 64 / 255.0;
    rs.outlineSoftness = 1.0;
    rs.outlineLightNegCos = -1.0;
    // The distance field, its dome inflate and the largest distance the
    // inflate was made from.
    rs.distField = s.field.data();
    rs.fieldWidth = rs.fieldHeight = kGlass;
    rs.domeInflate = kRadius;
    SetLargestDistance(rs);
    return s;
}

// A look: what it switches on in the settings.
struct Look {
    const char* name;
    void (*apply)(Scene&);
};

const Look kLooks[] = {
    {"plain", [](Scene&) {}},
    {"dispersion", [](Scene& s) { s.rs.chromaticAberration = 120.0; }},
    {"prism", [](Scene& s) { s.rs.prism = 0.75; }},
    {"frost",
     [](Scene& s) {
         s.rs.roughness = 0.5;
         s.rs.glassBlur = 0.25;
     }},
    {"reflections",
     [](Scene& s) {
         s.rs.envWorld = &s.environment.world;
         s.rs.envFormat = kPixelArgbFloat;
         s.rs.envReflection = 0.5;
         s.rs.reflectionBlur = 10.0;
         // Placed by the output's origin, an offset with the pad of cut
         // edges in it and the environment layer's offset.
         s.rs.outputOriginX = -16;
         s.rs.outputOriginY = 7;
         s.rs.cutPad = 40;
         s.rs.envOffsetX = 40 + 5.5;
         s.rs.envOffsetY = 40 - 3;
         s.rs.envLayerOffsetX = -0.0423;
         s.rs.envLayerOffsetY = 0.0426;
     }},
    {"studio",
     [](Scene& s) {
         s.rs.studioRefl = 1.0;
         s.rs.studioLight = 1;
     }},
    {"shadow",
     [](Scene& s) {
         s.rs.dropShadow = 0.75;
         s.rs.shadowDistance = 4.0;
         s.rs.shadowSpread = 0.25;
     }},
    {"caustics",
     [](Scene& s) {
         s.rs.causticsIntensity = 0.75;
         s.rs.causticsField = s.caustics.data();
         s.rs.causticsFieldW = s.rs.causticsFieldH = kGlass + 2 * s.causticsPad;
         s.rs.causticsFieldPad = s.causticsPad;
     }},
    {"outline",
     [](Scene& s) {
         s.rs.outlineWidth = 3.0;
         s.rs.outlineOpacity = 0.75;
         s.rs.outlineLight = 0.5;
     }},
    {"inner light",
     [](Scene& s) {
         s.rs.innerLight = 0.5;
         s.rs.innerShadow = 0.5;
         s.rs.glassTint = 0.5;
     }},
    {"bump",
     [](Scene& s) {
         s.rs.bumpMode = 3;
         s.rs.bumpStrength = 0.5;
         s.rs.bumpScale = 8.0;
     }},
};

// The studio maps the launch uploads for each Studio Light.
const uint8_t* StudioMap(int32_t studioLight) {
    RenderSettings rs{};
    rs.studioLight = studioLight;
    return StudioMapOf(rs);
}

// The processor road: the host iteration's pixel function over every output
// pixel, its input the glass pixel under it (zero off the glass), stored as
// float pixels. Returned as B, G, R, A per pixel, the kernel's order.
std::vector<float> ShadeOnProcessor(const RenderSettings& rs) {
    std::vector<float> out(4 * kOutW * kOutH);
    for (int y = 0; y < kOutH; ++y) {
        for (int x = 0; x < kOutW; ++x) {
            PF_PixelFloat in{}, px{};
            const int gx = x - kGlassOffX, gy = y - kGlassOffY;
            if (gx >= 0 && gy >= 0 && gx < kGlass && gy < kGlass)
                std::memcpy(&in,
                            static_cast<const uint8_t*>(rs.glassWorld->data) +
                                gy * rs.glassWorld->rowbytes + 16 * gx,
                            sizeof in);
            void* refcon = const_cast<RenderSettings*>(&rs);
            EXPECT_EQ(rs.distortMode == 1 ? IterLiquidFloat(refcon, x, y, &in, &px)
                                          : IterLocalLensFloat(refcon, x, y, &in, &px),
                      PF_Err_NONE);
            float* o = &out[4 * (y * kOutW + x)];
            o[0] = px.blue;
            o[1] = px.green;
            o[2] = px.red;
            o[3] = px.alpha;
        }
    }
    return out;
}

// A float world as a float4 B G R A image, pitch = width.
std::vector<float> Bgra(const TestWorld& w) {
    std::vector<float> v;
    if (w.world.data == nullptr) return v;
    for (int y = 0; y < w.world.height; ++y)
        for (int x = 0; x < w.world.width; ++x) {
            const RefPixel& p = w.At(x, y);
            for (double c : {p.b, p.g, p.r, p.a}) v.push_back(static_cast<float>(c));
        }
    return v;
}

// The kernel's parameters, one 8-byte slot each, from the settings: the
// values of the parameter block for a frame without supersampling.
struct MainArgs {
    std::array<uint64_t, kMainArgCount> slot{};
    std::array<void*, kMainArgCount> params{};
    MainArgs() {
        for (int j = 0; j < kMainArgCount; ++j) params[j] = &slot[j];
    }
    void I(int j, int32_t v) { std::memcpy(&slot[j], &v, 4); }
    void F(int j, double v) {
        const float f = static_cast<float>(v);
        std::memcpy(&slot[j], &f, 4);
    }
    void P(int j, CUdeviceptr p) { slot[j] = p; }
};

struct DeviceImages {
    CUdeviceptr glass, background, environment, output, dome, caustics, studio;
};

MainArgs FillArgs(const RenderSettings& rs, const DeviceImages& d, int bgW, int bgH, int envW,
                  int envH) {
    MainArgs a;
    const bool bg = rs.backgroundWorld != nullptr, env = rs.envWorld != nullptr;
    a.P(kArg_glass, d.glass);
    a.P(kArg_background, bg ? d.background : d.glass);
    a.P(kArg_environment, env ? d.environment : d.glass);
    a.P(kArg_output, d.output);
    a.I(kArg_glassPitch, kGlass);
    a.I(kArg_bgPitch, bg ? bgW : kGlass);
    a.I(kArg_envPitch, env ? envW : kGlass);
    a.I(kArg_outPitch, kOutW);
    a.I(kArg_outW, rs.outputWidth);
    a.I(kArg_outH, rs.outputHeight);
    a.I(kArg_glassOffsetX, rs.glassOffsetX);
    a.I(kArg_glassOffsetY, rs.glassOffsetY);
    a.I(kArg_glassW, rs.glassWidth);
    a.I(kArg_glassH, rs.glassHeight);
    a.I(kArg_bgW, bg ? bgW : 0);
    a.I(kArg_bgH, bg ? bgH : 0);
    a.I(kArg_envW, env ? envW : 0);
    a.I(kArg_envH, env ? envH : 0);
    a.F(kArg_refractionIndex, rs.refractionIndex);
    a.F(kArg_thickness, rs.thickness);
    a.F(kArg_smoothness, rs.smoothness);
    a.F(kArg_envReflection, rs.envReflection);
    a.F(kArg_reflectionBlur, rs.reflectionBlur);
    a.F(kArg_specular, rs.specular);
    a.F(kArg_specularBlur, rs.specularBlur / 100.0);
    a.F(kArg_chromaticAberration, rs.chromaticAberration);
    a.F(kArg_roughness, rs.roughness);
    a.F(kArg_lightAngle, rs.lightAngleDeg * 3.14159265358979323846 / 180.0);
    a.F(kArg_dropShadow, rs.dropShadow);
    a.F(kArg_shadowSpread, rs.shadowSpread);
    a.F(kArg_glassTint, rs.glassTint);
    a.F(kArg_shadowDistance, rs.shadowDistance);
    a.F(kArg_causticsIntensity, rs.causticsIntensity);
    a.F(kArg_causticsSize, rs.causticsSize);
    a.F(kArg_innerShadow, rs.innerShadow);
    a.F(kArg_innerShadowSpread, rs.innerShadowSpread);
    a.F(kArg_fresnelIntensity, rs.fresnelIntensity);
    a.F(kArg_fresnelBlur, rs.fresnelBlur);
    a.F(kArg_envRotationDeg, rs.envRotationDeg);
    a.F(kArg_bgOffsetX, rs.bgOffsetX);
    a.F(kArg_bgOffsetY, rs.bgOffsetY);
    a.I(kArg_hasBackground, bg ? 1 : 0);
    a.I(kArg_hasEnvironment, env ? 1 : 0);
    a.I(kArg_marble, rs.marble);
    a.I(kArg_bumpMode, rs.bumpMode);
    a.F(kArg_bumpStrength, rs.bumpStrength);
    a.I(kArg_distortMode, rs.distortMode);
    a.I(kArg_flipX, rs.flipX);
    a.I(kArg_flipY, rs.flipY);
    a.P(kArg_dome, d.dome);
    a.I(kArg_domeW, rs.fieldWidth);
    a.I(kArg_domeH, rs.fieldHeight);
    a.F(kArg_domeInflate, rs.domeInflate);
    a.P(kArg_caustics, rs.causticsField != nullptr ? d.caustics : 0);
    a.I(kArg_causticsW, rs.causticsFieldW);
    a.I(kArg_causticsH, rs.causticsFieldH);
    a.I(kArg_causticsPad, rs.causticsFieldPad);
    a.F(kArg_clarity, rs.clarity);
    a.F(kArg_edgeDarkness, rs.edgeDarkness);
    a.F(kArg_prism, rs.prism);
    a.F(kArg_glassBlur, rs.glassBlur);
    a.F(kArg_shapeCx, rs.shapeCx);
    a.F(kArg_shapeCy, rs.shapeCy);
    a.F(kArg_halfW, rs.halfW);
    a.F(kArg_halfH, rs.halfH);
    a.P(kArg_studioMap, d.studio);
    a.I(kArg_studioW, 1024);
    a.I(kArg_studioH, 512);
    a.F(kArg_studioPanU, rs.studioPanU);
    a.F(kArg_studioPanV, rs.studioPanV);
    a.F(kArg_envOffsetX, rs.envOffsetX - (rs.envFlat == 1 ? 0.0 : rs.cutPad));
    a.F(kArg_envOffsetY, rs.envOffsetY - (rs.envFlat == 1 ? 0.0 : rs.cutPad));
    a.I(kArg_outputOriginX, rs.outputOriginX);
    a.I(kArg_outputOriginY, rs.outputOriginY);
    a.F(kArg_cutPad, rs.cutPad);
    a.I(kArg_envLayerOffsetXFixed, MapOffsetToFixed(rs.envLayerOffsetX));
    a.I(kArg_envLayerOffsetYFixed, MapOffsetToFixed(rs.envLayerOffsetY));
    a.F(kArg_refractionSmoothing, rs.refractionSmoothing);
    a.F(kArg_qualityFactor, rs.qualityFactor);
    a.F(kArg_pixelScale, rs.pxs);
    a.I(kArg_envFlat, rs.envFlat);
    a.F(kArg_envSize, rs.envSize);
    a.F(kArg_studioContrast, rs.studioContrast);
    a.F(kArg_studioBrightness, rs.studioBrightness);
    a.F(kArg_studioVariation, rs.studioVariation);
    a.F(kArg_studioBlur, rs.studioBlur);
    a.F(kArg_fresnelWidth, rs.fresnelWidth);
    a.F(kArg_facetRandom, rs.facetRandom);
    a.F(kArg_specularColorR, rs.specularColor[0]);
    a.F(kArg_specularColorG, rs.specularColor[1]);
    a.F(kArg_specularColorB, rs.specularColor[2]);
    a.F(kArg_shadowColorR, rs.shadowColor[0]);
    a.F(kArg_shadowColorG, rs.shadowColor[1]);
    a.F(kArg_shadowColorB, rs.shadowColor[2]);
    a.F(kArg_causticsColorR, rs.causticsColor[0]);
    a.F(kArg_causticsColorG, rs.causticsColor[1]);
    a.F(kArg_causticsColorB, rs.causticsColor[2]);
    a.F(kArg_bumpScale, rs.bumpScale);
    a.F(kArg_bumpEvolution, rs.bumpEvolution);
    a.F(kArg_facetSize, rs.facetSize);
    a.F(kArg_facetSeed, rs.facetSeed);
    a.I(kArg_studioOff, rs.studioOff);
    a.I(kArg_hostLowQuality, rs.hostLowQuality);
    a.F(kArg_studioRefl, rs.studioRefl);
    a.F(kArg_innerLight, rs.innerLight);
    a.F(kArg_facetEdge, rs.facetEdge);
    a.F(kArg_rimWrap, rs.rimWrap);
    a.F(kArg_worldLockScale,
        rs.worldLock != 0 && rs.worldLockScale > 0.01 ? rs.worldLockScale : 1.0);
    a.F(kArg_innerLightColorR, rs.innerLightColor[0]);
    a.F(kArg_innerLightColorG, rs.innerLightColor[1]);
    a.F(kArg_innerLightColorB, rs.innerLightColor[2]);
    a.I(kArg_bgMapOn, rs.bgMapOn);
    a.F(kArg_bgAffine1, rs.bgAffine[0]);
    a.F(kArg_bgAffine2, rs.bgAffine[1]);
    a.F(kArg_bgAffine3, rs.bgAffine[2]);
    a.F(kArg_bgAffine4, rs.bgAffine[3]);
    a.F(kArg_bgAffine5, rs.bgAffine[4]);
    a.F(kArg_bgAffine6, rs.bgAffine[5]);
    a.I(kArg_causticsMode, rs.causticsMode);
    a.I(kArg_specularColorMode, rs.specularColorMode);
    a.F(kArg_superInv, 1.0);
    a.F(kArg_layerRotation, rs.layerRotation);
    a.F(kArg_cachedField, rs.minHalf);
    a.F(kArg_refractionSharpen, rs.refractionSharpen);
    a.I(kArg_kernelMask, rs.maskMeasure | 0x30);
    a.F(kArg_outlineWidth, rs.outlineWidth * rs.pxs);
    a.F(kArg_outlineColorR, rs.outlineColor[0]);
    a.F(kArg_outlineColorG, rs.outlineColor[1]);
    a.F(kArg_outlineColorB, rs.outlineColor[2]);
    a.F(kArg_outlineOpacity, rs.outlineOpacity);
    a.F(kArg_outlineScene, rs.outlineScene);
    a.F(kArg_outlineLight, rs.outlineLight);
    a.F(kArg_outlineLightSin, rs.outlineLightSin);
    a.F(kArg_outlineLightNegCos, rs.outlineLightNegCos);
    a.F(kArg_outlineSoftness, rs.outlineSoftness * rs.pxs);
    a.I(kArg_edgeRoundnessMode, rs.edgeRoundnessMode);
    a.F(kArg_roundness, rs.roundness / 100.0);
    a.I(kArg_shadowPlaneW, 1);
    a.F(kArg_edgeRefractionIntensity, std::clamp(rs.edgeRefractionIntensity, 0.0, 4.0));
    a.F(kArg_polishedEdge, std::clamp(rs.polishedEdge, 0.0, 1.0));
    a.F(kArg_edgeRefractionBlur, std::clamp(rs.edgeRefractionBlur, 0.0, 1.0));
    a.F(kArg_curvedEdgeRefraction, rs.curvedEdgeRefraction);
    a.F(kArg_backdropDistance, rs.backdropDistance * rs.pxs);
    a.I(kArg_outlineFlags, rs.outlineFlags);
    a.F(kArg_edgeRefractionWidth, rs.edgeRefractionWidth * rs.pxs);
    a.F(kArg_fineDetailAmount, rs.fineDetailAmount);
    a.F(kArg_fineDetailSize, rs.fineDetailSize);
    a.F(kArg_fineDetailRoundness, rs.fineDetailRoundness);
    a.F(kArg_lensGridCell, 6.0);
    return a;
}

// VorelKernelCUDA over the scene through whatever the driver table is bound to.
std::vector<float> ShadeWithKernel(const Scene& s) {
    const RenderSettings& rs = s.rs;
    CUmodule module = nullptr;
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, EmbeddedPtx().data(), 0, nullptr, nullptr),
              CUDA_SUCCESS);
    std::vector<CUdeviceptr> buffers;
    auto upload = [&](const void* data, size_t bytes) {
        CUdeviceptr p = 0;
        EXPECT_EQ(T().cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        EXPECT_EQ(T().cuMemcpyHtoD(p, data, bytes), CUDA_SUCCESS);
        buffers.push_back(p);
        return p;
    };
    const std::vector<float> glass = Bgra(s.glass), bg = Bgra(s.background),
                             env = Bgra(s.environment);
    std::vector<float> out(4 * kOutW * kOutH, -1.0f);
    DeviceImages d{};
    d.glass = upload(glass.data(), glass.size() * 4);
    d.background = upload(bg.data(), bg.size() * 4);
    d.environment = upload(env.data(), env.size() * 4);
    d.output = upload(out.data(), out.size() * 4);
    d.dome = upload(s.field.data(), s.field.size() * 4);
    d.caustics = upload(s.caustics.data(), s.caustics.size() * 4);
    d.studio = upload(StudioMap(rs.studioLight), 1024 * 512);
    MainArgs args = FillArgs(rs, d, s.background.world.width, s.background.world.height,
                             s.environment.world.width, s.environment.world.height);
    CUfunction f = nullptr;
    EXPECT_EQ(T().cuModuleGetFunction(&f, module, "VorelKernelCUDA"), CUDA_SUCCESS);
    EXPECT_EQ(T().cuLaunchKernel(f, (kOutW + 15) / 16, (kOutH + 15) / 16, 1, 16, 16, 1, 0, nullptr,
                                 args.params.data(), nullptr),
              CUDA_SUCCESS);
    EXPECT_EQ(T().cuStreamSynchronize(nullptr), CUDA_SUCCESS);
    EXPECT_EQ(T().cuMemcpyDtoH(out.data(), d.output, out.size() * 4), CUDA_SUCCESS);
    for (CUdeviceptr p : buffers) EXPECT_EQ(T().cuMemFree(p), CUDA_SUCCESS);
    EXPECT_EQ(T().cuModuleUnload(module), CUDA_SUCCESS);
    return out;
}

// The largest per-channel difference from the processor's frame: the kernel
// shades in single precision (and from float parameters), which moves a
// channel by a few float steps of the many sums behind it, and a tap read
// far past the background's edge by its position's float step (about 1e-4
// of a pixel some 2000 pixels out) times the background's slope there. A
// twentieth of an 8-bit level; measured up to 1.0e-4 (Liquid Glass,
// dispersion 120, whose spectral taps reach 30 widths past the 64-pixel
// background), else 2.2e-5 (Liquid Glass, frost).
constexpr float kSinglePrecisionTolerance = 2e-4f;

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

struct Case {
    int32_t mode;
    const Look* look;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int32_t mode : {0, 1, 2, 3, 4})
        for (const Look& look : kLooks) cases.push_back({mode, &look});
    return cases;
}

// Binds the driver table to the CUDA driver stand-in (with a scratch folder
// for the DirectX log); the folder goes at the end.
class MainKernel : public ::testing::Test {
protected:
    void SetUp() override {
        if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
        dir_ = (std::filesystem::temp_directory_path() / "vorel_main_kernel_XXXXXX").string();
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        PlatformReset();
        PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
        CudaStandInReset();
        ASSERT_EQ(BindCudaDriver(), 1);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        EXPECT_EQ(BindCudaDriver(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

Scene SceneOf(const Case& c) {
    Scene s = MakeScene();
    s.rs.distortMode = c.mode;
    c.look->apply(s);
    return s;
}

// Settings the controls give (decimal slider values, byte colours, a field's
// float largest distance) give the processor's picture: the kernel runs the
// processor's pixel functions in single precision on float4 images, and both
// columns run the same code to the bit.
TEST_F(MainKernel, ShadesAsTheProcessorOnBothColumns) {
    const std::vector<Case> cases = AllCases();
    std::vector<std::vector<float>> processor, cuda;
    for (const Case& c : cases) processor.push_back(ShadeOnProcessor(SceneOf(c).rs));
    for (const Case& c : cases) cuda.push_back(ShadeWithKernel(SceneOf(c)));
    ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string what =
            "mode " + std::to_string(cases[i].mode) + ", " + cases[i].look->name;
        EXPECT_LE(LargestDifference(cuda[i], processor[i]), kSinglePrecisionTolerance) << what;
        EXPECT_EQ(ShadeWithKernel(SceneOf(cases[i])), cuda[i]) << what << " on DirectX";
        // Every look changes the picture of its mode, so its stages ran.
        if (cases[i].look != &kLooks[0]) {
            const size_t plain = i - static_cast<size_t>(cases[i].look - &kLooks[0]);
            EXPECT_GT(LargestDifference(processor[i], processor[plain]), 0.01f) << what;
        }
    }
}

// Settings a float does not hold: the launch's float parameters (an odd light
// angle, in radians, thickness, smoothness, offsets) keep the result as close.
TEST_F(MainKernel, FloatParametersStayWithinSinglePrecisionOfTheProcessor) {
    for (int32_t mode : {0, 1, 3}) {
        Scene s = MakeScene();
        s.rs.distortMode = mode;
        kLooks[1].apply(s);
        kLooks[6].apply(s);
        s.rs.lightAngleDeg = 37.0;
        s.rs.lightSin = std::sin(SettingsRadians(37.0));
        s.rs.lightNegCos = -std::cos(SettingsRadians(37.0));
        s.rs.thickness = 0.37;
        s.rs.smoothness = 0.81;
        SetLargestDistance(s.rs);
        s.rs.refractionIndex = 1.33;
        s.rs.bgOffsetX = 5.3;
        const float d = LargestDifference(ShadeWithKernel(s), ShadeOnProcessor(s.rs));
        EXPECT_LE(d, kSinglePrecisionTolerance) << "mode " << mode;
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", d);
        RecordProperty("largest_difference_mode_" + std::to_string(mode), text);
    }
}

}  // namespace
