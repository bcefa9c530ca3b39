/*
 * Parses calendar dates and UTC timestamps from request text and implements the date rules on top
 * of them. A date becomes a day count from 1970-01-01 and a timestamp a nanosecond count from the
 * epoch in UTC, and the two are held together in the Moment variant. read_moment builds a Moment
 * for a field, preferring the raw decoded string over the typed value and trying the date form
 * first. The comparison rules only order two moments of the same kind. The today rules reduce
 * either kind to a day number before comparing it with the clock. Date formats are checked by
 * parsing with the date library and printing the result back.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/dates.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/validation/validator.hpp>

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <sstream>

namespace halvern::validation::dates {

namespace {

using messages::RuleMessage;

// True for an empty view, so callers fix each field's length before asking.
bool digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return str::ascii::is_digit(c); });
}
// Expects text already checked by digits() and has no overflow guard; every caller passes at most
// nine digits.
int number(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Accepts exactly YYYY-MM-DD and returns the day number relative to the epoch: "1970-01-02" gives
// 1 and "1969-12-31" gives -1. Year 0000 is rejected, and so are impossible days such as
// 2023-02-30, through ymd.ok().
std::optional<std::int64_t> civil_days(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::string_view year = text.substr(0, 4);
    std::string_view month = text.substr(5, 2);
    std::string_view day = text.substr(8, 2);
    if (!digits(year) || !digits(month) || !digits(day) || year == "0000") return std::nullopt;
    date::year_month_day ymd{date::year(number(year)), date::month(static_cast<unsigned>(number(month))),
                             date::day(static_cast<unsigned>(number(day)))};
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days(ymd).time_since_epoch().count();
}

bool holds(std::strong_ordering ordering, Order order) {
    switch (order) {
        case Order::less: return ordering < 0;
        case Order::less_or_equal: return ordering <= 0;
        case Order::equal: return ordering == 0;
        case Order::greater_or_equal: return ordering >= 0;
        case Order::greater: return ordering > 0;
    }
    // Reached only for an Order value outside the enumerators.
    return false;
}

// A date and a timestamp are never ordered against each other. Mixed kinds give nullopt, which
// check_compare treats as a failure.
std::optional<std::strong_ordering> compare(const Moment& a, const Moment& b) {
    if (a.index() != b.index()) return std::nullopt;
    if (const auto* date = std::get_if<Date>(&a)) return *date <=> std::get<Date>(b);
    return std::get<Timestamp>(a) <=> std::get<Timestamp>(b);
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
    auto days = civil_days(text);
    if (!days) return std::nullopt;
    return Date{*days};
}

// Accepts YYYY-MM-DDTHH:MM:SS with an optional fraction of one to nine digits and a required Z or
// ±HH:MM offset. The minimum length of 20 guarantees at least one character after the seconds, so
// rest.front() below is in range.
std::optional<Timestamp> parse_timestamp(std::string_view text) {
    if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    auto days = civil_days(text.substr(0, 10));
    std::string_view hour = text.substr(11, 2);
    std::string_view minute = text.substr(14, 2);
    std::string_view second = text.substr(17, 2);
    if (!days || !digits(hour) || !digits(minute) || !digits(second)) return std::nullopt;
    // A second of 60 is rejected, so leap seconds do not parse.
    if (number(hour) > 23 || number(minute) > 59 || number(second) > 59) return std::nullopt;
    std::string_view rest = text.substr(19);
    __int128 fraction = 0;
    if (rest.front() == '.') {
        std::size_t count = 1;
        while (count < rest.size() && str::ascii::is_digit(rest[count])) ++count;
        std::size_t places = count - 1;
        // A bare point is rejected rather than rounded, and so are more than nine digits. The
        // digit scan stops at the first non-digit, and whatever follows must then be the offset.
        if (places == 0 || places > 9) return std::nullopt;
        fraction = number(rest.substr(1, places));
        // Right-pads to nanoseconds: ".5" reads 5 and becomes 500000000, and ".123" becomes
        // 123000000.
        for (std::size_t i = places; i < 9; ++i) fraction *= 10;
        rest.remove_prefix(count);
    }
    __int128 offset = 0;
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
               digits(rest.substr(4, 2)) && number(rest.substr(1, 2)) < 24 && number(rest.substr(4, 2)) < 60) {
        // The offset is kept in seconds: "+05:30" gives 19800 and "-05:30" gives -19800.
        offset = (number(rest.substr(1, 2)) * 60 + number(rest.substr(4, 2))) * 60;
        if (rest[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns local time into UTC, so "2024-01-01T01:00:00+01:00" and
    // "2024-01-01T00:00:00Z" give the same count. __int128 keeps the nanosecond product in range
    // for any four-digit year, which int64 cannot do.
    __int128 seconds = static_cast<__int128>(*days) * 86400 + number(hour) * 3600 + number(minute) * 60 + number(second) - offset;
    return Timestamp{seconds * 1'000'000'000 + fraction};
}

// When a raw node is given it is the only source: a raw number yields nullopt even if the typed
// value has text. A plain YYYY-MM-DD always becomes a Date, never a Timestamp.
std::optional<Moment> read_moment(const decoded::Decoded* raw, const FieldValue& value) {
    std::optional<std::string_view> text;
    if (raw != nullptr) {
        text = raw->string_value();
    } else {
        text = value.as_str();
    }
    if (!text) return std::nullopt;
    if (auto date = parse_date(*text)) return Moment(*date);
    if (auto stamp = parse_timestamp(*text)) return Moment(*stamp);
    return std::nullopt;
}

std::optional<RuleMessage> check_date(const FieldContext& context) {
    auto text = context.raw != nullptr ? context.raw->string_value() : context.value().as_str();
    if (text && parse_date(*text)) return std::nullopt;
    return RuleMessage::rule("date");
}

std::optional<RuleMessage> check_datetime(const FieldContext& context) {
    auto text = context.raw != nullptr ? context.raw->string_value() : context.value().as_str();
    if (text && parse_timestamp(*text)) return std::nullopt;
    return RuleMessage::rule("datetime");
}

// Reads only the typed value, never the raw node. locate_zone throws for names that are not in the
// database, and the catch turns that into the same failure as an empty or non-text value.
std::optional<RuleMessage> check_timezone(const FieldContext& context) {
    auto text = context.value().as_str();
    if (text && !text->empty()) {
        try {
            if (date::locate_zone(*text) != nullptr) return std::nullopt;
        } catch (const std::exception&) {
            // Not a zone of the database.
        }
    }
    return RuleMessage::rule("timezone");
}

// Requires four things: the whole input was consumed, it gave either a valid full date or a time
// of day from a format that names an hour, printing the parsed fields with the same format
// succeeds, and that printout equals the input byte for byte. The round trip rejects input the
// parser tolerates but the format prints differently, for instance where the parser took fewer
// digits than the format writes.
bool matches_format(std::string_view text, std::string_view format) {
    std::string pattern(format);
    std::istringstream in{std::string(text)};
    date::fields<std::chrono::nanoseconds> fields{};
    std::string abbreviation;
    std::chrono::minutes offset{};
    date::from_stream(in, pattern.c_str(), fields, &abbreviation, &offset);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
    bool complete_date = fields.ymd.ok();
    bool names_hour = false;
    // A parsed time of day counts alone only when the format names an hour, so a format such as
    // "%M" can never pass on its own.
    for (std::string_view hour : {"%H", "%I", "%T", "%R", "%r", "%X", "%c", "%OH", "%OI", "%EX", "%Ec"}) {
        names_hour = names_hour || pattern.find(hour) != std::string::npos;
    }
    if (!complete_date && !(fields.has_tod && names_hour)) return false;
    std::ostringstream out;
    std::chrono::seconds offset_seconds = offset;
    // The zone abbreviation is passed back only when one was actually parsed.
    date::to_stream(out, pattern.c_str(), fields, abbreviation.empty() ? nullptr : &abbreviation, &offset_seconds);
    return !out.fail() && out.str() == text;
}

// Passes if any one format matches, so an empty list always fails. The failure message lists every
// format joined by ", ".
std::optional<RuleMessage> check_date_format(const FieldContext& context, const std::vector<std::string>& formats) {
    auto text = context.raw != nullptr ? context.raw->string_value() : context.value().as_str();
    if (text && std::any_of(formats.begin(), formats.end(), [&](const std::string& format) { return matches_format(*text, format); })) {
        return std::nullopt;
    }
    std::string shown;
    for (const std::string& format : formats) {
        if (!shown.empty()) shown += ", ";
        shown += format;
    }
    return RuleMessage::rule("date_format").with("format", std::move(shown));
}

// An unreadable own value fails as a plain "date" message before the other field is consulted. The
// other field is read only when it has a raw node or a value that is not missing. If it is
// unreadable, of the other kind, or the relation does not hold, the message puts the other field's
// label in both its "date" and "other" slots.
std::optional<RuleMessage> check_compare(const FieldContext& context, std::string_view key, std::string_view other,
                                         Order order) {
    auto own = read_moment(context.raw, context.value());
    if (!own) return RuleMessage::rule("date").plain();
    const decoded::Decoded* other_raw = context.other_raw(other);
    FieldValue other_value = context.other_value(other);
    std::optional<Moment> theirs;
    if (other_raw != nullptr || !other_value.is_missing()) theirs = read_moment(other_raw, other_value);
    if (theirs) {
        if (auto ordering = compare(*own, *theirs); ordering && holds(*ordering, order)) return std::nullopt;
    }
    std::string label = context.label_of(other);
    return RuleMessage::rule(key).with("date", label).with("other", label);
}

std::optional<RuleMessage> check_today(const FieldContext& context, std::string_view key, Order order) {
    auto own = read_moment(context.raw, context.value());
    if (!own) return RuleMessage::rule("date").plain();
    std::int64_t day = 0;
    if (const auto* date = std::get_if<Date>(&*own)) {
        day = date->days;
    } else {
        // Floors in two steps so that instants before the epoch land on the previous day. For -1
        // ns, truncation gives 0 s and the step gives -1 s; that truncates to day 0 and is stepped
        // to day -1, which is 1969-12-31.
        __int128 seconds = std::get<Timestamp>(*own).nanoseconds / 1'000'000'000;
        if (std::get<Timestamp>(*own).nanoseconds < 0 && std::get<Timestamp>(*own).nanoseconds % 1'000'000'000 != 0) --seconds;
        __int128 whole_days = seconds / 86400;
        if (seconds < 0 && seconds % 86400 != 0) --whole_days;
        day = static_cast<std::int64_t>(whole_days);
    }
    // A timestamp is compared by its UTC day against the day that clock::today() returns.
    std::int64_t today = date::sys_days(clock::today()).time_since_epoch().count();
    if (holds(day <=> today, order)) return std::nullopt;
    return RuleMessage::rule(key);
}

}  // namespace halvern::validation::dates
