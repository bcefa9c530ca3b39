/*
 * Implements a cache store and a lock store on database tables reached through the
 * DatabaseManager. Entries are rows of key, value and an expiration timestamp. A row is live only
 * while its expiration is later than now. Expired rows are deleted lazily on access, by an
 * explicit prune, or by a background prune that is throttled per interval and guarded by a row in
 * the lock table. Writes compute expirations with expiration_after, rounded to the connection's
 * time precision. The lock methods use owner-checked conditional inserts, updates and deletes on
 * the lock table, which may sit on its own connection.
 */
#include <halvern/cache/database.hpp>

#include <halvern/cache/lock.hpp>
#include <halvern/clock/now.hpp>
#include <halvern/container/services.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/task/background.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace halvern::cache::database {

namespace {

namespace expr = db::builder::expr;
using db::builder::Values;
using db::neutral::Timestamp;

// Keys per statement of `many`, `put_many` and the prune: far below SQLite's 32,766 bound
// parameters, and the prune's batch.
constexpr std::size_t kBatch = 1000;
// The table's latest storable instant. Infinite time-to-lives, overflowing sums and sums past it
// are all clamped here.
constexpr Timestamp kLatest{253402207200, 999'999'999};

// floor, not truncation, keeps the sub-second remainder non-negative, so the nanoseconds field
// stays below one second even before the epoch.
Timestamp timestamp_now() {
    const auto since = clock::timestamp_now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return Timestamp{seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

expr::Condition key_is(const std::string& key) { return expr::col("key").eq(key); }
expr::Condition expired_at(Timestamp now) { return expr::col("expiration").compare(now, expr::CompareOp::le); }
expr::Condition live_at(Timestamp now) { return expr::col("expiration").compare(now, expr::CompareOp::gt); }

// Builds a key IN (...) condition over the half-open slice [from, to) of keys, so long key lists
// can go out in batches.
expr::Condition key_in(const std::vector<std::string>& keys, std::size_t from, std::size_t to) {
    std::vector<std::string_view> texts(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                        keys.begin() + static_cast<std::ptrdiff_t>(to));
    return expr::Expr::in_list(expr::col("key"), texts);
}

// The comparison is strict: an expiration equal to now counts as expired, matching expired_at's
// <=.
bool is_live(const Timestamp& expiration, const Timestamp& now) { return expiration > now; }

// A plain read, which the database layer may run once more after a lost connection.
db::AnyQuery retryable_select(const db::builder::Builder& builder) {
    // Only get and many use this; the writes and increment's locked read are built without
    // retryable.
    return builder.statement(db::builder::execute::Operation::Select{builder.query()}).retryable();
}

// A bad table name is reported with status 500.
error::Error table_error(std::string_view table) {
    return error::Error::with_status(
        500, fmt::format("the cache table `{}` must be letters, digits and underscores, optionally schema-qualified",
                         table));
}

}  // namespace

// Adds ttl to now with seconds and nanoseconds kept apart, clamping to kLatest on overflow or when
// the sum passes it. The nanoseconds are then rounded up to the column's precision, so the stored
// expiration is never earlier than now plus ttl. Example: precision 3 makes unit 1,000,000, and
// 123,456,789 ns gives over 456,789, so nanos becomes 124,000,000.
Timestamp expiration_after(store::Ttl ttl, std::uint8_t precision) {
    // The largest time to live stands for "never", which the table keeps as its latest instant.
    if (ttl == store::Ttl::max()) return kLatest;
    const Timestamp now = timestamp_now();
    const std::int64_t ttl_seconds = std::chrono::floor<std::chrono::seconds>(ttl).count();
    const auto ttl_nanos = static_cast<std::int64_t>((ttl - std::chrono::seconds(ttl_seconds)).count());
    std::int64_t seconds = 0;
    if (__builtin_add_overflow(now.seconds, ttl_seconds, &seconds)) return kLatest;
    std::int64_t nanos = now.nanoseconds + ttl_nanos;
    // Both nanosecond parts are below one second, so at most one second carries.
    if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        if (__builtin_add_overflow(seconds, 1, &seconds)) return kLatest;
    }
    Timestamp sum{seconds, static_cast<std::uint32_t>(nanos)};
    // This clamp comes before rounding; rounding can add a second, so the final min clamps again.
    if (sum > kLatest) return kLatest;
    std::int64_t unit = 1;
    // unit is 10 to the power 9 minus the capped precision: precision 6 gives 1000, and 9 or more
    // gives 1, which means no rounding.
    for (int digit = std::min<int>(precision, 9); digit < 9; ++digit) unit *= 10;
    if (const std::int64_t over = nanos % unit; over != 0) {
        nanos += unit - over;
        // Rounding up can reach a whole second. For example, 999,999,500 ns at precision 6 becomes
        // the next second with zero nanoseconds.
        if (nanos >= 1'000'000'000) {
            nanos -= 1'000'000'000;
            ++sum.seconds;
        }
        sum.nanoseconds = static_cast<std::uint32_t>(nanos);
    }
    return std::min(sum, kLatest);
}

// Passkey type: the constructor needs a Private, so outside code goes through make, and each store
// made there has self_ set.
struct DatabaseStore::Private {};

DatabaseStore::DatabaseStore(Private, std::shared_ptr<db::DatabaseManager> databases,
                             const config::cache::DatabaseCache& settings)
    : connection_(settings.connection),
      table_(settings.table),
      lock_connection_(settings.lock_connection),
      lock_table_(settings.lock_table),
      prune_interval_(settings.prune_interval),
      databases_(std::move(databases)) {}

// Looks up the DatabaseManager in the services container. If there is no container or no manager,
// creation fails with status 500.
Result<std::shared_ptr<store::CacheStore>> DatabaseStore::create(container::services::Builder services,
                                                                 const config::cache::DatabaseCache& settings) {
    std::shared_ptr<db::DatabaseManager> databases;
    if (auto container = container::services::Services::from(services)) databases = container->get<db::DatabaseManager>();
    if (!databases) return std::unexpected(error::Error::with_status(500, "the database cache store needs the database manager"));
    auto made = make(std::move(databases), settings);
    if (!made) return std::unexpected(std::move(made).error());
    return std::shared_ptr<store::CacheStore>(std::move(*made));
}

Result<std::shared_ptr<DatabaseStore>> DatabaseStore::make(std::shared_ptr<db::DatabaseManager> databases,
                                                           const config::cache::DatabaseCache& settings) {
    // Both table names are checked up front, so a bad name fails at creation rather than on first
    // use.
    if (!db::identifier::is_valid_name(settings.table)) return std::unexpected(table_error(settings.table));
    if (!db::identifier::is_valid_name(settings.lock_table)) return std::unexpected(table_error(settings.lock_table));
    auto store = std::make_shared<DatabaseStore>(Private{}, std::move(databases), settings);
    // self_ is a weak reference that prune_in_background locks to give the background task a
    // strong owner.
    store->self_ = store;
    return store;
}

// An unset connection name selects the manager's default connection.
Result<db::AnyConnection> DatabaseStore::cache_connection() const {
    return connection_ ? databases_->connection(*connection_) : databases_->default_connection();
}

// Without its own lock connection, the lock table is reached through the cache connection.
Result<db::AnyConnection> DatabaseStore::lock_connection() const {
    // Every dialect this build has is SQLite, whose handle is used as resolved.
    return lock_connection_ ? databases_->connection(*lock_connection_) : cache_connection();
}

task::Task<Result<std::optional<std::string>>> DatabaseStore::get(std::string key) {
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // The expiration is read along with the value, so liveness is decided here against a single
    // now rather than in SQL.
    auto read = retryable_select(connection->table(table_).filter(key_is(key)).select({"value", "expiration"}).limit(1));
    auto select = std::move(read).fetch_optional_as<std::tuple<std::string, Timestamp>>();
    auto row = co_await std::move(select);
    if (!row) co_return std::unexpected(std::move(row).error());
    if (!*row) co_return std::nullopt;
    const Timestamp now = timestamp_now();
    if (is_live(std::get<1>(**row), now)) co_return std::move(std::get<0>(**row));
    // Only the row that is still expired goes: one another writer renewed meanwhile stays. The
    // answer is none either way, so a failed delete is only reported, not the read's error.
    auto removal = connection->table(table_).filter(key_is(key).and_(expired_at(now))).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) {
        foundation::telemetry::record_error(removed.error(), [&](trace::Value error) {
            trace::message(trace::Level::warn, "halvern::cache::database",
                           "The cache couldn't delete an expired entry", {{"error", std::move(error)}, {"table", table_}});
        });
    }
    co_return std::nullopt;
}

