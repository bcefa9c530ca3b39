#pragma once

#include <halvern/db/neutral/row.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/db/query/statement.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

namespace halvern::db {

/// The connection and caller of a statement, taken before it runs; empty for a failed build.
struct StatementInfo {
    std::shared_ptr<const std::string> connection;
    std::optional<std::source_location> location;
};

/// The driver-neutral statement handle: a statement, or the error met while building it, carried
/// until the statement runs. Moved through every operation, never copied.
class AnyQuery {
public:
    AnyQuery(query::Statement statement) noexcept : content_(std::move(statement)) {}
    AnyQuery(error::Error failure) noexcept : content_(std::move(failure)) {}

    /// Binds `value` as the next argument by its kind, temporal kinds as text in the connection's
    /// time precision.
    AnyQuery bind(neutral::value::Value value) &&;
    /// Appends "?" to `sql`, then binds `value`; a held error leaves `sql` as it is.
    AnyQuery push_value(std::string& sql, neutral::value::Value value) &&;
    AnyQuery finish_sql(std::string sql, bool empty_expansion) &&;
    AnyQuery write() &&;
    AnyQuery retryable() &&;
    AnyQuery at(std::source_location location) &&;
    StatementInfo describe() const;
    const query::Statement* statement() const noexcept { return std::get_if<query::Statement>(&content_); }

    task::Task<Result<std::vector<neutral::row::Row>>> fetch_all() &&;
    task::Task<Result<std::optional<neutral::row::Row>>> fetch_optional() &&;
    task::Task<Result<sqlite::ExecResult>> execute() &&;
    task::Task<Result<sqlite::ExecResult>> execute_insert() &&;
    task::Task<Result<sqlite::ExecResult>> execute_unprepared() &&;
    task::Task<Result<std::uint64_t>> execute_update() &&;
    task::Task<Result<std::uint64_t>> execute_delete() &&;
    task::Task<Result<std::optional<neutral::row::Row>>> fetch_optional_returning() &&;
    task::Task<Result<std::optional<std::int64_t>>> insert_returning_id() &&;
    task::Task<Result<std::vector<std::string>>> column_names() &&;

    /// Every row mapped to `T` (a column value, a tuple or a record).
    template <class T>
    task::Task<Result<std::vector<T>>> fetch_all_as() && {
        return map_all<T>(std::move(*this));
    }
    template <class T>
    task::Task<Result<std::optional<T>>> fetch_optional_as() && {
        return map_optional<T>(std::move(*this));
    }
    /// The only column of the first row, if there is a row.
    template <class T>
    task::Task<Result<std::optional<T>>> fetch_scalar() && {
        return map_optional<T>(std::move(*this));
    }

private:
    template <class T>
    static task::Task<Result<std::vector<T>>> map_all(AnyQuery query) {
        StatementInfo info = query.describe();
        auto rows = co_await std::move(query).fetch_all();
        if (!rows) co_return std::unexpected(std::move(rows).error());
        std::vector<T> out;
        out.reserve(rows->size());
        for (auto& row : *rows) {
            auto value = neutral::row::decode_row<T>(std::move(row), info.connection);
            if (!value) co_return std::unexpected(relocate(std::move(value).error(), info));
            out.push_back(std::move(*value));
        }
        co_return out;
    }
    template <class T>
    static task::Task<Result<std::optional<T>>> map_optional(AnyQuery query) {
        StatementInfo info = query.describe();
        auto row = co_await std::move(query).fetch_optional();
        if (!row) co_return std::unexpected(std::move(row).error());
        if (!*row) co_return std::optional<T>();
        auto value = neutral::row::decode_row<T>(std::move(**row), info.connection);
        if (!value) co_return std::unexpected(relocate(std::move(value).error(), info));
        co_return std::optional<T>(std::move(*value));
    }
    /// A decoding error pointed at the statement's caller.
    static error::Error relocate(error::Error error, const StatementInfo& info);

    std::variant<query::Statement, error::Error> content_;
};

/// Converts one neutral value into the statement's argument for its kind.
query::Statement bind_value(query::Statement statement, neutral::value::Value value);

}  // namespace halvern::db
