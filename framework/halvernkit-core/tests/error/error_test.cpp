/*
 * Tests the framework `Error`: its display and chain text, context order, HTTP status from an
 * explicit value or the status registry, boxing and unboxing, copy-on-modify records, source
 * locations and backtraces. It also tests debug formatting and the helpers that shorten paths and
 * quote text. `Link` builds source chains of any length, and `Invalid` is registered with a status
 * so the registry lookup can be tested.
 */
#include <halvern/error/source_frames.hpp>
#include <halvern/error/error.hpp>
#include <halvern/errors/location.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/panic.hpp>

#include "support/context/test_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvern::error_test {

using error::DynError;
using error::Error;

/// A test cause with a fixed text and an optional next link.
struct Link {
    std::string text;
    std::shared_ptr<const DynError> next;
    // A null `next` ends the chain.
    const DynError* source() const noexcept { return next.get(); }
};

/// A cause type that the status registry maps to 422.
struct Invalid {};

}  // namespace halvern::error_test

template <>
struct fmt::formatter<halvern::error_test::Link> : fmt::formatter<std::string_view> {
    auto format(const halvern::error_test::Link& link, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(link.text, ctx);
    }
};
template <>
struct fmt::formatter<halvern::error_test::Invalid> : fmt::formatter<std::string_view> {
    auto format(const halvern::error_test::Invalid&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("invalid input", ctx);
    }
};

// Registers `Invalid` so that errors caused by it resolve to 422 when no explicit status is set.
HALVERN_ERROR_STATUS(halvern::error_test::Invalid, 422)

namespace halvern::error_test {
namespace {

// Boxes a `Link` as a dynamic error, for use as another error's source.
std::shared_ptr<const DynError> link(std::string text, std::shared_ptr<const DynError> next = nullptr) {
    return error::make_dyn(Link{std::move(text), std::move(next)});
}

TEST(Error, MessageDisplaysItsTextWithStatus500) {
    Error e = Error::msg("disk full");
    EXPECT_EQ(fmt::format("{}", e), "disk full");
    EXPECT_EQ(fmt::format("{:#}", e), "disk full");
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.own_status(), 500);
    EXPECT_EQ(e.type(), "halvern::error::Message");
}

// Everything else lives in a shared record, so the handle itself stays one pointer.
TEST(Error, IsOnePointerWide) { static_assert(sizeof(Error) == sizeof(void*)); }

TEST(Error, ContextComesBeforeTheCauseInBothForms) {
    Error e = Error::make(Link{"B", nullptr}).context("A");
    EXPECT_EQ(e.to_string(), "A: B");
    EXPECT_EQ(e.to_chain_string(), "A: B");
}

TEST(Error, LaterContextIsTheOutermost) {
    Error e = Error::msg("cause").context("inner").context("outer");
    EXPECT_EQ(e.to_string(), "outer: inner: cause");
}

// `to_string` shows only the top text. The chain form appends sources but skips "no such file",
// because the text already shown ends with it, and it then appends "deeper".
TEST(Error, ChainTextSkipsSourcesAnOuterTextQuotes) {
    // "read config: no such file" already quotes its source; "deeper" is quoted by nobody.
    auto deeper = link("deeper");
    auto quoted = link("no such file", deeper);
    Error e = Error::make(Link{"read config: no such file", quoted});
    EXPECT_EQ(e.to_string(), "read config: no such file");
    EXPECT_EQ(e.to_chain_string(), "read config: no such file: deeper");
    // The `{:#}` form is the chain text with the context in front.
    EXPECT_EQ(fmt::format("{:#}", e.context("boot")), "boot: read config: no such file: deeper");
}

TEST(Error, ChainTextSkipsASourceEqualToTheTextSoFar) {
    Error e = Error::make(Link{"same", link("same", link("other"))});
    // The middle "same" is dropped because it equals what has been written so far; "other" is
    // still appended.
    EXPECT_EQ(e.to_chain_string(), "same: other");
}

TEST(Error, SourcesInMessageMakesTheAlternateFormPlain) {
    Error e = Error::make(Link{"outer", link("inner")});
    EXPECT_EQ(e.to_chain_string(), "outer: inner");
    // Once marked, the chain form stops after the top text, so the plain and alternate forms
    // match.
    e.mark_sources_in_message();
    EXPECT_EQ(e.to_chain_string(), "outer");
    EXPECT_EQ(fmt::format("{:#}", e), fmt::format("{}", e));
}

TEST(Error, WithStatusWithoutMessageShowsTheStatusTitle) {
    struct Case {
        std::uint16_t status;
        const char* text;
    };
    for (Case c : {Case{404, "Not Found"}, Case{419, "Page Expired"}, Case{413, "Content Too Large"},
                   Case{422, "Unprocessable Content"}, Case{500, "Server Error"}, Case{299, "Error"}}) {
        SCOPED_TRACE(c.status);
        Error e = Error::with_status(c.status);
        EXPECT_EQ(e.to_string(), c.text);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.type(), "halvern::error::HttpError");
        ASSERT_NE(e.find_cause<error::HttpError>(), nullptr);
    }
    // An explicit message replaces the title.
    EXPECT_EQ(Error::with_status(403, "No entry.").to_string(), "No entry.");
}

