#pragma once

#include <halvern/cookie/cookie.hpp>
#include <halvern/cookie/header.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cookie encryption for the `web` group: request cookies are decrypted before the rest of the
// pipeline sees them, every `Set-Cookie` of the response is encrypted, and each value is bound to
// its cookie's name, so a value can't be moved to another cookie.
namespace halvern::cookie {

/// `value` encrypted for the cookie `name`: the encrypter's payload of the lowercase hex
/// HMAC-SHA1 of `name` + "v2" under the current key, "|" and the value.
[[nodiscard]] Result<std::string> encrypt_cookie_value(std::string_view name, std::string_view value,
                                                       const crypt::Encrypter& encrypter);
/// The plain value of `encrypted` for the cookie `name`, when it decrypts and carries the name's
/// prefix under one of the encrypter's keys (current first); none otherwise.
[[nodiscard]] std::optional<std::string> decrypt_cookie_value(std::string_view name, std::string_view encrypted,
                                                              const crypt::Encrypter& encrypter);

/// A cookie encrypted ahead of time (the cookie session driver must know the final size): the
/// middleware sends its text instead of encrypting the same value again.
struct Encrypted {
    std::string name;
    std::string value;
    std::string encrypted;

    [[nodiscard]] static Result<Encrypted> make(std::string name, std::string value, const crypt::Encrypter& encrypter);
};

/// The request's queue of cookies to send, in queue order. Copies share the queue; thread-safe.
class QueuedCookies {
public:
    QueuedCookies() : state_(std::make_shared<State>()) {}
    void queue(Cookie cookie) const;
    /// Takes every queued cookie out, leaving the queue empty.
    [[nodiscard]] std::vector<Cookie> take() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<Cookie> cookies;
    };
    std::shared_ptr<State> state_;
};

/// Request cookies a caller that builds requests itself sends unencrypted: a cookie equal to one
/// of these in name and value passes without decryption.
struct PlainCookies {
    std::vector<RequestCookie> cookies;
};

/// The middleware and its configuration: the names whose values stay plain. A copy in the
/// request's extensions tells later layers that cookies are encrypted for the request.
class EncryptCookies final : public http::middleware::pipeline::Middleware {
public:
    /// Every cookie encrypted.
    EncryptCookies() : plain_(std::make_shared<const std::vector<std::string>>()) {}
    /// The configuration that leaves the cookies of `names` plain (names compared exactly).
    [[nodiscard]] static EncryptCookies except(std::vector<std::string> names);

    /// Whether the cookie `name` travels encrypted.
    [[nodiscard]] bool encrypts(std::string_view name) const noexcept;

    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                         http::middleware::pipeline::Next next) const override;

private:
    std::shared_ptr<const std::vector<std::string>> plain_;
};

}  // namespace halvern::cookie
