/*
 * Middleware that decrypts request cookies on the way in and encrypts response cookies on the way
 * out. `handle` gets the request's encrypter and rewrites the Cookie header with decrypted values.
 * It then stores itself and a `QueuedCookies` in the request extensions, runs the rest of the
 * pipeline, writes the queued cookies as Set-Cookie headers and encrypts each Set-Cookie whose
 * name isn't excepted. Each plaintext starts with a keyed digest of the cookie's name, so a value
 * decrypts only under the name it was encrypted for. An `Encrypted` left in the response
 * extensions lets one matching cookie reuse an already encrypted value.
 */
#include <halvern/cookie/encrypt_cookies.hpp>

#include <halvern/config/config.hpp>
#include <halvern/cookie/builder.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::cookie {

namespace {

using http::request::Request;
using http::response::Response;

// Hex HMAC-SHA1 under `key` over the name and "v2", closed by '|'; decryption rebuilds it per key
// to check which name a value was made for.
std::string prefix_for(std::string_view name, std::string_view key) {
    std::string prefix = crypt::hmac::to_hex(crypt::hmac::sha1(key, {name, "v2"}));
    prefix += '|';
    return prefix;
}

void decrypt_request_cookies(Request& request, const EncryptCookies& config, const crypt::Encrypter& encrypter) {
    std::vector<RequestCookie> cookies = request_cookies(request.headers());
    if (cookies.empty()) return;
    const PlainCookies* plain = request.extensions().get<PlainCookies>();
    std::string joined;
    for (RequestCookie& cookie : cookies) {
        // A cookie stays as sent when its name is excepted or when it equals a pair listed in the
        // request's `PlainCookies`.
        bool keep_plain = !config.encrypts(cookie.name);
        if (!keep_plain && plain != nullptr) {
            for (const RequestCookie& pair : plain->cookies) keep_plain = keep_plain || pair == cookie;
        }
        if (!keep_plain) {
            auto value = decrypt_cookie_value(cookie.name, cookie.value, encrypter);
            // A value that fails to decrypt or lacks the name's prefix drops the cookie from the
            // header instead of passing the ciphertext on.
            if (!value) continue;
            cookie.value = std::move(*value);
        }
        // Rebuilding through the builder means a pair that can't form header text is skipped
        // rather than joined.
        auto text = header_value(builder::build(std::move(cookie.name), std::move(cookie.value)));
        if (!text) continue;
        if (!joined.empty()) joined += "; ";
        joined += *text;
    }
    // The header goes even when nothing survives, and comes back only as non-empty visible text.
    request.headers().remove("cookie");
    if (!joined.empty() && http::headers::is_visible_text(joined)) request.headers().append("cookie", std::move(joined));
}

// ".example.com" and "example.com" compare equal, and two cookies without a domain match each
// other.
bool same_place(const Cookie& a, const Cookie& b) {
    auto domain = [](const Cookie& cookie) -> std::optional<std::string_view> {
        if (!cookie.attributes.domain) return std::nullopt;
        std::string_view text = *cookie.attributes.domain;
        if (text.starts_with('.')) text.remove_prefix(1);
        return text;
    };
    return a.name == b.name && a.attributes.path == b.attributes.path && domain(a) == domain(b);
}

// A queued cookie replaces any earlier Set-Cookie for the same place and is appended last, while
// unparsable lines stay. The first cookie that can't become a header stops the loop with those
// before it already written.
Result<> write_queued(Response& response, std::vector<Cookie> queued, const config::Config* config) {
    for (Cookie& cookie : queued) {
        if (config != nullptr) apply_defaults(cookie, *config);
        auto text = header_value(cookie);
        if (!text) return std::unexpected(error::Error::msg(fmt::format("the `{}` cookie isn't a valid header", cookie.name)));
        std::vector<std::string> kept;
        for (std::string_view line : response.headers().get_all("set-cookie")) {
            auto parsed = parse_header(line);
            if (!parsed || !same_place(*parsed, cookie)) kept.emplace_back(line);
        }
        response.headers().remove("set-cookie");
        for (std::string& line : kept) response.headers().append("set-cookie", std::move(line));
        response.headers().append("set-cookie", std::move(*text));
    }
    return {};
}

Result<> encrypt_response_cookies(Response& response, const EncryptCookies& config, const crypt::Encrypter& encrypter,
                                  std::optional<Encrypted> ready) {
    std::vector<std::string> lines;
    for (std::string_view line : response.headers().get_all("set-cookie")) lines.emplace_back(line);
    // All Set-Cookie lines are removed and appended again one by one, so an unparsable line is
    // left out.
    if (lines.empty()) return {};
    response.headers().remove("set-cookie");
    for (std::string& line : lines) {
        auto cookie = parse_header(line);
        if (!cookie) {
            // The header would carry the cookie's value into the log: its name goes there instead.
            std::string_view name = std::string_view(line).substr(0, std::min(line.find('='), line.find(';')));
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            trace::message(trace::Level::error, "halvern::cookie", "a cookie that can't be parsed wasn't sent",
                           {{"cookie", std::string(name)}});
            continue;
        }
        if (!config.encrypts(cookie->name)) {
            response.headers().append("set-cookie", std::move(line));
            continue;
        }
        // The ready value serves at most one cookie: after the reset, a second cookie with the
        // same name and value is encrypted afresh.
        if (ready && ready->name == cookie->name && ready->value == cookie->value) {
            cookie->value = std::move(ready->encrypted);
            ready.reset();
        } else {
            auto encrypted = encrypt_cookie_value(cookie->name, cookie->value, encrypter);
            if (!encrypted) return std::unexpected(std::move(encrypted).error());
            cookie->value = std::move(*encrypted);
        }
        auto text = header_value(*cookie);
        if (!text) {
            return std::unexpected(
                error::Error::msg(fmt::format("the encrypted `{}` cookie isn't a valid header", cookie->name)));
        }
        response.headers().append("set-cookie", std::move(*text));
    }
    return {};
}

}  // namespace

