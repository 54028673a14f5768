// The kernel table against the kernel set's contract, and the PTX module
// against the table: every entry with its parameter list. (ptx_budget_test.cpp
// runs the toolkit's assembler over the module.)
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "gpu/kernels/embedded_ptx.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/kernels/ptx_entries.h"

namespace {

// Pins the kernel table to fixed counts and positions, then uses that table to judge PTX text. A
// signature holds one letter per parameter, which is why counting letters describes a parameter
// list. The PTX reader turns text into entries and the checker compares them with the table, first
// on small handwritten samples and then, in a build with PTX, on the embedded module.
int CountLetter(const KernelInfo& kernel, char letter) {
    int count = 0;
    for (const char* c = kernel.signature; *c != '\0'; ++c) count += *c == letter;
    return count;
}

TEST(KernelTable, HoldsTheWholeSetWithItsDirectXForms) {
    std::set<std::string> names;
    int withDirectX = 0;
    int variants = 0;
    for (int i = 0; i < kKernelCount; ++i) {
        const KernelInfo& kernel = kKernelTable[i];
        SCOPED_TRACE(kernel.name);
        const std::string name = kernel.name;
        EXPECT_TRUE(name.starts_with("Vorel") && name.ends_with("CUDA"));
        EXPECT_TRUE(names.insert(name).second) << "twice";
        // The lookup must lead back to the same row, so a name can stand for only one index.
        EXPECT_EQ(FindKernel(name), i);
        EXPECT_GT(KernelParamCount(kernel), 0);
        // The span of permitted letters reaches the end of the string only if no other letter
        // occurs.
        EXPECT_EQ(std::strspn(kernel.signature, "42BFUIiuf"), std::strlen(kernel.signature));
        const int shapes = KernelShapeCount(kernel);
        // The comparison adds 1 for a kernel with at least one shape, while variants adds up all
        // the shapes. The totals below fit together: 72 kernels with a form and the 2 transforms
        // without one make 74.
        withDirectX += shapes > 0;
        variants += shapes;
        for (int s = 0; s < shapes; ++s) {
            const KernelShape& shape = kernel.shapes[s];
            // Widened to 64 bits before multiplying, so an oversized shape cannot wrap round to a
            // small product. Direct3D 12 allows at most 1,024 threads in a group.
            EXPECT_LE(uint64_t{shape.x} * shape.y * shape.z, 1024u);
            EXPECT_EQ(shape.z, 1u);
        }
    }
    // These are fixed numbers on purpose of the contract: adding a kernel or a shape to the table
    // means changing them here too.
    EXPECT_EQ(kKernelCount, 74);
    EXPECT_EQ(withDirectX, 72);
    EXPECT_EQ(variants, 83);
    EXPECT_EQ(FindKernel("VorelNoSuchCUDA"), -1);
    // Only the shared-memory transforms lack a Direct3D 12 form.
    for (const char* name : {"VorelEdtColsCUDA", "VorelEdtRowsCUDA"})
        EXPECT_EQ(KernelShapeCount(kKernelTable[FindKernel(name)]), 0) << name;
}

// The letter counts add up to the whole list: 9 + 7 + 1 + 1 + 59 + 189 = 266. The positions below
// name all 18 buffers, so moving one fails even when the counts still agree.
TEST(KernelTable, MainKernelHasTheParameterBlockOfTheRender) {
    const KernelInfo& main = kKernelTable[FindKernel("VorelKernelCUDA")];
    EXPECT_EQ(KernelParamCount(main), 266);
    EXPECT_EQ(CountLetter(main, '4'), 9);
    EXPECT_EQ(CountLetter(main, 'F'), 7);
    EXPECT_EQ(CountLetter(main, 'B'), 1);
    EXPECT_EQ(CountLetter(main, '2'), 1);
    EXPECT_EQ(CountLetter(main, 'i'), 59);
    EXPECT_EQ(CountLetter(main, 'f'), 189);
    for (int j : {0, 1, 2, 3, 44, 146, 149, 193, 222}) EXPECT_EQ(main.signature[j], '4') << j;
    for (int j : {56, 60, 123, 147, 186, 190, 220}) EXPECT_EQ(main.signature[j], 'F') << j;
    EXPECT_EQ(main.signature[73], 'B');
    EXPECT_EQ(main.signature[131], '2');
}

// For a buffer letter the size is that of one element, not of the handle; the scalar letters take
// 4 bytes each.
TEST(KernelTable, LetterSizesFollowThePackingRules) {
    const struct {
        char letter;
        bool buffer;
        uint32_t bytes;
    } cases[] = {{'4', true, 16}, {'2', true, 8}, {'B', true, 1}, {'F', true, 4}, {'U', true, 4},
                 {'I', true, 4},  {'i', false, 4}, {'u', false, 4}, {'f', false, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsBufferLetter(c.letter), c.buffer) << c.letter;
        EXPECT_EQ(LetterElementBytes(c.letter), c.bytes) << c.letter;
    }
}

TEST(PtxEntries, ReadsEntriesAndNamesTheFirstFault) {
    // The commented line that also names a kernel must not be read as an entry. In the parameter
    // strings u64 becomes p, u32 becomes i and f32 becomes f, so the second entry reads pifpf.
    const std::string ptx =
        ".version 9.0\n.target sm_75\n.address_size 64\n"
        "\t// .globl\tVorelEdtZeroCUDA\n"
        ".visible .entry VorelEdtZeroCUDA(\n\t.param .u64 VorelEdtZeroCUDA_param_0,\n"
        "\t.param .u32 VorelEdtZeroCUDA_param_1\n)\n{\n\tret;\n}\n"
        ".visible .entry VorelEdtHistCUDA(\n\t.param .u64 a,\n\t.param .u32 b,\n\t.param .f32 c,\n"
        "\t.param .u64 d,\n\t.param .f32 e\n)\n{\n\tret;\n}\n";
    const std::vector<PtxEntry> entries = ReadPtxEntries(ptx);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "VorelEdtZeroCUDA");
    EXPECT_EQ(entries[0].params, "pi");
    EXPECT_EQ(entries[1].params, "pifpf");
    // With false, a module holding only part of the table passes as long as its entries match;
    // with true, every table kernel has to be present.
    EXPECT_EQ(CheckPtxEntries(entries, false), "");
    EXPECT_NE(CheckPtxEntries(entries, true).find("is missing"), std::string::npos);

