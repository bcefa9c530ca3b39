/*
 * Tests for panic::catch_call and the Panic error type. catch_call runs a callable and returns
 * either its value or an error holding the exception that was thrown. When a halvern::panic is
 * thrown, a captured record keeps its message and location, and Panic::into_error takes that
 * record to build a 500 error whose text names the raise site. Tests capture stderr to show that
 * panics caught inside a boundary print nothing, while the installed hook prints panics thrown
 * outside one. is_catching tells whether a boundary is active, and nested calls must leave the
 * outer mark in place.
 */
#include <halvern/errors/location.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/panic.hpp>

#include "support/context/test_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace halvern::errors::panic_test {
namespace {

using panic::catch_call;
using panic::Panic;
using panic::PanicLocation;

// Builds the expected location for this file at the given line and column, in the form the panic's
// text uses.
std::string here(unsigned line, unsigned column) {
    return location_string(std::source_location::current().file_name(), line, column);
}

TEST(CatchCall, TurnsAPanicIntoAnErrorWithItsLocationAndNoOutput) {
    std::source_location raised;
    testing::internal::CaptureStderr();
    // The lambda is declared to return int but never returns, because halvern::panic throws, so
    // catch_call yields the error.
    auto result = catch_call([&]() -> int {
        raised = std::source_location::current();
        halvern::panic("the ledger is unbalanced", raised);
    });
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(printed, "");

    error::Error e = Panic::into_error(result.error());
    EXPECT_EQ(e.to_string(), fmt::format("panic at {}: the ledger is unbalanced", here(raised.line(), raised.column())));
    EXPECT_TRUE(e.to_string().starts_with("panic at halvernkit-core/tests/errors/panic_test.cpp:"));
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.type(), "halvern::errors::panic::Panic");
    // The raise site lives only in the message, not in the error's own location, and outside debug
    // mode no backtrace is kept.
    EXPECT_FALSE(e.location());
    EXPECT_EQ(e.backtrace(), nullptr);
    EXPECT_FALSE(panic::take_captured()) << "the conversion takes the record";
}

