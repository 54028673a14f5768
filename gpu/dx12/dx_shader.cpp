#include "gpu/dx12/dx_shader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/dx12/dx_kernel_tables.h"

namespace {

DxProcessorRunner g_runner = nullptr;

bool Fault(char* text, uint32_t size, const char* message, const char* name, int param) {
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s param %d %s", name, param, message);
    return false;
}

uint32_t LetterBytes(char letter) {
    switch (letter) {
        case '4': return 16;
        case '2': return 8;
        case 'B': return 1;
        default: return 4;
    }
}

bool IsBuffer(char letter) { return std::strchr("42BFUI", letter) != nullptr && letter != '\0'; }

}  // namespace

void DxUseProcessorRunner(DxProcessorRunner runner) { g_runner = runner; }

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
        if (IsBuffer(letter)) {
            const uint64_t offset = uint64_t{LetterBytes(letter)} * block[j];
            if (offset >= invocation.uavBytes && block[j] != 0)
                return Fault(text, textSize, "addresses past the end of u0", name, static_cast<int>(j));
            values[j] = reinterpret_cast<uint64_t>(invocation.uav + offset);
        } else {
            std::memcpy(&values[j], &block[j], 4);
        }
        params[j] = &values[j];
    }
    if (g_runner == nullptr) return Fault(text, textSize, "has no processor form", name, -1);
    return g_runner(name, grid, threads, params.data(), text, textSize);
}
