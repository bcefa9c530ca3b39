/*
 * Publishes a broadcast message through the server's HTTP events API, splitting its channels into
 * groups and posting each group as its own JSON body. `send_group` signs every request: it hashes
 * the body with MD5, joins method, path and the auth parameters into one text, and signs it with
 * HMAC-SHA256 under the connection secret, then posts it through one process-wide HTTP client.
 * `send` walks the groups in order and stops at the first failure. `is_refusal` lets callers tell
 * a status answer the server will keep giving from a failure worth retrying.
 */
#include <halvern/broadcast/brelic.hpp>

#include <halvern/config/broadcasting.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/json/record.hpp>
#include <halvern/json/write.hpp>
#include <halvern/now.hpp>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace halvern::broadcast::brelic {
namespace {

// For example, 250 channels give three requests, of 100, 100 and 50 channels.
constexpr std::size_t kChannelsPerRequest = 100;

// The signed parameters of one request, in the order the server reads and signs them.
struct SignedQuery {
    std::string auth_key;
    std::string auth_timestamp;
    std::string auth_version;
    std::string body_md5;
    std::string auth_signature;

    static constexpr std::string_view json_name = "SignedQuery";
    static constexpr auto json_fields() {
        // `auth_signature` is filled only after the other four fields are set, because those four
        // make up the text it signs.
        return std::tuple{json::field("auth_key", &SignedQuery::auth_key),
                          json::field("auth_timestamp", &SignedQuery::auth_timestamp),
                          json::field("auth_version", &SignedQuery::auth_version),
                          json::field("body_md5", &SignedQuery::body_md5),
                          json::field("auth_signature", &SignedQuery::auth_signature)};
    }
};

std::string md5_hex(std::string_view bytes) {
    // The buffer is sized for the largest digest; `EVP_Digest` sets `length` to 16 for MD5, so the
    // hex form has 32 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return crypt::hmac::to_hex(std::span<const std::uint8_t>(digest.data(), length));
}

// The body of one request: the message with this group of channels, the data as one string, and
// "socket_id" last and only when the message has one.
std::string event_body(const Message& message, std::span<const std::string> channels) {
    json::Object body;
    body.insert_or_assign("name", json::Value(message.name));
    json::Array names;
    for (const std::string& channel : channels) names.emplace_back(channel);
    body.insert_or_assign("channels", json::Value(std::move(names)));
    body.insert_or_assign("data", json::Value(message.data));
    // With a socket id, the server leaves out the connection that has it; without one, every
    // subscriber receives the message.
    if (message.socket) body.insert_or_assign("socket_id", json::Value(*message.socket));
    return json::write(json::Value(std::move(body)));
}

// Built on the first broadcast and kept for the life of the process; never destroyed, so that no
// exit-time destructor tears down its connection pool while a runtime may still hold connections.
const http::client::Client& shared_client() {
    static const http::client::Client* client = new http::client::Client(http::client::Client::make());
    return *client;
}

task::Task<Result<>> send_group(const config::broadcasting::BrelicConnection& connection, std::string url,
                                std::string path, std::string body) {
    // This is whole seconds since the epoch, rounded down: a clock at 12.9 s gives "12".
    auto seconds = std::chrono::floor<std::chrono::seconds>(halvern::now().get_sys_time()).time_since_epoch().count();
    SignedQuery query{.auth_key = connection.key,
                      .auth_timestamp = std::to_string(seconds),
                      .auth_version = "1.0",
                      .body_md5 = md5_hex(body),
                      .auth_signature = {}};
    // The server rebuilds this text from the request and compares signatures, so the method, the
    // path and the parameter order here must match the query it receives.
    std::string signed_text = fmt::format("POST\n{}\nauth_key={}&auth_timestamp={}&auth_version={}&body_md5={}", path,
                                          query.auth_key, query.auth_timestamp, query.auth_version, query.body_md5);
    query.auth_signature = crypt::hmac::sha256_hex(connection.secret, {signed_text});

    auto request = shared_client()
                       .post(std::move(url))
                       .query(query)
                       .body(std::move(body), "application/json")
                       .timeout(std::chrono::duration_cast<std::chrono::nanoseconds>(connection.timeout));
    auto sending = std::move(request).send();
    auto answered = co_await std::move(sending);
    // An empty result means no answer came back at all, such as a connection failure or timeout; a
    // received non-success status is handled below.
    if (!answered) {
        co_return std::unexpected(
            error::Error::make(std::move(answered).error()).context("couldn't send the broadcast to Brelic"));
    }
    if (answered->successful()) co_return Result<>{};
    // The status is read before the response is moved into the error, because the context message
    // still needs it.
    std::uint16_t status = answered->status();
    co_return std::unexpected(error::Error::make(http::client::error::Error::status(std::move(*answered)))
                                  .context(fmt::format("Brelic refused the broadcast with HTTP {}", status)));
}

}  // namespace

task::Task<Result<>> send(const config::broadcasting::BrelicConnection& connection, const Message& message) {
    std::string path = fmt::format("/apps/{}/events", connection.app_id);
    std::string_view endpoint = connection.endpoint;
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    std::string url = fmt::format("{}{}", endpoint, path);
    std::span<const std::string> channels(message.channels);
    while (!channels.empty()) {
        std::size_t count = std::min(channels.size(), kChannelsPerRequest);
        auto sending = send_group(connection, url, path, event_body(message, channels.first(count)));
        auto sent = co_await std::move(sending);
        // Groups already posted stay published; a failure only stops the groups after it.
        if (!sent) co_return sent;
        channels = channels.subspan(count);
    }
    co_return Result<>{};
}

bool is_refusal(const error::Error& error) {
    // `client_error` is null when no HTTP client error lies in the error's causes, and then the
    // result is false.
    const auto* client_error = error.find_cause<http::client::error::Error>();
    return client_error != nullptr && client_error->is_permanent_failure();
}

}  // namespace halvern::broadcast::brelic
