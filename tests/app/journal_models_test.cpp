// The journal's models as JSON, the ownership rule and how a route finds a post.
#include "models/post.hpp"
#include "models/user.hpp"

#include <halvern/json/write.hpp>
#include <halvern/model/route.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using app::models::post::Post;
using app::models::user::User;
using halvern::db::neutral::Timestamp;

// A user with every field set, password hash and remember token included, so the JSON test can
// show both are left out; updated_at carries half a second to exercise the .500 fraction.
User ada() {
    User user;
    user.id = 7;
    user.name = "Ada";
    user.email = "ada@example.org";
    user.password = halvern::hash::PasswordHash("$2y$04$secrethashsecrethashsecrethashsecrethashsecrethashsec");
    user.remember_token = halvern::auth::remember_token::RememberToken(std::string(60, 'r'));
    user.created_at = Timestamp{1'764'320'400, 0};
    user.updated_at = Timestamp{1'764'320'400, 500'000'000};
    return user;
}

// A draft belonging to user 7: no published_at, no cover, author not loaded.
Post draft() {
    Post post;
    post.id = 12;
    post.user_id = 7;
    post.title = "T";
    post.category = "C";
    post.excerpt = "E";
    post.body = "B";
    post.created_at = Timestamp{1'764'320'400, 0};
    post.updated_at = Timestamp{1'764'320'400, 0};
    return post;
}

// Returns the JSON text, or the error's text when to_json fails, so a failure shows in the
// equality message.
std::string json_of(const Post& post) {
    auto json = app::models::post::to_json(post);
    return json ? halvern::json::write(*json) : json.error().to_string();
}

TEST(JournalModels, AUserNeverShowsItsPasswordOrRememberToken) {
    EXPECT_EQ(halvern::json::write(app::models::user::to_json(ada())),
              R"({"id":7,"name":"Ada","email":"ada@example.org","email_verified_at":null,)"
              R"("created_at":"2025-11-28T09:00:00Z","updated_at":"2025-11-28T09:00:00.500Z"})");
}

TEST(JournalModels, APostShowsItsAuthorBetweenUserIdAndTitleOnlyWhenLoaded) {
    Post post = draft();
    constexpr const char* kTail = R"("title":"T","category":"C","excerpt":"E","body":"B","cover":null,"published_at":null,)"
                                  R"("created_at":"2025-11-28T09:00:00Z","updated_at":"2025-11-28T09:00:00Z"})";
    // Without a loaded author the JSON has no author key at all, not a null.
    EXPECT_EQ(json_of(post), std::string(R"({"id":12,"user_id":7,)") + kTail);
    // Once loaded, the author is written in full, in the user's own JSON form, between user_id and
    // title.
    ASSERT_TRUE(post.author.set_loaded({ada()}, "Post::author"));
    post.cover = "/images/lake.jpg";
    post.published_at = Timestamp{1'764'320'400, 0};
    EXPECT_EQ(json_of(post),
              R"({"id":12,"user_id":7,"author":{"id":7,"name":"Ada","email":"ada@example.org","email_verified_at":null,)"
              R"("created_at":"2025-11-28T09:00:00Z","updated_at":"2025-11-28T09:00:00.500Z"},"title":"T","category":"C",)"
              R"("excerpt":"E","body":"B","cover":"/images/lake.jpg","published_at":"2025-11-28T09:00:00Z",)"
              R"("created_at":"2025-11-28T09:00:00Z","updated_at":"2025-11-28T09:00:00Z"})");
}

TEST(JournalModels, OnlyTheWriterOwnsAPost) {
    const User user = ada();
    Post post = draft();
    EXPECT_TRUE(app::models::post::owns(user, post));
    // Ownership compares only post.user_id with user.id, so changing user_id alone revokes it.
    post.user_id = 8;
    EXPECT_FALSE(app::models::post::owns(user, post));
}

TEST(JournalModels, ARouteFindsAPostByItsIdOrAFieldThatCanComeFromAUrl) {
    using halvern::routing::model::RouteParameter;
    struct Case {
        const char* value;
        std::optional<std::string> field;
        int status;  // 0: found a condition
        std::string message;
    };
    // Status 0 means a condition was built. A plain number matches by the key, and a named field
    // like title works too. A non-numeric value such as 12a with no field is a 404. Naming
    // published_at or a field Post doesn't have is a 500 carrying the quoted message.
    const Case cases[] = {
        {"12", std::nullopt, 0, ""},
        {"12", "id", 0, ""},
        {"First light", "title", 0, ""},
        {"12a", std::nullopt, 404, ""},
        {"2026", "published_at", 500,
         "a route can't name `Post`'s `published_at` field, as in `{..:published_at}`"},
        {"x", "slug", 500, "`Post` has no `slug` field for a route to find it by, as `{..:slug}` asks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto condition = halvern::model::route::lookup_condition<Post>(RouteParameter{"post", c.value, c.field});
        if (c.status == 0) {
            EXPECT_TRUE(condition) << condition.error().to_string();
            continue;
        }
        ASSERT_FALSE(condition);
        EXPECT_EQ(condition.error().status(), c.status);
        // starts_with, so only the opening of the error message is pinned.
        EXPECT_TRUE(condition.error().to_string().starts_with(c.message)) << condition.error().to_string();
    }
    // Even a real column, remember_token, can't be used to find a user from a URL: the lookup
    // fails with 500.
    auto token = halvern::model::route::lookup_condition<User>(RouteParameter{"user", "abc", "remember_token"});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().status(), 500);
}

}  // namespace
