#pragma once

#include <string>
#include <string_view>

namespace halvern::auth::remember_token {

/// A user's remember token as its column stores it (60 letters and digits when made here). It
/// has no JSON form and no printed form, and isn't decoded from route parameters, so it never
/// leaves the server by accident; compare it with `matches`, which takes constant time.
class RememberToken {
public:
    /// A database column stores the token text unchanged: values bind it as text, rows decode it
    /// from text.
    static constexpr bool kFromText = true;
    /// Length of the tokens the session guard makes.
    static constexpr std::size_t kLength = 60;

    RememberToken() = default;
    explicit RememberToken(std::string text) noexcept : text_(std::move(text)) {}
    [[nodiscard]] const std::string& as_str() const noexcept { return text_; }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }

    /// Whether `token` is this token, in time independent of where they differ.
    [[nodiscard]] bool matches(std::string_view token) const noexcept;

    friend bool operator==(const RememberToken& a, const RememberToken& b) noexcept { return a.matches(b.text_); }

private:
    std::string text_;
};

}  // namespace halvern::auth::remember_token
