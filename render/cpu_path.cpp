/*
 * Drives one processor-rendered frame, from checking the glass's layout to freeing the planes
 * built for it. The entry point clears the output, resets part of the settings record and picks a
 * route. The direct route settles the side worlds' formats, builds the fields and the background
 * pyramid, converts the glass if its depth differs from the output's, and iterates. The BGRA route
 * does the same work on temporary ARGB copies, without a pyramid, and swaps the result back. Both
 * share the settings record, which carries the planes to the kernels, so those must stay alive
 * until the iteration returns.
 */
#include "render/cpu_path.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/pixel_format.h"
#include "fields/bg_pyramid.h"
#include "fields/scratch_planes.h"
#include "fields/edge_contact.h"
#include "fields/field_alloc.h"
#include "fields/shape_field_builder.h"
#include "render/cpu_worlds.h"
#include "render/thread_world_cache.h"
#include "shading/kernel_entry_points.h"
#include "shading/stage_diagnostics.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

std::atomic<bool> g_bufNoteWritten{false};

void ProfLine(const char* format, ...) VOREL_PRINTF_LIKE(1, 2);
void ProfLine(const char* format, ...) {
    // Longer text is cut to 767 characters and a terminator.
    char line[768];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ProfLog(line);
}

// Once per process: a note of the first frame's glass format.
void WriteBufferNote(PF_PixelFormat glassFormat) {
    bool expected = false;
    // The exchange lets one thread through even when several render at once. The flag is set
    // before the file is opened, so a failed open is not tried again.
    if (!g_bufNoteWritten.compare_exchange_strong(expected, true)) return;
    const char* dir = std::getenv("TEMP");
    if (dir == nullptr) dir = std::getenv("TMP");
    char path[1024];
    if (dir == nullptr || dir[0] == '\0')
        std::snprintf(path, sizeof path, "Vorel_Buf.txt");
    else
        std::snprintf(path, sizeof path, "%s/Vorel_Buf.txt", dir);
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "VorelRunCpuPath glass_fmt=0x%08lx\nlog_path=%s\n", static_cast<unsigned long>(glassFormat),
                     path);
        std::fclose(f);
    }
}

// Clears whole rows by their byte stride, padding included, which makes it independent of the
// pixel format.
void ClearWorld(PF_EffectWorld* w) {
    if (w == nullptr || w->data == nullptr || w->height <= 0 || w->rowbytes <= 0) return;
    auto* row = static_cast<unsigned char*>(w->data);
    for (A_long y = 0; y < w->height; ++y)
        std::memset(row + static_cast<ptrdiff_t>(y) * w->rowbytes, 0, static_cast<size_t>(w->rowbytes));
}

bool HasSizeWithinLimit(const PF_EffectWorld* w) {
    return w != nullptr && w->width > 0 && w->height > 0 &&
           int64_t{w->width} * w->height <= kMaxTemporaryWorldPixels;
}

// Returns null for an empty hint, which the iterate suites take as the whole frame. Otherwise the
// result points into the caller's rectangle, which must outlive the iteration.
const PF_Rect* IterationArea(const PF_EffectWorld* out, PF_Rect* area) {
    *area = out->extent_hint;
    return area->right > area->left && area->bottom > area->top ? area : nullptr;
}

// The direct route never passes BGRA here, so the default stands for 8-bit ARGB.
int32_t GlassCodeOf(PF_PixelFormat f) {
    switch (f) {
        case PF_PixelFormat_ARGB64: return kPixelArgb16;
        case PF_PixelFormat_ARGB128: return kPixelArgbFloat;
        default: return kPixelArgb8;
    }
}

// Nulling the pointer keeps the settings record, which outlives the frame, from holding a freed
// plane.
void FreePlane(float** p) {
    FieldFree(*p);
    *p = nullptr;
}

// Called on both the normal and the exception exit. The presence of distField decides for
// extraField too, so the two must be built and dropped as a pair. The background pyramid is not
// freed here; the direct route does that itself.
void FreeScratchPlanes(RenderSettings* rs) {
    if (rs->distField != nullptr) {
        FreePlane(&rs->distField);
        FreePlane(&rs->extraField);
    }
    FreePlane(&rs->causticsField);
    ForgetCausticsPlane(rs);
    FreePlane(&rs->shadowAlpha);
    ForgetShadowPlane(rs);
    if (rs->unblurredField != nullptr) FreePlane(&rs->unblurredField);
}

