/*
 * Converts between stored instants, seconds and nanoseconds since the Unix epoch, and civil dates,
 * times and text. Stored text is parsed in one forward Cursor pass, instants are split into
 * calendar fields with Gregorian day arithmetic extended to all years, and formatting truncates
 * fractions to a precision before printing. decode_column picks the conversion by storage class:
 * integers as epoch seconds, reals as Julian days and text as ISO-style timestamps. Results built
 * through checked or parse_timestamp are limited to years -9999 through 9999.
 */
#include <halvern/db/neutral/temporal.hpp>

#include <halvern/db/neutral/row.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>

namespace halvern::db::neutral::temporal {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// The instants this layer keeps: years -9999 through 9999.
constexpr std::int64_t kMinSeconds = -377'705'116'800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253'402'300'799;   // 9999-12-31T23:59:59Z

// Day count since the epoch for a Gregorian date, counted in 400-year eras of 146097 days with
// years starting in March so the leap day falls last; the epoch day gives y=1969, era 4, yoe 369,
// doy 306, doe 135080, and 4*146097+135080-719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February count as months of the previous year.
    y -= m <= 2;
    // Subtracting 399 first makes the division round toward negative infinity for years before 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: adding 719468 moves day 0 to the start of a March-based era, the era
// and day-of-era give the year, and mp counts months from March, so mp 10 and 11 are January and
// February.
Date civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Adding m <= 2 gives back the year that days_from_civil moved January and February into.
    return Date{static_cast<std::int16_t>(y + (m <= 2)), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

error::Error out_of_range() { return error::Error::internal("timestamp out of range"); }

// Both bounds are inclusive.
Result<Timestamp> checked(std::int64_t seconds, std::uint32_t nanos) {
    if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::unexpected(out_of_range());
    return Timestamp{seconds, nanos};
}

// One pass over stored text; every step consumes or fails.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    std::optional<char> peek() const {
        if (done()) return std::nullopt;
        return text_[pos_];
    }
    bool eat(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Reads between min and max ASCII digits as a number; with too few it returns nullopt without
    // moving, otherwise it advances and records the count for last_count.
    std::optional<std::uint32_t> digits(std::size_t min, std::size_t max) {
        std::size_t count = 0;
        std::uint32_t value = 0;
        while (count < max && pos_ + count < text_.size() && text_[pos_ + count] >= '0' && text_[pos_ + count] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text_[pos_ + count] - '0');
            ++count;
        }
        if (count < min) return std::nullopt;
        pos_ += count;
        last_count_ = count;
        return value;
    }
    std::size_t last_count() const { return last_count_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t last_count_ = 0;
};

// Accepts an optional sign, Y-M-D, a 'T' or space, H:M with optional :S and .fraction, then
// optional Z, z or a signed HH[:]MM offset. Malformed text returns nullopt, while a well-formed
// instant outside the kept years is still returned with range_error set, so the caller can tell
// the two apart.
std::optional<Timestamp> parse(std::string_view text, bool& range_error) {
    Cursor in(text);
    bool negative = false;
    if (in.eat('-')) negative = true;
    else in.eat('+');
    auto year = in.digits(1, 5);
    // At most five year digits, capped at 32767 so the signed year fits Date's 16-bit field.
    if (!year || *year > 32767 || !in.eat('-')) return std::nullopt;
    auto month = in.digits(1, 2);
    if (!month || !in.eat('-')) return std::nullopt;
    auto day = in.digits(1, 2);
    if (!day) return std::nullopt;
    Date date{static_cast<std::int16_t>(negative ? -static_cast<int>(*year) : static_cast<int>(*year)),
              static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day)};
    // The month is checked before is_valid, which then rejects a day past the month's length, such
    // as day 29 of February outside leap years.
    if (*month > 12 || !is_valid(date)) return std::nullopt;
    if (!in.eat('T') && !in.eat(' ')) return std::nullopt;
    auto hour = in.digits(1, 2);
    if (!hour || !in.eat(':')) return std::nullopt;
    auto minute = in.digits(1, 2);
    if (!minute) return std::nullopt;
    std::uint32_t second = 0;
    std::uint32_t nanos = 0;
    if (in.eat(':')) {
        auto s = in.digits(1, 2);
        if (!s) return std::nullopt;
        second = *s;
        if (in.eat('.')) {
            auto fraction = in.digits(1, 9);
            if (!fraction) return std::nullopt;
            nanos = *fraction;
            // Scales the digits read to nanoseconds: ".25" reads 25 in two digits and is
            // multiplied by ten seven times, giving 250000000; further digits are consumed and
            // discarded.
            for (std::size_t k = in.last_count(); k < 9; ++k) nanos *= 10;
            in.digits(0, std::string_view::npos);  // digits past the ninth truncate, never round
        }
    }
    // Fields are range-checked only after all are read; second 60 is refused, so no leap second is
    // accepted.
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    std::int64_t offset = 0;
    // Z or z means offset zero; with no zone at all the offset also stays zero, so zoneless text
    // is read as UTC.
    if (in.eat('Z') || in.eat('z')) {
    } else if (auto sign = in.peek(); sign == '+' || sign == '-') {
        in.eat(*sign);
        auto hours = in.digits(2, 2);
        if (!hours || *hours >= 24) return std::nullopt;
        // The colon between offset hours and minutes is optional, so +0530 and +05:30 both give
        // 19800 seconds.
        in.eat(':');
        auto minutes = in.digits(2, 2);
        if (!minutes || *minutes >= 60) return std::nullopt;
        offset = static_cast<std::int64_t>(*hours) * 3600 + static_cast<std::int64_t>(*minutes) * 60;
        if (*sign == '-') offset = -offset;
    }
    // Anything left over, such as a trailing space, rejects the whole text.
    if (!in.done()) return std::nullopt;
    Timestamp instant = from_civil(DateTime{date, Time{static_cast<std::uint8_t>(*hour),
                                                        static_cast<std::uint8_t>(*minute),
                                                        static_cast<std::uint8_t>(second), nanos}},
                                   offset);
    if (instant.seconds < kMinSeconds || instant.seconds > kMaxSeconds) range_error = true;
    return instant;
}

}  // namespace

