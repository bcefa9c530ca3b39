#pragma once

#include <halvern/db/neutral/civil.hpp>
#include <halvern/db/sqlite/driver_error.hpp>
#include <halvern/error/error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::db::detail {
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
}  // namespace halvern::db::detail

namespace halvern::db::neutral::row {

/// SQLite's storage classes, as a stored value reports them.
enum class StorageClass : std::uint8_t { null, integer, real, text, blob };

/// One stored value of a result row, copied out of SQLite.
struct SqlValue {
    StorageClass storage = StorageClass::null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  ///< TEXT or BLOB content
    bool utf8 = false;  ///< TEXT checked as well-formed UTF-8 when it was read
};

/// The result columns of a prepared statement: names, declared types (empty when none) and the
/// index from name to position, built once per statement and shared by every row it yields. A
/// name that appears twice maps to its last position.
struct Columns {
    std::vector<std::string> names;
    std::vector<std::string> declared_types;
    std::unordered_map<std::string, std::size_t> index;

    static std::shared_ptr<const Columns> make(std::vector<std::string> names, std::vector<std::string> declared);
};

/// How a caller names a column: by position from 0, or by its exact (case-sensitive) name.
class ColumnKey {
public:
    ColumnKey(std::size_t index) : key_(index) {}
    ColumnKey(int index) : key_(static_cast<std::size_t>(index)) {}
    ColumnKey(const char* name) : key_(std::string_view(name)) {}
    ColumnKey(std::string_view name) : key_(name) {}
    ColumnKey(std::string name) : key_(std::move(name)) {}

    /// The name as written, or the position in decimal digits.
    std::string text() const;
    const std::variant<std::size_t, std::string_view, std::string>& key() const noexcept { return key_; }

private:
    std::variant<std::size_t, std::string_view, std::string> key_;
};

class Row;

/// How a column decodes into `T`: specialised for the supported targets.
template <class T>
struct DecodeColumn;

/// Whether `T` can be read from one column.
template <class T>
concept Decodable = requires(const Row& row, std::size_t index) {
    { DecodeColumn<T>::decode(row, index) } -> std::same_as<Result<T>>;
};

/// One result row of a statement that SQLite ran. Reading a column never changes it.
class Row {
public:
    Row(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values) noexcept
        : columns_(std::move(columns)), values_(std::move(values)) {}

    std::size_t column_count() const noexcept { return values_.size(); }
    std::vector<std::string> column_names() const { return columns_->names; }
    const Columns& columns() const noexcept { return *columns_; }
    const std::shared_ptr<const Columns>& shared_columns() const noexcept { return columns_; }
    /// The stored value at `index` (which must be below `column_count`).
    const SqlValue& raw(std::size_t index) const noexcept { return values_[index]; }

    /// The stored value at `index`, for a reading that moves its bytes out (`take`).
    SqlValue& raw_for_move(std::size_t index) noexcept { return values_[index]; }

    /// Column `key` as a `T`; NULL only into `std::optional`. Failures of the decoding are wrapped
    /// in "error occurred while decoding column {}: {}"; a missing column is not.
    template <Decodable T>
    Result<T> get(ColumnKey key) const {
        auto index = index_for<T>(key);
        if (!index) return std::unexpected(std::move(index).error());
        auto value = DecodeColumn<T>::decode(*this, *index);
        if (!value) return std::unexpected(column_error(key, std::move(value).error()));
        return value;
    }

    /// Column `key` as `get` reads it, but text moves out of the row instead of being copied (the
    /// row keeps an empty value): for a row read once, into its record.
    template <Decodable T>
    Result<T> take(ColumnKey key) {
        if constexpr (requires(Row& row) { DecodeColumn<T>::take(row, std::size_t{}); }) {
            auto index = index_for<T>(key);
            if (!index) return std::unexpected(std::move(index).error());
            auto value = DecodeColumn<T>::take(*this, *index);
            if (!value) return std::unexpected(column_error(key, std::move(value).error()));
            return value;
        } else {
            return get<T>(key);
        }
    }

    /// The position of `key`, or "no column found for name: {}" / "column index out of bounds: ...".
    Result<std::size_t> resolve(const ColumnKey& key) const;

private:
    // The position of `key`, refusing a NULL unless `T` is optional.
    template <class T>
    Result<std::size_t> index_for(const ColumnKey& key) const {
        auto index = resolve(key);
        if (!index) return index;
        if constexpr (!db::detail::is_optional_v<T>) {
            if (values_[*index].storage == StorageClass::null) {
                return std::unexpected(column_error(key, sqlite::DriverError::unexpected_null()));
            }
        }
        return index;
    }
    static error::Error column_error(const ColumnKey& key, error::Error cause);
    static error::Error column_error(const ColumnKey& key, sqlite::DriverError cause);

