#pragma once

#include <halvern/db/connection.hpp>
#include <halvern/db/neutral/transaction.hpp>
#include <halvern/db/schema/schema.hpp>
#include <halvern/error/error.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The application's migrations and the runner that applies them. A migration is one-way: one
// function changes the schema and nothing undoes it. Applied migrations are rows of the table
// `migrations` (`id`, `migration`, `batch`); each run applies the pending ones in name order under
// one new batch number.
namespace halvern::db::migrations {

namespace schema_dump {
class SchemaDump;
}

enum class MigrationKind : std::uint8_t {
    /// The migration and its row run in one transaction, with SQLite's foreign keys off around it.
    in_transaction,
    /// The migration runs on the connection, each statement on its own; its row follows in a
    /// short transaction of its own.
    on_connection,
};

/// One registered migration, keyed everywhere by its name.
struct Migration {
    using InTransaction = task::Task<Result<void>> (*)(AnyTransaction&);
    using OnConnection = task::Task<Result<void>> (*)(AnyConnection);

    MigrationKind kind = MigrationKind::in_transaction;
    InTransaction in_transaction = nullptr;  ///< set for `in_transaction`
    OnConnection on_connection = nullptr;    ///< set for `on_connection`
    std::string_view name;                   ///< static text

    static Migration transactional(std::string_view name, InTransaction function) noexcept {
        return {MigrationKind::in_transaction, function, nullptr, name};
    }
    static Migration on(std::string_view name, OnConnection function) noexcept {
        return {MigrationKind::on_connection, nullptr, function, name};
    }

    /// Applies the migration and records it under `batch`; errors get the context
    /// "migration `{}` failed".
    task::Task<Result<>> run(AnyConnection connection, std::int64_t batch) const;
    /// Inserts the row of `name` with `batch` inside `transaction`.
    static task::Task<Result<>> record(const AnyTransaction& transaction, std::string_view name, std::int64_t batch);
};

/// A row of the table as read back.
struct Ran {
    std::string migration;
    std::int64_t batch = 0;
    bool operator==(const Ran&) const = default;
};

/// A migration declared by `HALVERN_MIGRATION`, for its package.
struct MigrationEntry {
    std::string_view package;
    Migration migration;
};
HALVERN_DECLARE_REGISTRY(MigrationEntry, migration_registry)

/// The registry the application hands to its builder: merged, checked for names registered twice
/// and put in the service container at build, then read-only.
class Migrations {
public:
    Migrations() = default;
    Migrations(std::vector<Migration> migrations, std::uint64_t fingerprint, bool unit)
        : migrations_(std::move(migrations)), fingerprints_{fingerprint}, unit_(unit) {}
    /// The migrations `package` declared with `HALVERN_MIGRATION`, in name order.
    [[nodiscard]] static Migrations declared(std::string_view package, std::uint64_t fingerprint, bool unit = false);

    /// Appends `other`'s migrations and fingerprints; `unit` when either has it.
    void merge(Migrations other);
    /// "migrations are registered more than once: {}" with each such name once, in backticks, sorted.
    [[nodiscard]] std::optional<std::string> duplicates() const;
    /// The migrations by name, in byte order.
    [[nodiscard]] std::map<std::string_view, Migration> by_name() const;
    /// The registered migrations without a row among `ran`, in name order.
    [[nodiscard]] std::vector<Migration> pending(const std::vector<Ran>& ran) const;

    /// Creates the table `migrations` when it doesn't exist.
    static task::Task<Result<>> ensure_table(AnyConnection connection);
    /// The rows, by batch and then name; none (and no table made) when the table doesn't exist.
    static task::Task<Result<std::vector<Ran>>> ran(AnyConnection connection);
    static task::Task<Result<bool>> has_run(AnyConnection connection);
    /// Applies every pending migration in name order under one new batch, calling `on_migrating`
    /// with each name first; stops at the first failure, whose migration leaves nothing behind
    /// when it runs in a transaction. Gives how many ran. The registry must outlive the task.
    task::Task<Result<std::size_t>> run_pending(AnyConnection connection,
                                                std::function<void(std::string_view)> on_migrating) const;
    /// Replaces the migrations table, when there is one, by the dump's schema and rows: drops
    /// the table, then loads the dump all or nothing. A load error gets the context "loading the
    /// schema dump `{}` failed" with the path shown against the connection's base path.
    static task::Task<Result<>> load_schema_dump(AnyConnection connection, const schema_dump::SchemaDump& dump);

    [[nodiscard]] const std::vector<Migration>& migrations() const noexcept { return migrations_; }
    [[nodiscard]] const std::vector<std::uint64_t>& fingerprints() const noexcept { return fingerprints_; }
    [[nodiscard]] bool unit() const noexcept { return unit_; }

private:
    std::vector<Migration> migrations_;
    std::vector<std::uint64_t> fingerprints_;
    bool unit_ = false;
};

namespace detail {
/// The file name of `path` without its extension: a migration's name is its source's stem.
constexpr std::string_view file_stem(std::string_view path) noexcept {
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}
}  // namespace detail

}  // namespace halvern::db::migrations

#define HALVERN_DETAIL_MIGRATION(package, fn, tx)                                                              \
    static ::halvern::task::Task<::halvern::Result<void>> fn(::halvern::db::AnyTransaction& tx);               \
    HALVERN_SUBMIT(::halvern::db::migrations::migration_registry,                                              \
                   ::halvern::db::migrations::MigrationEntry{                                                  \
                       package, ::halvern::db::migrations::Migration::transactional(                           \
                                    ::halvern::db::migrations::detail::file_stem(__FILE__), &fn)})             \
    static ::halvern::task::Task<::halvern::Result<void>> fn(::halvern::db::AnyTransaction& tx)

/// Declares the migration of the application ("app") that this source file holds, named after the
/// file's stem, followed by its body, which receives the migration's transaction as `tx`:
///   `HALVERN_MIGRATION(migrate, tx) { co_return co_await tx.schema().create(...); }`
/// `fn` has internal linkage, so every migration file can call its function `migrate`.
#define HALVERN_MIGRATION(fn, tx) HALVERN_DETAIL_MIGRATION("app", fn, tx)
/// As `HALVERN_MIGRATION`, in the named package.
#define HALVERN_MIGRATION_IN(package, fn, tx) HALVERN_DETAIL_MIGRATION(package, fn, tx)