void FreePyramid(RenderSettings* rs) {
    FreePlane(&rs->bgPyramid);
    ForgetBackgroundPyramid(rs);
}

// One of the three iterate suites by the source's format, with the kernel of
// the distortion mode.
PF_Err IterateFrame(PF_InData* in_data, AEGP_SuiteHandler* suites, PF_PixelFormat sourceFormat,
                    PF_EffectWorld* source, const PF_Rect* area, const PF_Point& origin, RenderSettings* rs,
                    PF_EffectWorld* output) {
    // The kernel must match the suite's pixel type, so both are picked from the source's format.
    // The output has to be of that same depth, which the callers arrange beforehand. The settings
    // record travels as the refcon, and the kernels reach everything but the source and output
    // pixels through it.
    const bool liquid = rs->distortMode == 1;
    switch (sourceFormat) {
        case PF_PixelFormat_ARGB64:
            return suites->Get<PF_iterate16Suite2>()->iterate_origin_non_clip_src(
                in_data, 0, output->height, source, area, &origin, rs, liquid ? IterLiquid16 : IterLocalLens16,
                output);
        case PF_PixelFormat_ARGB128:
            return suites->Get<PF_iterateFloatSuite2>()->iterate_origin_non_clip_src(
                in_data, 0, output->height, source, area, &origin, rs,
                liquid ? IterLiquidFloat : IterLocalLensFloat, output);
        default:
            return suites->Get<PF_Iterate8Suite2>()->iterate_origin_non_clip_src(
                in_data, 0, output->height, source, area, &origin, rs, liquid ? IterLiquid8 : IterLocalLens8,
                output);
    }
}

void ProfileFrame(const RenderSettings& rs, PF_PixelFormat glassFormat, const PF_EffectWorld* output,
                  double t0, double tDome, double tCut, double tShade) {
    // Runs before the entry point frees the planes, so distField still tells whether a field was
    // built.
    const double end = NowMs();
    ProfLine("CPUPATH dome=%.2f cut=%.2f shade=%.2f total=%.2f out=%dx%d bpc=%s mode=%d perShape=%d df=%d %dx%d",
             tDome, tCut, tShade, end - t0, static_cast<int>(output->width), static_cast<int>(output->height),
             glassFormat == PF_PixelFormat_ARGB128 ? "32" : glassFormat == PF_PixelFormat_ARGB64 ? "16" : "8",
             static_cast<int>(rs.distortMode), static_cast<int>(rs.perShape), rs.distField != nullptr ? 1 : 0,
             static_cast<int>(rs.fieldWidth), static_cast<int>(rs.fieldHeight));
    double c[kShadeMixSlots];
    for (int32_t i = 0; i < kShadeMixSlots; ++i) c[i] = static_cast<double>(ShadeMixTicks(i));
    // Slots 5 and 6 count in the total but are not printed, so the four percentages can add up to
    // less than 100. With a total of 200 ticks, 80 of them in slot 1 and a shading time of 50 ms,
    // refraction shows as 40% and 20 ms. The slot count must be at least 7 for these indices.
    const double S = c[0] + c[1] + c[2] + c[3] + c[5] + c[6];
    if (S > 1) {
        ProfLine("SHADEMIX dome=%.1f%%(%.0fms) refr=%.1f%%(%.0fms) beer=%.1f%%(%.0fms) fres=%.1f%%(%.0fms)",
                 100 * c[0] / S, tShade * c[0] / S, 100 * c[1] / S, tShade * c[1] / S, 100 * c[2] / S,
                 tShade * c[2] / S, 100 * c[3] / S, tShade * c[3] / S);
    } else {
        ProfLog("");
    }
    const PF_EffectWorld* bg = rs.backgroundWorld;
    // Origins of -9999 mark a frame without a background world.
    ProfLine("BGOFF t=%ld off=%.4f,%.4f mapOn=%d samp=%.4f TX=%.4f,%.4f bgO=%ld,%ld outO=%ld,%ld",
             static_cast<long>(std::time(nullptr)), rs.bgOffsetX, rs.bgOffsetY, static_cast<int>(rs.bgMapOn),
             rs.bgScale, rs.bgAffine[4], rs.bgAffine[5], bg != nullptr ? long{bg->origin_x} : -9999L,
             bg != nullptr ? long{bg->origin_y} : -9999L, long{rs.glassOffsetX}, long{rs.glassOffsetY});
}

