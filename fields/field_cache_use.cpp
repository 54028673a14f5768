/*
 * Gets the field for one request, from the cache when possible and otherwise by building it into
 * the caller's plane. ObtainShapeField looks up the key for the requested supersampling, tries the
 * supersampled build, falls back to the plain one, and stores a good result under the factor
 * really used. FieldKeyFor reads quality and suppressed sides from the current thread's scratch,
 * so it must run on the thread that holds the frame's settings.
 */
#include "fields/field_cache_use.h"

#include <algorithm>
#include <cmath>

#include "fields/distance_field_cpu.h"
#include "fields/field_alloc.h"
#include "fields/field_params.h"
#include "fields/supersampled_field.h"
#include "shell/diagnostics.h"
#include "shell/thread_scratch.h"

namespace {

int32_t KeyWord(int32_t base, double blur) {
    // The radius is at most 4000: the integer conversion is defined.
    const double t = std::isfinite(blur) ? std::trunc(std::clamp(blur, 0.0, 4000.0)) : 0.0;
    // A base of 0x100000 with blur 12.7 gives 0x10000C. The clamp at 4000 keeps the radius well
    // below that bit, so the two parts cannot mix.
    return base + static_cast<int32_t>(t);
}

// The scale a request builds at: its lengths on the glass follow it.
double RequestScale(const FieldRequest& r) { return r.scale > 1e-4 ? r.scale : 1.0; }

}  // namespace

FieldCacheKey FieldKeyFor(const FieldRequest& r, int32_t supersample) {
    const ThreadScratch& ts = CurrentThreadScratch();
    const bool lowQuality = ts.lowQuality != 0;
    // The transform switches its sub-pixel edge on from the minimum half size
    // it is handed, which the supersampled build multiplies by the factor.
    const bool subpixel = !lowQuality && SubpixelEdgesAt(supersample * r.minHalf, RequestScale(r));
    FieldCacheKey key{};
    key.width = r.width;
    key.height = r.height;
    key.pixelFormat = r.format;
    key.keyWord = KeyWord(r.keyWordBase, r.blur);
    key.supersample = supersample;
    key.hash = r.hash;
    key.buildRules = FieldBuildRules(lowQuality, subpixel, OldMaskSwitch(), ts.edgeSuppress);
    key.scale = RequestScale(r);
    return key;
}

FieldOutcome ObtainShapeField(const FieldRequest& r, float** plane) {
    FieldOutcome out{r.cacheable ? FieldSource::kBuiltMiss : FieldSource::kBuiltUncached, 0.0f, r.supersample,
                     0.0, 0.0};
    float* field = *plane;
    double t = NowMs();
    if (r.cacheable) {
        const FieldCacheKey key = FieldKeyFor(r, r.supersample);
        float cachedMax = 0.0f;
        bool hit = false;
        if (r.shareable) {
            float* kept = FieldCacheLookupShared(key, &cachedMax);
            if (kept != nullptr) {
                // The caller's plane is freed only on a hit, since a miss still builds into it.
                // Afterwards *plane is the shared block, so the caller must reread the pointer and
                // not write through it.
                FieldFree(field);
                *plane = kept;
                hit = true;
            }
        } else {
            hit = FieldCacheLookup(key, field, &cachedMax);
        }
        out.lookMs = NowMs() - t;
        if (hit) {
            out.source = FieldSource::kCacheHit;
            out.maxD = cachedMax;
            return out;
        }
    }
    t = NowMs();
    float v = -1.0f;
    if (out.supersampleUsed >= 2) {
        v = BuildSupersampledField(r.world, r.format, field, r.width, r.height, out.supersampleUsed, r.blur,
                                   r.psSmooth, r.minHalf, RequestScale(r));
    }
    // Taken when no supersampling was asked for, as v is still -1, and when that build gave
    // nothing usable. Written as a negation so that NaN also lands here.
    if (!(v > 0.0f)) {
        out.supersampleUsed = 1;
        v = BuildDistanceFieldPadded(r.world, r.format, nullptr, field, r.width, r.height, r.blur, r.psSmooth,
                                     r.minHalf, RequestScale(r));
    }
    out.buildMs = NowMs() - t;
    out.maxD = v;
    if (r.cacheable && v > 0.0f) {
        // The key is made again because the factor may have dropped: a request for 3 that fell
        // back is stored under 1, so a later request for 3 is not handed the plain field.
        const FieldCacheKey key = FieldKeyFor(r, out.supersampleUsed);
        if (r.shareable) {
            FieldCacheStoreShared(key, field, v);
        } else {
            FieldCacheStore(key, field, v);
        }
    }
    return out;
}
