// Fuzz target: bytes as a preset file, read the way the Load Preset button
// reads one. Each input becomes the file the open dialog answers with, the
// button is pressed through the host (PF_Cmd_USER_CHANGED_PARAM, then the
// values the effect marked as changed are taken over), and every parameter of
// the glass must then hold a value of its kind inside its range. Each input
// starts from the default values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_params.h"
#include "platform/platform_control.h"
#include "tests/fuzz/param_check.h"

namespace {

struct PresetFixture {
    ~PresetFixture() {
        std::remove(file.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
    vhost::Host host;
    int effect = -1;
    vhost::EffectInstance* instance = nullptr;
    std::vector<PF_ParamDef> start;  // the values each input starts from
    std::string folder;  // of the input file when it is not the host's own
    std::string file;
};

PresetFixture* g_fixture = nullptr;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_preset_file: %s\n", why.c_str());
    std::exit(2);
}

// Kept for the whole run: its destructor at exit removes the host's folders.
std::unique_ptr<PresetFixture>& Fixture() {
    static std::unique_ptr<PresetFixture> fixture;
    return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto f = std::make_unique<PresetFixture>();
    std::string error;
    if (!f->host.Load(VOREL_PLUGIN_FILE, &error)) Fail(error);
    f->effect = f->host.FindEffect("ADBE Vorel");
    if (f->effect < 0) Fail("no glass effect in " VOREL_PLUGIN_FILE);
    f->host.Send(f->effect, PF_Cmd_GLOBAL_SETUP);
    if (f->host.Send(f->effect, PF_Cmd_PARAMS_SETUP).err != PF_Err_NONE) Fail("params setup failed");
    vhost::Comp* comp = f->host.project.AddComp("Comp 1");
    vhost::Layer* layer = f->host.project.AddLayer(comp, "Shape Layer 1", AEGP_LayerFlag_VIDEO_ACTIVE);
    f->instance = f->host.AddInstance(f->effect, layer);
    f->host.Send(f->effect, PF_Cmd_SEQUENCE_SETUP, f->instance);
    f->start = f->instance->params;
    fuzzcheck::CheckGlassParams(f->start);
    // In memory when the system has such a folder: a file rewritten from
    // scratch for every input would otherwise go to the disk each time.
    char shm[] = "/dev/shm/vorel-fuzz-XXXXXX";
    if (mkdtemp(shm) != nullptr) f->folder = shm;
    f->file = (f->folder.empty() ? f->host.TempFolder() : f->folder) + "/input.vorel";
    g_fixture = f.get();
    Fixture() = std::move(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PresetFixture& f = *g_fixture;
    FILE* out = std::fopen(f.file.c_str(), "wb");
    if (out == nullptr) Fail("cannot write " + f.file);
    if (size > 0 && std::fwrite(data, 1, size, out) != size) Fail("cannot write " + f.file);
    if (std::fclose(out) != 0) Fail("cannot write " + f.file);

    f.instance->params = f.start;
    PlatformQueueFileDialogAnswer(f.file.c_str());
    const vhost::ParamChangeResult r = vhost::PressButton(f.host, f.instance, ParamLoadPreset);
    if (!r.sent) Fail("Load Preset is not supervised");
    if (PlatformDialogsShown().size() != 1) Fail("the open dialog was not shown once");
    fuzzcheck::CheckGlassParams(f.instance->params);
    // A file holds no colours, points, layers, buttons or groups: whatever it
    // says, those keep their values.
    for (int i = 1; i < ParamCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        switch (FindParamRow(i)->kind) {
            case ParamKind_FloatSlider:
            case ParamKind_Popup:
            case ParamKind_Checkbox:
            case ParamKind_Angle: break;
            default:
                if (std::memcmp(&f.instance->params[at].u, &f.start[at].u, sizeof f.start[at].u) != 0) {
                    std::fprintf(stderr, "parameter %zu: a preset file changed it\n", at);
                    std::abort();
                }
        }
    }
    // The host's records would otherwise grow with every input.
    f.host.ClearUiUpdates();
    f.host.ClearCalls();
    PlatformClearDialogs();
    return 0;
}
