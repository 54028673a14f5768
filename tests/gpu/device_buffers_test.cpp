// Device buffers kept in a device state, the uploads and the transfers, on
// the driver stand-in, which refuses copies past the end of an allocation.
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "gpu/cuda/device_buffers.h"
#include "gpu/device_setup.h"
#include "platform/pf_suites.h"
#include "gpu/device_registry.h"
#include "standin_fixture.h"

namespace {

// Pins down when device and host memory is kept, replaced, refused and released, by calling the
// buffer functions and then checking addresses, capacities and the bytes copied back. The tests
// share a fixture whose state owns the buffers that the functions store in it. Teardown frees that
// state and then counts live allocations, so a leak fails the very test that caused it. A buffer
// held in a test's own locals is outside the state, and the test has to free it before it ends.
// The last test adds a small host suite with one working entry, to drive the clearing of an effect
// world.
class DeviceBuffersTest : public StandInTest {
protected:
    // The pinned staging buffer is released by a call of its own that takes no state, so freeing
    // the state does not stand in for it. Both have to go before the count, which covers device
    // memory and page-locked host memory alike.
    void TearDown() override {
        FreeGpuDeviceBuffers(&state);
        ReleasePinnedStaging();
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "leaked device or host memory";
    }
    // Copies n bytes back from the device. It uses EXPECT because a GoogleTest ASSERT cannot be
    // used in a function that returns a value, so after a failed copy the caller still gets n
    // bytes to compare.
    std::vector<uint8_t> Read(uint64_t pointer, size_t n) {
        std::vector<uint8_t> bytes(n);
        EXPECT_EQ(DeviceToHost(pointer, bytes.data(), n), 1);
        return bytes;
    }
    // GoogleTest builds a new fixture for each test, so every test starts from an empty state with
    // no buffers.
    GpuDeviceState state{};
};

TEST_F(DeviceBuffersTest, KeepRuleReusesWithinTwiceTheNeed) {
    struct Case {
        uint64_t capacity;
        bool kept;
    };
    // Each case makes a buffer of the given capacity and then asks for 100 bytes. The buffer stays
    // when its capacity lies from 100 to 200, both ends included: 99 cannot hold the request, and
    // 201 is more than twice the need.
    for (const Case c : {Case{100, true}, Case{150, true}, Case{200, true}, Case{201, false}, Case{99, false}}) {
        uint64_t pointer = 0, capacity = 0;
        ASSERT_EQ(EnsureDeviceBuffer(&pointer, &capacity, c.capacity), 1);
        const uint64_t before = pointer;
        ASSERT_EQ(EnsureDeviceBuffer(&pointer, &capacity, 100), 1) << c.capacity;
        // A replacement may land at the freed address: its capacity tells it.
        if (c.kept) {
            EXPECT_EQ(pointer, before) << c.capacity;
        }
        EXPECT_EQ(capacity, c.kept ? c.capacity : 100u) << c.capacity;
        EXPECT_EQ(CudaStandInLiveAllocations(), 1u) << "the replaced buffer is released";
        EXPECT_EQ(T().cuMemFree(pointer), CUDA_SUCCESS);
    }
    // A failed allocation leaves nothing behind, so the next frame tries again.
    uint64_t pointer = 0, capacity = 0;
    ASSERT_EQ(EnsureDeviceBuffer(&pointer, &capacity, 64), 1);
    CudaStandInFailEntry("cuMemAlloc", CUDA_ERROR_OUT_OF_MEMORY);
    // The 64-byte buffer is too small for 1000, so it is given up and its replacement fails.
    // Pointer and capacity both end at zero, and the old buffer must really be freed, since
    // teardown would count it.
    EXPECT_EQ(EnsureDeviceBuffer(&pointer, &capacity, 1000), 0);
    EXPECT_EQ(pointer, 0u);
    EXPECT_EQ(capacity, 0u);
    CudaStandInFailEntry("cuMemAlloc", 0);
}

TEST_F(DeviceBuffersTest, ImageUploadGetsAQuarterMoreAndKeepsItsBand) {
    // Sized for the largest upload below: 1000 by 13 pixels of four floats, 208,000 bytes.
    std::vector<float> pixels(1000 * 13 * 4, 0.25f);
    uint64_t out = 0;
    // The size comes from the pitch, not the width: 1000 x 10 x 16 bytes is 160,000, and a quarter
    // more gives the 200,000 expected next.
    ASSERT_EQ(UploadFloat4Image(&state, pixels.data(), 900, 10, 1000, &out), 1);
    EXPECT_EQ(state.imageUploadBytes, 200000u);
    EXPECT_EQ(out, state.imageUpload);
    const uint64_t first = out;
    for (int height : {7, 12}) {  // 112,000 and 192,000 bytes
        ASSERT_EQ(UploadFloat4Image(&state, pixels.data(), 1000, height, 1000, &out), 1);
        EXPECT_EQ(out, first) << height;
    }
    // 208,000 no longer fits in 200,000, so a new buffer is made with its own quarter on top:
    // 208,000 + 52,000 = 260,000.
    ASSERT_EQ(UploadFloat4Image(&state, pixels.data(), 1000, 13, 1000, &out), 1);  // 208,000
    EXPECT_EQ(state.imageUploadBytes, 260000u);
    std::vector<float> back(1000 * 13 * 4);
    ASSERT_EQ(DeviceToHost(out, back.data(), back.size() * 4), 1);
    EXPECT_EQ(back, pixels);
    // The pitch of 1000 makes this 80,000 bytes although the image is 10 wide. Twice that is
    // 160,000, below the 260,000 held, so the buffer shrinks to 80,000 plus a quarter.
    ASSERT_EQ(UploadFloat4Image(&state, pixels.data(), 10, 5, 1000, &out), 1);  // 80,000: too small
    EXPECT_EQ(state.imageUploadBytes, 100000u);
    EXPECT_EQ(UploadFloat4Image(&state, pixels.data(), 10, 5, 9, &out), 0) << "pitch below width";
    EXPECT_EQ(UploadFloat4Image(&state, nullptr, 10, 5, 10, &out), 0);
}

TEST_F(DeviceBuffersTest, CachedUploadsUseThreeSlotsByAddress) {
    std::vector<std::vector<uint8_t>> blocks;
    // Block i is filled with i + 1, so a byte read back tells which block a slot holds.
    for (int i = 0; i < 4; ++i) blocks.emplace_back(4096, static_cast<uint8_t>(i + 1));
    ASSERT_EQ(UploadCached(&state, blocks[0].data(), 4096), 1);
    const uint64_t slot0 = state.uploadCurrent;
    // The same block again is not copied: its device copy keeps what it had.
    blocks[0][0] = 99;
    ASSERT_EQ(UploadCached(&state, blocks[0].data(), 4096), 1);
    EXPECT_EQ(Read(state.uploadCurrent, 1)[0], 1);
    ASSERT_EQ(UploadCached(&state, blocks[1].data(), 4096), 1);
    ASSERT_EQ(UploadCached(&state, blocks[2].data(), 4096), 1);
    EXPECT_EQ(CudaStandInLiveAllocations(), 3u);
    ASSERT_EQ(UploadCached(&state, blocks[0].data(), 4096), 1);
    EXPECT_EQ(state.uploadCurrent, slot0) << "a block in a slot is made current without a copy";
    // Slots are taken in turn, and a hit does not move that turn. Block 0 was used just before
    // this call, yet its slot is the one replaced; a least-recently-used rule would have taken
    // block 1's.
    ASSERT_EQ(UploadCached(&state, blocks[3].data(), 4096), 1);
    EXPECT_EQ(state.uploadCurrent, slot0) << "the fourth block takes slot 0";
    EXPECT_EQ(Read(state.uploadCurrent, 4096), blocks[3]);
    EXPECT_EQ(state.uploadSlotHosts[0], blocks[3].data());
    EXPECT_EQ(CudaStandInLiveAllocations(), 3u);
}

TEST_F(DeviceBuffersTest, LargerUploadIntoAReusedSlotReallocates) {
    std::vector<uint8_t> small_blocks[3] = {std::vector<uint8_t>(100, 1), std::vector<uint8_t>(100, 2),
                                            std::vector<uint8_t>(100, 3)};
    // Fills all three slots with 100-byte buffers, so the next new block has to go into slot 0.
    for (auto& b : small_blocks) ASSERT_EQ(UploadCached(&state, b.data(), b.size()), 1);
    std::vector<uint8_t> large(524288);
    // The byte counter wraps after 255, so the block repeats 0 to 255 over its whole length.
    std::iota(large.begin(), large.end(), uint8_t{0});
    ASSERT_EQ(UploadCached(&state, large.data(), large.size()), 1);
    EXPECT_EQ(state.uploadSlotBytes[0], large.size());
    EXPECT_EQ(Read(state.uploadCurrent, large.size()), large);
    // The other slots still answer for their blocks.
    ASSERT_EQ(UploadCached(&state, small_blocks[1].data(), 100), 1);
    EXPECT_EQ(Read(state.uploadCurrent, 100), small_blocks[1]);
}

TEST_F(DeviceBuffersTest, PinnedStagingReusesFromAQuarterToAllOfIt) {
    void* first = EnsurePinnedStaging(&state, 1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PinnedStagingBytes(), 1250u);
    EXPECT_TRUE(PinnedStagingIsPageLocked());
    // A quarter of 1250 is 312.5, so 313 is the smallest request that keeps the buffer and 1250
    // the largest.
    for (uint64_t n : {313u, 1250u, 700u}) EXPECT_EQ(EnsurePinnedStaging(&state, n), first) << n;
    // 312 falls just under the quarter, so one of the two calls replaces the buffer with 312 + 78
    // = 390 bytes and the other finds that one and reuses it.
    EXPECT_EQ(EnsurePinnedStaging(&state, 312), EnsurePinnedStaging(&state, 312));
    EXPECT_EQ(PinnedStagingBytes(), 390u);
    EXPECT_EQ(CudaStandInLiveAllocations(), 1u) << "the replaced buffer went back to the driver";
    EXPECT_EQ(EnsurePinnedStaging(&state, 0), nullptr);
    // Without page-locked memory the host heap serves, and is freed by it.
    ReleasePinnedStaging();
    CudaStandInFailEntry("cuMemAllocHost", CUDA_ERROR_OUT_OF_MEMORY);
    ASSERT_NE(EnsurePinnedStaging(&state, 4000), nullptr);
    EXPECT_FALSE(PinnedStagingIsPageLocked());
    EXPECT_EQ(CudaStandInLiveAllocations(), 0u);
    CudaStandInFailEntry("cuMemAllocHost", 0);
}

TEST_F(DeviceBuffersTest, RectangleCopiesMatchAPlainLoop) {
    // The two widths differ, so a copy that mixed up the source and destination pitch would put
    // rows in the wrong place.
    const int sw = 7, sh = 6, dw = 9, dh = 8;
    // The source counts up from 0 and the destination is -1 throughout, so a pixel written outside
    // the rectangle cannot pass for an untouched one.
    std::vector<float> source(sw * sh * 4), destination(dw * dh * 4, -1.0f);
    std::iota(source.begin(), source.end(), 0.0f);
    uint64_t src = 0, src_bytes = 0, dst = 0, dst_bytes = 0;
    ASSERT_EQ(EnsureDeviceBuffer(&src, &src_bytes, source.size() * 4), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&dst, &dst_bytes, destination.size() * 4), 1);
    ASSERT_EQ(T().cuMemcpyHtoD(src, source.data(), source.size() * 4), CUDA_SUCCESS);
    ASSERT_EQ(T().cuMemcpyHtoD(dst, destination.data(), destination.size() * 4), CUDA_SUCCESS);
    // Copies 5 by 4 pixels from column 1, row 2 of the source to column 3, row 2 of the
    // destination. The first float moves from index (2 x 7 + 1) x 4 = 60 to (2 x 9 + 3) x 4 = 84.
    // The source rows taken, 2 to 5, reach its last row.
    ASSERT_EQ(CopyDeviceRect(dst, dw, 3, 2, src, sw, 1, 2, 5, 4), 1);
    std::vector<float> expected = destination;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                expected[((2 + y) * dw + 3 + x) * 4 + c] = source[((2 + y) * sw + 1 + x) * 4 + c];
    std::vector<float> back(destination.size());
    ASSERT_EQ(DeviceToHost(dst, back.data(), back.size() * 4), 1);
    EXPECT_EQ(back, expected);
    // Refused without copying anything.
    EXPECT_EQ(CopyDeviceRect(dst, dw, -1, 0, src, sw, 0, 0, 2, 2), 0);
    EXPECT_EQ(CopyDeviceRect(dst, dw, 0, 0, src, sw, 0, 0, 0, 2), 0);
    EXPECT_EQ(CopyDeviceRect(dst, dw, 0, 0, src, 0, 0, 0, 2, 2), 0);
    ASSERT_EQ(DeviceToHost(dst, back.data(), back.size() * 4), 1);
    EXPECT_EQ(back, expected);
    EXPECT_EQ(DeviceZero(dst, dst_bytes), 1);
    ASSERT_EQ(DeviceToHost(dst, back.data(), back.size() * 4), 1);
    EXPECT_EQ(back, std::vector<float>(back.size(), 0.0f));
    EXPECT_EQ(DeviceZero(0, 16), 0);
    EXPECT_EQ(DeviceToHost(dst, nullptr, 16), 0);
    // Both buffers live in locals, so freeing the state in teardown would not reach them.
    T().cuMemFree(src);
    T().cuMemFree(dst);
}

