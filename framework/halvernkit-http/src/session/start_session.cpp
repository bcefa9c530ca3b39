/*
 * Middleware that loads the request's session before the rest of the chain, saves it afterwards,
 * and sets the session cookie. For each request it picks a strategy. When the resolved `Backend`
 * holds a store, the session lives in that store; otherwise the whole session travels inside an
 * encrypted cookie. Between load and save it records the previous URL for full-page GETs, merges
 * flash data from the response, and ages the flash keys once. The saved value, an id or the JSON
 * payload, becomes the cookie. For the cookie driver, the encrypted form is also inserted into the
 * response's extensions.
 */
#include <halvern/session/start_session.hpp>

#include "session/payload.hpp"

#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/cookie/builder.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/cookie/header.hpp>
#include <halvern/clock/now.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/write.hpp>
#include <halvern/lottery/lottery.hpp>
#include <halvern/resolve.hpp>
#include <halvern/routing/current_route.hpp>
#include <halvern/session/session.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>

namespace halvern::session::middleware {

namespace {

using http::request::Request;
using http::response::Response;

constexpr std::string_view kTarget = "halvern::session::middleware";

// Whole seconds since the Unix epoch, compared against the cookie payload's `expires`.
std::uint64_t unix_seconds() {
    auto since = clock::system_now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The configured lifetime is unsigned. Values past the largest `seconds` count are clamped rather
// than wrapping negative.
std::chrono::seconds lifetime_of(const config::Config& config) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(config.session.lifetime.count(), kMax)));
}

// Prefers the container the request's extensions may hold, and falls back to the global resolver.
task::Task<Result<std::shared_ptr<Backend>>> resolve_backend(const Request& request) {
    if (const auto* services = request.extensions().get<std::shared_ptr<container::services::Services>>()) {
        co_return co_await (*services)->resolve<Backend>();
    }
    co_return co_await halvern::resolve<Backend>();
}

// The session of a store: by the cookie's id when it is one of ours, else a new id.
task::Task<Result<Session>> load_stored(store::SessionBackend& backend, std::optional<std::string> cookie,
                                        const crypt::Encrypter* encrypter, std::chrono::seconds lifetime) {
    std::string id;
    // A cookie value that isn't a valid id is never read from the store; a new id is drawn
    // instead.
    if (cookie && is_valid_id(*cookie)) {
        id = std::move(*cookie);
    } else {
        auto made = new_id();
        if (!made) co_return std::unexpected(std::move(made).error());
        id = std::move(*made);
    }
    auto reading = backend.read(id, lifetime);
    auto payload = co_await std::move(reading);
    if (!payload) co_return std::unexpected(std::move(payload).error());
    if (!*payload) {
        // No record under this id: a new id, so that an id a visitor chose (or one that expired)
        // never becomes the id of a new session.
        if (cookie) {
            auto made = new_id();
            if (!made) co_return std::unexpected(std::move(made).error());
            id = std::move(*made);
        }
        // Fresh, with empty data; `make` adds the token.
        co_return Session::make(std::move(id), {}, true);
    }
    json::Object data;
    // A payload that fails to decrypt gives empty data, as bad JSON does, so the session carries
    // on empty instead of failing the request.
    if (encrypter != nullptr) {
        if (auto plain = encrypter->decrypt_string(**payload)) data = payload::decode(*plain);
    } else {
        data = payload::decode(**payload);
    }
    co_return Session::make(std::move(id), std::move(data), false);
}

// An expired, unparsable or absent cookie gives a new id with empty data. Every cookie session is
// marked fresh, since no stored record exists to update.
Result<Session> load_cookie(const std::optional<std::string>& cookie) {
    std::optional<CookiePayload> payload;
    if (cookie) {
        // `expires` is set by `save_cookie`; a payload at or past it is dropped.
        if (auto read = json::from_json_text<CookiePayload>(*cookie); read && unix_seconds() < read->expires) {
            payload = std::move(*read);
        }
    }
    std::string id;
    if (payload && is_valid_id(payload->id)) {
        id = std::move(payload->id);
    } else {
        auto made = new_id();
        if (!made) return std::unexpected(std::move(made).error());
        id = std::move(*made);
    }
    return Session::make(std::move(id), payload ? std::move(payload->data) : json::Object(), true);
}

