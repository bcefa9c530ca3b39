// The standard filters, with Jinja2's arguments and semantics.
#include "bounds.hpp"
#include "builtins.hpp"
#include "filter_support.hpp"
#include "ops.hpp"
#include "render.hpp"

#include <halvern/html/escape.hpp>
#include <halvern/str/case.hpp>
#include <halvern/str/utf8.hpp>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvern::view::jinja::lang::detail {

namespace {

// The key that sorting, `unique`, `min` and `max` compare: the attribute asked for, lowered when
// case doesn't count.
Value sort_key(const Value& item, const Value* attribute, bool case_sensitive) {
    // The attribute is used only when it is a string: any other attribute value is ignored and the
    // item itself becomes the key. Only string keys are lowered, so numbers compare as they are.
    Value key = attribute != nullptr && attribute->is_string() ? attribute_path(item, *attribute->as_string()) : item;
    if (!case_sensitive && key.is_string()) return Value::string(lower_text(*key.as_string()));
    return key;
}

// Takes reverse, case_sensitive and attribute in that positional order, or by keyword, and
// finishes the argument list before the input is read. The result is a sequence, unlike unique and
// select, which give iterators.
Expected<Value> sort_filter(State&, const Value& value, Args& args) {
    bool reverse = args.flag(0, "reverse", false);
    bool case_sensitive = args.flag(1, "case_sensitive", false);
    const Value* attribute = args.get(2, "attribute");
    if (auto done = args.finish(3); !done) return std::unexpected(std::move(done).error());
    auto items_read = filter_items(value, "sort");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    std::vector<std::pair<Value, Value>> keyed;
    keyed.reserve(items.size());
    // Each key is computed once and paired with its item, so the comparator reads no attributes
    // and lowers no text again.
    for (Value& item : items) keyed.emplace_back(sort_key(item, attribute, case_sensitive), std::move(item));
    std::optional<Error> failure;
    // The comparator can't return an error, so the first failed comparison is saved and every
    // later one returns false. The error is then reported after the sort. Reversing flips the test
    // rather than the result, so items with equal keys keep their input order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (failure) return false;
        Expected<int> c = order(a.first, b.first);
        if (!c) {
            failure = std::move(c).error();
            return false;
        }
        return reverse ? *c > 0 : *c < 0;
    });
    if (failure) return std::unexpected(std::move(*failure));
    ValueList out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return Value::sequence(std::move(out));
}

// An empty input gives undefined. Only a strictly better key replaces the current best, so ties
// keep the earliest item, and the item is returned rather than its key. For example, min of ["b",
// "A", "a"] without case sensitivity gives the keys "b", "a" and "a", and returns "A".
Expected<Value> min_max(const Value& value, Args& args, bool max, std::string_view filter) {
    bool case_sensitive = args.flag(0, "case_sensitive", false);
    const Value* attribute = args.get(1, "attribute");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    auto items_read = filter_items(value, filter);
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    if (items.empty()) return Value();
    std::size_t best = 0;
    Value best_key = sort_key(items[0], attribute, case_sensitive);
    for (std::size_t i = 1; i < items.size(); ++i) {
        Value key = sort_key(items[i], attribute, case_sensitive);
        auto c_read = order(key, best_key);
        if (!c_read) return std::unexpected(std::move(c_read).error());
        auto c = std::move(*c_read);
        if (max ? c > 0 : c < 0) {
            best = i;
            best_key = std::move(key);
        }
    }
    return items[best];
}

// Keeps the first item for each distinct key, comparing against every key seen so far. The
// original item is kept, not its lowered key, so ["A", "a", "b"] without case sensitivity gives
// ["A", "b"].
Expected<Value> unique_filter(State&, const Value& value, Args& args) {
    bool case_sensitive = args.flag(0, "case_sensitive", false);
    const Value* attribute = args.get(1, "attribute");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    auto items_read = filter_items(value, "unique");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    ValueList seen;
    ValueList out;
    for (Value& item : items) {
        Value key = sort_key(item, attribute, case_sensitive);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.push_back(std::move(item));
    }
    return Value::iterator(std::move(out));
}

