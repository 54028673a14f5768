// The glass shape map and bump warp, and the per-thread buffers they fill.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/pixel_format.h"
#include "mapping_fixture.h"
#include "render/bump_warp.h"
#include "render/glass_shape_map.h"
#include "render/subst_glass_world.h"
#include "render/thread_world_cache.h"
#include "shading/pixel_access.h"
#include "shell/global_commands.h"
#include "shell/sequence_data.h"
#include "shell/thread_scratch.h"

namespace {

// A w x h world whose pixels inside [x0, x1) x [y0, y1) are opaque (r, g, b), the rest empty.
struct TestWorld {
    std::vector<char> bytes;
    PF_EffectWorld world{};

    TestWorld(PF_PixelFormat format, int w, int h, int x0, int y0, int x1, int y1,
              double r = 0.2, double g = 0.6, double b = 0.4) {
        // Eight bytes per pixel for ARGB64, sixteen for ARGB128, and four for both 8-bit orders,
        // ARGB32 and BGRA32.
        const int bpp = format == PF_PixelFormat_ARGB64 ? 8 : format == PF_PixelFormat_ARGB128 ? 16 : 4;
        // The zero fill makes everything outside the rectangle transparent black. The world below
        // points into this vector, so the vector must keep its size afterwards, and a copied
        // TestWorld would still point at the original's bytes.
        bytes.assign(static_cast<size_t>(w * h * bpp), 0);
        world.data = bytes.data();
        world.width = w;
        world.height = h;
        // Rows carry no padding, which is what lets the loop below find a pixel at (y * w + x) *
        // bpp.
        world.rowbytes = w * bpp;
        world.extent_hint = {0, 0, w, h};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                char* p = bytes.data() + (y * w + x) * bpp;
                // Channel order of the ARGB layouts, so c = 0 is alpha and c = 3 is blue.
                const double v[4] = {1.0, r, g, b};
                for (int c = 0; c < 4; ++c) {
                    switch (format) {
                        case PF_PixelFormat_ARGB64:
                            // Full scale at 16 bits is 32768, not 65535. Adding 0.5 rounds to
                            // nearest: 0.2 gives 6553.6 and is stored as 6554.
                            reinterpret_cast<uint16_t*>(p)[c] = static_cast<uint16_t>(v[c] * 32768 + 0.5);
                            break;
                        case PF_PixelFormat_ARGB128:
                            reinterpret_cast<float*>(p)[c] = static_cast<float>(v[c]);
                            break;
                        case PF_PixelFormat_BGRA32:
                            // BGRA is ARGB backwards, so the index is mirrored: alpha (c = 0) goes
                            // to byte 3 and blue (c = 3) to byte 0.
                            reinterpret_cast<uint8_t*>(p)[3 - c] =
                                static_cast<uint8_t>(v[c] * 255 + 0.5);
                            break;
                        default:
                            reinterpret_cast<uint8_t*>(p)[c] = static_cast<uint8_t>(v[c] * 255 + 0.5);
                            break;
                    }
                }
            }
    }
};

// The caches belong to the thread, not to the test, so whatever one test leaves behind would be
// seen by the next one on the same thread. Both are therefore emptied before and after each test,
// and buffer addresses, capacities and reuse can be checked from a known start.
class WorldCacheTest : public MappingFixture {
public:
    void SetUp() override {
        MappingFixture::SetUp();
        ReleaseWarpCache();
        ReleaseCacheRecord(&CurrentThreadScratch().glassMapCache);
    }
    void TearDown() override {
        ReleaseWarpCache();
        ReleaseCacheRecord(&CurrentThreadScratch().glassMapCache);
        MappingFixture::TearDown();
    }
};

// A buffer is renewed when there is none, when it is smaller than the request, or when it is both
// above 2,097,152 bytes and more than twice the request. For a capacity of 2097153, a request of
// 1048576 doubles to 2097152 and is exceeded, while 1048577 doubles to 2097154 and is not.
TEST(CacheBufferPolicyTest, ReallocatesWhenTooSmallOrFarTooLarge) {
    struct Case {
        bool buffer;
        int32_t capacity;
        size_t size;
        bool renew;
    } cases[] = {
        {false, 0, 100, true},              // nothing yet
        {true, 100, 101, true},             // too small
        {true, 100, 100, false},            // exact
        {true, 2097152, 10, false},         // far too large but not above 2,097,152 bytes
        {true, 2097153, 1048576, true},     // over twice the size and above the limit
        {true, 2097153, 1048577, false},    // not over twice the size
        {true, 4194304, 2097152, false},    // exactly twice: kept
    };
    // Serves only as a non-null address. The capacities in the table are claims about it, so
    // nothing may be written through the pointer.
    char byte = 0;
    for (const Case& c : cases) {
        ThreadWorldCache cache;
        cache.buffer = c.buffer ? &byte : nullptr;
        cache.capacity = c.capacity;
        EXPECT_EQ(CacheNeedsNewBuffer(cache, c.size), c.renew) << c.capacity << " " << c.size;
        cache.buffer = nullptr;  // not the record's to free
    }
}

