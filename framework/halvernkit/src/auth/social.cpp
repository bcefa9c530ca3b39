/*
 * Signs users in through external providers using the authorization-code flow. A driver registry
 * maps provider keys to factories, and SocialLogin builds each driver once and pairs it with
 * configured client credentials. redirect stores a random state and the provider key in the
 * session, then sends the browser to the provider. callback consumes that state, checks it, trades
 * the code for tokens at the driver's token URL and asks the driver for the user. SocialError
 * carries the failure kinds with their own HTTP status, text and debug form, and the mapper
 * registered here exposes that status to the error layer.
 */
#include <halvern/auth/social.hpp>

#include <halvern/auth/registry.hpp>
#include <halvern/auth/social/providers.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/constant_time.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/http/client.hpp>

#include "auth/social_client.hpp"
#include <halvern/http/redirect.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/str/random.hpp>

namespace halvern::auth::social {
namespace {

// Gives the HTTP status for errors that are a SocialError. Any other error gets no status from
// this mapper.
std::optional<std::uint16_t> social_status(const error::DynError& link) {
    if (const auto* social = link.as<SocialError>()) return social->status();
    return std::nullopt;
}

}  // namespace
}  // namespace halvern::auth::social

HALVERN_SUBMIT(::halvern::errors::ERROR_STATUS_REGISTRY, ::halvern::errors::StatusMapper{&::halvern::auth::social::social_status})

