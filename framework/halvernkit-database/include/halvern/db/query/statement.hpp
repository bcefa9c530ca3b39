#pragma once

#include <halvern/db/connection.hpp>
#include <halvern/db/neutral/row.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/db/query/statement_context.hpp>
#include <halvern/db/sqlite/connection.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::db::transaction {
class TransactionConnection;
}

namespace halvern::db::query {

/// The JSON argument: a `Json` value's payload, bound as its JSON text.
struct JsonArgument {
    neutral::value::EncodedJson json;
};

/// Where a statement runs: on its connection (inside the task's open transaction there, unless the
/// handle works outside transactions), or inside a given transaction.
struct ConnectionTarget {
    AnyConnection connection;
};
struct TransactionTarget {
    bool joined = false;
    std::shared_ptr<transaction::TransactionConnection> transaction;
    std::size_t level = 0;  ///< the level the statement belongs to, 1 for the outermost
    std::shared_ptr<ConnectionEntry> entry;
};
using Target = std::variant<ConnectionTarget, TransactionTarget>;

/// How a run uses its connection.
enum class RunMode : std::uint8_t {
    read = 0,      ///< only reads: may use the read pool
    write = 1,     ///< writes: the write pool, and the context is marked as having written
    write_if = 2,  ///< the write pool; marked as written when the output says so
};

/// One SQL statement with positional arguments, built by value through a chain of operations and
/// consumed by exactly one run. A failure met while binding is kept and reported by the run,
/// before any connection is taken.
class Statement {
public:
    Statement(Target target, std::string sql, std::source_location location = std::source_location::current());
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    /// Binds the next argument: bytes, JSON, text, `SignedInteger`, byte and text views, booleans,
    /// doubles, floats, 32-, 16- and 64-bit integers, or an optional of one of them (absent: NULL).
    template <class T>
    Statement bind(T value) && {
        log_.push_back(BindingEntry{std::nullopt, argument_type_name<T>()});
        if (arguments_) encode(to_argument(std::move(value)));
        return std::move(*this);
    }
    /// Appends "?" to `sql`, then binds `value`.
    template <class T>
    Statement push_bind(std::string& sql, T value) && {
        sql += '?';
        return std::move(*this).bind(std::move(value));
    }
    /// Installs assembled SQL; with `empty_expansion` the arguments become the error "SQL
    /// expansion requires at least one value or row".
    Statement set_sql(std::string sql, bool empty_expansion) &&;
    Statement write() && {
        write_ = true;
        return std::move(*this);
    }
    Statement retryable() && {
        retryable_ = true;
        return std::move(*this);
    }
    Statement at(std::source_location location) && {
        location_ = location;
        return std::move(*this);
    }

    std::uint8_t time_precision() const noexcept;
    const std::string& sql() const noexcept { return sql_; }
    const BindingLog& bindings() const noexcept { return log_; }
    const std::source_location& location() const noexcept { return location_; }
    const std::shared_ptr<ConnectionEntry>& entry() const noexcept;
    const std::shared_ptr<const std::string>& connection_name() const noexcept;
    bool is_write() const noexcept { return write_; }
    bool is_retryable() const noexcept { return retryable_; }
    /// The encoded arguments, or the error met while binding.
    const std::expected<sqlite::Arguments, std::string>& arguments() const noexcept { return arguments_; }

    task::Task<Result<std::vector<neutral::row::Row>>> fetch_all() &&;
    task::Task<Result<std::optional<neutral::row::Row>>> fetch_optional() &&;
    task::Task<Result<sqlite::ExecResult>> execute() &&;
    task::Task<Result<sqlite::ExecResult>> execute_insert() &&;
    /// SQL text that may hold several statements, sent unprepared; refuses bound arguments.
    task::Task<Result<sqlite::ExecResult>> execute_unprepared() &&;
    task::Task<Result<std::uint64_t>> execute_affected() &&;
    task::Task<Result<std::uint64_t>> execute_delete() &&;
    /// The first `limit` rows the statement returned (all are read) and whether it changed rows.
    task::Task<Result<sqlite::Returned>> fetch_returning(std::size_t limit, bool writes) &&;
    task::Task<Result<std::optional<neutral::row::Row>>> fetch_optional_returning() &&;
    /// The id of an INSERT ... RETURNING: its one returned column, as a 64-bit integer.
    task::Task<Result<std::optional<std::int64_t>>> insert_returning_id() &&;
    /// The names of the result columns, prepared but not run.
    task::Task<Result<std::vector<std::string>>> column_names() &&;

private:
    friend struct StatementAccess;

