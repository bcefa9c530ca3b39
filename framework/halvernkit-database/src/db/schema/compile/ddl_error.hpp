#pragma once

#include <halvern/db/backend.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/error/error.hpp>

#include <string>
#include <utility>

// Helpers the table, alter and key compilers share.
namespace halvern::db::schema::compile {

/// A definition the dialect can't express.
inline error::Error ddl_error(std::string message) { return error::Error::msg(std::move(message)); }

/// An index name is scoped to the table's schema: quoted behind it, like a table name.
inline std::string name_in_schema(backend::Dialect d, const identifier::TableName& table, const std::string& name) {
    return identifier::TableName{table.schema, name}.quoted(d);
}

}  // namespace halvern::db::schema::compile