task::Task<Result<>> DatabaseStore::put(std::string key, std::string value, store::Ttl ttl) {
    std::vector<store::Pair> pairs;
    pairs.emplace_back(std::move(key), std::move(value));
    auto operation = put_many(std::move(pairs), ttl);
    co_return co_await std::move(operation);
}

task::Task<Result<>> DatabaseStore::put_many(std::vector<store::Pair> pairs, store::Ttl ttl) {
    // Each write may start a background prune. This call returns at once and doesn't wait for the
    // prune.
    prune_in_background();
    // One row per key: at the place of its first pair, with the value of its last.
    std::vector<store::Pair> rows;
    std::unordered_map<std::string, std::size_t> position;
    for (store::Pair& pair : pairs) {
        // Example: pairs (a,1), (b,2), (a,3) give rows (a,3), (b,2), so each key appears once in
        // the statements.
        auto [found, fresh] = position.try_emplace(pair.first, rows.size());
        if (fresh) {
            rows.push_back(std::move(pair));
        } else {
            rows[found->second].second = std::move(pair.second);
        }
    }
    // An empty input returns before any connection is resolved.
    if (rows.empty()) co_return Result<>{};
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Every row shares one expiration, computed once before the batches.
    const Timestamp expiration = expiration_after(ttl, connection->options().time_precision);
    // Rows go out in batches of kBatch, one statement each; if a later batch fails, earlier
    // batches stay written.
    for (std::size_t from = 0; from < rows.size(); from += kBatch) {
        std::vector<Values> batch;
        for (std::size_t index = from; index < std::min(rows.size(), from + kBatch); ++index) {
            batch.push_back(Values().set("key", std::move(rows[index].first))
                                .set("value", std::move(rows[index].second))
                                .set("expiration", expiration));
        }
        // On a key conflict the existing row takes the new value and expiration, so put replaces
        // live and expired entries alike.
        db::builder::execute::Conflict upsert{db::builder::execute::Conflict::Upsert{
            {expr::col("key")}, Values().set("value", expr::excluded("value")).set("expiration", expr::excluded("expiration"))}};
        auto insert = connection->table(table_).insert_rows(std::move(batch), std::move(upsert));
        auto written = co_await std::move(insert);
        if (!written) co_return std::unexpected(std::move(written).error());
    }
    co_return Result<>{};
}

