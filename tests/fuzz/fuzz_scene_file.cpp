// Fuzz target: bytes as a `vorel render` scene. Each input is loaded the way
// the render command loads its scene (layers, footage, effects, preset and
// parameter values applied as a user's edits), every glass effect's
// parameters must then hold values of their kind inside their ranges, the
// scene written back as `vorel setup` writes it must read back as the same
// project, and the scene is torn down as the command does at its end. No
// frame is rendered: loading is the reader.
#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_png.h"
#include "host/scene.h"
#include "host/setup_command.h"
#include "tests/fuzz/param_check.h"

namespace {

// Effect instances the host holds for good; past this many the host is made
// anew, so that a long run does not grow without bound.
constexpr size_t kInstancesPerHost = 2000;

struct SceneFixture {
    std::unique_ptr<vhost::Host> host;
    std::string base;  // where the scenes' images are
    size_t instances = 0;
};

SceneFixture* g_fixture = nullptr;
bool g_verbose = false;  // VOREL_FUZZ_VERBOSE set: each input's outcome on stderr

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_scene_file: %s\n", why.c_str());
    std::exit(2);
}

std::unique_ptr<SceneFixture>& Fixture() {
    static std::unique_ptr<SceneFixture> fixture;
    return fixture;
}

// The images the seed scenes name: a striped backdrop and a soft disc, small
// so that loading them costs little.
void WriteImages(const std::string& base) {
    constexpr int32_t w = 32, h = 18;
    std::vector<PF_Pixel8> backdrop(static_cast<size_t>(w * h)), shape(backdrop.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            backdrop[i] = PF_Pixel8{255, static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 14),
                                    static_cast<uint8_t>(((x / 4 + y / 4) % 2) * 200)};
            const int dx = 2 * x - w, dy = 2 * y - h;
            shape[i] = PF_Pixel8{static_cast<uint8_t>(dx * dx + dy * dy < h * h ? 255 : 0), 255, 255, 255};
        }
    if (!vhost::WritePngArgb8(base + "/backdrop.png", w, h, backdrop) ||
        !vhost::WritePngArgb8(base + "/glass_shape.png", w, h, shape) ||
        !vhost::WritePngArgb8(base + "/dot.png", 1, 1, {PF_Pixel8{128, 255, 0, 0}}))
        Fail("cannot write the scene images into " + base);
}

void NewHost(SceneFixture* f) {
    f->host.reset();  // one host at a time
    f->host = std::make_unique<vhost::Host>();
    std::string error;
    if (!f->host->Load(VOREL_PLUGIN_FILE, &error)) Fail(error);
    f->base = f->host->TempFolder();
    WriteImages(f->base);
    f->instances = 0;
}

// Shape and text layers hold only finite values: their property tree (every
// key and path vertex) and their glyph outlines.
bool Finite(const vhost::Property& p) {
    for (const vhost::Keyframe& k : p.track.keys)
        for (const double v : k.v)
            if (!std::isfinite(v)) return false;
    for (const vhost::PathKey& k : p.pathKeys)
        for (const vhost::PathVertex& v : k.shape.vertices)
            for (const double c : {v.x, v.y, v.inX, v.inY, v.outX, v.outY})
                if (!std::isfinite(c)) return false;
    for (const auto& c : p.children)
        if (!Finite(*c)) return false;
    return true;
}

void CheckContents(const vhost::Layer& layer) {
    if (!Finite(layer.properties)) Fail("layer \"" + layer.name + "\": a shape value is not finite");
    for (const vhost::PathShape& s : layer.text.outlines)
        for (const vhost::PathVertex& v : s.vertices)
            for (const double c : {v.x, v.y, v.inX, v.inY, v.outX, v.outY})
                if (!std::isfinite(c)) Fail("layer \"" + layer.name + "\": a glyph outline is not finite");
    if (!std::isfinite(layer.text.strokeWidth) || layer.text.strokeWidth < 0)
        Fail("layer \"" + layer.name + "\": the text's stroke width is not a width");
}

bool IsGlass(const vhost::EffectInstance& instance) {
    return instance.matchName == "ADBE Vorel" || instance.matchName == "ADBE Vorel Adjustment";
}

// Sets the scene down as the command does at its end and empties the project.
void SetDown(SceneFixture& f, const vhost::Scene& scene) {
    vhost::Host& host = *f.host;
    for (const vhost::SceneLayer& sl : scene.layers)
        for (const vhost::SceneEffect& e : sl.effects) {
            host.Send(e.effect, PF_Cmd_SEQUENCE_SETDOWN, e.instance);
            ++f.instances;
        }
    if (host.OpenObjects() != 0) Fail("a parameter checkout or stream was left open");
    host.project = vhost::Project{};
    host.ClearUiUpdates();
    host.ClearCalls();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Held open for the whole run: a host made anew closes the library it
    // loaded, and the fuzzer's coverage counters of the plug-in must stay
    // mapped.
    g_verbose = std::getenv("VOREL_FUZZ_VERBOSE") != nullptr;
    if (dlopen(VOREL_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL) == nullptr) Fail(dlerror());
    auto f = std::make_unique<SceneFixture>();
    NewHost(f.get());
    g_fixture = f.get();
    Fixture() = std::move(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SceneFixture& f = *g_fixture;
    vhost::Host& host = *f.host;
    const std::string text(reinterpret_cast<const char*>(data), size);
    vhost::Scene scene;
    std::string error;
    const bool loaded = vhost::LoadScene(host, text, f.base, &scene, &error);
    if (!loaded && error.empty()) Fail("a scene was refused without a reason");
    if (g_verbose) std::fprintf(stderr, "scene: %s\n", loaded ? "loaded" : error.c_str());
    // A refused scene keeps what it had built so far: its effects are checked
    // and set down all the same.
    for (const vhost::SceneLayer& sl : scene.layers) {
        CheckContents(*sl.layer);
        for (const vhost::SceneEffect& e : sl.effects)
            if (IsGlass(*e.instance)) fuzzcheck::CheckGlassParams(e.instance->params);
    }
    // A loaded scene is written as `vorel setup` writes a project, or refused
    // in one line; what is written reads back as the project it came from.
    std::string written, whyNot;
    const bool writes = loaded && vhost::SceneJson(host, scene, &written, &whyNot);
    if (loaded && !writes && (whyNot.empty() || whyNot.find('\n') != std::string::npos))
        Fail("a loaded scene was not written, without a one-line reason");
    // The controls' shown state is left out: it follows the order of the
    // user's edits, which a scene does not keep.
    auto values = [&host] { return std::regex_replace(vhost::DescribeProject(host.project), std::regex(" ui=[0-9]+"), ""); };
    const std::string project = writes ? values() : "";
    SetDown(f, scene);
    if (writes) {
        vhost::Scene back;
        if (!vhost::LoadScene(host, written, f.base, &back, &error)) Fail("a written scene does not read back: " + error);
        if (values() != project) Fail("a written scene reads back as another project");
        SetDown(f, back);
    }
    if (f.instances >= kInstancesPerHost) NewHost(&f);
    return 0;
}
