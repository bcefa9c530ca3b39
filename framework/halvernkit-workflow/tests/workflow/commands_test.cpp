/*
 * Checks the workflow command helpers on their own: splitting name=value attributes, parsing a
 * status name, turning a selection into a store filter, formatting times and picking status
 * colors.
 */
#include <halvern/workflow/commands.hpp>

#include <gtest/gtest.h>

#include <string>

// The value parsers and the filter of the workflow commands; the commands themselves run end to
// end (tests/e2e/workflow_test.cpp).
namespace halvern::workflow::commands {
namespace {

TEST(WorkflowCommandValues, SplitAnAttributeAtItsFirstEquals) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;  ///< none: refused
    };
    // Only the first equals sign splits, so "a==b" gives name "a" and value "=b". Either side may
    // be empty, but text with no equals sign is refused.
    const Case cases[] = {
        {"tenant=a", "tenant", "a"}, {"=x", "", "x"}, {"a==b", "a", "=b"}, {"a=", "a", ""}, {"tenant", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto pair = parse_attribute(c.text);
        if (c.name == nullptr) {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error(), "expected `name=value`");
            continue;
        }
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->first, c.name);
        EXPECT_EQ(pair->second, c.value);
    }
    EXPECT_EQ(parse_status("failed"), Status::failed);
    // Status names must match exactly. Capitals, a leading blank, an unknown name and the empty
    // string all get the same error listing the accepted names.
    for (const char* refused : {"Failed", " failed", "paused", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(parse_status(refused).error(), "expected pending, running, waiting, completed, failed, or cancelled");
    }
}

TEST(WorkflowCommandValues, TheLastValueOfAnAttributeCountsAndTheLimitAloneSelectsNothing) {
    Select select;
    select.limit = 0;
    // A limit on its own doesn't count as a selection; only attributes make it non-empty.
    EXPECT_TRUE(select.is_empty());
    select.attributes = {{"tenant", "1"}, {"region", "eu"}, {"tenant", "2"}};
    EXPECT_FALSE(select.is_empty());
    store::Filter filter = select.filter();
    // Repeated names collapse, with the later value winning: tenant=1 then tenant=2 leaves only
    // tenant=2. The limit of 0 is carried into the filter unchanged.
    EXPECT_EQ(filter.attributes, (Attributes{{"region", "eu"}, {"tenant", "2"}}));
    EXPECT_EQ(filter.limit, 0u);
}

TEST(WorkflowCommandValues, FormatsTimesInUtcAndCutsPruningOffAtTheEarliestInstant) {
    // The 900 ms fraction is dropped rather than rounded, so the printed seconds stay at 06.
    EXPECT_EQ(format_time(Timestamp(std::chrono::seconds(1'767'323'046) + std::chrono::milliseconds(900))),
              "2026-01-02 03:04:06");
    // An argument equal to the largest 32-bit unsigned value yields the earliest timestamp as the
    // cutoff.
    EXPECT_EQ(prune_cutoff(4'294'967'295u), Timestamp::min());
    EXPECT_EQ(status_color(Status::waiting), console::theme::ThemeColor::amber_400);
    EXPECT_EQ(status_color(Status::cancelled), console::theme::ThemeColor::rose_400);
    EXPECT_EQ(entry_status_color(run::EntryStatus::completed), console::theme::ThemeColor::emerald_400);
}

}  // namespace
}  // namespace halvern::workflow::commands
