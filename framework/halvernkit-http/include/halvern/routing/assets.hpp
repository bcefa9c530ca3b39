#pragma once

#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/task.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Vendor assets: files that framework packages carry inside the executable, served under
// "/vendor/{package}/{path}" with content-hash ETags, and immutable caching for URLs that carry
// the current hash.
namespace halvern::routing::assets {

/// One file carried in the executable: its path within the package and its bytes (static storage).
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

/// A package's vendor files and the directory they came from when the executable was built.
struct Package {
    std::string name;
    std::vector<EmbeddedFile> files;
    std::filesystem::path source_dir;
};

/// A found asset: its bytes (owned when read from disk) and its content hash.
struct Asset {
    std::string bytes;
    std::string hash;
};

/// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of `bytes`.
[[nodiscard]] std::string content_hash(std::string_view bytes);

/// The registered packages and their hashes. Shared by every request; the hash table is built
/// once, on first use, then only read.
class Assets {
public:
    Assets(std::vector<Package> packages, bool debug);

    /// The file `path` of `package`: from its source directory in debug mode when that exists,
    /// else the embedded copy; none for an unknown package or file, or a path with an empty,
    /// dots-only, backslash or colon segment. Reads the disk in debug mode.
    [[nodiscard]] std::optional<Asset> get(std::string_view package, std::string_view path) const;

    /// Answers GET and HEAD requests for "/vendor/{package}/{path}" with the asset (304 for a
    /// matching `if-none-match`), or hands the request to `next`.
    [[nodiscard]] task::Task<http::response::Response> serve(http::request::Request request,
                                                             const http::middleware::pipeline::Service& next) const;
    /// Whether `serve` could answer `request` itself: a GET or HEAD under "/vendor/".
    [[nodiscard]] static bool may_name_asset(const http::request::Request& request) noexcept;

private:
    const std::map<std::string, std::string, std::less<>>& hashes() const;

    std::vector<Package> packages_;
    bool debug_;
    mutable std::once_flag hashed_;
    mutable std::map<std::string, std::string, std::less<>> hashes_;
};

/// `assets` as the service the router hands unmatched requests to, before its fallback routes.
[[nodiscard]] table::AssetService service(std::shared_ptr<const Assets> assets);

}  // namespace halvern::routing::assets
