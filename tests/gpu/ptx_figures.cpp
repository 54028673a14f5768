/*
 * Turns PTX text and the assembler's verbose report into the figures the budget tests compare with
 * their ceilings. The PTX side strips comments, splits the text into function bodies by brace
 * depth and passes each statement on to be classified as a call, a floating-point instruction or
 * neither. Call closures are then walked over the resulting map, so one kernel's counts take in
 * the functions it reaches. The report side is separate: it reads line by line and remembers which
 * kernel and function the latest lines named. The parsing is textual and keeps no state between
 * calls.
 */
#include "tests/gpu/ptx_figures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

// The text without its comments, which may hold braces and semicolons.
std::string WithoutComments(std::string_view ptx) {
    std::string out;
    out.reserve(ptx.size());
    for (size_t i = 0; i < ptx.size(); ++i) {
        // The inner loop stops on the newline and the outer ++i then steps over it, so a newline
        // is put back to keep the words on either side apart.
        if (ptx.compare(i, 2, "//") == 0) {
            while (i < ptx.size() && ptx[i] != '\n') ++i;
            out += '\n';
        } else if (ptx.compare(i, 2, "/*") == 0) {
            const size_t end = ptx.find("*/", i + 2);
            // Lands on the closing slash, which the loop's ++i passes; an unclosed comment drops
            // the rest of the text.
            i = end == std::string_view::npos ? ptx.size() : end + 1;
            out += ' ';
        } else {
            out += ptx[i];
        }
    }
    return out;
}

// The name a function header declares: the word after .entry, or after .func
// and its return parameter list.
std::string HeaderName(std::string_view header, bool* entry) {
    // Searched for rather than expected at the start: directives such as .version and .target end
    // without a semicolon, so they are still in the header of the first function after them.
    size_t at = header.find(".entry");
    *entry = at != std::string_view::npos;
    if (!*entry) {
        at = header.find(".func");
        if (at == std::string_view::npos) return "";
    }
    std::string_view rest = Trim(header.substr(at + (*entry ? 6 : 5)));
    if (!*entry && !rest.empty() && rest.front() == '(') {
        const size_t close = rest.find(')');
        if (close == std::string_view::npos) return "";
        rest = Trim(rest.substr(close + 1));
    }
    size_t n = 0;
    while (n < rest.size() && IsNameChar(rest[n])) ++n;
    return std::string(rest.substr(0, n));
}

constexpr const char* kFloatOps[] = {"add",  "sub", "mul", "div", "fma", "mad",  "neg",      "abs",
                                     "min",  "max", "sqrt", "rsqrt", "rcp", "sin", "cos",     "lg2",
                                     "ex2",  "tanh", "copysign", "setp", "testp", "cvt", "set"};

// Adds one statement of a body to the function.
void ReadStatement(std::string_view statement, PtxFunction* f) {
    std::string_view s = Trim(statement);
    // Labels ("$L__BB0_2:") stand before the statement they mark.
    for (;;) {
        size_t n = 0;
        while (n < s.size() && IsNameChar(s[n])) ++n;
        // Only a name directly followed by a colon is a label. "mul.rn.f64" stops at its dot and
        // "%p1" has no name characters at its start, so both leave the loop untouched.
        if (n == 0 || n >= s.size() || s[n] != ':') break;
        s = Trim(s.substr(n + 1));
    }
    if (!s.empty() && s.front() == '@') {  // a guard predicate
        size_t n = 1;
        while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n])) == 0) ++n;
        s = Trim(s.substr(n));
    }
    if (s.empty() || s.front() == '.') return;  // a directive
    size_t n = 0;
    while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n])) == 0) ++n;
    const std::string opcode(s.substr(0, n));
    std::string_view rest = Trim(s.substr(n));

    // Two forms are read: "call.uni (retval0), _Z4Halfd, (param0)", whose return list and comma
    // are skipped first, and "call.uni _Z5Emptyv, ()". A target held in a register starts with
    // '%', gives an empty name and is not recorded.
    if (opcode.starts_with("call")) {
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            rest = close == std::string_view::npos ? std::string_view{} : Trim(rest.substr(close + 1));
            if (!rest.empty() && rest.front() == ',') rest = Trim(rest.substr(1));
        }
        size_t k = 0;
        while (k < rest.size() && IsNameChar(rest[k])) ++k;
        const std::string callee(rest.substr(0, k));
        if (!callee.empty() && std::find(f->callees.begin(), f->callees.end(), callee) == f->callees.end())
            f->callees.push_back(callee);
        return;
    }

    const std::string base = opcode.substr(0, opcode.find('.'));
    if (std::find(std::begin(kFloatOps), std::end(kFloatOps), base) == std::end(kFloatOps)) return;
    bool f64 = false, floating = false;
    std::istringstream parts(opcode);
    std::string part;
    // Types are compared as whole dot-separated parts. "cvt.rn.f32.f64" sets both flags and counts
    // once, as double; "cvt.rzi.s32.f32" counts as other; "add.s32" sets neither and is left out.
    while (std::getline(parts, part, '.')) {
        if (part == "f64") f64 = floating = true;
        if (part == "f32" || part == "f16" || part == "f16x2" || part == "bf16") floating = true;
    }
    if (!floating) return;
    if (f64) {
        ++f->counts.f64;
        ++f->counts.f64ByOpcode[opcode];
    } else {
        ++f->counts.other;
    }
}

}  // namespace