TEST_F(WorldCacheTest, ScaledGlassShapeLayerIsResampled) {
    Transform2D{0, 0, 0, 0, 200, 200}.ApplyTo(other);  // twice as large in the composition
    for (PF_PixelFormat f : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128,
                             PF_PixelFormat_BGRA32}) {
        TestWorld src(f, 120, 80, 40, 20, 80, 60);
        const int32_t code = PixelCodeOfFormat(f);
        PF_EffectWorld* out = nullptr;
        // 240 x 160 is the 120 x 80 source at 200 %, so output pixel x has its centre at source
        // position (x + 0.5) / 2.
        ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, code, 240, 160, 0, 0, &out)) << f;
        // The result is the thread's own cache world, so the next mapping on this thread
        // overwrites what the pointer shows.
        ASSERT_EQ(out, &CurrentThreadScratch().glassMapCache.world);
        EXPECT_EQ(out->width, 240);
        EXPECT_EQ(out->extent_hint.right, 240);
        // The cache says what it holds: a BGRA source gives ARGB pixels, labelled ARGB.
        const int32_t outCode = CurrentThreadScratch().glassMapCache.format;
        EXPECT_EQ(outCode, code == kPixelBgra8 ? kPixelArgb8 : code);
        EXPECT_NEAR(WorldAlphaAt<double>(out, outCode, 120, 80), 1.0, 1e-9) << f;
        // The centre of output pixel 60 is source 30.25 and that of pixel 170 is 85.25. Both are
        // more than a whole pixel away from columns 40..79, so no blending reaches them and the
        // alpha must be exactly zero.
        EXPECT_EQ(WorldAlphaAt<double>(out, outCode, 60, 80), 0.0);
        EXPECT_EQ(WorldAlphaAt<double>(out, outCode, 170, 80), 0.0);
        const Rgb c = WorldRGBAt<double>(out, outCode, 120, 80);
        EXPECT_NEAR(c.r, 0.2, 0.003);
        EXPECT_NEAR(c.g, 0.6, 0.003);
        EXPECT_NEAR(c.b, 0.4, 0.003);
        // Source columns 40..79 cover 80..160 of the output: the centre of
        // output pixel 79 falls on source 39.75, a quarter of the way into
        // column 40's reach; the edges are alike on both sides and the
        // covered width and its middle are exactly the source's, doubled.
        const double tol = code == kPixelArgb8 || code == kPixelBgra8 ? 0.003 : 1e-4;
        EXPECT_NEAR(WorldAlphaAt<double>(out, outCode, 79, 80), 0.25, tol) << f;
        // The centre of output pixel 80 is source 40.25, a quarter short of the centre of column
        // 40 at 40.5, so that column weighs 0.75 and the empty column 39 weighs 0.25. Pixels 159
        // and 160 mirror this on the right.
        EXPECT_NEAR(WorldAlphaAt<double>(out, outCode, 80, 80), 0.75, tol) << f;
        EXPECT_NEAR(WorldAlphaAt<double>(out, outCode, 159, 80), 0.75, tol) << f;
        EXPECT_NEAR(WorldAlphaAt<double>(out, outCode, 160, 80), 0.25, tol) << f;
        // The sum of alpha is the covered width: 0.25 + 0.75 + 78 full pixels + 0.75 + 0.25 = 80.
        // The alpha-weighted mean of the pixel centres is the middle of the shape, and a
        // half-pixel shift in the sampling would move it away from 120.
        double width = 0, moment = 0;
        for (int32_t x = 0; x < 240; ++x) {
            const double a = WorldAlphaAt<double>(out, outCode, x, 80);
            width += a;
            moment += a * (x + 0.5);
        }
        EXPECT_NEAR(width, 80, 0.01) << f;
        EXPECT_NEAR(moment / width, 120, 0.01) << f;
    }
}

