// The README's examples run as written. Every scene it shows is a file under
// docs/examples that `vorel render` renders without a word of warning; every
// `build/vorel` command it shows (all but its synopses, which hold
// placeholders) runs and succeeds, in README order, in a folder laid out as
// the repository is; the images the examples name are those the built-in
// scene writes; and the picture beside the first command is what that
// command renders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_png.h"
#include "tests/host/vorel_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VOREL_SOURCE_DIR;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The README's code blocks, each as its text: runs of lines indented by four
// spaces (blank lines between them included), the indent taken off.
std::vector<std::string> CodeBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::istringstream in(markdown);
    std::string line, block, blanks;
    bool previousBlank = true;
    auto finish = [&] {
        if (!block.empty()) blocks.push_back(block);
        block.clear();
        blanks.clear();
    };
    while (std::getline(in, line)) {
        const bool indented = line.rfind("    ", 0) == 0;
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (indented && !blank && (!block.empty() || previousBlank)) {
            block += blanks + line.substr(4) + "\n";
            blanks.clear();
        } else if (blank && !block.empty()) {
            blanks += "\n";
        } else if (!blank) {
            finish();
        }
        previousBlank = blank;
    }
    finish();
    return blocks;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A word that stands for something the reader fills in: capitals without a
// small letter (SCENE.json, OUT_0000.png, N, A-B), its file extension aside.
bool IsPlaceholder(std::string word) {
    word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
    const size_t dot = word.rfind('.');
    if (dot != std::string::npos && dot > 0) word.resize(dot);
    if (word.empty() || word.find('=') != std::string::npos) return false;
    bool capital = false;
    for (char c : word) {
        if (std::islower(static_cast<unsigned char>(c))) return false;
        capital = capital || std::isupper(static_cast<unsigned char>(c));
    }
    return capital;
}

// A command the README shows as one to type: `build/vorel ...`, perhaps after
// variable settings, with nothing left for the reader to fill in (a synopsis
// shows its options in brackets or its choices with bars).
bool IsExampleCommand(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    while (words >> word && word.find('=') != std::string::npos && word[0] != '-') {}
    if (word != "build/vorel") return false;
    if (line.find_first_of("[|") != std::string::npos) return false;
    while (words >> word)
        if (IsPlaceholder(word)) return false;
    return true;
}

class ReadmeExamples : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vorel_readme_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "docs");
        fs::copy(kSource / "docs" / "examples", dir_ / "docs" / "examples", fs::copy_options::recursive);
        readme_ = ReadAll(kSource / "README.md");
        ASSERT_FALSE(readme_.empty()) << "cannot read " << (kSource / "README.md");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The line as a user types it in the repository's folder; `build/vorel`
    // is this build's command.
    CommandRun RunAsWritten(const std::string& line) const {
        const size_t at = line.find("build/vorel");
        const std::string settings = line.substr(0, at);
        return Vorel(line.substr(at + std::string("build/vorel").size()),
                     "cd '" + dir_.string() + "' && " + settings);
    }

    fs::path dir_;
    std::string readme_;
};

TEST_F(ReadmeExamples, EveryShownSceneIsAnExampleFileThatRendersWithoutAWarning) {
    std::set<std::string> shown;
    for (const std::string& block : CodeBlocks(readme_)) {
        if (block.empty() || block[0] != '{') continue;
        std::string file;
        for (const auto& entry : fs::directory_iterator(kSource / "docs" / "examples"))
            if (entry.path().extension() == ".json" && ReadAll(entry.path()) == block) file = entry.path().filename();
        if (file.empty()) {
            ADD_FAILURE() << "the README shows a scene that no file of docs/examples holds as written:\n" << block;
            continue;
        }
        shown.insert(file);
        SCOPED_TRACE(file);
        const CommandRun r = Vorel("render docs/examples/" + file + " -o " + file + ".png", "cd '" + dir_.string() + "' && ");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, "wrote " + file + ".png\n") << "an example renders without a warning";
    }
    for (const auto& entry : fs::directory_iterator(kSource / "docs" / "examples")) {
        if (entry.path().extension() != ".json") continue;
        EXPECT_TRUE(shown.count(entry.path().filename())) << entry.path().filename() << " is not shown in the README";
    }
    EXPECT_GE(shown.size(), 3u);
}

TEST_F(ReadmeExamples, EveryShownCommandRunsAsWritten) {
    int run = 0;
    for (const std::string& block : CodeBlocks(readme_))
        for (const std::string& line : Lines(block)) {
            if (!IsExampleCommand(line)) continue;
            SCOPED_TRACE(line);
            const CommandRun r = RunAsWritten(line);
            EXPECT_EQ(r.exitCode, 0) << r.out;
            ++run;
        }
    EXPECT_GE(run, 5) << "the README's example commands were not found";
}

bool SamePixels(const fs::path& a, const fs::path& b, std::string* why) {
    int32_t wa = 0, ha = 0, wb = 0, hb = 0;
    std::vector<PF_Pixel8> pa, pb;
    if (!vhost::ReadPngArgb8(a.string(), &wa, &ha, &pa) || !vhost::ReadPngArgb8(b.string(), &wb, &hb, &pb)) {
        *why = "cannot read " + a.string() + " or " + b.string();
        return false;
    }
    if (wa != wb || ha != hb || !std::equal(pa.begin(), pa.end(), pb.begin(), [](const PF_Pixel8& p, const PF_Pixel8& q) {
            return p.alpha == q.alpha && p.red == q.red && p.green == q.green && p.blue == q.blue;
        })) {
        *why = a.string() + " and " + b.string() + " hold different pictures";
        return false;
    }
    return true;
}

// The examples' images are the built-in scene's, which `vorel render --home
// DIR` leaves in DIR/temp, as the README says; and the README's picture of
// the built-in scene is what the first command renders, within the rounding
// that compilers' optimisation levels may move.
TEST_F(ReadmeExamples, ImagesAreWhatTheCommandMakes) {
    const CommandRun r = Vorel("render --home home -o glass.png", "cd '" + dir_.string() + "' && ");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string why;
    EXPECT_TRUE(SamePixels(dir_ / "home" / "temp" / "backdrop.png", kSource / "docs" / "examples" / "backdrop.png", &why))
        << why;
    EXPECT_TRUE(SamePixels(dir_ / "home" / "temp" / "glass_shape.png", kSource / "docs" / "examples" / "shape.png", &why))
        << why;

    int32_t w = 0, h = 0, dw = 0, dh = 0;
    std::vector<PF_Pixel8> made, shown;
    ASSERT_TRUE(vhost::ReadPngArgb8((dir_ / "glass.png").string(), &w, &h, &made));
    ASSERT_TRUE(vhost::ReadPngArgb8((kSource / "docs" / "glass.png").string(), &dw, &dh, &shown));
    ASSERT_EQ(w, dw);
    ASSERT_EQ(h, dh);
    int largest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        const int d = std::max({std::abs(made[i].alpha - shown[i].alpha), std::abs(made[i].red - shown[i].red),
                                std::abs(made[i].green - shown[i].green), std::abs(made[i].blue - shown[i].blue)});
        largest = std::max(largest, d);
        differing += d > 0 ? 1 : 0;
    }
    EXPECT_LE(largest, 2) << "docs/glass.png is no longer what `build/vorel render -o glass.png` renders: render it "
                             "again into docs/glass.png";
    EXPECT_LE(differing, made.size() / 1000);
}

}  // namespace
