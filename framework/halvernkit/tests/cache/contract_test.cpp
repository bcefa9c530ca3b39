/*
 * Runs one scripted sequence of cache operations, kContract, against every store implementation
 * and expects the same text answers from each. Each Step moves the fake clock of a
 * fakes::CacheDatabase, splits its call into words, and has operation_of dispatch them to the
 * matching CacheStore method. shown turns the result into text. The discard store may answer
 * differently, and a step gives its alternative answer when it does. Steps depend on earlier ones,
 * such as expiry after clock moves and lock ownership, so their order matters.
 */
#include <halvern/cache/failover.hpp>
#include <halvern/cache/lazy.hpp>
#include <halvern/cache/memory.hpp>

#include "support/cache/cache_database.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <sstream>

namespace halvern::cache {
namespace {

using namespace std::chrono_literals;

// One step of the contract: the clock moves by `advance`, then the operation runs with its
// arguments (words; "-" is no expected value), and its answer as text is compared. `discard` is
// the discard store's answer where it differs.
struct Step {
    std::chrono::seconds advance;
    std::string call;
    std::string answer;
    std::string discard = "";
};

// clang-format off
const Step kContract[] = {
    {0s, "get a", "none"},
    {0s, "put a 1 10", "ok"},
    {0s, "get a", "1", "none"},
    {0s, "add a 2 10", "false"},
    {10s, "get a", "none"},                       // expired at exactly +ttl
    {0s, "add a 2 10", "true", "false"},
    {0s, "increment a 5", "7", "none"},
    {0s, "increment missing 1", "none"},
    {0s, "increment_or_put c 5 10", "5"},
    {0s, "increment_or_put c -7 10", "-2", "-7"},
    {0s, "put_if_current a 7 8 10", "true", "false"},
    {0s, "put_if_current a 7 9 10", "false"},
    {0s, "put_if_current n - x 10", "true"},
    {0s, "put_if_current n - y 10", "false", "true"},
    {0s, "touch a 20", "true", "false"},
    {0s, "touch missing 20", "false"},
    {0s, "many a zz a", "[8,none,8]", "[none,none,none]"},
    {0s, "many", "[]"},
    {0s, "put_many p=1 q=2 p=3 10", "ok"},
    {0s, "many p q", "[3,2]", "[none,none]"},
    {10s, "get a", "8", "none"},                  // touched to +20
    {0s, "get p", "none"},
    {0s, "forget a", "true", "false"},
    {0s, "forget a", "false"},
    {0s, "put s abc 10", "ok"},
    {0s, "increment s 1", "error: the cached value of `s` isn't an integer", "none"},
    {0s, "acquire L o1 10", "true"},
    {0s, "acquire L o2 10", "false", "true"},
    {0s, "acquire L o1 10", "false", "true"},
    {0s, "owner L", "o1", "none"},
    {0s, "release L o2", "false", "true"},
    {0s, "refresh L o2 10", "false", "true"},
    {0s, "refresh L o1 30", "true"},
    {0s, "put L entry 60", "ok"},
    {0s, "flush", "ok"},
    {0s, "get s", "none"},
    {0s, "owner L", "o1", "none"},               // a flush keeps the locks
    {30s, "owner L", "none"},
    {0s, "acquire L o2 10", "true"},              // an expired lock is taken over
    {0s, "release L o1", "false", "true"},        // and its old owner can't release it
    {0s, "put L entry 60", "ok"},
    {0s, "force L", "ok"},
    {0s, "owner L", "none"},
    {0s, "get L", "entry", "none"},              // the entry under the lock's key stays
    {0s, "release L o2", "false", "true"},
    {0s, "prune", "true", "false"},
};
// clang-format on

std::vector<std::string> words(const std::string& call) {
    // Splits on whitespace, so words can't contain spaces.
    std::istringstream in(call);
    std::vector<std::string> parts;
    for (std::string word; in >> word;) parts.push_back(word);
    return parts;
}

// Renders every result type as one line of text. Failures become "error: " plus the message, void
// becomes "ok", and absent optionals become "none". Any other type is treated as a list of
// optional strings and rendered as "[a,none,b]".
template <class T>
std::string shown(const Result<T>& answer) {
    if (!answer) return "error: " + answer.error().to_string();
    if constexpr (std::is_void_v<T>) {
        return "ok";
    } else if constexpr (std::is_same_v<T, bool>) {
        return *answer ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return std::to_string(*answer);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return *answer ? std::to_string(**answer) : "none";
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return answer->value_or("none");
    } else {
        std::vector<std::string> items;
        for (const auto& item : *answer) items.push_back(item.value_or("none"));
        return fmt::format("[{}]", fmt::join(items, ","));
    }
}

template <class T>
task::Task<std::string> shown_after(task::Task<Result<T>> operation) {
    auto answer = co_await std::move(operation);
    co_return shown(answer);
}

task::Task<std::string> unknown(std::string op) { co_return "unknown operation " + op; }

// Each operation's awaitable is built in a statement of its own.
task::Task<std::string> operation_of(store::CacheStore& store, const std::vector<std::string>& w) {
    const std::string& op = w[0];
    // Reads the word at `at` as whole seconds; std::stoll throws on a word that isn't a number.
    auto ttl = [&](std::size_t at) { return std::chrono::seconds(std::stoll(w[at])); };
    if (op == "get") return shown_after(store.get(w[1]));
    if (op == "put") return shown_after(store.put(w[1], w[2], ttl(3)));
    if (op == "add") return shown_after(store.add(w[1], w[2], ttl(3)));
    if (op == "increment") return shown_after(store.increment(w[1], std::stoll(w[2])));
    if (op == "increment_or_put") return shown_after(store.increment_or_put(w[1], std::stoll(w[2]), ttl(3)));
    if (op == "put_if_current") {
        std::optional<std::string> expected;
        // "-" means no value is expected, so the put succeeds only when the key is absent. For
        // example, "n - x" succeeds on an empty n, and the next "n - y" fails because n now holds
        // x.
        if (w[2] != "-") expected = w[2];
        return shown_after(store.put_if_current(w[1], expected, w[3], ttl(4)));
    }
    if (op == "touch") return shown_after(store.touch(w[1], ttl(2)));
    if (op == "many") return shown_after(store.many(std::vector<std::string>(w.begin() + 1, w.end())));
    if (op == "put_many") {
        std::vector<store::Pair> pairs;
        // The last word is the TTL, so the loop stops before it. "p=1 q=2 p=3 10" gives three
        // pairs, the later p wins, and "many p q" then answers [3,2].
        for (std::size_t at = 1; at + 1 < w.size(); ++at) {
            auto equals = w[at].find('=');
            pairs.emplace_back(w[at].substr(0, equals), w[at].substr(equals + 1));
        }
        return shown_after(store.put_many(std::move(pairs), ttl(w.size() - 1)));
    }
    if (op == "forget") return shown_after(store.forget(w[1]));
    if (op == "flush") return shown_after(store.flush());
    if (op == "prune") return shown_after(store.prune());
    if (op == "acquire") return shown_after(store.acquire_lock(w[1], w[2], ttl(3)));
    if (op == "release") return shown_after(store.release_lock(w[1], w[2]));
    if (op == "force") return shown_after(store.force_release_lock(w[1]));
    if (op == "refresh") return shown_after(store.refresh_lock(w[1], w[2], ttl(3)));
    if (op == "owner") return shown_after(store.lock_owner(w[1]));
    // An unknown operation answers with text instead of failing, so a typo in the contract shows
    // up as a mismatched answer.
    return unknown(op);
}

// Parameters are owned by the coroutine frame, so the store and the words stay alive until the
// awaited operation finishes.
task::Task<std::string> perform(std::shared_ptr<store::CacheStore> store, std::vector<std::string> w) {
    auto operation = operation_of(*store, w);
    co_return co_await std::move(operation);
}

// Serves as the lazy store's driver factory; each call yields a fresh memory store.
task::Task<Result<std::shared_ptr<store::CacheStore>>> new_memory_store() {
    co_return std::make_shared<memory::MemoryStore>();
}

using MakeStore = std::function<std::shared_ptr<store::CacheStore>(const fakes::CacheDatabase&)>;

struct Subject {
    std::string name;
    // Passed to the CacheDatabase; the two database subjects differ only in this value.
    std::uint8_t precision;
    MakeStore make;
};

class StoreContract : public ::testing::TestWithParam<Subject> {};

TEST_P(StoreContract, AnswersEveryOperationAsTheContractSays) {
    const Subject& subject = GetParam();
    fakes::CacheDatabase app(subject.precision);
    auto store = subject.make(app);
    for (const Step& step : kContract) {
        SCOPED_TRACE(step.call);
        app.move_by(step.advance);
        // The discard store's answer replaces the expected one only when the step gives one;
        // otherwise all stores must agree.
        const std::string expected = subject.name == "discard" && !step.discard.empty() ? step.discard : step.answer;
        EXPECT_EQ(app.run(perform(store, words(step.call))), expected);
    }
}

// Memory, discard and failover ignore the database. The lazy store is handed the database's
// services and a factory that builds a memory store. Failover wraps a single memory store. Each
// test is named after its subject.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoreContract,
    ::testing::Values(
        Subject{"memory", 6, [](const fakes::CacheDatabase&) { return std::make_shared<memory::MemoryStore>(); }},
        Subject{"discard", 6, [](const fakes::CacheDatabase&) { return std::make_shared<store::DiscardStore>(); }},
        Subject{"database_precision_0", 0, [](const fakes::CacheDatabase& app) { return app.store(); }},
        Subject{"database_precision_3", 3, [](const fakes::CacheDatabase& app) { return app.store(); }},
        Subject{"lazy_over_memory", 6,
                [](const fakes::CacheDatabase& app) -> std::shared_ptr<store::CacheStore> {
                    return std::make_shared<lazy::LazyStore>(
                        drivers::StoreRequest{"lazy", config::cache::CacheDriver{config::cache::MemoryStore{}}},
                        std::make_shared<const drivers::DriverFactory>(
                            [](container::services::Builder, drivers::StoreRequest) { return new_memory_store(); }),
                        app.services());
                }},
        Subject{"failover_over_memory", 6,
                [](const fakes::CacheDatabase&) -> std::shared_ptr<store::CacheStore> {
                    return std::make_shared<failover::FailoverStore>(
                        "failover", std::vector<std::pair<std::string, std::shared_ptr<store::CacheStore>>>{
                                        {"memory", std::make_shared<memory::MemoryStore>()}});
                }}),
    [](const ::testing::TestParamInfo<Subject>& info) { return info.param.name; });

}  // namespace
}  // namespace halvern::cache
