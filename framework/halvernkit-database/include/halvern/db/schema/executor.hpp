#pragma once

#include <halvern/db/backend/dialect.hpp>

#include <cstdint>
#include <string>

namespace halvern::db {
class AnyQuery;
}

namespace halvern::db::schema {

/// What a schema change runs on: its dialect, the fractional-second digits of new timestamp
/// columns, and statements that run on it (inside its transaction, for a transaction).
class SchemaExecutor {
public:
    virtual ~SchemaExecutor() = default;
    virtual backend::Dialect dialect() const = 0;
    virtual std::uint8_t time_precision() const = 0;
    /// A statement bound to the executor, not yet run.
    virtual AnyQuery statement(std::string sql) const = 0;
};

}  // namespace halvern::db::schema
