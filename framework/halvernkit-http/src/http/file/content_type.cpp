/*
 * Maps a file's extension, ignoring case, to a media type by binary search over a constant table.
 * An unknown or missing extension gives "application/octet-stream".
 */
#include <halvern/http/file.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace halvern::http::file {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension (lower case, without the dot).
constexpr auto kTypes = std::to_array<Entry>({
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
});

// This compile-time check enforces the ordering that `lower_bound` depends on, so an entry added
// out of order stops the build.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; }));

}  // namespace

std::string_view content_type_for(const std::filesystem::path& path) {
    // `extension()` includes the leading dot, so a size under 2 means there is no extension or
    // only a dot. For example, "Photo.JPG" becomes ".jpg", then "jpg", then "image/jpeg".
    std::string extension = str::ascii::lower(path.extension().string());
    if (extension.size() < 2) return "application/octet-stream";
    extension.erase(0, 1);
    auto it = std::lower_bound(kTypes.begin(), kTypes.end(), extension,
                               [](const Entry& entry, const std::string& key) { return entry.first < key; });
    // `lower_bound` finds only the first entry not less than the key, so an exact match must still
    // be confirmed.
    if (it == kTypes.end() || it->first != extension) return "application/octet-stream";
    return it->second;
}

}  // namespace halvern::http::file
