/*
 * Describes a file to send with a request, held either as bytes in memory or as a path to read
 * later, and works out its content type. Both factory functions fill the same Attachment, one with
 * a Bytes source and one with a Path source. resolved_content_type uses an explicit type first.
 * Failing that, it looks up the lower-cased file extension in kTypes, and it falls back to
 * application/octet-stream.
 */
#include <halvern/http/client/attachment.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace halvern::http::client::attachment {

namespace {

// The types of the files services are commonly sent, by extension (lower case).
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kTypes{{
    {"avif", "image/avif"},      {"bmp", "image/bmp"},          {"css", "text/css"},
    {"csv", "text/csv"},         {"doc", "application/msword"}, {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},        {"gz", "application/gzip"},    {"htm", "text/html"},
    {"html", "text/html"},       {"ico", "image/x-icon"},       {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},      {"jpg", "image/jpeg"},         {"js", "text/javascript"},
    {"json", "application/json"}, {"md", "text/markdown"},      {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},        {"ogg", "audio/ogg"},          {"pdf", "application/pdf"},
    {"png", "image/png"},        {"svg", "image/svg+xml"},      {"tar", "application/x-tar"},
    {"txt", "text/plain"},       {"wav", "audio/wav"},          {"webm", "video/webm"},
    {"webp", "image/webp"},      {"xls", "application/vnd.ms-excel"}, {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},  {"zip", "application/zip"},
}};

}  // namespace

// The data is moved into a shared const string, so copies of the Bytes source point at one buffer
// and the bytes are not duplicated.
Attachment Attachment::bytes(std::string name, std::string file_name, std::string data,
                             std::optional<std::string> content_type) {
    return Attachment{std::move(name), std::move(file_name), std::move(content_type),
                      Bytes{std::make_shared<const std::string>(std::move(data))}};
}

// The path is stored as given; body::prepare later resolves a relative one against its base path.
Attachment Attachment::path(std::string name, std::string file_name, std::filesystem::path path,
                            std::optional<std::string> content_type) {
    return Attachment{std::move(name), std::move(file_name), std::move(content_type), Path{std::move(path)}};
}

// Example: with no explicit type, a file_name of "Report.PDF" gives "application/pdf", while
// "notes" or "a.xyz" gives "application/octet-stream".
std::string Attachment::resolved_content_type() const {
    if (content_type) return *content_type;
    if (auto known = mime_for_extension(file_name)) return std::string(*known);
    return "application/octet-stream";
}

std::optional<std::string_view> mime_for_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    // A name with no dot, or one ending in a dot such as "file.", has no extension and yields
    // nullopt. Only the text after the last dot counts, so "a.tar.gz" looks up "gz".
    if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
    std::string extension = str::ascii::lower(file_name.substr(dot + 1));
    // A linear scan over the table; matching ignores case only because the extension was
    // lower-cased first.
    auto found = std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& entry) { return entry.first == extension; });
    if (found == kTypes.end()) return std::nullopt;
    return found->second;
}

}  // namespace halvern::http::client::attachment