TEST_F(WorldCacheTest, MovedGlassShapeLayerIsNotResampled) {
    TestWorld src(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    PF_EffectWorld* out = nullptr;
    // An offset alone leaves the pixel grid as it is, so there is nothing to resample and the call
    // returns false.
    Transform2D{0, 0, 33, -12}.ApplyTo(other);
    EXPECT_FALSE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 100, 100, 0, 0, &out));
    Transform2D{0, 0, 0, 0, 100.3, 99.7}.ApplyTo(other);  // 0.3 %: still the identity
    EXPECT_FALSE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 100, 100, 0, 0, &out));
    // Half a percent on one axis is enough to count as scaling, so the tolerance for the identity
    // lies between the 0.3 % above and this value.
    Transform2D{0, 0, 0, 0, 100.5, 100}.ApplyTo(other);
    EXPECT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 100, 100, 0, 0, &out));
    // The transform stays at 100.5 %, which was resampled a moment ago, so the collapse flag alone
    // accounts for the refusal.
    other->flags |= AEGP_LayerFlag_COLLAPSE;
    EXPECT_FALSE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 100, 100, 0, 0, &out));
}

TEST_F(WorldCacheTest, GlassMapSizeLimit) {
    Transform2D{0, 0, 0, 0, 200, 200}.ApplyTo(other);
    TestWorld src(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    PF_EffectWorld* out = nullptr;
    // 2400 x 2304 is 5,529,600 pixels and still accepted. One more column makes 5,531,904 and is
    // refused, as is a size with a zero side.
    EXPECT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 2400, 2304, 0, 0, &out));
    EXPECT_FALSE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 2401, 2304, 0, 0, &out));
    EXPECT_FALSE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 0, 10, 0, 0, &out));
}

TEST_F(WorldCacheTest, GlassMapOriginsWrapAsSixteenBitValues) {
    Transform2D{0, 0, 0, 0, 200, 200}.ApplyTo(other);
    TestWorld src(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    PF_EffectWorld* out = nullptr;
    // Origins are kept modulo 65536 in the signed 16-bit range: 40000 becomes -25536, while -32768
    // is the lowest value that fits and stays. In the second call 32767 is the highest that fits,
    // and -32769 wraps round to 32767.
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 8, 8, 40000, -32768, &out));
    EXPECT_EQ(out->origin_x, 40000 - 65536);
    EXPECT_EQ(out->origin_y, -32768);
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 8, 8, 32767, -32769, &out));
    EXPECT_EQ(out->origin_x, 32767);
    EXPECT_EQ(out->origin_y, 32767);
}

TEST_F(WorldCacheTest, GlassMapKeepsItsBufferWhileItFits) {
    Transform2D{0, 0, 0, 0, 200, 200}.ApplyTo(other);
    TestWorld src(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    // A reference to the live record, so each check below sees the state after the latest call.
    const ThreadWorldCache& cache = CurrentThreadScratch().glassMapCache;
    PF_EffectWorld* out = nullptr;
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 240, 160, 0, 0, &out));
    const void* first = cache.buffer;
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 240, 160, 0, 0, &out));
    EXPECT_EQ(cache.buffer, first);
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 10, 10, 0, 0, &out));
    EXPECT_EQ(cache.buffer, first);  // far too large, but small enough to keep
    // The 10 x 10 request needs 400 bytes, yet the 153,600 bytes stay because they are below the
    // 2,097,152 byte limit. Capacity describes the buffer, not the picture now in it.
    EXPECT_EQ(cache.capacity, 240 * 160 * 4);
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 1200, 1000, 0, 0, &out));
    // From here on the capacity is compared rather than the address, since an allocator may hand
    // out the same address again after a free.
    EXPECT_EQ(cache.capacity, 1200 * 1000 * 4);
    ASSERT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 100, 100, 0, 0, &out));
    // 4,800,000 bytes are above the limit and more than twice the 40,000 needed, so the buffer is
    // replaced by one of exactly the new size.
    EXPECT_EQ(cache.capacity, 100 * 100 * 4);  // shrunk
}

