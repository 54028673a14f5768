// vorel: plays the host for the Vorel plug-in from the command line.
//
//   vorel effects [--plugin PATH]   the effects the library declares
//   vorel about   [--plugin PATH]   each effect's About text, through the library
//   vorel params  [--adjustment] [--plugin PATH]
//                                   the parameter list of the glass effect
//   vorel preset  [--load FILE] [--save FILE] [--adjustment] [--plugin PATH]
//                                   presses Load Preset and/or Save Preset with
//                                   FILE and prints the values that result
//   vorel gpus    [--cuda-driver LIB|stand-in] [--plugin PATH]
//                                   which GPU back ends bind, and why not
//   vorel render  [SCENE] -o OUT [--frames A-B] [--bpc 8|16|32] [--png-bits 8|16]
//                 [--threads N] [--jobs N] [--gpu cuda|directx [--cuda-driver LIB|stand-in]]
//                 [--resolution full|half|third|quarter] [--plugin PATH]
//                                   renders a scene (or the built-in one) to PNG
//   vorel setup   SCENE -o OUT.json [--press LAYER/EFFECT/BUTTON]... [--plugin PATH]
//                                   applies the scene's effects, lets the plug-in
//                                   set its glasses up and writes the project;
//                                   --press presses a button first, as the user does
// Every command takes --home DIR: the folders of the machine the plug-in runs
// on are made under DIR and kept, instead of fresh ones for the run.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "host/host.h"
#include "host/gpus_command.h"
#include "host/host_params.h"
#include "host/render_command.h"
#include "host/setup_command.h"
#include "host/stop_signals.h"
#include "platform/platform_control.h"

namespace {

constexpr const char kUsage[] =
    "usage: vorel <command> [--plugin PATH] [--home DIR]\n"
    "  --home DIR  the machine's folders the plug-in sees (DIR/temp for its switch files\n"
    "              and logs, DIR/appdata for its compiled kernels, DIR/config for its\n"
    "              settings), kept between runs; without it each run has fresh ones\n"
    "commands:\n"
    "  effects   list the effects the plug-in declares\n"
    "  about     print each effect's About text\n"
    "  params [--adjustment]\n"
    "            list the parameters of \"ADBE Vorel\" (of \"ADBE Vorel Adjustment\"\n"
    "            with --adjustment): index, id, name, kind, default, range, shown; under\n"
    "            each popup its choices, and under a hidden copy of a shown control's name\n"
    "            the \"#N\" a scene names it by\n"
    "  preset [--load FILE] [--save FILE] [--adjustment]\n"
    "            press Load Preset and/or Save Preset and print the values\n"
    "  gpus [--cuda-driver LIB|stand-in]\n"
    "            set up a GPU device of each framework and tell which bind and why not;\n"
    "            CUDA with the driver render --gpu cuda takes (the system's, else the\n"
    "            processor stand-in beside this program), or the library --cuda-driver names\n"
    "            (stand-in: the processor stand-in)\n"
    "  render [SCENE.json] -o OUT.png [--frames A-B] [--bpc 8|16|32] [--png-bits 8|16] [--threads N]\n"
    "         [--jobs N] [--gpu cuda|directx [--cuda-driver LIB|stand-in]]\n"
    "         [--resolution full|half|third|quarter]\n"
    "            render a scene (without SCENE, the built-in glass scene) to PNG;\n"
    "            --frames writes OUT_NNNN.png (or fills a ### run in OUT);\n"
    "            --jobs renders N frames at the same time;\n"
    "            --resolution renders the composition at 1/2, 1/3 or 1/4 of its size;\n"
    "            --gpu renders the glass as GPU frames of that framework (CUDA on the system's\n"
    "            driver, else on the processor stand-in beside this program)\n"
    "  setup SCENE.json -o OUT.json [--press LAYER/EFFECT/BUTTON]...\n"
    "            apply the scene's effects, let the plug-in set its glasses up in idle\n"
    "            time, print the undo groups it made and write the project as a scene;\n"
    "            --press presses a button first, as the user does (repeatable)\n";

// The folder of this program, which holds the plug-in and the CUDA driver stand-in.
std::string ProgramFolder() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    std::string dir(exe);
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

std::string DefaultPluginPath() { return ProgramFolder() + "/Vorel.so"; }

// A --home folder must be a folder (made when missing, with its parents) that
// can hold the machine's temp, application data, documents and settings.
bool CheckHomeFolder(const std::string& home, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (!std::filesystem::is_directory(home, ec)) {
        *error = vhost::ShortName(home) + ": not a folder that can be made";
        return false;
    }
    if (::access(home.c_str(), W_OK | X_OK) != 0) {
        *error = vhost::ShortName(home) + ": the folder cannot be written to";
        return false;
    }
    return true;
}

std::string FlagNames(uint32_t flags) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", flags);
    return text;
}

