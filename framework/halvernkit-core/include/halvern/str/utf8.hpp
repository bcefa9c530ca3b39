#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// Reading and checking UTF-8 text, strictly: overlong forms, surrogates and values past U+10FFFF
// are ill-formed.
namespace halvern::str::utf8 {

/// One code point read from UTF-8 text: its value, where it starts and the bytes it took. An
/// ill-formed stretch reads as U+FFFD with `well_formed` false: the longest start of a
/// well-formed sequence found there, or else one byte, so each such stretch is one replacement
/// character and reading always moves forward.
struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
    bool well_formed;
};

/// The code point that starts at byte `at` of `text` (`at` < `text.size()`).
[[nodiscard]] CodePoint decode(std::string_view text, std::size_t at) noexcept;

/// Whether the whole text is well-formed UTF-8.
[[nodiscard]] bool is_valid(std::string_view text) noexcept;

/// The code points of a text in order, each as `decode` reads it, for a range-for loop:
/// `for (const utf8::CodePoint c : utf8::code_points(text))`. Holds a view: the text must
/// outlive the range and its iterators.
class CodePoints {
public:
    class Iterator {
    public:
        using value_type = CodePoint;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(std::string_view text) noexcept : text_(text) { read(0); }

        [[nodiscard]] CodePoint operator*() const noexcept { return current_; }
        [[nodiscard]] const CodePoint* operator->() const noexcept { return &current_; }
        Iterator& operator++() noexcept {
            read(current_.offset + current_.length);
            return *this;
        }
        Iterator operator++(int) noexcept {
            Iterator before = *this;
            ++*this;
            return before;
        }
        [[nodiscard]] bool operator==(std::default_sentinel_t) const noexcept {
            return current_.offset >= text_.size();
        }
        [[nodiscard]] bool operator==(const Iterator& other) const noexcept {
            return text_.data() == other.text_.data() && current_.offset == other.current_.offset;
        }

    private:
        void read(std::size_t at) noexcept {
            if (at >= text_.size()) {
                current_ = CodePoint{U'\uFFFD', text_.size(), 0, false};
            } else if (const auto byte = static_cast<unsigned char>(text_[at]); byte < 0x80) {
                current_ = CodePoint{byte, at, 1, true};  // ASCII without the call
            } else {
                current_ = decode(text_, at);
            }
        }

        std::string_view text_;
        CodePoint current_{U'\uFFFD', 0, 0, false};
    };

    explicit CodePoints(std::string_view text) noexcept : text_(text) {}
    [[nodiscard]] Iterator begin() const noexcept { return Iterator(text_); }
    [[nodiscard]] std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::string_view text_;
};

/// `CodePoints` of `text`.
[[nodiscard]] inline CodePoints code_points(std::string_view text) noexcept { return CodePoints(text); }

}  // namespace halvern::str::utf8
