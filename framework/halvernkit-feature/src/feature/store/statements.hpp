#pragma once

#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/schema/blueprint.hpp>

#include <span>
#include <string>
#include <string_view>

// The database flag store's statements over its table, apart from the connection they run on, so
// that the real-server tests compile and run the very same ones for PostgreSQL and MariaDB.
namespace halvern::feature::store::statements {

using db::builder::execute::Operation;

/// select name, scope, value from {table} where name in (…) and scope in (…)
Operation select_values(std::string_view table, std::span<const std::string_view> names,
                        std::span<const std::string_view> scopes);
/// insert or ignore into {table} (name, scope, value, created_at, updated_at) values (…)
Operation insert_if_absent(std::string_view table, std::string_view name, std::string_view scope,
                           std::string_view value, db::neutral::Timestamp now);
/// select value from {table} where name = ? and scope = ? limit 1, under a shared row lock
Operation select_value(std::string_view table, std::string_view name, std::string_view scope);
/// insert … on conflict (name, scope) do update set value, updated_at
Operation upsert_value(std::string_view table, std::string_view name, std::string_view scope,
                       std::string_view value, db::neutral::Timestamp now);
/// update {table} set value = ?, updated_at = ? where name = ?
Operation update_all_scopes(std::string_view table, std::string_view name, std::string_view value,
                            db::neutral::Timestamp now);
/// delete from {table} where name = ? and scope = ?
Operation delete_value(std::string_view table, std::string_view name, std::string_view scope);
/// delete from {table} where name in (…)
Operation delete_names(std::string_view table, std::span<const std::string_view> names);
/// select distinct name from {table}
Operation select_names(std::string_view table);

/// The table's five columns and its unique key over (name, scope).
void define_table(db::schema::blueprint::Blueprint& table);

}  // namespace halvern::feature::store::statements
