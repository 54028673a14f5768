// A command stopped by the user (Ctrl-C, a SIGTERM from a job control or a
// time limit, a closed terminal) leaves nothing behind: the run's own folders
// and the file it was half-way writing are removed on the way out.
#pragma once

#include <functional>
#include <string>

namespace vhost {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts later, and starts a thread that waits for them. On one it
// removes every path registered below, then ends the process by that same
// signal, so a shell sees the status it expects (128 + the signal's number).
// Called once, first thing, by the command; a signal the command was started
// with ignored (a background job's SIGINT) stays ignored.
void WatchStopSignals();

// A write to a pipe whose reader has gone (`vorel params | head -1`) or past
// the file-size limit (`ulimit -f`) fails with EPIPE or EFBIG instead of
// ending the process by SIGPIPE or SIGXFSZ, so that the run handles it as any
// failed write: one line, its temporary file and its folders removed. Called
// once, first thing, by the command (the command starts no other program, so
// nothing inherits the signals ignored).
void FailWritesInsteadOfStopping();

// Makes a file or folder through make(), which gives its path, to be removed
// (with all it holds) if the run is stopped, until it is forgotten again:
// when the run removed or kept it itself. Made with the list held, so a stop
// finds it on the list or comes before it is made (and then it never is).
// False, with nothing kept, when make() fails.
bool MakeRemovedWhenStopped(const std::function<bool(std::string* path)>& make);
void ForgetWhenStopped(const std::string& path);

}  // namespace vhost