// `value` becomes the cookie's value: the id for a store, the JSON text for the cookie driver.
// Only the cookie strategy sets `encrypted`.
struct Saved {
    std::string value;
    std::optional<cookie::Encrypted> encrypted;
};

task::Task<Result<Saved>> save_stored(store::SessionBackend& backend, Snapshot snapshot, store::SessionMetadata metadata,
                                      const crypt::Encrypter* encrypter, const config::Config& config) {
    std::chrono::seconds lifetime = lifetime_of(config);
    // The old record is removed first, so a regenerated session leaves nothing under its previous
    // id. A failure here stops the save before anything is written.
    if (snapshot.replaced_id) {
        auto destroying = backend.destroy(*snapshot.replaced_id);
        auto destroyed = co_await std::move(destroying);
        if (!destroyed) co_return std::unexpected(std::move(destroyed).error());
    }
    // The signed-in user's id, when present, goes into the metadata, so `destroy_others` can find
    // that user's sessions.
    if (const json::Value* user = keys::find(snapshot.data, "_auth.web.id")) metadata.user_key = *user;
    // Fails the request rather than writing data that `decode` could not read back.
    auto encoded = payload::encode(std::move(snapshot.data));
    if (!encoded) co_return std::unexpected(std::move(encoded).error());
    std::string payload = std::move(*encoded);
    if (encrypter != nullptr) {
        auto encrypted = encrypter->encrypt_string(payload);
        if (!encrypted) co_return std::unexpected(error::Error::make(std::move(encrypted).error()));
        payload = std::move(*encrypted);
    }
    // `write_as_new` allows the store to create a record; without it, the store only updates an
    // existing one.
    auto writing = backend.write(snapshot.id, std::move(payload), lifetime, std::move(metadata), snapshot.write_as_new);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written).error());
    // The user's other sessions are removed only after this write succeeds, and a failure there is
    // logged, not returned.
    if (snapshot.other_sessions_user) {
        auto destroying_others = backend.destroy_others(std::move(*snapshot.other_sessions_user), snapshot.id);
        auto others = co_await std::move(destroying_others);
        if (!others) {
            trace::message(trace::Level::warn, kTarget, "destroying the user's other sessions failed",
                           {{"error", fmt::format("{}", others.error())}});
        }
    }
    // Cleanup runs on a random share of requests, `chances` out of `total`, and its failure is
    // only logged.
    if (lottery::odds(config.session.lottery.chances, config.session.lottery.total)) {
        auto cleaning = backend.clean_expired(lifetime);
        auto cleaned = co_await std::move(cleaning);
        if (!cleaned) {
            trace::message(trace::Level::warn, kTarget, "cleaning up expired sessions failed",
                           {{"error", fmt::format("{}", cleaned.error())}});
        }
    }
    // With a store, the cookie carries only the id.
    co_return Saved{std::move(snapshot.id), std::nullopt};
}

Result<Saved> save_cookie(Snapshot snapshot, const crypt::Encrypter& encrypter, const config::Config& config) {
    // Saturates instead of wrapping: a lifetime so large that now plus it would overflow becomes
    // the largest expiry.
    std::uint64_t lifetime = config.session.lifetime.count();
    std::uint64_t now = unix_seconds();
    std::uint64_t expires = lifetime > std::numeric_limits<std::uint64_t>::max() - now
                                ? std::numeric_limits<std::uint64_t>::max()
                                : now + lifetime;
    auto text = json::to_json_text(CookiePayload{std::move(snapshot.id), std::move(snapshot.data), expires});
    if (!text) return std::unexpected(error::Error::make(std::move(text).error()));
    // Checked against the same bounds as stored sessions, before encryption, so the reader can
    // parse it back.
    if (auto bounded = payload::check(*text); !bounded) return std::unexpected(std::move(bounded).error());
    auto encrypted = cookie::Encrypted::make(config.session.cookie, *text, encrypter);
    if (!encrypted) return std::unexpected(std::move(encrypted).error());
    // Length as a browser counts it: name, `=`, then the value. Example: the name `app_session`
    // (11 bytes) with a 4000-byte value gives 4012.
    std::size_t length = config.session.cookie.size() + 1 + encrypted->encrypted.size();
    if (length > kMaxCookieBytes) {
        auto error = error::Error::msg(
            fmt::format("the encrypted session cookie is {} bytes, and browsers ignore cookies over {} bytes, so they "
                        "won't keep this session: store less in it, or choose another session driver",
                        length, kMaxCookieBytes));
        // In debug or testing this is an error. Elsewhere it is reported and the cookie is still
        // sent.
        if (config.app.debug || config.app.environment.as_str() == "testing") return std::unexpected(std::move(error));
        errors::report::report(std::move(error));
    }
    return Saved{std::move(*text), std::move(*encrypted)};
}

