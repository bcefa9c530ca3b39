/*
 * Stores flag values as rows of one table keyed by (name, scope), running the statements built in
 * statements.cpp on a named or default connection of the database manager. Each operation makes a
 * short-lived Runner over the store's members, compiles a statement per call, awaits it and passes
 * failures through Runner::explained, so a missing table gets a hint toward creating it. Batched
 * reads and deletes are split so no statement binds more than kMaxBoundValues values, and
 * get_or_insert pairs an ignored insert with a locked read, retrying when the row vanishes between
 * them.
 */
#include <halvern/feature/store/database.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/neutral/query.hpp>

#include "feature/store/statements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace halvern::feature::store {

namespace {

using db::builder::execute::Operation;

// Bounds the insert-then-read loop in do_get_or_insert: after this many rounds in which the row
// disappeared between the two statements, the call fails instead of looping on.
constexpr int kGetOrInsertAttempts = 3;

// Splits the clock's time since the epoch into whole seconds and the leftover in the clock's own
// ticks; floor keeps the leftover non-negative, so with nanosecond ticks 1.25 s becomes {1,
// 250000000} and -0.25 s becomes {-1, 750000000}.
db::neutral::Timestamp feature_now() {
    const auto since = clock::timestamp_now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return db::neutral::Timestamp{seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

// SQLite's "no such table", PostgreSQL's undefined_table and MySQL's ER_NO_SUCH_TABLE.
bool is_missing_table(const error::Error& error) {
    // Only database-kind driver errors are inspected; no driver error, or any other kind, leaves
    // the error as it was.
    const db::sqlite::DriverError* driver = db::diagnostics::driver_error_of(error);
    if (driver == nullptr || driver->kind != db::sqlite::DriverError::Kind::database) return false;
    return driver->message.starts_with("no such table") || driver->code == "42P01" || driver->code == "42S02";
}

// Views of at most count texts starting at from, clamped to the end: 5 texts, from 4, count 3
// gives one view. It needs from <= texts.size(), which the callers' loop conditions keep, and the
// views borrow from texts.
std::vector<std::string_view> views_of(const std::vector<std::string>& texts, std::size_t from, std::size_t count) {
    const auto begin = texts.begin() + static_cast<std::ptrdiff_t>(from);
    return {begin, begin + static_cast<std::ptrdiff_t>(std::min(count, texts.size() - from))};
}

}  // namespace

DatabaseStore::DatabaseStore(std::shared_ptr<db::DatabaseManager> databases, std::string table,
                             std::optional<std::string> connection)
    : databases_(std::move(databases)), table_(std::move(table)), connection_(std::move(connection)) {}

namespace {

// Where a store's statements run: its connection, resolved per statement so that a connection
// the settings name but nobody defined fails the operation that needs it.
struct Runner {
    // References into the owning store's members, so a Runner, and any task it is copied into,
    // must not outlive the DatabaseStore.
    const db::DatabaseManager& databases;
    const std::string& table;
    const std::optional<std::string>& connection;

    // The connection is looked up on every call; a failed lookup is wrapped into the returned
    // AnyQuery, so callers only check the awaited result.
    db::AnyQuery statement(Operation operation, bool write = false,
                           std::source_location location = std::source_location::current()) const {
        auto handle = connection ? databases.connection(*connection, location) : databases.default_connection(location);
        if (!handle) return db::AnyQuery(std::move(handle).error());
        return db::builder::Builder::compile_statement(db::builder::StatementTarget{std::move(*handle), location, write},
                                                       std::move(operation));
    }

    // A missing table is named with the way out; the database layer's error stays the cause.
    error::Error explained(error::Error error) const {
        if (!is_missing_table(error)) return error;
        return std::move(error).context(
            fmt::format("the feature store's table `{}` doesn't exist; create it in a migration "
                        "(`halvern::feature::store::create_table`) or set `FEATURE_STORE=memory`",
                        table));
    }
};

// Runs one write and yields its affected-row count, which do_get_or_insert uses to tell whether
// its insert took; errors already carry the missing-table hint.
task::Task<Result<std::uint64_t>> run_write(Runner runner, Operation operation) {
    auto query = runner.statement(std::move(operation));
    auto done = co_await std::move(query).execute();
    if (!done) co_return std::unexpected(runner.explained(std::move(done).error()));
    co_return done->rows_affected;
}

}  // namespace

// Reads every stored pair in the cross product of names and scopes; pairs without a row are simply
// absent, and either list empty returns an empty map without a statement.
task::Task<Result<ValueMap>> DatabaseStore::do_values(Texts names, Texts scopes) {
    ValueMap found;
    if (names.empty() || scopes.empty()) co_return found;
    const Runner runner{*databases_, table_, connection_};
    // The shorter list takes up to half the bound values in each statement, the other the rest.
    const bool names_shorter = names.size() <= scopes.size();
    // Worked split, if kMaxBoundValues were 1000: 3 names and 5000 scopes give name_step 3 and
    // scope_step 997, so six statements; 600 names and 800 scopes give steps of 500 each and four
    // statements. Both lists are non-empty here, so each step is at least 1.
    const std::size_t shorter = std::min(std::min(names.size(), scopes.size()), kMaxBoundValues / 2);
    const std::size_t name_step = names_shorter ? shorter : kMaxBoundValues - shorter;
    const std::size_t scope_step = names_shorter ? kMaxBoundValues - shorter : shorter;
    for (std::size_t name_from = 0; name_from < names.size(); name_from += name_step) {
        const std::vector<std::string_view> name_part = views_of(names, name_from, name_step);
        for (std::size_t scope_from = 0; scope_from < scopes.size(); scope_from += scope_step) {
            const std::vector<std::string_view> scope_part = views_of(scopes, scope_from, scope_step);
            auto query = runner.statement(statements::select_values(table_, name_part, scope_part));
            auto select = std::move(query).fetch_all_as<std::tuple<std::string, std::string, std::string>>();
            auto rows = co_await std::move(select);
            if (!rows) co_return std::unexpected(runner.explained(std::move(rows).error()));
            for (auto& [name, scope, value] : *rows) {
                found.insert_or_assign(Key{std::move(name), std::move(scope)}, std::move(value));
            }
        }
    }
    co_return found;
}

// Returns nullopt when this call's insert created the row, else the value already stored. Zero
// affected rows means the ignored insert hit an existing (name, scope); the read then runs with
// write set and under a shared lock, and if the row was deleted meanwhile the loop inserts again.
task::Task<Result<std::optional<std::string>>> DatabaseStore::do_get_or_insert(std::string name, std::string scope,
                                                                               std::string value) {
    const Runner runner{*databases_, table_, connection_};
    for (int attempt = 0; attempt < kGetOrInsertAttempts; ++attempt) {
        auto insert = run_write(runner, statements::insert_if_absent(table_, name, scope, value, feature_now()));
        auto inserted = co_await std::move(insert);
        // run_write already added the missing-table hint, so the error passes through unchanged.
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
        if (*inserted > 0) co_return std::nullopt;
        // The row was there: read the winner's value on the write side.
        auto query = runner.statement(statements::select_value(table_, name, scope), true);
        auto select = std::move(query).fetch_optional_as<std::tuple<std::string>>();
        auto stored = co_await std::move(select);
        if (!stored) co_return std::unexpected(runner.explained(std::move(stored).error()));
        if (*stored) co_return std::move(std::get<0>(**stored));
        // Deleted since the insert: try again.
    }
    co_return std::unexpected(error::Error::internal(fmt::format(
        "can't store the `{}` feature's value for `{}`: another process keeps deleting it", name, scope)));
}

// Inserts the row or, on a (name, scope) conflict, overwrites value and updated_at; the affected
// count is not used.
task::Task<Result<>> DatabaseStore::do_set(std::string name, std::string scope, std::string value) {
    auto upsert = run_write(Runner{*databases_, table_, connection_},
                            statements::upsert_value(table_, name, scope, value, feature_now()));
    auto written = co_await std::move(upsert);
    if (!written) co_return std::unexpected(std::move(written).error());
    co_return Result<>{};
}

// Updates only rows already stored under name, whatever their scope; a name with no rows stays
// absent.
task::Task<Result<>> DatabaseStore::do_set_for_all_scopes(std::string name, std::string value) {
    auto update = run_write(Runner{*databases_, table_, connection_},
                            statements::update_all_scopes(table_, name, value, feature_now()));
    auto written = co_await std::move(update);
    if (!written) co_return std::unexpected(std::move(written).error());
    co_return Result<>{};
}

// Deleting a pair that isn't stored affects no rows and still succeeds.
task::Task<Result<>> DatabaseStore::do_forget(std::string name, std::string scope) {
    auto removal = run_write(Runner{*databases_, table_, connection_}, statements::delete_value(table_, name, scope));
    auto removed = co_await std::move(removal);
    if (!removed) co_return std::unexpected(std::move(removed).error());
    co_return Result<>{};
}

// kMaxBoundValues names per delete; chunks already deleted stay deleted if a later one fails, and
// an empty list runs no statement.
task::Task<Result<>> DatabaseStore::do_purge(Texts names) {
    const Runner runner{*databases_, table_, connection_};
    for (std::size_t from = 0; from < names.size(); from += kMaxBoundValues) {
        auto removal = run_write(runner, statements::delete_names(table_, views_of(names, from, kMaxBoundValues)));
        auto removed = co_await std::move(removal);
        if (!removed) co_return std::unexpected(std::move(removed).error());
    }
    co_return Result<>{};
}

// Each name with at least one stored row comes back once, because select_names asks for distinct
// names.
task::Task<Result<std::vector<std::string>>> DatabaseStore::do_stored() {
    const Runner runner{*databases_, table_, connection_};
    auto query = runner.statement(statements::select_names(table_));
    auto select = std::move(query).fetch_all_as<std::tuple<std::string>>();
    auto rows = co_await std::move(select);
    if (!rows) co_return std::unexpected(runner.explained(std::move(rows).error()));
    std::vector<std::string> names;
    names.reserve(rows->size());
    for (auto& row : *rows) names.push_back(std::move(std::get<0>(row)));
    co_return names;
}

// The schema change creating the store's table with define_table's columns and unique key, for a
// migration to run.
db::schema::SchemaChange create_table(const db::schema::Schema& schema, std::string_view table,
                                      std::source_location location) {
    return schema.create(table, statements::define_table, location);
}

}  // namespace halvern::feature::store
