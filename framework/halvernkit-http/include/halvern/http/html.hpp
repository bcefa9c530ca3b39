#pragma once

#include <string>
#include <string_view>
#include <utility>

// Markup that is already HTML.
namespace halvern::http::html {

/// A text holding HTML markup, inserted as it is wherever it goes: whoever makes one vouches that
/// it is safe markup. Neither constructor escapes or checks the text.
class Html {
public:
    /// Takes `text` without copying.
    [[nodiscard]] static Html from_string(std::string text) noexcept { return Html(std::move(text)); }
    /// A copy of `text`.
    [[nodiscard]] static Html from_str(std::string_view text) { return Html(std::string(text)); }

    [[nodiscard]] const std::string& as_str() const noexcept { return text_; }
    [[nodiscard]] std::string into_string() && noexcept { return std::move(text_); }

    friend bool operator==(const Html&, const Html&) = default;

private:
    explicit Html(std::string text) noexcept : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace halvern::http::html