std::map<std::string, PtxFunction> ReadPtxFunctions(std::string_view ptx) {
    const std::string text = WithoutComments(ptx);
    std::map<std::string, PtxFunction> functions;
    size_t i = 0;
    std::string header;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ';') {  // a declaration or directive at the top level
            header.clear();
            ++i;
            continue;
        }
        // Any top-level brace opens a body, an initialiser's too: "table[8] = {1, 2}" is consumed
        // like a function, but its header yields no name, so the result is dropped below.
        if (c != '{') {
            header += c;
            ++i;
            continue;
        }
        // A body: its statements up to the matching brace.
        PtxFunction f;
        f.name = HeaderName(header, &f.entry);
        header.clear();
        int depth = 0;
        std::string statement;
        // Starts on the opening brace itself, which takes depth from 0 to 1. Call sequences nest
        // their own braces inside a body, so only the return to 0 ends it. Braces also end a
        // statement, as the text before them may lack a semicolon.
        for (; i < text.size(); ++i) {
            const char b = text[i];
            if (b == '{' || b == '}') {
                ReadStatement(statement, &f);
                statement.clear();
                depth += b == '{' ? 1 : -1;
                if (depth == 0) {
                    ++i;
                    break;
                }
            } else if (b == ';') {
                ReadStatement(statement, &f);
                statement.clear();
            } else {
                statement += b;
            }
        }
        if (!f.name.empty()) functions[f.name] = std::move(f);
    }
    return functions;
}

std::vector<std::string> PtxCallClosure(const std::map<std::string, PtxFunction>& functions,
                                        const std::string& root) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        // Stops recursion from looping and keeps a function shared by several callers from being
        // counted twice.
        if (!seen.insert(name).second) continue;
        order.push_back(name);
        const auto it = functions.find(name);
        // A callee with no body in the text stays in the list but leads no further.
        if (it == functions.end()) continue;
        // Pushed in reverse so that the first callee is popped first, giving depth-first order in
        // the order of the calls.
        for (auto c = it->second.callees.rbegin(); c != it->second.callees.rend(); ++c) pending.push_back(*c);
    }
    return order;
}

PtxFloatCounts PtxClosureCounts(const std::map<std::string, PtxFunction>& functions, const std::string& root) {
    PtxFloatCounts sum;
    // Counts are of instructions in the text, not of executions: a function called from ten places
    // adds its instructions once.
    for (const std::string& name : PtxCallClosure(functions, root)) {
        const auto it = functions.find(name);
        if (it == functions.end()) continue;
        const PtxFloatCounts& c = it->second.counts;
        sum.f64 += c.f64;
        sum.other += c.other;
        for (const auto& [opcode, count] : c.f64ByOpcode) sum.f64ByOpcode[opcode] += count;
    }
    return sum;
}

std::map<std::string, PtxasKernelFigures> ReadPtxasReport(std::string_view report) {
    std::map<std::string, PtxasKernelFigures> kernels;
    std::string kernel, function;
    std::istringstream lines{std::string(report)};
    std::string line;
    auto quoted = [](const std::string& l, size_t from) {
        const size_t a = l.find('\'', from), b = a == std::string::npos ? a : l.find('\'', a + 1);
        return b == std::string::npos ? std::string() : l.substr(a + 1, b - a - 1);
    };
    while (std::getline(lines, line)) {
        if (const size_t at = line.find("Compiling entry function"); at != std::string::npos) {
            kernel = quoted(line, at);
            function.clear();
            // Creates the entry at once, so a kernel whose later lines are absent still appears,
            // with registers and stackFrame at -1.
            kernels[kernel];
        } else if (const size_t props = line.find("Function properties for "); props != std::string::npos) {
            function = std::string(Trim(std::string_view(line).substr(props + 24)));
        } else if (line.find("bytes stack frame") != std::string::npos && !kernel.empty()) {
            long long frame = 0, stores = 0, loads = 0;
            if (std::sscanf(line.c_str(), " %lld bytes stack frame, %lld bytes spill stores, %lld bytes spill loads",
                            &frame, &stores, &loads) != 3)
                continue;
            PtxasKernelFigures& k = kernels[kernel];
            // Spills add up over the kernel and its functions, while callee frames keep only the
            // largest. A kernel with 16 + 32 bytes and one function with 100 + 120 gives 268.
            k.spillBytes += stores + loads;
            if (function == kernel) {
                k.stackFrame = frame;
            } else {
                k.calleeStackFrame = std::max<int64_t>(k.calleeStackFrame, frame);
            }
        } else if (const size_t used = line.find("Used "); used != std::string::npos && !kernel.empty()) {
            // Credited to the kernel being compiled, whichever function the last properties line
            // named; atoi stops at the space after the number.
            kernels[kernel].registers = std::atoi(line.c_str() + used + 5);
        }
    }
    return kernels;
}
