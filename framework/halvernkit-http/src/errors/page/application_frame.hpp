#pragma once

#include <halvern/errors/page/debug_page.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The application-frame search with the directories it skips given, for tests; the public
// functions pass the framework's own directories.
namespace halvern::errors::page::detail {

/// The framework's packages and the build directory, as the build recorded them (a generated source).
[[nodiscard]] std::array<std::string_view, 2> recorded_framework_directories() noexcept;

/// The recorded directories, canonical; those that don't exist (on a machine other than the one
/// that built the executable) are left out.
[[nodiscard]] std::vector<std::filesystem::path> framework_directories();

[[nodiscard]] std::optional<ApplicationFrame> application_frame(const error::Error& error,
                                                                const std::filesystem::path& base_path,
                                                                const std::vector<std::filesystem::path>& excluded);

[[nodiscard]] std::string diagnostics(const error::Error& error, const std::filesystem::path& base_path,
                                      const std::vector<std::filesystem::path>& excluded);

}  // namespace halvern::errors::page::detail
