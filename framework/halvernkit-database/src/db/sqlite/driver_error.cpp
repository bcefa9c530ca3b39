/*
 * Builds and renders the SQLite driver's error values. The two factories fill a DriverError either
 * for a database failure or for an I/O failure, where the std::errc becomes an error_code. A
 * database failure keeps its extended code both as an int and as its decimal string. text() turns
 * each kind into a user-facing sentence. format_debug appends a debug-style form that spells out
 * the database, I/O and pool cases, and wraps text() for every other kind.
 */
#include <halvern/db/sqlite/driver_error.hpp>

#include <fmt/format.h>

namespace halvern::db::sqlite {

DriverError DriverError::database(int extended_code, std::string message) {
    DriverError error;
    error.kind = Kind::database;
    error.message = std::move(message);
    // code holds the same number as a string (an extended_code of 1 gives "1"), while
    // extended_code keeps the int for comparisons.
    error.code = std::to_string(extended_code);
    error.extended_code = extended_code;
    return error;
}

DriverError DriverError::io(std::errc kind) {
    DriverError error;
    error.kind = Kind::io;
    error.io_error = std::make_error_code(kind);
    return error;
}

// Kinds that carry their own message return it unchanged; the others build a fixed sentence from
// column, length, index or the wrapped source_ error.
std::string DriverError::text() const {
    switch (kind) {
    case Kind::database: return message;
    case Kind::io: return fmt::format("error communicating with database: {}", io_error.message());
    case Kind::encode: return message;
    case Kind::decode: return message;
    case Kind::column_decode:
        // A column_decode error without a wrapped source_ still names the column, with nothing
        // after the colon.
        return fmt::format("error occurred while decoding column {}: {}", column,
                           source_ ? source_->to_string() : std::string());
    case Kind::unexpected_null:
        return "unexpected null; try decoding as an `std::optional`";
    case Kind::type_mismatch: return message;
    case Kind::column_not_found: return fmt::format("no column found for name: {}", column);
    case Kind::column_out_of_bounds:
        return fmt::format("column index out of bounds: the len is {}, but the index is {}", length, index);
    case Kind::pool_timeout: return "pool timed out while waiting for an open connection";
    case Kind::pool_closed: return "attempted to acquire a connection on a closed pool";
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return message;
}

void format_debug(std::string& out, const DriverError& error) {
    switch (error.kind) {
    case DriverError::Kind::database:
        // The doubled braces print literal braces; {:?} asks fmt for a quoted, escaped rendering
        // of the message.
        out += fmt::format("Database(SqliteError {{ code: {}, message: {:?} }})", error.extended_code, error.message);
        return;
    case DriverError::Kind::io: out += fmt::format("Io({:?})", error.io_error.message()); return;
    case DriverError::Kind::pool_timeout: out += "PoolTimedOut"; return;
    case DriverError::Kind::pool_closed: out += "PoolClosed"; return;
    // Every kind without its own debug form is wrapped around the same text the user would see.
    default: out += fmt::format("DriverError({:?})", error.text()); return;
    }
}

}  // namespace halvern::db::sqlite