// Takes case_sensitive, by and reverse in that order. It sorts on keys by default, or on values
// when by is "value", and any other text for by is an error. The result is a list of [key, value]
// pairs.
Expected<Value> dictsort_filter(State&, const Value& value, Args& args) {
    bool case_sensitive = args.flag(0, "case_sensitive", false);
    auto by_read = args.optional_string(1, "by");
    if (!by_read) return std::unexpected(std::move(by_read).error());
    auto by = std::move(*by_read);
    bool reverse = args.flag(2, "reverse", false);
    if (auto done = args.finish(3); !done) return std::unexpected(std::move(done).error());
    if (value.is_undefined()) return undefined_input("dictsort");
    const Map* map = value.as_map();
    if (map == nullptr) return fail(ErrorKind::invalid_operation, "`dictsort` sorts maps only");
    std::size_t position = 0;
    if (by && *by == "value") {
        position = 1;
    } else if (by && *by != "key") {
        return fail(ErrorKind::bad_argument, "`by` of `dictsort` is \"key\" or \"value\"");
    }
    // The entries are copied out, so the input map itself is never reordered.
    std::vector<Map::Entry> entries(map->begin(), map->end());
    std::optional<Error> failure;
    // Uses the same deferred-failure pattern as sort_filter, with no attribute lookup on either
    // keys or values.
    std::stable_sort(entries.begin(), entries.end(), [&](const Map::Entry& a, const Map::Entry& b) {
        if (failure) return false;
        Value ka = sort_key(position == 0 ? a.first : a.second, nullptr, case_sensitive);
        Value kb = sort_key(position == 0 ? b.first : b.second, nullptr, case_sensitive);
        Expected<int> c = order(ka, kb);
        if (!c) {
            failure = std::move(c).error();
            return false;
        }
        return reverse ? *c > 0 : *c < 0;
    });
    if (failure) return std::unexpected(std::move(*failure));
    ValueList out;
    for (Map::Entry& entry : entries) out.push_back(Value::sequence({entry.first, entry.second}));
    return Value::sequence(std::move(out));
}

Expected<Value> join_filter(State& state, const Value& value, Args& args) {
    // The separator is the argument named "d" and defaults to the empty string.
    const Value* separator = args.get(0, "d");
    const Value* attribute = args.get(1, "attribute");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    if (value.is_undefined()) return undefined_input("join");
    ValueList own;
    const ValueList* items = value.as_sequence();
    // A sequence read without an attribute is joined in place. Anything else is iterated into a
    // local list, and each item is replaced by its attribute when an attribute name is given.
    if (items == nullptr || (attribute != nullptr && attribute->is_string())) {
        auto all_read = value.iterate();
        if (!all_read) return std::unexpected(std::move(all_read).error());
        auto all = std::move(*all_read);
        own = std::move(all);
        if (attribute != nullptr && attribute->is_string()) {
            for (Value& item : own) item = attribute_path(item, *attribute->as_string());
        }
        items = &own;
    }
    static const Value kEmpty = Value::string("");
    const Value& sep = separator == nullptr ? kEmpty : *separator;
    // Under HTML escaping, a safe separator or any safe item switches to markup mode. In that mode
    // every separator and item passes through escaped_text, and the result is marked safe so that
    // output doesn't escape it a second time.
    bool markup = state.auto_escape() == AutoEscape::html &&
                  (sep.is_safe() || std::any_of(items->begin(), items->end(), [](const Value& v) { return v.is_safe(); }));
    std::string out;
    if (!markup && sep.is_string()) {
        // Only a capacity hint: a non-string item is guessed at 8 bytes.
        std::size_t size = items->empty() ? 0 : (items->size() - 1) * sep.as_string()->size();
        for (const Value& item : *items) size += item.is_string() ? item.as_string()->size() : 8;
        out.reserve(size);
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Value& item = (*items)[i];
        // An undefined item fails the whole join instead of being skipped.
        if (item.is_undefined()) return fail(ErrorKind::undefined, "an undefined value can't be joined");
        if (i > 0) {
            if (markup) {
                out += escaped_text(sep);
            } else {
                sep.append_to(out);
            }
        }
        if (markup) {
            out += escaped_text(item);
        } else {
            item.append_to(out);
        }
        // The size limit is checked after each piece, so an oversized join stops as soon as it
        // crosses the limit.
        if (!text_fits(out.size())) return too_large("`join`");
    }
    return markup ? Value::safe_string(std::move(out)) : Value::string(std::move(out));
}


