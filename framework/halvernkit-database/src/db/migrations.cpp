/*
 * Runs schema migrations against a connection and records each one in a `migrations` table of id,
 * name and batch. A Migrations set is gathered from the registry per package and can be merged
 * with other sets. It is compared by name with the recorded rows to find what is pending, and
 * run_pending runs those in name order under one new batch number. Each migration either runs
 * inside a transaction with foreign keys off and is recorded in that same transaction, or runs
 * directly on the connection and is recorded afterwards. load_schema_dump replaces the table with
 * the schema and rows of a dump.
 */
#include <halvern/db/migrations.hpp>

#include <halvern/db/connection_entry.hpp>
#include <halvern/db/migrations/schema_dump.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

namespace halvern::db::migrations {

namespace {

constexpr std::string_view kTable = "migrations";

// Adds the name of the failing migration to the error as context.
error::Error failed(error::Error error, std::string_view name) {
    return std::move(error).context(fmt::format("migration `{}` failed", name));
}

// The row is written through the same transaction as the migration's work, and only if that work
// succeeded, so a failed migration is never recorded.
task::Task<Result<>> migrate_and_record(Migration::InTransaction function, AnyTransaction& tx, std::string_view name,
                                        std::int64_t batch) {
    auto done = co_await function(tx);
    if (!done) co_return done;
    co_return co_await Migration::record(tx, name, batch);
}

}  // namespace

// Only success matters here; the inserted id is discarded.
task::Task<Result<>> Migration::record(const AnyTransaction& transaction, std::string_view name, std::int64_t batch) {
    auto inserted = co_await transaction.query("INSERT INTO migrations (migration, batch) VALUES (?, ?)")
                        .bind(std::string(name))
                        .bind(batch)
                        .execute_insert();
    if (!inserted) co_return std::unexpected(std::move(inserted).error());
    co_return Result<>{};
}

task::Task<Result<>> Migration::run(AnyConnection connection, std::int64_t batch) const {
    // For an in-transaction migration, the work and its record share one transaction. An error
    // from either one gets the migration's name as context.
    if (kind == MigrationKind::in_transaction) {
        auto work = [function = in_transaction, name = name, batch](AnyTransaction& tx) {
            return migrate_and_record(function, tx, name, batch);
        };
        auto done = co_await schema::run_with_foreign_keys_off(connection, std::move(work));
        if (!done) co_return std::unexpected(failed(std::move(done).error(), name));
        co_return Result<>{};
    }
    // Otherwise the work runs straight on the connection. Its row is written in a separate
    // transaction only after the work succeeded, so a failed recording leaves the work in place
    // but unrecorded.
    auto done = co_await on_connection(connection);
    if (!done) co_return std::unexpected(failed(std::move(done).error(), name));
    auto recorded = co_await run_in_transaction(connection, [name = name, batch](const AnyTransaction& tx) {
        return record(tx, name, batch);
    });
    if (!recorded) co_return std::unexpected(failed(std::move(recorded).error(), name));
    co_return Result<>{};
}

// Collects every registered migration whose package matches exactly. Repeated names are kept here
// and are reported later by duplicates().
Migrations Migrations::declared(std::string_view package, std::uint64_t fingerprint, bool unit) {
    std::vector<Migration> list;
    for (const MigrationEntry& entry : migration_registry().items()) {
        if (entry.package == package) list.push_back(entry.migration);
    }
    // Static initialisation order is unspecified; name order makes the registry the same every run.
    std::stable_sort(list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.name < b.name; });
    return Migrations(std::move(list), fingerprint, unit);
}

// Appends without re-sorting, which is fine because by_name and pending order by name anyway. The
// merged set counts as a unit set if either side is one.
void Migrations::merge(Migrations other) {
    migrations_.insert(migrations_.end(), other.migrations_.begin(), other.migrations_.end());
    fingerprints_.insert(fingerprints_.end(), other.fingerprints_.begin(), other.fingerprints_.end());
    unit_ = unit_ || other.unit_;
}

// Each repeated name is listed once, backquoted, in sorted order: a, b, a, a gives "migrations are
// registered more than once: `a`".
std::optional<std::string> Migrations::duplicates() const {
    std::set<std::string_view> seen;
    std::set<std::string> twice;
    for (const Migration& migration : migrations_) {
        if (!seen.insert(migration.name).second) twice.insert(fmt::format("`{}`", migration.name));
    }
    if (twice.empty()) return std::nullopt;
    return fmt::format("migrations are registered more than once: {}", fmt::join(twice, ", "));
}

// try_emplace keeps the first migration registered under a repeated name. The keys view names
// stored in this set, so the map must not outlive it.
std::map<std::string_view, Migration> Migrations::by_name() const {
    std::map<std::string_view, Migration> out;
    for (const Migration& migration : migrations_) out.try_emplace(migration.name, migration);
    return out;
}

