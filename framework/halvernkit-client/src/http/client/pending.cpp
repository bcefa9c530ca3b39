/*
 * Builds an HTTP request step by step as a value. Each rvalue-qualified setter changes the
 * moved-in request's parts and hands it back, so calls chain without copies; `request` instead
 * copies the const receiver. Bad input never throws: the first problem is kept in the parts' error
 * through defer_error, and the chain goes on. Header names are lowercased before they are stored,
 * and the authorization, cookie and proxy-authorization headers are flagged sensitive. Query
 * values given as JSON pairs or objects are form-encoded and appended as one query piece per call.
 */
#include <halvern/http/client/pending.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/http/client/body.hpp>
#include <halvern/json/number.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

namespace halvern::http::client::pending {

namespace {

using error::InvalidRequest;

// Expects an already lowered name; header() lowers before calling, so any casing of these three
// names is flagged.
bool is_sensitive(std::string_view lowered_name) {
    return lowered_name == "authorization" || lowered_name == "cookie" || lowered_name == "proxy-authorization";
}

// A scalar as query text; none for null; an error text for a list or object.
std::expected<std::optional<std::string>, bool> scalar_text(const json::Value& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (const std::string* text = value.if_string()) return std::optional<std::string>(*text);
    if (const bool* flag = value.if_bool()) return std::optional<std::string>(*flag ? "true" : "false");
    if (const json::Number* number = value.if_number()) return std::optional<std::string>(std::string(number->text()));
    // Arrays and objects end here; callers treat the unexpected value only as "can't be encoded"
    // and never read the bool.
    return std::unexpected(false);
}

}  // namespace

// The const receiver is left as it was; only the returned copy gets the new method and URL.
PendingRequest PendingRequest::request(std::string method, std::string url) const {
    PendingRequest copy = *this;
    copy.parts_.method = std::move(method);
    copy.parts_.url = std::move(url);
    return copy;
}

// Only the first error is kept, so the message names the earliest bad call and later failures are
// dropped.
void PendingRequest::defer_error(InvalidRequest error) {
    if (!parts_.error) parts_.error = std::move(error);
}

PendingRequest PendingRequest::header(std::string_view name, std::string_view value) && {
    // A bad name or value is recorded rather than inserted, and the chain keeps going; the name is
    // checked first, so a header with both faults reports the name.
    if (!is_valid_header_name(name)) {
        defer_error(InvalidRequest::make(fmt::format("`{}` isn't a valid header name", name)));
    } else if (!is_valid_header_value(value)) {
        defer_error(InvalidRequest::make(fmt::format("the `{}` header's value isn't valid", name)));
    } else {
        // Stored lowercased so lookups, and removals by lowercase name such as the redirect
        // code's, match whatever casing the caller used.
        std::string lowered = str::ascii::lower(name);
        parts_.headers.insert(lowered, std::string(value), is_sensitive(lowered));
    }
    return std::move(*this);
}

PendingRequest PendingRequest::accept(std::string_view value) && { return std::move(*this).header("accept", value); }

// Goes through header(), so a token holding characters not allowed in a header value defers an
// error instead of being sent.
PendingRequest PendingRequest::bearer_token(std::string_view token) && {
    return std::move(*this).header("authorization", fmt::format("Bearer {}", token));
}

PendingRequest PendingRequest::query_failed(std::string reason) && {
    defer_error(InvalidRequest::make(fmt::format("the query can't be encoded: {}", reason)));
    return std::move(*this);
}

PendingRequest PendingRequest::query_value(const json::Value& value) && {
    body::Fields pairs;
    // add returns an error text or none; a null item adds no pair, so {"page": null} contributes
    // nothing, while a list or object as the item fails the whole query.
    auto add = [&](const json::Value& key, const json::Value& item) -> std::optional<std::string> {
        if (key.is_null() || key.if_array() != nullptr || key.if_object() != nullptr) {
            return std::string("every key must be text or a number");
        }
        // The double unwrap relies on the check above: only text, bool or number keys get here,
        // and scalar_text gives each of those a value.
        std::string key_text = **scalar_text(key);
        auto text = scalar_text(item);
        if (!text) return fmt::format("`{}` holds a list or an object, which can't be encoded", key_text);
        if (*text) pairs.emplace_back(std::move(key_text), std::move(**text));
        return std::nullopt;
    };
    if (const json::Array* list = value.if_array()) {
        for (const json::Value& element : *list) {
            const json::Array* pair = element.if_array();
            // A list must hold two-element lists, such as [["page", 2], ["q", "x"]]; any other
            // element stops the whole call.
            if (pair == nullptr || pair->size() != 2) {
                return std::move(*this).query_failed("expected pairs, such as `[(\"page\", 2)]`");
            }
            // Stops at the first bad pair; pairs gathered so far are dropped, since nothing has
            // been pushed to the query yet.
            if (auto failure = add((*pair)[0], (*pair)[1])) return std::move(*this).query_failed(std::move(*failure));
        }
    } else if (const json::Object* object = value.if_object()) {
        for (const json::Member& member : *object) {
            // Object keys are wrapped as JSON values so they pass through the same key checks as
            // list pairs.
            if (auto failure = add(json::Value(member.key), member.value)) {
                return std::move(*this).query_failed(std::move(*failure));
            }
        }
    } else {
        return std::move(*this).query_failed("expected pairs, a struct or a map");
    }
    // One encoded piece per call, and none when every item was null.
    if (!pairs.empty()) parts_.query.push_back(body::encode_form(pairs));
    return std::move(*this);
}

PendingRequest PendingRequest::url_parameters(url_template::Parameters parameters) && {
    parts_.url_parameters = std::move(parameters);
    return std::move(*this);
}

PendingRequest PendingRequest::base_url(std::string url) && {
    parts_.base_url = std::move(url);
    return std::move(*this);
}

PendingRequest PendingRequest::timeout(std::chrono::nanoseconds timeout) && {
    // A limit past the clock's range stands for "no practical limit" rather than overflowing.
    auto now = clock::system_now().time_since_epoch();
    // room is how far the system clock's duration can still go past now; a limit beyond it, such
    // as nanoseconds::max(), is stored as max.
    auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::duration::max() - now);
    parts_.timeout = timeout > room ? std::chrono::nanoseconds::max() : timeout;
    return std::move(*this);
}

