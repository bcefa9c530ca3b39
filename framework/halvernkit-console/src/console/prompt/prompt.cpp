/*
 * Implements confirmation prompts and shared prompt errors. Confirm::interact hands its settings
 * to confirm, which records the question and calls ask. ask takes the fallback when interaction is
 * disabled, the next scripted expectation when the console has a queue, the terminal answer via a
 * blocking worker when interactive, and otherwise the fallback. Answers from the fallback or an
 * expectation are checked by validate_answer as "yes" or "no". Failures while expectations are in
 * use are added to the queue's failure list.
 */
#include "console/prompt/terminal_confirm.hpp"

#include <halvern/console/console.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/blocking.hpp>

#include <unistd.h>

#include <exception>

namespace halvern::console::prompt {

// Names used in the debug form of expectations and in messages about unexpected prompts.
std::string_view kind_name(PromptKind kind) {
    switch (kind) {
        case PromptKind::text: return "Text";
        case PromptKind::password: return "Password";
        case PromptKind::confirmation: return "Confirmation";
        case PromptKind::choice: return "Choice";
        case PromptKind::multiselect: break;
    }
    return "Multiselect";
}

// Produces a debug-style text with the question quoted, used in the unexpected-prompt message.
std::string debug_form(const ExpectedPrompt& expected) {
    std::string out = "ExpectedPrompt { question: ";
    error::append_debug_quoted(out, expected.question);
    out += ", kind: ";
    out += kind_name(expected.kind);
    out += " }";
    return out;
}

PromptError PromptError::non_interactive(std::string question) {
    PromptError error(Kind::non_interactive);
    error.question_ = std::move(question);
    return error;
}

PromptError PromptError::invalid_answer(std::string question, std::string reason) {
    PromptError error(Kind::invalid_answer);
    error.question_ = std::move(question);
    error.reason_ = std::move(reason);
    return error;
}

PromptError PromptError::io(IoFailure failure) {
    PromptError error(Kind::io);
    error.io_ = std::move(failure);
    return error;
}

// The io kind gives the wrapped failure's text, or an empty string when none was set.
std::string PromptError::text() const {
    switch (kind_) {
        case Kind::cancelled: return "prompt cancelled";
        case Kind::non_interactive:
            return fmt::format("can't ask `{}` without an interactive terminal; supply a default or command-line input",
                               question_);
        case Kind::invalid_choice: return fmt::format("invalid choice for `{}`: {}", question_, reason_);
        case Kind::invalid_answer: return fmt::format("invalid answer for `{}`: {}", question_, reason_);
        case Kind::invalid_configuration: return fmt::format("invalid prompt `{}`: {}", question_, reason_);
        case Kind::io: break;
    }
    return io_ ? io_->text() : std::string();
}

// A required prompt rejects an empty answer. The validator gets a copy of the answer, and any
// reason it returns becomes an invalid_answer error.
std::expected<void, PromptError> validate_answer(const Settings& settings, std::string_view answer) {
    if (settings.required && answer.empty()) return std::unexpected(PromptError::invalid_answer(settings.question, "input required"));
    if (settings.validator) {
        if (auto refusal = settings.validator(std::string(answer))) {
            return std::unexpected(PromptError::invalid_answer(settings.question, *refusal));
        }
    }
    return {};
}

// Only the front of the queue is consulted, so expectations must arrive in order. Question and
// kind must both match, or nothing is consumed and an io error names the prompt and the next
// expectation.
std::expected<Answer, PromptError> take_expectation(Expectations& expectations, std::string_view question, PromptKind kind) {
    if (!expectations.queue.empty()) {
        const auto& [expected, answer] = expectations.queue.front();
        if (expected.question == question && expected.kind == kind) {
            Answer taken = answer;
            expectations.queue.pop_front();
            return taken;
        }
    }
    std::string quoted;
    error::append_debug_quoted(quoted, question);
    const std::string next =
        expectations.queue.empty() ? "None" : fmt::format("Some({})", debug_form(expectations.queue.front().first));
    return std::unexpected(PromptError::io(IoFailure(
        std::errc::io_error, fmt::format("unexpected prompt {} ({}); next expectation: {}", quoted, kind_name(kind), next))));
}

namespace {

// The terminal part of a confirmation, on the blocking pool (which carries the caller's
// context). A refused answer would be shown as a warning and asked again; a confirmation's
// answers always pass.
std::expected<bool, PromptError> ask_blocking(const Settings& settings, std::optional<bool> initial) {
    // With no fallback the terminal's initial choice is false.
    auto answer = detail::confirm_on_terminal(settings.question, initial.value_or(false));
    // A failure without an io error is reported as cancellation.
    if (!answer) return std::unexpected(answer.error() ? PromptError::io(*answer.error()) : PromptError::cancelled());
    return *answer;
}

task::Task<std::expected<bool, PromptError>> ask_terminal(Console& console, const Settings& settings, std::optional<bool> initial) {
    // A newline owed on the console is written to stderr before asking, and the flag is cleared
    // first; a failed write ends with an io error built from errno.
    if (console.owes_newline()) {
        console.set_owes_newline(false);
        if (::write(STDERR_FILENO, "\n", 1) != 1) {
            co_return std::unexpected(PromptError::io(IoFailure(std::error_code(errno, std::generic_category()))));
        }
    }
    // Starts as cancelled and is replaced by the worker's outcome.
    std::expected<bool, PromptError> outcome = std::unexpected(PromptError::cancelled());
    std::string worker_failure;
    try {
        // Named first: g++ 12 destroys a capturing lambda that is a temporary of a `co_await` twice.
        auto work = [settings, initial] { return ask_blocking(settings, initial); };
        // Any exception thrown while waiting on the worker is caught below and turned into an io
        // error with its message.
        outcome = co_await task::spawn_blocking(std::move(work));
    } catch (const PanicException& panic) {
        worker_failure = panic.message();
    } catch (const std::exception& exception) {
        worker_failure = exception.what();
    } catch (...) {
        worker_failure = "it panicked";
    }
    if (!worker_failure.empty()) {
        co_return std::unexpected(PromptError::io(IoFailure(std::errc::io_error, "prompt worker failed: " + worker_failure)));
    }
    // A newline is owed only after the terminal returned an answer.
    console.set_owes_newline(outcome.has_value());
    co_return outcome;
}

task::Task<std::expected<bool, PromptError>> ask(Console& console, const Settings& settings, std::optional<bool> fallback) {
    std::optional<bool> candidate;
    // The order of checks matters: disabled interaction wins over expectations, and expectations
    // win over a real terminal.
    if (console.no_interaction()) {
        candidate = fallback;
    } else if (auto* expectations = console.expectations()) {
        auto answer = take_expectation(*expectations, settings.question, PromptKind::confirmation);
        if (!answer) co_return std::unexpected(std::move(answer).error());
        // The scripted answer for a confirmation must hold a bool; std::get throws
        // bad_variant_access otherwise.
        candidate = std::get<bool>(*answer);
    } else if (console.is_interactive()) {
        // Terminal answers are returned directly, without validate_answer.
        co_return co_await ask_terminal(console, settings, fallback);
    } else {
        candidate = fallback;
    }
    // No answer and no fallback gives a non_interactive error naming the question.
    if (!candidate) co_return std::unexpected(PromptError::non_interactive(settings.question));
    if (auto valid = validate_answer(settings, *candidate ? "yes" : "no"); !valid) co_return std::unexpected(valid.error());
    co_return *candidate;
}

// Takes the prompt's state by value, so the task doesn't depend on the prompt object.
task::Task<std::expected<bool, PromptError>> confirm(Console& console, Settings settings, std::optional<bool> fallback) {
    console.record_asked(settings.question);
    auto outcome = co_await ask(console, settings, fallback);
    // Failures are recorded only while scripted expectations are in use and interaction isn't
    // disabled.
    if (!outcome && !console.no_interaction() && console.expectations() != nullptr) {
        console.expectations()->failures.push_back(outcome.error().text());
    }
    co_return outcome;
}

}  // namespace

// Rvalue-qualified: the prompt's settings are moved into the task, so this Confirm shouldn't be
// used afterwards.
task::Task<std::expected<bool, PromptError>> Confirm::interact() && {
    return confirm(*console_, std::move(settings_), default_);
}

}  // namespace halvern::console::prompt
