// Distance field: the exact squared transform, a pass down every column then
// a pass along every row, each line the lower envelope of its parabolas
// (fields/edt_rules.h). Three forms give the same values: envelopes in
// per-thread slots of device memory (with a banded row pass when the column
// pass shows that every row minimum lies near), and envelopes in the dynamic
// shared memory of one block per line. A fourth transforms a plane seeded in
// blocks of samples from the blocks' middles.
#include "fields/edt_rules.h"
#include "gpu/kernels/kernel_lang.h"

// The values of this level or more count as unreached.
#define VOREL_EDT_FAR 1e8f

// The envelope of one line of n values held in a slot of at least 4n + 1
// words: the values, the results, the boundaries z (n + 1) and the positions
// v (n ints). The line is copied in from base with the given step and the
// results written back there.
VOREL_DEVICE void TransformLineInSlot(float* base, long long step, int n, float* slot) {
    float* f = slot;
    float* d = slot + n;
    float* z = slot + 2LL * n;
    int* v = reinterpret_cast<int*>(slot + 3LL * n + 1);
    for (int q = 0; q < n; ++q) f[q] = base[q * step];
    EdtEnvelopeBuild(f, n, v, z);
    EdtEnvelopeReadOut(f, v, z, 0, n, d);
    for (int q = 0; q < n; ++q) base[q * step] = d[q];
}

// Lines line0, line0 + stride, ... of count, each of n values spaced step
// apart, lines spaced lineStep apart, in the slot.
VOREL_DEVICE void TransformLines(float* plane, long long first, long long stride, long long count, long long lineStep,
                                 long long step, int n, float* slot) {
    for (long long line = first; line < count; line += stride) TransformLineInSlot(plane + line * lineStep, step, n, slot);
}

// Global-memory passes: thread t takes lines t, t + T, ... and its own slot.
VOREL_DEVICE void ColumnPassInSlots(float* d, float* scratch, int w, int h, int slice) {
    if (w < 1 || h < 1 || slice <= 4LL * h) return;
    const long long t = GlobalIndex1D();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    TransformLines(d, t, threads, w, 1, w, h, scratch + t * slice);
}

VOREL_DEVICE void RowPassInSlots(float* d, float* scratch, int w, int h, int slice) {
    if (w < 1 || h < 1 || slice <= 4LL * w) return;
    const long long t = GlobalIndex1D();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    TransformLines(d, t, threads, h, w, 1, w, scratch + t * slice);
}

VOREL_KERNEL(VorelEdtColsGMemCUDA) { ColumnPassInSlots(d, scratch, w, h, slice); }
VOREL_KERNEL(VorelEdtRowsGMemCUDA) { RowPassInSlots(d, scratch, w, h, slice); }
// The coalesced forms have the same contract; here they are the same passes.
VOREL_KERNEL(VorelEdtColsGMemCoCUDA) { ColumnPassInSlots(d, scratch, w, h, slice); }
VOREL_KERNEL(VorelEdtRowsGMemCoCUDA) { RowPassInSlots(d, scratch, w, h, slice); }

// Shared-memory passes: one block per line, its first thread working in the
// block's dynamic shared memory of (5n + 1) words.
VOREL_KERNEL(VorelEdtColsCUDA) {
    VOREL_DYNAMIC_SHARED(float, slot);
    if (w < 1 || h < 1 || threadIdx.x != 0) return;
    TransformLines(d, blockIdx.x, gridDim.x, w, 1, w, h, slot);
}

VOREL_KERNEL(VorelEdtRowsCUDA) {
    VOREL_DYNAMIC_SHARED(float, slot);
    if (w < 1 || h < 1 || threadIdx.x != 0) return;
    TransformLines(d, blockIdx.x, gridDim.x, h, w, 1, w, slot);
}

// A plane whose seeds are blocks of m x m samples, one block per pixel of the
// glass (a frame supersampled m times): the transform of the pixels' middles,
// where the processor's field is seeded, read at every sample, so that each
// sample holds the squared distance from its own point to the nearest of
// them. Pixel (0, 0) begins at sample (phaseX, phaseY), each phase in
// (-m, 0]; a pixel's seed is read at its first sample inside the plane.
VOREL_DEVICE long long PixelStart(int phase, int m, long long pixel) {
    const long long s = phase + static_cast<long long>(m) * pixel;
    return s > 0 ? s : 0;
}

// Column pass: thread t takes the pixel columns t, t + T, ..., each with its
// seeds (one per pixel row), envelope positions and boundaries in its slot
// (3 rows + 1 words), and writes the column's envelope at every sample row
// into cols (h rows of one value per pixel column), in squared pixels.
VOREL_KERNEL(VorelEdtBlockColsCUDA) {
    if (w < 1 || h < 1 || m < 1) return;
    const int pw = EdtPixelsAlong(w, m, phaseX), ph = EdtPixelsAlong(h, m, phaseY);
    if (slice <= 3LL * ph) return;
    const long long t = GlobalIndex1D();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    float* f = scratch + t * slice;
    int* v = reinterpret_cast<int*>(f + ph);
    float* z = f + 2LL * ph;
    for (long long c = t; c < pw; c += threads) {
        const long long x = PixelStart(phaseX, m, c);
        for (int r = 0; r < ph; ++r) f[r] = seeds[PixelStart(phaseY, m, r) * w + x];
        EdtEnvelopeBuild(f, ph, v, z);
        float* column = cols + c;
        EdtEnvelopeReadOutFiner(f, v, z, h, m, phaseY,
                                [&](int q, float value) { column[static_cast<long long>(q) * pw] = value; });
    }
}

