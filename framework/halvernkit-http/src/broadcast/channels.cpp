/*
 * Serves the broadcast authorization endpoint. The application registers channel patterns with
 * their authorizers. A POST to /broadcasting/auth is checked for its socket ID and requested
 * channel, then matched against the first registration of that kind. The registration's authorizer
 * runs with the captured parameters as the current route, and an allowed answer is signed with the
 * connection's secret. Patterns are dot-separated segments, each a literal or a `{name}`
 * parameter, and bad or duplicate patterns panic at registration. Every answer, error or not, is
 * sent with cache-control no-store, private.
 */
#include <halvern/broadcast/channels.hpp>

#include <halvern/config/broadcasting.hpp>
#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/json/write.hpp>
#include <halvern/panic.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/session/session.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace halvern::broadcast::channels {
namespace {

using http::request::Request;
using http::response::Response;

constexpr std::size_t kMaxSocketIdBytes = 200;

// Parameter names are non-empty runs of ASCII letters, digits and underscores.
bool is_parameter_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) { return str::ascii::is_alphanumeric(c) || c == '_'; });
}

// Splits on every dot and keeps empty parts: "a..b" gives a, an empty part and b, and "" gives one
// empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::vector<Segment> parse_pattern(std::string_view pattern, std::source_location location) {
    std::vector<Segment> segments;
    for (std::string_view part : split_dots(pattern)) {
        // A part is a parameter only when braces wrap the whole of it; `{id}x` is checked as a
        // literal and fails the character test.
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            std::string name(part.substr(1, part.size() - 2));
            if (!is_parameter_name(name)) {
                halvern::panic(fmt::format("invalid broadcast channel parameter `{}`", name), location);
            }
            // The same parameter name twice in one pattern panics, since captures are looked up by
            // name.
            bool used = std::ranges::any_of(segments, [&](const Segment& segment) {
                const auto* parameter = std::get_if<Parameter>(&segment);
                return parameter != nullptr && parameter->name == name;
            });
            if (used) halvern::panic(fmt::format("duplicate broadcast channel parameter `{}`", name), location);
            segments.emplace_back(Parameter{std::move(name)});
        } else {
            // Literals follow channel-name rules with no prefix, so an empty part from a doubled
            // or trailing dot panics here too.
            if (!is_valid_channel_name("", part)) {
                halvern::panic(fmt::format("invalid broadcast channel pattern `{}`", pattern), location);
            }
            segments.emplace_back(Literal{std::string(part)});
        }
    }
    return segments;
}

bool is_socket_id(std::string_view socket) {
    // A socket ID is two non-empty digit runs around the first dot, at most 200 bytes: 1234.5678
    // passes, while 12.34.56 fails because the right side holds a dot.
    if (socket.size() > kMaxSocketIdBytes) return false;
    std::size_t dot = socket.find('.');
    if (dot == std::string_view::npos) return false;
    auto digits = [](std::string_view side) { return !side.empty() && std::ranges::all_of(side, str::ascii::is_digit); };
    return digits(socket.substr(0, dot)) && digits(socket.substr(dot + 1));
}

error::Error bad_request(std::string_view message) { return error::Error::with_status(400, std::string(message)); }

// A required text field of the loaded input, or none when it is missing or not a text.
std::optional<std::string> text_field(const Request& request, std::string_view name) {
    const auto* value = request.input(name);
    if (value == nullptr) return std::nullopt;
    const std::string* text = value->if_string();
    if (text == nullptr) return std::nullopt;
    return *text;
}

