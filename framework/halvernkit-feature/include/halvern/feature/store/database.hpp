#pragma once

#include <halvern/db/schema/schema.hpp>
#include <halvern/feature/store/flag_store.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::db {
class DatabaseManager;
}

// The store of the `database` driver: one row per (name, scope) in a table of five columns.
namespace halvern::feature::store {

/// The most values one statement binds: `values` and `purge` split longer lists and merge the
/// answers. SQLite here takes 32,766, but the same statements serve PostgreSQL and MySQL.
inline constexpr std::size_t kMaxBoundValues = 1000;

/// Rows of `table` (name, scope, value, created_at, updated_at; unique over name and scope) on
/// `connection`, or the default connection for none. Takes no lock in the process and opens no
/// transaction: concurrent writers are settled by the unique key. A failed statement yields the
/// database layer's error; one that fails because the table is missing says so in front of it.
/// Timestamps come from the application clock. Thread-safe.
class DatabaseStore final : public FlagStore {
public:
    /// `table` must be a valid table name (`db::identifier::is_valid_name`): the build checks it.
    DatabaseStore(std::shared_ptr<db::DatabaseManager> databases, std::string table,
                  std::optional<std::string> connection);

    [[nodiscard]] const std::string& table() const noexcept { return table_; }
    [[nodiscard]] const std::optional<std::string>& connection() const noexcept { return connection_; }

protected:
    task::Task<Result<ValueMap>> do_values(Texts names, Texts scopes) override;
    /// At most three attempts: insert or ignore, then read the winner's value on the write side
    /// under a shared row lock; a row deleted in between makes it try again.
    task::Task<Result<std::optional<std::string>>> do_get_or_insert(std::string name, std::string scope,
                                                                    std::string value) override;
    task::Task<Result<>> do_set(std::string name, std::string scope, std::string value) override;
    task::Task<Result<>> do_set_for_all_scopes(std::string name, std::string value) override;
    task::Task<Result<>> do_forget(std::string name, std::string scope) override;
    task::Task<Result<>> do_purge(Texts names) override;
    /// Each name once, in the database's order.
    task::Task<Result<Texts>> do_stored() override;

private:
    std::shared_ptr<db::DatabaseManager> databases_;
    std::string table_;
    std::optional<std::string> connection_;
};

/// Creates the store's table `table` ("features" unless the application configures another),
/// for a migration or a test: name and scope (strings, unique together), value (text),
/// created_at and updated_at (timestamps).
[[nodiscard]] db::schema::SchemaChange create_table(const db::schema::Schema& schema,
                                                    std::string_view table = "features",
                                                    std::source_location location = std::source_location::current());

}  // namespace halvern::feature::store
