#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace halvern::http::client::attachment {

/// Bytes held in memory, shared by copies.
struct Bytes {
    std::shared_ptr<const std::string> data;
};
/// A file read when the request is sent; a relative path is taken under the base path.
struct Path {
    std::filesystem::path path;
};
using Source = std::variant<Bytes, Path>;

/// One file attached to a request, sent as a multipart part under `name`.
struct Attachment {
    std::string name;
    std::string file_name;
    /// A MIME type; none guesses one from the file name's extension.
    std::optional<std::string> content_type;
    Source source;

    [[nodiscard]] static Attachment bytes(std::string name, std::string file_name, std::string data,
                                          std::optional<std::string> content_type = std::nullopt);
    [[nodiscard]] static Attachment path(std::string name, std::string file_name, std::filesystem::path path,
                                         std::optional<std::string> content_type = std::nullopt);

    /// The content type sent: the attachment's own, else the type registered for the file name's
    /// extension, else "application/octet-stream".
    [[nodiscard]] std::string resolved_content_type() const;
};

/// The MIME type registered for `file_name`'s extension (without parameters), or none.
[[nodiscard]] std::optional<std::string_view> mime_for_extension(std::string_view file_name);

}  // namespace halvern::http::client::attachment
