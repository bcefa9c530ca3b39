#pragma once

#include <halvern/json/error.hpp>

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <variant>

namespace vite {

/// Why a manifest couldn't be loaded: the file couldn't be read, or its text isn't a manifest.
class Error {
public:
    struct Io {
        std::error_code code;
    };
    struct InvalidManifest {
        halvern::json::Error error;
    };

    static Error io(std::error_code code) { return Error(Io{code}); }
    static Error invalid_manifest(halvern::json::Error error) { return Error(InvalidManifest{std::move(error)}); }

    const std::variant<Io, InvalidManifest>& kind() const noexcept { return kind_; }
    /// The I/O error's own text, or "it isn't a valid manifest: {}" with the reader's error.
    std::string text() const;

private:
    explicit Error(std::variant<Io, InvalidManifest> kind) : kind_(std::move(kind)) {}
    std::variant<Io, InvalidManifest> kind_;
};

}  // namespace vite

template <>
struct fmt::formatter<vite::Error> : fmt::formatter<std::string_view> {
    auto format(const vite::Error& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