    template <class T>
    static constexpr std::string_view argument_type_name();
    template <class T>
    static std::expected<sqlite::Argument, std::string> to_argument(T value);
    void encode(std::expected<sqlite::Argument, std::string> argument);

    BindingLog log_;
    std::expected<sqlite::Arguments, std::string> arguments_;
    std::string sql_;
    Target target_;
    std::source_location location_;
    bool write_ = false;
    bool retryable_ = false;
};

template <class T>
constexpr std::string_view Statement::argument_type_name() {
    if constexpr (db::detail::is_optional_v<T>) {
        return argument_type_name<typename T::value_type>();
    } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
        return "std::vector<std::uint8_t>";
    } else if constexpr (std::same_as<T, JsonArgument>) {
        return "halvern::db::query::JsonArgument";
    } else if constexpr (std::same_as<T, std::string>) {
        return "std::string";
    } else if constexpr (std::same_as<T, neutral::value::SignedInteger>) {
        return "halvern::db::neutral::value::SignedInteger";
    } else if constexpr (std::same_as<T, std::span<const std::uint8_t>>) {
        return "std::span<const std::uint8_t>";
    } else if constexpr (std::same_as<T, std::string_view> || std::same_as<T, const char*>) {
        return "std::string_view";
    } else if constexpr (std::same_as<T, bool>) {
        return "bool";
    } else if constexpr (std::same_as<T, double>) {
        return "double";
    } else if constexpr (std::same_as<T, float>) {
        return "float";
    } else if constexpr (std::same_as<T, std::int32_t>) {
        return "std::int32_t";
    } else if constexpr (std::same_as<T, std::int16_t>) {
        return "std::int16_t";
    } else {
        static_assert(std::same_as<T, std::int64_t>, "not an argument type a statement binds");
        return "std::int64_t";
    }
}

template <class T>
std::expected<sqlite::Argument, std::string> Statement::to_argument(T value) {
    if constexpr (db::detail::is_optional_v<T>) {
        if (!value) return sqlite::Argument();
        return to_argument(std::move(*value));
    } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
        return sqlite::Argument(sqlite::Blob{std::move(value)});
    } else if constexpr (std::same_as<T, JsonArgument>) {
        auto text = value.json.encode();
        if (!text) return std::unexpected(text.error().to_string());
        return sqlite::Argument(std::move(*text));
    } else if constexpr (std::same_as<T, std::string>) {
        return sqlite::Argument(std::move(value));
    } else if constexpr (std::same_as<T, neutral::value::SignedInteger>) {
        if (value.value > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::unexpected(std::string("number too large to fit in target type"));
        }
        return sqlite::Argument(static_cast<std::int64_t>(value.value));
    } else if constexpr (std::same_as<T, std::span<const std::uint8_t>>) {
        return sqlite::Argument(sqlite::Blob{std::vector<std::uint8_t>(value.begin(), value.end())});
    } else if constexpr (std::same_as<T, std::string_view> || std::same_as<T, const char*>) {
        return sqlite::Argument(std::string(value));
    } else if constexpr (std::same_as<T, bool>) {
        return sqlite::Argument(std::int64_t{value ? 1 : 0});
    } else if constexpr (std::same_as<T, double> || std::same_as<T, float>) {
        return sqlite::Argument(static_cast<double>(value));
    } else {
        return sqlite::Argument(static_cast<std::int64_t>(value));
    }
}

}  // namespace halvern::db::query
