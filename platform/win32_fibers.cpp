// Fibers over a context switch of our own: the callee-saved registers and the
// floating-point control words pushed on the running stack, the stack pointer
// saved, the other fiber's stack pointer loaded. No system call is made, so a
// switch costs a few nanoseconds. The address and thread sanitizers are told
// about every switch, so that they follow the stacks.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/win32_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOREL_TSAN 1
#endif
#endif
#if VOREL_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if VOREL_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#error "fibers need a context switch for this processor"
#endif


namespace {

struct FiberRecord {
    void* sp = nullptr;  // while suspended: its saved registers
    unsigned char* mapping = nullptr;  // guard page and stack; null for a converted thread
    size_t mappingBytes = 0;
    const void* stackBottom = nullptr;  // as the address sanitizer tracks it
    size_t stackSize = 0;
    LPFIBER_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    void* fakeStack = nullptr;
    void* tsanFiber = nullptr;
};

thread_local FiberRecord* t_current = nullptr;
thread_local FiberRecord* t_thread = nullptr;   // the converted thread's own record
thread_local FiberRecord* t_previous = nullptr;  // the fiber that switched to the running one

constexpr size_t kGuardBytes = 4096;
constexpr size_t kDefaultStackBytes = size_t{1} << 20;

}  // namespace

// Saves the running context's registers on its stack and its stack pointer in
// *save, then resumes the context whose stack pointer is resume.
extern "C" void vorel_fiber_switch(void** save, void* resume);
asm(R"(
    .text
    .globl vorel_fiber_switch
    .hidden vorel_fiber_switch
    .type vorel_fiber_switch, @function
vorel_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size vorel_fiber_switch, .-vorel_fiber_switch
)");

namespace {

// After a switch has landed in the running fiber: tells the address
// sanitizer, and learns the stack of the fiber it came from.
void FinishSwitch(void* fakeStack) {
#if VOREL_ASAN
    FiberRecord* from = t_previous;
    __sanitizer_finish_switch_fiber(fakeStack, from != nullptr ? &from->stackBottom : nullptr,
                                    from != nullptr ? &from->stackSize : nullptr);
#else
    (void)fakeStack;
#endif
}

[[noreturn]] void FiberEntry() {
    FiberRecord* self = t_current;
    FinishSwitch(nullptr);
    self->start(self->parameter);
    std::abort();  // a start routine returned
}

}  // namespace

LPVOID ConvertThreadToFiber(LPVOID parameter) {
    if (t_current != nullptr) {
        SetLastError(ERROR_ALREADY_FIBER);
        return nullptr;
    }
    auto* record = new FiberRecord;
    record->parameter = parameter;
#if VOREL_TSAN
    record->tsanFiber = __tsan_get_current_fiber();
#endif
    t_thread = t_current = record;
    return record;
}

BOOL ConvertFiberToThread() {
    if (t_thread == nullptr) {
        SetLastError(ERROR_ALREADY_THREAD);
        return FALSE;
    }
    delete t_thread;
    t_thread = t_current = t_previous = nullptr;
    return TRUE;
}

LPVOID CreateFiber(size_t stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t stack = ((stackSize == 0 ? kDefaultStackBytes : stackSize) + kGuardBytes - 1) / kGuardBytes *
                         kGuardBytes;
    void* mapped = mmap(nullptr, stack + kGuardBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* record = new FiberRecord;
    record->mapping = static_cast<unsigned char*>(mapped);
    record->mappingBytes = stack + kGuardBytes;
    mprotect(record->mapping, kGuardBytes, PROT_NONE);  // an overflow faults instead of writing below
    record->stackBottom = record->mapping + kGuardBytes;
    record->stackSize = stack;
    record->start = start;
    record->parameter = parameter;
#if VOREL_TSAN
    record->tsanFiber = __tsan_create_fiber(0);
#endif
    // The first switch to the fiber pops this frame and returns into
    // FiberEntry with the stack aligned as after a call; above it a null
    // return address ends every stack walk.
    uint64_t* top = reinterpret_cast<uint64_t*>(record->mapping + record->mappingBytes);
    top[-1] = 0;
    top[-2] = reinterpret_cast<uint64_t>(&FiberEntry);
    for (int k = 3; k <= 8; ++k) top[-k] = 0;           // rbp, rbx, r12 to r15
    top[-9] = uint64_t{0x1F80} | (uint64_t{0x037F} << 32);  // MXCSR and x87 control word defaults
    record->sp = &top[-9];
    return record;
}

void SwitchToFiber(LPVOID fiber) {
    FiberRecord* from = t_current;
    auto* to = static_cast<FiberRecord*>(fiber);
    if (from == nullptr || to == nullptr || to == from) return;
    t_previous = from;
    t_current = to;
#if VOREL_ASAN
    __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackSize);
#endif
#if VOREL_TSAN
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
    vorel_fiber_switch(&from->sp, to->sp);
    FinishSwitch(from->fakeStack);
}

void DeleteFiber(LPVOID fiber) {
    auto* record = static_cast<FiberRecord*>(fiber);
    if (record == nullptr || record == t_current || record->mapping == nullptr) return;
#if VOREL_ASAN
    // Frames left on the stack keep their red zones; memory mapped here later
    // must not inherit them.
    __asan_unpoison_memory_region(record->mapping, record->mappingBytes);
#endif
#if VOREL_TSAN
    __tsan_destroy_fiber(record->tsanFiber);
#endif
    munmap(record->mapping, record->mappingBytes);
    delete record;
}

LPVOID GetCurrentFiber() { return t_current; }

LPVOID GetFiberData() { return t_current != nullptr ? t_current->parameter : nullptr; }
