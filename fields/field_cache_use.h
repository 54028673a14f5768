// The builder's road through the field cache: key, lookup, build on a miss,
// store what was built.
#pragma once

#include <cstdint>

#include "fields/field_cache.h"
#include "platform/pf_effect.h"

enum class FieldSource { kCacheHit, kBuiltMiss, kBuiltUncached };

struct FieldRequest {
    const PF_EffectWorld* world;
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t keyWordBase;  // kFieldKeyPerShape or 0
    double blur;          // the key adds trunc(blur)
    double psSmooth;
    double minHalf;
    double scale;         // the frame's pixel scale (1/2 at Half); 0 counts as 1
    int32_t supersample;  // wanted factor; falls to 1 when the supersampled build fails
    bool cacheable;
    bool shareable;       // the caller never writes the field: a hit and a store share the plane
    uint64_t hash;        // FieldContentHash when cacheable
};

struct FieldOutcome {
    FieldSource source;
    float maxD;
    int32_t supersampleUsed;
    double lookMs;
    double buildMs;
};

// The key under which a field built this way on the calling thread is kept.
FieldCacheKey FieldKeyFor(const FieldRequest& request, int32_t supersample);

// Fills *field (a width x height plane of the caller's) from the cache or by
// building it. A shareable request hands over no copies: a hit frees the
// caller's plane and puts the cache's own in *field, and a field built is kept
// by the cache as one more owner of the caller's plane. Either way the caller
// frees *field with FieldFree and never writes it.
FieldOutcome ObtainShapeField(const FieldRequest& request, float** field);
