/*
 * Sends signed object requests to the cloud object store and turns its answers into storage
 * results. Each operation builds an ObjectRequest and hands it to send. send signs the request
 * through prepare, forwards its headers to the shared integration HTTP client and passes the
 * streamed response on only for a 2xx status. Any other status has its XML error body read and
 * becomes NotFound or a ServiceError backend failure. The multipart calls are tied together by the
 * upload ID that create_multipart_upload returns. The xml namespace holds the small
 * substring-based helpers these answers need.
 */
#include <halvern/storage/halvern_cloud/client.hpp>

#include <halvern/error/status_title.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/http/file.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/halvern_cloud/request_parts.hpp>
#include <halvern/str/utf8.hpp>

#include <date/date.h>

#include <charconv>

namespace halvern::storage::halvern_cloud {

struct Client::Answer {
    // A 2xx response whose body hasn't been read yet; each operation takes the response out of it.
    http::client::stream::StreamedResponse response;
};

namespace {

using http::client::stream::StreamedResponse;

// The integration client, shared by every disk: its time limits stand, so a stalled store fails.
const http::client::Client& http_client() {
    // Built once, on first use, as a function-local static. The TLS provider is installed before
    // the client is created.
    static const http::client::Client client = [] {
        http::client::install_tls_provider();
        return http::client::Client::for_integrations();
    }();
    return client;
}

// A failure of the HTTP client as a backend failure.
halvern::error::Error client_failure(http::client::error::Error failure) {
    return backend_failure(halvern::error::Error::make(std::move(failure)));
}

std::string request_time() {
    // The signing time in UTC to the second, in the compact form of year, month, day, T, hours,
    // minutes, seconds and Z. sign takes its first eight characters as the scope date.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return date::format("%Y%m%dT%H%M%SZ", now);
}

ObjectMetadata answer_metadata(const StreamedResponse& response) {
    ObjectMetadata metadata;
    // Each header is optional. A content-length that isn't all digits, such as "12abc" where
    // from_chars stops after "12", leaves size unset rather than failing. last_modified may itself
    // yield none.
    if (auto length = response.header("content-length")) {
        std::uint64_t size = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
        if (ec == std::errc() && end == length->data() + length->size()) metadata.size = size;
    }
    if (auto type = response.header("content-type")) metadata.content_type = std::string(*type);
    if (auto modified = response.header("last-modified")) metadata.last_modified = last_modified(*modified);
    return metadata;
}

// The rest of an answer's body as one text; a failure to read it counts as none.
task::Task<std::string> answer_text(StreamedResponse response) {
    auto collecting = std::move(response).collect();
    auto collected = co_await std::move(collecting);
    if (!collected) co_return std::string();
    co_return collected->body();
}

halvern::error::Error bucket_message(std::string_view what) {
    return backend_failure(halvern::error::Error::msg(fmt::format("the bucket {}", what)));
}

// A GET answer's body, chunk by chunk; a failed read is a backend failure.
class AnswerStream final : public http::body::Stream {
public:
    explicit AnswerStream(StreamedResponse response) : response_(std::move(response)) {}

