// The driver table bound to the CUDA driver stand-in through the library
// loader, as the plug-in binds the real driver, and the stand-in's answers:
// memory, modules, launches of the kernel set and the faults tests inject.
// Each test runs in its own process: a bound table stays bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "gpu/kernels/embedded_ptx.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"
#include "platform/win32.h"
#include "standin_fixture.h"

namespace {

class CudaDriverTest : public StandInTest {
protected:
    void TearDown() override {
        // Stays null in a test that never asked for a kernel.
        if (module_ != nullptr) {
            EXPECT_EQ(T().cuModuleUnload(module_), CUDA_SUCCESS);
        }
        for (CUdeviceptr p : buffers_) EXPECT_EQ(T().cuMemFree(p), CUDA_SUCCESS);
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "leaked device or host memory";
    }

    // The first call loads the embedded PTX and later calls reuse that module. A test that injects
    // faults into loading should therefore fetch its kernels beforehand, as
    // InjectedFaultsReachTheCaller does.
    CUfunction Kernel(const char* name) {
        if (module_ == nullptr) {
            EXPECT_EQ(T().cuModuleLoadDataEx(&module_, EmbeddedPtx().data(), 0, nullptr, nullptr), CUDA_SUCCESS);
        }
        CUfunction f = nullptr;
        EXPECT_EQ(T().cuModuleGetFunction(&f, module_, name), CUDA_SUCCESS) << name;
        return f;
    }
    template <typename V>
    CUdeviceptr Upload(const std::vector<V>& values) {
        CUdeviceptr p = 0;
        EXPECT_EQ(T().cuMemAlloc(&p, values.size() * sizeof(V)), CUDA_SUCCESS);
        EXPECT_EQ(T().cuMemcpyHtoD(p, values.data(), values.size() * sizeof(V)), CUDA_SUCCESS);
        buffers_.push_back(p);
        return p;
    }
    // Does not wait for queued work: after a launch, call cuStreamSynchronize first.
    template <typename V>
    std::vector<V> Download(CUdeviceptr p, size_t count) {
        std::vector<V> values(count);
        EXPECT_EQ(T().cuMemcpyDtoH(values.data(), p, count * sizeof(V)), CUDA_SUCCESS);
        return values;
    }
    // Rounds the number of blocks up so that the last, partly used block is launched too: n = 1025
    // with blocks of 256 gives (1025 + 255) / 256 = 5. That is 1280 threads, so the kernel needs n
    // among its parameters to leave the surplus idle. Each entry of params is the address of an
    // argument, not the argument.
    CUresult Launch1D(CUfunction f, int n, unsigned int block, std::vector<void*> params) {
        const unsigned int grid = static_cast<unsigned int>((n + block - 1) / block);
        return T().cuLaunchKernel(f, grid, 1, 1, block, 1, 1, 0, nullptr, params.data(), nullptr);
    }

    CUmodule module_ = nullptr;
    std::vector<CUdeviceptr> buffers_;
};

TEST_F(CudaDriverTest, TableTakesTheSuffixedExportsWhereTheDriverHasThem) {
    HMODULE driver = LoadLibraryA("nvcuda.dll");
    ASSERT_NE(driver, nullptr);
    // Function pointers are compared as plain addresses with what the library itself exports under
    // a name.
    auto address = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(driver, name)); };
    EXPECT_EQ(reinterpret_cast<void*>(T().cuMemAlloc), address("cuMemAlloc_v2"));
    // The driver exports both names at different addresses, so the match above really tells the
    // suffixed entry from the plain one.
    EXPECT_NE(reinterpret_cast<void*>(T().cuMemAlloc), address("cuMemAlloc"));
    EXPECT_EQ(reinterpret_cast<void*>(T().cuLinkCreate), address("cuLinkCreate_v2"));
    EXPECT_EQ(reinterpret_cast<void*>(T().cuMemFreeHost), address("cuMemFreeHost"));
    EXPECT_EQ(reinterpret_cast<void*>(T().cuLaunchKernel), address("cuLaunchKernel"));
    // Reads the table as an array of pointers, which works only while the struct holds nothing but
    // function pointers. With no export hidden, each slot must be filled.
    const void* const* entries = reinterpret_cast<const void* const*>(&T());
    for (size_t k = 0; k < sizeof(CudaDriverTable) / sizeof(void*); ++k) EXPECT_NE(entries[k], nullptr) << k;
    // A new driver entry changes this count, which has to be raised along with it.
    EXPECT_EQ(sizeof(CudaDriverTable) / sizeof(void*), 29u);
    FreeLibrary(driver);
}

