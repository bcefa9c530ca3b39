/*
 * Builds session settings from environment variables and applies them to cookies. parse_driver
 * matches a built-in driver kind ignoring case and keeps any other name, lowercased, as a custom
 * driver. The cookie name comes from SESSION_COOKIE, or else from APP_NAME's slug. secure_for
 * decides the Secure flag when none is set, and apply_cookie_defaults fills only the attributes a
 * cookie leaves unset.
 */
#include <halvern/config/session.hpp>

#include <halvern/config/app.hpp>
#include <halvern/config/config.hpp>
#include <halvern/str/ascii.hpp>

#include <array>

namespace halvern::config::session {
namespace {

std::expected<SameSite, env::Problem> parse_same_site(std::string_view value) {
    static constexpr std::array<std::string_view, 3> kWords = {"lax", "strict", "none"};
    auto index = env::match_word(value, kWords, "lax, strict, none");
    if (!index) return std::unexpected(std::move(index).error());
    // The cast relies on SameSite's enumerators being in the order lax, strict, none, the same as
    // kWords.
    return static_cast<SameSite>(*index);
}

}  // namespace

std::expected<SessionDriver, env::Problem> parse_driver(std::string_view name) {
    using Kind = SessionDriver::Kind;
    // An empty name is refused, with the Problem saying what was expected; without this check it
    // would become a custom driver with an empty name.
    if (name.empty()) return std::unexpected(env::Problem{std::string(name), "a session driver name"});
    std::string lower = str::ascii::lower(name);
    static constexpr std::array<std::pair<std::string_view, Kind>, 5> kBuiltIn = {{
        {"file", Kind::file}, {"database", Kind::database}, {"redis", Kind::redis},
        {"cookie", Kind::cookie}, {"memory", Kind::memory},
    }};
    for (const auto& [word, kind] : kBuiltIn)
        if (lower == word) return SessionDriver{kind, {}};
    // For example "Redis" gives Kind::redis, while "MyStore" gives a custom driver named
    // "mystore".
    return SessionDriver{Kind::custom, std::move(lower)};
}

// Adds "_session" to whatever app::slug returns, so a slug of "my_app" gives "my_app_session".
std::string cookie_for(std::string_view app_name) { return app::slug(app_name) + "_session"; }

Session Session::from_env(env::Reading& env) {
    Session session;
    if (auto driver = env::read_with(env, "SESSION_DRIVER", parse_driver)) session.driver = std::move(*driver);
    if (auto lifetime = env::read_minutes(env, "SESSION_LIFETIME")) session.lifetime = *lifetime;
    if (auto flag = env::read_bool(env, "SESSION_EXPIRE_ON_CLOSE")) session.expire_on_close = *flag;
    if (auto flag = env::read_bool(env, "SESSION_ENCRYPT")) session.encrypt = *flag;
    if (auto v = env::read_text(env, "SESSION_CONNECTION")) session.connection = std::move(*v);
    if (auto v = env::read_text(env, "SESSION_TABLE")) session.table = std::move(*v);
    if (auto v = env::read_text(env, "SESSION_COOKIE")) session.cookie = std::move(*v);
    else if (auto name = env::read_text(env, "APP_NAME")) session.cookie = cookie_for(*name);
    if (auto v = env::read_text(env, "SESSION_PATH")) session.path = std::move(*v);
    if (auto v = env::read_text(env, "SESSION_DOMAIN")) session.domain = std::move(*v);
    if (auto flag = env::read_bool(env, "SESSION_SECURE_COOKIE")) session.secure = *flag;
    if (auto flag = env::read_bool(env, "SESSION_HTTP_ONLY")) session.http_only = *flag;
    if (auto same_site = env::read_with(env, "SESSION_SAME_SITE", parse_same_site)) session.same_site = *same_site;
    return session;
}

bool Session::secure_for(std::string_view app_url) const noexcept {
    // An explicit secure setting wins over the URL test.
    if (secure) return *secure;
    // URL schemes are case-insensitive: "HTTPS://" is as secure as "https://", and comparing
    // exactly would silently drop Secure from every cookie of such a site.
    constexpr std::string_view kHttps = "https://";
    return str::ascii::istarts_with(app_url, kHttps);
}

// Each attribute is filled only when the cookie leaves it unset. The domain is filled only when
// this session has one, http_only falls back to true, and secure comes from
// config.session_secure().
void Session::apply_cookie_defaults(CookieAttributes& cookie, const Config& config) const {
    if (!cookie.path) cookie.path = path;
    if (!cookie.domain && domain) cookie.domain = domain;
    if (!cookie.secure) cookie.secure = config.session_secure();
    if (!cookie.http_only) cookie.http_only = true;
    if (!cookie.same_site) cookie.same_site = same_site;
}

}  // namespace halvern::config::session