// The result is in ascending name order, not registration order, and leaves out every name found
// in ran. Recorded names that are no longer registered are simply ignored.
std::vector<Migration> Migrations::pending(const std::vector<Ran>& ran) const {
    std::set<std::string_view> recorded;
    for (const Ran& row : ran) recorded.insert(row.migration);
    std::vector<Migration> out;
    for (const auto& [name, migration] : by_name()) {
        if (!recorded.contains(name)) out.push_back(migration);
    }
    return out;
}

// Nothing is created if a table of that name exists, whatever its columns.
task::Task<Result<>> Migrations::ensure_table(AnyConnection connection) {
    schema::Schema schema = connection.schema();
    auto exists = co_await schema.has_table(kTable);
    if (!exists) co_return std::unexpected(std::move(exists).error());
    if (*exists) co_return Result<>{};
    co_return co_await schema.create(kTable, [](schema::blueprint::Blueprint& table) {
        table.increments("id");
        table.string("migration");
        table.integer("batch");
    });
}

// A missing table means nothing has run, so the result is an empty list, not an error. Rows come
// back in batch order, then name order. One unreadable column fails the whole read.
task::Task<Result<std::vector<Ran>>> Migrations::ran(AnyConnection connection) {
    schema::Schema schema = connection.schema();
    auto exists = co_await schema.has_table(kTable);
    if (!exists) co_return std::unexpected(std::move(exists).error());
    if (!*exists) co_return std::vector<Ran>{};
    auto rows = co_await connection.query("SELECT migration, batch FROM migrations ORDER BY batch, migration")
                    .write()
                    .fetch_all();
    if (!rows) co_return std::unexpected(std::move(rows).error());
    std::vector<Ran> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto name = row.get<std::string>("migration");
        if (!name) co_return std::unexpected(std::move(name).error());
        auto batch = row.get<std::int64_t>("batch");
        if (!batch) co_return std::unexpected(std::move(batch).error());
        out.push_back(Ran{std::move(*name), *batch});
    }
    co_return out;
}

// True if any row exists, including rows of migrations that are no longer registered.
task::Task<Result<bool>> Migrations::has_run(AnyConnection connection) {
    auto rows = co_await ran(std::move(connection));
    if (!rows) co_return std::unexpected(std::move(rows).error());
    co_return !rows->empty();
}

// The steps are: make sure the table exists, read the recorded rows, then work out what is
// pending. With nothing pending it returns 0 and never computes a batch number.
task::Task<Result<std::size_t>> Migrations::run_pending(AnyConnection connection,
                                                        std::function<void(std::string_view)> on_migrating) const {
    auto table = co_await ensure_table(connection);
    if (!table) co_return std::unexpected(std::move(table).error());
    auto recorded = co_await ran(connection);
    if (!recorded) co_return std::unexpected(std::move(recorded).error());
    const std::vector<Migration> todo = pending(*recorded);
    if (todo.empty()) co_return std::size_t{0};
    // Rows of names no longer registered still count, so a batch number is never handed out twice.
    std::int64_t last = 0;
    for (const Ran& row : *recorded) last = std::max(last, row.batch);
    if (last == std::numeric_limits<std::int64_t>::max()) {
        co_return std::unexpected(error::Error::msg(
            fmt::format("the `migrations` table's largest batch is {}, which leaves no next batch number", last)));
    }
    // Example: recorded batches 1 and 3 give batch 4, and every migration in this run shares it.
    const std::int64_t batch = last + 1;
    // Migrations run one at a time. The first failure stops the run, and migrations already run in
    // it stay recorded under this batch.
    for (const Migration& migration : todo) {
        if (on_migrating) on_migrating(migration.name);
        auto done = co_await migration.run(connection, batch);
        if (!done) co_return std::unexpected(std::move(done).error());
    }
    co_return todo.size();
}

// If loading fails, the error names the dump by the path display_path gives for the entry's base
// path.
task::Task<Result<>> Migrations::load_schema_dump(AnyConnection connection, const schema_dump::SchemaDump& dump) {
    schema::Schema schema = connection.schema();
    auto exists = co_await schema.has_table(kTable);
    if (!exists) co_return std::unexpected(std::move(exists).error());
    if (*exists) {
        // The dump brings its own table and rows.
        auto dropped = co_await schema.drop(kTable);
        if (!dropped) co_return std::unexpected(std::move(dropped).error());
    }
    auto loaded = co_await schema_dump::load(connection, dump);
    if (!loaded) {
        co_return std::unexpected(std::move(loaded).error().context(
            fmt::format("loading the schema dump `{}` failed", dump.display_path(connection.entry()->base_path()))));
    }
    co_return Result<>{};
}

}  // namespace halvern::db::migrations