// The failing binds come first on purpose: once a bind has succeeded, a further BindCudaDriver
// just returns 1, as the end of the test shows, and could no longer report a missing export.
TEST(CudaDriverBinding, MissingDriverOrExportsFollowTheLookupRules) {
    if (EmbeddedPtx().empty()) {
        EXPECT_EQ(BindCudaDriver(), 0);  // declined before any driver is loaded
        return;
    }
    PlatformReset();
    CudaStandInReset();
    // Mapping the name to null stands for a machine without the driver.
    PlatformMapLibrary("nvcuda.dll", nullptr);
    EXPECT_EQ(BindCudaDriver(), 0) << "no driver library";
    // One required export is hidden per round. PlatformReset brings back the one hidden in the
    // round before, so each failure is due to a single name.
    for (const char* required : {"cuModuleLoadDataEx", "cuModuleGetFunction", "cuModuleUnload", "cuLaunchKernel",
                                 "cuCtxGetCurrent", "cuStreamSynchronize"}) {
        PlatformReset();
        PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
        PlatformHideExport(required);
        EXPECT_EQ(BindCudaDriver(), 0) << required;
        EXPECT_EQ(T().cuMemAlloc, nullptr) << "a failed bind leaves no entry behind";
    }

    PlatformReset();
    PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
    PlatformHideExport("cuMemAlloc_v2");  // falls back to the plain name
    PlatformHideExport("cuEventCreate");  // optional: stays null
    ASSERT_EQ(BindCudaDriver(), 1);
    HMODULE driver = LoadLibraryA("nvcuda.dll");
    // With the suffixed name hidden, the same slot holds the plain export instead of staying null.
    EXPECT_EQ(reinterpret_cast<void*>(T().cuMemAlloc), reinterpret_cast<void*>(GetProcAddress(driver, "cuMemAlloc")));
    EXPECT_EQ(T().cuEventCreate, nullptr);
    EXPECT_EQ(BindCudaDriver(), 1) << "already bound";
    FreeLibrary(driver);
}

