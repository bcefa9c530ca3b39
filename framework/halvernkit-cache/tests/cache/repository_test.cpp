/*
 * Tests a repository over the "memory" store. In the store its keys carry the configured "app_"
 * prefix, while trace events name the caller's key. A read of the wrong type fails and leaves the
 * entry, a zero time to live keeps nothing, and a call outside the application throws. The `raw`
 * helper reads the store behind the repository, so it must be given the prefixed key.
 */
#include <halvern/cache/repository.hpp>
#include <halvern/trace/capture.hpp>

#include "support/cache_app.hpp"

#include <gtest/gtest.h>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

config::Config prefixed() {
    config::Config config;
    config.cache.prefix = "app_";
    return config;
}

// Gives an empty string for a field that holds no text, so an event without a key field still
// yields a line.
std::string text(const trace::Value& value) {
    const std::string* found = trace::text_of(value);
    return found == nullptr ? "" : *found;
}

std::vector<std::string> messages(const trace::fakes::Capture& capture) {
    std::vector<std::string> texts;
    for (const auto& event : capture.events("halvern::cache")) {
        // One line per "halvern::cache" event: its message, a space and its `key` field.
        texts.push_back(event.message() + " " + text(event.field("key")));
    }
    return texts;
}

task::Task<Result<std::optional<std::string>>> raw(repository::Repository repository, std::string key) {
    auto operation = repository.store()->get(std::move(key));
    co_return co_await std::move(operation);
}

task::Task<void> write_and_read(repository::Repository repository) {
    auto put = repository.put("k", std::string("text"), 10s);
    EXPECT_TRUE(co_await std::move(put));
    auto got = repository.get<std::string>("k");
    EXPECT_EQ(*co_await std::move(got), "text");
    auto missing = repository.get<std::string>("absent");
    EXPECT_EQ(*co_await std::move(missing), std::nullopt);
    // A zero time to live on an existing key removes the key instead of writing 5.
    auto zero = repository.put("k", 5, 0s);
    EXPECT_TRUE(co_await std::move(zero));
}

TEST(Repository, PrefixesKeysButShowsTheCallersKey) {
    trace::fakes::Capture capture;
    testkit::App app = fakes::cache_app(prefixed());
    auto repository = fakes::store_of(app, "memory");
    app.run(write_and_read(repository));
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"Cache key written k", "Cache hit k",
                                                           "Cache missed absent", "Cache key forgotten k"}));
    // The zero time to live removed the key, under a "cache.remove" span.
    const auto events = capture.events("halvern::cache");
    ASSERT_FALSE(events.empty());
    // The last event's last span entry must hold fields before the value of its first field is
    // compared.
    ASSERT_FALSE(events.back().span_fields.empty());
    ASSERT_FALSE(events.back().span_fields.back().empty());
    EXPECT_EQ(text(events.back().span_fields.back().front().value), "cache.remove");
    // Reading the prefixed key straight from the store shows that the removal reached the store.
    EXPECT_EQ(*app.run(raw(repository, "app_k")), std::nullopt);
}

task::Task<Result<std::optional<std::uint64_t>>> read_string_as_number(repository::Repository repository) {
    auto put = repository.put("n", std::string("seven"), 10s);
    (void)co_await std::move(put);
    auto got = repository.get<std::uint64_t>("n");
    co_return co_await std::move(got);
}

TEST(Repository, AValueOfAnotherTypeFailsTheReadAndStays) {
    testkit::App app = fakes::cache_app(prefixed());
    auto repository = fakes::store_of(app, "memory");
    auto read = app.run(read_string_as_number(repository));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().to_string().starts_with("the cached value of `n` in cache store `memory` can't be read: "))
        << read.error().to_string();
    // The store still holds the value, in its serialized form with quotes.
    EXPECT_EQ(*app.run(raw(repository, "app_n")), "\"seven\"");
}

task::Task<void> zero_ttls(repository::Repository repository) {
    auto add = repository.add("a", 1, 0s);
    // Neither call keeps anything: `add` answers false, and `increment_or_put` answers 4 yet
    // leaves no entry, which `has` confirms.
    EXPECT_FALSE(*co_await std::move(add));
    auto counted = repository.increment_or_put("c", 4, 0s);
    EXPECT_EQ(*co_await std::move(counted), 4);
    auto has = repository.has("c");
    EXPECT_FALSE(*co_await std::move(has));
    auto many = repository.many<int>({});
    EXPECT_TRUE((co_await std::move(many))->empty());
}

TEST(Repository, AZeroTimeToLiveKeepsNothing) {
    trace::fakes::Capture capture;
    testkit::App app = fakes::cache_app();
    app.run(zero_ttls(fakes::store_of(app, "memory")));
    // Only the miss on "c" is logged; the other calls leave no cache event.
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"Cache missed c"}));
}

TEST(Repository, PanicsOutsideTheApplication) {
    testkit::App app = fakes::cache_app();
    auto repository = fakes::store_of(app, "memory");
    // `testkit::run` runs the operation without the application, and the repository throws there.
    EXPECT_THROW(testkit::run(repository.forget("k")), std::exception);
}

}  // namespace
}  // namespace halvern::cache
