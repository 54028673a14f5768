// The built PTX module against what the GPUs the plug-in's users own run
// well: those cards run double precision at 1/32 to 1/64 of the single rate,
// so the kernels compute in single precision, and the main kernel must fit
// the module loader's register cap without a large stack frame or spills
// (local memory). The figures are printed on every run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "gpu/cuda/module_loader.h"
#include "gpu/kernels/embedded_ptx.h"
#include "tests/gpu/ptx_figures.h"

namespace {

constexpr const char* kMainKernel = "VorelKernelCUDA";

// Ceilings of the main kernel with everything it calls: the share of double
// instructions among its floating-point instructions, and at the loader's
// register cap its own stack frame and the spill stores and loads of it and
// its functions together.
constexpr double kMainF64ShareCeiling = 0.05;
constexpr int64_t kMainStackFrameCeiling = 1024;
constexpr int64_t kMainSpillCeiling = 200;

// Kernels other than the main one that keep double instructions, with at most
// how many (they and their functions together), and why.
struct DoubleAllowance {
    const char* kernel;
    int64_t f64;
};
constexpr DoubleAllowance kOtherKernelDoubles[] = {
    // The fractional box pass: a running window sum along a whole line, and
    // the processor's arithmetic, so the shadow alpha equals the processor's.
    {"VorelCausBlurHCUDA", 63},
    {"VorelCausBlurVCUDA", 48},
    // A ring radius whose quotient is whole, worked in double as the
    // processor works it (a ring or two of a pixel).
    {"VorelGradNormalCUDA", 12},
    // The shadow alpha's plan, made once per block from the settings in
    // double as the processor makes it (it decides which read the shading
    // takes, its dome floor at the frame's pixel scale), and the sine and
    // cosine below.
    {"VorelShadowPlaneCUDA", 394},
    // The maths library's single-precision sine and cosine: their reduction
    // of arguments beyond about 10^5 takes one double product each, a path
    // the studio's angles never take.
    {"VorelStudioLutBakeCUDA", 18},
};

std::string F64Breakdown(const PtxFloatCounts& c) {
    std::string s;
    for (const auto& [opcode, count] : c.f64ByOpcode) s += " " + opcode + "=" + std::to_string(count);
    return s;
}

TEST(PtxFigures, ReadsFunctionsCallsAndFloatingPointWork) {
    const char* ptx = R"(
.version 9.0
.target sm_75
.global .align 4 .b8 table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
.func  (.param .b64 func_retval0) _Z4Halfd(
	.param .b64 _Z4Halfd_param_0
)
{
	.reg .f64 	%fd<3>;
	ld.param.f64 	%fd1, [_Z4Halfd_param_0]; // mul.rn.f64 in a comment
	mul.rn.f64 	%fd2, %fd1, 0d3FE0000000000000;
	st.param.f64 	[func_retval0+0], %fd2;
	ret;
}
.func _Z5Emptyv()
{
	ret;
}
.visible .entry VorelTestCUDA(
	.param .f32 VorelTestCUDA_param_0
)
{
	.reg .pred 	%p<2>;
	.reg .f32 	%f<4>;
	.reg .f64 	%fd<3>;
	ld.param.f32 	%f1, [VorelTestCUDA_param_0];
	add.rn.f32 	%f2, %f1, %f1;
	setp.gt.f32 	%p1, %f2, 0f00000000;
	@%p1 bra 	$L__BB0_2;
	cvt.f64.f32 	%fd1, %f2;
	{ // callseq 0, 0
	.param .b64 param0;
	st.param.f64 	[param0+0], %fd1;
	.param .b64 retval0;
	call.uni (retval0),
	_Z4Halfd,
	(
	param0
	);
	ld.param.f64 	%fd2, [retval0+0];
	} // callseq 0
	call.uni _Z5Emptyv, ();
$L__BB0_2:	cvt.rn.f32.f64 	%f3, %fd2;
	mov.f32 	%f2, %f3;
	cvt.rzi.s32.f32 	%r1, %f3;
	ret;
}
)";
    const auto functions = ReadPtxFunctions(ptx);
    ASSERT_EQ(functions.size(), 3u);
    const PtxFunction& kernel = functions.at("VorelTestCUDA");
    EXPECT_TRUE(kernel.entry);
    EXPECT_FALSE(functions.at("_Z4Halfd").entry);
    EXPECT_EQ(kernel.callees, (std::vector<std::string>{"_Z4Halfd", "_Z5Emptyv"}));
    // add, setp and the f32 -> s32 conversion are single; the two conversions
    // from and to double are double; moves, loads and stores are not counted.
    EXPECT_EQ(kernel.counts.other, 3);
    EXPECT_EQ(kernel.counts.f64, 2);
    const PtxFloatCounts all = PtxClosureCounts(functions, "VorelTestCUDA");
    EXPECT_EQ(all.f64, 3);
    EXPECT_EQ(all.f64ByOpcode.at("mul.rn.f64"), 1);
    EXPECT_EQ(PtxCallClosure(functions, "VorelTestCUDA").size(), 3u);
}