    // Each text has one fault: an unknown name, a wrong type, a byte array that reads as ?, and a
    // repeated entry. The last also puts its parameters on one line, so the reader cannot depend
    // on line breaks.
    const struct {
        const char* text;
        const char* fault;
    } bad[] = {
        {".entry VorelOtherCUDA(\n.param .u64 a\n)", "not in the kernel table"},
        {".entry VorelEdtZeroCUDA(\n.param .u64 a,\n.param .f32 b\n)", "has parameters pf, the table pi"},
        {".entry VorelEdtZeroCUDA(\n.param .u64 a,\n.param .align 16 .b8 b[16]\n)", "has parameters p?"},
        {".entry VorelEdtZeroCUDA(.param .u64 a,.param .u32 b)\n.entry VorelEdtZeroCUDA(.param .u64 "
         "a,.param .u32 b)",
         "comes twice"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(CheckPtxEntries(ReadPtxEntries(c.text), false).find(c.fault), std::string::npos);
    }
    // A declaration cut short ends the list instead of reading past the text.
    EXPECT_TRUE(ReadPtxEntries(".entry VorelEdtZeroCUDA(\n.param .u64 a,").empty());
    EXPECT_TRUE(ReadPtxEntries("").empty());
}

#if VOREL_PTX_BUILT

TEST(PtxModule, HoldsEveryTableKernelWithItsParameterList) {
    const std::vector<PtxEntry> entries = ReadPtxEntries(EmbeddedPtx());
    EXPECT_EQ(entries.size(), static_cast<size_t>(kKernelCount));
    EXPECT_EQ(CheckPtxEntries(entries, true), "");
    // Reads the character just past the view. CUDA takes PTX as text ended by a zero, and a string
    // view alone does not promise one.
    EXPECT_EQ(EmbeddedPtx().data()[EmbeddedPtx().size()], '\0');
}

#else

// Without the compiler the module is an empty text, not an absent symbol, so callers can test for
// it at run time.
TEST(PtxModule, IsEmptyInABuildWithoutNvcc) { EXPECT_TRUE(EmbeddedPtx().empty()); }

#endif

}  // namespace
