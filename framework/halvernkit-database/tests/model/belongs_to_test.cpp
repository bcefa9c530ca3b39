/*
 * Tests of the loaded-relation slots. A `BelongsTo` keeps the first model of a matched list. It
 * fails on an empty match unless its type is optional. Read while unloaded, it panics with a
 * message built from its label, or from its type when it has no label. It writes the related model
 * and its aggregates under keys built by `KeyNaming`, and a model copy gets its own copy of the
 * slot. The helpers build users, write a post as JSON text with the author's keys between
 * `user_id` and `title`, and turn a panic into its message.
 */
#include <halvern/json/write.hpp>
#include <halvern/model/loaded/belongs_to.hpp>
#include <halvern/model/loaded/has_many.hpp>
#include <halvern/model/loaded/has_one.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

// The JSON forms of the test models: a user's id and name; a post's id, user_id, author keys and
// title, in that order.
template <>
struct halvern::json::Convert<halvern::model::fakes::User> {
    // The expected strings below rely on the object keeping keys in insertion order. If it sorted
    // them, the upper-cased `AUTHOR` keys would come before `id`.
    static Expected<Value> to_json(const halvern::model::fakes::User& user) {
        Object out;
        out.insert_or_assign("id", Value(user.id));
        out.insert_or_assign("name", Value(user.name));
        return Value(std::move(out));
    }
};

namespace halvern::model::loaded {
namespace {

using halvern::model::fakes::Post;
using halvern::model::fakes::User;

// Only `id` and `name` are set; every other column keeps its default.
User user(std::int64_t id, std::string name) {
    User out;
    out.id = id;
    out.name = std::move(name);
    return out;
}

// `serialize` inserts the slot's keys into `out` after `user_id` and before `title`. A failed
// serialize returns text starting with "error: ", so a mismatch shows the error itself. With
// `rename` null, keys keep the case given in `KeyNaming`.
std::string post_json(const Post& post, std::string (*rename)(std::string_view) = nullptr) {
    json::Object out;
    out.insert_or_assign("id", json::Value(post.id));
    out.insert_or_assign("user_id", json::Value(post.user_id));
    auto written = post.author.serialize(KeyNaming{"author", rename}, out);
    if (!written) return "error: " + written.error().to_string();
    out.insert_or_assign("title", json::Value(post.title));
    return json::write(json::Value(std::move(out)));
}

// The panic message of `body`, or "no panic".
template <class F>
std::string panic_of(F body) {
    // Only `PanicException` is caught; any other exception propagates and fails the test.
    try {
        body();
    } catch (const PanicException& panic) {
        return panic.what();
    }
    return "no panic";
}

// Two matches in: only the first ("ada") is kept, and `loaded()` reports a list of one. A later
// `set_loaded` replaces it with "cy" rather than adding to it.
TEST(BelongsTo, SetLoadedKeepsTheFirstModelAndReplacesAnEarlierOne) {
    Post post;
    std::vector<User> matched{user(1, "ada"), user(2, "bob")};
    ASSERT_TRUE(post.author.set_loaded(std::move(matched), "Post::author"));
    EXPECT_EQ(post.author.get().name, "ada");
    auto loaded = post.author.loaded();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0]->id, 1);
    ASSERT_TRUE(post.author.set_loaded({user(3, "cy")}, "Post::author"));
    EXPECT_EQ(post.author.get().name, "cy");
}

// A non-optional slot given no match fails with status 500 and stays unloaded, so both
// `is_loaded()` and `loaded()` are false.
TEST(BelongsTo, NoMatchFailsASlotThatCantBeEmpty) {
    Post post;
    auto failed = post.author.set_loaded({}, "Post::author");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "Post::author found no `User`; declare the field `BelongsTo<std::optional<User>>` if it can be empty");
    EXPECT_EQ(failed.error().status(), 500);
    EXPECT_FALSE(post.author.is_loaded());
    EXPECT_FALSE(post.author.loaded());
}

// For the optional slot, an empty match counts as loaded: `get()` is an empty optional and
// `loaded()` an empty list. A later match fills it.
TEST(BelongsTo, AnOptionalSlotTakesNoMatchAsLoaded) {
    BelongsTo<std::optional<User>> slot("Post::author");
    ASSERT_TRUE(slot.set_loaded({}, "Post::author"));
    EXPECT_TRUE(slot.is_loaded());
    EXPECT_FALSE(slot.get());
    ASSERT_TRUE(slot.loaded());
    EXPECT_TRUE(slot.loaded()->empty());
    ASSERT_TRUE(slot.set_loaded({user(4, "di")}, "Post::author"));
    EXPECT_EQ(slot.get()->name, "di");
}