// Size in nanoseconds of one unit of the last kept fractional digit: precision 3 gives 1000000, 0
// gives a whole second, and anything above 9 is treated as 9.
std::uint32_t fraction_step(std::uint8_t precision) noexcept {
    static constexpr std::uint32_t kSteps[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                               10'000,        1'000,       100,        10,        1};
    return kSteps[precision > 9 ? 9 : precision];
}

Timestamp truncate_timestamp(Timestamp instant, std::uint8_t precision) noexcept {
    // The step divides a second, so truncating the nanoseconds moves the instant toward the past
    // also before 1970: the second count is already floored.
    return Timestamp{instant.seconds, truncate_nanoseconds(instant.nanoseconds, precision)};
}

std::uint32_t truncate_nanoseconds(std::uint32_t nanoseconds, std::uint8_t precision) noexcept {
    // At precision 3, 123456789 becomes 123000000; the remainder is dropped, never rounded up.
    return nanoseconds - nanoseconds % fraction_step(precision);
}

std::string format_date(Date date) {
    int year = date.year;
    // Negative years print as a minus sign before the zero-padded magnitude, so year -44 gives
    // "-0044".
    return fmt::format("{}{:04}-{:02}-{:02}", year < 0 ? "-" : "", year < 0 ? -year : year, date.month, date.day);
}

std::string format_time(Time time, std::uint8_t precision) {
    std::string out = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    std::uint32_t t = truncate_nanoseconds(time.nanosecond, precision);
    // Prints no fraction when none survives, otherwise the shortest of 3, 6 or 9 digits that shows
    // it exactly: 120000000 prints .120 and 123400000 prints .123400.
    if (t == 0) return out;
    if (t % 1'000'000 == 0) return out + fmt::format(".{:03}", t / 1'000'000);
    if (t % 1'000 == 0) return out + fmt::format(".{:06}", t / 1'000);
    return out + fmt::format(".{:09}", t);
}

std::string format_datetime(DateTime value, std::uint8_t precision) {
    return format_date(value.date) + " " + format_time(value.time, precision);
}

std::string format_timestamp(Timestamp instant, std::uint8_t precision) {
    // Truncation happens once on the instant, so the time is then printed at full precision; the
    // offset is always written as +00:00.
    DateTime civil = to_civil(truncate_timestamp(instant, precision));
    return format_date(civil.date) + "T" + format_time(civil.time, 9) + "+00:00";
}

