#pragma once

#include <halvern/db/identifier.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <source_location>

namespace halvern::db::schema {
class Schema;
}

// Reads of the database's catalogue; nothing here changes the database.
namespace halvern::db::schema::inspect {

/// Whether `table` exists as a table (on SQLite matched ignoring case, in the schema's own
/// catalogue, "main" when it names none); views never count. A failed query is the error.
task::Task<Result<bool>> has_table(Schema schema, identifier::TableName table, std::source_location location);

}  // namespace halvern::db::schema::inspect
