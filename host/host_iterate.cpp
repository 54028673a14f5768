/*
 * Runs pixel callbacks and the host's row work on several threads. The three suite entries differ
 * only in pixel type and share Iterate, which checks the worlds, clips the area and lists the
 * rows; ForEachRowBlock does the like for blocks of rows. Both give RunOnThreads a loop that
 * claims the next share from an atomic counter, so a share goes to one thread only, however many
 * threads start. Thread count, shuffle seed and watcher are process-wide atomics, read as a call
 * begins.
 */
#include "host/host_iterate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/host_world_formats.h"

namespace vhost {
namespace {

std::atomic<int32_t> g_threads{0};
std::atomic<uint32_t> g_shuffleSeed{0};

bool IsEightBit(PF_PixelFormat f) { return f == PF_PixelFormat_ARGB32 || f == PF_PixelFormat_BGRA32; }

// Tells the depth by pixel size: 4 bytes fits either 8-bit order, 8 bytes the 16-bit format, and
// anything else the float format.
template <class Pixel>
bool FormatFits(PF_PixelFormat f) {
    if constexpr (sizeof(Pixel) == 4) return IsEightBit(f);
    if constexpr (sizeof(Pixel) == 8) return f == PF_PixelFormat_ARGB64;
    return f == PF_PixelFormat_ARGB128;
}

// A block of the plug-in's own is taken at the depth of the call; one the host
// handed out must be of that depth.
template <class Pixel>
bool Usable(const PF_EffectWorld* w) {
    // A row must hold the full width: 100 pixels of 8 bytes need rowbytes of at least 800.
    // Negative rowbytes fail this test too.
    if (w == nullptr || w->data == nullptr || w->width <= 0 || w->height <= 0 ||
        w->rowbytes < w->width * static_cast<A_long>(sizeof(Pixel)))
        return false;
    const PF_PixelFormat known = WorldPixelsFormat(w->data);
    return known == PF_PixelFormat_INVALID || FormatFits<Pixel>(known);
}

// Rows are stepped in bytes, because rowbytes may include padding, and columns in pixels. The row
// offset is widened before multiplying, so a large world does not overflow 32 bits.
template <class Pixel>
Pixel* At(const PF_EffectWorld& w, A_long x, A_long y) {
    return reinterpret_cast<Pixel*>(static_cast<char*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes) + x;
}

std::atomic<void (*)(void*)> g_iterateWatcher{nullptr};

// Runs work on up to n threads, the calling one among them, and waits for
// them all. A thread that cannot be started leaves its share to the others.
// The first exception a thread raises is raised again here once every thread
// has ended, so that a worker that runs out of memory fails the caller's
// call instead of ending the process.
void RunOnThreads(int32_t n, const std::function<void()>& work) {
    // Guards the stored exception. Later ones are dropped, and a thread that raised takes no more
    // shares while the others carry on.
    std::mutex mutex;
    std::exception_ptr first;
    auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> hold(mutex);
            if (!first) first = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        // The calling thread is one of the n, so n - 1 are started, and none when n is 1 or less.
        pool.reserve(static_cast<size_t>(std::max(n - 1, 0)));
        for (int32_t t = 1; t < n; ++t) pool.emplace_back(guarded);
    } catch (const std::exception&) {
        // Fewer threads than asked: those that started, and this one, do it all.
    }
    // This cannot throw, so the joins below are always reached. Destroying a thread that was not
    // joined would end the process.
    guarded();
    for (std::thread& t : pool) t.join();
    if (first) std::rethrow_exception(first);
}

template <class Pixel, class Func>
PF_Err Iterate(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
               void* refcon, Func pix_fn, PF_EffectWorld* dst) {
    if (pix_fn == nullptr || !Usable<Pixel>(dst) || (src != nullptr && !Usable<Pixel>(src)))
        return PF_Err_BAD_CALLBACK_PARAM;
    // The area is cut to the destination: left -10 and right 40 on a world 100 wide become 0 to
    // 40. An empty result is a success, and neither watcher nor callback is called.
    PF_Rect a{0, 0, dst->width, dst->height};
    if (area != nullptr) {
        a.left = std::max(a.left, area->left);
        a.top = std::max(a.top, area->top);
        a.right = std::min(a.right, area->right);
        a.bottom = std::min(a.bottom, area->bottom);
    }
    if (a.right <= a.left || a.bottom <= a.top) return PF_Err_NONE;
    // Loaded once, so the test and the call see the same pointer even if the watcher is changed
    // meanwhile.
    if (void (*watch)(void*) = g_iterateWatcher.load(); watch != nullptr) watch(refcon);
    const A_long ox = origin != nullptr ? origin->h : 0, oy = origin != nullptr ? origin->v : 0;

    // Holds destination row numbers starting at the area's top. Shuffling changes only the order
    // in which they are claimed, so each row still runs once.
    std::vector<A_long> rows(static_cast<size_t>(a.bottom - a.top));
    std::iota(rows.begin(), rows.end(), a.top);
    if (const uint32_t seed = g_shuffleSeed.load(); seed != 0) {
        std::mt19937 rng(seed);
        std::shuffle(rows.begin(), rows.end(), rng);
    }
    std::atomic<size_t> next{0};
    std::atomic<PF_Err> firstErr{PF_Err_NONE};
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            // An error stops threads from starting further rows, but rows already under way on
            // other threads run to their end.
            if (i >= rows.size() || firstErr.load() != PF_Err_NONE) return;
            const A_long y = rows[i];
            const A_long sy = y - oy;
            for (A_long x = a.left; x < a.right; ++x) {
                const A_long sx = x - ox;
                // The callback gets a copy, zeroed anew for each pixel. With an origin of 10,
                // destination column 10 reads source column 0, while column 5 maps to -5 and stays
                // zero, as it does without a source.
                Pixel in{};
                if (src != nullptr && sx >= 0 && sy >= 0 && sx < src->width && sy < src->height)
                    in = *At<Pixel>(*src, sx, sy);
                const PF_Err e = pix_fn(refcon, x, y, &in, At<Pixel>(*dst, x, y));
                if (e != PF_Err_NONE) {
                    // Set anew each time, because a failed exchange overwrites it. Only the first
                    // error stored is kept and returned.
                    PF_Err none = PF_Err_NONE;
                    firstErr.compare_exchange_strong(none, e);
                    return;
                }
            }
        }
    };
    RunOnThreads(std::min<int32_t>(RenderThreads(), static_cast<int32_t>(rows.size())), work);
    return firstErr.load();
}