TEST(Error, WithStatusRefusesNumbersOutsideTheRange) {
    // Values from 100 to 999 are accepted, as the last two checks show; each value listed here
    // must panic with the exact message.
    for (int status : {99, 1000, 0, -1, 65636}) {
        SCOPED_TRACE(status);
        try {
            (void)Error::with_status(status);
            ADD_FAILURE() << "no panic";
        } catch (const PanicException& e) {
            EXPECT_EQ(e.message(), fmt::format("`{}` isn't an HTTP status code", status));
        }
    }
    EXPECT_EQ(Error::with_status(100).status(), 100);
    EXPECT_EQ(Error::with_status(999).status(), 999);
}

TEST(Error, WithoutStatusOrMapperIs500) {
    Error e = Error::make(Link{"plain", nullptr});
    EXPECT_EQ(e.own_status(), std::nullopt);
    EXPECT_EQ(e.status(), 500);
    // With no status of its own and none from the registry, `status()` still gives 500, while
    // `source_status` reports nothing found.
    EXPECT_EQ(Error::source_status(e), std::nullopt);
}

TEST(Error, StatusRegistryRecognisesTheCauseOrASource) {
    EXPECT_EQ(Error::make(Invalid{}).status(), 422);
    Error wrapped = Error::make(Link{"outer", error::make_dyn(Invalid{})});
    EXPECT_EQ(wrapped.status(), 422);
    // `source_status` also reports which cause decided the status.
    auto decision = Error::source_status(wrapped);
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->decided_by->is<Invalid>());
    // A framework error held as another error's cause is looked into.
    Error boxed = Error::make(Link{"outer", Error::make(Invalid{}).boxed()});
    EXPECT_EQ(boxed.status(), 422);
    // An explicit status wins over the registry.
    EXPECT_EQ(Error::make_with_status(409, Invalid{}).status(), 409);
}

TEST(Error, FromBoxedReturnsAFrameworkErrorUnchanged) {
    // The error is made in debug mode so it carries a backtrace that can be compared after the
    // round trip.
    Error original = testkit::in_debug_mode([] { return Error::msg("kept"); });
    // The type name passed in is ignored when the box already holds a framework `Error`: the same
    // record comes back, with its location and backtrace.
    Error back = Error::from_boxed(original.boxed(), "ignored::Type");
    EXPECT_EQ(back.type(), "halvern::error::Message");
    ASSERT_TRUE(back.location());
    EXPECT_EQ(back.location()->line(), original.location()->line());
    EXPECT_EQ(back.backtrace(), original.backtrace());
    EXPECT_NE(back.backtrace(), nullptr);
}