Result<std::string> encrypt_cookie_value(std::string_view name, std::string_view value,
                                         const crypt::Encrypter& encrypter) {
    // The plaintext is the prefix for the encrypter's current key followed by the value.
    std::string plain = prefix_for(name, encrypter.key());
    plain += value;
    auto encrypted = encrypter.encrypt_string(plain);
    if (!encrypted) return std::unexpected(error::Error::make(std::move(encrypted).error()));
    return std::move(*encrypted);
}

std::optional<std::string> decrypt_cookie_value(std::string_view name, std::string_view encrypted,
                                                const crypt::Encrypter& encrypter) {
    auto plain = encrypter.decrypt_string(encrypted);
    if (!plain) return std::nullopt;
    // Each listed key's prefix is tried in turn, so a value written under any key in `keys()`
    // still decrypts; the text after the matching prefix is returned.
    for (const std::string& key : encrypter.keys()) {
        std::string prefix = prefix_for(name, key);
        if (plain->starts_with(prefix)) return plain->substr(prefix.size());
    }
    return std::nullopt;
}

Result<Encrypted> Encrypted::make(std::string name, std::string value, const crypt::Encrypter& encrypter) {
    auto encrypted = encrypt_cookie_value(name, value, encrypter);
    if (!encrypted) return std::unexpected(std::move(encrypted).error());
    // The plain name and value are kept so the response pass can tell which cookie the ciphertext
    // belongs to.
    return Encrypted{std::move(name), std::move(value), std::move(*encrypted)};
}

void QueuedCookies::queue(Cookie cookie) const {
    std::lock_guard lock(state_->mutex);
    state_->cookies.push_back(std::move(cookie));
}

std::vector<Cookie> QueuedCookies::take() const {
    std::lock_guard lock(state_->mutex);
    // Leaves the list empty, so a second `take` returns nothing until more is queued.
    return std::exchange(state_->cookies, {});
}

EncryptCookies EncryptCookies::except(std::vector<std::string> names) {
    EncryptCookies config;
    // The excepted names sit behind a shared pointer to const, so copies placed in extensions
    // share one list.
    config.plain_ = std::make_shared<const std::vector<std::string>>(std::move(names));
    return config;
}

bool EncryptCookies::encrypts(std::string_view name) const noexcept {
    for (const std::string& plain : *plain_) {
        if (plain == name) return false;
    }
    return true;
}

task::Task<Result<Response>> EncryptCookies::handle(Request request, http::middleware::pipeline::Next next) const {
    auto encrypter = request.encrypter();
    if (!encrypter) co_return std::unexpected(std::move(encrypter).error());
    decrypt_request_cookies(request, *this, *encrypter);
    request.extensions().insert(*this);
    QueuedCookies queued;
    request.extensions().insert(queued);
    // Taken before the request is moved into `next`.
    std::shared_ptr<const config::Config> config = request.config();

    Response response = co_await std::move(next).run(std::move(request));

    // Queued cookies are written first so the encryption pass below encrypts them along with the
    // handler's own.
    if (auto written = write_queued(response, queued.take(), config.get()); !written) {
        co_return std::unexpected(std::move(written).error());
    }
    std::optional<Encrypted> ready = response.extensions().remove<Encrypted>();
    if (auto encrypted = encrypt_response_cookies(response, *this, *encrypter, std::move(ready)); !encrypted) {
        co_return std::unexpected(std::move(encrypted).error());
    }
    co_return response;
}

}  // namespace halvern::cookie
