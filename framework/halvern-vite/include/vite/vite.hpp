#pragma once

#include <vite/error.hpp>
#include <vite/manifest.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vite {

/// Where the front end's build output lies, whether the development server runs, and the tags
/// that load entry points. Cheap to build: the view layer makes one per template call, and every
/// value shares the process-wide caches of manifests and file facts.
class Vite {
public:
    /// Build directory "build", hot file `public_dir`/hot, no nonce, debug on.
    static Vite make(std::filesystem::path public_dir);

    /// With `nonce` on every tag; an empty text leaves no nonce.
    Vite with_nonce(std::string nonce) &&;
    /// Debug on looks at the file system on every call; off remembers file facts.
    Vite with_debug(bool debug) &&;

    const std::filesystem::path& public_dir() const noexcept { return public_dir_; }
    const std::string& build_dir() const noexcept { return build_dir_; }
    const std::filesystem::path& hot_file() const noexcept { return hot_file_; }
    const std::optional<std::string>& nonce() const noexcept { return nonce_; }
    bool debug() const noexcept { return debug_; }

    /// The development server's URL from the hot file, trimmed and without trailing "/"; none
    /// when the file can't be read as UTF-8.
    [[nodiscard]] std::optional<std::string> hot_url() const;
    /// Whether the hot file exists.
    [[nodiscard]] bool is_hot() const;

    /// public/build/.vite/manifest.json, then public/build/manifest.json.
    [[nodiscard]] std::vector<std::filesystem::path> manifest_candidates() const;
    /// The first candidate that exists, else the second if it does, else the first.
    [[nodiscard]] std::filesystem::path manifest_path() const;
    /// The manifest, read again when its modification time changes (debug on) or remembered
    /// after the first success (debug off). Failures are never remembered.
    [[nodiscard]] std::expected<Manifest, Error> manifest() const;
    /// The manifest's version, or none when it can't be loaded (the failure is dropped).
    [[nodiscard]] std::optional<std::string> manifest_version() const;

    /// The tags of `entries`, one a line: for the development server when it runs, else from the
    /// manifest (style sheets, module preloads, scripts). Problems are logged, never returned.
    [[nodiscard]] std::string tags(const std::vector<std::string>& entries) const;
    /// The React refresh preamble, or "" without a development server.
    [[nodiscard]] std::string react_refresh() const;
    /// "/{build dir}/{file}", unescaped.
    [[nodiscard]] std::string asset_url(std::string_view file) const;

private:
    Vite() = default;

    std::filesystem::path public_dir_;
    std::string build_dir_ = "build";
    std::filesystem::path hot_file_;
    std::optional<std::string> nonce_;
    bool debug_ = true;
};

}  // namespace vite
