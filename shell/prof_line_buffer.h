// Profiling lines a thread holds back while profiling is off, written out in
// batches so that an idle log costs one file open per 96 lines.
#pragma once

struct ProfLineBuffer {
    static constexpr int kLines = 96;
    static constexpr int kLineChars = 335;
    int count = 0;
    char lines[kLines][kLineChars + 1] = {};
};