// `number` rounded to `digits` places after the point (before it when negative) as Python rounds:
// the exact binary value, so 2.675 (2.67499999...) gives 2.67, and an exact half goes to the even
// neighbour.
double round_decimal(double number, std::int64_t digits) {
    // Zero, infinities and NaN come back unchanged, which also keeps the sign of -0.0.
    if (!std::isfinite(number) || number == 0) return number;
    if (digits >= 0) {
        // A double has no digits past the 1074th place: the value stays as it is.
        if (digits > 1074) return number;
        // The C library writes the exact value rounded, exact halves to even.
        int places = static_cast<int>(digits);
        // The first snprintf, with no buffer, returns the length needed. The second writes that
        // many characters plus the NUL, which std::string allows at data()[size()]. strtod then
        // reads the rounded text back, so 2.675 with two places gives "2.67".
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", places, number)), '\0');
        std::snprintf(text.data(), text.size() + 1, "%.*f", places, number);
        return std::strtod(text.c_str(), nullptr);
    }
    // Before the point: the whole part's exact digits, cut `places` from the end.
    double whole = 0;
    // Negative digits work on the exact decimal text of the whole part. At most 400 places are
    // cut, which is more than the whole part of any double has. The text is left-padded with zeros
    // so that cut holds exactly `places` digits.
    double fraction = std::modf(std::fabs(number), &whole);
    std::string kept = fmt::format("{:.0f}", whole);
    auto places = static_cast<std::size_t>(std::min<std::int64_t>(-digits, 400));
    if (kept.size() < places) kept.insert(0, places - kept.size(), '0');
    std::string cut = kept.substr(kept.size() - places);
    kept.resize(kept.size() - places);
    std::string half = "5" + std::string(places - 1, '0');
    // cut is compared with "50…0" of the same length. A greater cut rounds up. An exact half
    // rounds up only when a fraction remains or the kept digit is odd, so 250 at -2 stays 200
    // while 350 becomes 400. When every digit is cut, the kept part counts as an even 0, so 50 at
    // -2 gives 0 and 51 gives 100.
    int against = cut.compare(half);
    bool even = kept.empty() || (kept.back() - '0') % 2 == 0;
    if (kept.empty()) kept = "0";
    if (against > 0 || (against == 0 && (fraction > 0 || !even))) {
        std::size_t at = kept.size();
        while (at > 0 && kept[at - 1] == '9') kept[--at] = '0';
        if (at == 0) {
            kept.insert(0, 1, '1');
        } else {
            ++kept[at - 1];
        }
    }
    // The kept digits are scaled back with an exponent and the sign is restored: -150 at -2 gives
    // kept "1", which rounds to "2", then "2e2", then -200.
    return std::copysign(std::strtod((kept + "e" + std::to_string(places)).c_str(), nullptr), number);
}

// The default method, "common", rounds half to even on the exact value. An integer with a
// precision of zero or more is returned unchanged as an integer, while a negative precision turns
// it into a float. "ceil" and "floor" scale by 10^precision instead: 2.345 floored at 2 gives
// 234.5, then 234, then 2.34.
Expected<Value> round_filter(State&, const Value& value, Args& args) {
    auto precision_read = args.integer(0, "precision", 0);
    if (!precision_read) return std::unexpected(std::move(precision_read).error());
    auto precision = std::move(*precision_read);
    auto method_read = args.optional_string(1, "method");
    if (!method_read) return std::unexpected(std::move(method_read).error());
    auto method = std::move(*method_read);
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    if (auto done = defined(value, "round"); !done) return std::unexpected(std::move(done).error());
    std::optional<double> number = value.as_double();
    if (!number) return fail(ErrorKind::invalid_operation, fmt::format("`round` needs a number, not {}", kind_name(value.kind())));
    std::string_view how = method ? *method : "common";
    if (how == "common") {
        if (value.is_integer() && precision >= 0) return value;
        return Value::floating(round_decimal(*number, precision));
    }
    double scale = std::pow(10.0, static_cast<double>(precision));
    // A scale past what a double holds leaves nothing to cut: the value stays as it is.
    auto scaled = [&](double (*cut)(double)) {
        double up = *number * scale;
        return std::isfinite(up) && scale != 0 ? cut(up) / scale : *number;
    };
    if (how == "ceil") return Value::floating(scaled(std::ceil));
    if (how == "floor") return Value::floating(scaled(std::floor));
    return fail(ErrorKind::bad_argument, "`method` of `round` is \"common\", \"ceil\" or \"floor\"");
}