PendingRequest PendingRequest::total_timeout(std::chrono::nanoseconds timeout) && {
    parts_.total_timeout = timeout;
    return std::move(*this);
}

PendingRequest PendingRequest::retry(RetryPolicy policy) && {
    parts_.retry = policy;
    return std::move(*this);
}

PendingRequest PendingRequest::retry_predicate(RetryPredicate predicate) && {
    parts_.retry_predicate = std::move(predicate);
    return std::move(*this);
}

PendingRequest PendingRequest::client_options(ClientOption option) && {
    parts_.client_options.push_back(std::move(option));
    return std::move(*this);
}

PendingRequest PendingRequest::error_for_status() && {
    parts_.error_for_status = true;
    return std::move(*this);
}

PendingRequest PendingRequest::secret_url() && {
    parts_.secret_url = true;
    return std::move(*this);
}

PendingRequest PendingRequest::max_body_size(std::size_t bytes) && {
    parts_.max_body_size = bytes;
    return std::move(*this);
}

PendingRequest PendingRequest::json_failed(json::Error error) && {
    // The JSON error travels along as the source, so the deferred invalid-request error carries
    // its cause.
    defer_error(InvalidRequest::make("the JSON body can't be serialized").with_source(error::make_json_source(std::move(error))));
    return std::move(*this);
}

PendingRequest PendingRequest::body(std::string bytes, std::string_view content_type) && {
    // The bytes go into a shared const string, so copies of the request share one body; the
    // content type then goes through header() and may defer an error.
    parts_.body = body::Raw{std::make_shared<const std::string>(std::move(bytes))};
    return std::move(*this).header("content-type", content_type);
}

PendingRequest PendingRequest::form(body::Fields fields) && {
    parts_.body = body::Form{std::move(fields)};
    return std::move(*this);
}

// Only the path is stored; nothing opens the file here.
PendingRequest PendingRequest::file(std::filesystem::path path) && {
    parts_.body = body::File{std::move(path)};
    return std::move(*this);
}

PendingRequest PendingRequest::attach(attachment::Attachment attachment) && {
    parts_.attachments.push_back(std::move(attachment));
    return std::move(*this);
}

// A fresh request with the method set to GET, built through request() on make().
PendingRequest get(std::string url) { return PendingRequest::make().request("GET", std::move(url)); }

}  // namespace halvern::http::client::pending
