#pragma once

#include <halvern/time/dates.hpp>
#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <string>
#include <string_view>
#include <variant>

// Dates in templates: the `date`, `for_humans` and `compact_for_humans` filters, which read RFC
// 3339 timestamps, calendar dates and Unix timestamps.
namespace halvern::view::jinja::dates {

/// No date (undefined or none).
struct Absent {};
/// A value read as a moment: nothing, the moment in the target zone, or why it can't be read.
using Reading = std::variant<Absent, time::dates::ZonedTime, std::string>;

/// Reads `value` for the filter `filter` in `zone`: a number as Unix seconds; a text as a
/// timestamp with an offset, one with a bracketed zone name, a civil date-time or a civil date.
[[nodiscard]] Reading parse_date(const lang::Value& value, std::string_view filter, const date::time_zone* zone);

/// The `date` filter: an optional format ("%B %-d, %Y") and the keyword `tz` (UTC).
[[nodiscard]] lang::Expected<lang::Value> date(lang::State& state, const lang::Value& value, lang::Args& args);
/// The `for_humans` filter, or with `compact` the `compact_for_humans` one.
[[nodiscard]] lang::Expected<lang::Value> for_humans(const lang::Value& value, lang::Args& args, bool compact);

}  // namespace halvern::view::jinja::dates