TEST_F(WorldCacheTest, BumpWarpIsOpaqueOnTheGlassGridWithAMargin) {
    Transform2D{0, 0, 0, 0, 50, 50, 30}.ApplyTo(other);
    TestWorld bump(PF_PixelFormat_ARGB64, 120, 80, 40, 20, 80, 60);  // mostly transparent
    TestWorld glass(PF_PixelFormat_ARGB32, 100, 60, 0, 0, 0, 0);
    // A glass origin other than zero shows that the warp's origin is counted from the glass
    // world's origin, not from (0, 0).
    glass.world.origin_x = 5;
    glass.world.origin_y = 7;
    PF_EffectWorld output{};
    output.width = 100;
    output.height = 60;
    PF_EffectWorld* out = nullptr;
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb16, &glass.world, &output, &out));
    EXPECT_EQ(out, &CurrentThreadScratch().warpCache.world);
    // The margin is 96 pixels on each side, so each dimension grows by 192 and the origin moves
    // back by 96.
    EXPECT_EQ(out->width, 100 + 192);
    EXPECT_EQ(out->height, 60 + 192);
    EXPECT_EQ(out->origin_x, 5 - 96);
    EXPECT_EQ(out->origin_y, 7 - 96);
    // The warp keeps the depth of the bump world, here 16 bits, although the glass world is 8 bits
    // deep.
    EXPECT_EQ(CurrentThreadScratch().warpCache.format, kPixelArgb16);
    // Alpha must be exactly 1 even where the bump layer is transparent and in the margin. Every
    // seventh pixel in both directions is sampled, which takes in the first row and column.
    for (int y = 0; y < out->height; y += 7)
        for (int x = 0; x < out->width; x += 7) ASSERT_EQ(WorldAlphaAt<double>(out, kPixelArgb16, x, y), 1.0);

    // Moved only: the bump world is used with its offsets, no warp.
    Transform2D{}.ApplyTo(other);
    EXPECT_FALSE(WarpLayerToOutput(&in, &bump.world, kPixelArgb16, &glass.world, &output, &out));
    EXPECT_FALSE(WarpLayerToOutput(&in, &bump.world, kPixelUnsupported, &glass.world, &output, &out));
}

TEST_F(WorldCacheTest, WarpSizeLimitReleasesTheCache) {
    Transform2D{0, 0, 0, 0, 50, 50}.ApplyTo(other);
    TestWorld bump(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    // These worlds carry sizes but no pixels: the warp takes its grid from them and its colours
    // from the bump world.
    PF_EffectWorld glass{}, output{};
    glass.width = glass.height = 768;
    output.width = output.height = 100;
    PF_EffectWorld* out = nullptr;
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    // (768 + 192) squared is 921,600 pixels, the largest warp accepted. It also shows that the
    // size follows the glass and not the 100 x 100 output. A glass width of 769 gives 961 x 960 =
    // 922,560 and is refused.
    EXPECT_EQ(out->width * out->height, 921600);
    glass.width = 769;
    EXPECT_FALSE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    const ThreadWorldCache& cache = CurrentThreadScratch().warpCache;
    // The successful call above had filled the cache, so a refused size also drops the earlier
    // warp. Otherwise a later reader could take old pixels for the current frame's.
    EXPECT_EQ(cache.buffer, nullptr);
    EXPECT_EQ(cache.valid, 0);
    EXPECT_EQ(cache.complete, 0);
}

TEST_F(WorldCacheTest, WarpIsReusedOnlyUntilTheRenderReleasesIt) {
    Transform2D{0, 0, 0, 0, 50, 50}.ApplyTo(other);
    // The whole layer is opaque red, which makes it easy to tell computed pixels from the zeros
    // written later.
    TestWorld bump(PF_PixelFormat_ARGB32, 120, 80, 0, 0, 120, 80, 1.0, 0.0, 0.0);
    PF_EffectWorld glass{}, output{};
    glass.width = glass.height = 40;
    output.width = output.height = 40;
    PF_EffectWorld* out = nullptr;
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    // With the 96 pixel margin, (100, 100) in the warp is glass pixel (4, 4).
    EXPECT_NEAR(WorldRGBAt<double>(out, kPixelArgb8, 100, 100).r, 1.0, 1e-9);
    // The same frame again: the key matches and the pixels are not computed again.
    std::fill(bump.bytes.begin(), bump.bytes.end(), 0);
    // The source is all zeros by now, so red can only come from the cache. The key does not notice
    // changed pixels in the same buffer, which is why a warp must not live on into another render
    // call.
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    EXPECT_NEAR(WorldRGBAt<double>(out, kPixelArgb8, 100, 100).r, 1.0, 1e-9);
    // Every render call releases the warp at its end, so the next call computes it.
    ReleaseWarpCache();
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    EXPECT_EQ(WorldRGBAt<double>(out, kPixelArgb8, 100, 100).r, 0.0);
}

TEST_F(WorldCacheTest, GlassMapIsFreedWhenItsThreadEnds) {
    Transform2D{0, 0, 0, 0, 200, 200}.ApplyTo(other);
    TestWorld src(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    // The count covers buffers of other threads too, so the test compares differences and not
    // absolute numbers.
    const int64_t before = ThreadCacheBuffersAlive();
    std::atomic<int64_t> during{0};
    std::thread worker([&] {
        PF_EffectWorld* out = nullptr;
        EXPECT_TRUE(MapGlassShapeLayer(&in, &src.world, kPixelArgb8, 64, 64, 0, 0, &out));
        // Read while the worker still runs, because its buffer goes away with its thread-local
        // scratch.
        during = ThreadCacheBuffersAlive();
    });
    // Join returns only after the worker's thread-local objects have been destroyed, so the count
    // read afterwards already reflects the release.
    worker.join();
    EXPECT_EQ(during.load(), before + 1);
    EXPECT_EQ(ThreadCacheBuffersAlive(), before);
}

TEST_F(WorldCacheTest, GlobalSetdownReleasesOnlyTheCallingThreadsCaches) {
    Transform2D{0, 0, 0, 0, 50, 50}.ApplyTo(other);
    TestWorld bump(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    PF_EffectWorld glass{}, output{};
    glass.width = glass.height = output.width = output.height = 40;
    PF_EffectWorld* mine = nullptr;
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &mine));

    // Handshake between the threads: the worker sets 1 once its warp exists, this thread then runs
    // the setdown and sets 2, and only then does the worker look at its cache. Without this order
    // the setdown could run before the worker has anything to lose.
    std::atomic<int> step{0};
    std::atomic<bool> keptOwn{false};
    std::thread worker([&] {
        PF_EffectWorld* theirs = nullptr;
        EXPECT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &theirs));
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        // Checked inside the worker, since CurrentThreadScratch gives each thread its own record
        // and the cache ends with the thread.
        keptOwn = CurrentThreadScratch().warpCache.valid == 1 && theirs->data != nullptr;
    });
    while (step.load() != 1) std::this_thread::yield();
    EXPECT_EQ(GlobalSetdown(), 0);
    // Must come before the join, or the worker would wait for 2 forever.
    step = 2;
    worker.join();
    EXPECT_TRUE(keptOwn.load());
    EXPECT_EQ(CurrentThreadScratch().warpCache.valid, 0);
    EXPECT_EQ(CurrentThreadScratch().warpCache.buffer, nullptr);
}

