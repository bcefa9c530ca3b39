/*
 * Serves files from named packages under /vendor/<package>/<path>. The bytes come from copies
 * embedded in the program or, in debug mode, from the package's source directory. service filters
 * requests before any coroutine starts and hands the rest to Assets::serve. serve splits and
 * decodes the path, looks the file up with get, and answers with an ETag built from a shortened
 * SHA-256 content hash. A request that names no known asset goes to the next service.
 */
#include <halvern/routing/assets.hpp>

#include "routing/router.hpp"

#include <halvern/routing/pattern.hpp>
#include <halvern/task/blocking.hpp>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace halvern::routing::assets {

namespace {

constexpr std::string_view kAssetPrefix = "/vendor/";

using http::request::Request;
using http::response::Response;

// A relative path passes only when every '/'-separated segment is non-empty, isn't made of dots
// alone, and holds no '\' or ':'. "css/a.css" passes, while "../x", "a//b", "..." and "c:x" fail,
// so no segment can be "." or "..".
bool is_valid_path(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        bool dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
        if (segment.empty() || dots || segment.find_first_of("\\:") != std::string_view::npos) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A missing, non-regular or unreadable file gives nullopt, and in.bad() catches a read that fails
// partway.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// True when one '&'-separated query part is exactly "id=<hash>": "v=1&id=abc" matches hash "abc",
// but "id=abcd" doesn't.
bool has_current_id(std::optional<std::string_view> query, std::string_view hash) {
    if (!query) return false;
    std::string wanted = fmt::format("id={}", hash);
    std::size_t start = 0;
    while (true) {
        auto end = query->find('&', start);
        if (query->substr(start, end == std::string_view::npos ? end : end - start) == wanted) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Splits each If-None-Match value on commas and trims blanks. It matches "*", or an entry equal to
// the quoted etag once a weak "W/" prefix is dropped, so `W/"a1", "b2"` matches etag `"a1"`.
bool not_modified(const Request& request, std::string_view etag) {
    for (std::string_view value : request.headers().get_all("if-none-match")) {
        std::size_t start = 0;
        while (true) {
            auto end = value.find(',', start);
            std::string_view entry = trim(value.substr(start, end == std::string_view::npos ? end : end - start));
            if (entry == "*") return true;
            if (entry.starts_with("W/")) entry.remove_prefix(2);
            if (entry == etag) return true;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    return false;
}

// Takes assets and next by value, so the coroutine frame owns them for as long as serve is
// suspended; serve itself only takes next by reference.
task::Task<Response> serve_shared(std::shared_ptr<const Assets> assets, Request request,
                                  http::middleware::pipeline::Service next) {
    co_return co_await assets->serve(std::move(request), next);
}

}  // namespace

table::AssetService service(std::shared_ptr<const Assets> assets) {
    return [assets = std::move(assets)](Request request, const http::middleware::pipeline::Service& next) {
        // A request that can't name an asset goes on at once, without the frames of a lookup.
        if (!Assets::may_name_asset(request)) return next(std::move(request));
        return serve_shared(assets, std::move(request), next);
    };
}

// The SHA-256 digest is cut to its first 8 bytes and written as 16 lowercase hex digits.
std::string content_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

Assets::Assets(std::vector<Package> packages, bool debug) : packages_(std::move(packages)), debug_(debug) {}

// Built lazily under std::call_once, so concurrent first callers wait for a single fill. Keys take
// the form "<package>/<path>", the same form get looks up.
const std::map<std::string, std::string, std::less<>>& Assets::hashes() const {
    std::call_once(hashed_, [this] {
        for (const Package& package : packages_) {
            for (const EmbeddedFile& file : package.files) {
                hashes_.emplace(fmt::format("{}/{}", package.name, file.path), content_hash(file.bytes));
            }
        }
    });
    return hashes_;
}

// An unknown package or an invalid path gives nullopt. In debug mode, when source_dir is set and
// exists, the file is read from disk and hashed on every call, so edits show without a rebuild.
// Otherwise the embedded copy is used with its cached hash.
std::optional<Asset> Assets::get(std::string_view package, std::string_view path) const {
    auto found = std::find_if(packages_.begin(), packages_.end(), [&](const Package& p) { return p.name == package; });
    if (found == packages_.end() || !is_valid_path(path)) return std::nullopt;
    std::error_code error;
    if (debug_ && !found->source_dir.empty() && std::filesystem::is_directory(found->source_dir, error)) {
        auto bytes = read_file(found->source_dir / std::string(path));
        if (!bytes) return std::nullopt;
        std::string hash = content_hash(*bytes);
        return Asset{std::move(*bytes), std::move(hash)};
    }
    auto file = std::find_if(found->files.begin(), found->files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    if (file == found->files.end()) return std::nullopt;
    auto hash = hashes().find(fmt::format("{}/{}", package, path));
    if (hash == hashes().end()) return std::nullopt;
    // The bytes are copied out of the embedded file, so the Asset owns them.
    return Asset{std::string(file->bytes), hash->second};
}

bool Assets::may_name_asset(const Request& request) noexcept {
    bool readable = request.method() == "GET" || request.method() == "HEAD";
    return readable && request.path().starts_with(kAssetPrefix);
}

task::Task<Response> Assets::serve(Request request, const http::middleware::pipeline::Service& next) const {
    // Checked again because serve can be reached without the filter in service.
    if (!may_name_asset(request)) co_return co_await next(std::move(request));
    std::string_view rest = request.path();
    rest.remove_prefix(kAssetPrefix.size());
    auto slash = rest.find('/');
    // A path with no slash after the package, such as "/vendor/pkg", names no file.
    if (slash == std::string_view::npos) co_return co_await next(std::move(request));
    std::string package(rest.substr(0, slash));
    // The file part is percent-decoded and must be valid UTF-8, so "a%20b.css" looks up "a b.css";
    // a broken escape passes the request on.
    auto path = pattern::decode_utf8(rest.substr(slash + 1));
    if (!path) co_return co_await next(std::move(request));
    std::optional<Asset> asset;
    // Debug lookups read the disk, so they run through spawn_blocking, while embedded lookups stay
    // on this thread.
    if (debug_) {
        auto work = [this, package, file = *path] { return get(package, file); };
        asset = co_await task::spawn_blocking(std::move(work));
    } else {
        asset = get(package, *path);
    }
    if (!asset) co_return co_await next(std::move(request));

    std::string etag = fmt::format("\"{}\"", asset->hash);
    // Only a request whose query carries the current content hash as id may be cached for a year
    // as immutable. Any other request must revalidate, since the same URL can later serve
    // different bytes.
    std::string cache = has_current_id(request.query(), asset->hash) ? "public, max-age=31536000, immutable" : "no-cache";
    // A matching If-None-Match gets a bodiless 304 that carries the same ETag and Cache-Control.
    if (not_modified(request, etag)) {
        Response response(304);
        response.set_header("etag", etag);
        response.set_header("cache-control", cache);
        co_return response;
    }
    Response response = Response::with_body(200, dispatch::detail::content_type_for(*path), std::move(asset->bytes));
    response.set_header("etag", etag);
    response.set_header("cache-control", cache);
    co_return response;
}

}  // namespace halvern::routing::assets
