#pragma once

#include <string>
#include <string_view>

namespace halvern::auth::remember_token {

/// A user's remember token as its column stores it: the SHA-256 of the token the remember cookie
/// carries (60 letters and digits when made here), as 64 lowercase hexadecimal digits, so the
/// column never holds a token that signs anyone in. It has no JSON form and no printed form, and
/// isn't decoded from route parameters, so it never leaves the server by accident; check a
/// cookie's token with `matches`, which takes constant time.
class RememberToken {
public:
    /// A database column stores the text unchanged: values bind it as text, rows decode it from
    /// text.
    static constexpr bool kFromText = true;
    /// Length of the tokens the session guard makes.
    static constexpr std::size_t kLength = 60;

    RememberToken() = default;
    /// The stored form, as the column holds it.
    explicit RememberToken(std::string text) noexcept : text_(std::move(text)) {}
    /// The stored form of `token`.
    [[nodiscard]] static RememberToken digest_of(std::string_view token);

    [[nodiscard]] const std::string& as_str() const noexcept { return text_; }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }

    /// Whether `token` is the token this stored form was made of, in time independent of where
    /// their digests differ.
    [[nodiscard]] bool matches(std::string_view token) const;

    /// Whether the two stored forms are the same, in constant time.
    friend bool operator==(const RememberToken& a, const RememberToken& b) noexcept;

private:
    std::string text_;
};

}  // namespace halvern::auth::remember_token