// Where one request's session lives: loaded before the rest of the chain, saved after it. One is
// picked per request.
class Strategy {
public:
    virtual ~Strategy() = default;
    // Receives the session cookie's value, if the request sent one.
    [[nodiscard]] virtual task::Task<Result<Session>> load(std::optional<std::string> cookie) = 0;
    // Receives the aged snapshot and the request's metadata, and returns what the cookie should
    // carry.
    [[nodiscard]] virtual task::Task<Result<Saved>> save(Snapshot snapshot, store::SessionMetadata metadata) = 0;
};

// Sessions in a store, found by the id their cookie holds; their data encrypted when the
// settings say so.
class StoredSessions final : public Strategy {
public:
    StoredSessions(store::BackendPtr backend, std::optional<crypt::Encrypter> encrypter,
                   std::shared_ptr<const config::Config> config)
        : backend_(std::move(backend)), encrypter_(std::move(encrypter)), config_(std::move(config)) {}

    task::Task<Result<Session>> load(std::optional<std::string> cookie) override {
        auto loading = load_stored(*backend_, std::move(cookie), encrypter(), lifetime_of(*config_));
        co_return co_await std::move(loading);
    }
    task::Task<Result<Saved>> save(Snapshot snapshot, store::SessionMetadata metadata) override {
        auto saving = save_stored(*backend_, std::move(snapshot), std::move(metadata), encrypter(), *config_);
        co_return co_await std::move(saving);
    }

private:
    // Null when encryption is off; `load_stored` and `save_stored` then keep plain JSON.
    [[nodiscard]] const crypt::Encrypter* encrypter() const { return encrypter_ ? &*encrypter_ : nullptr; }

    store::BackendPtr backend_;
    std::optional<crypt::Encrypter> encrypter_;
    std::shared_ptr<const config::Config> config_;
};

// Sessions that travel whole in their encrypted cookie.
class CookieSessions final : public Strategy {
public:
    CookieSessions(crypt::Encrypter encrypter, std::shared_ptr<const config::Config> config)
        : encrypter_(std::move(encrypter)), config_(std::move(config)) {}

    // Loading from the cookie needs no I/O, so this completes without suspending.
    task::Task<Result<Session>> load(std::optional<std::string> cookie) override { co_return load_cookie(cookie); }
    task::Task<Result<Saved>> save(Snapshot snapshot, store::SessionMetadata) override {
        co_return save_cookie(std::move(snapshot), encrypter_, *config_);
    }

private:
    crypt::Encrypter encrypter_;
    std::shared_ptr<const config::Config> config_;
};

// The strategy of the configured driver: the store the `Backend` entry holds, or, for the cookie
// driver (no store), the cookie itself, which EncryptCookies must encrypt.
task::Task<Result<std::unique_ptr<Strategy>>> pick_strategy(const Request& request,
                                                            std::shared_ptr<const config::Config> config) {
    auto entry = co_await resolve_backend(request);
    if (!entry) co_return std::unexpected(std::move(entry).error());
    const config::session::Session& settings = config->session;
    // A `Backend` holding a store means a store-backed driver. The request's encrypter is used
    // only when `session.encrypt` is set.
    if (store::BackendPtr backend = (*entry)->backend) {
        std::optional<crypt::Encrypter> encrypter;
        if (settings.encrypt) {
            auto made = request.encrypter();
            if (!made) co_return std::unexpected(std::move(made).error());
            encrypter = std::move(*made);
        }
        co_return std::make_unique<StoredSessions>(std::move(backend), std::move(encrypter), std::move(config));
    }
    // An empty backend means the cookie driver. It needs EncryptCookies on this request, and the
    // session cookie must not be in its `except` list.
    const auto* encrypting = request.extensions().get<cookie::EncryptCookies>();
    if (encrypting == nullptr) {
        co_return std::unexpected(
            error::Error::with_status(500, "the `cookie` session driver requires the EncryptCookies middleware"));
    }
    if (!encrypting->encrypts(settings.cookie)) {
        co_return std::unexpected(error::Error::with_status(
            500, fmt::format("the `cookie` session driver requires the `{}` cookie to be encrypted: remove it from "
                             "`EncryptCookies::except`",
                             settings.cookie)));
    }
    auto made = request.encrypter();
    if (!made) co_return std::unexpected(std::move(made).error());
    co_return std::make_unique<CookieSessions>(std::move(*made), std::move(config));
}

