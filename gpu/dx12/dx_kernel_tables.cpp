/*
 * Flattens kernel descriptions into two arrays that callers walk as C tables, one of kernels and
 * one of compiled shapes, each closed by a row with a null name. The built-in set is turned into
 * such tables once and kept for the process; a pointer given to DxUseKernelTables overrides it for
 * later calls. Look-ups read whichever is current when they are made, so the pointed-to tables
 * must outlive their use.
 */
#include "gpu/dx12/dx_kernel_tables.h"

#include <cstring>

#include "gpu/dx12/dx_shader.h"
#include "gpu/kernels/kernel_table.h"

void BuildDxKernelTables(const DxKernelSource* sources, int count, DxBuiltTables* out) {
    out->kernels.clear();
    out->variants.clear();
    out->containers.clear();
    for (int i = 0; i < count; ++i) {
        const DxKernelSource& k = sources[i];
        if (k.shapes[0][0] == 0) continue;  // no Direct3D 12 form
        out->kernels.push_back(
            DxKernelRow{k.name, k.signature, static_cast<int32_t>(std::strlen(k.signature)), 0});
        for (const auto& shape : k.shapes) {
            if (shape[0] == 0) break;
            // The variant row keeps the address of c. A deque leaves its elements in place as it
            // grows, and so does moving the finished tables; a vector here would leave earlier
            // rows dangling.
            ProcessorShaderContainer& c = out->containers.emplace_back();
            std::memcpy(c.magic, kProcessorShaderMagic, sizeof c.magic);
            for (int d = 0; d < 3; ++d) c.numThreads[d] = shape[d];
            c.name = k.name;
            c.main = DxShaderMain;
            out->variants.push_back(DxVariantRow{k.name, shape[0], shape[1], shape[2], 0, &c, sizeof c});
        }
    }
    out->kernels.push_back(DxKernelRow{nullptr, nullptr, 0, 0});
    out->variants.push_back(DxVariantRow{nullptr, 0, 0, 0, 0, nullptr, 0});
}

namespace {

const DxKernelTables* g_chosenTables = nullptr;

// The kernel set's tables: every kernel with a Direct3D 12 shape, one
// variant per shape.
DxKernelTables KernelSetTables() {
    static const DxBuiltTables built = [] {
        std::vector<DxKernelSource> sources;
        for (int i = 0; i < kKernelCount; ++i) {
            const KernelInfo& kernel = kKernelTable[i];
            DxKernelSource source{kernel.name, kernel.signature, {}};
            // A source holds three shapes at most; unfilled rows stay zero from the initialiser
            // and end the list.
            for (int v = 0; v < KernelShapeCount(kernel) && v < 3; ++v) {
                source.shapes[v][0] = kernel.shapes[v].x;
                source.shapes[v][1] = kernel.shapes[v].y;
                source.shapes[v][2] = kernel.shapes[v].z;
            }
            sources.push_back(source);
        }
        DxBuiltTables tables;
        BuildDxKernelTables(sources.data(), static_cast<int>(sources.size()), &tables);
        return tables;
    }();
    return built.tables();
}

}  // namespace

DxKernelTables DxActiveKernelTables() {
    return g_chosenTables != nullptr ? *g_chosenTables : KernelSetTables();
}

void DxUseKernelTables(const DxKernelTables* tables) { g_chosenTables = tables; }

const DxKernelRow* FindDxKernelRow(const char* name) {
    for (const DxKernelRow* row = DxActiveKernelTables().kernels; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}
