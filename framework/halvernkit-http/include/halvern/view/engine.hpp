#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/html.hpp>
#include <halvern/json/value.hpp>
#include <halvern/view/finder.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::config {
struct Config;
}
namespace halvern::session {
class Session;
}
namespace halvern::view::jinja::lang {
class Environment;
}

namespace halvern::view::engine {

/// What a render is for: 0 a page (the only mode the view layer sends); 1 and 2 further modes of
/// other renderers (1 renders without auto-escaping, 2 with `mail_text` true).
enum class RenderMode : std::uint8_t { page = 0, raw = 1, mail_text = 2 };

/// A callback that may add to a template environment being built.
using EnvironmentHook = std::function<void(jinja::lang::Environment&)>;

/// A view's trusted-HTML values, by name.
using HtmlValues = std::vector<std::pair<std::string, http::html::Html>>;

/// Borrowed views of one render's inputs, valid for one call.
struct RenderRequest {
    std::string_view name;
    const finder::ViewFile& file;
    const json::Object& shared;
    const json::Object& request_data;
    const json::Object& data;
    const HtmlValues& html;
    std::shared_ptr<const finder::Finder> finder;
    const halvern::config::Config& config;
    const std::vector<EnvironmentHook>& hooks;
    const std::optional<json::Object>& old_input;
    const std::optional<std::string>& block;
    /// The request's session, or none (a render outside the `web` group or outside a request).
    std::shared_ptr<const session::Session> session;
    RenderMode mode = RenderMode::page;

    const std::filesystem::path& path() const noexcept { return file.path; }
    const std::string& extension() const noexcept { return file.extension; }
    bool debug() const noexcept;
    /// The file's text: the embedded text, else the file read from disk.
    [[nodiscard]] Result<finder::SourceText> contents() const;
};

/// A template engine for one file extension. Shared by every render, so what it keeps must be
/// safe to use from many tasks at once.
class ViewEngine {
public:
    virtual ~ViewEngine() = default;
    [[nodiscard]] virtual Result<http::html::Html> render(const RenderRequest& request) const = 0;
};

/// The error of a failed render: its message, the template file it is in (the view's own when no
/// other is known), the line, the file's text for the error page, and the engine's own error
/// when that has an underlying cause.
class TemplateError {
public:
    TemplateError(std::string message, std::filesystem::path path) : message_(std::move(message)), path_(std::move(path)) {}

    TemplateError&& with_line(std::size_t line) && {
        line_ = line;
        return std::move(*this);
    }
    TemplateError&& with_contents(std::string contents) && {
        contents_ = std::move(contents);
        return std::move(*this);
    }
    TemplateError&& with_source(error::Error source) && {
        source_ = std::make_shared<error::Error>(std::move(source));
        return std::move(*this);
    }

    const std::string& message() const noexcept { return message_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    const std::optional<std::size_t>& line() const noexcept { return line_; }
    const std::optional<std::string>& contents() const noexcept { return contents_; }
    /// The cause, or nullptr.
    const error::Error* source() const noexcept { return source_.get(); }

private:
    std::string message_;
    std::filesystem::path path_;
    std::optional<std::size_t> line_;
    std::optional<std::string> contents_;
    std::shared_ptr<const error::Error> source_;
};

/// `TemplateError { message: "…", path: "…", line: …, contents: …, source: … }`.
void format_debug(std::string& out, const TemplateError& error);

/// The file of a template named in an engine error, searched with the rendering file's extension
/// alone; none when the search fails.
[[nodiscard]] std::optional<finder::ViewFile> load_template(const RenderRequest& request, std::string_view name);

}  // namespace halvern::view::engine

/// "{message} ({path})", or "{message} ({path}:{line})" when the line is known.
template <>
struct fmt::formatter<halvern::view::engine::TemplateError> : fmt::formatter<std::string_view> {
    auto format(const halvern::view::engine::TemplateError& error, fmt::format_context& ctx) const {
        auto out = fmt::format_to(ctx.out(), "{} ({}", error.message(), error.path().string());
        if (error.line()) out = fmt::format_to(out, ":{}", *error.line());
        return fmt::format_to(out, ")");
    }
};
