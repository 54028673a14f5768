// The host's own folders for temporary files, application data, documents and
// the settings store, so that a run never writes into the user's.
#pragma once

#include <string>

namespace vhost {

// Makes a fresh root with its folders and points the process at them; returns the root.
std::string MakeHostFolders();
// Restores the process environment and removes the root unless it is kept.
void ResetHostFolders(const std::string& root, bool keep);

}  // namespace vhost