int ListEffects(const vhost::Host& host) {
    std::printf("%-40s %-24s %-9s %-8s %-10s %-10s\n", "name", "match name", "category",
                "version", "flags", "flags2");
    for (const vhost::EffectInfo& e : host.Effects()) {
        const uint32_t v = e.version;
        char version[32];
        std::snprintf(version, sizeof version, "%u.%u.%u", (v >> 19) & 7u, (v >> 15) & 15u,
                      (v >> 11) & 15u);
        std::printf("%-40s %-24s %-9s %-8s %-10s %-10s\n", e.name.c_str(), e.matchName.c_str(),
                    e.category.c_str(), version, FlagNames(e.outFlags).c_str(),
                    FlagNames(e.outFlags2).c_str());
    }
    return 0;
}

int PrintAbout(vhost::Host& host) {
    for (size_t i = 0; i < host.Effects().size(); ++i) {
        const int effect = static_cast<int>(i);
        host.Send(effect, PF_Cmd_GLOBAL_SETUP);
        const vhost::CommandResult r = host.Send(effect, PF_Cmd_ABOUT);
        std::string text(r.out.return_msg);
        for (char& c : text)
            if (c == '\r') c = '\n';
        std::printf("== %s ==\n%s\n", host.Effects()[i].name.c_str(),
                    text.empty() ? "(no About text)" : text.c_str());
        if (r.err != 0) std::printf("(error %d)\n", r.err);
    }
    for (size_t i = 0; i < host.Effects().size(); ++i)
        host.Send(static_cast<int>(i), PF_Cmd_GLOBAL_SETDOWN);
    return 0;
}

const char* KindName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_FLOAT_SLIDER: return "float";
        case PF_Param_POPUP: return "popup";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_COLOR: return "colour";
        case PF_Param_POINT: return "point";
        case PF_Param_BUTTON: return "button";
        case PF_Param_GROUP_START: return "group";
        case PF_Param_GROUP_END: return "group end";
        default: return "other";
    }
}

