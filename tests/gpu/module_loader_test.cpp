// The module of the current context, the device states attached to it, and
// the disk cache of compiled images, on the driver stand-in.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/cuda/device_buffers.h"
#include "gpu/cuda/kernel_cache.h"
#include "gpu/cuda/kernel_handles.h"
#include "gpu/cuda/module_loader.h"
#include "gpu/cuda/sha256.h"
#include "gpu/device_registry.h"
#include "gpu/kernels/embedded_ptx.h"
#include "gpu/kernels/kernel_table.h"
#include "gpu/kernels/ptx_entries.h"
#include "platform/win32.h"
#include "standin_fixture.h"

namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte in digest order, so a digest compares directly with the
// usual printed form.
std::string Hex(const Sha256Digest& d) {
    std::string s;
    // Two digits and the closing zero that snprintf adds.
    char two[3];
    for (uint8_t b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// The lengths are chosen for the padding. SHA-256 works in 64-byte blocks and adds one marker byte
// and an 8-byte length: 3 bytes fit one block, while 56 bytes need 56 + 1 + 8 = 65 and so spill
// into a second. A million bytes are exactly 15,625 blocks, so their padding makes a block of its
// own.
TEST(Sha256Test, StandardVectors) {
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Hex(Sha256("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Sha256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Sha256(two_blocks.data(), two_blocks.size())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(Hex(Sha256(million.data(), million.size())),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The rows with the longer text differ in few inputs at a time: the fourth word alone, the first
// two, or the third alone, so a word left out of the key would show. In the last row 0x01020304
// has four different bytes, which makes the byte order count.
TEST(CubinKeyTest, FnvOverTheTextThenFourLittleEndianWords) {
    struct Case {
        const char* text;
        CubinKeyInputs inputs;
        uint64_t key;
    };
    // Worked out apart from the code, from the basis 0x14650fb0739d0383.
    const Case cases[] = {
        {"", {0, 0, 0, 0}, 0xa31e272015f12c43ULL},
        {".version 9.0", {7, 5, 13000, 128}, 0x252963a7e3fe731cULL},
        {".version 9.0", {7, 5, 13000, 0}, 0x227f67d2fedcbb9cULL},
        {".version 9.0", {8, 6, 13000, 128}, 0xd0d247e9df303e18ULL},
        {".version 9.0", {7, 5, 12080, 128}, 0x34db81d7e87c8b3bULL},
        {"a", {0x01020304, 0, 0, 0}, 0x6e990a4e333929d2ULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CubinCacheKeyOf(c.text, std::char_traits<char>::length(c.text), c.inputs), c.key) << c.text;
}

// Each test gets two empty device states and a cache folder of its own, named after the process
// and the test, with LOCALAPPDATA pointing at it. Parallel runs therefore never share cache files,
// and a test starts without a cached image unless it builds one itself.
class ModuleLoaderTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // A skip inside the base SetUp returns from that function only, so it has to be asked for
        // here before anything is created.
        if (IsSkipped()) return;
        folder_ = fs::path(::testing::TempDir()) /
                  ("vorel_cubin_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        SetEnvironmentVariableA("LOCALAPPDATA", folder_.c_str());
    }
    void TearDown() override {
        // TearDown runs after a skip too, when there is no folder to remove and no state to
        // release.
        if (IsSkipped()) return;
        // States leave the registry and give up their buffers before the module is unloaded. The
        // count of live allocations comes last, so whatever is still there was leaked by the test
        // or by the code under it.
        for (GpuDeviceState* s : {&a, &b}) {
            UnregisterGpuDeviceState(s);
            FreeGpuDeviceBuffers(s);
        }
        UnloadCudaModule();
        EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "leaked device or host memory";
        SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
        fs::remove_all(folder_);
    }
    fs::path CacheFolder() const { return folder_ / "Vorel" / "cubin"; }
    // Gives an empty list when the folder was never made, because a directory iterator throws on a
    // missing path. The order of the entries is unspecified.
    std::vector<fs::path> CacheFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(CacheFolder()))
            for (const auto& e : fs::directory_iterator(CacheFolder())) files.push_back(e.path());
        return files;
    }
    static std::string ReadAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteAll(const fs::path& p, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the next call reads it.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Returns the stage first and the driver code second. Both start at -1, so values that were
    // not filled in cannot pass for a stage or for code 0.
    static std::pair<int32_t, int32_t> Error() {
        int32_t stage = -1, code = -1;
        GetCudaError(&stage, &code);
        return {stage, code};
    }
    // The entry of the embedded PTX on the stand-in's device and driver.
    static std::string EntryName() {
        const std::string_view ptx = EmbeddedPtx();
        char name[32];
        // The letter g, sixteen hex digits padded with zeros and the suffix make 23 characters,
        // which fit the buffer with their closing zero.
        std::snprintf(name, sizeof name, "g%016llx.cubin",
                      static_cast<unsigned long long>(CubinCacheKeyOf(ptx.data(), ptx.size(), {7, 5, 13000, 128})));
        return name;
    }
    fs::path folder_;
    // Zeroed states hold no module, no kernel handles and no buffers, and are not yet registered.
    GpuDeviceState a{}, b{};
};

TEST_F(ModuleLoaderTest, StatesOfOneContextShareOneModule) {
    ASSERT_EQ(EnsureModule(&a), 1);
    EXPECT_NE(a.module, 0u);
    EXPECT_NE(a.mainKernel, 0u);
    EXPECT_EQ(a.causticsSize, -1.0f);
    EXPECT_EQ(RegisteredGpuDeviceStateCount(), 1);
    ASSERT_EQ(EnsureModule(&b), 1);
    EXPECT_EQ(b.module, a.module) << "the second state only attaches";
    EXPECT_EQ(RegisteredGpuDeviceStateCount(), 2);
    // An attached state answers without loading anything.
    CudaStandInFailEntry("cuModuleLoadDataEx", CUDA_ERROR_OUT_OF_MEMORY);
    // An image can be built by linking or by loading the text, so both entries must fail to prove
    // that no load was tried.
    CudaStandInFailEntry("cuLinkCreate", CUDA_ERROR_OUT_OF_MEMORY);
    // A marker that no lookup gave: it survives only if the call leaves the handles of an attached
    // state alone.
    a.kernels.edtHistKernel = 9;
    EXPECT_EQ(EnsureModule(&a), 1);
    EXPECT_EQ(a.kernels.edtHistKernel, 9u);
    // A new module generation detaches it: the reload fails while loads do.
    UnloadCudaModule();
    EXPECT_EQ(EnsureModule(&a), 0);
    // The old handles are cleared even though the reload failed, so none of them can outlive the
    // module it came from.
    EXPECT_EQ(a.kernels.edtHistKernel, 0u);
    EXPECT_EQ(Error().first, kCudaStageModuleLoad);
    CudaStandInFailEntry("cuModuleLoadDataEx", 0);
    CudaStandInFailEntry("cuLinkCreate", 0);
    ASSERT_EQ(EnsureModule(&a), 1);
    // Both outputs may be null when only the presence of an error is asked for, and a successful
    // load has cleared the earlier one.
    EXPECT_EQ(GetCudaError(nullptr, nullptr), 0);
}

TEST_F(ModuleLoaderTest, EachFailureStageCarriesTheDriverCode) {
    SetEnvironmentVariableA("LOCALAPPDATA", nullptr);  // the text is loaded directly
    // A missing context is not a driver error: the stage is the same as for the failing query
    // below, but the code is 0.
    CudaStandInNullContext(1);
    EXPECT_EQ(EnsureModule(&a), 0);
    EXPECT_EQ(Error(), std::make_pair(int32_t{kCudaStageNotReady}, int32_t{0}));
    CudaStandInNullContext(0);
    CudaStandInFailEntry("cuCtxGetCurrent", CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_EQ(EnsureModule(&a), 0);
    EXPECT_EQ(Error(), std::make_pair(int32_t{kCudaStageNotReady}, int32_t{CUDA_ERROR_ILLEGAL_ADDRESS}));
    CudaStandInFailEntry("cuCtxGetCurrent", 0);
    CudaStandInFailEntry("cuModuleLoadDataEx", CUDA_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(EnsureModule(&a), 0);
    EXPECT_EQ(Error(), std::make_pair(int32_t{kCudaStageModuleLoad}, int32_t{CUDA_ERROR_OUT_OF_MEMORY}));
    CudaStandInFailEntry("cuModuleLoadDataEx", 0);
    // Here the module itself loads and only the lookup in it fails, so the loader has something to
    // give back before it reports the error.
    CudaStandInFailEntry("cuModuleGetFunction", CUDA_ERROR_NOT_FOUND);
    EXPECT_EQ(EnsureModule(&a), 0);
    EXPECT_EQ(Error(), std::make_pair(int32_t{kCudaStageMainKernel}, int32_t{CUDA_ERROR_NOT_FOUND}));
    EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "the module without its main kernel is unloaded";
    CudaStandInFailEntry("cuModuleGetFunction", 0);
    EXPECT_EQ(EnsureModule(nullptr), 0);
}

TEST_F(ModuleLoaderTest, RefusedRegisterCapIsRetriedWithoutOptions) {
    SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
    // The first attempt, made with the register cap, is turned down, so success here means a
    // second attempt without it.
    CudaStandInRefuseRegisterCap(1);
    ASSERT_EQ(EnsureModule(&a), 1);
    EXPECT_TRUE(CacheFiles().empty()) << "no cache without LOCALAPPDATA";
    EXPECT_FALSE(fs::exists(folder_ / "Vorel"));
}

TEST_F(ModuleLoaderTest, SecondRunLoadsTheCachedImageWithoutLinking) {
    ASSERT_EQ(EnsureModule(&a), 1);
    const std::vector<fs::path> files = CacheFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), EntryName());
    // Without the unload the state would still be attached and the next call would never look at
    // the disk.
    UnloadCudaModule();
    CudaStandInFailEntry("cuLinkCreate", CUDA_ERROR_OUT_OF_MEMORY);
    CudaStandInRefuseRegisterCap(1);  // the PTX text would load only on the retry
    ASSERT_EQ(EnsureModule(&a), 1) << "loaded from the cache";
    // The hit neither added a second entry nor removed the first.
    EXPECT_EQ(CacheFiles(), files);
}

TEST_F(ModuleLoaderTest, FilesTheHeaderDoesNotVouchForAreRefusedAndRebuilt) {
    ASSERT_EQ(EnsureModule(&a), 1);
    const fs::path file = CacheFiles().at(0);
    // The reference for every case below: a rebuild from the same text and inputs has to give the
    // same bytes.
    const std::string good = ReadAll(file);
    std::string flipped = good;
    // Changes a single bit in the middle of the file and leaves its length as it was.
    flipped[good.size() / 2] ^= 0x20;
    std::string other_inputs = good;
    other_inputs[24] ^= 1;  // the compute capability it was built for
    // The literal is split because E is a hex digit: written in one piece, the escape would
    // swallow it.
    const std::string foreign = std::string("\x7f" "ELF", 4) + std::string(4000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {{"corrupt image", flipped},
                          {"other inputs", other_inputs},
                          {"truncated", good.substr(0, good.size() - 100)},
                          {"1,023 bytes", good.substr(0, 1023)},
                          {"foreign", foreign}};
    for (const Case& c : cases) {
        // Detaches the state first, so that the next call really reads the damaged file.
        UnloadCudaModule();
        WriteAll(file, c.bytes);
        ASSERT_EQ(EnsureModule(&a), 1) << c.what;
        EXPECT_EQ(ReadAll(file), good) << c.what << ": rebuilt in place";
    }
}

// A cache file made whole again around an image: the header's length and
// digest fit the image, as a file the cache wrote would.
std::string Sealed(const std::string& file, const std::string& image) {
    // The length takes bytes 40 to 47 and the 32-byte digest bytes 48 to 79, which ends exactly at
    // the 80-byte header. The first 40 bytes stay those of the given file, so its key inputs still
    // match.
    constexpr size_t kHeader = 80, kLengthAt = 40, kDigestAt = 48;
    std::string out = file.substr(0, kHeader) + image;
    const uint64_t length = image.size();
    std::memcpy(out.data() + kLengthAt, &length, sizeof length);
    const Sha256Digest digest = Sha256(image.data(), image.size());
    std::memcpy(out.data() + kDigestAt, digest.data(), digest.size());
    return out;
}

// The stand-in's own image of a PTX text: its magic, the text's length in
// 8 bytes, the text and a zero.
std::string StandInImage(const std::string& text, uint64_t claimedLength) {
    // The name has 15 characters; the count of 16 takes in the closing zero of the literal. The
    // claimed length is a separate argument so that a test can make it disagree with the text.
    std::string image("VorelStandInImg", 16);
    image.append(reinterpret_cast<const char*>(&claimedLength), sizeof claimedLength);
    return image + text + std::string(1, '\0');
}

// A PTX text that declares every kernel of the set but one, each with the
// parameter list the set gives it.
std::string PtxWithout(const char* missing) {
    // A name that is not in the table leaves nothing out, so the spelling of the argument matters.
    std::string text = ".version 8.0\n.target sm_52\n.address_size 64\n";
    for (int k = 0; k < kKernelCount; ++k) {
        if (std::string(kKernelTable[k].name) == missing) continue;
        text += ".visible .entry " + std::string(kKernelTable[k].name) + "(\n";
        const std::string params = PtxParamsOf(kKernelTable[k]);
        // One letter per parameter: p becomes a 64-bit word, f a float and any other letter a
        // 32-bit word. For example "pf" gives ".param .u64 a0," and ".param .f32 a1", with no
        // comma after the last.
        for (size_t i = 0; i < params.size(); ++i)
            text += std::string(params[i] == 'p' ? ".param .u64 " : params[i] == 'f' ? ".param .f32 " : ".param .u32 ") +
                    "a" + std::to_string(i) + (i + 1 < params.size() ? ",\n" : "\n");
        // The bodies only return, since these texts are loaded and searched for their entries but
        // never launched.
        text += ")\n{\n\tret;\n}\n";
    }
    return text;
}

// Files the header vouches for, digest and all, whose image still fails the
// kernel set: one without a kernel loads yet would fail a stage in every
// frame, one whose inner length lies must not be read past. Each is deleted
// and built again, and the stand-in reads no length it has not checked.
TEST_F(ModuleLoaderTest, FilesTheHeaderVouchesForButThatFailTheKernelSetAreRebuilt) {
    ASSERT_EQ(EnsureModule(&a), 1);
    const fs::path file = CacheFiles().at(0);
    const std::string good = ReadAll(file);
    const std::string text(EmbeddedPtx());
    struct Case {
        const char* what;
        std::string image;
    };
    const Case cases[] = {
        {"without the main kernel", StandInImage(PtxWithout("VorelKernelCUDA"), PtxWithout("VorelKernelCUDA").size())},
        {"without a distance kernel", StandInImage(PtxWithout("VorelEdtZeroCUDA"), PtxWithout("VorelEdtZeroCUDA").size())},
        {"an inner length far beyond the image", StandInImage(text, text.size() + (uint64_t{1} << 30))},
        {"an inner length just beyond the text", StandInImage(text, text.size() + 1)},
        {"an inner length short of the text", StandInImage(text, text.size() - 100)},
    };
    // The false lengths probe different edges. One more than the text counts the closing zero as
    // text, so it stays inside the image but leaves no zero after it; 100 fewer ends in the middle
    // of the text; 2^30 more points far outside.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnloadCudaModule();
        // Sealing over the good header makes the outer checks pass, so only a check of the image
        // itself can refuse the file.
        WriteAll(file, Sealed(good, c.image));
        ASSERT_EQ(EnsureModule(&a), 1);
        EXPECT_EQ(ReadAll(file), good) << "rebuilt in place";
    }
}

TEST_F(ModuleLoaderTest, OldCacheFilesGoAfterABuild) {
    ASSERT_EQ(EnsureModule(&a), 1);
    const fs::path stale = CacheFolder() / "g0000000000000001.cubin";
    const fs::path recent = CacheFolder() / "g0000000000000002.cubin";
    const fs::path other = CacheFolder() / "notes.txt";
    // The times are set after this write, because writing gives a file the current time.
    for (const fs::path& p : {stale, recent, other}) WriteAll(p, std::string(2000, 'z'));
    const auto now = fs::file_time_type::clock::now();
    // One hour either side of 14 days. With the clock a day ahead, the recent file is 14 days and
    // 23 hours old, so both must go, which shows that the age is measured with the replaceable
    // clock.
    fs::last_write_time(stale, now - std::chrono::hours(24 * 14 + 1));
    fs::last_write_time(recent, now - std::chrono::hours(24 * 14 - 1));
    fs::last_write_time(other, now - std::chrono::hours(24 * 100));
    // The clock moved a day on: the "recent" file is now past its 14 days.
    static const uint64_t real_now = [] {
        FILETIME t{};
        GetSystemTimeAsFileTime(&t);
        return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    }();
    PlatformClocks clocks{};
    // System time counts steps of 100 nanoseconds, 10,000,000 to the second, so a day is
    // 864,000,000,000 of them. This clock stands still at that moment.
    clocks.system_time = []() -> uint64_t { return real_now + uint64_t{24} * 3600 * 10000000; };
    PlatformSetClocks(&clocks);
    UnloadCudaModule();
    fs::remove(CacheFolder() / EntryName());  // a miss makes the build
    ASSERT_EQ(EnsureModule(&a), 1);
    PlatformSetClocks(nullptr);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(other)) << "only cache entries are cleaned";
}

TEST_F(ModuleLoaderTest, TwoProcessesFillingOneEntryLeaveAWholeFile) {
    // The images differ in both length and byte value, so a cut file or a mixture of the two
    // equals neither.
    std::vector<uint8_t> image_a(300000, 0xa5), image_b(200000, 0x5a);
    const CubinKeyInputs inputs{7, 5, 13000, 128};
    char path[MAX_PATH];
    ASSERT_TRUE(CubinCachePath(42, path, sizeof path));
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            const std::vector<uint8_t>& image = w == 0 ? image_a : image_b;
            // Each child replaces the entry 100 times and then leaves through _exit, so it runs
            // neither the remaining tests nor the fixture's cleanup of the shared folder.
            for (int i = 0; i < 100; ++i) WriteCubinFile(path, 42, inputs, image.data(), image.size());
            ::_exit(0);
        }
    }
    // Once the entry exists, every read finds a whole file, whoever wrote it,
    // until both writers are done.
    int torn = 0, reads = 0;
    // Until the first write lands, a miss is normal; after that, a read without an image counts as
    // torn.
    bool seen = false;
    std::vector<uint8_t> image;
    for (int running = 2; running > 0;) {
        const CubinRead r = ReadCubinFile(path, 42, inputs, &image);
        ++reads;
        if (r == CubinRead::kImage) {
            seen = true;
            if (image != image_a && image != image_b) ++torn;
        } else if (seen) {
            ++torn;
        }
        // Taken by reference, so that a writer already collected can be marked with 0. The test
        // for w > 0 matters, because waitpid with 0 would wait for any child of the process group.
        for (pid_t& w : writers) {
            int status = 0;
            // WNOHANG returns at once while the writer is still running, so the reads go on
            // alongside the writes.
            if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
                EXPECT_EQ(status, 0);
                w = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads, some saw a part of a file";
    EXPECT_EQ(ReadCubinFile(path, 42, inputs, &image), CubinRead::kImage);
    EXPECT_EQ(CacheFiles().size(), 1u) << "no temporary file left behind";
}

TEST_F(ModuleLoaderTest, APathThatDoesNotFitSkipsTheCache) {
    // 200 characters are allowed for one folder name, but with the test folder before it and the
    // cache folders and entry name after it the path outgrows MAX_PATH.
    const std::string deep = (folder_ / std::string(200, 'd')).string();
    fs::create_directories(deep);
    SetEnvironmentVariableA("LOCALAPPDATA", deep.c_str());
    char path[MAX_PATH];
    EXPECT_FALSE(CubinCachePath(1, path, sizeof path));
    // The buffer was not initialised, so the empty string was written by the refused call itself.
    EXPECT_STREQ(path, "");
    ASSERT_EQ(EnsureModule(&a), 1) << "the PTX text loads instead";
}

}  // namespace

namespace {

TEST_F(ModuleLoaderTest, LostContextCodesResetTheModuleAndDropThePointers) {
    // The first eight codes mean a lost context, the last three do not. Those three come last and
    // run on one module, because nothing resets it between them.
    for (CUresult code : {4, 201, 304, 700, 702, 709, 719, 999, 1, 2, 400}) {
        ASSERT_EQ(EnsureModule(&a), 1) << code;
        const uint64_t module = a.module;
        ASSERT_EQ(EnsureDeviceBuffer(&a.fieldBuffer, &a.fieldBytes, 64), 1);
        // Remembered because the reset clears the state's copy, and the buffer must still be given
        // back afterwards.
        const uint64_t field = a.fieldBuffer;
        const bool lost = ResetOnLostContext(&a, code);
        EXPECT_EQ(lost, code != 1 && code != 2 && code != 400) << code;
        EXPECT_EQ(a.module == 0, lost) << code;
        EXPECT_EQ(a.fieldBuffer == 0, lost) << code;
        if (lost) {
            EXPECT_EQ(a.fieldBytes, 0u);
            // The stand-in's context is alive, so the dropped buffer is
            // still there to give back; a real driver took it with the context.
            EXPECT_EQ(T().cuMemFree(field), CUDA_SUCCESS) << "dropped, not freed";
            ASSERT_EQ(EnsureModule(&a), 1) << "reloaded on the next frame";
            EXPECT_NE(a.module, 0u);
        } else {
            EXPECT_EQ(a.module, module);
        }
    }
}

TEST_F(ModuleLoaderTest, SwitchingBackEndsFreesEveryStateThroughItsOwnEntries) {
    ASSERT_EQ(EnsureModule(&a), 1);
    ASSERT_EQ(EnsureModule(&b), 1);
    // Both states own buffers, so the switch has two to free, which the log line below reports as
    // n=2.
    for (GpuDeviceState* s : {&a, &b}) ASSERT_EQ(EnsureEdtScratchBuffers(s, 16, 16), 1);
    ASSERT_NE(EnsurePinnedStaging(&a, 1000), nullptr);
    // Staging that was not page-locked would not be the driver's, and its return could not be
    // observed.
    ASSERT_TRUE(PinnedStagingIsPageLocked());
    // Set by hand: the switch must clear these flags, since the planes they vouch for go away with
    // the buffers.
    a.causticsValid = 1;
    a.renderCache.moveCacheValid = 1;
    // To Direct3D 12: the driver's buffers, module and staging go back to it.
    ASSERT_EQ(BindDxBackend(nullptr, nullptr), 1);
    EXPECT_EQ(IsDxBackend(), 1);
    EXPECT_EQ(CudaStandInLiveAllocations(), 0u) << "buffers, module and staging went back to the driver";
    EXPECT_EQ(PinnedStagingBytes(), 0u);
    EXPECT_EQ(a.causticsValid + a.renderCache.moveCacheValid, 0);
    std::string log = ReadAll(folder_ / "Vorel" / "Vorel_DX.txt");
    EXPECT_NE(log.find("B1499 free device buffers (CUDA->DX) n=2 dx=0 ctx=1 pushed=0"), std::string::npos) << log;
    // A state made before the switch that was never listed drops what it
    // held, unfreed: those pointers are not the emulation's.
    GpuDeviceState unlisted{};
    // Generation 1 is the one before the switch, which the log names as going from 1 to 2. The
    // pointer was never allocated, so it serves only to show that it is dropped.
    unlisted.backendGeneration = 1;
    unlisted.fieldBuffer = 0xdead0000;
    unlisted.fieldBytes = 64;
    // The result is not checked, because the old pointer must go whether or not the module then
    // loads.
    EnsureModule(&unlisted);
    EXPECT_EQ(unlisted.fieldBuffer, 0u);
    log = ReadAll(folder_ / "Vorel" / "Vorel_DX.txt");
    EXPECT_NE(log.find("B1498 backend switch: drop device state gen 1 -> 2 dx=1"), std::string::npos) << log;
    // This state is local to the test, so it must leave the registry before it goes out of scope.
    UnregisterGpuDeviceState(&unlisted);
    FreeGpuDeviceBuffers(&unlisted);
    // And back: the emulation's buffers go back through its own entries.
    ASSERT_EQ(BindCudaDriver(), 1);
    EXPECT_EQ(IsDxBackend(), 0);
    log = ReadAll(folder_ / "Vorel" / "Vorel_DX.txt");
    EXPECT_NE(log.find("B1499 free device buffers (DX->CUDA)"), std::string::npos) << log;
    ASSERT_EQ(EnsureModule(&a), 1) << "reloaded on the driver";
    ASSERT_EQ(EnsureEdtScratchBuffers(&a, 16, 16), 1);
}

}  // namespace

namespace {

TEST_F(ModuleLoaderTest, KernelGroupsResolveFromTheStatesModule) {
    EXPECT_EQ(ResolveEdtKernels(&a), 0) << "no module yet";
    ASSERT_EQ(EnsureModule(&a), 1);
    ASSERT_EQ(ResolveEdtKernels(&a), 1);
    ASSERT_EQ(ResolveSuperSampleKernels(&a), 1);
    EXPECT_EQ(a.kernels.edtHistKernel, 0u) << "not in the group";
    EXPECT_NE(a.kernels.causNormKernel, 0u);
    EXPECT_NE(a.kernels.edtZeroKernel, 0u);
    EXPECT_NE(a.kernels.ssDownsampleKernel, 0u);
    // Handles taken are kept; a lookup that fails leaves the group incomplete.
    const uint64_t init = a.kernels.edtInitKernel;
    // One handle in each group is emptied, which makes the next call look up just that one while
    // the others are already filled.
    a.kernels.edtColsKernel = 0;
    a.kernels.ssUpsampleKernel = 0;
    CudaStandInFailEntry("cuModuleGetFunction", CUDA_ERROR_NOT_FOUND);
    EXPECT_EQ(ResolveEdtKernels(&a), 0);
    EXPECT_EQ(ResolveSuperSampleKernels(&a), 0);
    EXPECT_EQ(a.kernels.edtInitKernel, init);
    EXPECT_EQ(a.kernels.edtColsKernel, 0u);
    CudaStandInFailEntry("cuModuleGetFunction", 0);
    // With lookups working again, the same call fills the gap, so an incomplete group is not a
    // lasting failure.
    EXPECT_EQ(ResolveEdtKernels(&a), 1);
}

}  // namespace

namespace {

TEST_F(ModuleLoaderTest, ASwitchWaitsForTheFrameInFlight) {
    ASSERT_EQ(EnsureModule(&a), 1);
    ASSERT_EQ(EnsureEdtScratchBuffers(&a, 8, 8), 1);
    std::atomic<bool> switched{false};
    // Declared outside the block, because the thread can only be joined once the locks taken
    // inside it are released.
    std::thread binder;
    {
        // A frame holds the GPU locks while it uses the state's buffers.
        std::lock_guard<std::mutex> render(g_gpuRenderLock);
        // Taken after the render lock, and released before it when the block ends.
        std::lock_guard<std::mutex> pipeline(g_gpuPipelineLock);
        binder = std::thread([&] {
            BindDxBackend(nullptr, nullptr);
            switched = true;
        });
        // Gives the thread time to start and reach the locks. While they are held the switch
        // cannot finish, however long this waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(switched.load());
        EXPECT_NE(a.fieldBuffer, 0u) << "freed under the frame";
        // 64 floats are 256 bytes, the whole 8 x 8 field plane; the copy succeeds only while the
        // buffer still belongs to the bound driver.
        std::vector<float> field(64, 1.0f);
        EXPECT_EQ(T().cuMemcpyHtoD(a.fieldBuffer, field.data(), 256), CUDA_SUCCESS);
    }
    // Joining inside the block would deadlock, with this thread holding the locks the other waits
    // for. After the join the state can be read without a race.
    binder.join();
    EXPECT_TRUE(switched.load());
    EXPECT_EQ(a.fieldBuffer, 0u);
}

}  // namespace

namespace {

TEST_F(ModuleLoaderTest, AnotherContextReloadsTheModuleAndTheStatesBuffers) {
    ASSERT_EQ(EnsureModule(&a), 1);
    // Saved because the next call writes the new context into the state.
    const uint64_t first_context = a.context;
    ASSERT_EQ(EnsureDeviceBuffer(&a.analysisBuffer, &a.analysisBytes, 368), 1);
    ASSERT_EQ(EnsureDeviceBuffer(&a.fieldBuffer, &a.fieldBytes, 64), 1);
    CudaStandInUseContext(1);
    ASSERT_EQ(EnsureModule(&a), 1);
    EXPECT_NE(a.context, first_context);
    EXPECT_EQ(a.analysisBuffer, 0u) << "made in the other context: released";
    EXPECT_NE(a.fieldBuffer, 0u) << "the field plane is kept";
    // The second state first meets the loader in the new context and attaches to the module just
    // loaded there.
    ASSERT_EQ(EnsureModule(&b), 1);
    EXPECT_EQ(b.module, a.module) << "one module for the context";
    EXPECT_EQ(CudaStandInLiveAllocations(), 1u) << "the field plane alone";
    // Back to the first context for the cleanup and for later tests.
    CudaStandInUseContext(0);
}

}  // namespace
