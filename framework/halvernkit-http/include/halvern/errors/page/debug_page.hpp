#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The debug page: the detailed answer a browser gets for a server error while APP_DEBUG is on.
// Self-contained: its stylesheet is written inline and it loads nothing else.
namespace halvern::errors::page {

/// The whole page for `error` answered with `status` to `request`.
[[nodiscard]] std::string debug_page(const error::Error& error, std::uint16_t status,
                                     const http::request::Request& request);

/// The source panel of the place of the error (its first application frame, else its location,
/// with the source read under `base_path`) and, when the chain has more than one item, the
/// "Caused by" list.
[[nodiscard]] std::string diagnostics(const error::Error& error, const std::filesystem::path& base_path);

/// A frame of the error's backtrace in the application's own code.
struct ApplicationFrame {
    std::string path;  ///< relative to the base path
    std::uint32_t line = 0;
    std::string source;  ///< the file's text
};

/// The innermost frame of the error's backtrace whose file lies inside `base_path`, not under
/// "vendor/" there, nor in the framework's packages or the build directory that this executable
/// was built from, and is readable with at least the frame's line. None without a backtrace.
[[nodiscard]] std::optional<ApplicationFrame> application_frame(const error::Error& error,
                                                                const std::filesystem::path& base_path);

/// One source panel: `title`, the location (`path`, ":" and `line` when given) and, when `source`
/// has at least `line` lines, up to 17 lines around it with `line` marked; else "Source
/// unavailable.".
[[nodiscard]] std::string source_panel(std::string_view title, std::string_view path, std::optional<std::uint32_t> line,
                                       const std::optional<std::string>& source, std::string_view language);

/// The request's headers (cookies and credentials left out) and, once routing records it, its route.
[[nodiscard]] std::string request_details(const http::request::Request& request);

/// One titled list of (name, value) rows, escaped.
[[nodiscard]] std::string detail_section(std::string_view title,
                                         const std::vector<std::pair<std::string, std::string>>& rows);

/// Whether the debug page hides the header `name` (lower case): cookies, credentials, and any name
/// that holds "token", "key", "secret", "session" or "auth".
[[nodiscard]] bool is_hidden_header(std::string_view name) noexcept;

}  // namespace halvern::errors::page