    std::shared_ptr<const Columns> columns_;
    std::vector<SqlValue> values_;
};

/// An error of the access layer as a framework error.
error::Error driver_error(sqlite::DriverError error, std::source_location location = std::source_location::current());
/// The "mismatched types" failure of reading a `target` (SQL type `sql_type`) from `value`.
error::Error type_mismatch(std::string_view target, std::string_view sql_type, const SqlValue& value);

template <>
struct DecodeColumn<std::string> {
    static Result<std::string> decode(const Row& row, std::size_t index);
    /// The text moved out of the row once it is checked.
    static Result<std::string> take(Row& row, std::size_t index);
};
template <>
struct DecodeColumn<std::int64_t> {
    static Result<std::int64_t> decode(const Row& row, std::size_t index);
};
template <>
struct DecodeColumn<std::uint64_t> {
    static Result<std::uint64_t> decode(const Row& row, std::size_t index);
};
template <>
struct DecodeColumn<bool> {
    static Result<bool> decode(const Row& row, std::size_t index);
};
template <>
struct DecodeColumn<double> {
    static Result<double> decode(const Row& row, std::size_t index);
};
template <>
struct DecodeColumn<std::vector<std::uint8_t>> {
    static Result<std::vector<std::uint8_t>> decode(const Row& row, std::size_t index);
};
template <>
struct DecodeColumn<Timestamp> {
    static Result<Timestamp> decode(const Row& row, std::size_t index);
};
template <Decodable T>
struct DecodeColumn<std::optional<T>> {
    static Result<std::optional<T>> decode(const Row& row, std::size_t index) {
        if (row.raw(index).storage == StorageClass::null) return std::optional<T>();
        auto inner = DecodeColumn<T>::decode(row, index);
        if (!inner) return std::unexpected(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
    static Result<std::optional<T>> take(Row& row, std::size_t index)
        requires requires { DecodeColumn<T>::take(row, index); }
    {
        if (row.raw(index).storage == StorageClass::null) return std::optional<T>();
        auto inner = DecodeColumn<T>::take(row, index);
        if (!inner) return std::unexpected(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
};
/// A type made from text (such as a stored hash) decodes as text and wraps it.
template <class T>
    requires(std::is_class_v<T> && !std::same_as<T, std::string> && requires { T::kFromText; } &&
             std::constructible_from<T, std::string>)
struct DecodeColumn<T> {
    static Result<T> decode(const Row& row, std::size_t index) {
        auto text = DecodeColumn<std::string>::decode(row, index);
        if (!text) return std::unexpected(std::move(text).error());
        return T(std::move(*text));
    }
    static Result<T> take(Row& row, std::size_t index) {
        auto text = DecodeColumn<std::string>::take(row, index);
        if (!text) return std::unexpected(std::move(text).error());
        return T(std::move(*text));
    }
};

/// Makes a `T` from a whole row: a single column value, a tuple of column values, or a record
/// type with `static Result<T> from_row(const Row&)` (and optionally `set_connection`).
template <class T>
struct FromRow;

template <Decodable T>
struct FromRow<T> {
    static Result<T> from_row(const Row& row) {
        if (row.column_count() != 1) {
            return std::unexpected(error::Error::internal("a single-value database query must return exactly one column"));
        }
        return row.get<T>(row.columns().names[0]);
    }
};

namespace detail {
error::Error tuple_arity_error(std::size_t expected, std::size_t returned);

// The columns of `row` in order; texts move out of a row that is given up.
template <class Tuple, class R, std::size_t... I>
Result<Tuple> tuple_from_row(R& row, std::index_sequence<I...>) {
    std::tuple<std::optional<std::tuple_element_t<I, Tuple>>...> parts;
    std::optional<error::Error> failure;
    auto read = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        if (failure) return;
        auto value = [&] {
            if constexpr (std::is_const_v<R>) {
                return row.template get<std::tuple_element_t<N, Tuple>>(N);
            } else {
                return row.template take<std::tuple_element_t<N, Tuple>>(N);
            }
        }();
        if (!value) {
            failure.emplace(std::move(value).error());
        } else {
            std::get<N>(parts).emplace(std::move(*value));
        }
    };
    (read(std::integral_constant<std::size_t, I>{}), ...);
    if (failure) return std::unexpected(std::move(*failure));
    return Tuple(std::move(*std::get<I>(parts))...);
}
}  // namespace detail

template <Decodable... Ts>
struct FromRow<std::tuple<Ts...>> {
    static Result<std::tuple<Ts...>> from_row(const Row& row) { return read(row); }
    /// A row that is given up hands its texts over instead of copying them.
    static Result<std::tuple<Ts...>> from_row(Row&& row) { return read(row); }

private:
    template <class R>
    static Result<std::tuple<Ts...>> read(R& row) {
        if (row.column_count() != sizeof...(Ts)) {
            return std::unexpected(detail::tuple_arity_error(sizeof...(Ts), row.column_count()));
        }
        return detail::tuple_from_row<std::tuple<Ts...>>(row, std::index_sequence_for<Ts...>{});
    }
};

template <class T>
    requires requires(const Row& row) {
        { T::from_row(row) } -> std::same_as<Result<T>>;
    }
struct FromRow<T> {
    static Result<T> from_row(const Row& row) { return T::from_row(row); }
    /// A record that can take its texts out of a row it is given does so.
    static Result<T> from_row(Row&& row) { return T::from_row(std::move(row)); }
};

/// `T` from `row` (taking its texts when it is given up and `T` is a record that can); a record
/// is handed the name of the connection the statement ran on.
template <class T, class R>
    requires std::same_as<std::remove_cvref_t<R>, Row>
Result<T> decode_row(R&& row, const std::shared_ptr<const std::string>& connection = nullptr) {
    auto value = FromRow<T>::from_row(std::forward<R>(row));
    if (!value) return value;
    if constexpr (requires(T& t) { t.set_connection(connection); }) {
        if (connection) value->set_connection(connection);
    }
    return value;
}

/// Column `key` of a record's row: moved out of a row that is given up, else read.
template <Decodable T, class R>
Result<T> read_column(R& row, ColumnKey key) {
    if constexpr (std::is_const_v<R>) {
        return row.template get<T>(std::move(key));
    } else {
        return row.template take<T>(std::move(key));
    }
}

}  // namespace halvern::db::neutral::row
