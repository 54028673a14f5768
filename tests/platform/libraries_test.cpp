// LoadLibraryA with Windows names: unmapped DLLs fail unless a system library
// stands in for them, mapped ones load.
#include <dlfcn.h>

#include "scratch_folder.h"

namespace {

using Libraries = ScratchFolderTest;

// Names with no library behind them give a null module and ERROR_MOD_NOT_FOUND, with or without a
// folder in front. The driver names are judged against what dlopen finds, so the test holds on
// machines with and without the driver.
TEST_F(Libraries, WindowsDllsAreMissingUnlessMappedOrStoodInForBySystemLibraries) {
    for (const char* name : {"d3d12.dll", "dxgi.dll", "C:\\Windows\\System32\\d3d12.dll"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    // The CUDA driver is the system's own where it is installed.
    void* system = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    for (const char* name : {"nvcuda.dll", "NVCUDA.DLL", "C:\\Windows\\System32\\nvcuda.dll"}) {
        SCOPED_TRACE(name);
        HMODULE driver = LoadLibraryA(name);
        EXPECT_EQ(driver != nullptr, system != nullptr);
        if (driver != nullptr) FreeLibrary(driver);
    }
    if (system != nullptr) dlclose(system);
    PlatformMapLibrary("NvCuda.dll", nullptr);
    EXPECT_EQ(LoadLibraryA("nvcuda.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA("/no/such/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Follows the load count. Two loads give the same module and a count of 2; the first FreeLibrary
// leaves 1, so "cos" still resolves; the second leaves 0, and a third is refused.
TEST_F(Libraries, MappedNameLoadsResolvesAndCountsLoads) {
    PlatformMapLibrary("NvCuda.dll", "libm.so.6");
    HMODULE first = LoadLibraryA("nvcuda.dll");
    ASSERT_NE(first, nullptr);
    HMODULE second = LoadLibraryA("C:\\Windows\\System32\\NVCUDA.DLL");
    EXPECT_EQ(second, first);  // one library, one module, loaded twice

    using CosFunction = double (*)(double);
    FARPROC address = GetProcAddress(first, "cos");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(reinterpret_cast<CosFunction>(address)(0.0), 1.0);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "cuInit_no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Windows takes a small number in place of a name as an ordinal. Here that finds nothing, and
    // 7 must not be read as a pointer to text.
    EXPECT_EQ(GetProcAddress(first, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(7))), nullptr);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "cos"), nullptr);  // still loaded once
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(first, "cos"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_FALSE(FreeLibrary(INVALID_HANDLE_VALUE));

    // A hidden export is missing from every library until the reset.
    PlatformMapLibrary("NvCuda.dll", "libm.so.6");
    HMODULE again = LoadLibraryA("nvcuda.dll");
    // Hiding works on a module that is already loaded, and only for the name given: "sin" still
    // resolves.
    PlatformHideExport("cos");
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(again, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(again, "sin"), nullptr);
    // The reset ends the hiding but must leave the module loaded, since it is used and freed
    // afterwards.
    PlatformReset();
    EXPECT_NE(GetProcAddress(again, "cos"), nullptr);
    EXPECT_TRUE(FreeLibrary(again));
    PlatformMapLibrary("NvCuda.dll", nullptr);
    EXPECT_EQ(LoadLibraryA("nvcuda.dll"), nullptr);
}

}  // namespace

namespace {

TEST_F(Libraries, SystemFolderLoadsTakeABareDllNameOnly) {
    PlatformMapLibrary("nvcuda.dll", "libm.so.6");
    for (const char* name : {"C:\\Windows\\System32\\nvcuda.dll", "sub/nvcuda.dll", "nvcuda.so", "libm.so.6"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
    }
    HMODULE driver = LoadLibraryExA("NVCUDA.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(GetProcAddress(driver, "cos"), nullptr);
    EXPECT_TRUE(FreeLibrary(driver));
}

}  // namespace