// The requested channel's kind and name without its prefix, or the 403 or 400 it is answered with.
Result<std::pair<ChannelKind, std::string>> parse_requested(std::string_view requested) {
    // Encrypted private channels are refused first, because the private- prefix would otherwise
    // match them.
    constexpr std::string_view kEncrypted = "private-encrypted-";
    if (requested.starts_with(kEncrypted)) return std::unexpected(error::Error::from_status(403));
    // Only private and presence channels are authorized. A public or unknown prefix is a 403,
    // while a known prefix with a bad name is a 400.
    for (ChannelKind kind : {ChannelKind::Private, ChannelKind::Presence}) {
        std::string_view prefix = prefix_of(kind);
        if (!requested.starts_with(prefix)) continue;
        std::string_view name = requested.substr(prefix.size());
        if (!is_valid_channel_name(prefix, name)) return std::unexpected(bad_request("Invalid broadcast channel name."));
        return std::pair{kind, std::string(name)};
    }
    return std::unexpected(error::Error::from_status(403));
}

task::Task<Result<Response>> answer(Request request, std::shared_ptr<const Channels> channels) {
    // The body is loaded first so that input can find socket_id and channel_name in it.
    auto loaded = co_await request.load_body();
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    // The front end asks for channels beside a page: the data flashed for that page must outlive
    // this request.
    if (auto session = halvern::session::Session::of(request)) session->reflash();

    std::optional<std::string> socket = text_field(request, "socket_id");
    if (!socket) co_return std::unexpected(bad_request("Broadcast authorization requires a `socket_id` string."));
    if (!is_socket_id(*socket)) {
        co_return std::unexpected(bad_request("A broadcast socket ID must have the form `digits.digits`."));
    }
    std::optional<std::string> requested = text_field(request, "channel_name");
    if (!requested) co_return std::unexpected(bad_request("Broadcast authorization requires a `channel_name` string."));
    auto parsed = parse_requested(*requested);
    if (!parsed) co_return std::unexpected(std::move(parsed).error());

    // The name is matched without its prefix, and only against registrations of the same kind; no
    // match is a 403.
    auto found = channels->find(parsed->first, parsed->second);
    if (!found) co_return std::unexpected(error::Error::from_status(403));

    std::shared_ptr<const config::Config> config = config::current();
    // The channels' own connection takes precedence over the configured default. A missing
    // connection is a 500, and a connection that isn't Brelic is a 403.
    auto connection = config->broadcasting.connection(channels->connection.value_or(config->broadcasting.default_));
    if (!connection) co_return std::unexpected(error::Error::with_status(500, std::move(connection).error()));
    const auto* brelic = std::get_if<config::broadcasting::BrelicConnection>(&connection->get());
    if (brelic == nullptr) co_return std::unexpected(error::Error::from_status(403));
    std::string key = brelic->key;
    std::string secret = brelic->secret;

    // The authorizer sees a CurrentRoute holding the captured channel parameters, with the
    // request's route description when it has one, or an empty one otherwise.
    const auto* current = request.extensions().get<routing::table::CurrentRoute>();
    auto route = current != nullptr ? std::make_shared<const routing::table::RouteDescription>(current->route())
                                    : std::make_shared<const routing::table::RouteDescription>();
    request.extensions().insert(routing::table::CurrentRoute(std::move(found->second), std::move(route)));

    auto deciding = (*found->first->authorizer)(std::move(request));
    Result<Answer> decided = co_await std::move(deciding);
    if (!decided) co_return std::unexpected(std::move(decided).error());
    // A refusal is always a 403, while an authorizer error is passed on as it is.
    if (std::holds_alternative<Refused>(*decided)) co_return std::unexpected(error::Error::from_status(403));

    json::Object body;
    std::string signature;
    // A presence answer signs socket:channel:channel_data and returns channel_data beside auth.
    // channel_data is the JSON of user_id and user_info. Other allowed answers sign socket:channel
    // only. The signed channel is the full requested name with its prefix, such as
    // 1234.5678:private-orders.7.
    if (const auto* member = std::get_if<PresenceMember>(&*decided)) {
        json::Object data;
        data.insert_or_assign("user_id", json::Value(member->user_id));
        data.insert_or_assign("user_info", member->user_info);
        std::string channel_data = json::write(json::Value(std::move(data)));
        signature = crypt::hmac::sha256_hex(secret, {*socket, ":", *requested, ":", channel_data});
        // auth is the connection key, a colon, then the hex HMAC-SHA256 signature.
        body.insert_or_assign("auth", json::Value(fmt::format("{}:{}", key, signature)));
        body.insert_or_assign("channel_data", json::Value(std::move(channel_data)));
    } else {
        signature = crypt::hmac::sha256_hex(secret, {*socket, ":", *requested});
        body.insert_or_assign("auth", json::Value(fmt::format("{}:{}", key, signature)));
    }
    co_return Response::with_body(200, "application/json", json::write(json::Value(std::move(body))));
}

}  // namespace