TEST_F(DeviceBuffersTest, KeptCopiesFollowTheField) {
    EXPECT_EQ(KeepGlassCopy(&state, nullptr, 4, 4, 1), 0) << "no field yet";
    // One float for each of 4 x 4 pixels gives the 64 bytes expected of both buffers.
    ASSERT_EQ(EnsureEdtScratchBuffers(&state, 4, 4), 1);
    EXPECT_EQ(state.fieldBytes, 64u);
    EXPECT_EQ(state.edtScratchBytes, 64u);
    std::vector<float> field(16);
    // Runs from 1 to 16, so no cell is zero and a cleared buffer cannot pass for a copy.
    std::iota(field.begin(), field.end(), 1.0f);
    ASSERT_EQ(T().cuMemcpyHtoD(state.fieldBuffer, field.data(), 64), CUDA_SUCCESS);
    // A stale shift from an earlier copy: keeping a new one has to set it back to zero.
    state.keptShiftX = 3.0;
    ASSERT_EQ(KeepGlassCopy(&state, nullptr, 4, 4, 1), 1);
    EXPECT_EQ(state.keptShiftX, 0.0);
    EXPECT_EQ(state.keptField2, 0u) << "no normals to keep";
    std::vector<float> back(16);
    ASSERT_EQ(DeviceToHost(state.keptField, back.data(), 64), 1);
    EXPECT_EQ(back, field);
    CopyGlassBuffer(&state, state.fieldBuffer, 4, 4);
    ASSERT_EQ(DeviceToHost(state.fieldCopy, back.data(), 64), 1);
    EXPECT_EQ(back, field);
    EXPECT_EQ(EnsureEdtScratchBuffers(&state, 0, 4), 0);
}