TEST_F(WorldCacheTest, SequenceSetdownReleasesTheWarp) {
    Transform2D{0, 0, 0, 0, 50, 50}.ApplyTo(other);
    TestWorld bump(PF_PixelFormat_ARGB32, 120, 80, 40, 20, 80, 60);
    PF_EffectWorld glass{}, output{};
    glass.width = glass.height = output.width = output.height = 40;
    PF_EffectWorld* out = nullptr;
    ASSERT_TRUE(WarpLayerToOutput(&in, &bump.world, kPixelArgb8, &glass, &output, &out));
    // Makes sure there is a buffer to release, so that the null pointer after the setdown means
    // something.
    ASSERT_NE(CurrentThreadScratch().warpCache.buffer, nullptr);
    PF_OutData outData{};
    EXPECT_EQ(SequenceSetdown(&in, &outData, false), 0);
    EXPECT_EQ(CurrentThreadScratch().warpCache.buffer, nullptr);
    EXPECT_EQ(CurrentThreadScratch().warpCache.valid, 0);
}

TEST(SubstGlassWorldTest, MarkerNeverOutlivesTheRenderCall) {
    auto render = [](bool fail) {
        // The destructor clears the thread's marker on a normal return and on an exception alike.
        // Without it the thread would keep a pointer to the header in this finished stack frame.
        SubstGlassWorldScope scope;
        PF_EffectWorld built{};  // a header on the call's stack
        scope.Set(&built, kPixelArgb16);
        EXPECT_EQ(CurrentThreadScratch().substGlassWorld, &built);
        EXPECT_EQ(CurrentThreadScratch().substGlassCode, kPixelArgb16);
        // Thrown after Set, so the marker is in place when the stack unwinds.
        if (fail) throw std::runtime_error("suite missing");
    };
    render(false);
    EXPECT_EQ(CurrentThreadScratch().substGlassWorld, nullptr);
    EXPECT_THROW(render(true), std::runtime_error);
    EXPECT_EQ(CurrentThreadScratch().substGlassWorld, nullptr);
}

}  // namespace
