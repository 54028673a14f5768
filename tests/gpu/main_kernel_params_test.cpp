// The main kernel's parameter table against the kernel's device interface: the
// signature it spells, the parameter names the kernel source receives, and the
// render record whose fields it passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gpu/gpu_render_args.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/kernels/main_kernel_params.h"

namespace {

// The signature of the main kernel as its PTX entry and its Direct3D 12 form
// declare it, written out independently of the table.
constexpr std::string_view kMainSignature =
    "4444iiiiiiiiiiiiiifffffffffffffffffffffffiii4ifffiiiiiiiFiifFiiifffifffffBiifffffffiffffffffffff"
    "ffffffffiiffffffffiffffffiiFiiiffff2iffffffffffiff4Fi4fffffffffffffffffffifiiifififfffffifFiifF"
    "ii4iifffffffffffffffffffffffiFf4fffffffffffffffffffffffffffffffffffffffffff";

// Every parameter sits at its position.
#define POSITION_OF(position, letter, name, source) position,
constexpr int kPositions[] = {VOREL_MAIN_KERNEL_PARAMS(POSITION_OF)};
#undef POSITION_OF
constexpr bool PositionsInOrder() {
    for (int j = 0; j < static_cast<int>(std::size(kPositions)); ++j)
        if (kPositions[j] != j) return false;
    return true;
}
static_assert(std::size(kPositions) == 266 && PositionsInOrder());

// A parameter taken from the record is the record's field of its name, of the
// type its letter passes: device pointers 64 bits, values 32.
template <char Letter>
using RecordType =
    std::conditional_t<Letter == 'i', int32_t, std::conditional_t<Letter == 'f', float, CUdeviceptr>>;
#define FIELD_TYPE_block(letter, name)                                                        \
    static_assert(std::is_same_v<decltype(GpuRenderArgs::name), RecordType<letter[0]>>, #name \
                  " has the wrong type for its letter");
#define FIELD_TYPE_launch(letter, name)
#define FIELD_TYPE_state(letter, name)
#define FIELD_TYPE_constant(letter, name)
#define FIELD_TYPE(position, letter, name, source) FIELD_TYPE_##source(letter, name)
VOREL_MAIN_KERNEL_PARAMS(FIELD_TYPE)
#undef FIELD_TYPE

TEST(MainKernelParams, SpellTheKernelSignatureAndNameItsParameters) {
    const KernelInfo& main = kKernelTable[FindKernel("VorelKernelCUDA")];
    EXPECT_EQ(std::string_view(main.signature), kMainSignature);

    std::vector<std::string> names;
    std::istringstream words(main.paramNames);
    for (std::string word; words >> word;) names.push_back(word);
    ASSERT_EQ(names.size(), 266u);
    EXPECT_EQ(names[0], "glass");
    EXPECT_EQ(names[3], "output");
    EXPECT_EQ(names[132], "kernelMask");
    EXPECT_EQ(names[265], "c265");
}

TEST(MainKernelParams, SourcesSplitAsTheLaunchFillsThem) {
    int block = 0, launch = 0, state = 0, constant = 0;
#define COUNT_SOURCE(position, letter, name, source) ++source;
    VOREL_MAIN_KERNEL_PARAMS(COUNT_SOURCE)
#undef COUNT_SOURCE
    // The launch fills the dome, caustics, alpha mip, mask, planes, lens grid,
    // field copy and pre-blur; the state the null pointers of its disabled
    // bakes and the lens grid's size. The record carries the rest, the
    // environment's placement in the size slots of the disabled bakes.
    EXPECT_EQ(launch, 22);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(constant, 11);
    EXPECT_EQ(block, 229);
}

}  // namespace