TEST(CatchCall, ReturnsTheValueWhenNothingPanics) {
    auto result = catch_call([] { return 7; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
    // A void callable gives a result that is only checked for success.
    auto nothing = catch_call([] {});
    EXPECT_TRUE(nothing);
}

TEST(CatchCall, PayloadsWithoutTextSayItPanicked) {
    // An int carries no text, so the fallback message is used; the status is still 500.
    auto result = catch_call([] { throw 42; });
    ASSERT_FALSE(result);
    error::Error e = panic::payload_error(result.error());
    EXPECT_EQ(e.to_string(), "panic: it panicked");
    EXPECT_EQ(e.status(), 500);
}

TEST(CatchCall, StandardExceptionsGiveTheirText) {
    auto result = catch_call([] { throw std::out_of_range("slot 9 of 4"); });
    ASSERT_FALSE(result);
    EXPECT_EQ(panic::payload_message(result.error()), "slot 9 of 4");
    // No halvern::panic was raised, so the text has the plain "panic: " prefix with no location.
    EXPECT_EQ(Panic::into_error(result.error()).to_string(), "panic: slot 9 of 4");
}

TEST(CatchCall, DoesNotLendAnEarlierPanicsLocation) {
    // The first panic is caught without conversion and leaves its record behind.
    auto first = catch_call([] { halvern::panic("first"); });
    ASSERT_FALSE(first);
    auto second = catch_call([] { throw std::runtime_error("second"); });
    ASSERT_FALSE(second);
    // The record left by the first panic must not be attached to this unrelated exception, and
    // take_captured finds nothing afterwards.
    error::Error e = Panic::into_error(second.error());
    EXPECT_EQ(e.to_string(), "panic: second");
    EXPECT_FALSE(panic::take_captured());
}

TEST(CatchCall, KeepsTheRaiseSitesBacktraceOnlyInDebugMode) {
    // Only in debug mode is the raise site's backtrace kept on the converted error; the error
    // still gets no location of its own.
    auto loud = testkit::in_debug_mode([] { return catch_call([] { halvern::panic("loud"); }); });
    ASSERT_FALSE(loud);
    error::Error e = Panic::into_error(loud.error());
    ASSERT_NE(e.backtrace(), nullptr);
    EXPECT_FALSE(e.backtrace()->empty());
    EXPECT_FALSE(e.location());
}

TEST(CatchCall, NestedBoundariesKeepTheOuterMark) {
    EXPECT_FALSE(panic::is_catching());
    auto outer = catch_call([] {
        EXPECT_TRUE(panic::is_catching());
        auto inner = catch_call([] { halvern::panic("inner"); });
        EXPECT_FALSE(inner);
        // The inner boundary has ended with its panic caught, yet is_catching stays true because
        // the outer boundary is still active.
        EXPECT_TRUE(panic::is_catching());
    });
    EXPECT_TRUE(outer);
    EXPECT_FALSE(panic::is_catching());
}

TEST(CatchCall, InsideABoundaryAPlainCatchStillTakesThePanicsLocation) {
    testing::internal::CaptureStderr();
    std::source_location raised;
    auto outer = catch_call([&] {
        const bool catching = panic::is_catching();
        // The outer catching state is passed in; the test expects the inner panic's location to be
        // taken and nothing to be printed.
        auto inner = catch_call(
            [&] {
                raised = std::source_location::current();
                halvern::panic("inner", raised);
            },
            catching);
        ASSERT_FALSE(inner);
        EXPECT_EQ(Panic::into_error(inner.error()).to_string(),
                  fmt::format("panic at {}: inner", here(raised.line(), raised.column())));
        EXPECT_TRUE(panic::is_catching());
        // With the flag passed, a normal return still gives back the value 7.
        EXPECT_EQ(catch_call([] { return 7; }, catching), 7);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(outer);
    EXPECT_FALSE(panic::is_catching());
}

TEST(PanicHook, PrintsPanicsOutsideBoundariesOnceAndKeepsTheRecord) {
    panic::install_hook();
    // A second install must not add a second print: the message below appears once.
    panic::install_hook();
    testing::internal::CaptureStderr();
    std::source_location raised;
    try {
        raised = std::source_location::current();
        halvern::panic("nobody catches this", raised);
    } catch (const PanicException&) {
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, fmt::format("panicked at {}:{}:{}: nobody catches this\n", raised.file_name(), raised.line(),
                                   raised.column()));
    // The hook leaves the record in place, so take_captured still returns the message and the
    // raise line.
    auto record = panic::take_captured();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, "nobody catches this");
    EXPECT_EQ(record->location.line, raised.line());
}

TEST(Panic, DisplaysWithAndWithoutLocation) {
    // The file lies under source_root followed by framework/, and the display shortens it to the
    // part from halvernkit-http on.
    std::string file = fmt::format("{}framework/halvernkit-http/src/kernel.cpp", source_root());
    Panic located{"boom", PanicLocation{file, 12, 5}};
    EXPECT_EQ(fmt::format("{}", located), "panic at halvernkit-http/src/kernel.cpp:12:5: boom");
    EXPECT_EQ(fmt::format("{}", Panic{"boom", std::nullopt}), "panic: boom");
    // A path outside the source root is printed as given, followed by line and column.
    EXPECT_EQ(fmt::format("{}", PanicLocation{"C:\\x\\y.cpp", 1, 2}), "C:\\x\\y.cpp:1:2");
}

TEST(Panic, DebugFormNamesItsFields) {
    error::Error e = error::Error::make(Panic{"boom", PanicLocation{"a.cpp", 3, 4}});
    std::string debug;
    e.cause().debug(debug);
    // The optional location shows as Some(...) when present and as None when absent.
    EXPECT_EQ(debug, "Panic { message: \"boom\", location: Some(PanicLocation { file: \"a.cpp\", line: 3, column: 4 }) }");
    // debug appends to the buffer, so the buffer is cleared before it is reused.
    debug.clear();
    error::Error::make(Panic{"x", std::nullopt}).cause().debug(debug);
    EXPECT_EQ(debug, "Panic { message: \"x\", location: None }");
}

}  // namespace
}  // namespace halvern::errors::panic_test