task::Task<Result<bool>> DatabaseStore::add(std::string key, std::string value, store::Ttl ttl) {
    prune_in_background();
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp now = timestamp_now();
    // The expired row is removed first, so the ignore-on-conflict insert is blocked only by a live
    // entry. add then reports true just when its row went in.
    auto removal = connection->table(table_).filter(key_is(key).and_(expired_at(now))).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    std::vector<Values> row;
    row.push_back(Values().set("key", std::move(key)).set("value", std::move(value))
                      .set("expiration", expiration_after(ttl, connection->options().time_precision)));
    auto insert = connection->table(table_).insert_rows(std::move(row),
                                                        db::builder::execute::Conflict{db::builder::execute::Conflict::Ignore{}});
    auto inserted = co_await std::move(insert);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    co_return *inserted > 0;
}

task::Task<Result<std::optional<std::int64_t>>> DatabaseStore::increment(std::string key, std::int64_t amount) {
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // An optimistic compare-and-swap on the text read: a pass repeats only when another writer
    // changed the value in between.
    while (true) {
        // The row is read with an update-strength lock that blocks until it is granted.
        auto select = connection->table(table_).filter(key_is(key)).select({"value", "expiration"}).limit(1)
                          .lock(db::Lock::Strength::update, db::Lock::Wait::block)
                          .first_as<std::tuple<std::string, Timestamp>>();
        auto row = co_await std::move(select);
        if (!row) co_return std::unexpected(std::move(row).error());
        // A missing or expired key gives nullopt, and no entry is created.
        if (!*row || !is_live(std::get<1>(**row), timestamp_now())) co_return std::nullopt;
        const std::string& current = std::get<0>(**row);
        // The sum comes from store::incremented; its error is returned as is.
        auto sum = store::incremented(key, current, amount);
        if (!sum) co_return std::unexpected(std::move(sum).error());
        // A zero amount returns the current number without writing.
        if (amount == 0) co_return *sum;
        // The update matches on the value just read, so a concurrent change makes it touch no rows
        // and the loop reads again. The expiration is left unchanged.
        auto update = connection->table(table_).filter(key_is(key).and_(expr::col("value").eq(current)))
                          .update(Values().set("value", std::to_string(*sum)));
        auto changed = co_await std::move(update);
        if (!changed) co_return std::unexpected(std::move(changed).error());
        if (*changed > 0) co_return *sum;
    }
}

