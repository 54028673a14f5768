// The last step of the build tools that write a generated source: the text
// to the named file, as 0 from main on success; 1 with the reason on stderr.
#pragma once

#include <cstdio>
#include <string>

inline int WriteGeneratedFile(const char* path, const std::string& text) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
