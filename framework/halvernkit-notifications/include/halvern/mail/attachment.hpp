#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/tagged.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

// Files that go with an e-mail: where their bytes come from, read only when a transport needs
// them, within one budget for the whole e-mail.
namespace halvern::mail::attachment {

/// The most an e-mail's attachments may take together: 25 MiB.
inline constexpr std::uint64_t kLimit = 26'214'400;

/// Content shared between the attachment and its readers, never copied.
using Bytes = std::shared_ptr<const std::string>;

/// Content written in JSON as standard padded base64; only the canonical text reads.
struct Base64 {
    Bytes bytes = std::make_shared<const std::string>();
    bool operator==(const Base64& other) const { return *bytes == *other.bytes; }
};

/// The content itself.
struct FromBytes {
    Base64 data;
    static constexpr std::string_view json_name = "variant Source::Bytes";
    static constexpr std::string_view json_tag_value = "bytes";
    static constexpr auto json_fields() { return std::tuple{json::field("data", &FromBytes::data)}; }
    bool operator==(const FromBytes&) const = default;
};
/// A file; a relative path is under the application's base path.
struct FromPath {
    std::string path;
    static constexpr std::string_view json_name = "variant Source::Path";
    static constexpr std::string_view json_tag_value = "path";
    static constexpr auto json_fields() { return std::tuple{json::field("path", &FromPath::path)}; }
    bool operator==(const FromPath&) const = default;
};
/// A stored file, on the named disk or the default one.
struct FromStorage {
    std::optional<std::string> disk;
    std::string path;
    static constexpr std::string_view json_name = "variant Source::Storage";
    static constexpr std::string_view json_tag_value = "storage";
    static constexpr auto json_fields() {
        return std::tuple{json::field("disk", &FromStorage::disk), json::field("path", &FromStorage::path)};
    }
    bool operator==(const FromStorage&) const = default;
};
/// A document fetched with a GET.
struct FromUrl {
    std::string url;
    static constexpr std::string_view json_name = "variant Source::Url";
    static constexpr std::string_view json_tag_value = "url";
    static constexpr auto json_fields() { return std::tuple{json::field("url", &FromUrl::url)}; }
    bool operator==(const FromUrl&) const = default;
};

/// Where an attachment's content comes from; JSON: an object whose "from" names the kind.
struct Source {
    std::variant<FromBytes, FromPath, FromStorage, FromUrl> kind;
    static constexpr std::string_view json_name = "Source";
    static constexpr std::string_view json_tag = "from";
    static constexpr auto json_variant = &Source::kind;
    bool operator==(const Source&) const = default;
};

/// One attachment: its source, and the file name, content type and content id transports pass on.
class Attachment {
public:
    Attachment() = default;
    explicit Attachment(Source source) : source_(std::move(source)) {}

    [[nodiscard]] static Attachment from_bytes(std::string bytes);
    [[nodiscard]] static Attachment from_path(std::string path);
    [[nodiscard]] static Attachment from_storage(std::optional<std::string> disk, std::string path);
    [[nodiscard]] static Attachment from_url(std::string url);
    [[nodiscard]] Attachment named(std::string name) &&;
    [[nodiscard]] Attachment with_content_type(std::string content_type) &&;
    [[nodiscard]] Attachment with_content_id(std::string content_id) &&;

    [[nodiscard]] const Source& source() const noexcept { return source_; }
    [[nodiscard]] const std::optional<std::string>& name() const noexcept { return name_; }

    /// The name shown to recipients: the name when set (even empty), else the last "/" segment of
    /// the path, stored path or URL (without query or fragment); "attachment" when that is empty.
    [[nodiscard]] std::string file_name() const;
    /// The content type when set, else the type of the file name's extension, else
    /// "application/octet-stream".
    [[nodiscard]] std::string content_type() const;
    [[nodiscard]] const std::optional<std::string>& content_id() const noexcept { return content_id_; }
    /// The URL of a URL attachment.
    [[nodiscard]] std::optional<std::string_view> url() const noexcept;

    /// The content, its length taken off `budget`. Over the budget: "the attachment `{}` would
    /// take the email's attachments over 25 MiB" (413), with the budget unchanged; files and
    /// downloads larger than the budget are refused before they are read.
    [[nodiscard]] task::Task<Result<Bytes>> read(std::uint64_t& budget) const;
    /// `read` with a budget of its own, of the whole limit.
    [[nodiscard]] task::Task<Result<Bytes>> bytes() const;
    /// Turns a file or stored file into inline bytes (named from its source when unnamed), its
    /// length taken off `budget`; a URL stays a URL and costs nothing. On failure nothing changes.
    [[nodiscard]] task::Task<Result<>> resolve(std::uint64_t& budget);

    static constexpr std::string_view json_name = "Attachment";
    static constexpr auto json_fields() {
        return std::tuple{json::field("source", &Attachment::source_), json::field("name", &Attachment::name_),
                          json::field("content_type", &Attachment::content_type_),
                          json::field("content_id", &Attachment::content_id_)};
    }
    bool operator==(const Attachment&) const = default;

private:
    Source source_{FromBytes{}};
    std::optional<std::string> name_;
    std::optional<std::string> content_type_;
    std::optional<std::string> content_id_;
};

/// "the attachment `{}` would take the email's attachments over 25 MiB", status 413.
[[nodiscard]] error::Error over_limit(std::string_view name);

}  // namespace halvern::mail::attachment

template <>
struct halvern::json::Convert<halvern::mail::attachment::Base64> {
    static Expected<Value> to_json(const halvern::mail::attachment::Base64& data);
    static Expected<halvern::mail::attachment::Base64> from_json(const Value& value);
};