TEST(Error, FromBoxedWrapsAForeignErrorWithTheGivenType) {
    // A foreign error takes the given type name, but it has no location or backtrace.
    Error e = Error::from_boxed(link("foreign"), "vendor::Failure");
    EXPECT_EQ(e.type(), "vendor::Failure");
    EXPECT_EQ(e.to_string(), "foreign");
    EXPECT_FALSE(e.location());
    EXPECT_EQ(e.backtrace(), nullptr);
    EXPECT_NE(e.find_cause<Link>(), nullptr);
}

TEST(Error, BoxedShowsTheErrorAndHandsItBack) {
    Error inner = Error::make(Link{"inner", link("root")}).context("ctx");
    auto boxed = inner.boxed();
    // The box shows the text with context but not the source, and `source()` skips the `Link` to
    // reach "root".
    EXPECT_EQ(boxed->to_string(), "ctx: inner");
    ASSERT_NE(boxed->source(), nullptr);
    EXPECT_EQ(boxed->source()->to_string(), "root");
    // The box hands back the framework error, and it can also be viewed as the `Link` it wraps.
    ASSERT_NE(boxed->as<Error>(), nullptr);
    EXPECT_EQ(boxed->as<Error>()->to_string(), "ctx: inner");
    EXPECT_NE(boxed->as<Link>(), nullptr);
}

TEST(Error, ModifiersCopyASharedRecord) {
    Error original = Error::msg("base");
    Error copy = original;
    // Changing the copy must not change the original, because both started out sharing one record.
    copy.context("more").with_header("retry-after", "5").without_location();
    EXPECT_EQ(original.to_string(), "base");
    EXPECT_TRUE(original.location());
    EXPECT_FALSE(original.headers());
    EXPECT_EQ(copy.to_string(), "more: base");
    ASSERT_TRUE(copy.headers());
    EXPECT_EQ(copy.headers()->at(0).second, "5");
}

TEST(Error, RecordsTheCallersLocation) {
    // Plus one because the error is made on the next line.
    unsigned line = __LINE__ + 1;
    Error e = Error::msg("here");
    ASSERT_TRUE(e.location());
    EXPECT_EQ(e.location()->line(), line);
    EXPECT_EQ(errors::location_string(*e.location()),
              fmt::format("halvernkit-core/tests/error/error_test.cpp:{}:{}", line, e.location()->column()));
    // `at` replaces the recorded location with the one given, which is on this same line.
    Error moved = Error::msg("x").at(std::source_location::current());
    EXPECT_EQ(moved.location()->line(), static_cast<unsigned>(__LINE__ - 1));
}

TEST(Error, CapturesABacktraceOnlyInDebugMode) {
    EXPECT_EQ(Error::msg("quiet").backtrace(), nullptr);
    Error loud = testkit::in_debug_mode([] { return Error::msg("loud"); });
    ASSERT_NE(loud.backtrace(), nullptr);
    EXPECT_FALSE(loud.backtrace()->empty());
    // Changing the location with `at` drops the backtrace.
    EXPECT_EQ(Error(loud).at(std::source_location::current()).backtrace(), nullptr);
}

// Kept out of line so that the capture has a caller frame at the test's line.
[[gnu::noinline]] error::Backtrace capture_here() { return error::Backtrace::capture(); }

TEST(Backtrace, NamesTheSourceFilesAndLinesOfItsFrames) {
    const unsigned line = __LINE__ + 1;
    error::Backtrace trace = capture_here();
    std::vector<error::SourceFrame> frames = error::source_frames(trace);
    // Among them this test's line that called the capturing function.
    ASSERT_FALSE(frames.empty()) << trace.to_string();
    auto caller = std::find_if(frames.begin(), frames.end(), [&](const error::SourceFrame& frame) {
        return frame.file.ends_with("tests/error/error_test.cpp") && frame.line == line;
    });
    EXPECT_NE(caller, frames.end()) << frames[0].file << ":" << frames[0].line;
    // An empty backtrace gives no frames.
    EXPECT_TRUE(error::source_frames(error::Backtrace()).empty());
}

