// What a GPU would pay for the kernels of a PTX module: how much of each
// kernel's floating-point work, with everything it calls, is double precision
// (read from the PTX text), and the registers, stack frame and spills that
// the toolkit's assembler reports for it (`ptxas -v`).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Floating-point instructions of a function: those that compute on, compare
// or convert floating-point values (moves, selects, loads and stores are
// data movement and not counted). An instruction is double when any of its
// types is .f64.
struct PtxFloatCounts {
    int64_t f64 = 0;
    int64_t other = 0;  // .f32 and .f16
    // The double instructions by opcode ("mul.rn.f64": 12), to say where they are.
    std::map<std::string, int64_t> f64ByOpcode;
};

struct PtxFunction {
    std::string name;
    bool entry = false;
    PtxFloatCounts counts;
    std::vector<std::string> callees;  // each once, in order of first call
};

// Every function the text defines (declarations without a body are left out).
std::map<std::string, PtxFunction> ReadPtxFunctions(std::string_view ptx);

// The function and everything it calls, directly or not; each once.
std::vector<std::string> PtxCallClosure(const std::map<std::string, PtxFunction>& functions,
                                        const std::string& root);

// The counts of the function and everything it calls, added up.
PtxFloatCounts PtxClosureCounts(const std::map<std::string, PtxFunction>& functions, const std::string& root);

// ptxas -v's report of one kernel, with the functions compiled for it.
struct PtxasKernelFigures {
    int32_t registers = -1;
    int64_t stackFrame = -1;      // the kernel's own frame, bytes
    int64_t spillBytes = 0;       // stores plus loads, the kernel and its functions
    int64_t calleeStackFrame = 0; // the largest frame among its functions
};

// The figures of every kernel named in a `ptxas -v` report.
std::map<std::string, PtxasKernelFigures> ReadPtxasReport(std::string_view report);