TEST_F(DeviceBuffersTest, TrimsAndReleasesLeaveNothingBehind) {
    ASSERT_EQ(EnsureDeviceBuffer(&state.edtGMemScratch, &state.edtGMemBytes, 256), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&state.edtBandBuffer, &state.edtBandBytes, 256), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&state.ssBufferA, &state.ssBufferABytes, 256), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&state.ssBufferB, &state.ssBufferBBytes, 256), 1);
    TrimEdtScratch(&state);
    FreeSuperSampleBuffers(&state);
    EXPECT_EQ(CudaStandInLiveAllocations(), 0u);
    EXPECT_EQ(state.edtGMemBytes + state.edtBandBytes + state.ssBufferABytes + state.ssBufferBBytes, 0u);
    // Every buffer of the state goes at setdown, and its host planes.
    ASSERT_EQ(EnsureEdtScratchBuffers(&state, 8, 8), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&state.shadowPlane, &state.shadowPlaneBytes, 64), 1);
    uint64_t histogram_bytes = 0;  // a fixed-size buffer: the state keeps no capacity
    ASSERT_EQ(EnsureDeviceBuffer(&state.edtHistBuffer, &histogram_bytes, 64), 1);
    // The live count does not see heap memory, so this plane is checked by its pointer being
    // cleared.
    state.renderCache.renderHostPlanes[1] = static_cast<float*>(std::malloc(64));
    std::vector<uint8_t> block(32, 7);
    ASSERT_EQ(UploadCached(&state, block.data(), block.size()), 1);
    state.kernels.edtHistKernel = 5;
    // Teardown calls this again on the emptied state, so a second call has to find nothing left to
    // free.
    FreeGpuDeviceBuffers(&state);
    EXPECT_EQ(CudaStandInLiveAllocations(), 0u);
    EXPECT_EQ(state.renderCache.renderHostPlanes[1], nullptr);
    EXPECT_EQ(state.kernels.edtHistKernel, 0u);
    EXPECT_EQ(state.uploadCurrentValid, 0);
}

}  // namespace


