// The host's own folders for temporary files, application data, documents and
// the settings store, so that a run never writes into the user's.
#pragma once

#include <string>

namespace vhost {

// Points the process at the host's folders under a root and returns the root:
// a fresh one, or `home` when given (made when missing, and kept, so that the
// plug-in's switch files, logs, settings and compiled kernels stay between
// runs as on the user's own machine). Empty, with a one-line reason, when
// the folders cannot be made (an unwritable temp folder, a file in the way).
std::string MakeHostFolders(const std::string& home, std::string* error);
// Restores the process environment and removes the root unless it is kept.
void ResetHostFolders(const std::string& root, bool keep);

}  // namespace vhost