// A labelled slot names its label both in the message and in the `.with(...)` hint. An unlabelled
// one names its full type and leaves the hint as `.with(..)`.
TEST(BelongsTo, ReadingAnUnloadedSlotIsAProgrammingError) {
    Post post;
    EXPECT_EQ(panic_of([&] { (void)post.author.get(); }), "Post::author isn't loaded; add `.with(Post::author)` to the query");
    BelongsTo<User> unlabelled;
    EXPECT_EQ(panic_of([&] { (void)unlabelled.get(); }),
              "this `halvern::model::loaded::BelongsTo<halvern::model::fakes::User>` isn't loaded; add `.with(..)` for its "
              "relation to the query");
}

TEST(LoadedSlots, AnUnlabelledUnloadedSlotIsNamedByItsType) {
    HasOne<User> one;
    HasMany<User> many;
    HasMany<User> labelled("User::posts");
    const std::pair<std::string, std::string> cases[] = {
        {panic_of([&] { (void)one.get(); }),
         "this `halvern::model::loaded::HasOne<halvern::model::fakes::User>` isn't loaded; add `.with(..)` for its relation "
         "to the query"},
        {panic_of([&] { (void)many.get(); }),
         "this `halvern::model::loaded::HasMany<halvern::model::fakes::User>` isn't loaded; add `.with(..)` for its relation "
         "to the query"},
        {panic_of([&] { (void)labelled.get(); }), "User::posts isn't loaded; add `.with(User::posts)` to the query"},
    };
    // Each pair holds what the panic said and what it should have said.
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// Unloaded, the author adds no keys. Once loaded, a count of 0 is still written as `author_count`,
// so zero isn't taken as absent. Setting `exists` adds `author_exists`, and the rename applies to
// each whole key, suffix included.
TEST(BelongsTo, SerializesOnlyWhatIsLoaded) {
    Post post;
    post.id = 9;
    post.user_id = 1;
    post.title = "t";
    EXPECT_EQ(post_json(post), R"({"id":9,"user_id":1,"title":"t"})");
    ASSERT_TRUE(post.author.set_loaded({user(1, "ada")}, "Post::author"));
    post.author.aggregates().count = 0;
    post.author.aggregates().store(aggregate::AggregateKind::sum, "views", db::neutral::value::Value(std::int64_t{12}));
    EXPECT_EQ(post_json(post),
              R"({"id":9,"user_id":1,"author":{"id":1,"name":"ada"},"author_count":0,"author_sum_views":12,"title":"t"})");
    post.author.aggregates().exists = true;
    auto upper = [](std::string_view key) {
        std::string out(key);
        // The cast to unsigned char keeps `toupper` defined for bytes above 127.
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    // Unary `+` turns the captureless lambda into the plain function pointer that `rename` takes.
    EXPECT_EQ(post_json(post, +upper),
              R"({"id":9,"user_id":1,"AUTHOR":{"id":1,"name":"ada"},"AUTHOR_COUNT":0,"AUTHOR_EXISTS":true,)"
              R"("AUTHOR_SUM_VIEWS":12,"title":"t"})");
}

// An optional slot loaded empty writes its key with null rather than leaving the key out.
TEST(BelongsTo, AnOptionalSlotLoadedEmptyWritesNull) {
    BelongsTo<std::optional<User>> slot("Post::author");
    ASSERT_TRUE(slot.set_loaded({}, "Post::author"));
    json::Object out;
    ASSERT_TRUE(slot.serialize(KeyNaming{"author"}, out));
    EXPECT_EQ(json::write(json::Value(std::move(out))), R"({"author":null})");
}

// The copy's model has a different address, the count (2) and the label carry over, and reloading
// the original with "bob" leaves the copy on "ada".
TEST(BelongsTo, ACloneOwnsAnIndependentCopy) {
    Post post;
    ASSERT_TRUE(post.author.set_loaded({user(1, "ada")}, "Post::author"));
    post.author.aggregates().count = 2;
    Post copy = post;
    ASSERT_TRUE(copy.author.is_loaded());
    EXPECT_NE(&copy.author.get(), &post.author.get());
    EXPECT_EQ(copy.author.aggregates().count, 2);
    EXPECT_EQ(copy.author.label(), "Post::author");
    ASSERT_TRUE(post.author.set_loaded({user(2, "bob")}, "Post::author"));
    EXPECT_EQ(copy.author.get().name, "ada");
}

}  // namespace
}  // namespace halvern::model::loaded
