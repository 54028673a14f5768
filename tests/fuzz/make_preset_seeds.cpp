// Writes the version-16 seeds of the preset fuzz target with the plug-in's own
// Save Preset button: the defaults, and each material of "Material Preset"
// chosen as a user chooses it. Usage: make_preset_seeds OUT_FOLDER
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/host_params.h"
#include "platform/platform_control.h"
#include "shell/param_index.h"

namespace {

// "6: Liquid Glass" -> "liquid_glass".
std::string FileStem(const std::string& item) {
    // Only the text after the first ": " is used, or the whole item when there is none. Each run
    // of other characters becomes one underscore, dropped at the start but kept at the end, so "2:
    // A (b)" gives "a_b_".
    const size_t colon = item.find(": ");
    std::string stem;
    for (char c : colon == std::string::npos ? item : item.substr(colon + 2)) {
        // The cast matters because isalnum and tolower are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            stem.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        else if (!stem.empty() && stem.back() != '_')
            stem.push_back('_');
    }
    return stem;
}

}  // namespace

// Exits with 2 on wrong usage or when the plug-in does not load, and with 1 at the first seed that
// fails to save.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_preset_seeds OUT_FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    vhost::Host host;
    std::string error;
    if (!host.Load(VOREL_PLUGIN_FILE, &error)) {
        std::fprintf(stderr, "make_preset_seeds: %s\n", error.c_str());
        return 2;
    }
    const int effect = host.FindEffect("ADBE Vorel");
    host.Send(effect, PF_Cmd_GLOBAL_SETUP);
    host.Send(effect, PF_Cmd_PARAMS_SETUP);
    vhost::Comp* comp = host.project.AddComp("Comp 1");
    // Every seed gets its own layer and instance, so no values carry over from the material saved
    // before. Material 1 is left as set up, without an edit.
    auto save = [&](A_long material, const std::string& name) {
        vhost::Layer* layer = host.project.AddLayer(comp, name, AEGP_LayerFlag_VIDEO_ACTIVE);
        vhost::EffectInstance* inst = host.AddInstance(effect, layer);
        host.Send(effect, PF_Cmd_SEQUENCE_SETUP, inst);
        if (material > 1) vhost::ChangeInt(host, inst, ParamMaterialPreset, material);
        const std::string path = out + "/" + name + ".vorel";
        // Queued before the press, because the button asks for its path while it is being handled.
        PlatformQueueFileDialogAnswer(path.c_str());
        const vhost::ParamChangeResult r = vhost::PressButton(host, inst, ParamSavePreset);
        // Set down before the result is checked, so a failed save also ends its sequence.
        host.Send(effect, PF_Cmd_SEQUENCE_SETDOWN, inst);
        if (r.out.return_msg[0] != '\0' || !std::filesystem::exists(path)) {
            std::fprintf(stderr, "make_preset_seeds: %s not written %s\n", path.c_str(), r.out.return_msg);
            return false;
        }
        std::printf("%s\n", path.c_str());
        return true;
    };
    if (!save(1, "v16_defaults")) return 1;
    const PF_ParamDef& presets = host.ParamDefs(effect)[ParamMaterialPreset];
    const std::string items = presets.u.pd.namesptr;
    size_t start = 0;
    for (A_long n = 1; n <= presets.u.pd.num_choices; ++n) {
        const size_t bar = items.find('|', start);
        const std::string item = items.substr(start, bar == std::string::npos ? bar : bar - start);
        // After the last item bar is npos and this wraps to 0; num_choices ends the loop.
        start = bar + 1;
        // Item 1 is still parsed to move start along, but v16_defaults already covers it.
        if (n > 1 && !save(n, "v16_material_" + std::to_string(n) + "_" + FileStem(item))) return 1;
    }
    host.Send(effect, PF_Cmd_GLOBAL_SETDOWN);
    return 0;
}
