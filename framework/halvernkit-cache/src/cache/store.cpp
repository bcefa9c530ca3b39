/*
 * Holds the shared helpers for cache stores and the default behaviour of ItemStore and
 * DiscardStore. incremented parses and adds for stores that keep counters as text, and
 * expiry_after turns a TTL into an absolute expiry time. ItemStore builds increment_or_put, touch,
 * many and put_many from its own get, put, add and increment, awaiting each call before the next.
 * DiscardStore keeps nothing, so its reads miss and its puts succeed without effect.
 */
#include <halvern/cache/store.hpp>

#include <charconv>
#include <limits>

namespace halvern::cache::store {

// Errors made here carry status 500 and an UnusableValue cause, which is how is_unusable tells
// them apart from other store errors.
error::Error unusable(std::string text, std::source_location location) {
    return error::Error::make_with_status(500, UnusableValue{std::move(text)}, location);
}

bool is_unusable(const error::Error& error) noexcept { return error.find_cause<UnusableValue>() != nullptr; }

// Examples: "41" + 1 gives 42, and "+7" + 1 gives 8. "", "4x", " 4" and "+-4" are refused as not
// integers, and "9223372036854775807" + 1 is refused as overflowing. Both refusals are unusable
// errors.
Result<std::int64_t> incremented(std::string_view key, std::string_view value, std::int64_t amount) {
    std::string_view digits = value;
    // from_chars takes a leading "-" but no "+"; a "+" followed by a sign is refused below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t current = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), current);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (value.starts_with('+') && digits.starts_with('-'))) {
        return std::unexpected(unusable(fmt::format("the cached value of `{}` isn't an integer", key)));
    }
    std::int64_t sum = 0;
    if (__builtin_add_overflow(current, amount, &sum)) {
        return std::unexpected(unusable(fmt::format("incrementing the cached value of `{}` overflows", key)));
    }
    return sum;
}

// Counts now in nanoseconds since the epoch and adds the TTL's count to it. A negative TTL, or a
// sum past the range of Rep, gives none.
std::optional<std::chrono::system_clock::time_point> expiry_after(std::chrono::system_clock::time_point now,
                                                                  Ttl ttl) noexcept {
    using Rep = std::chrono::system_clock::duration::rep;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    Rep sum = 0;
    if (ttl.count() < 0 || __builtin_add_overflow(since, ttl.count(), &sum)) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(sum)));
}

// Up to three rounds: increment an existing value; if the key is absent, try to add amount as
// text; if add loses because another writer created the key first, go round and increment that
// value. For an absent key, amount 5 and no other writer, increment gives none, add succeeds and 5
// is returned. After three lost rounds the call fails rather than looping on.
task::Task<Result<std::int64_t>> ItemStore::increment_or_put(std::string key, std::int64_t amount, Ttl ttl) {
    for (int round = 0; round < 3; ++round) {
        auto increment_op = increment(key, amount);
        auto sum = co_await std::move(increment_op);
        if (!sum) co_return std::unexpected(std::move(sum).error());
        if (*sum) co_return **sum;
        auto add_op = add(key, std::to_string(amount), ttl);
        auto added = co_await std::move(add_op);
        if (!added) co_return std::unexpected(std::move(added).error());
        if (*added) co_return amount;
    }
    co_return std::unexpected(
        error::Error::msg(fmt::format("the cached value of `{}` kept changing while it was incremented", key)));
}

// Rewrites the current value with the new TTL. An absent key answers false and writes nothing.
task::Task<Result<bool>> ItemStore::touch(std::string key, Ttl ttl) {
    auto get_op = get(key);
    auto value = co_await std::move(get_op);
    if (!value) co_return std::unexpected(std::move(value).error());
    if (!*value) co_return false;
    auto put_op = put(std::move(key), std::move(**value), ttl);
    auto written = co_await std::move(put_op);
    if (!written) co_return std::unexpected(std::move(written).error());
    co_return true;
}

// Runs one get per key in order, so the answers line up with the keys by position. The first
// failing get ends the call.
task::Task<Result<std::vector<std::optional<std::string>>>> ItemStore::many(std::vector<std::string> keys) {
    std::vector<std::optional<std::string>> values;
    values.reserve(keys.size());
    for (std::string& key : keys) {
        auto get_op = get(std::move(key));
        auto value = co_await std::move(get_op);
        if (!value) co_return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
    }
    co_return values;
}

// Puts each pair in turn with the same TTL. A failure stops the loop and is returned, and pairs
// written before it stay written.
task::Task<Result<>> ItemStore::put_many(std::vector<Pair> pairs, Ttl ttl) {
    for (Pair& pair : pairs) {
        auto put_op = put(std::move(pair.first), std::move(pair.second), ttl);
        auto written = co_await std::move(put_op);
        if (!written) co_return written;
    }
    co_return Result<>{};
}

// By default nothing is pruned.
task::Task<Result<bool>> ItemStore::prune() { co_return false; }

task::Task<Result<std::optional<std::string>>> DiscardStore::get(std::string) { co_return std::nullopt; }
task::Task<Result<>> DiscardStore::put(std::string, std::string, Ttl) { co_return Result<>{}; }
task::Task<Result<bool>> DiscardStore::add(std::string, std::string, Ttl) { co_return false; }
task::Task<Result<std::optional<std::int64_t>>> DiscardStore::increment(std::string, std::int64_t) {
    co_return std::nullopt;
}
task::Task<Result<bool>> DiscardStore::forget(std::string) { co_return false; }
task::Task<Result<>> DiscardStore::flush() { co_return Result<>{}; }
task::Task<Result<std::int64_t>> DiscardStore::increment_or_put(std::string, std::int64_t amount, Ttl) {
    co_return amount;
}
task::Task<Result<bool>> DiscardStore::put_if_current(std::string, std::optional<std::string> expected, std::string,
                                                      Ttl) {
    // Succeeds only when the caller expected the key to be absent, which matches a store where
    // every key is absent.
    co_return !expected.has_value();
}
// Lock calls always succeed here, so every caller acquires the lock.
task::Task<Result<bool>> DiscardStore::acquire_lock(std::string, std::string, Ttl) { co_return true; }
task::Task<Result<bool>> DiscardStore::release_lock(std::string, std::string) { co_return true; }
task::Task<Result<>> DiscardStore::force_release_lock(std::string) { co_return Result<>{}; }
task::Task<Result<bool>> DiscardStore::refresh_lock(std::string, std::string, Ttl) { co_return true; }
task::Task<Result<std::optional<std::string>>> DiscardStore::lock_owner(std::string) { co_return std::nullopt; }

}  // namespace halvern::cache::store
