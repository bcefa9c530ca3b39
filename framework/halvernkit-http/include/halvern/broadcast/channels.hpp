#pragma once

#include <halvern/broadcast/channel.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/handler.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::routing::table {
class RouteGroup;
}

// The registry of private and presence channel patterns with their authorizers, and the endpoint
// POST "/broadcasting/auth" that signs a browser's subscription for the broadcast server.
namespace halvern::broadcast::channels {

struct Literal {
    std::string text;
    bool operator==(const Literal&) const = default;
};
struct Parameter {
    std::string name;
    bool operator==(const Parameter&) const = default;
};
/// One "."-separated piece of a pattern: literal text, or "{name}".
using Segment = std::variant<Literal, Parameter>;

/// The captured parameters of a match, in pattern order.
using Captured = std::vector<std::pair<std::string, std::string>>;

/// The member data of a presence channel.
struct PresenceMember {
    std::string user_id;
    json::Value user_info;
};
struct Allowed {};
struct Refused {};
/// An authorizer's answer: allowed (a presence channel's with its member), or refused.
using Answer = std::variant<Allowed, PresenceMember, Refused>;

/// Decides one subscription; called like a route handler, with the channel's parameters as the
/// request's route parameters. An error is answered with its response.
using Authorizer = std::shared_ptr<const std::function<task::Task<Result<Answer>>(http::request::Request)>>;

struct Registration {
    std::string pattern;
    std::vector<Segment> segments;
    Authorizer authorizer;
    ChannelKind kind = ChannelKind::Private;
};

/// The parameters `name` gives the pattern: each segment of the name, split at every ".", taken
/// by the pattern's segment in turn, literals compared exactly; none when a segment is missing or
/// empty, a literal differs, or segments are left over.
[[nodiscard]] std::optional<Captured> match_pattern(const std::vector<Segment>& pattern, std::string_view name);

namespace detail {
Result<Answer> to_answer(bool allowed);
Result<Answer> to_answer(Result<bool> allowed);

template <class F, class Args>
struct Authorize;
template <class F, class... A>
struct Authorize<F, std::tuple<A...>> {
    static_assert(sizeof...(A) <= 2, "a channel authorizer takes at most two extractors");

    static task::Task<Result<Answer>> run(std::shared_ptr<const F> authorize, http::request::Request request) {
        using namespace routing::handler::detail;
        if constexpr (sizeof...(A) == 0) {
            co_return to_answer(co_await (*authorize)());
        } else if constexpr (sizeof...(A) == 1) {
            auto a1 = co_await extract<std::tuple_element_t<0, std::tuple<A...>>, true>(request);
            if (!a1) co_return std::unexpected(std::move(a1).error());
            co_return to_answer(co_await (*authorize)(std::move(*a1)));
        } else {
            auto a1 = co_await extract<std::tuple_element_t<0, std::tuple<A...>>, false>(request);
            if (!a1) co_return std::unexpected(std::move(a1).error());
            auto a2 = co_await extract<std::tuple_element_t<1, std::tuple<A...>>, true>(request);
            if (!a2) co_return std::unexpected(std::move(a2).error());
            co_return to_answer(co_await (*authorize)(std::move(*a1), std::move(*a2)));
        }
    }
};
}  // namespace detail

class Channels {
public:
    /// An empty registry using the configured default connection.
    Channels() = default;

    /// Registers `pattern` (written without the kind's prefix) for `kind`. Panics on a pattern
    /// registered twice for a kind, a parameter name that isn't ASCII letters, digits and "_" or
    /// is used twice, and a literal that isn't a valid channel name.
    void add(ChannelKind kind, std::string_view pattern, Authorizer authorizer,
             std::source_location location = std::source_location::current());

    /// A private channel whose closure takes up to two extractors and answers `Task<bool>` or
    /// `Task<Result<bool>>`: true allows, false refuses, an error is answered.
    template <class F>
    void private_(std::string_view pattern, F closure, std::source_location location = std::source_location::current()) {
        using Args = typename routing::handler::detail::CallSignature<F>::args;
        auto shared = std::make_shared<const F>(std::move(closure));
        auto call = [shared](http::request::Request request) {
            return detail::Authorize<F, Args>::run(shared, std::move(request));
        };
        add(ChannelKind::Private, pattern,
            std::make_shared<const std::function<task::Task<Result<Answer>>(http::request::Request)>>(std::move(call)),
            location);
    }

    /// The first registration of `kind` whose pattern matches `name`, with its parameters.
    [[nodiscard]] std::optional<std::pair<const Registration*, Captured>> find(ChannelKind kind,
                                                                              std::string_view name) const;

    [[nodiscard]] const std::vector<Registration>& registrations() const noexcept { return registrations_; }

    /// The broadcast connection whose key and secret sign; none for the configured default.
    std::optional<std::string> connection;

private:
    std::vector<Registration> registrations_;
};

/// Registers POST "/broadcasting/auth" on `router`, served by a registry `definitions` fills.
void authorization_route(routing::table::RouteGroup& router, const std::function<void(Channels&)>& definitions,
                         std::source_location location = std::source_location::current());

/// The endpoint's answer to `request` (every one marked "cache-control: no-store, private"):
/// 200 with the signed "auth" (and a presence channel's "channel_data"), 400 for missing or
/// malformed fields, 403 for a channel it doesn't authorize, or the authorizer's error.
[[nodiscard]] task::Task<http::response::Response> authorize(http::request::Request request,
                                                             std::shared_ptr<const Channels> channels);

/// The route handler of the endpoint.
struct AuthorizationEndpoint {
    std::shared_ptr<const Channels> channels;
    [[nodiscard]] task::Task<Result<http::response::Response>> serve(http::request::Request request) const;
};

}  // namespace halvern::broadcast::channels
