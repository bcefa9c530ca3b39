// The journal's pure rules: reading time, when a saved post is published, the studio's rows and
// the sign-in limit's key.
#include "http/handlers/posts.hpp"
#include "http/handlers/sessions.hpp"
#include "http/handlers/studio.hpp"

#include <halvern/json/write.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using app::http::handlers::posts::reading_minutes;
using halvern::db::neutral::Timestamp;

// Joins count copies of "word" with the separator only between them; count 0 gives an empty
// string, and words(3) gives "word word word".
std::string words(std::size_t count, const std::string& separator = " ") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : separator) + "word";
    return text;
}

TEST(JournalReadingTime, CountsWordsAtUnicodeWhiteSpaceInStepsOf220) {
    struct Case {
        const char* name;
        std::string body;
        std::uint64_t minutes;
    };
    // Minutes are the word count divided by 220 rounded up, with a floor of 1: 220 words give 1,
    // 221 give 2, 441 give 3, and an empty or blank body still gives 1. Characters that don't
    // separate words, such as a zero-width space or é, glue all 221 copies into one word, so the
    // result drops to 1.
    const Case cases[] = {
        {"empty", "", 1},
        {"blank", " \t\n\u00A0 ", 1},
        {"one word", "word", 1},
        {"220 words", words(220), 1},
        {"221 words", words(221), 2},
        {"440 words", words(440), 2},
        {"441 words", words(441), 3},
        {"tabs, line breaks and runs of blanks", "  " + words(221, " \t\r\n  ") + "\n", 2},
        {"no-break spaces separate", words(221, "\u00A0"), 2},
        {"ideographic and thin spaces separate", words(221, "\u3000\u2009"), 2},
        {"a zero-width space joins", words(221, "\u200B"), 1},
        {"vertical tabs and form feeds separate", words(221, "\v\f"), 2},
        {"next-line and line separators separate", words(221, "\u0085\u2028"), 2},
        {"letters past ASCII join", words(221, "\u00E9"), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(reading_minutes(c.body), c.minutes) << c.name;
}

TEST(JournalStudio, PublishingKeepsTheFirstInstantAndADraftHasNone) {
    using app::http::handlers::studio::publication;
    // Timestamps are seconds and nanoseconds. later is passed as now in every case, so publishing
    // a draft takes later, while an already published post keeps first.
    const Timestamp first{1'764'320'400, 0};
    const Timestamp later{1'764'400'000, 0};
    struct Case {
        const char* name;
        bool published;
        std::optional<Timestamp> before;
        std::optional<Timestamp> after;
    };
    const Case cases[] = {
        {"a draft saved again", false, std::nullopt, std::nullopt},
        {"published now", true, std::nullopt, later},
        {"saved again while published", true, first, first},
        {"unpublished", false, first, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(publication(c.published, c.before, later), c.after) << c.name;
}

TEST(JournalStudio, ARowHoldsIdTitleCategoryAndItsTwoInstants) {
    app::models::post::Post post;
    post.id = 3;
    post.title = "T";
    post.category = "C";
    post.excerpt = "never shown";
    post.body = "never shown";
    // A 250,000,000-nanosecond part is written as .250, one group of three digits. Excerpt and
    // body are set only to show that the row leaves them out.
    post.updated_at = Timestamp{1'764'320'400, 250'000'000};
    EXPECT_EQ(halvern::json::write(app::http::handlers::studio::studio_row(post)),
              R"({"id":3,"title":"T","category":"C","published_at":null,"updated_at":"2025-11-28T09:00:00.250Z"})");
}

TEST(JournalPosts, ASummaryHoldsTheAuthorsNameAndTheReadingTime) {
    app::models::post::Post post;
    post.id = 1;
    post.title = "T";
    post.excerpt = "E";
    post.category = "C";
    // 221 words make the summary's minutes 2, one past the 220-word step.
    post.body = words(221);
    post.published_at = Timestamp{1'764'320'400, 0};
    app::models::user::User author;
    author.name = "Marrowvale Editors";
    // The author is set as loaded so the summary can write its name as a plain string.
    ASSERT_TRUE(post.author.set_loaded({author}, "Post::author"));
    EXPECT_EQ(halvern::json::write(app::http::handlers::posts::PostSummary::from(post).to_json()),
              R"({"id":1,"title":"T","excerpt":"E","category":"C","cover":null,"author":"Marrowvale Editors",)"
              R"("published_at":"2025-11-28T09:00:00Z","minutes":2})");
}

TEST(JournalSignIn, TheLimitCountsPerAddressAndClient) {
    // The key joins the "login:" prefix, the address and the client IP with a vertical bar.
    EXPECT_EQ(app::http::handlers::sessions::limit_key("ann@example.com", "127.0.0.1"), "login:ann@example.com|127.0.0.1");
}

}  // namespace