// ARGB32, ARGB64 and ARGB128: the worlds are read from the record.
PF_Err DirectRoute(PF_InData* in_data, PF_OutData* out_data, AEGP_SuiteHandler* suites,
                   PF_PixelFormat glassFormat, PF_EffectWorld* glass, PF_EffectWorld* output, RenderSettings* rs,
                   const PF_Point& origin) {
    const bool prof = ProfilingOn();
    // The clock is read only while profiling; otherwise the times stay 0 and go unused.
    const double t0 = prof ? NowMs() : 0.0;
    rs->glassFormat = GlassCodeOf(glassFormat);
    // A background that is the glass itself takes over the glass's settled format instead of being
    // looked up. A separate one of unsupported layout is dropped, so later stages see no
    // background rather than pixels they cannot read.
    if (rs->backgroundWorld == glass) {
        rs->backgroundFormat = rs->glassFormat;
    } else if (rs->backgroundWorld == nullptr) {
        rs->backgroundFormat = 0;
    } else {
        rs->backgroundFormat = WorldPixelClass(in_data, out_data, rs->backgroundWorld);
        if (rs->backgroundFormat == kPixelUnsupported) rs->backgroundWorld = nullptr;
    }
    if (rs->envWorld != nullptr) {
        rs->envFormat = WorldPixelClass(in_data, out_data, rs->envWorld);
        if (rs->envFormat == kPixelUnsupported) rs->envWorld = nullptr;
    }
    rs->causticsMode = 5;
    // The sides the glass runs across go to the kernels with the field.
    const double t1 = prof ? NowMs() : 0.0;
    rs->maskMeasure = EdgeContactFlags(glass, rs->glassFormat);
    const double tCut = prof ? NowMs() - t1 : 0.0;
    BuildDomeCPU(rs, glass, nullptr);
    // The pyramid builder gets only the record, so the background world and its format have to be
    // settled above.
    BuildBackgroundBlurPyramid(rs);
    // This is the time since the start less the edge measurement, so it also contains the format
    // lookups and the pyramid.
    const double tDome = prof ? NowMs() - t0 - tCut : 0.0;
    PF_Rect areaRect{};
    const PF_Rect* area = IterationArea(output, &areaRect);
    if (prof) {
        ProfLine("cutMeas[A] mask=%ld pool=%d gw=%d gh=%d padNow=%ld,%ld,%ld,%ld", long{rs->maskMeasure},
                 in_data->sequence_data != nullptr ? 1 : 0, static_cast<int>(glass->width),
                 static_cast<int>(glass->height), 0L, 0L, 0L, 0L);
        if (rs->distortMode == 1)
            ProfLine("LIQARGS-CPU gw=%d,%d out=%d,%d orig=%ld,%ld shape=%.1f,%.1f half=%.1f,%.1f pxs=%.4f "
                     "bgScale=%.5f bgOff=%.1f,%.1f mapOn=%d M=%.5f,%.5f,%.5f,%.5f T=%.1f,%.1f cut=%ld",
                     static_cast<int>(rs->glassWidth), static_cast<int>(rs->glassHeight),
                     static_cast<int>(rs->outputWidth), static_cast<int>(rs->outputHeight), long{rs->glassOffsetX},
                     long{rs->glassOffsetY}, rs->shapeCx, rs->shapeCy, rs->halfW, rs->halfH, rs->pxs, rs->bgScale,
                     rs->bgOffsetX, rs->bgOffsetY, static_cast<int>(rs->bgMapOn), rs->bgAffine[0], rs->bgAffine[1],
                     rs->bgAffine[2], rs->bgAffine[3], rs->bgAffine[4], rs->bgAffine[5], long{rs->maskMeasure});
    }

    // Depth match: the host iterates one depth, so a glass of another depth
    // than the output is converted first.
    const PF_WorldSuite2* ws = suites->Get<PF_WorldSuite2>();
    PF_EffectWorld* source = glass;
    PF_PixelFormat sourceFormat = glassFormat;
    PF_EffectWorld converted{};
    bool madeConverted = false;
    PF_PixelFormat outFormat = PF_PixelFormat_INVALID;
    // If the host cannot name the output's format, no conversion is attempted and the glass is
    // iterated in its own depth.
    if (ws->PF_GetPixelFormat(output, &outFormat) != PF_Err_NONE) outFormat = PF_PixelFormat_INVALID;
    const bool knownOut = outFormat == PF_PixelFormat_ARGB32 || outFormat == PF_PixelFormat_ARGB64 ||
                          outFormat == PF_PixelFormat_ARGB128;
    if (knownOut && outFormat != glassFormat) {
        if (ws->PF_NewWorld(in_data->effect_ref, glass->width, glass->height, 0, outFormat, &converted) ==
            PF_Err_NONE) {
            madeConverted = true;
            // A new world does not carry the glass's placement, so the origin is copied along with
            // the pixels. If the copy fails, the new world is disposed of at once and the original
            // glass stays the source.
            if (in_data->utils != nullptr && in_data->utils->copy != nullptr &&
                PF_COPY(glass, &converted, nullptr, nullptr) == PF_Err_NONE) {
                converted.origin_x = glass->origin_x;
                converted.origin_y = glass->origin_y;
                source = &converted;
                sourceFormat = outFormat;
            } else {
                ws->PF_DisposeWorld(in_data->effect_ref, &converted);
                madeConverted = false;
            }
        }
        if (prof)
            ProfLine("depthFix1011 glass=%d out=%d converted=%d", static_cast<int>(glassFormat),
                     static_cast<int>(outFormat), source == &converted ? 1 : 0);
    }
    ResetShadeMixTimers();
    const double t2 = prof ? NowMs() : 0.0;
    PF_Err err = PF_Err_NONE;
    // An exception must not leak the converted world or the pyramid, which this route owns. The
    // remaining planes are left to the entry point, whose own handler receives the rethrow.
    try {
        err = IterateFrame(in_data, suites, sourceFormat, source, area, origin, rs, output);
    } catch (...) {
        if (madeConverted) ws->PF_DisposeWorld(in_data->effect_ref, &converted);
        FreePyramid(rs);
        throw;
    }
    const double tShade = prof ? NowMs() - t2 : 0.0;
    if (madeConverted) ws->PF_DisposeWorld(in_data->effect_ref, &converted);
    FreePyramid(rs);
    if (prof) ProfileFrame(*rs, glassFormat, output, t0, tDome, tCut, tShade);
    return err;
}