DateTime to_civil(Timestamp instant) noexcept {
    // C++ division truncates toward zero, so a negative remainder is moved up by a day: -1 second
    // gives day -1 and 86399 seconds, the last second before the epoch.
    std::int64_t days = instant.seconds / kSecondsPerDay;
    std::int64_t rest = instant.seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    return DateTime{civil_from_days(days),
                    Time{static_cast<std::uint8_t>(rest / 3600), static_cast<std::uint8_t>(rest / 60 % 60),
                         static_cast<std::uint8_t>(rest % 60), instant.nanoseconds}};
}

Timestamp from_civil(DateTime value, std::int64_t offset_seconds) noexcept {
    std::int64_t days = days_from_civil(value.date.year, value.date.month, value.date.day);
    std::int64_t seconds = days * kSecondsPerDay + value.time.hour * 3600 + value.time.minute * 60 + value.time.second;
    // Subtracting the offset maps local time to UTC: 10:00 at +01:00 becomes 09:00. No range check
    // happens here; parse applies it afterward.
    return Timestamp{seconds - offset_seconds, value.time.nanosecond};
}

bool is_valid(Date date) noexcept {
    // std::chrono's ok() checks month 1 to 12 and the day against that month's length, leap years
    // included.
    std::chrono::year_month_day ymd{std::chrono::year(date.year), std::chrono::month(date.month),
                                    std::chrono::day(date.day)};
    return ymd.ok();
}

Result<Timestamp> parse_timestamp(std::string_view text) {
    bool range_error = false;
    auto parsed = parse(text, range_error);
    // Malformed and out-of-range text both fail, with different messages; only the malformed
    // message quotes the text.
    if (!parsed) return std::unexpected(error::Error::internal(fmt::format("invalid {}: {}", "timestamp", text)));
    if (range_error) return std::unexpected(out_of_range());
    return *parsed;
}

Result<Timestamp> from_julian_day(double julian_day) {
    const auto finite_range = [] {
        return error::Error::internal("database Julian day is outside the supported finite range");
    };
    // 2440587.5 is the Julian day of the Unix epoch, so this gives seconds from the epoch; floor
    // then splits them into whole seconds and a fraction in [0, 1).
    double seconds = (julian_day - 2'440'587.5) * 86'400.0;
    double whole = std::floor(seconds);
    // The bounds are plus and minus 2^63, checked before the casts below so a NaN, an infinity or
    // a huge day never reaches an out-of-range conversion to int64.
    if (!std::isfinite(seconds) || whole < -9.223372036854775808e18 || whole >= 9.223372036854775808e18) {
        return std::unexpected(finite_range());
    }
    double nanos = (seconds - whole) * 1e9;
    // The clamp keeps the conversion to uint32 defined; if rounding leaves the fraction at a full
    // 1e9, the division below carries it into the seconds.
    nanos = std::clamp(nanos, 0.0, 4'294'967'295.0);
    auto n = static_cast<std::uint32_t>(nanos);
    std::int64_t result;
    if (__builtin_add_overflow(static_cast<std::int64_t>(whole), static_cast<std::int64_t>(n / kNanosPerSecond), &result)) {
        return std::unexpected(finite_range());
    }
    // After the carry the nanoseconds are below one second, and the seconds must still fall within
    // the kept years.
    return checked(result, n % static_cast<std::uint32_t>(kNanosPerSecond));
}

Result<Timestamp> decode_column(const row::Row& row, std::size_t index) {
    // Checked here and reported as column_out_of_bounds with the index and column count before the
    // raw value is read.
    if (index >= row.column_count()) {
        sqlite::DriverError error;
        error.kind = sqlite::DriverError::Kind::column_out_of_bounds;
        error.index = index;
        error.length = row.column_count();
        return std::unexpected(row::driver_error(std::move(error)));
    }
    const row::SqlValue& value = row.raw(index);
    switch (value.storage) {
    // INTEGER is whole seconds since the epoch, REAL is a Julian day, NULL is a column_decode
    // error naming the column by its index, and TEXT and BLOB are both parsed as text.
    case row::StorageClass::integer: return checked(value.integer, 0);
    case row::StorageClass::real: return from_julian_day(value.real);
    case row::StorageClass::null: {
        sqlite::DriverError error;
        error.kind = sqlite::DriverError::Kind::column_decode;
        error.column = std::to_string(index);
        error.source_ = error::make_dyn(sqlite::DriverError::unexpected_null());
        return std::unexpected(row::driver_error(std::move(error)));
    }
    default: return parse_timestamp(value.bytes);
    }
}

}  // namespace halvern::db::neutral::temporal
