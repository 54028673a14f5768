// The kernels of the kernel set through the driver table's two columns: bound
// to the CUDA driver stand-in, then to the Direct3D 12 emulation on the
// processor device. The same launches give the same bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "gpu/cuda/driver_table.h"
#include "gpu/kernels/embedded_ptx.h"
#include "host/cuda_driver/cuda_driver_control.h"
#include "platform/platform_control.h"

namespace {

// Runs one launcher routine against two backends by rebinding the global driver table between
// runs. Every driver call goes through this accessor, so the routine itself does not know which
// backend answers. The CUDA results are collected first and serve as the reference for the
// Direct3D 12 run on the same inputs. The table is then bound to CUDA once more, to show that
// switching back works and is logged.
const CudaDriverTable& T() { return g_cudaTable; }

struct Inputs {
    int n;
    std::vector<unsigned int> words;
    std::vector<float> field;
};

// The defaulted comparison goes member by member, and the floats compare by value, so a NaN on
// both sides would count as a difference.
struct Outputs {
    std::vector<unsigned int> fill, copy, hist, set, moved;
    std::vector<float> zero, max;
    bool operator==(const Outputs&) const = default;
};

// Runs FillU32, CopyU32, EdtZero, EdtMax and EdtHist through whatever the
// table is bound to, as a launcher would (by name, with 1-D grids), and a
// byte fill and a device copy.
Outputs RunKernels(const Inputs& in) {
    CUmodule module = nullptr;
    EXPECT_EQ(T().cuModuleLoadDataEx(&module, EmbeddedPtx().data(), 0, nullptr, nullptr), CUDA_SUCCESS);
    std::vector<CUdeviceptr> buffers;
    // Allocates, fills and records a buffer in one step; the record is what the clean-up at the
    // end walks through.
    auto upload = [&](const auto& values) {
        CUdeviceptr p = 0;
        const size_t bytes = values.size() * sizeof(values[0]);
        EXPECT_EQ(T().cuMemAlloc(&p, bytes), CUDA_SUCCESS);
        EXPECT_EQ(T().cuMemcpyHtoD(p, values.data(), bytes), CUDA_SUCCESS);
        buffers.push_back(p);
        return p;
    };
    // Each entry of params points to an argument's value, in the kernel's own parameter order, and
    // has to stay valid until the launch call returns.
    auto launch = [&](const char* name, unsigned int block, std::vector<void*> params) {
        CUfunction f = nullptr;
        EXPECT_EQ(T().cuModuleGetFunction(&f, module, name), CUDA_SUCCESS) << name;
        // Rounds up so that a partial last block still runs: 1000 elements in blocks of 256 give
        // 1255 / 256 = 4 groups.
        const unsigned int grid = (static_cast<unsigned int>(in.n) + block - 1) / block;
        EXPECT_EQ(T().cuLaunchKernel(f, grid, 1, 1, block, 1, 1, 0, nullptr, params.data(), nullptr), CUDA_SUCCESS)
            << name;
    };
    auto download = [&](CUdeviceptr p, auto* out, size_t count) {
        out->resize(count);
        EXPECT_EQ(T().cuMemcpyDtoH(out->data(), p, count * sizeof((*out)[0])), CUDA_SUCCESS);
    };
    // A copy, because the inputs are const and the parameter list takes plain void pointers.
    int n = in.n;
    // Outputs start at zero, so a fill or copy kernel that wrote nothing would show.
    CUdeviceptr fill = upload(std::vector<unsigned int>(in.n, 0u));
    CUdeviceptr copy = upload(std::vector<unsigned int>(in.n, 0u));
    CUdeviceptr src = upload(in.words);
    CUdeviceptr d = upload(in.field);
    // This kernel is given no separate output, so it gets its own copy of the field and leaves the
    // one read by the max and histogram kernels intact.
    CUdeviceptr zero = upload(in.field);
    CUdeviceptr max = upload(std::vector<float>(1, 0.0f));
    CUdeviceptr hist = upload(std::vector<unsigned int>(256, 0u));
    unsigned int value = 0xA5A5F00Du;
    float scale = 1.5f, floor = 0.25f;
    launch("VorelFillU32CUDA", 256, {&fill, &value, &n});
    launch("VorelCopyU32CUDA", 256, {&copy, &src, &n});
    launch("VorelEdtZeroCUDA", 32, {&zero, &n});
    launch("VorelEdtMaxCUDA", 256, {&d, &n, &max});
    launch("VorelEdtHistCUDA", 256, {&d, &n, &scale, &hist, &floor});
    CUdeviceptr set = upload(std::vector<unsigned int>(in.n, 0u));
    CUdeviceptr moved = upload(std::vector<unsigned int>(in.n, 0u));
    // The count is in bytes, four for each element.
    EXPECT_EQ(T().cuMemsetD8(set, 0x3C, 4 * static_cast<size_t>(in.n)), CUDA_SUCCESS);
    EXPECT_EQ(T().cuMemcpyDtoD(moved, src, 4 * static_cast<size_t>(in.n)), CUDA_SUCCESS);
    // Launches may return before the work is done; waiting on the null stream they used finishes
    // it before the downloads.
    EXPECT_EQ(T().cuStreamSynchronize(nullptr), CUDA_SUCCESS);
    Outputs out;
    download(set, &out.set, in.n);
    download(moved, &out.moved, in.n);
    download(fill, &out.fill, in.n);
    download(copy, &out.copy, in.n);
    download(zero, &out.zero, in.n);
    download(max, &out.max, 1);
    download(hist, &out.hist, 256);
    // Buffers and module belong to the backend that made them, so they go before the caller can
    // rebind the table.
    for (CUdeviceptr p : buffers) EXPECT_EQ(T().cuMemFree(p), CUDA_SUCCESS);
    EXPECT_EQ(T().cuModuleUnload(module), CUDA_SUCCESS);
    return out;
}

TEST(DriverColumns, KernelsGiveTheSameResultsOnCudaAndDirectX) {
    if (EmbeddedPtx().empty()) GTEST_SKIP() << "built without nvcc: the CUDA road is declined";
    // mkdtemp needs the trailing XXXXXX and writes the real name over it, hence the mutable data
    // pointer below.
    std::string dir = (std::filesystem::temp_directory_path() / "vorel_columns_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // Set before any backend is bound, because the log read at the end is looked for under this
    // directory.
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    PlatformReset();
    PlatformMapLibrary("nvcuda.dll", VOREL_CUDA_DRIVER_FILE);
    CudaStandInReset();

    // A fixed seed repeats the same words and fields on every run.
    std::mt19937 random(11);
    std::vector<Inputs> inputs;
    // With blocks of 256 these give 1, 1, 4 and 17 groups: a single element, one short of a full
    // block, and two sizes with a partial last block.
    for (int n : {1, 255, 1000, 4099}) {
        Inputs in{n, std::vector<unsigned int>(n), std::vector<float>(n)};
        std::uniform_real_distribution<float> value(0.0f, 300.0f);
        for (unsigned int& w : in.words) w = static_cast<unsigned int>(random());
        for (float& v : in.field) v = value(random);
        // One cell far above the drawn range of 0 to 300. For n = 1 the index is 0, so it is the
        // whole field.
        in.field[n / 2] = 1e20f;
        inputs.push_back(std::move(in));
    }
    ASSERT_EQ(BindCudaDriver(), 1);
    std::vector<Outputs> cuda;
    for (const Inputs& in : inputs) cuda.push_back(RunKernels(in));
    ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
    ASSERT_EQ(IsDxBackend(), 1);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Outputs dx = RunKernels(inputs[i]);
        EXPECT_EQ(dx.fill, cuda[i].fill) << inputs[i].n;
        EXPECT_EQ(dx.copy, cuda[i].copy) << inputs[i].n;
        EXPECT_EQ(dx.zero, cuda[i].zero) << inputs[i].n;
        EXPECT_EQ(dx.max, cuda[i].max) << inputs[i].n;
        EXPECT_EQ(dx.hist, cuda[i].hist) << inputs[i].n;
        EXPECT_EQ(dx.set, cuda[i].set) << inputs[i].n;
        EXPECT_EQ(dx.moved, cuda[i].moved) << inputs[i].n;
        // And both are right.
        EXPECT_EQ(dx.fill, std::vector<unsigned int>(inputs[i].n, 0xA5A5F00Du));
        EXPECT_EQ(dx.set, std::vector<unsigned int>(inputs[i].n, 0x3C3C3C3Cu));
        EXPECT_EQ(dx.moved, inputs[i].words);
    }
    // Back to CUDA: the emulation's heap goes, and the driver answers again.
    ASSERT_EQ(BindCudaDriver(), 1);
    EXPECT_EQ(IsDxBackend(), 0);
    EXPECT_EQ(RunKernels(inputs[1]), cuda[1]);
    // Read after the switch back to CUDA, since that switch is what logs the heap's release.
    std::ifstream log(dir + "/Vorel/Vorel_DX.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("B1499 heap released 256MB (backend switch)"), std::string::npos) << text;
    EXPECT_NE(text.find("init ok adapter=Processor Direct3D 12 device heap=256MB kernels=72 variants=83"),
              std::string::npos)
        << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