// A popup's n-th choice (1-based) as a scene names it, quoted, or "" when absent.
std::string ChoiceText(const PF_ParamDef& d, A_long n) {
    const std::vector<std::string> choices = vhost::PopupChoices(d);
    return n >= 1 && static_cast<size_t>(n) <= choices.size() ? "\"" + choices[static_cast<size_t>(n - 1)] + "\"" : "";
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string DefaultText(const PF_ParamDef& d) {
    switch (d.param_type) {
        case PF_Param_LAYER: return d.u.ld.dephault == PF_LayerDefault_NONE ? "none" : "self";
        case PF_Param_FLOAT_SLIDER:
            return Printf("%.*f", std::clamp<int>(d.u.fs_d.precision, 0, 6),
                          static_cast<double>(d.u.fs_d.dephault));
        case PF_Param_POPUP: return Printf("%d %s", d.u.pd.dephault, ChoiceText(d, d.u.pd.dephault).c_str());
        case PF_Param_CHECKBOX: return d.u.bd.dephault != 0 ? "on" : "off";
        case PF_Param_ANGLE: return Printf("%g deg", d.u.ad.dephault / 65536.0);
        case PF_Param_COLOR: {
            const PF_Pixel8 c = d.u.cd.dephault;
            return Printf("%u,%u,%u,%u", c.alpha, c.red, c.green, c.blue);
        }
        case PF_Param_POINT:
            return Printf("%g,%g", d.u.td.x_dephault / 65536.0, d.u.td.y_dephault / 65536.0);
        case PF_Param_BUTTON:
            return Printf("\"%s\"", d.u.button_d.namesptr != nullptr ? d.u.button_d.namesptr : "");
        default: return "";
    }
}

std::string RangeText(const PF_ParamDef& d) {
    if (d.param_type == PF_Param_POPUP) return Printf("1..%d", d.u.pd.num_choices);
    if (d.param_type != PF_Param_FLOAT_SLIDER) return "";
    const PF_FloatSliderDef& f = d.u.fs_d;
    std::string text =
        Printf("%g..%g", static_cast<double>(f.valid_min), static_cast<double>(f.valid_max));
    if (f.slider_min != f.valid_min || f.slider_max != f.valid_max)
        text += Printf(" (slider %g..%g)", static_cast<double>(f.slider_min),
                       static_cast<double>(f.slider_max));
    return text;
}

int PrintParams(vhost::Host& host, bool adjustment) {
    const char* matchName = adjustment ? "ADBE Vorel Adjustment" : "ADBE Vorel";
    const int effect = host.FindEffect(matchName);
    if (effect < 0) {
        std::fprintf(stderr, "vorel: the plug-in declares no effect \"%s\"\n", matchName);
        return 2;
    }
    host.Send(effect, PF_Cmd_GLOBAL_SETUP);
    const vhost::CommandResult r = host.Send(effect, PF_Cmd_PARAMS_SETUP);
    const std::vector<PF_ParamDef>& defs = host.ParamDefs(effect);
    std::printf("%5s %4s  %-32s %-9s %-34s %-28s %s\n", "index", "id", "name", "kind", "default",
                "range", "shown");
    for (size_t i = 0; i < defs.size(); ++i) {
        const PF_ParamDef& d = defs[i];
        const std::string name = i == 0 ? "(input layer)" : vhost::ParamName(d);
        std::printf("%5zu %4d  %-32s %-9s %-34s %-28s %s\n", i, d.uu.id, name.c_str(),
                    KindName(d.param_type), DefaultText(d).c_str(), RangeText(d).c_str(),
                    (d.ui_flags & PF_PUI_INVISIBLE) != 0 ? "hidden" : "visible");
        // What a scene writes for it where its name stands for another
        // parameter (the shown control of the name), and a popup's choices.
        const std::string key = i == 0 || name.empty() ? "" : vhost::ParamKey(defs, static_cast<PF_ParamIndex>(i));
        std::string why;
        const PF_ParamIndex named = key.empty() ? -1 : vhost::ParamByName(defs, name, &why);
        if (key != name && named >= 0)
            std::printf("%12sa scene names it \"%s\"; \"%s\" names #%d\n", "", key.c_str(), name.c_str(), named);
        if (d.param_type == PF_Param_POPUP) std::printf("%12schoices: %s\n", "", vhost::ChoiceList(d).c_str());
    }
    host.Send(effect, PF_Cmd_GLOBAL_SETDOWN);
    if (r.err != 0) {
        std::fprintf(stderr, "vorel: params setup failed with error %d\n", r.err);
        return 1;
    }
    if (r.out.num_params != static_cast<A_long>(defs.size()))
        std::printf("(the effect reports %d entries)\n", r.out.num_params);
    return 0;
}

std::string ValueText(const PF_ParamDef& d) {
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: return Printf("%.10g", d.u.fs_d.value);
        case PF_Param_POPUP: return Printf("%d %s", d.u.pd.value, ChoiceText(d, d.u.pd.value).c_str());
        case PF_Param_CHECKBOX: return d.u.bd.value != 0 ? "on" : "off";
        case PF_Param_ANGLE: return Printf("%.10g deg", d.u.ad.value / 65536.0);
        case PF_Param_COLOR: {
            const PF_Pixel8 c = d.u.cd.value;
            return Printf("%u,%u,%u,%u", c.alpha, c.red, c.green, c.blue);
        }
        case PF_Param_POINT:
            return Printf("%.10g,%.10g", d.u.td.x_value / 65536.0, d.u.td.y_value / 65536.0);
        default: return "";
    }
}

