#pragma once

#include <halvern/validation/field_value.hpp>
#include <halvern/validation/messages.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::validation {
class FieldContext;
}

// The date rules: strict dates and RFC 3339 timestamps, time-zone names, and comparisons with
// another field's date or with today.
namespace halvern::validation::dates {

/// A civil date, as days since 1970-01-01.
struct Date {
    std::int64_t days = 0;
    friend auto operator<=>(const Date&, const Date&) = default;
};
/// An instant: nanoseconds since the Unix epoch.
struct Timestamp {
    __int128 nanoseconds = 0;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};
using Moment = std::variant<Date, Timestamp>;

/// Exactly YYYY-MM-DD, a valid calendar date, year not 0000.
[[nodiscard]] std::optional<Date> parse_date(std::string_view text);
/// A full RFC 3339 timestamp: date, "T", time with seconds, an optional fraction of 1 to 9 digits,
/// then "Z" or an offset.
[[nodiscard]] std::optional<Timestamp> parse_timestamp(std::string_view text);
/// A raw string as a date, else a timestamp; without a raw value, the typed value's text.
[[nodiscard]] std::optional<Moment> read_moment(const decoded::Decoded* raw, const FieldValue& value);

/// Whether `text` parses under the strftime-style `format` into a complete date or a time with an
/// hour, and writing that back under the same format gives `text` byte for byte.
[[nodiscard]] bool matches_format(std::string_view text, std::string_view format);

enum class Order { less, less_or_equal, equal, greater_or_equal, greater };

[[nodiscard]] std::optional<messages::RuleMessage> check_date(const FieldContext& context);
[[nodiscard]] std::optional<messages::RuleMessage> check_datetime(const FieldContext& context);
[[nodiscard]] std::optional<messages::RuleMessage> check_timezone(const FieldContext& context);
[[nodiscard]] std::optional<messages::RuleMessage> check_date_format(const FieldContext& context,
                                                                     const std::vector<std::string>& formats);
/// `after`, `before` and their relatives: the field's moment against the other field's.
[[nodiscard]] std::optional<messages::RuleMessage> check_compare(const FieldContext& context, std::string_view key,
                                                                 std::string_view other, Order order);
/// `after_today` and its relatives: the field's date (a timestamp's UTC date) against today.
[[nodiscard]] std::optional<messages::RuleMessage> check_today(const FieldContext& context, std::string_view key,
                                                               Order order);

}  // namespace halvern::validation::dates
