/*
 * Writes text reports on a frame to temp files, to be read when a render looks wrong. The snapshot
 * describes the settings and worlds of a frame and is written again only after one of a few
 * watched values has changed; process-wide atomics hold those values and the written flag. Two
 * probes are started by marker files and run at most once per process: they render a layer through
 * RenderLayerToWorld, measure its alpha with MeasureMaskOf and log a verdict. One of them can also
 * clear a layer's adjustment flag for the length of a render, with a restore record whose
 * destructor puts the flag back.
 */
#include "render/render_diagnostics.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/pixel_format.h"
#include "platform/suite_handler.h"
#include "render/render_layer_to_world.h"
#include "render/cpu_worlds.h"
#include "shell/diagnostics.h"
#include "shell/diagnostics_files.h"
#include "shell/host_layer_queries.h"
#include "shell/thread_scratch.h"

namespace {

// Process-wide, for diagnostics only; atomics so that concurrent frames
// never race, though two of them may both write the snapshot.
std::atomic<bool> g_diagWritten{false};
// The starting values lie far from ordinary settings, so the first frame compares as changed.
// ResetRenderDiagSnapshot must use the same ones.
std::atomic<double> g_lastStudioRefl{-999.0};
std::atomic<double> g_lastOtherPosX{-1e30};
std::atomic<double> g_lastOtherPosY{-1e30};
std::atomic<double> g_lastBgScale{-1.0};

// The macro's numbers are the positions of the format and of the first variable argument; keep
// them in step with the parameters.
void Line(std::string* out, const char* format, ...) VOREL_PRINTF_LIKE(2, 3);
void Line(std::string* out, const char* format, ...) {
    // A line is cut at 511 characters, and a cut line also loses its newline.
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the count is held to what the
    // buffer really contains: a text of 600 characters appends 511. A negative return, an encoding
    // error, appends nothing.
    if (n > 0) out->append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// False when the path cannot be built or the write fails. The callers here ignore it, as a lost
// report must not affect the render.
bool WriteTempFile(const char* name, const std::string& text) {
    char path[kDiagPathCapacity];
    if (!TempFilePath(name, path, sizeof path)) return false;
    return WriteDiagFile(path, DiagWrite::kStartAnew, text.data(), text.size());
}

// A marker looked at once per process: 0 not yet, 1 absent, 2 present.
bool MarkerPresentOnce(std::atomic<int>* state, const char* name) {
    // Several threads may look for the file at once. The first to store its finding wins, and the
    // reload makes all of them go by that one. A marker created after the first look is not
    // noticed until the process restarts.
    int s = state->load();
    if (s == 0) {
        const int seen = TempMarkerSize(name) >= 0 ? 2 : 1;
        state->compare_exchange_strong(s, seen);
        s = state->load();
    }
    return s == 2;
}

// True for exactly one caller, however many threads arrive together.
bool TakeOnce(std::atomic<bool>* done) {
    bool expected = false;
    return done->compare_exchange_strong(expected, true);
}

// A null world is printed as zeros, so the report keeps its shape whatever the frame had.
void WorldLine(std::string* out, const char* label, const PF_EffectWorld* w) {
    Line(out, "%s: %dx%d rowbytes=%d origin_x=%d origin_y=%d\n", label, w ? static_cast<int>(w->width) : 0,
         w ? static_cast<int>(w->height) : 0, w ? static_cast<int>(w->rowbytes) : 0,
         w ? static_cast<int>(w->origin_x) : 0, w ? static_cast<int>(w->origin_y) : 0);
}

// The second marker has no done flag of its own, because its stage runs inside the first probe and
// is limited by that probe's flag.
std::atomic<int> g_adjSelfMarker{0};
std::atomic<int> g_adjSelf2Marker{0};
std::atomic<bool> g_adjSelfDone{false};
std::atomic<int> g_shapeFxMarker{0};
std::atomic<bool> g_shapeFxDone{false};

// A world that was zeroed and never filled has null data and is skipped, so this may be called
// after a failed render as well.
void DisposeWorld(const PF_InData* in_data, PF_EffectWorld* world) {
    if (world->data == nullptr) return;
    SuiteScope<PF_WorldSuite2> ws(in_data->pica_basicP);
    if (ws.get() != nullptr) ws->PF_DisposeWorld(in_data->effect_ref, world);
}

void MeasureLine(std::string* out, const char* label, const MaskMeasure& m) {
    Line(out, "%s coverage=%.3f%% bounds=%ld,%ld,%ld,%ld hash=%016llx\n", label, m.coverage,
         long{m.left}, long{m.top}, long{m.right}, long{m.bottom},
         static_cast<unsigned long long>(m.hash));
}

}  // namespace

// Only builds the text and writes no file. Apart from the arguments it reads the background map
// details in the current thread's scratch, so it belongs on the thread that rendered the frame.
// Null worlds and a null in_data are printed as zeros.
std::string FormatRenderDiag(const PF_InData* in_data, const RenderDiagFrame& f, const RenderSettings& rs) {
    std::string s;
    Line(&s, "BUILD=%d\n", kDiagBuild);
    Line(&s, "bgMapOn=%d sampScale=%.6f M=[%.6f %.6f; %.6f %.6f] T=[%.3f %.3f] bgOff=[%.3f %.3f]\n",
         static_cast<int>(rs.bgMapOn), rs.bgScale, rs.bgAffine[0], rs.bgAffine[1], rs.bgAffine[2],
         rs.bgAffine[3], rs.bgAffine[4], rs.bgAffine[5], rs.bgOffsetX, rs.bgOffsetY);
    Line(&s, "BUILD=%d note=B382_ui_stable_no_bg_expr\n", kDiagBuild);
    const BgMapDetails& md = CurrentThreadScratch().bgMapDetails;
    // Without valid map details these lines are left out altogether, rather than printed with
    // leftovers of another frame.
    if (md.valid != 0) {
        Line(&s,
             "mapSrc=%s glassCR=%d gPos=[%.1f %.1f] bPos=[%.1f %.1f] MgT=[%.1f %.1f] MbT=[%.1f %.1f] "
             "composedT=[%.1f %.1f] g2b00=[%.1f %.1f]\n",
             md.fromStreams != 0 ? "props" : "l2w", static_cast<int>(md.hostCollapsed), md.hostPosX,
             md.hostPosY, md.otherPosX, md.otherPosY, md.hostTx, md.hostTy, md.otherTx, md.otherTy,
             md.composedTx, md.composedTy, md.probeX, md.probeY);
        Line(&s, "dsIn=%.6f coordScale=%.6f bgBufScale=[%.6f %.6f] bgSrc=%dx%d bgBuf=%dx%d\n",
             md.downsample, md.downsampleY, md.scaleX, md.scaleY, static_cast<int>(md.sourceW),
             static_cast<int>(md.sourceH), static_cast<int>(md.worldW), static_cast<int>(md.worldH));
        Line(&s, "ds_raw num=%ld den=%lu in_dataWH=%ldx%ld quality=%d\n",
             in_data ? long{in_data->downsample_x.num} : 0L,
             in_data ? static_cast<unsigned long>(in_data->downsample_x.den) : 0UL,
             in_data ? long{in_data->width} : 0L, in_data ? long{in_data->height} : 0L,
             in_data ? static_cast<int>(in_data->quality) : 0);
    }
    const uint32_t pf = static_cast<uint32_t>(f.hostFormat);
    char four[5];
    // Shows the format code as four characters, highest byte first: 0x41424344 reads 'ABCD'. Bytes
    // outside printable ASCII become dots, so that the file stays plain text.
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>((pf >> (24 - 8 * i)) & 0xFF);
        four[i] = (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
    }
    four[4] = '\0';
    Line(&s, "pixel_format=0x%08lx ('%s')\n", static_cast<unsigned long>(pf), four);
    WorldLine(&s, "glass", f.glass);
    WorldLine(&s, "output", f.output);
    Line(&s, "in_data->output_origin_x=%d output_origin_y=%d\n",
         in_data ? static_cast<int>(in_data->output_origin_x) : 0,
         in_data ? static_cast<int>(in_data->output_origin_y) : 0);
    Line(&s, "in_data->pre_effect_source_origin_x=%d y=%d\n",
         in_data ? static_cast<int>(in_data->pre_effect_source_origin_x) : 0,
         in_data ? static_cast<int>(in_data->pre_effect_source_origin_y) : 0);
    const PF_Rect eo = f.output ? f.output->extent_hint : PF_Rect{};
    const PF_Rect eg = f.glass ? f.glass->extent_hint : PF_Rect{};
    Line(&s, "extent_hint output: L=%d T=%d R=%d B=%d\n", static_cast<int>(eo.left),
         static_cast<int>(eo.top), static_cast<int>(eo.right), static_cast<int>(eo.bottom));
    Line(&s, "extent_hint glass: L=%d T=%d R=%d B=%d\n", static_cast<int>(eg.left),
         static_cast<int>(eg.top), static_cast<int>(eg.right), static_cast<int>(eg.bottom));
    Line(&s, "hasBG=%d smartBg=%d, hasEnv=%d smartEnv=%d, hasRefractBg=%d\n", f.hasBG, f.smartBg,
         f.hasEnv, f.smartEnv, f.hasRefractBg);
    Line(&s, "*** studioRefl=%.4f studioOff=%d studioLight=%d distortMode=%d\n", rs.studioRefl,
         static_cast<int>(rs.studioOff), static_cast<int>(rs.studioLight), static_cast<int>(rs.distortMode));
    Line(&s, "*** envMap=%p sampleFrom=%p reflection=%.3f fresnelStr=%.3f\n",
         static_cast<const void*>(rs.envWorld), static_cast<const void*>(rs.backgroundWorld),
         rs.envReflection, rs.fresnelIntensity);
    // Worked out here from the settings, first match wins: an environment world hides a background
    // world, and studioOff counts only when both are absent.
    const char* branch = rs.envWorld != nullptr          ? "ENVMAP"
                         : rs.backgroundWorld != nullptr ? "BG"
                         : rs.studioOff != 0             ? "STUDIO_OFF"
                                                         : "STUDIO";
    Line(&s, "*** branch=%s\n", branch);
    Line(&s, "wantBgPixels=%d wantEnvPixels=%d bgCheckoutErr=%d envCheckoutErr=%d\n", f.wantBgPixels,
         f.wantEnvPixels, static_cast<int>(f.bgCheckoutErr), static_cast<int>(f.envCheckoutErr));
    Line(&s, "cachedBgLayerId=%ld cachedEnvLayerId=%ld\n", long{f.cachedBgLayerId}, long{f.cachedEnvLayerId});
    const PF_EffectWorld* bp = f.bgParamWorld;
    Line(&s, "bg_param.ld: data=%p %dx%d origin=%d,%d\n", bp ? bp->data : nullptr,
         bp ? static_cast<int>(bp->width) : 0, bp ? static_cast<int>(bp->height) : 0,
         bp ? static_cast<int>(bp->origin_x) : 0, bp ? static_cast<int>(bp->origin_y) : 0);
    if (f.bgWorld != nullptr)
        Line(&s, "bg checkout: data=%p %dx%d origin=%d,%d\n", f.bgWorld->data,
             static_cast<int>(f.bgWorld->width), static_cast<int>(f.bgWorld->height),
             static_cast<int>(f.bgWorld->origin_x), static_cast<int>(f.bgWorld->origin_y));
    Line(&s, "sampleFrom=%p, envMap=%p\n", static_cast<const void*>(rs.backgroundWorld),
         static_cast<const void*>(rs.envWorld));
    // Needs both the flag and the world; the checkout line above asks for the world alone, so a
    // world that came without the flag still shows up once.
    if (f.hasBG != 0 && f.bgWorld != nullptr) WorldLine(&s, "bg", f.bgWorld);
    return s;
}

void RenderDiagSnapshot(const PF_InData* in_data, const RenderDiagFrame& f, const RenderSettings& rs) {
    const double refl = rs.studioRefl;
    const double last = g_lastStudioRefl.load();
    // NaN on either side counts as a change, so while studioRefl is NaN the file is written on
    // every call.
    if (refl != last || std::isnan(refl) || std::isnan(last)) {
        g_lastStudioRefl.store(refl);
        g_diagWritten.store(false);
    }
    const BgMapDetails& md = CurrentThreadScratch().bgMapDetails;
    // A frame without valid details leaves the remembered position and scale alone; the next valid
    // one is compared with the last that was stored.
    if (md.valid != 0) {
        // Negated comparisons, so NaN counts as moved. The reference is the stored position and
        // not that of the previous frame, so slow drift adds up: from 100.0, a move to 100.4 is
        // ignored and one to 100.6 is reported.
        const bool moved = !(std::fabs(md.otherPosX - g_lastOtherPosX.load()) <= 0.5) ||
                           !(std::fabs(md.otherPosY - g_lastOtherPosY.load()) <= 0.5);
        const bool scaled = !(std::fabs(rs.bgScale - g_lastBgScale.load()) <= 1e-4);
        if (moved || scaled) {
            // All three are stored together even if only one changed, so they always describe the
            // same frame.
            g_lastOtherPosX.store(md.otherPosX);
            g_lastOtherPosY.store(md.otherPosY);
            g_lastBgScale.store(rs.bgScale);
            g_diagWritten.store(false);
        }
    }
    if (g_diagWritten.load()) return;
    WriteTempFile("Vorel_Diag.txt", FormatRenderDiag(in_data, f, rs));
    g_diagWritten.store(true);  // also after a failed write: not retried until a value changes
}

// Puts back the starting state, so the next snapshot is written whatever its values are.
void ResetRenderDiagSnapshot() {
    g_diagWritten.store(false);
    g_lastStudioRefl.store(-999.0);
    g_lastOtherPosX.store(-1e30);
    g_lastOtherPosY.store(-1e30);
    g_lastBgScale.store(-1.0);
}

// Measures the alpha of a world: the share of pixels that count, their bounds and a hash of the
// alpha bytes. A missing or sizeless world returns early with coverage 0, bounds of -1 and the
// hash's starting value.
MaskMeasure MeasureMaskOf(const PF_EffectWorld* world, int32_t code) {
    MaskMeasure m{0.0, -1, -1, -1, -1, 0x14650fb0739d0383ULL};
    if (world == nullptr || world->data == nullptr || world->width <= 0 || world->height <= 0) return m;
    const int32_t bpp = PixelBytesOf(code);
    if (bpp == 0 || world->rowbytes < static_cast<int64_t>(world->width) * bpp) {
        // Unknown layouts read as alpha 0 everywhere: nothing counts, the hash still runs.
    }
    const int32_t w = world->width, h = world->height;
    // Start values turned inside out, so the first counted pixel sets all four. If none counts
    // they stay: a 4 x 3 world without alpha reports 4, 3, -1, -1, and right < left marks it as
    // empty.
    int32_t left = w, top = h, right = -1, bottom = -1;
    int64_t counted = 0;
    uint64_t hash = 0x14650fb0739d0383ULL;
    // A row must hold all its pixels, or reading would run past it. This also rules out negative
    // rowbytes.
    const bool readable = bpp != 0 && world->rowbytes >= static_cast<int64_t>(w) * bpp;
    for (int32_t y = 0; y < h; ++y) {
        // Widened before the multiplication, since row times rowbytes can pass 32 bits in a large
        // world.
        const auto* row = static_cast<const unsigned char*>(world->data) +
                          static_cast<ptrdiff_t>(y) * world->rowbytes;
        for (int32_t x = 0; x < w; ++x) {
            unsigned char a = 0;
            bool on = false;
            if (readable) {
                const unsigned char* px = row + static_cast<ptrdiff_t>(x) * bpp;
                switch (code) {
                    // The alpha byte comes first in ARGB and last in BGRA.
                    case kPixelArgb8: a = px[0]; on = a != 0; break;
                    case kPixelBgra8: a = px[3]; on = a != 0; break;
                    case kPixelArgb16: {
                        int16_t v = 0;
                        std::memcpy(&v, px, sizeof v);
                        a = static_cast<unsigned char>(v >> 7);
                        on = a != 0;
                        break;
                    }
                    case kPixelArgbFloat: {
                        float v = 0;
                        std::memcpy(&v, px, sizeof v);
                        // NaN becomes 0 and the rest is held to 0..1, because casting an
                        // out-of-range float to a byte is undefined.
                        const float c = std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f);
                        a = static_cast<unsigned char>(c * 255.0f);
                        // Judged on the float and not on the byte: an alpha of 0.001 gives byte 0
                        // for the hash but still counts as covered.
                        on = c > 0.0f;
                        break;
                    }
                    default: break;
                }
            }
            // Pixels that do not count are mixed in too, so the hash depends on where the alpha
            // lies. The width is not part of it.
            hash = (hash ^ a) * 0x100000001b3ULL;
            if (on) {
                ++counted;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    m.hash = hash;
    // The bounds are inclusive: a single counted pixel at x = 5 gives left = right = 5.
    m.left = left;
    m.top = top;
    m.right = right;
    m.bottom = bottom;
    // A percentage: 3 counted pixels of a 4 x 3 world give 25.0. The area is multiplied as a
    // double, so it cannot overflow an int.
    m.coverage = static_cast<double>(counted) * 100.0 / (static_cast<double>(w) * h);
    return m;
}

// Does nothing for a record that was never armed. Otherwise it writes back the remembered state,
// which for a layer that had the flag off means setting it off again.
AdjustmentFlagRestore::~AdjustmentFlagRestore() {
    if (!changed || in_data == nullptr || layer == nullptr) return;
    changed = false;
    SuiteScope<AEGP_LayerSuite15> ls(in_data->pica_basicP);
    if (ls.get() != nullptr) ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_ADJUSTMENT_LAYER, wasOn);
}

// Reads the flag, arms the record and only then clears the flag. False before the arming means the
// layer was not touched; false after it means the set failed, and the record still restores. Use a
// new record for each call: a second call on an armed one would remember the cleared state as the
// original.
bool ClearAdjustmentFlag(AdjustmentFlagRestore* restore, const PF_InData* in_data, AEGP_LayerH layer) {
    if (restore == nullptr || in_data == nullptr || layer == nullptr) return false;
    SuiteScope<AEGP_LayerSuite15> ls(in_data->pica_basicP);
    if (ls.get() == nullptr || ls->AEGP_SetLayerFlag == nullptr) return false;
    AEGP_LayerFlags flags = 0;
    if (ls->AEGP_GetLayerFlags(layer, &flags) != 0) return false;
    // The record keeps plain pointers, so in_data and the layer must stay valid until it is
    // destroyed.
    restore->in_data = in_data;
    restore->layer = layer;
    restore->wasOn = (flags & AEGP_LayerFlag_ADJUSTMENT_LAYER) != 0 ? 1 : 0;
    // Armed before the edit: even a set that reports failure may have changed it.
    restore->changed = true;
    return ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_ADJUSTMENT_LAYER, 0) == 0;
}

void AdjSelfProbe(const PF_InData* in_data, PF_OutData* out_data, const PF_EffectWorld* input) {
    if (!MarkerPresentOnce(&g_adjSelfMarker, "Vorel_AdjSelf.txt") || in_data == nullptr) return;
    // Taken only after the marker and in_data were checked, so a call that cannot run does not use
    // up the single run.
    if (!TakeOnce(&g_adjSelfDone)) return;
    std::string s;
    Line(&s, "BUILD=%d  B1572 probe: can we AEGP-render a layer from SmartRender?\n", kDiagBuild);
    Line(&s, "input: %dx%d origin=%d,%d\n", input ? static_cast<int>(input->width) : 0,
         input ? static_cast<int>(input->height) : 0, input ? static_cast<int>(input->origin_x) : 0,
         input ? static_cast<int>(input->origin_y) : 0);
    const AEGP_LayerIDVal id = GetOwnLayerId(in_data);
    Line(&s, "layer id=%ld\n", long{id});
    // An id of 0 is treated as no layer; the log is still written, so that the reason can be seen.
    if (id == 0) {
        Line(&s, "%s", "RESULT=NO_HOST_ID\n");
        WriteTempFile("Vorel_AdjSelf_Log.txt", s);
        return;
    }
    PF_EffectWorld world{};
    int32_t up = 0;
    double t0 = NowMs();
    PF_Err err = RenderLayerToWorld(in_data, out_data, id, &world, false, &up);
    Line(&s, "render err=%d ms=%.1f size=%dx%d origin=%d,%d\n", static_cast<int>(err), NowMs() - t0,
         static_cast<int>(world.width), static_cast<int>(world.height), static_cast<int>(world.origin_x),
         static_cast<int>(world.origin_y));
    if (err == PF_Err_NONE) {
        // The rendered world is read as 8-bit ARGB.
        MeasureLine(&s, "alpha", MeasureMaskOf(&world, kPixelArgb8));
        Line(&s, "%s", "RESULT=OK (呼べる。第 2 段へ進める)\n");
    }
    // Released before the second stage renders the layer again, so the two worlds are not held
    // together.
    DisposeWorld(in_data, &world);

    if (err == PF_Err_NONE && TempMarkerSize("Vorel_AdjSelf2.txt") >= 0 &&
        MarkerPresentOnce(&g_adjSelf2Marker, "Vorel_AdjSelf2.txt")) {
        // The project is edited from a render thread here: the flag is put
        // back by the restore record on every path out of this block.
        AEGP_LayerH layer = nullptr;
        {
            SuiteScope<AEGP_PFInterfaceSuite1> pi(in_data->pica_basicP);
            if (pi.get() == nullptr) {
                Line(&s, "%s", "RESULT2=NO_AEGP\n");
            } else if (pi->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0 || layer == nullptr) {
                // Reset because a failed call may have left something in the handle, and the test
                // below goes by the pointer alone.
                layer = nullptr;
                Line(&s, "%s", "RESULT2=NO_HOST_H\n");
            }
        }
        if (layer != nullptr) {
            AEGP_LayerFlags before = 0, after = 0;
            SuiteScope<AEGP_LayerSuite15> ls(in_data->pica_basicP);
            if (ls.get() != nullptr) ls->AEGP_GetLayerFlags(layer, &before);
            PF_EffectWorld again{};
            // Starts as an error, so a flag that could not be cleared is logged as a failed render
            // without rendering.
            PF_Err err2 = A_Err_GENERIC;
            {
                // The inner block ends the record's life before the flags are read again, so
                // "after" shows the restored state. Without the block it would show the flag still
                // cleared.
                AdjustmentFlagRestore restore;
                if (ClearAdjustmentFlag(&restore, in_data, layer))
                    err2 = RenderLayerToWorld(in_data, out_data, id, &again, false, &up);
            }
            if (ls.get() != nullptr) ls->AEGP_GetLayerFlags(layer, &after);
            Line(&s, "flags before=0x%08lx after=0x%08lx\n", static_cast<unsigned long>(before),
                 static_cast<unsigned long>(after));
            if (err2 != PF_Err_NONE) {
                Line(&s, "%s", "RESULT2=RENDER_FAILED\n");
            } else {
                // Below 90 percent coverage the layer's own shape is taken to have come through;
                // from 90 up the picture is taken for the full composite beneath.
                const MaskMeasure m2 = MeasureMaskOf(&again, kPixelArgb8);
                MeasureLine(&s, "alpha2", m2);
                if (m2.coverage < 90.0)
                    Line(&s, "%s", "RESULT2=SHAPE_OBTAINED (形が取れた。B686b はレンダースレッドで成立)\n");
                else
                    Line(&s, "%s", "RESULT2=STILL_COMPOSITE (フラグを外しても下の合成のまま)\n");
            }
            DisposeWorld(in_data, &again);
        }
    }
    WriteTempFile("Vorel_AdjSelf_Log.txt", s);
}

// Logs the checked-out world and a fresh render of the same layer side by side, then judges from
// the size of the rendered outline whether the layer's effects are in it.
void ProbeGlassLayerEffects(const PF_InData* in_data, PF_OutData* out_data, AEGP_LayerIDVal layer_id,
                            const PF_EffectWorld* checked_out) {
    if (!MarkerPresentOnce(&g_shapeFxMarker, "Vorel_ShapeFx.txt") || in_data == nullptr) return;
    if (!TakeOnce(&g_shapeFxDone)) return;
    std::string s;
    Line(&s, "BUILD=%d  B1574 probe: does AEGP re-render of the Glass Shape Layer include its effects?\n",
         kDiagBuild);
    Line(&s, "layer id=%ld\n", long{layer_id});
    const int32_t code = WorldPixelClass(in_data, out_data, checked_out);
    Line(&s, "PF checkout : %dx%d origin=%d,%d fmt=%ld%s\n",
         checked_out ? static_cast<int>(checked_out->width) : 0,
         checked_out ? static_cast<int>(checked_out->height) : 0,
         checked_out ? static_cast<int>(checked_out->origin_x) : 0,
         checked_out ? static_cast<int>(checked_out->origin_y) : 0, long{code},
         code == kPixelUnsupported ? " (GPU world, stats skipped)" : "");
    // An unsupported class is logged by size only; its pixels are not read here.
    if (code != kPixelUnsupported) MeasureLine(&s, "plain", MeasureMaskOf(checked_out, code));
    PF_EffectWorld world{};
    int32_t up = 0;
    const double t0 = NowMs();
    const PF_Err err = RenderLayerToWorld(in_data, out_data, layer_id, &world, true, &up);
    Line(&s, "AEGP render : err=%d up=%d ms=%.1f %dx%d origin=%d,%d\n", static_cast<int>(err),
         static_cast<int>(up), NowMs() - t0, static_cast<int>(world.width),
         static_cast<int>(world.height), static_cast<int>(world.origin_x),
         static_cast<int>(world.origin_y));
    if (err != PF_Err_NONE) {
        Line(&s, "%s", "RESULT=RENDER_FAILED\n");
    } else {
        const MaskMeasure m = MeasureMaskOf(&world, kPixelArgb8);
        MeasureLine(&s, "rendered", m);
        // Inclusive bounds, hence the + 1: 0 to 699 is 700 wide. An inverted pair gives 0.
        const long bw = m.right >= m.left ? long{m.right} - m.left + 1 : 0;
        const long bh = m.bottom >= m.top ? long{m.bottom} - m.top + 1 : 0;
        // The coverage test also catches a world that could not be measured, whose bounds of -1
        // would pass as 1 x 1. The size is then held against a 700 x 420 shape with 6 pixels of
        // tolerance, so the verdict means something only for a layer of that size. 720 x 440 reads
        // as effects included, while an effect that keeps the outline within the tolerance reads
        // as the plain shape.
        if (m.coverage <= 0.0 || bw <= 0 || bh <= 0)
            Line(&s, "%s", "RESULT=EMPTY (全面透明。隠しエフェクトが乗っている等)\n");
        else if (bw < 694 || bw > 706 || bh < 414 || bh > 426)
            Line(&s, "RESULT=EFFECTS_INCLUDED (輪郭が %ldx%ld に変わっている。形レイヤーのエフェクト反映はこの道で可能)\n", bw, bh);
        else
            Line(&s, "%s", "RESULT=SAME_AS_PLAIN (素の 700x420 のまま。この道でもエフェクトは乗らない)\n");
    }
    // Only after the measuring, which reads the world's pixels.
    DisposeWorld(in_data, &world);
    WriteTempFile("Vorel_ShapeFx_Log.txt", s);
}
