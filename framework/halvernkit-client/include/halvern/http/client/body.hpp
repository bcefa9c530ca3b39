#pragma once

#include <halvern/http/client/attachment.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What a request sends after its headers: its body kinds and the steps that turn them into
// bytes for the network or a record for the fakes.
namespace halvern::http::client::body {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct None {};
/// Exact bytes (JSON, raw text or bytes), shared by copies.
struct Raw {
    std::shared_ptr<const std::string> bytes;
};
struct Form {
    Fields fields;
};
struct File {
    std::filesystem::path path;
};
using Body = std::variant<None, Raw, Form, File>;

/// The body checked and resolved at send time.
struct Ready {
    std::shared_ptr<const std::string> bytes;
};
struct ResolvedFile {
    std::filesystem::path path;
};
struct Multipart {
    Fields fields;
    std::vector<attachment::Attachment> attachments;
};
using PreparedBody = std::variant<Ready, ResolvedFile, Multipart>;

struct RecordedFile {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string data;
};
struct RecordedMultipart {
    Fields fields;
    std::vector<RecordedFile> files;
};
/// What a faked request records: the exact bytes, or the multipart fields and files.
using RecordedBody = std::variant<std::string, RecordedMultipart>;

/// `fields` as application/x-www-form-urlencoded text (space as "+").
[[nodiscard]] std::string encode_form(const Fields& fields);

/// Checks the body with its attachments and resolves paths under `base_path`; sets or removes
/// the `content-type` of `headers` as the body kind needs.
[[nodiscard]] Result<PreparedBody> prepare(const Body& body, const std::vector<attachment::Attachment>& attachments,
                                           Headers& headers, const std::filesystem::path& base_path);

/// The wire form of a prepared body: its bytes and the headers it adds (`content-length`, the
/// multipart `content-type`). Reads the files it names; a file that can't be read fails with
/// "the file `{}` can't be read".
struct Wire {
    std::string bytes;
    Headers headers;
};
[[nodiscard]] Result<Wire> apply(const PreparedBody& body, std::string_view method, const Headers& headers);

/// The recorded form of a prepared body; sets `headers`' content type for a multipart body.
[[nodiscard]] Result<RecordedBody> record(const PreparedBody& body, Headers& headers);

}  // namespace halvern::http::client::body
