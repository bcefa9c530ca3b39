#pragma once

#include <halvern/error/dyn_error.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace halvern::db::sqlite {

/// A failure of the SQLite access layer, kept as the cause of the framework's database errors.
struct DriverError {
    enum class Kind : std::uint8_t {
        database,       ///< SQLite answered with an error: `message`, `code` (the extended code as text)
        io,             ///< the connection could not be used: `io_error`
        encode,         ///< an argument could not be encoded: `message`
        decode,         ///< a value could not be decoded: `message`
        column_decode,  ///< decoding column `column` failed: `source`
        unexpected_null,
        type_mismatch,  ///< `message` names the types
        column_not_found,       ///< `column`
        column_out_of_bounds,   ///< `index` of `length`
        pool_timeout,
        pool_closed,
    };
    Kind kind = Kind::database;
    std::string message;
    std::string code;
    int extended_code = 0;
    std::error_code io_error;
    std::string column;
    std::size_t index = 0;
    std::size_t length = 0;
    std::shared_ptr<const error::DynError> source_;

    static DriverError database(int extended_code, std::string message);
    static DriverError io(std::errc kind);
    static DriverError of(Kind kind, std::string message = {}) {
        DriverError error;
        error.kind = kind;
        error.message = std::move(message);
        return error;
    }
    static DriverError pool_timeout() { return of(Kind::pool_timeout); }
    static DriverError pool_closed() { return of(Kind::pool_closed); }
    static DriverError encode(std::string message) { return of(Kind::encode, std::move(message)); }
    static DriverError decode(std::string message) { return of(Kind::decode, std::move(message)); }
    static DriverError unexpected_null() { return of(Kind::unexpected_null); }
    static DriverError type_mismatch(std::string message) { return of(Kind::type_mismatch, std::move(message)); }

    const error::DynError* source() const noexcept { return source_.get(); }
    /// The display text.
    std::string text() const;
};

void format_debug(std::string& out, const DriverError& error);

}  // namespace halvern::db::sqlite

template <>
struct fmt::formatter<halvern::db::sqlite::DriverError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::db::sqlite::DriverError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