namespace halvern::auth::social {

std::uint16_t SocialError::status() const noexcept {
    // Picks by the alternative's position in the variant, so the statuses follow the variant's
    // declaration order. The first two positions give 404, the next two give 403, and any later
    // one gives 502.
    switch (value.index()) {
        case 0:
        case 1: return 404;
        case 2:
        case 3: return 403;
        default: return 502;
    }
}

std::string SocialError::text() const {
    struct Texts {
        // Both configuration failures read "Not Found", matching their 404 status. A provider
        // failure shows its own message.
        std::string operator()(const NotConfigured&) const { return "Not Found"; }
        std::string operator()(const UnknownProvider&) const { return "Not Found"; }
        std::string operator()(const Denied&) const { return "The login was cancelled."; }
        std::string operator()(const InvalidState&) const { return "The login has expired. Please try again."; }
        std::string operator()(const Provider& provider) const { return provider.message; }
    };
    return std::visit(Texts{}, value);
}

error::Error SocialError::into_error() const { return error::Error::make(*this); }

void format_debug(std::string& out, const SocialError& error) {
    struct Debug {
        std::string& out;
        // Writes, for example, `SocialError::NotConfigured { key: ` followed by the quoted key and
        // ` }`.
        void operator()(const SocialError::NotConfigured& e) const { keyed("NotConfigured", e.key); }
        void operator()(const SocialError::UnknownProvider& e) const { keyed("UnknownProvider", e.key); }
        void operator()(const SocialError::Denied&) const { out += "SocialError::Denied"; }
        void operator()(const SocialError::InvalidState&) const { out += "SocialError::InvalidState"; }
        void operator()(const SocialError::Provider& e) const {
            out += "SocialError::Provider { message: ";
            error::append_debug_quoted(out, e.message);
            out += " }";
        }
        void keyed(std::string_view member, std::string_view key) const {
            out += "SocialError::";
            out += member;
            out += " { key: ";
            error::append_debug_quoted(out, key);
            out += " }";
        }
    };
    std::visit(Debug{out}, error.value);
}

namespace drivers {

Registered Registered::builtin() {
    Registered registry;
    // Google needs no configuration. GitHub reads its settings through from_config, and Microsoft
    // takes the configured tenant.
    register_(registry, "google", "Google",
              [](const config::Config&) { return std::make_shared<const providers::Google>(); });
    register_(registry, "github", "GitHub", [](const config::Config& config) {
        return std::make_shared<const providers::GitHub>(providers::GitHub::from_config(config));
    });
    register_(registry, "microsoft", "Microsoft", [](const config::Config& config) {
        return std::make_shared<const providers::Microsoft>(config.social.microsoft_tenant);
    });
    return registry;
}

// Linear scan that returns the first entry with an equal key, or null.
const Entry* Registered::find(std::string_view key) const noexcept {
    for (const Entry& entry : entries_) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

void register_(Registered& registry, std::string key, std::string name, Factory factory) {
    // Re-registering a key replaces its name and factory in place and keeps its position, so a
    // built-in driver can be overridden. New keys are appended.
    for (Entry& entry : registry.entries_) {
        if (entry.key == key) {
            entry.name = std::move(name);
            entry.factory = std::move(factory);
            return;
        }
    }
    registry.entries_.push_back(Entry{std::move(key), std::move(name), std::move(factory)});
}

SocialResult<json::Object> id_token_claims(const TokenContext& context) {
    auto invalid = [&] {
        return std::unexpected(
            SocialError::provider(fmt::format("{}'s token response has no valid ID token", context.provider_name)));
    };
    if (!context.token.id_token) return invalid();
    std::string_view token = *context.token.id_token;
    // The payload is the second dot-separated segment: for `a.b.c` it is `b`. With only one dot,
    // everything after that dot is taken.
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return invalid();
    std::string_view rest = token.substr(first + 1);
    std::string_view payload = rest.substr(0, rest.find('.'));
    // A bad base64url encoding, a non-JSON payload and a non-object payload are all reported as
    // having no valid ID token.
    std::optional<std::string> bytes = crypt::base64::decode_url(payload);
    if (!bytes) return invalid();
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object()) return invalid();
    json::Object claims = std::move(*parsed->if_object());
    // `aud` may be a string equal to the client ID or an array that contains it. A missing or
    // other-typed `aud` is rejected, with its value shown in the message.
    const json::Value* audience = claims.find("aud");
    bool issued_to_us = false;
    if (audience != nullptr) {
        if (const std::string* text = audience->if_string()) issued_to_us = *text == context.client_id;
        if (const json::Array* list = audience->if_array()) {
            for (const json::Value& element : *list) {
                const std::string* text = element.if_string();
                if (text != nullptr && *text == context.client_id) issued_to_us = true;
            }
        }
    }
    if (!issued_to_us) return std::unexpected(unexpected_claim(context.provider_name, "aud", audience));
    return claims;
}

SocialError unexpected_claim(std::string_view provider, std::string_view claim, const json::Value* value) {
    // A missing claim prints as `none`; any other value prints as written JSON.
    return SocialError::provider(fmt::format("{}'s ID token has an unexpected `{}`: {}", provider, claim,
                                             value != nullptr ? json::write(*value) : std::string("none")));
}

}  // namespace drivers

SocialResult<std::string> profile_field(const drivers::TokenContext& context, const json::Object& claims,
                                        std::string_view claim) {
    const json::Value* value = claims.find(claim);
    if (value != nullptr) {
        // Only string claims count. A number or object under the name is reported the same way as
        // a missing claim.
        if (const std::string* text = value->if_string()) return *text;
    }
    return std::unexpected(SocialError::provider(fmt::format("{}'s ID token has no `{}`", context.provider_name, claim)));
}

SocialLogin SocialLogin::make(const drivers::Registered& registered, const config::Config& config) {
    SocialLogin login;
    for (const drivers::Entry& entry : registered.entries()) {
        // Every registered driver is built once from the config, whether or not credentials exist
        // for it.
        login.drivers_.push_back(Built{entry.key, entry.name, entry.factory(config)});
    }
    for (const auto& [key, client] : config.social.providers) {
        // Clients with an empty ID or secret are dropped, so find reports their provider as not
        // configured.
        if (!client.client_id.empty() && !client.client_secret.empty()) login.clients_.emplace(key, client);
    }
    return login;
}

SocialResult<Provider> SocialLogin::find(std::string_view key) const {
    for (const Built& built : drivers_) {
        if (built.key != key) continue;
        auto client = clients_.find(key);
        // A known driver without credentials gives NotConfigured, and a key with no driver gives
        // UnknownProvider. Both map to 404.
        if (client == clients_.end()) return std::unexpected(SocialError{SocialError::NotConfigured{std::string(key)}});
        return Provider{built.key, built.name, built.driver, client->second};
    }
    return std::unexpected(SocialError{SocialError::UnknownProvider{std::string(key)}});
}

namespace {

using http::request::Request;

// The state remembered between the redirect and the callback.
struct PendingState {
    // The provider key the flow was started for, so a callback for a different provider fails the
    // state check.
    std::string provider;
    // The random value that redirect also sends to the provider as `state`.
    std::string state;