task::Task<Result<bool>> DatabaseStore::forget(std::string key) {
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp now = timestamp_now();
    // The live row is deleted first, so the result tells whether a live entry existed. Only when
    // none did is an expired row cleaned up, and forget then returns false.
    auto live = connection->table(table_).filter(key_is(key).and_(live_at(now))).delete_();
    auto removed = co_await std::move(live);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    if (*removed > 0) co_return true;
    auto expired = connection->table(table_).filter(key_is(key).and_(expired_at(now))).delete_();
    auto cleaned = co_await std::move(expired);
    if (!cleaned) co_return std::unexpected(std::move(cleaned).error());
    co_return false;
}

task::Task<Result<>> DatabaseStore::flush() {
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Removes every row of the cache table, live or expired; the lock table is untouched.
    auto removal = connection->table(table_).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

task::Task<Result<bool>> DatabaseStore::put_if_current(std::string key, std::optional<std::string> expected,
                                                       std::string value, store::Ttl ttl) {
    // With no expected value the entry must be absent, which is exactly add's condition.
    if (!expected) {
        auto operation = add(std::move(key), std::move(value), ttl);
        co_return co_await std::move(operation);
    }
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp now = timestamp_now();
    // Succeeds only on a live row whose value equals expected. The new value and a fresh
    // expiration are written together.
    auto update = connection->table(table_)
                      .filter(key_is(key).and_(expr::col("value").eq(*expected)).and_(live_at(now)))
                      .update(Values().set("value", std::move(value))
                                  .set("expiration", expiration_after(ttl, connection->options().time_precision)));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed > 0;
}

task::Task<Result<bool>> DatabaseStore::touch(std::string key, store::Ttl ttl) {
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp now = timestamp_now();
    // Only a live entry's expiration moves; an expired entry stays expired and touch returns
    // false.
    auto update = connection->table(table_).filter(key_is(key).and_(live_at(now)))
                      .update(Values().set("expiration", expiration_after(ttl, connection->options().time_precision)));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed > 0;
}

task::Task<Result<std::vector<std::optional<std::string>>>> DatabaseStore::many(std::vector<std::string> keys) {
    std::vector<std::optional<std::string>> values;
    if (keys.empty()) co_return values;
    auto connection = cache_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Duplicate keys are queried once. Sorting and then unique turn [b, a, b] into [a, b].
    std::vector<std::string> distinct = keys;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::unordered_map<std::string, std::string> live;
    for (std::size_t from = 0; from < distinct.size(); from += kBatch) {
        auto read = retryable_select(connection->table(table_)
                                         .filter(key_in(distinct, from, std::min(distinct.size(), from + kBatch)))
                                         .select({"key", "value", "expiration"}));
        auto select = std::move(read).fetch_all_as<std::tuple<std::string, std::string, Timestamp>>();
        auto rows = co_await std::move(select);
        if (!rows) co_return std::unexpected(std::move(rows).error());
        // now is taken per batch, after that batch's rows arrive.
        const Timestamp now = timestamp_now();
        for (auto& [key, value, expiration] : *rows) {
            if (is_live(expiration, now)) live.insert_or_assign(std::move(key), std::move(value));
        }
    }
    values.reserve(keys.size());
    // The result follows the input order, duplicates included: [b, a, b] yields three entries,
    // with b's value in the first and last.
    for (const std::string& key : keys) {
        auto found = live.find(key);
        values.push_back(found == live.end() ? std::nullopt : std::optional<std::string>(found->second));
    }
    co_return values;
}

// This store always does its own pruning, so success is reported as true.
task::Task<Result<bool>> DatabaseStore::prune() {
    auto operation = delete_expired();
    auto pruned = co_await std::move(operation);
    if (!pruned) co_return std::unexpected(std::move(pruned).error());
    co_return true;
}

task::Task<Result<>> DatabaseStore::delete_expired() const {
    auto entries = cache_connection();
    if (!entries) co_return std::unexpected(std::move(entries).error());
    auto locks = lock_connection();
    if (!locks) co_return std::unexpected(std::move(locks).error());
    // Expired rows are removed from both the entry table and the lock table, each through its own
    // connection.
    const std::pair<const db::AnyConnection*, const std::string*> tables[] = {{&*entries, &table_}, {&*locks, &lock_table_}};
    for (const auto& [connection, table] : tables) {
        while (true) {
            const Timestamp now = timestamp_now();
            // Up to kBatch expired keys are picked, then deleted with the expiration condition
            // repeated, so a row renewed between the two statements survives. A batch smaller than
            // kBatch means the table is done.
            auto select = connection->table(*table).filter(expired_at(now)).limit(kBatch).pluck<std::string>("key");
            auto keys = co_await std::move(select);
            if (!keys) co_return std::unexpected(std::move(keys).error());
            auto removal = connection->table(*table).filter(expired_at(now).and_(key_in(*keys, 0, keys->size()))).delete_();
            auto removed = co_await std::move(removal);
            if (!removed) co_return std::unexpected(std::move(removed).error());
            if (keys->size() < kBatch) break;
        }
    }
    co_return Result<>{};
}

task::Task<Result<bool>> DatabaseStore::acquire_lock(std::string key, std::string owner, store::Ttl ttl) {
    prune_in_background();
    // The insert ignores conflicts; a row going in means the lock was free.
    auto connection = lock_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp expiration = expiration_after(ttl, connection->options().time_precision);
    std::vector<Values> row;
    row.push_back(Values().set("key", key).set("owner", owner).set("expiration", expiration));
    auto insert = connection->table(lock_table_).insert_rows(
        std::move(row), db::builder::execute::Conflict{db::builder::execute::Conflict::Ignore{}});
    auto inserted = co_await std::move(insert);
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    if (*inserted > 0) co_return true;
    // An expired lock is taken over; a live one, whoever holds it, is not.
    auto takeover = connection->table(lock_table_).filter(key_is(key).and_(expired_at(timestamp_now())))
                        .update(Values().set("owner", std::move(owner)).set("expiration", expiration));
    auto changed = co_await std::move(takeover);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed > 0;
}

task::Task<Result<bool>> DatabaseStore::release_lock(std::string key, std::string owner) {
    auto connection = lock_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Only the owner can release, and only while the lock is live; an expired lock reports false
    // even to its owner.
    auto removal = connection->table(lock_table_)
                       .filter(key_is(key).and_(expr::col("owner").eq(owner)).and_(live_at(timestamp_now())))
                       .delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return *removed > 0;
}

task::Task<Result<>> DatabaseStore::force_release_lock(std::string key) {
    auto connection = lock_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // Deletes the lock whatever its owner or expiry.
    auto removal = connection->table(lock_table_).filter(key_is(key)).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

task::Task<Result<bool>> DatabaseStore::refresh_lock(std::string key, std::string owner, store::Ttl ttl) {
    auto connection = lock_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    const Timestamp now = timestamp_now();
    // Extends only the owner's live lock; an expired or foreign lock gives false.
    auto update = connection->table(lock_table_)
                      .filter(key_is(key).and_(expr::col("owner").eq(owner)).and_(live_at(now)))
                      .update(Values().set("expiration", expiration_after(ttl, connection->options().time_precision)));
    auto changed = co_await std::move(update);
    if (!changed) co_return std::unexpected(std::move(changed).error());
    co_return *changed > 0;
}

task::Task<Result<std::optional<std::string>>> DatabaseStore::lock_owner(std::string key) {
    auto connection = lock_connection();
    if (!connection) co_return std::unexpected(std::move(connection).error());
    // An expired lock reports no owner.
    auto select = connection->table(lock_table_).filter(key_is(key).and_(live_at(timestamp_now()))).write()
                      .value<std::string>("owner");
    co_return co_await std::move(select);
}

void DatabaseStore::prune_in_background() {
    // Without a prune interval, no background prune ever starts.
    if (!prune_interval_) return;
    // next_prune_at_ holds a count of seconds since the epoch. Callers whose now is before it
    // return at once.
    const std::int64_t now = std::chrono::floor<std::chrono::seconds>(clock::system_now().time_since_epoch()).count();
    std::int64_t due = next_prune_at_.load(std::memory_order_relaxed);
    if (now < due) return;
    std::int64_t next = 0;
    // Example: interval 60 and now 1000 set the next slot to 1060. An overflowing sum pins it at
    // the largest int64.
    if (__builtin_add_overflow(now, static_cast<std::int64_t>(prune_interval_->count()), &next)) {
        next = std::numeric_limits<std::int64_t>::max();
    }
    // Only the caller whose compare-exchange replaces due goes on; concurrent callers that read
    // the same due fail it and return.
    if (!next_prune_at_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
    // If no owner still holds the store, nothing starts.
    auto store = self_.lock();
    if (!store) return;
    // prunes_started_ counts each slot won, including those that then find no context.
    prunes_started_.fetch_add(1);
    // Outside the application there is nowhere to run it; the next write in one tries again.
    if (!context::Context::try_current()) return;
    (void)task::background(prune_with_lock(std::move(store)));
}

task::Task<Result<>> DatabaseStore::prune_with_lock(std::shared_ptr<DatabaseStore> store) {
    // The lock key names the table, and its time to live equals the interval. Across processes
    // sharing the lock table, at most one holder of this lock starts a prune per interval. The
    // lock isn't released; it expires.
    auto acquire = store->acquire_lock(fmt::format("halvern:cache:prune:{}", store->table_), lock::random_owner(),
                                       *store->prune_interval_);
    auto acquired = co_await std::move(acquire);
    Result<> pruned;
    if (!acquired) {
        pruned = std::unexpected(std::move(acquired).error());
    } else if (*acquired) {
        auto operation = store->delete_expired();
        pruned = co_await std::move(operation);
    }
    // Failures are only logged, so the background task always finishes with success.
    if (!pruned) {
        foundation::telemetry::record_error(pruned.error(), [&](trace::Value error) {
            trace::message(trace::Level::warn, "halvern::cache::database", "The cache couldn't prune expired entries",
                           {{"error", std::move(error)}, {"table", store->table_}});
        });
    }
    co_return Result<>{};
}

}  // namespace halvern::cache::database