// The whole part of a finite float: an integer when it fits 64 bits, else the whole float, as an
// integer past 64 bits is a float everywhere else.
Value whole_part(double number) {
    // The range [-2^63, 2^63) is exactly what converts to int64, so 1e19 stays a float while -2^63
    // becomes the smallest integer.
    double whole = std::trunc(number);
    if (whole >= -0x1p63 && whole < 0x1p63) return Value::integer(static_cast<std::int64_t>(whole));
    return Value::floating(whole);
}

// Trims the six ASCII whitespace characters from both ends.
std::string_view trim_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Checks run in this order: booleans become 1 or 0, integers pass through, finite floats are
// truncated, and any other non-string gives the default (0 unless one is given). A string is
// trimmed and its underscores dropped, then an optional sign is read before the digits are parsed
// in the base. For example, "1_000" gives 1000.
Expected<Value> int_filter(State&, const Value& value, Args& args) {
    const Value* fallback = args.get(0, "default");
    auto base_read = args.integer(1, "base", 10);
    if (!base_read) return std::unexpected(std::move(base_read).error());
    auto base = std::move(*base_read);
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    Value otherwise = fallback == nullptr ? Value::integer(0) : *fallback;
    if (std::optional<bool> truth = value.as_bool()) return Value::integer(*truth ? 1 : 0);
    if (value.is_integer()) return value;
    if (value.is_float()) {
        double number = *value.as_double();
        if (!std::isfinite(number)) return otherwise;
        return whole_part(number);
    }
    if (!value.is_string()) return otherwise;
    std::string digits;
    for (char c : trim_blanks(*value.as_string())) {
        if (c != '_') digits += c;
    }
    std::string_view text = digits;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int radix = static_cast<int>(base);
    // A 0x, 0o or 0b prefix is honoured only when the base matches it or is 0. A base of 0 without
    // a prefix means base 10, so "0x1F" with base 16 or 0 gives 31. The OR with 0x20 folds an
    // ASCII capital, so "0X" also counts as a prefix.
    if (text.size() > 2 && text[0] == '0') {
        char prefix = static_cast<char>(text[1] | 0x20);
        int prefixed = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 0;
        if (prefixed != 0 && (radix == prefixed || radix == 0)) {
            radix = prefixed;
            text.remove_prefix(2);
        }
    }
    if (radix == 0) radix = 10;
    std::int64_t number = 0;
    if (radix >= 2 && radix <= 36 && !text.empty()) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, radix);
        // Every digit must be consumed. Text that fails this, such as "3.9", or a magnitude past
        // int64, is tried as a decimal float below.
        if (ec == std::errc() && end == text.data() + text.size()) return Value::integer(negative ? -number : number);
    }
    char* end = nullptr;
    std::string whole(trim_blanks(*value.as_string()));
    // The fallback reads the trimmed text with its underscores kept and truncates a finite result,
    // so "3.9" gives 3. Anything else gives the default.
    double parsed = std::strtod(whole.c_str(), &end);
    if (!whole.empty() && end == whole.c_str() + whole.size() && std::isfinite(parsed)) return whole_part(parsed);
    return otherwise;
}

// Booleans become 1.0 or 0.0, and any number becomes a double. A string is trimmed, its
// underscores are removed, and it must be consumed entirely by strtod. Any other input gives the
// default, or 0.0 when no default is given, returned as it is.
Expected<Value> float_filter(State&, const Value& value, Args& args) {
    const Value* fallback = args.get(0, "default");
    if (auto done = args.finish(1); !done) return std::unexpected(std::move(done).error());
    if (std::optional<bool> truth = value.as_bool()) return Value::floating(*truth ? 1.0 : 0.0);
    if (std::optional<double> number = value.as_double()) return Value::floating(*number);
    if (value.is_string()) {
        std::string whole(trim_blanks(*value.as_string()));
        std::erase(whole, '_');
        char* end = nullptr;
        double parsed = std::strtod(whole.c_str(), &end);
        if (!whole.empty() && end == whole.c_str() + whole.size()) return Value::floating(parsed);
    }
    return fallback == nullptr ? Value::floating(0.0) : *fallback;
}