PF_Err Iter8(PF_InData* in_data, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area,
             const PF_Point* origin, void* refcon, PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    // Recorded before any check, so a call that Iterate refuses is recorded as well.
    Host::Current()->Record("iterate8");
    return Iterate<PF_Pixel8>(in_data, b, f, src, area, origin, refcon, fn, dst);
}
PF_Err Iter16(PF_InData* in_data, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area,
              const PF_Point* origin, void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
    Host::Current()->Record("iterate16");
    return Iterate<PF_Pixel16>(in_data, b, f, src, area, origin, refcon, fn, dst);
}
PF_Err IterFloat(PF_InData* in_data, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area,
                 const PF_Point* origin, void* refcon, PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
    Host::Current()->Record("iterateFloat");
    return Iterate<PF_PixelFloat>(in_data, b, f, src, area, origin, refcon, fn, dst);
}

}  // namespace

const PF_Iterate8Suite2 kIterate8Suite = {Iter8};
const PF_iterate16Suite2 kIterate16Suite = {Iter16};
const PF_iterateFloatSuite2 kIterateFloatSuite = {IterFloat};

void SetRenderThreads(int32_t threads) { g_threads.store(threads < 0 ? 0 : threads); }

// The hardware count may be reported as 0 when it is unknown; one thread is used then.
int32_t RenderThreads() {
    const int32_t t = g_threads.load();
    if (t > 0) return t;
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int32_t>(hw);
}

void ForEachRowBlock(int32_t rows, const std::function<void(int32_t begin, int32_t end)>& body) {
    if (rows <= 0) return;
    // Blocks of a few rows: cheap rows and dear ones even out among threads.
    const int32_t threads = std::min(RenderThreads(), rows);
    // Aims at about eight blocks per thread. For 1080 rows on 8 threads that is 1080 / 64 = 16
    // rows, the last block holding 8. For 10 rows on 4 threads the division gives 0, hence the
    // minimum of 1, without which the counter would never advance.
    const int32_t block = std::max<int32_t>(1, rows / (threads * 8));
    std::atomic<int32_t> next{0};
    auto work = [&] {
        for (;;) {
            const int32_t begin = next.fetch_add(block);
            if (begin >= rows) return;
            body(begin, std::min(rows, begin + block));
        }
    };
    RunOnThreads(threads, work);
}

void SetShuffledRows(uint32_t seed) { g_shuffleSeed.store(seed); }

void SetIterateWatcher(void (*watch)(void* refcon)) { g_iterateWatcher.store(watch); }

}  // namespace vhost
