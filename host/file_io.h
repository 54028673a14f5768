// Files the host reads from and writes for the user, safely: readers take
// regular files only, opened without blocking (a pipe or a device given by
// mistake cannot hang them) and no larger than the caller allows; writers
// make a fresh file beside the target and rename it into place once whole,
// so a failed write leaves the old file as it was and nothing that stands at
// the name (a device, a folder, a planted link) is ever written through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace vhost {

// Opens a regular file for reading; null with a one-line reason otherwise.
FILE* OpenRegularFile(const std::string& path, std::string* error);

// False, with a one-line reason, when path names something that is there
// and is not a regular file (a link to one counts as the file), such as a
// pipe or a device that the library loader would wait on for good. A name
// with nothing behind it passes: the loader says it is not found.
bool NotASpecialFile(const std::string& path, std::string* error);

// What a library the loader could not open is, said after its name: "is not
// found" when nothing is at the path (or a bare name the loader searched its
// folders for), "is not a library" when a file is there that does not load.
std::string WhyNotLoaded(const std::string& path);

// The whole of a regular file of at most maxBytes; false with a one-line reason.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* text, std::string* error);

// Whether ReplaceFile can put a file at path, asked before the work that
// makes the file: a name that exists as something other than a regular file
// (a folder, a device, a link), a name ending in a slash, and a folder that is
// missing or cannot be written are refused with a one-line reason.
bool CheckOutputPath(const std::string& path, std::string* error);

// Writes path through write(FILE*) into a fresh file in the same folder, then
// renames it over path. A path that exists and is not a regular file (a link
// included) is refused. False with a one-line reason, the old file untouched.
bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write, std::string* error);

// The files a run reads, by device and inode, so that an output that is one
// of them under any name (a hard link, a path through a linked folder) is
// refused before the run writes over what it reads.
struct InputFile {
    std::string path;
    std::string role;  // what it is to the run: "the scene", "the image"
};
using InputFiles = std::map<std::pair<uint64_t, uint64_t>, InputFile>;

// Adds the file at path, when one is there and is not among them yet.
void AddInputFile(const std::string& path, const std::string& role, InputFiles* inputs);

// False, with a one-line reason, when path names one of the inputs.
bool NotAnInputFile(const std::string& path, const InputFiles& inputs, std::string* error);

// The path made whole (from the working folder) and plain, without "." or
// ".." steps, as a scene holds the files it names.
std::string WholePath(const std::string& path);

// A name or path the user gave, fit to be quoted in a one-line message: cut
// to at most max bytes, and its control characters and the bytes that are not
// UTF-8 written as \xNN, so that none reaches the terminal (an escape
// sequence that clears the screen) or breaks the line. Every message that
// quotes such a name goes through here.
std::string ShortName(const std::string& name, size_t max = 80);

}  // namespace vhost