bool HasValue(PF_ParamType type) {
    switch (type) {
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_POPUP:
        case PF_Param_CHECKBOX:
        case PF_Param_ANGLE:
        case PF_Param_COLOR:
        case PF_Param_POINT:
            return true;
        default:
            return false;
    }
}

int RunPreset(vhost::Host& host, bool adjustment, const std::string& load, const std::string& save) {
    const char* matchName = adjustment ? "ADBE Vorel Adjustment" : "ADBE Vorel";
    const int effect = host.FindEffect(matchName);
    if (effect < 0) {
        std::fprintf(stderr, "vorel: the plug-in declares no effect \"%s\"\n", matchName);
        return 2;
    }
    host.Send(effect, PF_Cmd_GLOBAL_SETUP);
    if (host.Send(effect, PF_Cmd_PARAMS_SETUP).err != 0) {
        std::fprintf(stderr, "vorel: params setup failed\n");
        return 1;
    }
    vhost::EffectInstance* instance = host.AddInstance(effect, nullptr);
    int status = 0;
    if (!load.empty()) {
        // The dialog would refuse a missing file as the user's cancel; say why
        // instead. Opened without blocking, so a pipe given by mistake is refused.
        std::string why;
        if (FILE* f = vhost::OpenRegularFile(load, &why)) {
            std::fclose(f);
            PlatformQueueFileDialogAnswer(load.c_str());
            const vhost::ParamChangeResult r = vhost::PressButton(host, instance, 132);
            if (r.out.return_msg[0] != '\0') {
                std::fprintf(stderr, "%s\n", r.out.return_msg);
                status = 1;
            }
        } else {
            std::fprintf(stderr, "vorel: cannot read %s\n", why.c_str());
            status = 1;
        }
    }
    if (status == 0 && !save.empty()) {
        PlatformQueueFileDialogAnswer(save.c_str());
        const vhost::ParamChangeResult r = vhost::PressButton(host, instance, 131);
        if (r.out.return_msg[0] != '\0') {
            std::fprintf(stderr, "%s\n", r.out.return_msg);
            status = 1;
        }
    }
    std::printf("%5s  %-32s %s\n", "index", "name", "value");
    for (size_t i = 1; i < instance->params.size(); ++i) {
        const PF_ParamDef& d = instance->params[i];
        if (!HasValue(d.param_type)) continue;
        std::printf("%5zu  %-32s %s\n", i, vhost::ParamName(d).c_str(), ValueText(d).c_str());
    }
    host.Send(effect, PF_Cmd_GLOBAL_SETDOWN);
    return status;
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string plugin = DefaultPluginPath();
    std::string home;  // the machine's folders the plug-in sees; fresh for each run when empty
    if (!args.empty() && (args[0] == "render" || args[0] == "setup")) {
        std::vector<std::string> rest;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--plugin" && i + 1 < args.size()) {
                plugin = args[++i];
            } else if (args[i] == "--home" && i + 1 < args.size()) {
                home = args[++i];
            } else if (args[i] == "-h" || args[i] == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else {
                rest.push_back(args[i]);
            }
        }
        const bool render = args[0] == "render";
        vhost::RenderOptions renderOptions;
        vhost::SetupOptions setupOptions;
        std::string reason;
        if (render ? !vhost::ParseRenderArgs(rest, &renderOptions, &reason)
                   : !vhost::ParseSetupArgs(rest, &setupOptions, &reason)) {
            std::fprintf(stderr, "vorel: %s\n", reason.c_str());
            return 2;
        }
        if (!home.empty() && !CheckHomeFolder(home, &reason)) {
            std::fprintf(stderr, "vorel: --home %s\n", reason.c_str());
            return 2;
        }
        vhost::Host host(home);
        if (!host.Load(plugin, &reason)) {
            std::fprintf(stderr, "vorel: %s\n", reason.c_str());
            return 2;
        }
        if (render && renderOptions.gpu == PF_GPU_Framework_CUDA) {
            std::string driver, says;
            const bool chosen = vhost::ChooseCudaDriver(renderOptions.cudaDriver, ProgramFolder(), &driver, &says);
            std::fprintf(stderr, "vorel: %s\n", says.c_str());
            if (!chosen) return 2;
            host.MapCudaDriver(driver.c_str());
        }
        return render ? vhost::RunRender(host, renderOptions) : vhost::RunSetup(host, setupOptions);
    }
    std::string command;
    bool adjustment = false;
    std::string load, save, cuda_driver;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size()) {
            plugin = args[++i];
        } else if (args[i] == "--home" && i + 1 < args.size()) {
            home = args[++i];
        } else if (args[i] == "--load" && i + 1 < args.size()) {
            load = args[++i];
        } else if (args[i] == "--save" && i + 1 < args.size()) {
            save = args[++i];
        } else if (args[i] == "--cuda-driver" && i + 1 < args.size()) {
            cuda_driver = args[++i];
        } else if (args[i] == "--adjustment") {
            adjustment = true;
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (command.empty()) {
            command = args[i];
        } else {
            std::fprintf(stderr, "vorel: unexpected argument '%s'\n", vhost::ShortName(args[i]).c_str());
            return 2;
        }
    }
    if (command.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (command != "effects" && command != "about" && command != "params" && command != "preset" &&
        command != "gpus") {
        std::fprintf(stderr, "vorel: unknown command '%s' (vorel --help lists the commands)\n",
                     vhost::ShortName(command).c_str());
        return 2;
    }
    if (adjustment && command != "params" && command != "preset") {
        std::fputs("vorel: --adjustment applies to params and preset only\n", stderr);
        return 2;
    }
    std::string error;
    if (!home.empty() && !CheckHomeFolder(home, &error)) {
        std::fprintf(stderr, "vorel: --home %s\n", error.c_str());
        return 2;
    }
    vhost::Host host(home);
    if (!host.Load(plugin, &error)) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        return 2;
    }
    if ((!load.empty() || !save.empty()) && command != "preset") {
        std::fputs("vorel: --load and --save apply to preset only\n", stderr);
        return 2;
    }
    if (!cuda_driver.empty() && command != "gpus") {
        std::fputs("vorel: --cuda-driver applies to gpus only\n", stderr);
        return 2;
    }
    if (command == "gpus") {
        // Without --cuda-driver, the driver `render --gpu cuda` takes (the
        // system's, else the processor stand-in), and the line that says which.
        std::string says;
        const bool asked = !cuda_driver.empty();
        if (!vhost::ChooseCudaDriver(cuda_driver, ProgramFolder(), &cuda_driver, &says)) {
            std::fprintf(stderr, "vorel: %s\n", says.c_str());
            return 2;
        }
        return vhost::RunGpus(host, cuda_driver, asked ? "" : says);
    }
    if (command == "params") return PrintParams(host, adjustment);
    if (command == "preset") {
        if (load.empty() && save.empty()) {
            std::fputs("vorel: preset needs --load FILE or --save FILE\n", stderr);
            return 2;
        }
        // Saving over the preset just loaded would replace what the user
        // keeps with what this run made of it.
        vhost::InputFiles inputs;
        if (!load.empty()) vhost::AddInputFile(load, "the preset", &inputs);
        if (!save.empty() && !vhost::NotAnInputFile(save, inputs, &error)) {
            std::fprintf(stderr, "vorel: --save %s\n", error.c_str());
            return 2;
        }
        return RunPreset(host, adjustment, load, save);
    }
    return command == "effects" ? ListEffects(host) : PrintAbout(host);
}

// What the command printed must reach its reader: a standard output that
// cannot take it (a pipe whose reader has gone, a full disk) fails the run as
// any failed write does, in one line on the standard error.
int FinishStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    const int err = errno;
    std::fprintf(stderr, "vorel: cannot write the standard output%s%s\n", err != 0 ? ": " : "",
                 err != 0 ? std::strerror(err) : "");
    return status == 0 ? 1 : status;
}

}  // namespace

// Out of memory anywhere in a command (a scene's images, a frame's layers) is
// one line and a failed run, never an abort; a run the user stops removes
// what it made on the way out, and so does a run whose output cannot be written.
int main(int argc, char** argv) {
    vhost::WatchStopSignals();
    vhost::FailWritesInsteadOfStopping();
    int status = 1;
    try {
        status = Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vorel: out of memory\n", stderr);
    }
    return FinishStandardOutput(status);
}
