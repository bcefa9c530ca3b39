#pragma once

#include <memory>
#include <string>

// Build files read once per process (the development hot file, the server bundle), unless asked
// to look again.
namespace halvern::inertia::files {

/// The file's text, or none when it can't be read as UTF-8. Without `fresh` the first answer for
/// a path is kept for the process, an absence included.
[[nodiscard]] std::shared_ptr<const std::string> read_cached(const std::string& path, bool fresh);
/// Whether the path exists (a file or a directory); remembered likewise.
[[nodiscard]] bool exists_cached(const std::string& path, bool fresh);

}  // namespace halvern::inertia::files
