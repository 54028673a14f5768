// vorel: plays the host for the Vorel plug-in from the command line.
//
//   vorel effects [--plugin PATH]   the effects the library declares
//   vorel about   [--plugin PATH]   each effect's About text, through the library
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

constexpr const char kUsage[] =
    "usage: vorel <command> [--plugin PATH]\n"
    "commands:\n"
    "  effects   list the effects the plug-in declares\n"
    "  about     print each effect's About text\n";

std::string DefaultPluginPath() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "Vorel.so";
    exe[n] = '\0';
    std::string dir(exe);
    const size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/Vorel.so";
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string plugin = DefaultPluginPath();
    std::string command;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size()) {
            plugin = args[++i];
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (command.empty()) {
            command = args[i];
        } else {
            std::fprintf(stderr, "vorel: unexpected argument '%s'\n%s", args[i].c_str(), kUsage);
            return 2;
        }
    }
    if (command != "effects" && command != "about") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    vhost::Host host;
    std::string error;
    if (!host.Load(plugin, &error)) {
        std::fprintf(stderr, "vorel: %s\n", error.c_str());
        return 2;
    }
    return command == "effects" ? ListEffects(host) : PrintAbout(host);
}
