/*
 * Stores sessions as rows of a database table, on the configured connection or the default one.
 * Every operation builds its query on the table from `table_of` and passes any connection or query
 * error back. `read` only sees rows whose `last_activity` lies within the lifetime, and `write`
 * either upserts a new row or updates an existing one. `destroy_others` and `clean_expired` delete
 * in bulk, while `timestamp_of` and `cut_off` turn clock times into the stored timestamps and
 * `user_key_value` maps a JSON user key onto a column value.
 */
#include <halvern/session/database.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/config/config.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/builder/execute.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/json/write.hpp>
#include <halvern/str/ascii.hpp>

#include <limits>

namespace halvern::session::database {

namespace {

namespace expr = db::builder::expr;
using db::builder::Builder;
using db::builder::Values;

// Accepts only the 36-character form with hyphens at 8, 13, 18 and 23 and hex digits of either
// case elsewhere, writing the 32 digits in pairs as 16 bytes in order; any other character gives
// no value.
std::optional<db::neutral::value::Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    db::neutral::value::Uuid uuid{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (str::ascii::is_digit(c)) return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = nibble(text[i]);
        // Pairs never straddle a hyphen: they start at 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24 and
        // on to 34, so `i + 1` stays below 36.
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

db::neutral::Timestamp timestamp_of(std::chrono::system_clock::time_point time) {
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    // Truncating division rounds toward zero, so a time before the epoch is floored instead: -1.5
    // s gives seconds -1 and rest -500000000, corrected to -2 and 500000000.
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return db::neutral::Timestamp{seconds, static_cast<std::uint32_t>(rest)};
}

// Now minus the lifetime, or the earliest timestamp when that leaves the range.
db::neutral::Timestamp cut_off(std::chrono::seconds lifetime) {
    db::neutral::Timestamp now = timestamp_of(clock::system_now());
    // The subtraction's limit is checked without performing it: a lifetime so long that now minus
    // it would fall under min/2 clamps to min/2, so even an enormous lifetime can't overflow.
    if (lifetime.count() > now.seconds - std::numeric_limits<std::int64_t>::min() / 2) {
        return db::neutral::Timestamp{std::numeric_limits<std::int64_t>::min() / 2, 0};
    }
    now.seconds -= lifetime.count();
    return now;
}

expr::Condition id_is(const std::string& id) { return expr::col("id").eq(expr::Expr(std::string_view(id))); }

}  // namespace

// Integers go in as int64, or as uint64 when too large for that; strings go in as a UUID when
// `parse_uuid` accepts them, else as text; anything else, such as `true` or an object, goes in as
// its JSON text. `write` and `destroy_others` both use it, so a user's rows match.
db::neutral::value::Value user_key_value(const json::Value& key) {
    if (const json::Number* number = key.if_number()) {
        if (auto value = number->to_int64()) return db::neutral::value::Value(*value);
        if (auto value = number->to_uint64()) return db::neutral::value::Value(*value);
    }
    if (const std::string* text = key.if_string()) {
        if (auto uuid = parse_uuid(*text)) return db::neutral::value::Value::of<db::neutral::value::Kind::uuid>(std::optional(*uuid));
        return db::neutral::value::Value(std::string_view(*text));
    }
    return db::neutral::value::Value(json::write(key));
}

DatabaseStore::DatabaseStore(std::shared_ptr<db::DatabaseManager> manager, std::optional<std::string> connection,
                             std::string table)
    : manager_(std::move(manager)), connection_(std::move(connection)), table_(std::move(table)) {}

// Takes the connection name and table from the session config and the database manager from the
// container; a failed resolve is the result.
task::Task<Result<store::BackendPtr>> DatabaseStore::make(container::services::Builder builder) {
    const config::session::Session& settings = builder.config().session;
    auto manager = co_await builder.resolve<db::DatabaseManager>();
    if (!manager) co_return std::unexpected(std::move(manager).error());
    co_return std::make_shared<DatabaseStore>(std::move(*manager), settings.connection, settings.table);
}

namespace {

Result<Builder> table_of(const db::DatabaseManager& manager, const std::optional<std::string>& connection,
                         const std::string& table) {
    // A named connection that can't be had is an error rather than a fallback to the default.
    auto handle = connection ? manager.connection(*connection) : manager.default_connection();
    if (!handle) return std::unexpected(std::move(handle).error());
    return handle->table(table);
}

}  // namespace

task::Task<Result<std::optional<std::string>>> DatabaseStore::read(std::string id, std::chrono::seconds lifetime) {
    auto table = table_of(*manager_, connection_, table_);
    if (!table) co_return std::unexpected(std::move(table).error());
    // A row past its lifetime reads as none, just like a missing id, though this read leaves it in
    // the table.
    Builder query = std::move(*table)
                        .filter(id_is(id))
                        .filter(expr::col("last_activity").compare(expr::Expr(cut_off(lifetime)), expr::CompareOp::ge))
                        .select("payload")
                        .limit(1);
    // A plain read, which the database layer may run once more after a lost connection.
    db::AnyQuery statement = query.statement(db::builder::execute::Operation::Select{query.query()}).retryable();
    auto payload = std::move(statement).fetch_optional_as<std::string>();
    co_return co_await std::move(payload);
}

task::Task<Result<>> DatabaseStore::write(std::string id, std::string payload, std::chrono::seconds,
                                          store::SessionMetadata metadata, bool write_as_new) {
    auto table = table_of(*manager_, connection_, table_);
    if (!table) co_return std::unexpected(std::move(table).error());
    // Without a user key, `user_id` gets a null typed as big integer.
    Values values = Values()
                        .set("user_id", metadata.user_key ? expr::Expr(user_key_value(*metadata.user_key))
                                                          : expr::Expr(db::neutral::value::Value::null(db::neutral::value::Kind::big_integer)))
                        .set("ip_address", expr::Expr(db::neutral::value::Value(metadata.ip_address)))
                        .set("user_agent", expr::Expr(db::neutral::value::Value(metadata.user_agent)))
                        .set("payload", expr::Expr(db::neutral::value::Value(std::move(payload))))
                        .set("last_activity", expr::Expr(timestamp_of(clock::system_now())));
    if (write_as_new) {
        // The inserted row is the id plus every column below; on a clash with an existing id, the
        // same columns without the id overwrite that row.
        Values row = Values().set("id", expr::Expr(std::string_view(id)));
        for (const Values::Entry& entry : values.entries()) row.insert(entry.key, entry.value);
        auto upsert = std::move(*table).upsert(std::move(row), {expr::col("id")}, std::move(values));
        auto written = co_await std::move(upsert);
        if (!written) co_return std::unexpected(std::move(written).error());
        co_return Result<>{};
    }
    // A session destroyed meanwhile isn't brought back: the update finds no row.
    auto update = std::move(*table).filter(id_is(id)).update(std::move(values));
    auto written = co_await std::move(update);
    if (!written) co_return std::unexpected(std::move(written).error());
    co_return Result<>{};
}

task::Task<Result<>> DatabaseStore::destroy(std::string id) {
    auto table = table_of(*manager_, connection_, table_);
    if (!table) co_return std::unexpected(std::move(table).error());
    auto removal = std::move(*table).filter(id_is(id)).delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

// Deletes every row of the user except the session `spare`, with the user key converted as `write`
// stored it.
task::Task<Result<>> DatabaseStore::destroy_others(json::Value user, std::string spare) {
    auto table = table_of(*manager_, connection_, table_);
    if (!table) co_return std::unexpected(std::move(table).error());
    auto removal = std::move(*table)
                       .filter(expr::col("user_id").eq(expr::Expr(user_key_value(user))))
                       .filter(expr::col("id").compare(expr::Expr(std::string_view(spare)), expr::CompareOp::ne))
                       .delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

task::Task<Result<>> DatabaseStore::clean_expired(std::chrono::seconds lifetime) {
    auto table = table_of(*manager_, connection_, table_);
    if (!table) co_return std::unexpected(std::move(table).error());
    // The exact complement of `read`'s filter: a row at the cut-off itself is still readable and
    // is kept.
    auto removal = std::move(*table)
                       .filter(expr::col("last_activity").compare(expr::Expr(cut_off(lifetime)), expr::CompareOp::lt))
                       .delete_();
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

}  // namespace halvern::session::database