// Row pass: thread t takes the sample rows t, t + T, ..., each the envelope
// of its row of cols (positions and boundaries in its slot, 2 pixel columns
// + 1 words) read at every sample. A sample seeded inside the glass (above
// 0) takes it in squared samples; one outside stays 0.
VOREL_KERNEL(VorelEdtBlockRowsCUDA) {
    if (w < 1 || h < 1 || m < 1) return;
    const int pw = EdtPixelsAlong(w, m, phaseX);
    if (slice <= 2LL * pw) return;
    const long long t = GlobalIndex1D();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    int* v = reinterpret_cast<int*>(scratch + t * slice);
    float* z = scratch + t * slice + pw;
    const float samples = static_cast<float>(m) * static_cast<float>(m);
    for (long long y = t; y < h; y += threads) {
        const float* f = cols + y * pw;
        float* row = d + y * w;
        EdtEnvelopeBuild(f, pw, v, z);
        EdtEnvelopeReadOutFiner(f, v, z, w, m, phaseX,
                                [&](int q, float value) { row[q] = row[q] > 0.0f ? samples * value : 0.0f; });
    }
}

// out[0] = the largest value below VOREL_EDT_FAR (at least 0); out[1] = 1
// when any value is VOREL_EDT_FAR or more. Blocks of 256 threads, each
// thread taking values i, i + T, ... (T the launched threads).
VOREL_KERNEL(VorelEdtMaxInfCUDA) {
    if (blockDim.x != 256 || blockDim.y != 1 || blockDim.z != 1) return;
    VOREL_SHARED(float, best, 256);
    VOREL_SHARED(int, anyFar, 1);
    const unsigned int t = threadIdx.x;
    if (t == 0) anyFar[0] = 0;
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    float v = 0.0f;
    bool far = false;
    for (long long i = GlobalIndex1D(); i < n; i += threads) {
        const float x = d[i];
        if (x < VOREL_EDT_FAR && x > v) v = x;
        far = far || x >= VOREL_EDT_FAR;
    }
    VOREL_SYNC();
    if (far) anyFar[0] = 1;  // every writer stores the same value
    best[t] = v;
    VOREL_SYNC();
    for (unsigned int s = 128; s > 0; s >>= 1) {
        if (t < s && best[t + s] > best[t]) best[t] = best[t + s];
        VOREL_SYNC();
    }
    if (t == 0) {
        AtomicMaxFloat(out, best[0]);
        if (anyFar[0] != 0) out[1] = 1.0f;
    }
}

// The band radius from the column-pass statistics: -1 when a column is
// unreached or the radius exceeds limit (the full row pass then runs), 1 when
// every sample is a seed, else ceil(sqrt(max)) + 1.
VOREL_KERNEL(VorelEdtBandRadiusCUDA) {
    if (GlobalIndex1D() != 0) return;
    float r;
    if (stats[1] != 0.0f) {
        r = -1.0f;
    } else if (!(stats[0] > 0.0f)) {
        r = 1.0f;
    } else {
        r = fmaxf(ceilf(sqrtf(stats[0])) + 1.0f, 1.0f);
        if (r > static_cast<float>(limit)) r = -1.0f;
    }
    out[0] = r;
}

// Thread t < nb·h: row t / nb, output columns [x0, x1) of band t mod nb. The
// envelope is built over the band widened by the radius on both sides (no
// source farther away can be nearer than the column maximum), its boundaries
// and positions in the thread's slot of slice words (in the row's own
// positions, so that they round as the whole row's do), and read out for the
// band's own columns into out.
VOREL_KERNEL(VorelEdtRowsBandCUDA) {
    if (w < 1 || band < 1 || h < 1 || maxSpan < 1 || 2LL * maxSpan >= slice) return;
    const long long nb = (static_cast<long long>(w) + band - 1) / band;
    const long long t = GlobalIndex1D();
    if (t >= nb * h) return;
    const float radius0 = radius[0];
    if (!(radius0 >= 0.0f)) return;
    const long long r = radius0 < 2.0e9f ? static_cast<long long>(radius0) : 2000000000LL;
    const long long y = t / nb, b = t - y * nb;
    const long long x0 = b * band, x1 = x0 + band < w ? x0 + band : w;
    const long long a = x0 - r > 0 ? x0 - r : 0;
    const long long e = x1 + r < w ? x1 + r : w;
    const long long len = e - a;
    if (len > maxSpan) return;
    float* slot = scratch + t * slice;
    float* z = slot;
    int* v = reinterpret_cast<int*>(slot + maxSpan + 1);
    const float* f = in + y * w + a;
    EdtEnvelopeBuild(f, static_cast<int>(len), v, z, static_cast<int>(a));
    EdtEnvelopeReadOut(f, v, z, static_cast<int>(x0 - a), static_cast<int>(x1 - a), out + y * w + a, static_cast<int>(a));
}

// The plain row pass into out, only when the band pass could not be used
// (radius negative): of the two row kernels launched in turn, exactly one
// works.
VOREL_KERNEL(VorelEdtRowsFullCUDA) {
    if (w < 1 || h < 1 || 2LL * w >= slice) return;
    if (radius[0] >= 0.0f) return;
    const long long t = GlobalIndex1D();
    const long long threads = static_cast<long long>(gridDim.x) * blockDim.x;
    float* z = scratch + t * slice;
    int* v = reinterpret_cast<int*>(z + w + 1);
    for (long long y = t; y < h; y += threads) {
        const float* f = in + y * w;
        EdtEnvelopeBuild(f, w, v, z);
        EdtEnvelopeReadOut(f, v, z, 0, w, out + y * w);
    }
}