// A match needs as many parts as segments and no empty part. Literals compare exactly, and
// parameters capture their parts in pattern order. For example, orders.{id} on orders.7 captures
// id as 7, while orders.7.x and orders. don't match.
std::optional<Captured> match_pattern(const std::vector<Segment>& pattern, std::string_view name) {
    std::vector<std::string_view> parts = split_dots(name);
    if (parts.size() != pattern.size()) return std::nullopt;
    Captured captured;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (parts[i].empty()) return std::nullopt;
        if (const auto* literal = std::get_if<Literal>(&pattern[i])) {
            if (literal->text != parts[i]) return std::nullopt;
        } else {
            captured.emplace_back(std::get<Parameter>(pattern[i]).name, std::string(parts[i]));
        }
    }
    return captured;
}

namespace detail {
// Turns an authorizer's boolean into Allowed or Refused; an error result passes through unchanged.
Result<Answer> to_answer(bool allowed) { return allowed ? Answer(Allowed{}) : Answer(Refused{}); }
Result<Answer> to_answer(Result<bool> allowed) {
    if (!allowed) return std::unexpected(std::move(allowed).error());
    return to_answer(*allowed);
}
}  // namespace detail

void Channels::add(ChannelKind kind, std::string_view pattern, Authorizer authorizer, std::source_location location) {
    // Duplicates are judged by kind and exact pattern text. The same pattern can be registered
    // once for private and once for presence. a.{x} and a.{y} both register, and find takes the
    // earlier one.
    bool registered = std::ranges::any_of(registrations_, [&](const Registration& registration) {
        return registration.kind == kind && registration.pattern == pattern;
    });
    if (registered) halvern::panic(fmt::format("duplicate broadcast channel pattern `{}`", pattern), location);
    std::vector<Segment> segments = parse_pattern(pattern, location);
    registrations_.push_back(Registration{std::string(pattern), std::move(segments), std::move(authorizer), kind});
}

std::optional<std::pair<const Registration*, Captured>> Channels::find(ChannelKind kind, std::string_view name) const {
    // Registrations are tried in the order they were added; the first match wins.
    for (const Registration& registration : registrations_) {
        if (registration.kind != kind) continue;
        if (auto captured = match_pattern(registration.segments, name)) return std::pair{&registration, std::move(*captured)};
    }
    return std::nullopt;
}

task::Task<Response> authorize(Request request, std::shared_ptr<const Channels> channels) {
    auto answering = answer(std::move(request), std::move(channels));
    Result<Response> answered = co_await std::move(answering);
    // Errors are turned into responses here so that the cache header is set on them too.
    Response response = answered ? std::move(*answered) : routing::handler::to_response(std::move(answered).error());
    response.set_header("cache-control", "no-store, private");
    co_return response;
}

task::Task<Result<Response>> AuthorizationEndpoint::serve(Request request) const {
    auto answering = authorize(std::move(request), channels);
    co_return co_await std::move(answering);
}

void authorization_route(routing::table::RouteGroup& router, const std::function<void(Channels&)>& definitions,
                         std::source_location location) {
    auto channels = std::make_shared<Channels>();
    // The definitions run once, when the route is registered, and the filled Channels is then
    // shared by every request the endpoint serves.
    definitions(*channels);
    router.post("/broadcasting/auth", AuthorizationEndpoint{std::move(channels)}, location);
}

}  // namespace halvern::broadcast::channels
