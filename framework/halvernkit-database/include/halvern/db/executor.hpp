#pragma once

#include <halvern/db/connection.hpp>

#include <optional>

namespace halvern::db::schema {
class SchemaExecutor;
}

namespace halvern::db {

/// What a schema handle runs on: an executor object (a transaction), or a connection, where each
/// change opens its own transaction. Holds the object by address (it must outlive every change
/// made through it) and the connection by handle.
class Executor {
public:
    static Executor object(const schema::SchemaExecutor& executor) noexcept { return Executor(&executor); }
    static Executor connection(AnyConnection connection) noexcept { return Executor(std::move(connection)); }

    /// The executor object, or null for the connection form.
    const schema::SchemaExecutor* as_object() const noexcept { return object_; }
    /// The connection, or null for the object form.
    const AnyConnection* as_connection() const noexcept { return connection_ ? &*connection_ : nullptr; }

private:
    explicit Executor(const schema::SchemaExecutor* object) noexcept : object_(object) {}
    explicit Executor(AnyConnection connection) noexcept : connection_(std::move(connection)) {}

    const schema::SchemaExecutor* object_ = nullptr;
    std::optional<AnyConnection> connection_;
};

}  // namespace halvern::db
