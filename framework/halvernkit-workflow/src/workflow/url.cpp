/*
 * Serves and builds signed URLs that resume workflow waits. accept refuses HEAD, loads the
 * request, checks its signature against the app's URL, path and query, and takes the token from
 * workflow_token. The resume value comes from workflow_value in the query, else from a JSON body,
 * else is JSON null. resume then yields 404 for an unknown token or 202 otherwise. resume_url
 * builds the same query and signs it with an HMAC-SHA256 of the app key.
 */
#include <halvern/workflow/url.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/input.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/routing/signed_url.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/workflow/resume.hpp>

#include <fmt/format.h>

namespace halvern::workflow::url {
namespace {

using http::response::Response;

Response refusal(std::uint16_t status, std::string text) { return Response::text(status, std::move(text)); }

/// The first value of `name` among the query's pairs.
std::optional<std::string> first(const std::vector<http::input::Pair>& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace

task::Task<Result<WholeRequest>> WholeRequest::from_request(http::request::Request& request) {
    // The request is moved into a shared_ptr, leaving the caller's request moved-from; accept
    // loads it later.
    co_return WholeRequest{std::make_shared<http::request::Request>(std::move(request))};
}

task::Task<Result<Response>> accept(WholeRequest whole) {
    // HEAD is refused before the body is loaded or the signature checked.
    if (whole.request->method() == "HEAD") co_return refusal(405, "A HEAD request doesn't resume a workflow.");
    auto loading = http::request::Request::load(std::move(*whole.request));
    Result<http::request::Request> loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    const std::shared_ptr<const config::Config> settings = config::current();
    const config::app::App& app = settings->app;
    // A request with no query string is checked as an empty query.
    const std::string query(loaded->query().value_or(""));
    const std::uint64_t now = routing::signed_url::seconds_since_epoch(clock::system_now());
    const routing::signed_url::Outcome signature =
        routing::signed_url::check(app, app.url, loaded->path(), query, {}, now);
    if (signature == routing::signed_url::Outcome::invalid) co_return refusal(403, "Invalid signature.");
    if (signature == routing::signed_url::Outcome::expired) co_return refusal(403, "The signature has expired.");
    const std::vector<http::input::Pair> pairs = http::input::query_pairs(query);
    std::optional<std::string> token = first(pairs, "workflow_token");
    if (!token) co_return refusal(400, "The URL isn't a workflow resume URL.");
    json::Value value = nullptr;
    // A value in the signed query wins over the body; a bad query value returns an error, while a
    // bad body gets a 400 carrying the parser's message.
    if (std::optional<std::string> fixed = first(pairs, "workflow_value")) {
        json::Expected<json::Value> parsed = json::parse(*fixed);
        if (!parsed) co_return std::unexpected(error::Error::make(std::move(parsed).error()));
        value = std::move(*parsed);
    } else if (std::optional<std::string_view> body = loaded->raw_body(); body && !body->empty()) {
        json::Expected<json::Value> parsed = json::parse(*body);
        if (!parsed) co_return refusal(400, fmt::format("Invalid JSON body: {}", parsed.error()));
        value = std::move(*parsed);
    }
    auto resuming = resume(std::move(*token), std::move(value));
    Result<Resumed> resumed = co_await std::move(resuming);
    if (!resumed) co_return std::unexpected(std::move(resumed).error());
    // Any known token gets 202, whether the value was only stored or woke the run.
    co_return Response(*resumed == Resumed::unknown_token ? 404 : 202);
}

void routes(routing::table::RouteGroup& router) { router.route({"GET", "POST"}, kPath, HALVERN_HANDLER(halvern::workflow::url::accept)); }

std::string resume_url(const config::app::App& app, std::string_view token, const std::optional<json::Value>& value,
                       std::optional<Timestamp> expires) {
    // The query is built in the order token, value, expires, and that exact text is what gets
    // signed.
    std::string query = "workflow_token=";
    str::percent::form_encode_into(query, token);
    if (value) {
        query += "&workflow_value=";
        str::percent::form_encode_into(query, json::write(*value));
    }
    if (expires) {
        // expires is written as whole seconds since the epoch after casting to the system clock's
        // duration.
        query += fmt::format("&expires={}", routing::signed_url::seconds_since_epoch(
                                                std::chrono::time_point_cast<std::chrono::system_clock::duration>(*expires)));
    }
    const std::string text = routing::signed_url::signed_text(app.url, kPath, {std::string_view(query)});
    const std::string signature = crypt::hmac::sha256_hex(app.key.value_or(""), {std::string_view(text)});
    // The signature is appended after the signed query, so it is not part of the text it covers.
    return fmt::format("{}{}?{}&signature={}", app.url, kPath, query, signature);
}

}  // namespace halvern::workflow::url