// The temporary 8-bit ARGB worlds of the BGRA route, disposed on every path.
struct BgraCopies {
    const PF_InData* in_data;
    const PF_OutData* out_data;
    // The index fixes the role throughout the route, and w and h hold the sizes that the
    // allocation helper compares before reusing a world.
    PF_EffectWorld world[4] = {};  // glass, background, environment, output
    bool made[4] = {};
    int32_t w[4] = {}, h[4] = {};
    BgraCopies(const PF_InData* i, const PF_OutData* o) : in_data(i), out_data(o) {}
    // A copied object would dispose of the same host worlds twice.
    BgraCopies(const BgraCopies&) = delete;
    BgraCopies& operator=(const BgraCopies&) = delete;
    ~BgraCopies() {
        // Slots that were never made are skipped by their flag, so the route may return at any
        // point.
        for (int k : {3, 2, 1, 0}) ReleaseCachedWorld(in_data, out_data, &world[k], &made[k]);
    }
    bool Make(int k, const PF_EffectWorld* like, bool clear) {
        return EnsureCachedWorld(in_data, out_data, &world[k], &made[k], &w[k], &h[k], like->width, like->height,
                                 clear) == PF_Err_NONE;
    }
};

// Fills a side world's copy: byte-swapped from BGRA, else converted by the host.
bool CopySide(PF_InData* in_data, PF_OutData* out_data, BgraCopies* c, int k, PF_EffectWorld* src, int32_t code) {
    // False means that the slot holds no usable copy, and the caller then renders without that
    // side world.
    if (!HasSizeWithinLimit(src) || !c->Make(k, src, false)) return false;
    if (code == kPixelBgra8) {
        CopyWorldSwapBytes(src, &c->world[k]);
        return true;
    }
    if (in_data->utils != nullptr && in_data->utils->copy != nullptr &&
        PF_COPY(src, &c->world[k], nullptr, nullptr) == PF_Err_NONE)
        return true;
    // The world was allocated but not filled, so it is given back instead of being left marked as
    // made.
    ReleaseCachedWorld(in_data, out_data, &c->world[k], &c->made[k]);
    return false;
}

