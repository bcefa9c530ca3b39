#pragma once

#include <halvern/db/neutral/civil.hpp>
#include <halvern/error/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::db::neutral::row {
class Row;
}

namespace halvern::db::neutral::temporal {

/// The nanoseconds of one kept fraction step at `precision` digits (above 9 counts as 9).
std::uint32_t fraction_step(std::uint8_t precision) noexcept;

/// `instant` moved toward the past to a whole number of fraction steps, also before 1970.
Timestamp truncate_timestamp(Timestamp instant, std::uint8_t precision) noexcept;
std::uint32_t truncate_nanoseconds(std::uint32_t nanoseconds, std::uint8_t precision) noexcept;

/// "2024-03-05", "-0044-03-15".
std::string format_date(Date date);
/// "07:08:09", with ".mmm", ".uuuuuu" or ".nnnnnnnnn" as the truncated fraction needs.
std::string format_time(Time time, std::uint8_t precision);
/// The date, a space, the time.
std::string format_datetime(DateTime value, std::uint8_t precision);
/// The truncated instant in UTC: date "T" time "+00:00".
std::string format_timestamp(Timestamp instant, std::uint8_t precision);

/// The instant's civil date-time in UTC, and back.
DateTime to_civil(Timestamp instant) noexcept;
Timestamp from_civil(DateTime value, std::int64_t offset_seconds = 0) noexcept;
/// Whether the date exists (month 1..12, a day of that month, years -32767..32767).
bool is_valid(Date date) noexcept;

/// A stored text such as "2024-03-05 07:08", "2024-3-5T7:08:09.5z" or "2024-03-05T07:08:09+0130"
/// as an instant; "invalid timestamp: {}" otherwise.
Result<Timestamp> parse_timestamp(std::string_view text);
/// A Julian day number as an instant; "database Julian day is outside the supported finite range"
/// for values without one.
Result<Timestamp> from_julian_day(double julian_day);

/// Column `index` of `row` as an instant, from INTEGER Unix seconds, a REAL Julian day or text.
Result<Timestamp> decode_column(const row::Row& row, std::size_t index);

}  // namespace halvern::db::neutral::temporal
