// Shared helpers of the geometry field tests: brute-force references, shape
// images and a counting allocator that refuses chosen requests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fields/field_alloc.h"
#include "shell/thread_scratch.h"

namespace fieldtest {

// Counting allocator: refuses the request numbered failAt (0-based), or every
// request of failBytes bytes.
struct AllocPlan {
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> live{0};
    int64_t failAt = -1;
    size_t failBytes = 0;
};

inline AllocPlan& Plan() {
    static AllocPlan plan;
    return plan;
}

inline void* CountingAlloc(size_t bytes) {
    AllocPlan& p = Plan();
    const int64_t n = p.requests.fetch_add(1);
    if (n == p.failAt || (p.failBytes != 0 && bytes == p.failBytes)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) p.live.fetch_add(1);
    return block;
}

inline void CountingFree(void* block) {
    Plan().live.fetch_sub(1);
    std::free(block);
}

// Installs the counting allocator for one scope.
struct ScopedAllocPlan {
    ScopedAllocPlan(int64_t failAt, size_t failBytes) {
        Plan().requests = 0;
        Plan().live = 0;
        Plan().failAt = failAt;
        Plan().failBytes = failBytes;
        SetFieldAllocator(CountingAlloc, CountingFree);
    }
    ~ScopedAllocPlan() { SetFieldAllocator(nullptr, nullptr); }
    int64_t requests() const { return Plan().requests.load(); }
    int64_t live() const { return Plan().live.load(); }
};

// Sets the calling thread's frame flags for one scope.
struct ScopedFrameFlags {
    ScopedFrameFlags(int lowQuality, int edgeSuppress) {
        ThreadScratch& ts = CurrentThreadScratch();
        savedLow = ts.lowQuality;
        savedSuppress = ts.edgeSuppress;
        ts.lowQuality = lowQuality;
        ts.edgeSuppress = edgeSuppress;
    }
    ~ScopedFrameFlags() {
        CurrentThreadScratch().lowQuality = savedLow;
        CurrentThreadScratch().edgeSuppress = savedSuppress;
    }
    int savedLow;
    int savedSuppress;
};

struct Image {
    int w = 0;
    int h = 0;
    std::vector<float> v;
    Image() = default;
    Image(int width, int height, float fill = 0.0f)
        : w(width), h(height), v(static_cast<size_t>(width) * height, fill) {}
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Coverage of a disc by 16 x 16 supersampling of each pixel (pixel (x, y)
// spans [x, x + 1) x [y, y + 1)).
inline Image DiscCoverage(int w, int h, double cx, double cy, double r, int ss = 16) {
    Image img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx0 = std::fabs(x + 0.5 - cx);
            const double dy0 = std::fabs(y + 0.5 - cy);
            if (std::hypot(dx0, dy0) < r - 1.0) {
                img.at(x, y) = 1.0f;
                continue;
            }
            if (std::hypot(dx0, dy0) > r + 1.0) continue;
            int inside = 0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    const double px = x + (i + 0.5) / ss - cx;
                    const double py = y + (j + 0.5) / ss - cy;
                    inside += px * px + py * py < r * r ? 1 : 0;
                }
            }
            img.at(x, y) = static_cast<float>(inside) / static_cast<float>(ss * ss);
        }
    }
    return img;
}

// Seed of one coverage value without the sub-pixel edge.
inline double Seed(double a) {
    if (a <= 0.5) return 0.0;
    if (a >= 0.995) return 1e20;
    return (a - 0.5) * (a - 0.5);
}

// Brute-force field: min over sources p of |x - p|^2 + seed(p), square root,
// then the border caps of the sides not in `sides`. Cells with no source are 0.
inline Image BruteForceField(const Image& alpha, int sides) {
    std::vector<std::pair<int, int>> sources;
    for (int y = 0; y < alpha.h; ++y)
        for (int x = 0; x < alpha.w; ++x)
            if (Seed(alpha.at(x, y)) < 1e19) sources.emplace_back(x, y);
    Image out(alpha.w, alpha.h);
    for (int y = 0; y < alpha.h; ++y) {
        for (int x = 0; x < alpha.w; ++x) {
            double best = 1e30;
            for (const auto& [sx, sy] : sources) {
                const double dx = x - sx;
                const double dy = y - sy;
                best = std::min(best, dx * dx + dy * dy + Seed(alpha.at(sx, sy)));
            }
            double e = best >= 5e19 ? 0.0 : std::sqrt(best);
            if (!(sides & 1)) e = std::min(e, x + 1.0);
            if (!(sides & 2)) e = std::min(e, static_cast<double>(alpha.w - x));
            if (!(sides & 4)) e = std::min(e, y + 1.0);
            if (!(sides & 8)) e = std::min(e, static_cast<double>(alpha.h - y));
            out.at(x, y) = static_cast<float>(e);
        }
    }
    return out;
}

// Largest absolute difference of two same-sized images.
inline double MaxAbsDiff(const Image& a, const Image& b) {
    double worst = 0.0;
    for (size_t k = 0; k < a.v.size(); ++k) worst = std::max(worst, std::fabs(double(a.v[k]) - double(b.v[k])));
    return worst;
}

// Deterministic pseudo-random generator for masks (xorshift).
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 2654435761u + 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// A binary mask of random discs over an otherwise empty image.
inline Image RandomBlobs(int w, int h, int count, uint64_t seed) {
    Image img(w, h);
    Rng rng(seed);
    for (int k = 0; k < count; ++k) {
        const double cx = rng.uniform() * w;
        const double cy = rng.uniform() * h;
        const double r = 3.0 + rng.uniform() * std::min(w, h) * 0.2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::hypot(x - cx, y - cy) < r) img.at(x, y) = 1.0f;
    }
    return img;
}

}  // namespace fieldtest