PF_Err BgraRoute(PF_InData* in_data, PF_OutData* out_data, AEGP_SuiteHandler* suites, PF_EffectWorld* glass,
                 PF_EffectWorld* background, PF_EffectWorld* environment, PF_EffectWorld* output,
                 RenderSettings* rs, const PF_Point& origin) {
    // A background that is missing or is the glass itself gets 0, because it needs no copy of its
    // own.
    const int32_t bgCode =
        background == nullptr || background == glass ? 0 : WorldPixelClass(in_data, out_data, background);
    const int32_t envCode = environment == nullptr ? 0 : WorldPixelClass(in_data, out_data, environment);
    const bool bgNeeds = background != nullptr && background != glass && bgCode != 0;
    const bool envNeeds = environment != nullptr && envCode != 0;

    BgraCopies c(in_data, out_data);
    if (HasSizeWithinLimit(glass) && c.Make(0, glass, false)) CopyWorldSwapBytes(glass, &c.world[0]);
    const bool bgMade = bgNeeds && CopySide(in_data, out_data, &c, 1, background, bgCode);
    const bool envMade = envNeeds && CopySide(in_data, out_data, &c, 2, environment, envCode);
    // The output copy starts cleared, so pixels the kernels do not write come out as zero.
    if (HasSizeWithinLimit(output)) c.Make(3, output, true);
    // The glass and output copies are essential, while a failed background or environment copy
    // only removes that input.
    if (!c.made[0] || !c.made[3]) return PF_Err_OUT_OF_MEMORY;

    PF_EffectWorld* keptGlass = rs->glassWorld;
    PF_EffectWorld* keptBg = rs->backgroundWorld;
    PF_EffectWorld* keptEnv = rs->envWorld;
    rs->glassWorld = &c.world[0];
    // The choice follows the record's pointer, not the argument. A background equal to the glass
    // shares the glass's copy, which keeps the two identical for later stages. One that needed a
    // copy and got none becomes null.
    if (keptBg == glass)
        rs->backgroundWorld = &c.world[0];
    else if (keptBg == nullptr)
        rs->backgroundWorld = nullptr;
    else if (bgMade)
        rs->backgroundWorld = &c.world[1];
    else if (bgNeeds)
        rs->backgroundWorld = nullptr;
    if (envMade)
        rs->envWorld = &c.world[2];
    else if (envNeeds)
        rs->envWorld = nullptr;
    // Declared after the copies, this object is destroyed before them, so the caller's pointers
    // are back in the record before the temporary worlds are disposed of, also when an exception
    // passes through.
    struct Restore {
        RenderSettings* rs;
        PF_EffectWorld *g, *b, *e;
        ~Restore() {
            rs->glassWorld = g;
            rs->backgroundWorld = b;
            rs->envWorld = e;
        }
    } restore{rs, keptGlass, keptBg, keptEnv};

    // The copy stands where the glass stands.
    c.world[0].origin_x = glass->origin_x;
    c.world[0].origin_y = glass->origin_y;
    // The edges are measured on the ARGB copy rather than on the BGRA glass.
    rs->maskMeasure = EdgeContactFlags(&c.world[0], 0);
    if (ProfilingOn())
        ProfLine("cutMeas[B] mask=%ld pool=%d gw=%d gh=%d padNow=%ld,%ld,%ld,%ld", long{rs->maskMeasure},
                 in_data->sequence_data != nullptr ? 1 : 0, static_cast<int>(c.world[0].width),
                 static_cast<int>(c.world[0].height), 0L, 0L, 0L, 0L);
    BuildDomeCPU(rs, &c.world[0], nullptr);
    PF_Rect areaRect{};
    // The allocation helper sets the copy's hint to its full size, so this route iterates the
    // whole frame and not the real output's hint.
    const PF_Rect* area = IterationArea(&c.world[3], &areaRect);
    ResetShadeMixTimers();
    const PF_Err err = IterateFrame(in_data, suites, PF_PixelFormat_ARGB32, &c.world[0], area, origin, rs,
                                    &c.world[3]);
    // After a failed iteration the real output keeps the zeros written at the start of the frame.
    if (err == PF_Err_NONE) CopyWorldSwapBytes(&c.world[3], output);
    return err;
}

}  // namespace

