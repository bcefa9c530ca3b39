/*
 * Reads a multipart form into text fields and stored files, and gives the file names and types of
 * an upload. `read_multipart` drives a MultipartReader. It collects text parts as pairs that
 * `form_tree` builds at the end, and it streams file parts into temporary files through
 * `store_upload`. Length-limit errors from any step become the multipart too-large rejection,
 * through `limit_error`.
 */
#include <halvern/http/upload.hpp>

#include "http/upload/multipart_reader.hpp"
#include "http/upload/stored_file.hpp"
#include "http/utf8_lossy.hpp"

#include <halvern/http/headers.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/request.hpp>

#include <fmt/format.h>

#include <unistd.h>

namespace halvern::http::upload {

UploadedFile::UploadedFile(std::string name, std::optional<std::string> content_type, std::filesystem::path path,
                           std::optional<Detected> detected, std::uint64_t size)
    : name_(std::move(name)),
      content_type_(std::move(content_type)),
      path_(std::move(path)),
      detected_(std::move(detected)),
      size_(size) {}

// The stored file is removed when this object is destroyed, so its path must not be used after
// that.
UploadedFile::~UploadedFile() { ::unlink(path_.c_str()); }

// Taken from the last path segment of the client's name: "a.tar.gz" gives "gz", ".bashrc" gives
// none and "name." gives an empty string.
std::optional<std::string> UploadedFile::extension() const {
    std::string_view last = client_file_name(name_);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(last.substr(dot + 1));
}

std::optional<std::string_view> UploadedFile::detected_mime() const noexcept {
    if (!detected_) return std::nullopt;
    return std::string_view(detected_->mime);
}

std::optional<std::string_view> UploadedFile::detected_extension() const noexcept {
    if (!detected_) return std::nullopt;
    return std::string_view(detected_->extension);
}

// Both '/' and '\' end a segment, so "C:\x\y.png" and "x/y.png" both give "y.png".
std::string_view client_file_name(std::string_view name) noexcept {
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

error::Error invalid_multipart(std::string_view message) {
    return error::Error::with_status(400, fmt::format("Invalid multipart body: {}", message));
}

// Scans the ';'-separated parameters; the first one named boundary decides. `multipart/form-data;
// boundary="abc"` gives "abc".
std::optional<std::string> boundary_of(std::string_view content_type) {
    auto parameters = content_type.find(';');
    while (parameters != std::string_view::npos) {
        std::string_view rest = content_type.substr(parameters + 1);
        auto next = rest.find(';');
        std::string_view parameter = rest.substr(0, next);
        parameters = next == std::string_view::npos ? std::string_view::npos : parameters + 1 + next;
        auto start = parameter.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        parameter.remove_prefix(start);
        auto eq = parameter.find('=');
        if (eq == std::string_view::npos || !headers::name_equals(parameter.substr(0, eq), "boundary")) continue;
        std::string_view value = parameter.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Quotes are stripped only when they surround the whole value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (value.empty() || value.size() > 70) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

namespace {

error::Error limit_error(error::Error error, const Settings& settings) {
    // Without an upload limit the limit passed is the server's cap on bodies.
    if (const auto* passed = body::find_length_limit(error)) {
        // With an upload limit set, the error names it rather than the limit that was passed.
        return middleware::limits::too_large(request::ContentKind::multipart,
                                             settings.upload_limit.value_or(passed->limit));
    }
    return error;
}

}  // namespace

task::Task<Result<MultipartInput>> read_multipart(body::Body& body, std::string_view content_type,
                                                  Settings settings) {
    auto boundary = boundary_of(content_type);
    if (!boundary) co_return std::unexpected(invalid_multipart("the content type names no boundary"));
    detail::MultipartReader reader(body, *boundary, settings.upload_limit);
    std::vector<input::Pair> texts;
    std::uint64_t text_size = 0;
    MultipartInput out;
    for (;;) {
        auto head = co_await reader.next_part();
        if (!head) co_return std::unexpected(limit_error(std::move(head).error(), settings));
        if (!*head) break;
        // A part without a name is skipped; the next `next_part` drains its content.
        if (!(*head)->name) continue;
        if (!(*head)->file_name) {
            // Checked before the field is read, so the field that would go past `max_input_vars`
            // fails.
            if (texts.size() >= settings.max_input_vars) co_return std::unexpected(input::too_many_fields(settings.max_input_vars));
            std::string value;
            for (;;) {
                auto chunk = co_await reader.read_chunk();
                if (!chunk) co_return std::unexpected(limit_error(std::move(chunk).error(), settings));
                if (chunk->empty()) break;
                // The text limit counts raw bytes over all text fields, before the lossy UTF-8
                // conversion. `out.total` counts the converted size.
                text_size += chunk->size();
                if (settings.text_limit && text_size > *settings.text_limit) {
                    co_return std::unexpected(middleware::limits::form_fields_too_large(*settings.text_limit));
                }
                value.append(*chunk);
            }
            value = http::detail::utf8_lossy(std::move(value));
            out.total += value.size();
            texts.emplace_back(std::move(*(*head)->name), std::move(value));
            continue;
        }
        auto segments = input::parse_key(*(*head)->name);
        // A file part whose name doesn't parse as a key, or whose first segment is empty, is
        // skipped with its content.
        if (!segments || segments->front().empty()) continue;
        auto first = co_await reader.read_chunk();
        if (!first) co_return std::unexpected(limit_error(std::move(first).error(), settings));
        // A file input left empty by the browser: no name, no content.
        if ((*head)->file_name->empty() && first->empty()) continue;
        // Counted after empty inputs are skipped, so those don't use up `max_file_uploads`.
        if (out.files.size() >= settings.max_file_uploads) {
            co_return std::unexpected(middleware::limits::rejection(fmt::format(
                "the form uploads more than {} files (`SERVER_MAX_FILE_UPLOADS`)", settings.max_file_uploads)));
        }
        // Only the last path segment of the client's file name is kept.
        std::string name(client_file_name(*(*head)->file_name));
        auto file = co_await detail::store_upload(reader, *first, std::move(name), std::move((*head)->content_type),
                                                  settings.directory);
        if (!file) co_return std::unexpected(limit_error(std::move(file).error(), settings));
        out.total += (*file)->size();
        out.files.emplace_back(std::move(*segments), std::move(*file));
    }
    out.text = input::form_tree(std::move(texts));
    co_return out;
}

}  // namespace halvern::http::upload