// The total starts at start, or integer 0 when no start is given, and each term is added through
// the template language's own addition. The result's kind and any error therefore follow that
// operator, and the first failed addition ends the sum.
Expected<Value> sum_filter(State& state, const Value& value, Args& args) {
    const Value* attribute = args.get(0, "attribute");
    const Value* start = args.get(1, "start");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    auto items_read = filter_items(value, "sum");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    Value total = start == nullptr ? Value::integer(0) : *start;
    for (const Value& item : items) {
        Value term = attribute != nullptr && attribute->is_string() ? attribute_path(item, *attribute->as_string()) : item;
        auto next_read = arithmetic(Op::add, total, term, state.auto_escape());
        if (!next_read) return std::unexpected(std::move(next_read).error());
        auto next = std::move(*next_read);
        total = std::move(next);
    }
    return total;
}

Expected<Value> batch_filter(State&, const Value& value, Args& args) {
    auto count_read = args.required(0, "linecount");
    if (!count_read) return std::unexpected(std::move(count_read).error());
    auto count = std::move(*count_read);
    const Value* fill = args.get(1, "fill_with");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    std::optional<std::int64_t> size = count->as_int();
    if (!size || *size <= 0) return fail(ErrorKind::bad_argument, "`linecount` of `batch` is a positive integer");
    auto items_read = filter_items(value, "batch");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    ValueList out;
    ValueList current;
    // A full group is emitted only when the next item arrives, so no empty trailing group appears.
    // An empty input gives no groups at all.
    for (Value& item : items) {
        if (static_cast<std::int64_t>(current.size()) == *size) out.push_back(Value::sequence(std::exchange(current, {})));
        current.push_back(std::move(item));
    }
    if (!current.empty()) {
        // Only the last short group is padded, and only when fill_with is given and isn't none:
        // [1, 2, 3, 4, 5] with linecount 2 and fill 0 gives [1, 2], [3, 4], [5, 0].
        if (fill != nullptr && !fill->is_none()) {
            if (!items_fit(static_cast<std::uint64_t>(*size))) return too_large("`batch`");
            while (static_cast<std::int64_t>(current.size()) < *size) current.push_back(*fill);
        }
        out.push_back(Value::sequence(std::move(current)));
    }
    return Value::iterator(std::move(out));
}

// Always yields exactly `slices` groups, even for a short or empty input, which is why the count
// is checked against the item limit before anything is read.
Expected<Value> slice_filter(State&, const Value& value, Args& args) {
    auto count_read = args.required(0, "slices");
    if (!count_read) return std::unexpected(std::move(count_read).error());
    auto count = std::move(*count_read);
    const Value* fill = args.get(1, "fill_with");
    if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
    std::optional<std::int64_t> slices = count->as_int();
    if (!slices || *slices <= 0) return fail(ErrorKind::bad_argument, "`slices` of `slice` is a positive integer");
    if (!items_fit(static_cast<std::uint64_t>(*slices))) return too_large("`slice`");
    auto items_read = filter_items(value, "slice");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    std::int64_t length = static_cast<std::int64_t>(items.size());
    // The first length % slices groups take one extra item, and offset counts the extras handed
    // out so far. For 7 items in 3 slices, per is 2 and one group gets an extra, giving the ranges
    // [0, 3), [3, 5) and [5, 7). The fill value is appended to the groups without an extra.
    std::int64_t per = length / *slices;
    std::int64_t with_extra = length % *slices;
    std::int64_t offset = 0;
    ValueList out;
    for (std::int64_t n = 0; n < *slices; ++n) {
        std::int64_t start = offset + n * per;
        if (n < with_extra) ++offset;
        std::int64_t end = offset + (n + 1) * per;
        ValueList part(items.begin() + start, items.begin() + end);
        if (fill != nullptr && !fill->is_none() && n >= with_extra) part.push_back(*fill);
        out.push_back(Value::sequence(std::move(part)));
    }
    return Value::iterator(std::move(out));
}

