// A fresh folder for one test, with every variable the layer reads pointed
// into it and the layer's host controls reset, so no test writes into the
// user's own folders or sees another test's state.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_control.h"
#include "platform/win32.h"

class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        for (const char* name : kVariables) {
            const char* value = getenv(name);
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel-platform-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* sub : {"home", "tmp", "config", "data", "docs"})
            std::filesystem::create_directory(Path(sub));
        setenv("HOME", Path("home").c_str(), 1);
        setenv("TMP", Path("tmp").c_str(), 1);
        setenv("TEMP", Path("tmp").c_str(), 1);
        setenv("TMPDIR", Path("tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", Path("docs").c_str(), 1);
        unsetenv("USERPROFILE");
        PlatformSetRegistryFile(Path("registry.txt").c_str());
    }

    void TearDown() override {
        PlatformReset();
        // Put the caller's environment back, so that later tests in the same
        // process (a plain run of the binary) start from it again.
        for (const auto& [name, value] : saved_) {
            if (value.has_value()) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A path inside the scratch folder, native and in the Windows spelling.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string WinPath(const std::string& relative) const {
        std::string path = Path(relative);
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static constexpr const char* kVariables[] = {"HOME", "TMP", "TEMP", "TMPDIR", "XDG_CONFIG_HOME",
                                                 "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "USERPROFILE"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string root_;
};
