/*
 * Implements the `date`, `for_humans` and `compact_for_humans` filters on top of one reader,
 * parse_date. It turns a template value into a ZonedTime in a given zone, an Absent marker for
 * none or undefined, or an error message naming the filter. It tries, in order: Unix seconds,
 * timestamps ending in Z or carrying an offset, timestamps with a bracketed zone name, local
 * date-times, and plain dates. Local values are placed in the requested zone. `date` formats with
 * a strftime-like pattern, and the human filters pass the moment to the time library.
 */
#include <halvern/view/jinja/dates.hpp>

#include <halvern/clock/now.hpp>

#include <fmt/format.h>

#include <sstream>

namespace halvern::view::jinja::dates {

namespace {

using lang::ErrorKind;
using std::chrono::nanoseconds;

std::string cannot_read(std::string_view filter, const lang::Value& value) {
    return fmt::format("`{}` can't read `{}` as a date: give it a timestamp such as `2026-10-05T14:30:00Z`, a date such "
                       "as `2026-10-05`, or a Unix timestamp",
                       filter, value.to_string());
}

// Parses all of `text` with `format` into `out`.
template <class T>
bool parse_whole(std::string_view text, const char* format, T& out, std::string* abbreviation = nullptr) {
    // The whole text is copied into a stream so the date library's stream parser can read it.
    std::istringstream in{std::string(text)};
    if (abbreviation != nullptr) {
        in >> date::parse(format, out, *abbreviation);
    } else {
        in >> date::parse(format, out);
    }
    // Succeeds only if parsing didn't fail and nothing is left unread, so text with trailing
    // characters after a valid prefix is refused rather than cut short.
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

std::optional<date::sys_time<nanoseconds>> timestamp_with_offset(std::string_view text) {
    date::sys_time<nanoseconds> instant;
    // A trailing Z or z is stripped and the rest is parsed as civil time. Reusing its epoch count
    // as system time reads that time as UTC.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        std::string_view civil = text.substr(0, text.size() - 1);
        for (const char* format : {"%FT%T", "%F %T"}) {
            date::local_time<nanoseconds> local;
            if (parse_whole(civil, format, local)) return date::sys_time<nanoseconds>(local.time_since_epoch());
        }
        return std::nullopt;
    }
    // Otherwise an explicit offset is required. %Ez accepts the colon form such as +02:00 and %z
    // the compact form such as +0200, each with a T or a space between date and time.
    for (const char* format : {"%FT%T%Ez", "%F %T%Ez", "%FT%T%z", "%F %T%z"}) {
        if (parse_whole(text, format, instant)) return instant;
    }
    return std::nullopt;
}

std::optional<date::year_month_day> civil_date(std::string_view text) {
    date::year_month_day day;
    // day.ok() keeps only real calendar days.
    if (parse_whole(text, "%F", day) && day.ok()) return day;
    return std::nullopt;
}

// A local time that the zone can't place raises an exception, which becomes no value here.
std::optional<time::dates::ZonedTime> place(const date::time_zone* zone, date::local_time<nanoseconds> local) {
    try {
        return time::dates::ZonedTime(zone, local);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const date::time_zone* utc() { return date::locate_zone("UTC"); }

}  // namespace

Reading parse_date(const lang::Value& value, std::string_view filter, const date::time_zone* zone) {
    if (value.is_undefined() || value.is_none()) return Absent{};
    if (value.kind() == lang::ValueKind::number) {
        auto seconds = value.as_int();
        if (!seconds) return cannot_read(filter, value);
        // kLimit is the int64 maximum divided by 10^9, about 9223372036 seconds, so converting
        // seconds to int64 nanoseconds can't overflow. A value of 10000000000 is refused.
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
        if (*seconds > kLimit || *seconds < -kLimit) return cannot_read(filter, value);
        // Unix seconds are an absolute instant; the zone only affects how it is shown.
        return time::dates::ZonedTime(zone, date::sys_time<nanoseconds>(std::chrono::seconds(*seconds)));
    }
    if (!value.is_string()) return cannot_read(filter, value);
    std::string_view text = *value.as_string();
    if (auto instant = timestamp_with_offset(text)) return time::dates::ZonedTime(zone, *instant);
    // Handles a form such as `...+02:00[Europe/Paris]`. The bracketed name must be a known zone,
    // but the instant comes from the text before the bracket and is shown in `zone`. Any failure,
    // including an unknown name, gives the cannot-read message.
    if (auto bracket = text.find('['); bracket != std::string_view::npos && text.ends_with(']')) {
        std::string name(text.substr(bracket + 1, text.size() - bracket - 2));
        try {
            (void)date::locate_zone(name);
            if (auto instant = timestamp_with_offset(text.substr(0, bracket))) return time::dates::ZonedTime(zone, *instant);
        } catch (const std::exception&) {
        }
        return cannot_read(filter, value);
    }
    // Date-times with no offset are local to `zone`. One the zone can't place is an error rather
    // than falling through to the date-only format.
    for (const char* format : {"%FT%T", "%F %T"}) {
        date::local_time<nanoseconds> local;
        if (parse_whole(text, format, local)) {
            if (auto placed = place(zone, local)) return *placed;
            return cannot_read(filter, value);
        }
    }
    // A bare date is read as local midnight in `zone`.
    if (auto day = civil_date(text)) {
        if (auto placed = place(zone, date::local_days(*day))) return *placed;
    }
    return cannot_read(filter, value);
}

// Takes an optional format and a `tz` keyword. The zone defaults to UTC, and a `tz` of none keeps
// UTC.
lang::Expected<lang::Value> date(lang::State&, const lang::Value& value, lang::Args& args) {
    auto format = args.optional_string(0, "format");
    if (!format) return std::unexpected(format.error());
    const lang::Value* tz = args.keyword("tz");
    if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
    const date::time_zone* zone = utc();
    if (tz != nullptr && !tz->is_none()) {
        std::string name = tz->to_string();
        try {
            zone = date::locate_zone(name);
        } catch (const std::exception&) {
            return lang::fail(ErrorKind::invalid_operation,
                              fmt::format("`{}` isn't a timezone, such as `UTC` or `America/Chicago`", name));
        }
    }
    Reading reading = parse_date(value, "date", zone);
    if (std::holds_alternative<Absent>(reading)) return lang::Value::none();
    if (const auto* failure = std::get_if<std::string>(&reading)) return lang::fail(ErrorKind::invalid_operation, *failure);
    const auto& moment = std::get<time::dates::ZonedTime>(reading);
    try {
        // The default pattern gives the month name, the day without padding, and the year.
        std::string pattern(format->value_or("%B %-d, %Y"));
        // The library writes no "%-d": the day without its leading zero is written here.
        std::string::size_type at;
        // Each `%-d` becomes the day number of the local time, 5 rather than 05, before the rest
        // goes to date::format. Using local time makes the day match the chosen zone.
        while ((at = pattern.find("%-d")) != std::string::npos) {
            pattern.replace(at, 3, std::to_string(static_cast<unsigned>(date::year_month_day(date::floor<date::days>(moment.get_local_time())).day())));
        }
        return lang::Value::string(date::format(pattern.c_str(), moment));
    } catch (const std::exception& error) {
        return lang::fail(ErrorKind::invalid_operation, fmt::format("`date` can't format the date: {}", error.what()));
    }
}

// Takes no arguments. A plain date string is compared with clock::today() as a calendar day
// without being placed in a zone, so no time of day enters. Other values are read in UTC.
lang::Expected<lang::Value> for_humans(const lang::Value& value, lang::Args& args, bool compact) {
    if (auto finished = args.finish(0); !finished) return std::unexpected(finished.error());
    std::string_view name = compact ? "compact_for_humans" : "for_humans";
    if (value.is_string()) {
        if (auto day = civil_date(*value.as_string())) {
            return lang::Value::string(time::dates::date_for_humans(*day, clock::today(), compact));
        }
    }
    Reading reading = parse_date(value, name, utc());
    if (std::holds_alternative<Absent>(reading)) return lang::Value::none();
    if (const auto* failure = std::get_if<std::string>(&reading)) return lang::fail(ErrorKind::invalid_operation, *failure);
    const auto& moment = std::get<time::dates::ZonedTime>(reading);
    return lang::Value::string(compact ? time::dates::compact_for_humans(moment) : time::dates::for_humans(moment));
}

}  // namespace halvern::view::jinja::dates
