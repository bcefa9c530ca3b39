/*
 * Reads typed values out of a fetched row of SQLite storage values and builds the errors those
 * reads report. Columns maps names to positions once per result set and is shared by its rows.
 * Row::resolve turns a name or index key into a position, and each DecodeColumn specialisation
 * then checks the stored class at that position before converting it. Mismatches become
 * type_mismatch errors naming the target, the SQL type it expects and the class found.
 * column_error wraps any decode failure as a column_decode error naming the key.
 */
#include <halvern/db/neutral/row.hpp>

#include <halvern/db/neutral/temporal.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>

namespace halvern::db::neutral::row {

using sqlite::DriverError;

namespace {

// Names a storage class for error text; the trailing return covers a value outside the listed
// enumerators.
std::string_view sql_type(StorageClass storage) {
    switch (storage) {
    case StorageClass::null: return "NULL";
    case StorageClass::integer: return "INTEGER";
    case StorageClass::real: return "REAL";
    case StorageClass::text: return "TEXT";
    case StorageClass::blob: return "BLOB";
    }
    return "NULL";
}

// Shared check for the integer targets: only the INTEGER class passes, and target is the C++ type
// name shown in the mismatch message.
Result<std::int64_t> integer_of(const Row& row, std::size_t index, std::string_view target) {
    const SqlValue& value = row.raw(index);
    if (value.storage != StorageClass::integer) return std::unexpected(type_mismatch(target, "INTEGER", value));
    return value.integer;
}

}  // namespace

std::shared_ptr<const Columns> Columns::make(std::vector<std::string> names, std::vector<std::string> declared) {
    auto columns = std::make_shared<Columns>();
    // insert_or_assign lets a repeated column name map to its last position: names {"id", "id"}
    // leave index["id"] == 1, while position 0 is still reachable by number.
    for (std::size_t i = 0; i < names.size(); ++i) columns->index.insert_or_assign(names[i], i);
    columns->names = std::move(names);
    columns->declared_types = std::move(declared);
    return columns;
}

// The key's text, used for messages and for name lookup; index key 3 gives "3".
std::string ColumnKey::text() const {
    if (const auto* index = std::get_if<std::size_t>(&key_)) return std::to_string(*index);
    if (const auto* view = std::get_if<std::string_view>(&key_)) return std::string(*view);
    return std::get<std::string>(key_);
}

Result<std::size_t> Row::resolve(const ColumnKey& key) const {
    // An index key is only bounds-checked, never looked up by name; with 3 values, index 3 fails
    // as column_out_of_bounds carrying index 3 and length 3.
    if (const auto* index = std::get_if<std::size_t>(&key.key())) {
        if (*index < values_.size()) return *index;
        DriverError error;
        error.kind = DriverError::Kind::column_out_of_bounds;
        error.index = *index;
        error.length = values_.size();
        return std::unexpected(driver_error(std::move(error)));
    }
    // Name keys, held either as a view or as an owned string, are looked up through an owned copy,
    // which the not-found error then keeps.
    std::string name = key.text();
    auto found = columns_->index.find(name);
    if (found != columns_->index.end()) return found->second;
    DriverError error;
    error.kind = DriverError::Kind::column_not_found;
    error.column = std::move(name);
    return std::unexpected(driver_error(std::move(error)));
}

// Wraps a decode failure for the key as column_decode; the outer error's column is the key text,
// so an index key reads as its number.
error::Error Row::column_error(const ColumnKey& key, error::Error cause) {
    DriverError error;
    error.kind = DriverError::Kind::column_decode;
    error.column = key.text();
    // A failure that is itself one of the access layer's errors is its own cause; others stay boxed.
    if (const DriverError* driver = cause.cause().as<DriverError>()) {
        error.source_ = error::make_dyn(*driver);
    } else {
        error.source_ = cause.boxed();
    }
    return driver_error(std::move(error));
}

// Same wrapping for a failure already typed as DriverError, which becomes the cause directly
// without unboxing.
error::Error Row::column_error(const ColumnKey& key, DriverError cause) {
    DriverError error;
    error.kind = DriverError::Kind::column_decode;
    error.column = key.text();
    error.source_ = error::make_dyn(std::move(cause));
    return driver_error(std::move(error));
}

// Wraps a DriverError in the general error type, recording location.
error::Error driver_error(DriverError error, std::source_location location) {
    return error::Error::make(std::move(error), location);
}

error::Error type_mismatch(std::string_view target, std::string_view sql, const SqlValue& value) {
    return driver_error(DriverError::type_mismatch(
        fmt::format("mismatched types; `{}` (as SQL type `{}`) is not compatible with SQL type `{}`", target, sql,
                    sql_type(value.storage))));
}

namespace detail {
// Raised as an internal error when the column count differs from the tuple size; a 2-tuple against
// 3 columns reads 2 expected and 3 returned.
error::Error tuple_arity_error(std::size_t expected, std::size_t returned) {
    return error::Error::internal(fmt::format(
        "a database query mapped to a tuple must return one column per element, {} expected and {} returned",
        expected, returned));
}
}  // namespace detail

namespace {

// Why `value` can't be read as text: not TEXT, or not UTF-8.
std::optional<error::Error> text_failure(const SqlValue& value) {
    if (value.storage != StorageClass::text) return type_mismatch("std::string", "TEXT", value);
    // UTF-8 validation is skipped only when the value's utf8 flag is set; otherwise the bytes are
    // checked.
    if (!value.utf8 && !str::utf8::is_valid(value.bytes)) {
        return driver_error(DriverError::decode("invalid utf-8 sequence in TEXT value"));
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> DecodeColumn<std::string>::decode(const Row& row, std::size_t index) {
    const SqlValue& value = row.raw(index);
    if (auto failure = text_failure(value)) return std::unexpected(std::move(*failure));
    return value.bytes;
}

// Unlike decode, moves the bytes out of the row, leaving the column's text moved-from; the checks
// run first, so a failed take leaves the value intact.
Result<std::string> DecodeColumn<std::string>::take(Row& row, std::size_t index) {
    SqlValue& value = row.raw_for_move(index);
    if (auto failure = text_failure(value)) return std::unexpected(std::move(*failure));
    return std::move(value.bytes);
}

Result<std::int64_t> DecodeColumn<std::int64_t>::decode(const Row& row, std::size_t index) {
    return integer_of(row, index, "std::int64_t");
}

Result<std::uint64_t> DecodeColumn<std::uint64_t>::decode(const Row& row, std::size_t index) {
    auto value = integer_of(row, index, "std::uint64_t");
    if (!value) return std::unexpected(std::move(value).error());
    // Negative integers fail rather than wrap: -1 would otherwise become 18446744073709551615.
    if (*value < 0) return std::unexpected(driver_error(DriverError::decode("number too small to fit in target type")));
    return static_cast<std::uint64_t>(*value);
}

Result<bool> DecodeColumn<bool>::decode(const Row& row, std::size_t index) {
    const SqlValue& value = row.raw(index);
    // Any nonzero integer is true; REAL 1.0 or TEXT "true" is a mismatch reported against BOOLEAN.
    if (value.storage != StorageClass::integer) return std::unexpected(type_mismatch("bool", "BOOLEAN", value));
    return value.integer != 0;
}

Result<double> DecodeColumn<double>::decode(const Row& row, std::size_t index) {
    const SqlValue& value = row.raw(index);
    // No widening from INTEGER: an integer column fails to decode as double.
    if (value.storage != StorageClass::real) return std::unexpected(type_mismatch("double", "REAL", value));
    return value.real;
}

Result<std::vector<std::uint8_t>> DecodeColumn<std::vector<std::uint8_t>>::decode(const Row& row, std::size_t index) {
    const SqlValue& value = row.raw(index);
    // TEXT is accepted as well as BLOB, copying its raw bytes without any UTF-8 check.
    if (value.storage != StorageClass::blob && value.storage != StorageClass::text) {
        return std::unexpected(type_mismatch("std::vector<std::uint8_t>", "BLOB", value));
    }
    return std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end());
}

Result<Timestamp> DecodeColumn<Timestamp>::decode(const Row& row, std::size_t index) {
    // Timestamps accept several storage classes, so decoding is handed to the temporal layer.
    return temporal::decode_column(row, index);
}

}  // namespace halvern::db::neutral::row
