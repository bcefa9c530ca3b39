/*
 * Serves a file from a public directory for a GET or HEAD request, or yields nothing when the
 * request names no readable file. public_file checks the decoded path segment by segment. It then
 * runs read_public inside spawn_blocking: represent_public picks the file (plain or a compressed
 * copy) and decides on a 304, and read_public reads those bytes. The response takes its content
 * type from content_type_for on the original file name and carries every header the representation
 * chose.
 */
#include "routing/router.hpp"

#include "routing/public_representation.hpp"

#include <halvern/task/blocking.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

namespace halvern::routing::dispatch::detail {

namespace {

// The bytes read, together with the representation that named them; bytes stay empty for a 304.
struct Found {
    std::string bytes;
    PublicRepresentation representation;
};

// The bytes of the chosen representation; none unless that is a readable regular file. A 304
// reads none.
std::optional<Found> read_public(const std::filesystem::path& dir, const std::string& relative,
                                 const PublicConditions& conditions) {
    auto representation = represent_public(dir, relative, conditions);
    if (!representation) return std::nullopt;
    // A 304 carries no body, so the file is never opened, but the representation still holds the
    // headers to send.
    if (representation->not_modified) return Found{{}, std::move(*representation)};
    std::ifstream in(representation->path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads the whole file into memory; reaching the end is normal, and bad() below tells a read
    // error apart from it.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return Found{std::move(bytes), std::move(*representation)};
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) noexcept {
    // The match below lowers only the request's extension, so every entry here must be lowercase,
    // and the array size must equal the entry count.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mjs", "text/javascript"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"xml", "text/xml"},
    }};
    // Only the text after the last dot counts: "app.min.JS" gives "JS", lowered to "js", so
    // text/javascript. A name with no dot, or one ending in a dot (empty extension), falls through
    // to octet-stream.
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string_view extension = file_name.substr(dot + 1);
    for (const auto& [known, type] : kTypes) {
        if (extension.size() != known.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size(); ++i) {
            char c = extension[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = same && c == known[i];
        }
        if (same) return type;
    }
    return "application/octet-stream";
}

task::Task<std::optional<Response>> public_file(std::filesystem::path dir, Request& request) {
    // Other methods never read a file here; nullopt means this handler gives no response.
    if (request.method() != "GET" && request.method() != "HEAD") co_return std::nullopt;
    auto decoded = pattern::decode_utf8(request.path());
    if (!decoded) co_return std::nullopt;
    std::string_view path = *decoded;
    while (path.starts_with('/')) path.remove_prefix(1);
    // Only plain segments: nothing that climbs out of the directory or names a hidden entry by
    // a backslash or a NUL.
    std::size_t start = 0;
    // The `<=` also visits an empty last segment: "a/" yields "a" then "". The first bad segment
    // ends the walk, so "css/../x" stops at "..".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == ".." || segment == "." || segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
            co_return std::nullopt;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The work captures the directory, the path and the request's conditions by value, so it holds
    // no reference to the request; the stat and read calls all happen inside spawn_blocking.
    auto work = [dir = std::move(dir), relative = std::string(path), conditions = PublicConditions::of(request)] {
        return read_public(dir, relative, conditions);
    };
    auto found = co_await task::spawn_blocking(std::move(work));
    if (!found) co_return std::nullopt;
    PublicRepresentation& representation = found->representation;
    // The content type comes from representation.name, the requested file's name, so a .br or .gz
    // copy keeps the original's type; for a directory, name is "index.html".
    Response response = representation.not_modified
                            ? Response(304)
                            : Response::with_body(200, content_type_for(representation.name), std::move(found->bytes));
    // A 304 gets these headers too (etag, last-modified, and perhaps cache-control,
    // content-encoding, vary).
    for (auto& [name, value] : representation.headers) response.set_header(std::move(name), std::move(value));
    co_return response;
}

}  // namespace halvern::routing::dispatch::detail