// Only full-page GETs of a matched route count, so AJAX and prefetch requests don't overwrite the
// page to return to.
bool records_previous_url(const Request& request) {
    return request.method() == "GET" && request.extensions().get<routing::table::CurrentRoute>() != nullptr &&
           !request.is_ajax() && !request.is_prefetch();
}

}  // namespace

cookie::Cookie session_cookie(const config::Config& config, std::string name, std::string value) {
    const config::session::Session& settings = config.session;
    cookie::Cookie made = cookie::builder::build(std::move(name), std::move(value));
    made.attributes.path = settings.path;
    made.attributes.domain = settings.domain;
    made.attributes.http_only = settings.http_only;
    made.attributes.secure = cookie::secure_default(config);
    made.attributes.same_site = settings.same_site;
    // With `expire_on_close`, no Max-Age is set, so the browser drops the cookie when it closes.
    if (!settings.expire_on_close) made.max_age = lifetime_of(config);
    return made;
}

task::Task<Result<Response>> StartSession::handle(Request request, http::middleware::pipeline::Next next) const {
    std::shared_ptr<const config::Config> config = request.config();
    // A request without configuration runs with the defaults.
    if (!config) config = std::make_shared<const config::Config>();
    const config::session::Session& settings = config->session;

    auto picking = pick_strategy(request, config);
    Result<std::unique_ptr<Strategy>> strategy = co_await std::move(picking);
    if (!strategy) co_return std::unexpected(std::move(strategy).error());

    auto loading = (*strategy)->load(request.cookie(settings.cookie));
    Result<Session> loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    Session session = std::move(*loaded);
    // Inserted into the request for handlers and PreventRequestForgery, and made current for code
    // that has no request in hand.
    request.extensions().insert(session);
    session.make_current();

    // Captured now, before the request is moved into `next`, but stored only after the handler has
    // run.
    std::optional<std::string> previous = records_previous_url(request) ? std::optional(request.full_url()) : std::nullopt;
    store::SessionMetadata metadata{
        .user_agent = store::user_agent_text(request.headers().get("user-agent")),
        .user_key = std::nullopt,
        .ip_address = request.ip().to_string(),
    };

    Response response = co_await std::move(next).run(std::move(request));

    // Set after the handler, so a handler that reads the previous URL sees the one from before
    // this request.
    if (previous) session.set_previous_url(std::move(*previous));
    if (auto flash = response.extensions().remove<http::flash::Flash>()) {
        // Response flash entries are flashed before aging, so they land in `_flash.new` and
        // survive to the next request.
        for (auto& [key, value] : flash->entries()) session.flash_value(key, value);
    }
    // The snapshot handed to `save` comes from this one `age_flash_data` call, made just before
    // saving.
    auto saving = (*strategy)->save(session.age_flash_data(), std::move(metadata));
    Result<Saved> saved = co_await std::move(saving);
    // A failed save fails the response, and no cookie is sent.
    if (!saved) co_return std::unexpected(std::move(saved).error());

    // The session is also inserted into the response's extensions, for middleware outside this
    // one.
    response.extensions().insert(session);
    if (saved->encrypted) response.extensions().insert(std::move(*saved->encrypted));
    cookie::Cookie made = session_cookie(*config, settings.cookie, std::move(saved->value));
    // A cookie that can't be rendered as a header is left off the response, and the problem is
    // logged.
    if (auto text = cookie::header_value(made)) {
        response.headers().append("set-cookie", std::move(*text));
    } else {
        trace::message(trace::Level::error, kTarget, "the session cookie isn't a valid header",
                       {{"cookie", settings.cookie}});
    }
    co_return response;
}

}  // namespace halvern::session::middleware
