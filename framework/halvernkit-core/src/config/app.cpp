/*
 * Builds the application settings from environment variables and turns names into slugs.
 * `from_env` keeps each field's default when its variable is missing or unreadable. `APP_CIPHER`
 * goes through `parse_cipher`, which gives either a cipher or a problem message. `Environment`
 * keeps one of four known kinds, or any other name as custom text.
 */
#include <halvern/config/app.hpp>

#include <halvern/crypt/error.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

namespace halvern::config::app {
namespace {

// The setting takes a cipher name in any ASCII case; the problem quotes the text as it was set.
std::expected<crypt::Cipher, std::string> parse_cipher(std::string_view text) {
    // The name is lowercased before lookup, so "AES-256-GCM" and "aes-256-gcm" find the same
    // cipher.
    if (auto cipher = crypt::from_name(str::ascii::lower(text))) return *cipher;
    return std::unexpected(fmt::format("{}", crypt::KeyError(crypt::KeyError::UnsupportedCipher{std::string(text)})));
}

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Only the four exact lowercase names map to known kinds. Any other text, an empty one included,
// becomes custom and is kept for `as_str`.
Environment Environment::named(std::string_view name) {
    Environment environment;
    if (name == "local") environment.kind_ = Kind::local;
    else if (name == "testing") environment.kind_ = Kind::testing;
    else if (name == "staging") environment.kind_ = Kind::staging;
    else if (name == "production") environment.kind_ = Kind::production;
    else environment.kind_ = Kind::custom, environment.custom_ = std::string(name);
    return environment;
}

std::string_view Environment::as_str() const noexcept {
    switch (kind_) {
    case Kind::local: return "local";
    case Kind::testing: return "testing";
    case Kind::staging: return "staging";
    case Kind::production: return "production";
    case Kind::custom: return custom_;
    }
    // Reached only with a `kind_` value outside the enum.
    return custom_;
}

App App::from_env(env::Reading& env) {
    App app;
    if (auto name = env::read_text(env, "APP_NAME")) app.name = std::move(*name);
    if (auto environment = env::read_text(env, "APP_ENV")) app.environment = Environment::named(*environment);
    if (auto debug = env::read_bool(env, "APP_DEBUG")) app.debug = *debug;
    if (auto url = env::read_text(env, "APP_URL")) {
        while (url->ends_with('/')) url->pop_back();
        app.url = std::move(*url);
    }
    if (auto key = env::read_text(env, "APP_KEY")) app.key = std::move(*key);
    if (auto keys = env::read_comma_list(env, "APP_PREVIOUS_KEYS")) app.previous_keys = std::move(*keys);
    if (auto cipher = env::read_with(env, "APP_CIPHER", parse_cipher)) app.cipher = *cipher;
    if (auto ignore = env::read_comma_list(env, "APP_SIGNED_URL_IGNORE")) app.signed_url_ignore = std::move(*ignore);
    if (auto base = env::read_path(env, "APP_BASE_PATH")) app.base_path = std::move(*base);
    if (auto cloud = env::read_bool(env, "HALVERN_CLOUD")) app.cloud = *cloud;
    return app;
}

// Lowercases ASCII letters and digits and drops other characters. Runs of '-', '_' and white space
// become one '_', written only between kept characters. '@' becomes "at" with breaks around it.
// "Hello World@Home" gives "hello_world_at_home", and "@x" gives "at_x".
std::string slug(std::string_view name) {
    std::string out;
    bool pending_break = false;
    auto keep = [&](char c) {
        // Because the break is a flag, repeated separators collapse to one. Because it is written
        // only after something was kept, leading and trailing separators vanish.
        if (pending_break && !out.empty()) out += '_';
        pending_break = false;
        out += c;
    };
    for (char c : name) {
        // Every byte of a multi-byte UTF-8 character is dropped without adding a break, so "café"
        // gives "caf".
        if (static_cast<unsigned char>(c) >= 0x80) continue;  // only the ASCII characters count
        if (c == '@') {
            // "_at_" between kept characters: a break, the word, then a break.
            pending_break = true;
            keep('a');
            out += 't';
            pending_break = true;
        } else if (str::ascii::is_alphanumeric(c)) {
            keep(str::ascii::to_lower(c));
        } else if (c == '-' || c == '_' || is_ascii_white_space(c)) {
            pending_break = true;
        }
    }
    return out;
}

}  // namespace halvern::config::app
