#pragma once

#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace halvern::view::config {
struct ViewLocation;
}

namespace halvern::view::finder {

/// A found template file: its path (an embedded file's source directory joined with its relative
/// path), the engine extension it matched, and its text when it is compiled into the program.
struct ViewFile {
    std::filesystem::path path;
    std::string extension;
    std::optional<std::string_view> contents;
};

/// Why a view name gives no file.
struct ViewError {
    struct NotFound {
        std::string name;
        std::vector<std::filesystem::path> tried;
    };
    struct InvalidName {
        std::string name;
    };
    struct UnknownNamespace {
        std::string name;
        std::string namespace_name;
    };
    struct NoEngines {
        std::string name;
    };
    std::variant<NotFound, InvalidName, UnknownNamespace, NoEngines> kind;

    [[nodiscard]] std::string text() const;
};

/// Maps view names to template files: dotted names under the views directory, namespaced names
/// under the namespace's override directory and then its own location. Outside debug mode each
/// found name is remembered for the process's life.
class Finder {
public:
    Finder(std::filesystem::path views_dir, std::map<std::string, std::shared_ptr<const config::ViewLocation>, std::less<>> namespaces,
           std::vector<std::string> extensions, bool debug);

    const std::filesystem::path& views_dir() const noexcept { return views_dir_; }
    const std::vector<std::string>& extensions() const noexcept { return extensions_; }
    bool debug() const noexcept { return debug_; }

    /// The cached search with every registered extension.
    [[nodiscard]] std::expected<std::shared_ptr<const ViewFile>, ViewError> find(std::string_view name) const;
    /// The uncached search with the given extensions, in order.
    [[nodiscard]] std::expected<ViewFile, ViewError> search(std::string_view name,
                                                            const std::vector<std::string>& extensions) const;

private:
    std::filesystem::path views_dir_;
    std::map<std::string, std::shared_ptr<const config::ViewLocation>, std::less<>> namespaces_;
    std::vector<std::string> extensions_;
    bool debug_;
    mutable std::shared_mutex cache_lock_;
    mutable std::map<std::string, std::shared_ptr<const ViewFile>, std::less<>> cache_;
};

/// `finder.find(name)`.
[[nodiscard]] std::expected<std::shared_ptr<const ViewFile>, ViewError> find(const Finder& finder, std::string_view name);
/// `finder.search(name, extensions)`.
[[nodiscard]] std::expected<ViewFile, ViewError> search(const Finder& finder, std::string_view name,
                                                        const std::vector<std::string>& extensions);

/// A template's text: borrowed from embedded bytes, which live as long as the program, or owned
/// when read from disk.
class SourceText {
public:
    static SourceText borrowed(std::string_view text) { return SourceText(text, std::nullopt); }
    static SourceText owned(std::string text) { return SourceText({}, std::move(text)); }
    SourceText(SourceText&& other) noexcept
        : owned_(std::move(other.owned_)), view_(owned_ ? std::string_view(*owned_) : other.view_) {}
    SourceText(const SourceText&) = delete;
    SourceText& operator=(const SourceText&) = delete;

    std::string_view view() const noexcept { return view_; }
    bool is_borrowed() const noexcept { return !owned_; }

private:
    SourceText(std::string_view view, std::optional<std::string> owned)
        : owned_(std::move(owned)), view_(owned_ ? std::string_view(*owned_) : view) {}
    std::optional<std::string> owned_;
    std::string_view view_;
};

/// Bytes that aren't valid UTF-8, from the first bad byte's index.
struct InvalidUtf8 {
    std::size_t index;
};

/// The file's text: its embedded bytes when it has them (valid UTF-8 as a whole, never copied),
/// else the file read from disk. Embedded bytes that aren't UTF-8 fail with `InvalidUtf8`; a
/// disk file that isn't fails with "stream did not contain valid UTF-8"; read errors as they are.
[[nodiscard]] std::expected<SourceText, error::Error> read_source(const ViewFile& file);

}  // namespace halvern::view::finder

template <>
struct fmt::formatter<halvern::view::finder::ViewError> : fmt::formatter<std::string_view> {
    auto format(const halvern::view::finder::ViewError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};

template <>
struct fmt::formatter<halvern::view::finder::InvalidUtf8> : fmt::formatter<std::string_view> {
    auto format(const halvern::view::finder::InvalidUtf8& error, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "invalid utf-8 sequence from index {}", error.index);
    }
};