PF_Err VorelRunCpuPath(PF_InData* in_data, PF_OutData* out_data, AEGP_SuiteHandler* suites,
                       PF_EffectWorld* glass, PF_EffectWorld* background, PF_EffectWorld* environment,
                       PF_EffectWorld* output, RenderSettings* rs) {
    // Recorded before the checks, so rejected calls count as this path too.
    RecordRenderPath(in_data, 1);
    if (glass == nullptr || output == nullptr || rs == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_WorldSuite2* ws = suites->Get<PF_WorldSuite2>();
    // A world this system made carries its own layout; every other one is the host's to say.
    PF_PixelFormat glassFormat = PF_PixelFormat_INVALID;
    // The order matters: the substitute glass and the worlds of the thread cache are recognised by
    // address first, and the host is asked only about what is left.
    if (glass == CurrentThreadScratch().substGlassWorld)
        glassFormat = PixelFormatOfCode(CurrentThreadScratch().substGlassCode);
    else if (const ThreadWorldCache* mapped = ThreadCacheOfWorld(glass))
        glassFormat = PixelFormatOfCode(mapped->format);
    else if (ws->PF_GetPixelFormat(glass, &glassFormat) != PF_Err_NONE)
        glassFormat = PF_PixelFormat_INVALID;
    if (glassFormat != PF_PixelFormat_ARGB32 && glassFormat != PF_PixelFormat_BGRA32 &&
        glassFormat != PF_PixelFormat_ARGB64 && glassFormat != PF_PixelFormat_ARGB128)
        return PF_Err_BAD_CALLBACK_PARAM;
    if (glass->data == nullptr || glass->width <= 0 || glass->height <= 0) return PF_Err_BAD_CALLBACK_PARAM;

    // Clearing comes after the glass checks, so a rejected glass leaves the output as it was. From
    // here on, pixels outside the iterated area remain transparent.
    ClearWorld(output);
    // These pointers are dropped without being freed, so that values left in the record by an
    // earlier use cannot reach the cleanup below.
    rs->distField = nullptr;
    rs->extraField = nullptr;
    rs->unblurredField = nullptr;
    ForgetBackgroundPyramid(rs);
    WriteBufferNote(glassFormat);
    // The bump world is looked up in mode 2 alone; the other modes record 0.
    rs->bumpFormat = rs->bumpMode == 2 ? WorldPixelClass(in_data, out_data, rs->bumpWorld) : 0;
    // PF_Point has 16-bit coordinates, so the offsets must lie within -32768 to 32767.
    const PF_Point origin{static_cast<int16_t>(rs->glassOffsetX), static_cast<int16_t>(rs->glassOffsetY)};

    PF_Err err = PF_Err_NONE;
    try {
        if (glassFormat == PF_PixelFormat_BGRA32)
            err = BgraRoute(in_data, out_data, suites, glass, background, environment, output, rs, origin);
        else
            err = DirectRoute(in_data, out_data, suites, glassFormat, glass, output, rs, origin);
    } catch (...) {
        // Both exits free the planes first and only then tell the pool that the frame is over.
        FreeScratchPlanes(rs);
        FieldPoolFrameDone();
        throw;
    }
    FreeScratchPlanes(rs);
    FieldPoolFrameDone();
    return err;
}