    // The JSON name and fields, which is how the session stores this value.
    static constexpr std::string_view json_name = "PendingState";
    static constexpr auto json_fields() {
        return std::tuple{json::field("provider", &PendingState::provider), json::field("state", &PendingState::state)};
    }
};

// The length passed to try_random for the state value.
constexpr std::size_t kStateLength = 40;

// The provider of `key` for this request: a fake standing in for its driver when one is registered.
task::Task<Result<Provider>> provider_of(const Request& request, std::string_view key) {
    auto services = services_from_request(request);
    if (!services) co_return std::unexpected(std::move(services).error());
    auto login = co_await (*services)->resolve<SocialLogin>();
    if (!login) co_return std::unexpected(std::move(login).error());
    auto found = (*login)->find(key);
    if (!found) co_return std::unexpected(found.error().into_error());
    // A registered fake replaces only the driver. The key, name and client credentials remain
    // those of the configured provider.
    if (std::shared_ptr<fake::Fakes> fakes = (*services)->get<fake::Fakes>()) {
        if (auto faked = fakes->drivers.find(key); faked != fakes->drivers.end()) found->driver = faked->second;
    }
    co_return std::move(*found);
}

// Joins the scopes with single spaces, so `openid` and `email` become `openid email`. No scopes
// give an empty string.
std::string joined_scopes(std::span<const std::string_view> scopes) {
    std::string out;
    for (std::string_view scope : scopes) {
        if (!out.empty()) out += ' ';
        out += scope;
    }
    return out;
}

Result<PendingState> take_state(session::Session& session) {
    std::optional<PendingState> pending = session.get<PendingState>(kStateKey);
    // The state is removed before it is checked, so it can be read at most once, even when it is
    // missing or fails later checks.
    session.forget(kStateKey);
    if (!pending) return std::unexpected(SocialError{SocialError::InvalidState{}}.into_error());
    return std::move(*pending);
}

// Trades the authorization code for the token response.
task::Task<SocialResult<drivers::TokenResponse>> trade_code(const Provider& provider, std::string code) {
    http::client::body::Fields fields{{"grant_type", "authorization_code"}, {"code", std::move(code)}};
    // redirect_uri is sent only when configured, the same rule redirect follows, because the
    // authorization and token requests must agree on it.
    if (provider.client.redirect_uri) fields.emplace_back("redirect_uri", *provider.client.redirect_uri);
    fields.emplace_back("client_id", provider.client.client_id);
    fields.emplace_back("client_secret", provider.client.client_secret);
    // Posts the fields as a form and asks for JSON back. error_for_status turns a non-success
    // status into the error handled below.
    auto sending =
        detail::client().post(provider.driver->token_url()).accept("application/json").form(std::move(fields)).error_for_status().send();
    auto response = co_await std::move(sending);
    if (!response) {
        co_return std::unexpected(SocialError::provider(
            fmt::format("couldn't exchange the {} authorization code: {}", provider.name, response.error().to_string())));
    }
    auto body = json::parse(response->body());
    const json::Object* object = body && body->is_object() ? body->if_object() : nullptr;
    // A JSON body with a string `error` counts as a refusal even on a successful status. A string
    // `error_description` is appended after a colon.
    if (object != nullptr) {
        if (const json::Value* refused = object->find("error"); refused != nullptr && refused->is_string()) {
            std::string reason = refused->as_string();
            if (const json::Value* description = object->find("error_description");
                description != nullptr && description->is_string()) {
                reason += ": " + description->as_string();
            }
            co_return std::unexpected(
                SocialError::provider(fmt::format("{} refused the authorization code: {}", provider.name, reason)));
        }
    }
    auto token = response->json<drivers::TokenResponse>();
    // A body that doesn't parse as a TokenResponse, or one with an empty access_token, is a
    // provider error.
    if (!token || token->access_token.empty()) {
        co_return std::unexpected(
            SocialError::provider(fmt::format("{}'s token response has no access token", provider.name)));
    }
    co_return std::move(*token);
}

}  // namespace

task::Task<Result<http::response::Response>> redirect(const Request& request, std::string key) {
    auto session = session::Session::of(request);
    if (!session) co_return std::unexpected(std::move(session).error());
    auto found = co_await provider_of(request, key);
    if (!found) co_return std::unexpected(std::move(found).error());
    // If the random source fails, the method returns an error instead of redirecting.
    auto state = str::random::try_random(kStateLength);
    if (!state) co_return std::unexpected(error::Error::from_io_error(state.error()));
    // Overwrites any pending state, so only the most recent redirect's callback can pass the state
    // check.
    session->put(kStateKey, PendingState{found->key, *state});
    http::client::body::Fields query{{"response_type", "code"}, {"client_id", found->client.client_id}};
    if (found->client.redirect_uri) query.emplace_back("redirect_uri", *found->client.redirect_uri);
    query.emplace_back("scope", joined_scopes(found->driver->scopes()));
    query.emplace_back("state", std::move(*state));
    std::string target = found->driver->authorize_url();
    // Appends `&` when the authorize URL already carries a query and `?` otherwise.
    target += target.find('?') == std::string::npos ? '?' : '&';
    target += http::client::body::encode_form(query);
    co_return http::redirect::Redirect::to(std::move(target)).into_response();
}

task::Task<Result<SocialUser>> callback(const Request& request, std::string key) {
    auto session = session::Session::of(request);
    if (!session) co_return std::unexpected(std::move(session).error());
    auto found = co_await provider_of(request, key);
    if (!found) co_return std::unexpected(std::move(found).error());
    // The state is used up by every callback, so a sign-in can't be finished twice.
    auto pending = take_state(*session);
    std::optional<std::string> refused = request.query_value("error");
    // `access_denied` ends as Denied before the state is checked, although the state has already
    // been consumed above.
    if (refused == "access_denied") co_return std::unexpected(SocialError{SocialError::Denied{}}.into_error());
    if (!pending) co_return std::unexpected(std::move(pending).error());
    std::string sent = request.query_value("state").value_or("");
    // The state must be non-empty, must have been issued for this same provider, and must match,
    // compared in constant time.
    if (pending->provider != found->key || sent.empty() || !crypt::constant_time_eq(sent, pending->state)) {
        co_return std::unexpected(SocialError{SocialError::InvalidState{}}.into_error());
    }
    // Any other error the provider reports is surfaced only after the state checks pass.
    if (refused) {
        co_return std::unexpected(
            SocialError::provider(fmt::format("{} refused the sign-in: {}", found->name, *refused)).into_error());
    }
    std::optional<std::string> code = request.query_value("code");
    if (!code || code->empty()) {
        co_return std::unexpected(
            SocialError::provider(fmt::format("{}'s callback has no authorization code", found->name)).into_error());
    }
    auto exchanging = trade_code(*found, std::move(*code));
    auto token = co_await std::move(exchanging);
    if (!token) co_return std::unexpected(token.error().into_error());
    // This is the same context id_token_claims reads for its messages and its audience check.
    drivers::TokenContext context{found->name, found->client.client_id, std::move(*token)};
    auto reading = found->driver->user(std::move(context));
    auto user = co_await std::move(reading);
    if (!user) co_return std::unexpected(user.error().into_error());
    co_return std::move(*user);
}

}  // namespace halvern::auth::social
