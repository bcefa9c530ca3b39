#pragma once

#include <halvern/str/random.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The identifier, address and date-time values a typed input record may hold, with the text
// forms that input and failure messages use: UUIDs hyphenated in lower case, ULIDs in Crockford
// base 32, addresses as usual, instants, dates and times in ISO 8601 (instants in UTC with "Z"),
// spans in ISO 8601 and signed durations in the short friendly form ("1h 30m 5s").
namespace halvern::validation::values {

using Uuid = str::random::Uuid;

struct Ulid {
    unsigned __int128 value = 0;
    friend bool operator==(const Ulid&, const Ulid&) = default;
};

/// An IPv4 address in the first four bytes, or an IPv6 address.
struct IpAddr {
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;
    friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

/// An instant: seconds and nanoseconds (both of one sign) since the Unix epoch.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Date {
    std::int16_t year = 1970;
    std::int8_t month = 1;
    std::int8_t day = 1;
    friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
    std::int8_t hour = 0;
    std::int8_t minute = 0;
    std::int8_t second = 0;
    std::int32_t nanosecond = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

struct DateTime {
    Date date;
    Time time;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// A calendar-and-clock span; every unit has the span's one sign.
struct Span {
    std::int64_t years = 0, months = 0, weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0,
                 microseconds = 0, nanoseconds = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

/// An exact signed duration; seconds and nanoseconds have one sign.
struct SignedDuration {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    friend bool operator==(const SignedDuration&, const SignedDuration&) = default;
};

/// An exact unsigned duration; nanoseconds below one second.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const Duration&, const Duration&) = default;
};

/// Hyphenated, simple (32 digits), braced or "urn:uuid:" form, either case.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text) noexcept;
/// Exactly 26 Crockford base-32 characters, the first from 0 to 7; either case.
[[nodiscard]] std::optional<Ulid> parse_ulid(std::string_view text) noexcept;
[[nodiscard]] std::optional<IpAddr> parse_ip(std::string_view text) noexcept;
/// An RFC 3339 instant with "Z" or an offset, optionally followed by a bracketed zone annotation.
[[nodiscard]] std::optional<Timestamp> parse_timestamp(std::string_view text) noexcept;
/// YYYY-MM-DD.
[[nodiscard]] std::optional<Date> parse_date(std::string_view text) noexcept;
/// HH:MM or HH:MM:SS with an optional fraction of 1 to 9 digits.
[[nodiscard]] std::optional<Time> parse_time(std::string_view text) noexcept;
/// A date, "T" (or a space) and a time.
[[nodiscard]] std::optional<DateTime> parse_datetime(std::string_view text) noexcept;
/// An ISO 8601 duration ("P1Y2M3DT4H5M6.5S", "-P2W") or the friendly form ("1y 2mo 3d 4h", "-5m", "5m ago").
[[nodiscard]] std::optional<Span> parse_span(std::string_view text) noexcept;
/// Either form of `parse_span` with clock units only.
[[nodiscard]] std::optional<SignedDuration> parse_signed_duration(std::string_view text) noexcept;

[[nodiscard]] std::string to_text(const Uuid& value);
[[nodiscard]] std::string to_text(const Ulid& value);
[[nodiscard]] std::string to_text(const IpAddr& value);
[[nodiscard]] std::string to_text(const Timestamp& value);
[[nodiscard]] std::string to_text(const Date& value);
[[nodiscard]] std::string to_text(const Time& value);
[[nodiscard]] std::string to_text(const DateTime& value);
[[nodiscard]] std::string to_text(const Span& value);
[[nodiscard]] std::string to_text(const SignedDuration& value);
/// The decimal number in the largest unit that fits among "s", "ms", "µs" and "ns": "1.5s", "250ms".
[[nodiscard]] std::string to_text(const Duration& value);

}  // namespace halvern::validation::values