TEST(CudaDriverBinding, ADriverWithOnlyTheRequiredExportsBindsWithTheRestNull) {
    if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc";
    PlatformReset();
    PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
// The entry list calls this macro once per driver function, so a function added to the list is
// covered without touching the test. Both names are hidden because the lookup falls back from the
// suffixed to the plain one; hiding only one could still fill the slot.
#define VOREL_HIDE_OPTIONAL(name, suffixed, required) \
    if (!(required)) {                                 \
        PlatformHideExport(#name);                     \
        PlatformHideExport(#name "_v2");               \
    }
    VOREL_CUDA_DRIVER_ENTRIES(VOREL_HIDE_OPTIONAL)
#undef VOREL_HIDE_OPTIONAL
    ASSERT_EQ(BindCudaDriver(), 1);
// The same list now checks the result: a slot is filled exactly where the entry is marked
// required.
#define VOREL_EXPECT_ENTRY(name, suffixed, required) \
    EXPECT_EQ(T().name != nullptr, required) << #name;
    VOREL_CUDA_DRIVER_ENTRIES(VOREL_EXPECT_ENTRY)
#undef VOREL_EXPECT_ENTRY
}

// Runs five kernels under three thread orders and three sizes, and compares each result with a
// plain loop over the same data. A kernel whose result depended on which thread runs first would
// differ in one of the orders.
TEST_F(CudaDriverTest, KernelsRunAsPlainLoopsDoInAnyThreadOrder) {
    // Seeded once outside the loops: each round gets other values, but every run of the test gets
    // the same ones.
    std::mt19937 random(3);
    for (int order = 0; order < 3; ++order) {
        CudaStandInSetThreadOrder(order, 77u);
        // With blocks of 256 these are a single element, one full block and a partial one, and one
        // element past four full blocks.
        for (int n : {1, 300, 1025}) {
            SCOPED_TRACE(testing::Message() << "order=" << order << " n=" << n);
            std::vector<unsigned int> words(n);
            for (unsigned int& w : words) w = static_cast<unsigned int>(random());
            std::vector<float> field(n);
            std::uniform_real_distribution<float> value(0.0f, 200.0f);
            for (float& v : field) v = value(random);
            // For n = 1 this replaces the only value, so the expected maximum is 0 and the
            // histogram is empty.
            field[n / 2] = 1e20f;  // unreached: skipped by both reductions

            CUdeviceptr fill = Upload(std::vector<unsigned int>(n, 0u));
            CUdeviceptr copy = Upload(std::vector<unsigned int>(n, 0u));
            CUdeviceptr src = Upload(words);
            CUdeviceptr d = Upload(field);
            // A second copy of the field, because VorelEdtZeroCUDA overwrites its buffer while the
            // two reductions still need the values in d.
            CUdeviceptr zero = Upload(field);
            CUdeviceptr max = Upload(std::vector<float>(1, 0.0f));
            CUdeviceptr hist = Upload(std::vector<unsigned int>(256, 0u));
            unsigned int value7 = 7u;
            // The floor is the same 0.25 that the reference loop below tests against; change both
            // together.
            float scale = 1.0f, floor = 0.25f;
            ASSERT_EQ(Launch1D(Kernel("VorelFillU32CUDA"), n, 256, {&fill, &value7, &n}), CUDA_SUCCESS);
            ASSERT_EQ(Launch1D(Kernel("VorelCopyU32CUDA"), n, 256, {&copy, &src, &n}), CUDA_SUCCESS);
            ASSERT_EQ(Launch1D(Kernel("VorelEdtZeroCUDA"), n, 32, {&zero, &n}), CUDA_SUCCESS);
            ASSERT_EQ(Launch1D(Kernel("VorelEdtMaxCUDA"), n, 256, {&d, &n, &max}), CUDA_SUCCESS);
            ASSERT_EQ(Launch1D(Kernel("VorelEdtHistCUDA"), n, 256, {&d, &n, &scale, &hist, &floor}), CUDA_SUCCESS);
            ASSERT_EQ(T().cuStreamSynchronize(nullptr), CUDA_SUCCESS);

            float expectedMax = 0.0f;
            std::vector<unsigned int> expectedHist(256, 0u);
            // At scale 1 the bin is the whole part of the value: 37.8 counts in bin 37, and 0.2 is
            // left out because it is not above the floor. Values stay near 200 at most, so the cap
            // at bin 255 is not reached with this data.
            for (float v : field) {
                if (v >= 1e8f) continue;
                expectedMax = std::max(expectedMax, v);
                if (v > 0.25f) ++expectedHist[std::min(static_cast<int>(v * scale), 255)];
            }
            EXPECT_EQ(Download<unsigned int>(fill, n), std::vector<unsigned int>(n, 7u));
            EXPECT_EQ(Download<unsigned int>(copy, n), words);
            EXPECT_EQ(Download<float>(zero, n), std::vector<float>(n, 0.0f));
            // Exact equality holds because a maximum picks one of the inputs and rounds nothing.
            EXPECT_EQ(Download<float>(max, 1)[0], expectedMax);
            EXPECT_EQ(Download<unsigned int>(hist, 256), expectedHist);
            // Freed each round, and the list cleared, since TearDown would otherwise free the same
            // pointers again.
            for (CUdeviceptr p : buffers_) ASSERT_EQ(T().cuMemFree(p), CUDA_SUCCESS);
            buffers_.clear();
        }
    }
    // The log holds every launch with its shape.
    ASSERT_EQ(CudaStandInLaunchCount(), 45u);
    // 3 orders x 3 sizes x 5 kernels make 45 launches, numbered from 0. Number 44 is the histogram
    // at n = 1025, hence 5 blocks of 256.
    CudaStandInLaunch last{};
    ASSERT_EQ(CudaStandInLaunchAt(44, &last), 1);
    EXPECT_STREQ(last.kernel, "VorelEdtHistCUDA");
    EXPECT_EQ(last.grid[0], 5u);
    EXPECT_EQ(last.block[0], 256u);
    EXPECT_EQ(last.block[1], 1u);
    EXPECT_EQ(last.sharedBytes, 0u);
    CudaStandInLaunch first{};
    // The third launch of the first round, after the fill and the copy: the one kernel launched
    // here in blocks of 32.
    ASSERT_EQ(CudaStandInLaunchAt(2, &first), 1);
    EXPECT_STREQ(first.kernel, "VorelEdtZeroCUDA");
    EXPECT_EQ(first.block[0], 32u);
    // An index equal to the count is past the end and answers 0.
    EXPECT_EQ(CudaStandInLaunchAt(45, &last), 0);
}

TEST_F(CudaDriverTest, LaunchesPastTheLimitsOrOutsideDeviceMemoryAreRefused) {
    CUfunction zero = Kernel("VorelEdtZeroCUDA");
    CUdeviceptr buffer = Upload(std::vector<float>(64, 1.0f));
    int n = 64;
    // 16 bytes are 4 floats: a pointer into the middle of an allocation is accepted, and the 16
    // elements cleared from there end at float 20 of 64.
    CUdeviceptr inside = buffer + 16;
    CUdeviceptr outside = buffer + 64 * sizeof(float);  // one past the end
    // The address of a host variable, which no device allocation contains.
    CUdeviceptr stack = reinterpret_cast<uintptr_t>(&n);
    CUdeviceptr none = 0;
    void* ok[] = {&buffer, &n};
    // A block may have 1024 threads in all, not just along one side: 32 x 32 x 2 is refused at
    // 2048 although each side is small. Shared memory may be exactly 48 KiB (49152 bytes), and one
    // byte more is refused. A grid of 0 blocks is refused too.
    const struct {
        unsigned int grid, bx, by, bz, shared;
        CUdeviceptr* pointer;
        CUresult result;
    } cases[] = {
        {1, 64, 1, 1, 0, &buffer, CUDA_SUCCESS},
        {1, 1024, 1, 1, 0, &buffer, CUDA_SUCCESS},
        {1, 16, 1, 1, 0, &inside, CUDA_SUCCESS},
        {1, 16, 1, 1, 0, &none, CUDA_SUCCESS},  // a null buffer is the kernel's business
        {1, 1025, 1, 1, 0, &buffer, CUDA_ERROR_INVALID_VALUE},
        {1, 32, 32, 2, 0, &buffer, CUDA_ERROR_INVALID_VALUE},
        {0, 64, 1, 1, 0, &buffer, CUDA_ERROR_INVALID_VALUE},
        {1, 64, 1, 1, 48 * 1024 + 1, &buffer, CUDA_ERROR_INVALID_VALUE},
        {1, 64, 1, 1, 48 * 1024, &buffer, CUDA_SUCCESS},
        {1, 64, 1, 1, 0, &outside, CUDA_ERROR_ILLEGAL_ADDRESS},
        {1, 64, 1, 1, 0, &stack, CUDA_ERROR_ILLEGAL_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid << " " << c.bx << "x" << c.by << "x" << c.bz << " shared "
                                        << c.shared);
        // The count follows the pointer: 16 elements from the inner address, and 0 with the null
        // buffer, so that there is no element to write through it.
        n = c.pointer == &inside ? 16 : (c.pointer == &none ? 0 : 64);
        void* params[] = {c.pointer, &n};
        const size_t before = CudaStandInLaunchCount();
        EXPECT_EQ(T().cuLaunchKernel(zero, c.grid, 1, 1, c.bx, c.by, c.bz, c.shared, nullptr, params, nullptr),
                  c.result);
        // A refused launch leaves no entry in the log.
        EXPECT_EQ(CudaStandInLaunchCount(), before + (c.result == CUDA_SUCCESS ? 1 : 0));
    }
    // The remaining arguments are valid in each of these calls, so the result belongs to one
    // cause: a null function, no parameter list, or a parameter list together with the extra
    // argument.
    EXPECT_EQ(T().cuLaunchKernel(nullptr, 1, 1, 1, 1, 1, 1, 0, nullptr, ok, nullptr), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(T().cuLaunchKernel(zero, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
    void* extra[] = {nullptr};
    EXPECT_EQ(T().cuLaunchKernel(zero, 1, 1, 1, 1, 1, 1, 0, nullptr, ok, extra), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(CudaDriverTest, ModulesAreOurPtxOrOurOwnLinkImage) {
    CUmodule module = nullptr;
    const unsigned char elf[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, elf, 0, nullptr, nullptr), CUDA_ERROR_INVALID_IMAGE);
    const char* foreign = ".version 9.0\n.target sm_75\n.visible .entry OtherKernel(\n.param .u64 a\n)\n{\nret;\n}\n";
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, foreign, 0, nullptr, nullptr), CUDA_ERROR_INVALID_PTX);
    // The kernel's name is known, but it is declared with one parameter where the launches in this
    // file pass two, a buffer and a count. The mismatch is found at load time, not at launch.
    const char* wrongParams = ".visible .entry VorelEdtZeroCUDA(\n.param .u64 a\n)\n{\nret;\n}\n";
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, wrongParams, 0, nullptr, nullptr), CUDA_ERROR_INVALID_PTX);
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, "", 0, nullptr, nullptr), CUDA_ERROR_INVALID_IMAGE);
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, nullptr, 0, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
    // None of the refused loads wrote a handle.
    EXPECT_EQ(module, nullptr);

    // The link step's image loads like the text and keeps every kernel.
    CUlinkState link = nullptr;
    CUjit_option options[] = {CU_JIT_TARGET_FROM_CUCONTEXT, CU_JIT_MAX_REGISTERS};
    // An option's value travels in the pointer itself: 128 is cast to void*, not pointed to. The
    // first option takes no value, so its slot is null.
    void* values[] = {nullptr, reinterpret_cast<void*>(uintptr_t{128})};
    ASSERT_EQ(T().cuLinkCreate(2, options, values, &link), CUDA_SUCCESS);
    // cuLinkAddData takes a pointer to non-const data, hence the copy. The string also ends in a
    // zero byte, which the size + 1 below includes.
    std::string ptx(EmbeddedPtx());
    EXPECT_EQ(T().cuLinkAddData(link, CU_JIT_INPUT_PTX, ptx.data(), ptx.size() + 1, "vorel.ptx", 0, nullptr, nullptr),
              CUDA_SUCCESS);
    // The refused input does not spoil the link: cuLinkComplete still succeeds with the PTX added
    // before it.
    EXPECT_EQ(T().cuLinkAddData(link, CU_JIT_INPUT_PTX, const_cast<char*>(foreign), std::strlen(foreign), "x", 0,
                                nullptr, nullptr),
              CUDA_ERROR_INVALID_PTX);
    void* image = nullptr;
    size_t size = 0;
    ASSERT_EQ(T().cuLinkComplete(link, &image, &size), CUDA_SUCCESS);
    ASSERT_GT(size, ptx.size());
    // What the disk cache keeps is a copy of the image.
    const std::vector<char> cached(static_cast<char*>(image), static_cast<char*>(image) + size);
    EXPECT_EQ(T().cuLinkDestroy(link), CUDA_SUCCESS);
    EXPECT_EQ(T().cuLinkDestroy(link), CUDA_ERROR_INVALID_HANDLE);
    ASSERT_EQ(T().cuModuleLoadDataEx(&module, cached.data(), 0, nullptr, nullptr), CUDA_SUCCESS);
    CUfunction f = nullptr;
    EXPECT_EQ(T().cuModuleGetFunction(&f, module, "VorelKernelCUDA"), CUDA_SUCCESS);
    EXPECT_EQ(T().cuModuleGetFunction(&f, module, "VorelEdtColsCUDA"), CUDA_SUCCESS);
    EXPECT_EQ(T().cuModuleGetFunction(&f, module, "VorelNoSuchCUDA"), CUDA_ERROR_NOT_FOUND);
    EXPECT_EQ(T().cuModuleUnload(module), CUDA_SUCCESS);
    // Unloading ends the handle: both a lookup in the module and a second unload are refused.
    EXPECT_EQ(T().cuModuleGetFunction(&f, module, "VorelKernelCUDA"), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(T().cuModuleUnload(module), CUDA_ERROR_INVALID_HANDLE);
}

// A fault set on an entry by name makes that entry return the given code until it is set back to
// 0. Each fault is lifted before the part that needs the entry to work.
TEST_F(CudaDriverTest, InjectedFaultsReachTheCaller) {
    CUdeviceptr p = 0;
    CudaStandInFailEntry("cuMemAlloc", CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(T().cuMemAlloc(&p, 64), CUDA_ERROR_OUT_OF_MEMORY);
    CudaStandInFailEntry("cuMemAlloc", 0);
    ASSERT_EQ(T().cuMemAlloc(&p, 64), CUDA_SUCCESS);
    // Handed to TearDown to free, like an uploaded buffer.
    buffers_.push_back(p);

    CUfunction zero = Kernel("VorelEdtZeroCUDA");
    // 16 floats fill the 64 bytes allocated above exactly.
    int n = 16;
    void* params[] = {&p, &n};
    CudaStandInFailEntry("cuLaunchKernel", CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_EQ(T().cuLaunchKernel(zero, 1, 1, 1, 16, 1, 1, 0, nullptr, params, nullptr), CUDA_ERROR_ILLEGAL_ADDRESS);
    CudaStandInFailEntry("cuStreamSynchronize", CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_EQ(T().cuStreamSynchronize(nullptr), CUDA_ERROR_ILLEGAL_ADDRESS);
    // The launch that failed by injection was not logged.
    EXPECT_EQ(CudaStandInLaunchCount(), 0u);
    CudaStandInFailEntry("cuLaunchKernel", 0);
    CudaStandInFailEntry("cuStreamSynchronize", 0);
    EXPECT_EQ(T().cuLaunchKernel(zero, 1, 1, 1, 16, 1, 1, 0, nullptr, params, nullptr), CUDA_SUCCESS);

    // The free memory it reports is the memory it lets allocations take.
    size_t free = 0, total = 0;
    // Free memory becomes 1 MiB of the 8 GiB total. A request for 2 MiB then fails, while 512 KiB
    // succeeds and leaves 512 KiB free.
    CudaStandInSetFreeMemory(1 << 20);
    ASSERT_EQ(T().cuMemGetInfo(&free, &total), CUDA_SUCCESS);
    EXPECT_EQ(free, size_t{1} << 20);
    EXPECT_EQ(total, size_t{8} << 30);
    CUdeviceptr big = 0;
    EXPECT_EQ(T().cuMemAlloc(&big, 2 << 20), CUDA_ERROR_OUT_OF_MEMORY);
    ASSERT_EQ(T().cuMemAlloc(&big, 1 << 19), CUDA_SUCCESS);
    ASSERT_EQ(T().cuMemGetInfo(&free, &total), CUDA_SUCCESS);
    EXPECT_EQ(free, size_t{1} << 19);
    EXPECT_EQ(T().cuMemFree(big), CUDA_SUCCESS);

    // A refused register cap: the load with the cap fails, the plain one works.
    CudaStandInRefuseRegisterCap(1);
    // Both ways to pass the cap, loading directly and through the linker, are refused, which lets
    // a caller's retry without the cap be tested.
    CUjit_option cap[] = {CU_JIT_MAX_REGISTERS};
    void* capValue[] = {reinterpret_cast<void*>(uintptr_t{128})};
    CUmodule module = nullptr;
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, EmbeddedPtx().data(), 1, cap, capValue), CUDA_ERROR_INVALID_VALUE);
    CUlinkState link = nullptr;
    EXPECT_EQ(T().cuLinkCreate(1, cap, capValue, &link), CUDA_ERROR_INVALID_VALUE);
    ASSERT_EQ(T().cuModuleLoadDataEx(&module, EmbeddedPtx().data(), 0, nullptr, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(T().cuModuleUnload(module), CUDA_SUCCESS);

    // No current context.
    CudaStandInNullContext(1);
    // Starts as a non-null value, so that the null checked below must have been written by the
    // call. Having no context is not an error for cuCtxGetCurrent itself, only for the calls that
    // need one.
    CUcontext context = reinterpret_cast<CUcontext>(1);
    ASSERT_EQ(T().cuCtxGetCurrent(&context), CUDA_SUCCESS);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(T().cuMemAlloc(&big, 64), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, EmbeddedPtx().data(), 0, nullptr, nullptr), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(T().cuLaunchKernel(zero, 1, 1, 1, 16, 1, 1, 0, nullptr, params, nullptr), CUDA_ERROR_INVALID_CONTEXT);
    // Put back before the test ends, because TearDown still frees the buffer and unloads the
    // module.
    CudaStandInNullContext(0);
    ASSERT_EQ(T().cuCtxGetCurrent(&context), CUDA_SUCCESS);
    EXPECT_NE(context, nullptr);
}

TEST_F(CudaDriverTest, MemoryIsTrackedPerAllocation) {
    CUdeviceptr a = Upload(std::vector<unsigned char>(100, 1));
    CUdeviceptr b = Upload(std::vector<unsigned char>(100, 2));
    // Device addresses are aligned to 256 bytes, even for a buffer of 100.
    EXPECT_EQ(a % 256, 0u);
    EXPECT_EQ(CudaStandInLiveAllocations(), 2u);
    // Bytes 10 to 99, ending exactly at the end of the buffer; the next line asks for one more.
    EXPECT_EQ(T().cuMemsetD8(a + 10, 9, 90), CUDA_SUCCESS);
    EXPECT_EQ(T().cuMemsetD8(a + 10, 9, 91), CUDA_ERROR_INVALID_VALUE);  // one past the end
    EXPECT_EQ(T().cuMemcpyDtoD(b, a, 100), CUDA_SUCCESS);
    std::vector<unsigned char> expected(100, 9);
    // a holds ten 1s followed by ninety 9s. The copy carried them into b, so none of b's own 2s
    // may remain.
    std::fill(expected.begin(), expected.begin() + 10, 1);
    EXPECT_EQ(Download<unsigned char>(b, 100), expected);
    std::vector<unsigned char> host(200);
    // The host buffer has 200 bytes, enough for either copy, so the refusals come from the device
    // side: 101 of 100 bytes, and 50 + 51 = 101.
    EXPECT_EQ(T().cuMemcpyDtoH(host.data(), a, 101), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(T().cuMemcpyHtoD(b + 50, host.data(), 51), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(T().cuMemcpyHtoDAsync(b + 50, host.data(), 50, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(T().cuMemcpyDtoDAsync(a, b, 100, nullptr), CUDA_SUCCESS);
    // Only the address that cuMemAlloc returned can be freed, not one inside the allocation.
    EXPECT_EQ(T().cuMemFree(a + 1), CUDA_ERROR_INVALID_VALUE);
    CUdeviceptr zero = 0;
    EXPECT_EQ(T().cuMemAlloc(&zero, 0), CUDA_ERROR_INVALID_VALUE);

    void* pinned = nullptr;
    ASSERT_EQ(T().cuMemAllocHost(&pinned, 4096), CUDA_SUCCESS);
    // Pinned host memory counts as live as well: the two uploads and this one.
    EXPECT_EQ(CudaStandInLiveAllocations(), 3u);
    EXPECT_EQ(T().cuMemFreeHost(pinned), CUDA_SUCCESS);
    EXPECT_EQ(T().cuMemFreeHost(pinned), CUDA_ERROR_INVALID_VALUE);

    // Events time what lies between them.
    CUevent start = nullptr, end = nullptr;
    ASSERT_EQ(T().cuEventCreate(&start, 0), CUDA_SUCCESS);
    ASSERT_EQ(T().cuEventCreate(&end, 0), CUDA_SUCCESS);
    // Negative at first, so that the check for 0 or more also shows that a time was written.
    float ms = -1.0f;
    EXPECT_EQ(T().cuEventElapsedTime(&ms, start, end), CUDA_ERROR_INVALID_HANDLE);  // not recorded
    EXPECT_EQ(T().cuEventRecord(start, nullptr), CUDA_SUCCESS);
    EXPECT_EQ(T().cuEventRecord(end, nullptr), CUDA_SUCCESS);
    // The end event must have completed before the time between the two can be read.
    EXPECT_EQ(T().cuEventSynchronize(end), CUDA_SUCCESS);
    EXPECT_EQ(T().cuEventElapsedTime(&ms, start, end), CUDA_SUCCESS);
    EXPECT_GE(ms, 0.0f);

    int version = 0, major = 0, minor = 0;
    CUdevice device = -1;
    EXPECT_EQ(T().cuDriverGetVersion(&version), CUDA_SUCCESS);
    // CUDA encodes its version as major x 1000 + minor x 10, so this is 13.0.
    EXPECT_EQ(version, 13000);
    EXPECT_EQ(T().cuCtxGetDevice(&device), CUDA_SUCCESS);
    EXPECT_EQ(T().cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device), CUDA_SUCCESS);
    EXPECT_EQ(T().cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device), CUDA_SUCCESS);
    // Major 7 and minor 5 give 75, compute capability 7.5.
    EXPECT_EQ(major * 10 + minor, 75);
}

}  // namespace
