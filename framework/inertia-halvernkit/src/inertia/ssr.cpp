/*
 * Decides whether and where a page is rendered by a server-side rendering process, posts the page
 * JSON there and reads the reply. SsrGateway is configured by chaining its rvalue setters.
 * endpoint picks a target from the exception patterns, a hot file and a bundle file. render sends
 * the page through the shared Client and parses the answer with parse_response. Every failure
 * along that path yields an empty optional, so the caller falls back to rendering on the client.
 */
#include <halvern/inertia/ssr.hpp>

#include <halvern/inertia/files.hpp>
#include <halvern/inertia/page.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/trace/subscriber.hpp>

#include "inertia/trim.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

namespace halvern::inertia::ssr {

namespace {

using detail::trim;

// Set at the first transport failure of the process: later ones log at debug only.
std::atomic<bool> ssr_unreachable_warned{false};

std::string_view without_leading_slashes(std::string_view text) noexcept {
    while (text.starts_with('/')) text.remove_prefix(1);
    return text;
}

// Fails on a non-array or on the first element that isn't a string; no partial list is returned.
json::Expected<std::vector<std::string>> read_head(const json::Value& value) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return std::unexpected(json::Error::invalid_type(value, "a sequence"));
    std::vector<std::string> head;
    head.reserve(array->size());
    for (const json::Value& line : *array) {
        const std::string* text = line.if_string();
        if (text == nullptr) return std::unexpected(json::Error::invalid_type(line, "a string"));
        head.push_back(*text);
    }
    return head;
}

json::Expected<std::string> read_body(const json::Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(json::Error::invalid_type(value, "a string"));
    return *text;
}

}  // namespace

// Accepts either {"head":[...],"body":"..."} or the positional form [head, body]. A missing member
// keeps its default, extra array elements are ignored, duplicate object keys are rejected by the
// parser, and any other top-level type is an error.
json::Expected<Response> parse_response(std::string_view text) {
    json::Expected<json::Value> parsed = json::parse(text, json::ParseOptions{.repeated_keys = json::RepeatedKeys::reject});
    if (!parsed) return std::unexpected(std::move(parsed).error());
    const json::Value* head = nullptr;
    const json::Value* body = nullptr;
    if (const json::Object* object = parsed->if_object()) {
        head = object->find("head");
        body = object->find("body");
    } else if (const json::Array* array = parsed->if_array()) {
        if (array->size() > 0) head = &(*array)[0];
        if (array->size() > 1) body = &(*array)[1];
    } else {
        return std::unexpected(json::Error::invalid_type(*parsed, "struct Response"));
    }
    Response response;
    if (head != nullptr) {
        json::Expected<std::vector<std::string>> lines = read_head(*head);
        if (!lines) return std::unexpected(std::move(lines).error());
        response.head = std::move(*lines);
    }
    if (body != nullptr) {
        json::Expected<std::string> markup = read_body(*body);
        if (!markup) return std::unexpected(std::move(markup).error());
        response.body = std::move(*markup);
    }
    return response;
}

// Starts with the process-wide client returned by ssr_client(), which client() can replace.
SsrGateway::SsrGateway() : client_(ssr_client()) {}

// Each setter works on an rvalue and returns the moved object, so configuration is written as one
// chain on a temporary.
SsrGateway SsrGateway::hot_file(std::string path) && {
    hot_file_ = std::move(path);
    return std::move(*this);
}

SsrGateway SsrGateway::bundle(std::string path) && {
    bundle_ = std::move(path);
    return std::move(*this);
}

SsrGateway SsrGateway::fresh(bool fresh) && {
    fresh_ = fresh;
    return std::move(*this);
}

SsrGateway SsrGateway::client(std::shared_ptr<const Client> client) && {
    client_ = std::move(client);
    return std::move(*this);
}

SsrGateway SsrGateway::url(std::string url) && {
    url_ = std::move(url);
    return std::move(*this);
}

SsrGateway SsrGateway::except(std::vector<std::string> patterns) && {
    except_ = std::move(patterns);
    return std::move(*this);
}

// Leading slashes are ignored on both sides, and a trailing * makes the rest a plain prefix:
// "/admin*" matches "admin/users" and also "administrator", while "/admin" matches only "admin".
bool SsrGateway::is_excepted(std::string_view path) const {
    path = without_leading_slashes(path);
    for (const std::string& raw : except_) {
        std::string_view pattern = without_leading_slashes(raw);
        if (pattern.ends_with('*')) {
            if (path.starts_with(pattern.substr(0, pattern.size() - 1))) return true;
        } else if (path == pattern) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> SsrGateway::endpoint(const request::InertiaRequest& request) const {
    if (!enabled_) return std::nullopt;
    if (is_excepted(request.path_only())) return std::nullopt;
    if (hot_file_) {
        if (std::shared_ptr<const std::string> hot = files::read_cached(*hot_file_, fresh_)) {
            std::string_view base = trim(*hot);
            while (base.ends_with('/')) base.remove_suffix(1);
            return fmt::format("{}/__inertia_ssr", base);
        }
    }
    if (bundle_ && !files::exists_cached(*bundle_, fresh_)) return std::nullopt;
    return url_ + "/render";
}

task::Task<std::optional<Response>> SsrGateway::render(const page::Page& page, const request::InertiaRequest& request) const {
    std::optional<std::string> target = endpoint(request);
    if (!target) co_return std::nullopt;
    json::Expected<std::string> body = page::to_text(page);
    if (!body) co_return std::nullopt;
    // A local copy of the pointer keeps the client alive across the suspension below.
    std::shared_ptr<const Client> client = client_;
    auto posting = client->post_json(*target, std::move(*body));
    Result<ClientAnswer> answer = co_await std::move(posting);
    if (!answer) {
        // exchange returns the old value, so the warn-or-debug choice stays atomic when several
        // renders fail at once.
        if (!ssr_unreachable_warned.exchange(true)) {
            trace::message(trace::Level::warn, "inertia::ssr", "the Inertia SSR server is unreachable; rendering on the client",
                           {{"url", *target}, {"error", answer.error().to_string()}});
        } else {
            trace::message(trace::Level::debug, "inertia::ssr", "the Inertia SSR server is unreachable",
                           {{"url", *target}, {"error", answer.error().to_string()}});
        }
        co_return std::nullopt;
    }
    // Any status outside 200–299 is logged with the reply body, and rendering falls back to the
    // client.
    if (answer->status < 200 || answer->status > 299) {
        trace::message(trace::Level::error, "inertia::ssr", "Inertia SSR failed; rendering on the client",
                       {{"url", *target}, {"status", static_cast<std::uint64_t>(answer->status)}, {"error", answer->body}});
        co_return std::nullopt;
    }
    json::Expected<Response> parsed = parse_response(answer->body);
    if (!parsed) {
        trace::message(trace::Level::error, "inertia::ssr", "invalid Inertia SSR response; rendering on the client",
                       {{"url", *target}, {"error", fmt::format("{}", parsed.error())}});
        co_return std::nullopt;
    }
    co_return std::move(*parsed);
}

}  // namespace halvern::inertia::ssr
