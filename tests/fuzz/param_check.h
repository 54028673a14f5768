// What both fuzz targets hold the glass effect's parameters to after every
// input: each list entry keeps the type of its row, and every value is one of
// its kind inside the range the host was given for it. A violation names the
// entry and aborts, so that the fuzzer keeps the input that caused it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pf_effect.h"
#include "shell/param_table.h"

namespace fuzzcheck {

[[noreturn]] inline void Violation(size_t index, const char* what, double value) {
    std::fprintf(stderr, "parameter %zu: %s (value %.17g)\n", index, what, value);
    std::abort();
}

// The host keeps a float slider's bounds as single-precision floats, while the
// table (and so the preset reader's clamp) has them as doubles: a value on
// either form of a bound is inside.
inline double LowBound(double validMin) {
    return std::min(validMin, static_cast<double>(static_cast<float>(validMin)));
}
inline double HighBound(double validMax) {
    return std::max(validMax, static_cast<double>(static_cast<float>(validMax)));
}

// params: an instance's list, entry 0 the input layer.
inline void CheckGlassParams(const std::vector<PF_ParamDef>& params) {
    if (params.size() != static_cast<size_t>(ParamCount)) {
        std::fprintf(stderr, "the list has %zu entries, not %d\n", params.size(), ParamCount);
        std::abort();
    }
    for (int i = 1; i < ParamCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        const ParamRow& row = *FindParamRow(i);
        const PF_ParamDef& p = params[at];
        if (p.param_type != ParamTypeOfKind(row.kind))
            Violation(at, "type differs from its row", static_cast<double>(p.param_type));
        switch (row.kind) {
            case ParamKind_FloatSlider: {
                const double v = p.u.fs_d.value;
                if (!std::isfinite(v)) Violation(at, "float slider not finite", v);
                if (v < LowBound(row.range.validMin) || v > HighBound(row.range.validMax))
                    Violation(at, "float slider outside its valid range", v);
                if (static_cast<double>(p.u.fs_d.valid_min) !=
                        static_cast<double>(static_cast<float>(row.range.validMin)) ||
                    static_cast<double>(p.u.fs_d.valid_max) !=
                        static_cast<double>(static_cast<float>(row.range.validMax)))
                    Violation(at, "float slider bounds changed", v);
                break;
            }
            case ParamKind_Popup:
                if (p.u.pd.value < 1 || p.u.pd.value > row.choices)
                    Violation(at, "popup outside 1..choices", p.u.pd.value);
                if (p.u.pd.num_choices != row.choices)
                    Violation(at, "popup choice count changed", p.u.pd.num_choices);
                break;
            case ParamKind_Checkbox:
                if (p.u.bd.value != 0 && p.u.bd.value != 1)
                    Violation(at, "checkbox neither 0 nor 1", p.u.bd.value);
                break;
            case ParamKind_Angle:
                // 16.16 fixed point: every bit pattern is a finite angle; the
                // type check above is what can fail.
                break;
            default: break;  // colours, points, layers, buttons and groups
        }
    }
}

}  // namespace fuzzcheck
