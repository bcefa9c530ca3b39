/*
 * Tests `describe`, which turns an error into a type name and a text for telemetry. It walks the
 * source chain, including framework errors boxed inside other errors, to find a known kind. It
 * falls back to "_OTHER" and the full text when it finds none.
 */
#include <halvern/error/describe.hpp>
#include <halvern/json/error.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvern::error::describe_test {

// A wrapper error whose only link to the JSON error is its `source()`.
struct Outer {
    std::shared_ptr<const DynError> inner;
    const DynError* source() const noexcept { return inner.get(); }
};

}  // namespace halvern::error::describe_test

// Gives `Outer` a fixed display text, so the tests can show the description doesn't come from the
// outer text.
template <>
struct fmt::formatter<halvern::error::describe_test::Outer> : fmt::formatter<std::string_view> {
    auto format(const halvern::error::describe_test::Outer&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("outer failed", ctx);
    }
};

namespace halvern::error::describe_test {
namespace {

using foundation::telemetry::ErrorDescription;

// The detailed JSON message and any added context are replaced by the fixed name "json" and the
// text "JSON error".
TEST(Describe, JsonErrorsAreNamedJsonWhateverTheirText) {
    json::Error failure(json::ErrorKind::syntax, "expected value");
    EXPECT_EQ(describe(*make_dyn(failure)), ErrorDescription("json", "JSON error"));
    EXPECT_EQ(describe(Error::make(failure).context("reading the manifest")), ErrorDescription("json", "JSON error"));
}

TEST(Describe, FindsADescriptionAlongTheChainAndInsideFrameworkErrors) {
    json::Error failure(json::ErrorKind::eof, "unexpected end");
    auto chained = make_dyn(Outer{make_dyn(failure)});
    EXPECT_EQ(describe(*chained).type, "json");
    // The JSON error is reached through an `Error` that was boxed as the wrapper's source.
    auto boxed = make_dyn(Outer{Error::make(failure).boxed()});
    EXPECT_EQ(describe(*boxed).type, "json");
}

TEST(Describe, UnknownErrorsFallBackToTheirText) {
    EXPECT_EQ(describe(*make_dyn(Message{"disk full"})), ErrorDescription("_OTHER", "disk full"));
    // The fallback keeps the context in front of the cause.
    EXPECT_EQ(describe(Error::msg("disk full").context("saving")), ErrorDescription("_OTHER", "saving: disk full"));
}

}  // namespace
}  // namespace halvern::error::describe_test
