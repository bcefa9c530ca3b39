#pragma once

#include <halvern/console/io_failure.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::console {
class Console;
}

/// Prompts bound to a console. A prompt never waits for an operator who isn't there: with
/// "--no-interaction", a capturing console or no terminal it takes its default or fails. Tests
/// answer prompts through a console's expectation queue; on a terminal the question is drawn on
/// standard error from the runtime's blocking pool.
namespace halvern::console::prompt {

enum class PromptKind : std::uint8_t { text, password, confirmation, choice, multiselect };

/// "Text", "Password", "Confirmation", "Choice", "Multiselect".
[[nodiscard]] std::string_view kind_name(PromptKind kind);

/// A prompt a test expects: the exact question and the kind.
struct ExpectedPrompt {
    std::string question;
    PromptKind kind;
};

/// `ExpectedPrompt { question: "…", kind: Confirmation }`.
[[nodiscard]] std::string debug_form(const ExpectedPrompt& expected);

/// The answer of an expected prompt: yes/no for confirmations, text otherwise.
using Answer = std::variant<bool, std::string, std::vector<std::string>>;

/// A console's test expectations: the expected prompts with their answers, first in first out,
/// and the display texts of the prompts that failed on the console.
struct Expectations {
    std::deque<std::pair<ExpectedPrompt, Answer>> queue;
    std::vector<std::string> failures;

    Expectations& expect_confirm(std::string question, bool answer) {
        queue.emplace_back(ExpectedPrompt{std::move(question), PromptKind::confirmation}, answer);
        return *this;
    }
};

/// Why a prompt gave no answer.
class PromptError {
public:
    enum class Kind : std::uint8_t { cancelled, non_interactive, invalid_choice, invalid_answer, invalid_configuration, io };

    static PromptError cancelled() { return PromptError(Kind::cancelled); }
    static PromptError non_interactive(std::string question);
    static PromptError invalid_answer(std::string question, std::string reason);
    static PromptError io(IoFailure failure);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& question() const noexcept { return question_; }
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const std::optional<IoFailure>& io_failure() const noexcept { return io_; }
    /// "prompt cancelled", "can't ask `{}` without an interactive terminal; …", the I/O text, …
    [[nodiscard]] std::string text() const;

private:
    explicit PromptError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string question_;
    std::string reason_;
    std::optional<IoFailure> io_;
};

/// What every prompt kind shares: its question, whether an empty answer is refused and an
/// optional validator (a refusal text, or nothing for a pass).
struct Settings {
    std::string question;
    bool required = false;
    std::function<std::optional<std::string>(const std::string&)> validator;
};

/// The validation step: "input required" for an empty required answer, else the validator's
/// refusal, else a pass.
[[nodiscard]] std::expected<void, PromptError> validate_answer(const Settings& settings, std::string_view answer);

/// The test path: the first expectation's answer when it has this question and kind (it is then
/// removed), else an `Io` failure naming the prompt and the next expectation.
[[nodiscard]] std::expected<Answer, PromptError> take_expectation(Expectations& expectations, std::string_view question,
                                                                  PromptKind kind);

/// A yes/no question on a console.
class Confirm {
public:
    Confirm(Console& console, std::string question) : console_(&console) { settings_.question = std::move(question); }

    /// Sets the default answer (`with_default`, since `default` is a keyword).
    Confirm& with_default(bool answer) & {
        default_ = answer;
        return *this;
    }
    Confirm&& with_default(bool answer) && { return std::move(with_default(answer)); }

    /// Asks: the answer (yes is true) or why there is none. Takes the prompt's state into the task;
/// the console must outlive the task.
    [[nodiscard]] task::Task<std::expected<bool, PromptError>> interact() &&;

private:
    Console* console_;
    Settings settings_;
    std::optional<bool> default_;
};

}  // namespace halvern::console::prompt

template <>
struct fmt::formatter<halvern::console::prompt::PromptError> : fmt::formatter<std::string_view> {
    auto format(const halvern::console::prompt::PromptError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