// `select`, `reject`, `selectattr` and `rejectattr`.
Expected<Value> select_filter(State& state, const Value& value, Args& args, bool keep, bool by_attribute, std::string_view filter) {
    std::span<const Value> positional = args.positional();
    std::size_t at = 0;
    std::string attribute;
    if (by_attribute) {
        if (positional.empty() || !positional[0].is_string()) {
            return fail(ErrorKind::missing_argument, fmt::format("`{}` needs an attribute name", filter));
        }
        attribute = *positional[0].as_string();
        at = 1;
    }
    std::optional<std::string> test;
    if (at < positional.size()) {
        if (!positional[at].is_string()) return fail(ErrorKind::bad_argument, fmt::format("the test of `{}` is named by a string", filter));
        test = *positional[at].as_string();
        ++at;
    }
    std::span<const Value> test_args = positional.subspan(std::min(at, positional.size()));
    auto items_read = filter_items(value, filter);
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    // Tests are applied through the renderer, so the test name is looked up the same way a test
    // written in a template is.
    Renderer& renderer = Renderer::of(state);
    ValueList out;
    for (Value& item : items) {
        Value subject = by_attribute ? attribute_path(item, attribute) : item;
        bool passed = false;
        if (test) {
            // Each item gets its own Args, built from the same positional span and the same
            // keywords.
            Args call(test_args, args.keywords());
            auto result_read = renderer.apply_test(*test, subject, call);
            if (!result_read) return std::unexpected(std::move(result_read).error());
            auto result = std::move(*result_read);
            passed = result;
        } else {
            passed = subject.is_true();
        }
        if (passed == keep) out.push_back(std::move(item));
    }
    return Value::iterator(std::move(out));
}

// Works in two forms. With no positional arguments, the attribute keyword is required, and the
// default keyword replaces any undefined attribute read. Otherwise the first positional names a
// filter, which is applied to each item with the remaining positionals and every keyword, as in
// map("upper").
Expected<Value> map_filter(State& state, const Value& value, Args& args) {
    auto items_read = filter_items(value, "map");
    if (!items_read) return std::unexpected(std::move(items_read).error());
    auto items = std::move(*items_read);
    ValueList out;
    out.reserve(items.size());
    if (args.positional().empty()) {
        const Value* attribute = args.keyword("attribute");
        const Value* fallback = args.keyword("default");
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        if (attribute == nullptr || !attribute->is_string()) return fail(ErrorKind::missing_argument, "`map` needs a filter name or an attribute");
        for (const Value& item : items) {
            Value mapped = attribute_path(item, *attribute->as_string());
            if (mapped.is_undefined() && fallback != nullptr) mapped = *fallback;
            out.push_back(std::move(mapped));
        }
        return Value::iterator(std::move(out));
    }
    if (!args.positional()[0].is_string()) return fail(ErrorKind::bad_argument, "the filter of `map` is named by a string");
    std::string name = *args.positional()[0].as_string();
    Renderer& renderer = Renderer::of(state);
    for (const Value& item : items) {
        Args call(args.positional().subspan(1), args.keywords());
        auto mapped_read = renderer.apply_filter(name, item, call);
        if (!mapped_read) return std::unexpected(std::move(mapped_read).error());
        auto mapped = std::move(*mapped_read);
        out.push_back(std::move(mapped));
    }
    return Value::iterator(std::move(out));
}


// Every entry goes through add_filter, so a name registered twice keeps its later filter.
void add_entry(Environment& environment, std::string name, Filter filter) { environment.add_filter(std::move(name), std::move(filter)); }

}  // namespace

