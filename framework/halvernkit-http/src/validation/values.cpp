/*
 * Parses and prints the value types that validation rules accept: UUIDs, ULIDs, IP addresses,
 * dates, times, date-times, offset timestamps, calendar spans and durations. The public parsers
 * are strict and return nullopt on malformed or leftover text. The take_* helpers consume from the
 * front of a view passed by reference, and the higher parsers chain them. Timestamps are seconds
 * and nanoseconds since 1970-01-01 UTC, converted through the civil-day functions. Spans come in
 * an ISO "P..." form or a friendly "2 hours 30 mins" form, both with units strictly decreasing in
 * size, and print in the ISO form.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/values.hpp>

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <limits>

namespace halvern::validation::values {

namespace {

// A symbol's index is its 5-bit value; I, L, O and U are left out.
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

int hex_digit(char c) noexcept {
    if (str::ascii::is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only text is lowered, so prefix must already be lowercase.
bool iequals_prefix(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Years are shifted to start in March so the leap day ends the year; eras are 400 years of
    // 146097 days. The offset makes 1970-01-01 give 0: y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 * 146097 + 135080 = 719468.
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse: day 0 comes back as 1970-01-01, and the era division rounds negative days down so
// dates before 1970 work.
Date civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Date{static_cast<std::int16_t>(y + (m <= 2)), static_cast<std::int8_t>(m), static_cast<std::int8_t>(d)};
}

// month must be 1 to 12. The Gregorian leap rule applies, so February has 28 days in 1900 and 29
// in 2000.
unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Exactly `count` ASCII digits at the front of `text`, consumed.
std::optional<std::int64_t> take_digits(std::string_view& text, std::size_t count) noexcept {
    // The view is trimmed only after all digits pass, so a failure leaves it as it was.
    // take_digits on "2024-05" with 4 gives 2024 and leaves "-05".
    if (text.size() < count) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

// Consumes the character only on a match.
bool take_char(std::string_view& text, char c) noexcept {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// A fraction of 1 to 9 digits after "." or ",", as nanoseconds; 0 without one.
std::optional<std::int32_t> take_fraction(std::string_view& text) noexcept {
    // Pads to nine digits: ".5" gives 500000000 and ",123" gives 123000000. More than nine digits,
    // or a separator without digits, fails.
    if (text.empty() || (text.front() != '.' && text.front() != ',')) return 0;
    text.remove_prefix(1);
    std::int32_t value = 0;
    std::size_t count = 0;
    while (!text.empty() && str::ascii::is_digit(text.front())) {
        if (++count > 9) return std::nullopt;
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) value *= 10;
    return value;
}

std::optional<Date> take_date(std::string_view& text) noexcept {
    // Only four-digit years are read, and the day is checked against the month's length, so
    // "2023-02-29" fails.
    auto year = take_digits(text, 4);
    if (!year || !take_char(text, '-')) return std::nullopt;
    auto month = take_digits(text, 2);
    if (!month || *month < 1 || *month > 12 || !take_char(text, '-')) return std::nullopt;
    auto day = take_digits(text, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, static_cast<unsigned>(*month))) return std::nullopt;
    return Date{static_cast<std::int16_t>(*year), static_cast<std::int8_t>(*month), static_cast<std::int8_t>(*day)};
}

std::optional<Time> take_time(std::string_view& text) noexcept {
    // Seconds are optional and a fraction may follow only them: "12:30" is 12:30:00, while hour 24
    // and second 60 fail.
    auto hour = take_digits(text, 2);
    if (!hour || *hour > 23 || !take_char(text, ':')) return std::nullopt;
    auto minute = take_digits(text, 2);
    if (!minute || *minute > 59) return std::nullopt;
    Time time{static_cast<std::int8_t>(*hour), static_cast<std::int8_t>(*minute), 0, 0};
    if (!take_char(text, ':')) return time;
    auto second = take_digits(text, 2);
    if (!second || *second > 59) return std::nullopt;
    auto fraction = take_fraction(text);
    if (!fraction) return std::nullopt;
    time.second = static_cast<std::int8_t>(*second);
    time.nanosecond = *fraction;
    return time;
}

std::string fraction_text(std::int64_t nanos) {
    // 500000000 prints as ".5" once trailing zeros go; zero prints nothing.
    if (nanos == 0) return {};
    std::string digits = fmt::format("{:09}", nanos);
    while (digits.back() == '0') digits.pop_back();
    return "." + digits;
}

std::string date_text(const Date& date) {
    // Years outside 0 to 9999 get a sign and six digits, so year -44 prints as "-000044".
    if (date.year >= 0 && date.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
    return fmt::format("{}{:06}-{:02}-{:02}", date.year < 0 ? '-' : '+', std::abs(date.year), date.month, date.day);
}

std::string time_text(const Time& time) {
    return fmt::format("{:02}:{:02}:{:02}{}", time.hour, time.minute, time.second, fraction_text(time.nanosecond));
}

// The units of both span forms, in the order the ISO form writes them.
enum class Unit { years, months, weeks, days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds };

// Returns a reference, so parsers can assign a field by unit.
std::int64_t& unit_field(Span& span, Unit unit) noexcept {
    switch (unit) {
        case Unit::years: return span.years;
        case Unit::months: return span.months;
        case Unit::weeks: return span.weeks;
        case Unit::days: return span.days;
        case Unit::hours: return span.hours;
        case Unit::minutes: return span.minutes;
        case Unit::seconds: return span.seconds;
        case Unit::milliseconds: return span.milliseconds;
        case Unit::microseconds: return span.microseconds;
        case Unit::nanoseconds: return span.nanoseconds;
    }
    return span.nanoseconds;
}

// Matching is exact and case-sensitive: "m" is minutes, and months need "mo".
std::optional<Unit> friendly_unit(std::string_view name) noexcept {
    struct Name {
        std::string_view text;
        Unit unit;
    };
    static constexpr Name kNames[] = {
        {"y", Unit::years},         {"yr", Unit::years},          {"yrs", Unit::years},
        {"year", Unit::years},      {"years", Unit::years},       {"mo", Unit::months},
        {"mos", Unit::months},      {"month", Unit::months},      {"months", Unit::months},
        {"w", Unit::weeks},         {"wk", Unit::weeks},          {"wks", Unit::weeks},
        {"week", Unit::weeks},      {"weeks", Unit::weeks},       {"d", Unit::days},
        {"day", Unit::days},        {"days", Unit::days},         {"h", Unit::hours},
        {"hr", Unit::hours},        {"hrs", Unit::hours},         {"hour", Unit::hours},
        {"hours", Unit::hours},     {"m", Unit::minutes},         {"min", Unit::minutes},
        {"mins", Unit::minutes},    {"minute", Unit::minutes},    {"minutes", Unit::minutes},
        {"s", Unit::seconds},       {"sec", Unit::seconds},       {"secs", Unit::seconds},
        {"second", Unit::seconds},  {"seconds", Unit::seconds},   {"ms", Unit::milliseconds},
        {"msec", Unit::milliseconds}, {"msecs", Unit::milliseconds}, {"millisecond", Unit::milliseconds},
        {"milliseconds", Unit::milliseconds}, {"us", Unit::microseconds}, {"\xC2\xB5s", Unit::microseconds},
        {"usec", Unit::microseconds}, {"usecs", Unit::microseconds}, {"microsecond", Unit::microseconds},
        {"microseconds", Unit::microseconds}, {"ns", Unit::nanoseconds}, {"nsec", Unit::nanoseconds},
        {"nsecs", Unit::nanoseconds}, {"nanosecond", Unit::nanoseconds}, {"nanoseconds", Unit::nanoseconds},
    };
    for (const Name& entry : kNames) {
        if (entry.text == name) return entry.unit;
    }
    return std::nullopt;
}

// Reads unsigned digits only. The check before each step rejects anything above int64's maximum,
// and no digits gives nullopt.
std::optional<std::int64_t> take_integer(std::string_view& text) noexcept {
    std::int64_t value = 0;
    std::size_t count = 0;
    while (!text.empty() && str::ascii::is_digit(text.front())) {
        int digit = text.front() - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        text.remove_prefix(1);
        ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
}

// A fraction of seconds spread over the sub-second units.
void put_fraction(Span& span, std::int32_t nanos) noexcept {
    // 123456789 nanoseconds adds 123 milliseconds, 456 microseconds and 789 nanoseconds.
    span.milliseconds += nanos / 1'000'000;
    span.microseconds += nanos / 1'000 % 1'000;
    span.nanoseconds += nanos % 1'000;
}

std::optional<Span> parse_iso_span(std::string_view text) noexcept {
    // Reads number-unit pairs after the P, where T switches once to hour, minute and second units,
    // so M means months before T and minutes after it.
    Span span;
    bool any = false;
    bool in_time = false;
    int last = -1;
    while (!text.empty()) {
        if (!in_time && (text.front() == 'T' || text.front() == 't')) {
            in_time = true;
            text.remove_prefix(1);
            if (text.empty()) return std::nullopt;
            continue;
        }
        auto value = take_integer(text);
        if (!value) return std::nullopt;
        std::int32_t fraction = 0;
        // Both ',' and '.' start a fraction in this form.
        bool fractional = !text.empty() && (text.front() == '.' || text.front() == ',');
        if (fractional) {
            auto taken = take_fraction(text);
            if (!taken) return std::nullopt;
            fraction = *taken;
        }
        // A number must be followed by a unit letter, compared case-insensitively.
        if (text.empty()) return std::nullopt;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
        text.remove_prefix(1);
        Unit unit;
        if (!in_time && c == 'Y') unit = Unit::years;
        else if (!in_time && c == 'M') unit = Unit::months;
        else if (!in_time && c == 'W') unit = Unit::weeks;
        else if (!in_time && c == 'D') unit = Unit::days;
        else if (in_time && c == 'H') unit = Unit::hours;
        else if (in_time && c == 'M') unit = Unit::minutes;
        else if (in_time && c == 'S') unit = Unit::seconds;
        else return std::nullopt;
        // Units must strictly shrink, so "P1D2Y" and "PT1H1H" fail. A fraction is allowed only on
        // seconds as the last part: "PT1.5S" passes and "PT1.5M" fails.
        if (static_cast<int>(unit) <= last) return std::nullopt;
        if (fractional && (unit != Unit::seconds || !text.empty())) return std::nullopt;
        last = static_cast<int>(unit);
        unit_field(span, unit) = *value;
        if (fractional) put_fraction(span, fraction);
        any = true;
    }
    // An empty span such as "P" fails.
    if (!any) return std::nullopt;
    return span;
}

// A part is a number, optional spaces and a unit word running to the next space, comma or digit,
// so "1h30m" and "1 hour, 30 mins" both read. Commas separate parts, so only '.' starts a
// fraction; a fractional part must be seconds and may be followed only by "ago".
std::optional<Span> parse_friendly_span(std::string_view text, bool& negative) noexcept {
    Span span;
    bool any = false;
    int last = -1;
    auto skip_space = [&] {
        while (!text.empty() && (text.front() == ' ' || text.front() == ',')) text.remove_prefix(1);
    };
    while (true) {
        skip_space();
        if (text.empty()) break;
        // A trailing "ago" after at least one part flips the sign given by parse_span, so "-2 days
        // ago" is positive; "ago" must end the text.
        if (any && text == "ago") {
            negative = !negative;
            break;
        }
        auto value = take_integer(text);
        if (!value) return std::nullopt;
        std::int32_t fraction = 0;
        bool fractional = !text.empty() && text.front() == '.';
        if (fractional) {
            auto taken = take_fraction(text);
            if (!taken) return std::nullopt;
            fraction = *taken;
        }
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        std::size_t end = 0;
        while (end < text.size() && text[end] != ' ' && text[end] != ',' && (text[end] < '0' || text[end] > '9')) ++end;
        auto unit = friendly_unit(text.substr(0, end));
        // The same strictly decreasing unit order as in the ISO form applies.
        if (!unit || static_cast<int>(*unit) <= last) return std::nullopt;
        text.remove_prefix(end);
        if (fractional && *unit != Unit::seconds) return std::nullopt;
        last = static_cast<int>(*unit);
        unit_field(span, *unit) = *value;
        if (fractional) put_fraction(span, fraction);
        any = true;
        if (fractional) {
            skip_space();
            if (!text.empty() && text != "ago") return std::nullopt;
        }
    }
    if (!any) return std::nullopt;
    return span;
}

void negate(Span& span) noexcept {
    for (int unit = 0; unit <= static_cast<int>(Unit::nanoseconds); ++unit) {
        std::int64_t& field = unit_field(span, static_cast<Unit>(unit));
        field = -field;
    }
}

}  // namespace

// Accepts a "urn:uuid:" prefix in any case, or surrounding braces, then 32 hex digits or 36
// characters with hyphens at offsets 8, 13, 18 and 23.
std::optional<Uuid> parse_uuid(std::string_view text) noexcept {
    if (iequals_prefix(text, "urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    Uuid uuid;
    std::size_t at = 0;
    for (std::size_t byte = 0; byte < 16; ++byte) {
        if (hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        int high = hex_digit(text[at]);
        int low = hex_digit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[byte] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
    }
    return uuid;
}

std::optional<Ulid> parse_ulid(std::string_view text) noexcept {
    // 26 symbols of 5 bits make 130 bits. A first symbol of 0 to 7 keeps its top two bits zero, so
    // the value fits in 128 bits. Lowercase is accepted.
    if (text.size() != 26 || text.front() < '0' || text.front() > '7') return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : text) {
        auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::size_t digit = kCrockford.find(upper);
        if (digit == std::string_view::npos) return std::nullopt;
        value = (value << 5) | digit;
    }
    return Ulid{value};
}

std::optional<IpAddr> parse_ip(std::string_view text) noexcept {
    // inet_pton needs a NUL-terminated string, so the text is copied into a zeroed buffer; 45
    // characters is the longest IPv6 text form. The IPv4 dotted form is tried first.
    if (text.size() > 45) return std::nullopt;
    char buffer[46] = {};
    std::memcpy(buffer, text.data(), text.size());
    IpAddr address;
    if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) return address;
    // The same byte array holds either family, and v6 marks which one.
    if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) {
        address.v6 = true;
        return address;
    }
    return std::nullopt;
}

std::optional<Timestamp> parse_timestamp(std::string_view text) noexcept {
    // A zone annotation after the offset names the zone; the instant is fixed by the offset.
    while (!text.empty() && text.back() == ']') {
        std::size_t open = text.rfind('[');
        if (open == std::string_view::npos) return std::nullopt;
        text = text.substr(0, open);
    }
    // Date and time must be joined by T, t or a space, and an offset of Z or ±HH:MM is required,
    // so "2024-01-01T00:00:00" fails.
    auto date = take_date(text);
    if (!date || text.empty() || (text.front() != 'T' && text.front() != 't' && text.front() != ' ')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    auto time = take_time(text);
    if (!time) return std::nullopt;
    std::int64_t offset = 0;
    if (text == "Z" || text == "z") {
        text = {};
    } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        int sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
        auto hours = take_digits(text, 2);
        // Offset hours go up to 23 and the colon is required, so "+0100" fails.
        if (!hours || *hours > 23 || !take_char(text, ':')) return std::nullopt;
        auto minutes = take_digits(text, 2);
        if (!minutes || *minutes > 59) return std::nullopt;
        // The offset is subtracted to reach UTC: "2024-01-01T01:00:00+01:00" gives an offset of
        // 3600 and the same instant as 00:00Z.
        offset = sign * (*hours * 3600 + *minutes * 60);
    } else {
        return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;
    std::int64_t days = days_from_civil(date->year, static_cast<unsigned>(date->month), static_cast<unsigned>(date->day));
    std::int64_t seconds = days * 86400 + time->hour * 3600 + time->minute * 60 + time->second - offset;
    std::int32_t nanos = time->nanosecond;
    // Before 1970 the nanoseconds take the sign of the seconds: 1969-12-31T23:59:59.5Z gives -1
    // and 500000000, stored as 0 and -500000000.
    if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= static_cast<std::int32_t>(kNanosPerSecond);
    }
    return Timestamp{seconds, nanos};
}

std::optional<Date> parse_date(std::string_view text) noexcept {
    auto date = take_date(text);
    if (!date || !text.empty()) return std::nullopt;
    return date;
}

std::optional<Time> parse_time(std::string_view text) noexcept {
    auto time = take_time(text);
    if (!time || !text.empty()) return std::nullopt;
    return time;
}

// No offset or Z may follow the time.
std::optional<DateTime> parse_datetime(std::string_view text) noexcept {
    auto date = take_date(text);
    if (!date || text.empty() || (text.front() != 'T' && text.front() != 't' && text.front() != ' ')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    auto time = take_time(text);
    if (!time || !text.empty()) return std::nullopt;
    return DateTime{*date, *time};
}

std::optional<Span> parse_span(std::string_view text) noexcept {
    bool negative = false;
    // A leading sign applies to every field. The friendly form receives it by reference so "ago"
    // can flip it.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::optional<Span> span;
    if (!text.empty() && (text.front() == 'P' || text.front() == 'p')) {
        span = parse_iso_span(text.substr(1));
    } else {
        span = parse_friendly_span(text, negative);
    }
    if (span && negative) negate(*span);
    return span;
}

std::optional<SignedDuration> parse_signed_duration(std::string_view text) noexcept {
    auto span = parse_span(text);
    // Calendar units are refused, so only hours down to nanoseconds count. They are summed in 128
    // bits and split with truncation, giving both parts the same sign: "-1.5s" gives -1 second and
    // -500000000 ns.
    if (!span || span->years != 0 || span->months != 0 || span->weeks != 0 || span->days != 0) return std::nullopt;
    __int128 nanos = static_cast<__int128>(span->hours) * 3600 * kNanosPerSecond +
                     static_cast<__int128>(span->minutes) * 60 * kNanosPerSecond +
                     static_cast<__int128>(span->seconds) * kNanosPerSecond +
                     static_cast<__int128>(span->milliseconds) * 1'000'000 + span->microseconds * 1'000 +
                     span->nanoseconds;
    __int128 seconds = nanos / kNanosPerSecond;
    // Seconds outside int64 fail rather than wrap.
    if (seconds > std::numeric_limits<std::int64_t>::max() || seconds < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return SignedDuration{static_cast<std::int64_t>(seconds), static_cast<std::int32_t>(nanos % kNanosPerSecond)};
}

std::string to_text(const Uuid& value) { return value.to_string(); }

std::string to_text(const Ulid& value) {
    // Fills from the last symbol backwards, five bits at a time.
    std::string text(26, '0');
    unsigned __int128 rest = value.value;
    for (std::size_t i = 26; i-- > 0;) {
        text[i] = kCrockford[static_cast<std::size_t>(rest & 31)];
        rest >>= 5;
    }
    return text;
}

// inet_ntop writes the family that the v6 flag names.
std::string to_text(const IpAddr& value) {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(value.v6 ? AF_INET6 : AF_INET, value.bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// Rebuilds the total nanoseconds, then floors both the seconds and the day split, undoing the sign
// rule used when parsing. 0 s and -500000000 ns print as 1969-12-31T23:59:59.5Z, and the output
// always ends in Z.
std::string to_text(const Timestamp& value) {
    __int128 nanos = static_cast<__int128>(value.seconds) * kNanosPerSecond + value.nanoseconds;
    __int128 seconds = nanos / kNanosPerSecond;
    __int128 fraction = nanos % kNanosPerSecond;
    if (fraction < 0) {
        fraction += kNanosPerSecond;
        seconds -= 1;
    }
    auto whole = static_cast<std::int64_t>(seconds);
    std::int64_t days = whole / 86400;
    std::int64_t of_day = whole % 86400;
    if (of_day < 0) {
        of_day += 86400;
        days -= 1;
    }
    Time time{static_cast<std::int8_t>(of_day / 3600), static_cast<std::int8_t>(of_day / 60 % 60),
              static_cast<std::int8_t>(of_day % 60), static_cast<std::int32_t>(fraction)};
    return date_text(civil_from_days(days)) + "T" + time_text(time) + "Z";
}

std::string to_text(const Date& value) { return date_text(value); }
std::string to_text(const Time& value) { return time_text(value); }
std::string to_text(const DateTime& value) { return date_text(value.date) + "T" + time_text(value.time); }

// Prints the ISO form with one sign: any negative field makes it "-P", and fields are written as
// magnitudes. Sub-second fields are folded into seconds, so 1 s and 500 ms print as "PT1.5S", and
// an all-zero span prints as "PT0S".
std::string to_text(const Span& value) {
    // The 128-bit negation keeps int64's minimum from overflowing.
    auto magnitude = [](std::int64_t v) { return static_cast<unsigned __int128>(v < 0 ? -static_cast<__int128>(v) : v); };
    bool negative = false;
    for (int unit = 0; unit <= static_cast<int>(Unit::nanoseconds); ++unit) {
        // The cast only lets unit_field be reused for reading.
        if (unit_field(const_cast<Span&>(value), static_cast<Unit>(unit)) < 0) negative = true;
    }
    std::string text = negative ? "-P" : "P";
    auto put = [&](std::int64_t v, char unit) {
        if (v != 0) text += fmt::format("{}{}", static_cast<std::uint64_t>(magnitude(v)), unit);
    };
    put(value.years, 'Y');
    put(value.months, 'M');
    put(value.weeks, 'W');
    put(value.days, 'D');
    unsigned __int128 sub = magnitude(value.milliseconds) * 1'000'000 + magnitude(value.microseconds) * 1'000 +
                            magnitude(value.nanoseconds);
    unsigned __int128 seconds = magnitude(value.seconds) + sub / kNanosPerSecond;
    auto fraction = static_cast<std::int64_t>(sub % kNanosPerSecond);
    if (value.hours != 0 || value.minutes != 0 || seconds != 0 || fraction != 0) {
        text += 'T';
        put(value.hours, 'H');
        put(value.minutes, 'M');
        if (seconds != 0 || fraction != 0) {
            text += fmt::format("{}{}S", static_cast<std::uint64_t>(seconds), fraction_text(fraction));
        }
    }
    if (text.size() <= 2) text += "T0S";
    return text;
}

// Prints the friendly form, with zero parts left out and one sign in front: 3725.5 s prints as "1h
// 2m 5s 500ms", and zero prints "0s".
std::string to_text(const SignedDuration& value) {
    __int128 nanos = static_cast<__int128>(value.seconds) * kNanosPerSecond + value.nanoseconds;
    if (nanos == 0) return "0s";
    std::string text = nanos < 0 ? "-" : "";
    auto rest = static_cast<unsigned __int128>(nanos < 0 ? -nanos : nanos);
    auto seconds = static_cast<std::uint64_t>(rest / kNanosPerSecond);
    auto sub = static_cast<std::uint64_t>(rest % kNanosPerSecond);
    std::pair<std::uint64_t, std::string_view> parts[] = {
        {seconds / 3600, "h"},          {seconds / 60 % 60, "m"},      {seconds % 60, "s"},
        {sub / 1'000'000, "ms"},        {sub / 1'000 % 1'000, "\xC2\xB5s"}, {sub % 1'000, "ns"},
    };
    bool first = true;
    for (const auto& [count, unit] : parts) {
        if (count == 0) continue;
        if (!first) text += ' ';
        text += fmt::format("{}{}", count, unit);
        first = false;
    }
    return text;
}

// Uses the largest unit with a non-zero whole part and trims trailing zeros from the fraction: 1 s
// 500000000 ns prints "1.5s", 2500000 ns prints "2.5ms" and 999 ns prints "999ns".
std::string to_text(const Duration& value) {
    auto decimal = [](std::uint64_t whole, std::uint64_t fraction, int places, std::string_view unit) {
        std::string text = std::to_string(whole);
        if (fraction != 0) {
            // The nested width pads the fraction to the unit's place count before trimming.
            std::string digits = fmt::format("{:0{}}", fraction, places);
            while (digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
        return text + std::string(unit);
    };
    if (value.seconds > 0) return decimal(value.seconds, value.nanoseconds, 9, "s");
    if (value.nanoseconds >= 1'000'000) return decimal(value.nanoseconds / 1'000'000, value.nanoseconds % 1'000'000, 6, "ms");
    if (value.nanoseconds >= 1'000) return decimal(value.nanoseconds / 1'000, value.nanoseconds % 1'000, 3, "\xC2\xB5s");
    return decimal(value.nanoseconds, 0, 0, "ns");
}

}  // namespace halvern::validation::values
