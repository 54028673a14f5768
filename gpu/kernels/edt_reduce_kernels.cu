// Distance field: clearing and the reductions over a finished field.
#include "gpu/kernels/kernel_lang.h"
#include "fields/edt_rules.h"

// Values at or above this mark unreached pixels; reductions skip them.
#define VOREL_EDT_UNREACHED 1e8f
// Reductions run in blocks of exactly this many threads.
#define VOREL_REDUCE_THREADS 256

VOREL_KERNEL(VorelEdtZeroCUDA) {
    const long long i = GlobalIndex1D();
    if (i < n) buf[i] = 0.0f;
}

// out[0] = the largest value below VOREL_EDT_UNREACHED, at least 0: each
// thread takes values i, i + T, ... (T the launched threads), then a tree over
// the block in shared memory and one atomic per block.
VOREL_KERNEL(VorelEdtMaxCUDA) {
    // Any other block size would leave the tree short or past its end; the
    // whole block leaves together, so no thread misses a barrier.
    if (blockDim.x != VOREL_REDUCE_THREADS || blockDim.y != 1 || blockDim.z != 1) return;
    VOREL_SHARED(float, best, VOREL_REDUCE_THREADS);
    const unsigned int t = threadIdx.x;
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    float v = 0.0f;
    for (long long i = GlobalIndex1D(); i < n; i += threads) {
        const float x = d[i];
        if (x < VOREL_EDT_UNREACHED && x > v) v = x;  // a NaN fails both tests
    }
    best[t] = v;
    VOREL_SYNC();
    for (unsigned int s = VOREL_REDUCE_THREADS / 2; s > 0; s >>= 1) {
        if (t < s && best[t + s] > best[t]) best[t] = best[t + s];
        VOREL_SYNC();
    }
    if (t == 0) AtomicMaxFloat(out, best[0]);
}

// hist[b] += the count of values v with floor < v < VOREL_EDT_UNREACHED whose
// bin trunc(v·scale), clamped to 0..255, is b. Each thread takes values i,
// i + T, ...; counted per block in shared memory, then added with one atomic
// per bin and block.
VOREL_KERNEL(VorelEdtHistCUDA) {
    if (blockDim.x != VOREL_REDUCE_THREADS || blockDim.y != 1 || blockDim.z != 1) return;
    VOREL_SHARED(unsigned int, bins, VOREL_REDUCE_THREADS);
    const unsigned int t = threadIdx.x;
    bins[t] = 0u;
    VOREL_SYNC();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    for (long long i = GlobalIndex1D(); i < n; i += threads) {
        const int bin = EdtHistogramBin(d[i], scale, floor);
        if (bin >= 0) atomicAdd(&bins[bin], 1u);
    }
    VOREL_SYNC();
    if (bins[t] != 0u) atomicAdd(&hist[t], bins[t]);
}
