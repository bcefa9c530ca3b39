#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/body.hpp>
#include <halvern/http/input.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Multipart form bodies: text fields for the input tree, file parts streamed to temporary files.
namespace halvern::http::upload {

/// One uploaded file, held in a temporary file of its own that is removed when the last handle
/// to the record is dropped. Immutable; shared between threads.
class UploadedFile {
public:
    struct Detected {
        std::string mime;
        std::string extension;
    };

    UploadedFile(std::string name, std::optional<std::string> content_type, std::filesystem::path path,
                 std::optional<Detected> detected, std::uint64_t size);
    UploadedFile(const UploadedFile&) = delete;
    UploadedFile& operator=(const UploadedFile&) = delete;
    /// Removes the temporary file.
    ~UploadedFile();

    /// The file name the client gave (its last path component); may be empty.
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    /// `name` transliterated to printable ASCII, for headers and file systems that need it.
    [[nodiscard]] std::string ascii_name() const;
    /// The part's content type as the client sent it.
    [[nodiscard]] const std::optional<std::string>& content_type() const noexcept { return content_type_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    /// The text after the last "." of the client name; none without one or with only a leading one.
    [[nodiscard]] std::optional<std::string> extension() const;
    /// The type recognised from the first 8,192 bytes of the content by their signature.
    [[nodiscard]] std::optional<std::string_view> detected_mime() const noexcept;
    [[nodiscard]] std::optional<std::string_view> detected_extension() const noexcept;
    /// Whether two handles refer to one record.
    [[nodiscard]] static bool same(const UploadedFile& a, const UploadedFile& b) noexcept { return &a == &b; }

private:
    std::string name_;
    std::optional<std::string> content_type_;
    std::filesystem::path path_;
    std::optional<Detected> detected_;
    std::uint64_t size_;
};

using File = std::shared_ptr<const UploadedFile>;

/// The last component of a client's file name: the text after the last "/" or "\\".
[[nodiscard]] std::string_view client_file_name(std::string_view name) noexcept;

/// The limits and place a multipart body is read with.
struct Settings {
    /// The whole body, text and files together; none for no limit.
    std::optional<std::uint64_t> upload_limit = std::uint64_t{16} << 20;
    /// All text fields together; none for no limit.
    std::optional<std::uint64_t> text_limit = std::uint64_t{2} << 20;
    std::uint64_t max_input_vars = 1000;
    std::uint64_t max_file_uploads = 20;
    /// Where files go; empty for the system's temporary directory (`TMPDIR`).
    std::filesystem::path directory{};
};

/// A read multipart body: the text fields as the input tree, the files with their parsed field
/// names in body order, and the bytes of text and files together.
struct MultipartInput {
    halvern::json::Object text;
    std::vector<std::pair<input::Segments, File>> files;
    std::uint64_t total = 0;
};

/// Reads a multipart body part by part: text fields in memory (invalid UTF-8 replaced), each file
/// streamed to a temporary file. Fails with 400 "Invalid multipart body: {}" for a malformed body,
/// and with a 413 over a limit; files stored before a failure are removed. Suspends.
[[nodiscard]] task::Task<Result<MultipartInput>> read_multipart(body::Body& body, std::string_view content_type,
                                                                Settings settings);

/// Looks for the text field `name` among the parts before the first file part and within the
/// first 64 KiB of a multipart body, storing nothing. `body` is replaced by one that yields what
/// was read and then the unread rest, so a later full read sees the whole body. Never fails:
/// any failure gives none (a read error is kept for the later read). Suspends.
[[nodiscard]] task::Task<std::optional<std::string>> peek_field(body::Body& body, std::string_view content_type,
                                                               std::string_view name);

/// The 400 answer to a body the multipart reader refused.
[[nodiscard]] error::Error invalid_multipart(std::string_view message);

/// The boundary parameter of a multipart `content-type`, or none.
[[nodiscard]] std::optional<std::string> boundary_of(std::string_view content_type);

}  // namespace halvern::http::upload
