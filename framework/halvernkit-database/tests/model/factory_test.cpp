/*
 * Tests the password-hash cache in `Factories`. Outside `scoped()`, every `hash_password` call
 * hashes afresh. Inside it, each plain text is hashed once, and that hash is shared by nested
 * scopes and by concurrent tasks until the outermost scope closes and empties the cache. A failed
 * hash isn't cached. `App` installs the shared `Factories` as a built-in with cheap hashing.
 */
#include <halvern/model/factory.hpp>

#include <halvern/config/config.hpp>
#include <halvern/hash.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvern::model::factory {
namespace {

// An application with the factories built-in and cheap password hashing.
struct App {
    // Declared before `app`, so it is already built when `app`'s initializer passes it to `with`;
    // members initialize in declaration order.
    std::shared_ptr<Factories> factories = std::make_shared<Factories>();
    testkit::App app = with(factories);

    static testkit::App with(std::shared_ptr<Factories> factories) {
        testkit::AppParts parts;
        // Four rounds keeps the many bcrypt hashes in these tests fast.
        parts.config.hashing.rounds = 4;
        parts.builtins.insert(std::move(factories));
        return testkit::App(std::move(parts));
    }

    template <class T>
    T run(task::Task<T> work) const {
        return app.run(std::move(work));
    }
};

// On failure the test is marked failed and an empty string comes back, so the caller keeps
// running.
task::Task<std::string> hashed(std::string plain) {
    auto made = co_await hash_password(std::move(plain));
    EXPECT_TRUE(made) << made.error().to_string();
    co_return made ? *made : std::string();
}

task::Task<bool> verified(std::string plain, std::string stored) {
    co_return co_await hash::verify(std::move(plain), hash::PasswordHash(std::move(stored)));
}

// Unscoped hashes of the same text differ, because each is salted, yet both verify, and nothing is
// cached.
task::Task<void> unscoped(std::shared_ptr<Factories> factories) {
    auto first = co_await hashed("secret");
    auto second = co_await hashed("secret");
    EXPECT_NE(first, second);
    EXPECT_TRUE(co_await verified("secret", first));
    EXPECT_TRUE(co_await verified("secret", second));
    EXPECT_EQ(factories->cached(), 0u);
}

TEST(FactoryPasswords, OutsideAScopeEveryCallHashesAfresh) {
    App app;
    app.run(unscoped(app.factories));
}

// Runs inside an outer scope, so the inner scope closing leaves "secret" cached. The count of 3 is
// "secret", "other" and "", so the empty password is cached like any other.
task::Task<std::string> inner(std::shared_ptr<Factories> factories) {
    auto first = co_await scoped(hashed("secret"));
    EXPECT_EQ(co_await hashed("secret"), first);  // the outer scope still holds the cache
    auto other = co_await hashed("other");
    EXPECT_NE(other, first);
    EXPECT_TRUE(co_await verified("other", other));
    auto empty = co_await hashed("");
    EXPECT_EQ(co_await hashed(""), empty);
    EXPECT_TRUE(co_await verified("", empty));
    EXPECT_EQ(factories->cached(), 3u);
    co_return first;
}

// Once the outer scope closes, the cache is empty and `in_scope()` is false. A fresh scope then
// hashes "secret" anew, to a different value that still verifies the same way.
task::Task<void> nested(std::shared_ptr<Factories> factories) {
    auto first = co_await scoped(inner(factories));
    EXPECT_EQ(factories->cached(), 0u);  // emptied when the last scope closed
    EXPECT_FALSE(in_scope());
    EXPECT_TRUE(co_await verified("secret", first));
    EXPECT_NE(co_await scoped(hashed("secret")), first);
}

TEST(FactoryPasswords, InsideAScopeOneHashPerPasswordUntilTheLastScopeCloses) {
    App app;
    app.run(nested(app.factories));
}

// All tasks are spawned before any is joined, so they run at the same time. A join yields a
// variant, and only a held successful `Result` is kept, so a failed task shrinks the list and
// fails the size check.
task::Task<std::vector<std::string>> hash_many(std::string plain, int count) {
    std::vector<task::JoinHandle<Result<std::string>>> pending;
    for (int i = 0; i < count; ++i) pending.push_back(task::spawn(hash_password(plain)));
    std::vector<std::string> out;
    for (auto& handle : pending) {
        auto outcome = co_await handle.join();
        auto* made = std::get_if<Result<std::string>>(&outcome);
        EXPECT_TRUE(made && *made);
        if (made && *made) out.push_back(**made);
    }
    co_return out;
}

// All 8 concurrent callers receive the identical hash, which still verifies.
TEST(FactoryPasswords, ConcurrentCallersShareTheOneComputation) {
    App app;
    auto hashes = app.run(scoped(hash_many("secret", 8)));
    ASSERT_EQ(hashes.size(), 8u);
    for (const auto& hash : hashes) EXPECT_EQ(hash, hashes.front());
    EXPECT_TRUE(app.run(verified("secret", hashes.front())));
}

task::Task<void> fails_twice(std::shared_ptr<Factories> factories) {
    // One byte over `kMaxPasswordBytes`, so hashing fails. The second call asks the cell directly,
    // showing it still computes rather than returning a cached failure.
    std::string too_long(hash::kMaxPasswordBytes + 1, 'x');
    EXPECT_FALSE(co_await hash_password(too_long));
    // The failure wasn't stored: the same cell computes again, and fails again.
    EXPECT_FALSE(co_await factories->password_cell(too_long)->get_or_hash(too_long));
}

TEST(FactoryPasswords, AFailedHashLeavesTheCellEmptyForTheNextCaller) {
    App app;
    app.run(scoped(fails_twice(app.factories)));
}

}  // namespace
}  // namespace halvern::model::factory
