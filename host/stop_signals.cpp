#include "host/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vhost {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Left to the end of the process: the watcher may use them while exit runs.
std::mutex& Lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::vector<std::string>& Paths() {
    static auto* paths = new std::vector<std::string>;
    return *paths;
}

// Runs on its own thread, outside any signal handler, so it may do anything
// a thread may; the render threads run on meanwhile and may still add a log
// line to a folder being removed, hence a few rounds.
[[noreturn]] void RemoveAndStop(int signo) {
    std::lock_guard<std::mutex> hold(Lock());  // held to the end: nothing is registered after
    for (const std::string& path : Paths()) {
        std::error_code ec;
        for (int round = 0; round < 3 && std::filesystem::symlink_status(path, ec).type() !=
                                             std::filesystem::file_type::not_found; ++round)
            std::filesystem::remove_all(path, ec);
    }
    ::signal(signo, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signo);
    _exit(128 + signo);  // not reached: the default action ends the process
}

}  // namespace

void WatchStopSignals() {
    sigset_t watched;
    sigemptyset(&watched);
    for (int signo : kStopSignals) {
        struct sigaction was {};
        if (sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaddset(&watched, signo);
    }
    if (sigisemptyset(&watched) != 0) return;
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    std::thread([watched] {
        int signo = 0;
        while (sigwait(&watched, &signo) != 0) {
        }
        RemoveAndStop(signo);
    }).detach();
}

void FailWritesInsteadOfStopping() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool MakeRemovedWhenStopped(const std::function<bool(std::string* path)>& make) {
    std::lock_guard<std::mutex> hold(Lock());
    std::string path;
    if (!make(&path)) return false;
    Paths().push_back(path);
    return true;
}

void ForgetWhenStopped(const std::string& path) {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<std::string>& paths = Paths();
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end()) paths.erase(it);
}

}  // namespace vhost
