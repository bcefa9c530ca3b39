#pragma once

#include <fmt/format.h>

#include <string>
#include <system_error>

namespace halvern::console {

/// What a broken-pipe failure carries when the console's output has gone away.
struct OutputClosed {};

/// An I/O failure of the console: a kind (`std::errc`) and its text, possibly carrying
/// `OutputClosed`. Writes, signal traps and prompts fail with it.
class IoFailure {
public:
    /// An unspecified failure (for containers that need a default).
    IoFailure() : IoFailure(std::errc::io_error, "an I/O operation failed") {}
    IoFailure(std::errc kind, std::string text) : code_(std::make_error_code(kind)), text_(std::move(text)) {}
    /// A failure as the operating system reported it (its text is the code's message).
    explicit IoFailure(std::error_code code) : code_(code), text_(code.message()) {}
    /// A broken pipe that carries `OutputClosed`.
    static IoFailure output_closed();

    [[nodiscard]] std::error_code code() const noexcept { return code_; }
    [[nodiscard]] bool is(std::errc kind) const noexcept { return code_ == std::make_error_code(kind); }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    /// The inner `OutputClosed`, when this failure carries one.
    [[nodiscard]] const OutputClosed* output_closed_inner() const noexcept {
        return carries_output_closed_ ? &kOutputClosed : nullptr;
    }

private:
    static constexpr OutputClosed kOutputClosed{};
    std::error_code code_;
    std::string text_;
    bool carries_output_closed_ = false;
};

void format_debug(std::string& out, const OutputClosed&);
void format_debug(std::string& out, const IoFailure& failure);

}  // namespace halvern::console

template <>
struct fmt::formatter<halvern::console::OutputClosed> : fmt::formatter<std::string_view> {
    auto format(const halvern::console::OutputClosed&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("the console's output was closed", ctx);
    }
};

template <>
struct fmt::formatter<halvern::console::IoFailure> : fmt::formatter<std::string_view> {
    auto format(const halvern::console::IoFailure& failure, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(failure.text(), ctx);
    }
};
