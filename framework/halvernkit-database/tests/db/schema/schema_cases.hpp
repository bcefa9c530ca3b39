#pragma once

#include "db/schema/compile_support.hpp"

#include <string_view>
#include <vector>

// The schema compiler's golden cases, shared by the golden-text tests and by the tests that run
// the PostgreSQL and MySQL-family statements on real servers.
namespace halvern::db::schema::compile::goldens {

/// A column type's SQL in each dialect; "error: ..." for a refusal.
struct TypeCase {
    ColumnType type;
    std::string postgresql, mysql, mariadb, sqlite;
};

std::vector<TypeCase> column_type_sql_writes_each_kind_per_dialect();
std::vector<Golden> create_table_writes_column_modifiers_per_dialect();
std::vector<Golden> create_table_writes_defaults_per_dialect();
std::vector<Golden> create_table_writes_keys_checks_options_and_following_statements();
std::vector<Golden> create_table_if_not_exists_declares_its_keys_inside();
/// The workflow database store's five tables, each made if missing as the store makes them.
std::vector<Golden> workflow_store_tables();
std::vector<Golden> create_index_writes_each_kind_per_dialect();
std::vector<Golden> alter_table_writes_keys_and_commands_per_dialect();
std::vector<Golden> alter_table_changes_columns_per_dialect();

/// A table of cases with its test's name; each case compiled by `make` (`create`, `create_if_not_exists` or
/// `alter`).
struct GoldenGroup {
    std::string_view name;
    std::vector<Golden> (*cases)();
    std::string (*make)(Dialect, const Fill&, std::string_view);
};

std::vector<GoldenGroup> golden_groups();

}  // namespace halvern::db::schema::compile::goldens
