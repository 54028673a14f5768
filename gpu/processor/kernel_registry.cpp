/*
 * Expands the kernel table three times: to declare the kernels, to check their parameter types
 * against the signature strings at compile time, and to build the invoker array. The array follows
 * table order, so one index picks matching entries in kInvokers and kKernelTable. A launch takes
 * the invoker from the first and the barrier flag from the second, and the executor then calls the
 * invoker for each thread.
 */
#include "gpu/processor/kernel_registry.h"

#include <cstddef>
#include <type_traits>
#include <utility>

#include "gpu/kernels/kernel_lang.h"
#include "gpu/kernels/kernel_table.h"

// The processor forms of the kernels (gpu/processor/kernels_cpu.cpp).
#define VOREL_SHAPE(x, y, z)
#define VOREL_KERNEL_ROW(name, ...) extern "C" void name VOREL_PARAMS_##name;
#include "gpu/kernels/kernel_table.inc"
#undef VOREL_KERNEL_ROW

namespace {

template <typename T>
constexpr char LetterOf() {
    if constexpr (std::is_same_v<T, float4*>) return '4';
    if constexpr (std::is_same_v<T, float2*>) return '2';
    if constexpr (std::is_same_v<T, unsigned char*>) return 'B';
    if constexpr (std::is_same_v<T, float*>) return 'F';
    if constexpr (std::is_same_v<T, unsigned int*>) return 'U';
    if constexpr (std::is_same_v<T, int*>) return 'I';
    if constexpr (std::is_same_v<T, int>) return 'i';
    if constexpr (std::is_same_v<T, unsigned int>) return 'u';
    if constexpr (std::is_same_v<T, float>) return 'f';
    // Any type not listed, const float* for one, becomes '?' and so fails the check against a
    // signature of the letters above.
    return '?';
}

// Whether a kernel function's parameter types spell the table's signature.
template <typename... P>
constexpr bool SignatureIs(void (*)(P...), const char* signature) {
    const char letters[] = {LetterOf<P>()..., '\0'};
    // The terminator is compared too: letters "FF" against signature "FFi" differ at j = 2, and a
    // shorter signature stops the loop at its own end.
    for (size_t j = 0; j <= sizeof...(P); ++j)
        if (letters[j] != signature[j]) return false;
    return true;
}

template <typename... P, size_t... J>
void CallUnpacked(void (*kernel)(P...), void* const* params, std::index_sequence<J...>) {
    // Each entry points to the argument's value. For a float* parameter the entry is read as a
    // float**, so it must point to a variable holding the address, not to the buffer.
    kernel(*static_cast<P*>(params[J])...);
}

// Taking the kernel as a template argument gives every kernel a plain function of type
// KernelInvoker; the lambda serves only to deduce P.
template <auto Kernel>
void Invoke(void* const* params) {
    []<typename... P>(void (*kernel)(P...), void* const* values) {
        CallUnpacked(kernel, values, std::index_sequence_for<P...>{});
    }(Kernel, params);
}

#define VOREL_KERNEL_ROW(name, signature, ...) \
    static_assert(SignatureIs(&name, signature), #name " does not match its table signature");
#include "gpu/kernels/kernel_table.inc"
#undef VOREL_KERNEL_ROW

#define VOREL_KERNEL_ROW(name, ...) &Invoke<&name>,
constexpr KernelInvoker kInvokers[] = {
#include "gpu/kernels/kernel_table.inc"
};
#undef VOREL_KERNEL_ROW
#undef VOREL_SHAPE

static_assert(sizeof kInvokers / sizeof kInvokers[0] == kKernelCount);

}  // namespace

KernelInvoker ProcessorKernel(int index) {
    return index >= 0 && index < kKernelCount ? kInvokers[index] : nullptr;
}

ProcessorResult LaunchOnProcessor(int index, const ProcessorLaunch& launch, void* const* params) {
    const KernelInvoker invoker = ProcessorKernel(index);
    if (invoker == nullptr) return ProcessorResult::kBadLaunch;
    return RunOnProcessor(invoker, kKernelTable[index].barriers, launch, params);
}
