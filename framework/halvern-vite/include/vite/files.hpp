#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Process-wide facts about files, remembered for the life of the process: used when debug is
// off, so a production page costs a lookup instead of a file-system call. Absence is remembered
// too. Two callers that miss at once both compute; the first value entered stays.
namespace vite::files {

using Text = std::shared_ptr<const std::optional<std::string>>;

/// The remembered read of `path`, or `read`'s result, entered on the first call.
[[nodiscard]] Text read_cached(const std::filesystem::path& path,
                               const std::function<std::optional<std::string>(const std::filesystem::path&)>& read);

/// The remembered existence of `path`, or `test`'s result, entered on the first call.
[[nodiscard]] bool exists_cached(const std::filesystem::path& path,
                                 const std::function<bool(const std::filesystem::path&)>& test);

}  // namespace vite::files