// `find_cause` finds the direct cause and its immediate source, but not a source two links down.
// `is` checks only the direct cause.
TEST(Error, FindCauseLooksOneLevelDeep) {
    Error one = Error::make(Link{"outer", error::make_dyn(Invalid{})});
    EXPECT_NE(one.find_cause<Invalid>(), nullptr);
    Error two = Error::make(Link{"outer", link("middle", error::make_dyn(Invalid{}))});
    EXPECT_EQ(two.find_cause<Invalid>(), nullptr);
    EXPECT_TRUE(one.is<Link>());
    EXPECT_FALSE(one.is<Invalid>());
}

// Quotes inside the text are escaped, and the context is listed apart from the error.
TEST(Error, DebugFormListsStatusTypeContextErrorAndLocation) {
    Error e = Error::msg("say \"hi\"").context("ctx").without_location();
    EXPECT_EQ(fmt::format("{:?}", e),
              "Error { status: 500, type: \"halvern::error::Message\", context: [Message(\"ctx\")], "
              "error: Message(\"say \\\"hi\\\"\"), location: None }");
    EXPECT_EQ(fmt::format("{:?}", Error::with_status(404).without_location()),
              "Error { status: 404, type: \"halvern::error::HttpError\", context: [], "
              "error: HttpError(\"Not Found\"), location: None }");
}

TEST(Error, IoErrorHasNoStatusOfItsOwn) {
    // Only the registry or an explicit status could give such an error a status.
    Error e = Error::from_io_error(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.own_status(), std::nullopt);
    EXPECT_EQ(e.to_string(), "No such file or directory");
    EXPECT_EQ(e.type(), "halvern::error::IoError");
}

TEST(Error, ResultCarriesTheError) {
    Result<int> failed = std::unexpected(Error::msg("no"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no");
    // `Result<void>` stays within two pointers.
    static_assert(sizeof(Result<void>) <= 2 * sizeof(void*));
}

struct ShortPathCase {
    const char* path;
    const char* shortened;
};

TEST(ShortPath, CutsPathsBelowTheSourceRoot) {
    for (ShortPathCase c : {
             // The root prefix and a following "framework/" are cut, and leading "../" and "./"
             // segments are skipped. Paths that only look like the root, such as "/treetop/", stay
             // whole, as do paths outside the root and Windows paths.
             ShortPathCase{"/tree/framework/halvernkit-core/src/a.cpp", "halvernkit-core/src/a.cpp"},
             ShortPathCase{"/tree/src/main.cpp", "src/main.cpp"},
             ShortPathCase{"../framework/halvernkit-core/src/a.cpp", "halvernkit-core/src/a.cpp"},
             ShortPathCase{".././../src/main.cpp", "src/main.cpp"},
             ShortPathCase{"/usr/include/c++/12/bits/x.h", "/usr/include/c++/12/bits/x.h"},
             ShortPathCase{"/treetop/src/main.cpp", "/treetop/src/main.cpp"},
             ShortPathCase{"C:\\tree\\framework\\a.cpp", "C:\\tree\\framework\\a.cpp"},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errors::short_path(c.path, "/tree/"), c.shortened);
    }
}

TEST(ShortPath, LocationStringJoinsFileLineAndColumn) {
    std::string file = fmt::format("{}framework/halvernkit-http/src/router.cpp", errors::source_root());
    EXPECT_EQ(errors::location_string(file, 12, 7), "halvernkit-http/src/router.cpp:12:7");
    // A path outside the source root is kept whole.
    EXPECT_EQ(errors::location_string("C:\\a\\b.cpp", 1, 2), "C:\\a\\b.cpp:1:2");
}

TEST(ErrorText, DebugQuotingEscapesEachKindAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text, kept: é", R"("plain text, kept: é")"},
        {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
        {std::string("a\nb\rc\td\0e", 9), R"("a\nb\rc\td\0e")"},
        {"\x01x\x1f\x7f", R"("\u{1}x\u{1f}\u{7f}")"},
    };
    for (const Case& c : cases) {
        // The quoted text is appended after what `out` already holds; nothing is overwritten.
        std::string out = "before ";
        error::append_debug_quoted(out, c.text);
        EXPECT_EQ(out, "before " + c.quoted) << c.quoted;
    }
}

}  // namespace
}  // namespace halvern::error_test