TEST(PtxFigures, ReadsTheAssemblersReportPerKernel) {
    const char* report = R"(ptxas info    : 10816 bytes gmem, 160 bytes cmem[4]
ptxas info    : Compiling entry function 'VorelACUDA' for 'sm_75'
ptxas info    : Function properties for VorelACUDA
    2944 bytes stack frame, 16 bytes spill stores, 32 bytes spill loads
ptxas info    : Used 128 registers, used 0 barriers, 3928 bytes cumulative stack size, 1516 bytes cmem[0]
ptxas info    : Compile time = 58558.715 ms
ptxas info    : Function properties for _Z1fd
    128 bytes stack frame, 100 bytes spill stores, 120 bytes spill loads
ptxas info    : Compiling entry function 'VorelBCUDA' for 'sm_75'
ptxas info    : Function properties for VorelBCUDA
    0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads
ptxas info    : Used 16 registers, used 0 barriers, 384 bytes cmem[0]
)";
    const auto kernels = ReadPtxasReport(report);
    ASSERT_EQ(kernels.size(), 2u);
    const PtxasKernelFigures& a = kernels.at("VorelACUDA");
    EXPECT_EQ(a.registers, 128);
    EXPECT_EQ(a.stackFrame, 2944);
    EXPECT_EQ(a.calleeStackFrame, 128);
    EXPECT_EQ(a.spillBytes, 16 + 32 + 100 + 120);
    EXPECT_EQ(kernels.at("VorelBCUDA").registers, 16);
    EXPECT_EQ(kernels.at("VorelBCUDA").spillBytes, 0);
}

#if VOREL_PTX_BUILT

TEST(PtxBudget, MainKernelComputesInSinglePrecision) {
    const auto functions = ReadPtxFunctions(EmbeddedPtx());
    ASSERT_TRUE(functions.contains(kMainKernel));
    const PtxFloatCounts c = PtxClosureCounts(functions, kMainKernel);
    const double share = static_cast<double>(c.f64) / static_cast<double>(c.f64 + c.other);
    std::printf("%s and its %zu functions: %lld of %lld floating-point instructions are .f64 (%.1f %%)\n",
                kMainKernel, PtxCallClosure(functions, kMainKernel).size() - 1, static_cast<long long>(c.f64),
                static_cast<long long>(c.f64 + c.other), 100.0 * share);
    EXPECT_LE(share, kMainF64ShareCeiling) << F64Breakdown(c);
}

TEST(PtxBudget, OtherKernelsComputeInSinglePrecision) {
    const auto functions = ReadPtxFunctions(EmbeddedPtx());
    int kernels = 0;
    for (const auto& [name, f] : functions) {
        if (!f.entry || name == kMainKernel) continue;
        ++kernels;
        SCOPED_TRACE(name);
        const PtxFloatCounts c = PtxClosureCounts(functions, name);
        int64_t allowed = 0;
        for (const DoubleAllowance& a : kOtherKernelDoubles)
            if (name == a.kernel) allowed = a.f64;
        if (c.f64 > 0)
            std::printf("%s: %lld of %lld floating-point instructions are .f64\n", name.c_str(),
                        static_cast<long long>(c.f64), static_cast<long long>(c.f64 + c.other));
        EXPECT_LE(c.f64, allowed) << F64Breakdown(c);
    }
    EXPECT_GT(kernels, 60);
}

// The whole module through the toolkit's assembler at the register cap the
// module loader asks the driver for: it must assemble, and the main kernel
// must keep within its stack frame and spill ceilings.
TEST(PtxModule, AssemblesAtTheLoadersRegisterCapWithinTheMainKernelsBudget) {
    if (std::strlen(VOREL_PTXAS) == 0) GTEST_SKIP() << "ptxas not found";
    char path[] = "/tmp/vorel_ptx_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out << EmbeddedPtx();
    }
    const std::string command = std::string(VOREL_PTXAS) + " -arch=sm_75 -v --maxrregcount=" +
                                std::to_string(kMaxRegisters) + " -o /dev/null " + path + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    const int status = pclose(pipe);
    std::remove(path);
    ASSERT_EQ(status, 0) << output;

    const auto kernels = ReadPtxasReport(output);
    ASSERT_TRUE(kernels.contains(kMainKernel)) << output;
    const PtxasKernelFigures& k = kernels.at(kMainKernel);
    std::printf("%s at %d registers: %d registers, %lld bytes stack frame (its functions up to %lld), "
                "%lld bytes of spill stores and loads\n",
                kMainKernel, kMaxRegisters, k.registers, static_cast<long long>(k.stackFrame),
                static_cast<long long>(k.calleeStackFrame), static_cast<long long>(k.spillBytes));
    EXPECT_LE(k.registers, kMaxRegisters);
    EXPECT_LE(k.stackFrame, kMainStackFrameCeiling);
    EXPECT_LE(k.spillBytes, kMainSpillCeiling);
}

#endif

}  // namespace
