// The temp folder of a test that reads the diagnostic files the kernels write:
// a fresh folder named by TEMP for the test's lifetime, and its files' lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TempFolderForTest {
    std::filesystem::path dir;

    explicit TempFolderForTest(const std::string& tag)
        : dir(std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("TEMP", dir.c_str(), 1);
    }
    ~TempFolderForTest() {
        ::unsetenv("TEMP");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The lines of one file in the folder (none when it is missing).
    std::vector<std::string> Lines(const char* name) const {
        std::vector<std::string> lines;
        std::ifstream in(dir / name);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};
