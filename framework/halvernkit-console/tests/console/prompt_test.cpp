/*
 * Tests the confirmation prompt away from a terminal. It covers the non-interaction default, a
 * capturing console's refusal to ask, scripted answers queued in Expectations, and the texts of
 * prompt errors. Expectations are shared with the console through a shared pointer, so each test
 * can inspect the queue and the recorded failures after a prompt.
 */
#include <halvern/console/prompt.hpp>

#include <halvern/console/console.hpp>
#include <halvern/error/error.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace halvern::console::prompt {
namespace {

constexpr const char* kQuestion = "Are you sure you want to run this command?";

// Sets a default only when one is given, then runs the prompt's coroutine to completion.
std::expected<bool, PromptError> ask(Console& console, std::optional<bool> fallback) {
    Confirm confirm(console, kQuestion);
    if (fallback) confirm.with_default(*fallback);
    return testkit::run(std::move(confirm).interact());
}

TEST(Confirmation, NoInteractionTakesTheDefault) {
    auto console = Console::capturing();
    console.set_no_interaction();
    auto expectations = std::make_shared<Expectations>();
    expectations->expect_confirm(kQuestion, false);
    console.set_expectations(expectations);
    // With no interaction the default answers, and the queued expectation, which says false, is
    // not consumed.
    EXPECT_EQ(ask(console, true), true);
    EXPECT_EQ(expectations->queue.size(), 1u);  // untouched
    // Without a default the prompt refuses, with a message naming the question.
    const auto refused = ask(console, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "can't ask `Are you sure you want to run this command?` without an interactive terminal; supply a default "
              "or command-line input");
    EXPECT_TRUE(expectations->failures.empty());
    // Both questions are recorded as asked, and neither wrote any output.
    EXPECT_EQ(console.asked(), (std::vector<std::string>{kQuestion, kQuestion}));
    const auto [out, err] = std::move(console).into_output();
    EXPECT_EQ(out + err, "");
}

// A capturing console without expectations acts as non-interactive: a default answers, and no
// default gives non_interactive.
TEST(Confirmation, ACapturingConsoleNeverAsks) {
    auto console = Console::capturing();
    EXPECT_EQ(ask(console, false), false);
    EXPECT_EQ(ask(console, std::nullopt).error().kind(), PromptError::Kind::non_interactive);
}

// Expectations are consumed front first and override each prompt's default.
TEST(Confirmation, ExpectationsAnswerInOrder) {
    auto console = Console::capturing();
    auto expectations = std::make_shared<Expectations>();
    expectations->expect_confirm(kQuestion, true).expect_confirm("Cancel the run?", false);
    console.set_expectations(expectations);
    EXPECT_EQ(ask(console, false), true);
    EXPECT_EQ(testkit::run(Confirm(console, "Cancel the run?").with_default(true).interact()), false);
    EXPECT_TRUE(expectations->queue.empty());
    EXPECT_TRUE(expectations->failures.empty());
}

// A text expectation meeting a confirmation fails with kind io. The expectation stays queued, and
// the same text is appended to failures.
TEST(Confirmation, AMismatchedExpectationStaysAndFails) {
    auto console = Console::capturing();
    auto expectations = std::make_shared<Expectations>();
    expectations->queue.emplace_back(ExpectedPrompt{kQuestion, PromptKind::text}, std::string("yes"));
    console.set_expectations(expectations);
    const auto failed = ask(console, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), PromptError::Kind::io);
    const std::string text =
        "unexpected prompt \"Are you sure you want to run this command?\" (Confirmation); next expectation: "
        "Some(ExpectedPrompt { question: \"Are you sure you want to run this command?\", kind: Text })";
    EXPECT_EQ(failed.error().text(), text);
    EXPECT_EQ(expectations->queue.size(), 1u);
    EXPECT_EQ(expectations->failures, std::vector<std::string>{text});
    expectations->queue.clear();
    // With the queue empty, the message ends with None.
    EXPECT_TRUE(ask(console, true).error().text().ends_with("next expectation: None"));
}

// find_cause recovers the PromptError from a general error. A required answer refuses empty input,
// while an optional one accepts it.
TEST(Confirmation, ErrorsDisplayTheirTexts) {
    EXPECT_EQ(PromptError::cancelled().text(), "prompt cancelled");
    EXPECT_EQ(PromptError::invalid_answer("q", "input required").text(), "invalid answer for `q`: input required");
    EXPECT_EQ(error::Error::make(PromptError::cancelled()).find_cause<PromptError>()->kind(), PromptError::Kind::cancelled);
    Settings required{"name", true, nullptr};
    EXPECT_EQ(validate_answer(required, "").error().text(), "invalid answer for `name`: input required");
    EXPECT_TRUE(validate_answer(Settings{"q", false, nullptr}, ""));
}

}  // namespace
}  // namespace halvern::console::prompt
