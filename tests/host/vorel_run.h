// Runs the `vorel` command as a user would, its standard output and error
// together. A run that hangs is stopped after two minutes and ends with
// code 124.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
    int exitCode;
    std::string out;
};

// env: variable settings for the command's environment, each followed by a space.
inline CommandRun Vorel(const std::string& args, const std::string& env = "") {
    const std::string cmd = env + "timeout -k 5 120 " + std::string(VOREL_COMMAND_FILE) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
