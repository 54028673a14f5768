// Runs the `vorel` command as a user would, its standard output and error
// together. A run that hangs is stopped after two minutes and ends with
// code 124.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

struct CommandRun {
    int exitCode;
    std::string out;
    // The largest resident size the run reached, in kilobytes (the command's
    // shell starts from the size of the test that forked it, so this is a
    // bound from above).
    long peakKb;
};

// env: variable settings for the command's environment, each followed by a
// space (a shell command such as "ulimit -v N; " may stand there too).
inline CommandRun Vorel(const std::string& args, const std::string& env = "") {
    const std::string cmd = env + "timeout -k 5 120 " + std::string(VOREL_COMMAND_FILE) + " " + args + " 2>&1";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {-1, "cannot make a pipe", 0};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    // The shell's usage takes in the processes it waited for: the command's peak.
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, out, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, usage.ru_maxrss};
}