// Some functions are registered under two names: count and length, default and d, and escape and e
// share one function each.
void register_filters(Environment& environment) {
    add_entry(environment, "abs", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        if (auto done = defined(value, "abs"); !done) return std::unexpected(std::move(done).error());
        // Booleans are checked before numbers, so true gives 1 rather than passing through.
        if (std::optional<bool> truth = value.as_bool()) return Value::integer(*truth ? 1 : 0);
        if (std::optional<std::int64_t> number = value.as_int()) {
            // The negation of the smallest int64 doesn't fit in an int64, so that one value comes
            // back as the float 9223372036854775808.0.
            if (*number == std::numeric_limits<std::int64_t>::min()) return Value::floating(-static_cast<double>(*number));
            return Value::integer(std::abs(*number));
        }
        if (std::optional<double> number = value.as_double()) return Value::floating(std::fabs(*number));
        return fail(ErrorKind::invalid_operation, fmt::format("`abs` needs a number, not {}", kind_name(value.kind())));
    });
    add_entry(environment, "batch", batch_filter);
    add_entry(environment, "capitalize", capitalize_filter);
    add_entry(environment, "center", center_filter);
    Filter length = [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        if (auto done = defined(value, "length"); !done) return std::unexpected(std::move(done).error());
        std::optional<std::size_t> size = value.length();
        // Kinds without a length are an error rather than 0.
        if (!size) return fail(ErrorKind::invalid_operation, fmt::format("{} has no length", kind_name(value.kind())));
        return Value::integer(static_cast<std::int64_t>(*size));
    };
    add_entry(environment, "count", length);
    add_entry(environment, "length", length);
    Filter fallback = [](State&, const Value& value, Args& args) -> Expected<Value> {
        const Value* otherwise = args.get(0, "default_value");
        bool boolean = args.flag(1, "boolean", false);
        if (auto done = args.finish(2); !done) return std::unexpected(std::move(done).error());
        // Replaces undefined values. When boolean is true it also replaces any falsy value, so ""
        // stays "" unless boolean is set. The replacement is default_value, or "" when none is
        // given.
        if (value.is_undefined() || (boolean && !value.is_true())) return otherwise == nullptr ? Value::string("") : *otherwise;
        return value;
    };
    add_entry(environment, "default", fallback);
    add_entry(environment, "d", fallback);
    add_entry(environment, "dictsort", dictsort_filter);
    add_entry(environment, "first", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        auto items_read = filter_items(value, "first");
        if (!items_read) return std::unexpected(std::move(items_read).error());
        auto items = std::move(*items_read);
        // An empty input gives undefined.
        return items.empty() ? Value() : items.front();
    });
    add_entry(environment, "float", float_filter);
    add_entry(environment, "format", [](State&, const Value& value, Args& args) -> Expected<Value> {
        auto text_read = filter_text(value, "format");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        // The arguments are either all positional or all keywords. Keywords become a map for named
        // placeholders, and positionals become a sequence. The formatted text keeps the safety of
        // the input.
        if (!args.positional().empty() && !args.keywords().empty()) {
            return fail(ErrorKind::bad_argument, "`format` takes positional or keyword arguments, not both");
        }
        Value values;
        if (!args.keywords().empty()) {
            Map named;
            for (const Kwarg& kw : args.keywords()) named.insert_or_assign(kw.name, kw.value);
            values = Value::map(std::move(named));
        } else {
            values = Value::sequence(std::vector<Value>(args.positional().begin(), args.positional().end()));
        }
        auto formatted_read = percent_format(text, values);
        if (!formatted_read) return std::unexpected(std::move(formatted_read).error());
        auto formatted = std::move(*formatted_read);
        return same_safety(value, std::move(formatted));
    });
    add_entry(environment, "indent", indent_filter);
    add_entry(environment, "int", int_filter);
    add_entry(environment, "items", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        // An undefined input gives an empty iterator rather than an error.
        if (value.is_undefined()) return Value::iterator({});
        const Map* map = value.as_map();
        if (map == nullptr) return fail(ErrorKind::invalid_operation, "`items` gives the pairs of a map only");
        ValueList out;
        for (const auto& [key, item] : *map) out.push_back(Value::sequence({key, item}));
        return Value::iterator(std::move(out));
    });
    add_entry(environment, "join", join_filter);
    add_entry(environment, "last", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        auto items_read = filter_items(value, "last");
        if (!items_read) return std::unexpected(std::move(items_read).error());
        auto items = std::move(*items_read);
        return items.empty() ? Value() : items.back();
    });
    add_entry(environment, "list", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        auto items_read = filter_items(value, "list");
        if (!items_read) return std::unexpected(std::move(items_read).error());
        auto items = std::move(*items_read);
        return Value::sequence(std::move(items));
    });
    add_entry(environment, "lower", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        // A string is lowered directly. Any other value is first turned into text, and either way
        // the result keeps the input's safety.
        if (value.is_string()) return same_safety(value, lower_text(*value.as_string()));
        auto text_read = filter_text(value, "lower");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        return same_safety(value, lower_text(text));
    });
    add_entry(environment, "map", map_filter);
    add_entry(environment, "max", [](State&, const Value& value, Args& args) { return min_max(value, args, true, "max"); });
    add_entry(environment, "min", [](State&, const Value& value, Args& args) { return min_max(value, args, false, "min"); });
    add_entry(environment, "reject", [](State& s, const Value& v, Args& a) { return select_filter(s, v, a, false, false, "reject"); });
    add_entry(environment, "rejectattr", [](State& s, const Value& v, Args& a) { return select_filter(s, v, a, false, true, "rejectattr"); });
    add_entry(environment, "replace", replace_filter);
    add_entry(environment, "reverse", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        if (auto done = defined(value, "reverse"); !done) return std::unexpected(std::move(done).error());
        // Strings are reversed by code point, so a multi-byte UTF-8 character keeps its bytes in
        // order: "héllo" gives "olléh". Any other value is iterated and reversed into an iterator.
        if (value.is_string()) {
            std::vector<std::string_view> points = code_points(*value.as_string());
            std::string out;
            for (auto point = points.rbegin(); point != points.rend(); ++point) out += *point;
            return same_safety(value, std::move(out));
        }
        auto items_read = value.iterate();
        if (!items_read) return std::unexpected(std::move(items_read).error());
        auto items = std::move(*items_read);
        std::reverse(items.begin(), items.end());
        return Value::iterator(std::move(items));
    });
    add_entry(environment, "round", round_filter);
    add_entry(environment, "safe", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        auto text_read = filter_text(value, "safe");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        // A value that is already safe comes back as it is, keeping its kind. Anything else
        // becomes a safe string of its text.
        return value.is_safe() ? value : Value::safe_string(std::move(text));
    });
    add_entry(environment, "select", [](State& s, const Value& v, Args& a) { return select_filter(s, v, a, true, false, "select"); });
    add_entry(environment, "selectattr", [](State& s, const Value& v, Args& a) { return select_filter(s, v, a, true, true, "selectattr"); });
    add_entry(environment, "slice", slice_filter);
    add_entry(environment, "sort", sort_filter);
    add_entry(environment, "string", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        // A string comes back unchanged, keeping its safety. Any other value becomes a plain,
        // unsafe string.
        if (value.is_string()) return value;
        auto text_read = filter_text(value, "string");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        return Value::string(std::move(text));
    });
    add_entry(environment, "striptags", striptags_filter);
    add_entry(environment, "sum", sum_filter);
    add_entry(environment, "title", title_filter);
    add_entry(environment, "trim", [](State&, const Value& value, Args& args) -> Expected<Value> {
        auto chars_read = args.optional_string(0, "chars");
        if (!chars_read) return std::unexpected(std::move(chars_read).error());
        auto chars = std::move(*chars_read);
        if (auto done = args.finish(1); !done) return std::unexpected(std::move(done).error());
        auto text_read = filter_text(value, "trim");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        std::string_view view = text;
        // chars, when given, is the set of characters removed from both ends. Otherwise the six
        // ASCII whitespace characters are removed.
        auto strip = [&](char c) { return chars ? chars->find(c) != std::string_view::npos : std::string_view(" \t\n\r\f\v").find(c) != std::string_view::npos; };
        while (!view.empty() && strip(view.front())) view.remove_prefix(1);
        while (!view.empty() && strip(view.back())) view.remove_suffix(1);
        return same_safety(value, std::string(view));
    });
    add_entry(environment, "truncate", truncate_filter);
    add_entry(environment, "unique", unique_filter);
    add_entry(environment, "upper", [](State&, const Value& value, Args& args) -> Expected<Value> {
        if (auto done = args.finish(0); !done) return std::unexpected(std::move(done).error());
        // Mirrors lower: strings are mapped directly, other values are turned into text first, and
        // the result keeps the input's safety.
        if (value.is_string()) return same_safety(value, upper_text(*value.as_string()));
        auto text_read = filter_text(value, "upper");
        if (!text_read) return std::unexpected(std::move(text_read).error());
        auto text = std::move(*text_read);
        return same_safety(value, upper_text(text));
    });
    add_entry(environment, "wordcount", wordcount_filter);
    add_entry(environment, "escape", escape_filter);
    add_entry(environment, "e", escape_filter);
}

}  // namespace halvern::view::jinja::lang::detail
