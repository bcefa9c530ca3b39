#pragma once

#include <halvern/error/error.hpp>
#include <halvern/storage/stored_file.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::config::filesystems {
struct CloudDiskSettings;
}

// The client of the hosted platform's object store: one request per operation, addressed
// path-style (the bucket is the path's first segment) and signed by AWS Signature Version 4 over
// the whole body. One attempt each, within the integration client's time limits.
namespace halvern::storage::halvern_cloud {

/// A hosted disk's settings, copied when the disk is built.
struct Settings {
    std::string bucket;
    std::string endpoint;  ///< an HTTP or HTTPS URL; trailing "/" ignored, its path kept in front
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> security_token;

    [[nodiscard]] static Settings from_config(const config::filesystems::CloudDiskSettings& disk);
};

/// An error answer of the store: its status and the first `Code` and `Message` of its body.
struct ServiceError {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
};
void format_debug(std::string& out, const ServiceError& error);

/// One request before signing: the object key (empty for the bucket itself), the query pairs
/// before encoding, the operation's own headers and the whole body.
struct ObjectRequest {
    std::string method;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// What Signature Version 4 signs: the canonical path and query as sent, the headers by lower-case
/// name (values trimmed), the payload's SHA-256 and the request time ("%Y%m%dT%H%M%SZ").
struct SigningInput {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    std::string payload_hash;
    std::string amz_date;
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
};

struct Signature {
    std::string canonical_request;
    std::string string_to_sign;
    std::string signed_headers;
    std::string signature;      ///< lower-case hexadecimal
    std::string authorization;  ///< the "authorization" header's value
};

/// The pure signing step.
[[nodiscard]] Signature sign(const SigningInput& input);

/// A request ready to send: its URL, every header to send with it ("authorization" last), and
/// what was signed.
struct PreparedRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Signature signature;
};

/// `request` for `settings` at `amz_date`: the URL, the signed headers and the signature. Fails
/// (as a backend failure) on a URL that doesn't parse or a header value that isn't visible ASCII.
[[nodiscard]] Result<PreparedRequest> prepare(const Settings& settings, const ObjectRequest& request,
                                              std::string_view amz_date);

/// The byte range of a ranged read, pinned to the object version `etag` (quotes included).
struct ObjectRange {
    std::string etag;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  ///< at least 1
};

/// What an answer's headers say of an object.
struct ObjectMetadata {
    std::uint64_t size = 0;
    std::optional<std::string> content_type;
    std::optional<std::chrono::system_clock::time_point> last_modified;
};

struct GetObject {
    /// Set for a 206 answer: its "content-range" header, none when it had none.
    std::optional<std::optional<std::string>> content_range;
    ObjectMetadata metadata;
    ByteStream body;
};

struct HeadObject {
    ObjectMetadata metadata;
    std::optional<std::string> etag;
};

/// A handle on one disk's store; copies share the settings.
class Client {
public:
    explicit Client(Settings settings);

    [[nodiscard]] const Settings& settings() const noexcept { return *settings_; }

    [[nodiscard]] task::Task<Result<GetObject>> get_object(std::string key, std::optional<ObjectRange> range) const;
    [[nodiscard]] task::Task<Result<HeadObject>> head_object(std::string key) const;
    [[nodiscard]] task::Task<Result<>> put_object(std::string key, std::string body) const;
    [[nodiscard]] task::Task<Result<std::string>> create_multipart_upload(std::string key) const;
    [[nodiscard]] task::Task<Result<std::string>> upload_part(std::string key, std::string upload_id,
                                                              std::uint32_t part_number, std::string body) const;
    [[nodiscard]] task::Task<Result<>> complete_multipart_upload(std::string key, std::string upload_id,
                                                                 std::vector<std::string> etags) const;
    [[nodiscard]] task::Task<Result<>> abort_multipart_upload(std::string key, std::string upload_id) const;

    struct Answer;
    /// Signs and sends one request; the answer when its status is 2xx. A 404 to a HEAD, or with
    /// the code "NoSuchKey", is `NotFound` for the key; any other status a `ServiceError`.
    [[nodiscard]] task::Task<Result<std::unique_ptr<Answer>>> send(ObjectRequest request) const;

private:
    std::shared_ptr<const Settings> settings_;
};

namespace xml {
/// The unescaped text of the first `<name>` element up to the first `</name>` after it; none
/// without both.
[[nodiscard]] std::optional<std::string> element_text(std::string_view document, std::string_view name);
/// Entity and character references decoded in one pass; a reference that isn't one stays as it is.
[[nodiscard]] std::string unescape(std::string_view text);
/// "&", "<", ">" and '"' escaped (the apostrophe isn't).
[[nodiscard]] std::string escape(std::string_view text);
/// The completion document of a multipart upload.
[[nodiscard]] std::string completion_document(const std::vector<std::string>& etags);
}  // namespace xml

/// Each byte but ASCII letters, digits and "-._~" as "%XX".
[[nodiscard]] std::string encode_key(std::string_view key);

}  // namespace halvern::storage::halvern_cloud

template <>
struct fmt::formatter<halvern::storage::halvern_cloud::ServiceError> : fmt::formatter<std::string_view> {
    fmt::format_context::iterator format(const halvern::storage::halvern_cloud::ServiceError& e,
                                         fmt::format_context& ctx) const;
};