namespace {

// The one suite ClearCudaWorld asks for, answering with the world's pixels.
PF_Err WorldData(PF_ProgPtr, PF_EffectWorld* world, void** pixels) {
    *pixels = world->data;
    return 0;
}
// Only the world-data entry is filled in; the code under test must not call the others.
const PF_GPUDeviceSuite1 kDevices = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, WorldData, nullptr,
                                     nullptr};
bool g_offerDevices = true;
SPErr Acquire(const char* name, int32_t version, const void** suite) {
    // Any other suite name or version is refused with a nonzero result, as is every request while
    // the switch is off.
    if (!g_offerDevices || std::strcmp(name, kPFGPUDeviceSuite) != 0 || version != 1) return 1;
    *suite = &kDevices;
    return 0;
}
SPErr Release(const char*, int32_t) { return 0; }

TEST_F(DeviceBuffersTest, ClearingACudaWorldZeroesItsRows) {
    SPBasicSuite basic{Acquire, Release, nullptr, nullptr, nullptr, nullptr, nullptr};
    PF_InData in{};
    in.pica_basicP = &basic;
    PF_SmartRenderInput input{};
    PF_SmartRenderExtra extra{};
    extra.input = &input;
    uint64_t pixels = 0, bytes = 0;
    ASSERT_EQ(EnsureDeviceBuffer(&pixels, &bytes, 3 * 64), 1);
    PF_EffectWorld world{};
    world.width = 4;
    world.height = 3;
    world.rowbytes = 64;
    world.data = reinterpret_cast<void*>(pixels);
    const std::vector<uint8_t> ones(3 * 64, 1);
    auto fill = [&] { ASSERT_EQ(T().cuMemcpyHtoD(pixels, ones.data(), ones.size()), CUDA_SUCCESS); };
    struct Case {
        PF_GPU_Framework what_gpu;
        int height;
        bool cleared;
    };
    // The first two cases must succeed and leave the pixels alone: a framework other than CUDA,
    // and a world with no rows. The third clears 3 rows of 64 bytes, the whole buffer.
    for (const Case c : {Case{PF_GPU_Framework_DIRECTX, 3, false}, Case{PF_GPU_Framework_CUDA, 0, false},
                         Case{PF_GPU_Framework_CUDA, 3, true}}) {
        // Refilled for each case, so zeros can only come from the call being tested.
        fill();
        input.what_gpu = c.what_gpu;
        world.height = c.height;
        EXPECT_EQ(ClearCudaWorld(&in, &extra, &world), PF_Err_NONE);
        EXPECT_EQ(Read(pixels, ones.size()), c.cleared ? std::vector<uint8_t>(ones.size(), 0) : ones)
            << c.what_gpu << " " << c.height;
    }
    g_offerDevices = false;
    // The last case left CUDA and a height of 3 in place, so this is the call that just succeeded,
    // now without the suite.
    EXPECT_EQ(ClearCudaWorld(&in, &extra, &world), 13);
    // The switch is a global that outlives the test, so it is turned back on.
    g_offerDevices = true;
    T().cuMemFree(pixels);
}

}  // namespace