    task::Task<Result<std::string_view>> read() override {
        // Empty chunks are skipped, so an empty view, which callers read as the end, comes back
        // only when the body is exhausted. The chunk is kept in chunk_ so the view outlives this
        // call until the next read.
        for (;;) {
            auto next = co_await response_.next_chunk();
            if (!next) co_return std::unexpected(client_failure(std::move(next).error()));
            if (!*next) co_return std::string_view();
            if ((*next)->empty()) continue;
            chunk_ = std::move(**next);
            co_return std::string_view(chunk_);
        }
    }

private:
    StreamedResponse response_;
    std::string chunk_;
};

std::vector<std::pair<std::string, std::string>> upload_headers(const std::string& key) {
    // A type is sent only when the key's name maps to a specific one. The generic octet-stream
    // type yields no header, so send falls back to its own default.
    std::string_view type = http::file::content_type_for(key);
    if (type == "application/octet-stream") return {};
    return {{"content-type", std::string(type)}};
}

}  // namespace

void format_debug(std::string& out, const ServiceError& error) {
    out += fmt::format("ServiceError {{ status: {}, code: ", error.status);
    halvern::error::append_debug_quoted(out, error.code);
    out += ", message: ";
    halvern::error::append_debug_quoted(out, error.message);
    out += " }";
}

// The settings are held behind a shared pointer to const, so copies of the client share one
// immutable set.
Client::Client(Settings settings) : settings_(std::make_shared<const Settings>(std::move(settings))) {}

task::Task<Result<std::unique_ptr<Client::Answer>>> Client::send(ObjectRequest request) const {
    std::string time = request_time();
    // Signing happens here, with the time taken just before it. A request that fails validation,
    // such as a bad URL or a header value that isn't ASCII, never reaches the network.
    Result<PreparedRequest> prepared = prepare(*settings_, request, time);
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    http::client::pending::PendingRequest pending = http_client().request(prepared->method, prepared->url);
    std::optional<std::string> content_type;
    for (const auto& [name, value] : prepared->headers) {
        // The client frames the body and sets its length and type itself, from the same values.
        if (name == "content-length") continue;
        if (name == "content-type") {
            content_type = value;
            continue;
        }
        pending = std::move(pending).header(name, value);
    }
    if (request.method == "POST" || request.method == "PUT") {
        // Without a type of the operation's own, the client's default one is sent unsigned.
        pending = std::move(pending).body(std::move(request.body), content_type.value_or("application/octet-stream"));
    }
    auto sending = std::move(pending).stream();
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(client_failure(std::move(answer).error()));
    std::uint16_t status = answer->status();
    // Only 2xx answers reach the caller. The body of any other answer is read in full to find the
    // service's Code and Message.
    if (status >= 200 && status <= 299) co_return std::make_unique<Answer>(Answer{std::move(*answer)});
    auto reading = answer_text(std::move(*answer));
    std::string text = co_await std::move(reading);
    std::string code = xml::element_text(text, "Code").value_or("");
    // A HEAD answer carries no body, so there is no code to check and any 404 counts as not found.
    // For other methods only the NoSuchKey code does, so a 404 with any other code stays a service
    // error.
    if (status == 404 && (request.method == "HEAD" || code == "NoSuchKey")) {
        co_return std::unexpected(error::not_found(request.key));
    }
    std::string message = xml::element_text(text, "Message").value_or("");
    co_return std::unexpected(backend_failure(halvern::error::Error::make(ServiceError{status, std::move(code), std::move(message)})));
}

task::Task<Result<GetObject>> Client::get_object(std::string key, std::optional<ObjectRange> range) const {
    ObjectRequest request{"GET", std::move(key), {}, {}, {}};
    if (range) {
        // The range covers bytes start to start+length-1 inclusive; for example, start 100 and
        // length 50 send bytes=100-149. The if-match condition makes the server refuse the request
        // if the object's ETag no longer matches.
        request.headers.emplace_back("range", fmt::format("bytes={}-{}", range->start, range->start + range->length - 1));
        request.headers.emplace_back("if-match", range->etag);
    }
    auto sending = send(std::move(request));
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    StreamedResponse& response = (*answer)->response;
    GetObject out;
    // content_range is filled only for a 206 answer. A 200 to a ranged request leaves it empty,
    // telling the caller that the whole object came back.
    if (response.status() == 206) {
        auto header = response.header("content-range");
        out.content_range = header ? std::optional<std::string>(std::string(*header)) : std::nullopt;
    }
    out.metadata = answer_metadata(response);
    // The response moves into the stream here, so its headers must be read before this line.
    out.body = std::make_unique<AnswerStream>(std::move(response));
    co_return out;
}

task::Task<Result<HeadObject>> Client::head_object(std::string key) const {
    auto sending = send(ObjectRequest{"HEAD", std::move(key), {}, {}, {}});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    const StreamedResponse& response = (*answer)->response;
    HeadObject out{answer_metadata(response), std::nullopt};
    if (auto etag = response.header("etag")) out.etag = std::string(*etag);
    co_return out;
}

task::Task<Result<>> Client::put_object(std::string key, std::string body) const {
    auto headers = upload_headers(key);
    auto sending = send(ObjectRequest{"PUT", std::move(key), {}, std::move(headers), std::move(body)});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return Result<>();
}

task::Task<Result<std::string>> Client::create_multipart_upload(std::string key) const {
    auto headers = upload_headers(key);
    // The query pair "uploads" with an empty value makes this POST start a multipart upload. The
    // ID comes from the answer's UploadId element, and a 2xx answer without one is reported as a
    // bucket failure.
    auto sending = send(ObjectRequest{"POST", std::move(key), {{"uploads", ""}}, std::move(headers), {}});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    auto collecting = std::move((*answer)->response).collect();
    auto collected = co_await std::move(collecting);
    if (!collected) co_return std::unexpected(client_failure(std::move(collected).error()));
    auto id = xml::element_text(collected->body(), "UploadId");
    if (!id) co_return std::unexpected(bucket_message("didn't return a multipart upload ID"));
    co_return std::move(*id);
}

task::Task<Result<std::string>> Client::upload_part(std::string key, std::string upload_id, std::uint32_t part_number,
                                                    std::string body) const {
    // The part number and upload ID travel in the query, which prepare sorts before signing. The
    // returned ETag header is kept verbatim for the completion.
    auto sending = send(ObjectRequest{
        "PUT", std::move(key), {{"partNumber", std::to_string(part_number)}, {"uploadId", std::move(upload_id)}}, {}, std::move(body)});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    auto etag = (*answer)->response.header("etag");
    if (!etag) co_return std::unexpected(bucket_message("didn't return a part ETag"));
    co_return std::string(*etag);
}

task::Task<Result<>> Client::complete_multipart_upload(std::string key, std::string upload_id,
                                                       std::vector<std::string> etags) const {
    // The ETags must be in part order: completion_document numbers them 1, 2, 3 by their position
    // in the vector.
    auto sending = send(ObjectRequest{"POST", std::move(key), {{"uploadId", std::move(upload_id)}}, {},
                                      xml::completion_document(etags)});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    auto collecting = std::move((*answer)->response).collect();
    auto collected = co_await std::move(collecting);
    if (!collected) co_return std::unexpected(client_failure(std::move(collected).error()));
    const std::string& text = collected->body();
    // A completion can fail after its 200 has been sent: the error is in the body.
    if (text.find("<Error>") != std::string::npos) {
        co_return std::unexpected(backend_failure(halvern::error::Error::make(ServiceError{
            200, xml::element_text(text, "Code").value_or(""), xml::element_text(text, "Message").value_or("")})));
    }
    co_return Result<>();
}

task::Task<Result<>> Client::abort_multipart_upload(std::string key, std::string upload_id) const {
    auto sending = send(ObjectRequest{"DELETE", std::move(key), {{"uploadId", std::move(upload_id)}}, {}, {}});
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return Result<>();
}

namespace xml {

// Finds the first opening tag written exactly as <name> by plain substring search and unescapes
// the text up to the next closing tag. An opening tag with attributes, such as <Code x="1">,
// doesn't match.
std::optional<std::string> element_text(std::string_view document, std::string_view name) {
    std::string open = fmt::format("<{}>", name);
    std::string close = fmt::format("</{}>", name);
    std::size_t start = document.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    std::size_t end = document.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return unescape(document.substr(start, end - start));
}

namespace {

// The character a reference's name stands for, none when it isn't a reference.
std::optional<std::string> xml_reference(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    // Numeric references are "#" followed by decimal digits, or "#x"/"#X" followed by hex digits.
    // Both forms are parsed into the same value before encoding.
    if (!name.starts_with('#') || name.size() < 2) return std::nullopt;
    name.remove_prefix(1);
    int base = 10;
    if (name.front() == 'x' || name.front() == 'X') {
        base = 16;
        name.remove_prefix(1);
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, base);
    // name.empty() catches "#x" with nothing after it, which the earlier size check lets through.
    if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    // Values past the Unicode range, or in the surrogate block, can't be encoded as UTF-8, so the
    // reference is left as literal text.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    std::string out;
    // UTF-8 in one to four bytes chosen by the value. For example, 0xE9 lies below 0x800 and
    // becomes 0xC3 0xA9: 0xE9>>6 is 3, and 0xE9&0x3F is 0x29.
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
    return out;
}

}  // namespace

// An & with no ; after it, or with an unknown name, is copied literally and scanning resumes just
// after it. So "a&b;c" stays as it is, and "&amp;lt;" becomes "&lt;" because the text is decoded
// only once.
std::string unescape(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t amp = text.find('&', at);
        if (amp == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, amp - at);
        std::size_t semicolon = text.find(';', amp + 1);
        std::optional<std::string> decoded;
        if (semicolon != std::string_view::npos) decoded = xml_reference(text.substr(amp + 1, semicolon - amp - 1));
        if (decoded) {
            out += *decoded;
            at = semicolon + 1;
        } else {
            out += '&';
            at = amp + 1;
        }
    }
    return out;
}

// Only the four characters listed are escaped. The apostrophe passes through unchanged, although
// unescape does decode &apos;.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// An empty list yields a document with no Part elements.
std::string completion_document(const std::vector<std::string>& etags) {
    std::string out = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i) {
        out += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1, escape(etags[i]));
    }
    out += "</CompleteMultipartUpload>";
    return out;
}

}  // namespace xml

}  // namespace halvern::storage::halvern_cloud

fmt::format_context::iterator fmt::formatter<halvern::storage::halvern_cloud::ServiceError>::format(
    const halvern::storage::halvern_cloud::ServiceError& e, fmt::format_context& ctx) const {
    // The status is named by its title, except that 500 is spelled out here. A title that comes
    // back as the generic "Error" is shown as unknown. Code and message are appended only when
    // they aren't empty.
    std::string_view reason = halvern::error::status_title(e.status);
    if (e.status == 500) reason = "Internal Server Error";
    if (reason == "Error") reason = "<unknown status code>";
    auto out = fmt::format_to(ctx.out(), "Halvern Cloud Object Storage responded with {} {}", e.status, reason);
    if (!e.code.empty()) out = fmt::format_to(out, " ({})", e.code);
    if (!e.message.empty()) out = fmt::format_to(out, ": {}", e.message);
    return out;
}
