#include "gpu/dx12/dx_shader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/dx12/dx_kernel_tables.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/processor/kernel_registry.h"

namespace {

// The kernel set's processor forms, run with the dispatch's shape. A shader
// declares its own group-shared memory: the launch's dynamic shared bytes do
// not reach it.
bool RunKernelSet(const char* name, const uint32_t grid[3], const uint32_t block[3], void* const* params,
                  char* text, uint32_t textSize) {
    const int index = FindKernel(name);
    if (index < 0) {
        std::snprintf(text, textSize, "%s is not in the kernel set", name);
        return false;
    }
    const ProcessorLaunch launch{{grid[0], grid[1], grid[2]}, {block[0], block[1], block[2]}, 0,
                                 ThreadOrder::kForward, 0};
    const ProcessorResult result = LaunchOnProcessor(index, launch, params);
    if (result == ProcessorResult::kOk) return true;
    std::snprintf(text, textSize, "%s", ProcessorResultText(result));
    return false;
}

DxProcessorRunner g_runner = RunKernelSet;

bool Fault(char* text, uint32_t size, const char* message, const char* name, int param) {
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s param %d %s", name, param, message);
    return false;
}

}  // namespace

void DxUseProcessorRunner(DxProcessorRunner runner) { g_runner = runner != nullptr ? runner : RunKernelSet; }

bool DxShaderMain(const char* name, const ProcessorShaderInvocation& invocation, char* text, uint32_t textSize) {
    const DxKernelRow* row = FindDxKernelRow(name);
    if (row == nullptr) return Fault(text, textSize, "unknown kernel", name, -1);
    const uint32_t n = static_cast<uint32_t>(row->paramCount);
    const uint64_t words = uint64_t{n} + 6;
    if (invocation.constantBytes < 4 * words) return Fault(text, textSize, "constant block too short", name, -1);
    std::vector<uint32_t> block(words);
    std::memcpy(block.data(), invocation.constants, 4 * words);
    uint32_t grid[3];
    uint32_t threads[3];
    for (int d = 0; d < 3; ++d) {
        // The dispatch may round a grid of 0 up to one group; the block must
        // be the shader's own shape.
        grid[d] = invocation.groups[d];
        threads[d] = block[n + 3 + static_cast<uint32_t>(d)];
        if (threads[d] != invocation.numThreads[d])
            return Fault(text, textSize, "block words differ from the shader's shape", name, -1);
    }
    // Values as the kernel reads them: buffers as addresses in u0, the rest
    // as their 32-bit words.
    std::vector<uint64_t> values(n);
    std::vector<void*> params(n);
    for (uint32_t j = 0; j < n; ++j) {
        const char letter = row->signature[j];
        if (IsBufferLetter(letter)) {
            const uint64_t offset = uint64_t{LetterElementBytes(letter)} * block[j];
            if (offset >= invocation.uavBytes && block[j] != 0)
                return Fault(text, textSize, "addresses past the end of u0", name, static_cast<int>(j));
            // Offset 0 is never handed out: it is the null buffer, which a
            // kernel tests for (an optional plane), not the heap's first byte.
            values[j] = block[j] == 0 ? 0 : reinterpret_cast<uint64_t>(invocation.uav + offset);
        } else {
            std::memcpy(&values[j], &block[j], 4);
        }
        params[j] = &values[j];
    }
    return g_runner(name, grid, threads, params.data(), text, textSize);
}
