/*
 * Implements the operators of template expressions with Python's rules on top of Value. Arithmetic
 * tries numbers first, keeping integers exact and falling back to doubles on overflow. It then
 * tries string and sequence concatenation, repetition and `%` formatting, and gives an error for
 * anything else. order ranks two values, and compare builds equality, membership and the ordering
 * tests on top of it. slice follows Python's index rules over code points or items. Text and lists
 * that grow are checked with text_fits and items_fit, and a safe string stays safe through +, *, %
 * and slicing.
 */
#include "ops.hpp"

#include "bounds.hpp"

#include <halvern/html/escape.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/utf8.hpp>
#include <halvern/view/jinja/lang/object.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvern::view::jinja::lang::detail {

namespace {

// An undefined operand gets its own error kind, ahead of the generic message naming both kinds.
std::unexpected<Error> unsupported(std::string_view op, const Value& left, const Value& right) {
    if (left.is_undefined() || right.is_undefined()) {
        return fail(ErrorKind::undefined, fmt::format("an undefined value can't be used with the `{}` operator", op));
    }
    return fail(ErrorKind::invalid_operation, fmt::format("the `{}` operator can't combine {} and {}", op,
                                                          kind_name(left.kind()), kind_name(right.kind())));
}

std::string_view op_text(Op op) {
    switch (op) {
        case Op::add: return "+";
        case Op::sub: return "-";
        case Op::mul: return "*";
        case Op::div: return "/";
        case Op::floordiv: return "//";
        case Op::mod: return "%";
        case Op::pow: return "**";
        default: return "?";
    }
}

// Numbers, with booleans counting as 0 and 1 the way Python counts them.
bool numeric(const Value& value) { return value.kind() == ValueKind::number || value.kind() == ValueKind::boolean; }
// Precondition: numeric(value). Booleans read as 1 and 0, and anything else must hold an integer.
std::int64_t int_of(const Value& value) {
    if (std::optional<bool> truth = value.as_bool()) return *truth ? 1 : 0;
    return *value.as_int();
}
double double_of(const Value& value) {
    if (std::optional<bool> truth = value.as_bool()) return *truth ? 1.0 : 0.0;
    return *value.as_double();
}
// True for booleans and integer numbers. When both operands pass, arithmetic stays in 64-bit
// integers.
bool integral(const Value& value) { return value.kind() == ValueKind::boolean || value.is_integer(); }

// Splits text into UTF-8 code points, each a view into `text`. Slicing by these never cuts a
// multi-byte character.
std::vector<std::string_view> points_of(std::string_view text) {
    std::vector<std::string_view> points;
    for (const str::utf8::CodePoint c : str::utf8::code_points(text)) points.push_back(text.substr(c.offset, c.length));
    return points;
}

// Precondition: item is a string or holds a sequence, which the callers in arithmetic check. An
// empty text or list forces the count to zero, so repeating it never reaches the size check.
Expected<Value> repeat(const Value& item, std::int64_t count) {
    // A count of zero or less gives the empty text or list, as in Python.
    auto times = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    if (const std::string* text = item.as_string(); text != nullptr && item.is_string()) {
        if (text->empty()) times = 0;
        // When times alone already passes kMaxBuiltBytes, it is tested on its own, so times * size
        // is never computed where it could overflow. With non-empty text the product would be at
        // least times anyway.
        if (times != 0 && !text_fits(times > kMaxBuiltBytes ? times : times * text->size())) return too_large("`*`");
        std::string out;
        out.reserve(times * text->size());
        for (std::uint64_t i = 0; i < times; ++i) out += *text;
        return item.is_safe() ? Value::safe_string(std::move(out)) : Value::string(std::move(out));
    }
    const std::vector<Value>* items = item.as_sequence();
    if (items->empty()) times = 0;
    if (times != 0 && !items_fit(times > kMaxBuiltBytes ? times : times * items->size())) return too_large("`*`");
    std::vector<Value> out;
    out.reserve(times * items->size());
    for (std::uint64_t i = 0; i < times; ++i) out.insert(out.end(), items->begin(), items->end());
    return Value::sequence(std::move(out));
}

// `base ** exponent` for a exponent of zero or more, by squaring: as many steps as the exponent
// has bits. None when the result doesn't fit 64 bits.
std::optional<std::int64_t> integer_power(std::int64_t base, std::int64_t exponent) {
    // Squaring example for 3 ** 5 (bits 101): result becomes 3 and base 9, then base becomes 81,
    // then result 3 * 81 = 243.
    std::int64_t result = 1;
    for (std::int64_t rest = exponent; rest > 0; rest >>= 1) {
        if ((rest & 1) != 0 && __builtin_mul_overflow(result, base, &result)) return std::nullopt;
        // A square that overflows with bits still to come makes the result overflow too.
        if (rest > 1 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
    }
    return result;
}

// The digits at `at` as a count, moving `at` past them; a count past 64 bits reads as the largest.
std::uint64_t read_count(std::string_view format, std::size_t& at) {
    std::uint64_t count = 0;
    for (; at < format.size() && str::ascii::is_digit(format[at]); ++at) {
        auto digit = static_cast<std::uint64_t>(format[at] - '0');
        // Once another digit would push the count past UINT64_MAX it saturates there, and the
        // caller's text_fits check rejects it.
        count = count > (UINT64_MAX - digit) / 10 ? UINT64_MAX : count * 10 + digit;
    }
    return count;
}

// A whole-number conversion (`%d`, `%i`, `%x`, `%X`, `%o`) of `integer`, or of `number` cut to a
// whole number. Decimal writes any finite float's whole part; the other bases take what 64 bits hold.
Expected<std::string> format_whole(std::optional<std::int64_t> integer, double number, char conversion, bool sign) {
    // The spec starts as "{:" plus "+" when the `+` flag was given.
    std::string spec = std::string("{:") + (sign ? "+" : "");
    if (!integer) {
        if (!std::isfinite(number)) {
            return fail(ErrorKind::invalid_operation, fmt::format("`%{}` can't convert a float that is not finite", conversion));
        }
        double whole = std::trunc(number);
        // Only truncated values in [-2^63, 2^63) convert to int64_t. The upper bound is exclusive
        // because 2^63 itself doesn't fit.
        if (whole >= -0x1p63 && whole < 0x1p63) {
            integer = static_cast<std::int64_t>(whole);
        } else if (conversion == 'd' || conversion == 'i') {
            // Decimal prints larger whole floats with ".0f", which writes every digit: 1e20
            // becomes "100000000000000000000".
            return fmt::format(fmt::runtime(spec + ".0f}"), whole);
        } else {
            return fail(ErrorKind::invalid_operation, fmt::format("`%{}` can't convert a number past 64 bits", conversion));
        }
    }
    // Any conversion other than x, X or o falls to decimal, so `%i` writes like `%d`.
    spec += conversion == 'x' ? "x}" : conversion == 'X' ? "X}" : conversion == 'o' ? "o}" : "d}";
    return fmt::format(fmt::runtime(spec), *integer);
}

}  // namespace

// A safe string is already markup and passes unchanged. An object whose display is marked safe is
// written as is. Everything else is turned to text and run through html::escape.
std::string escaped_text(const Value& value) {
    if (value.is_safe()) return *value.as_string();
    if (const Object* object = value.as_object(); object != nullptr && object->display_is_safe()) return value.to_string();
    return html::escape(value.to_string());
}

// The numeric cases come first, so a boolean plus a number adds as 0 or 1. Every case that matches
// nothing falls through to unsupported().
Expected<Value> arithmetic(Op op, const Value& left, const Value& right, AutoEscape escape) {
    if (numeric(left) && numeric(right)) {
        bool ints = integral(left) && integral(right);
        if (ints) {
            std::int64_t a = int_of(left);
            std::int64_t b = int_of(right);
            std::int64_t result = 0;
            switch (op) {
                case Op::add:
                    // On overflow, +, - and * give the result as a double instead of failing. For
                    // example, INT64_MAX + 1 becomes a float.
                    if (!__builtin_add_overflow(a, b, &result)) return Value::integer(result);
                    return Value::floating(static_cast<double>(a) + static_cast<double>(b));
                case Op::sub:
                    if (!__builtin_sub_overflow(a, b, &result)) return Value::integer(result);
                    return Value::floating(static_cast<double>(a) - static_cast<double>(b));
                case Op::mul:
                    if (!__builtin_mul_overflow(a, b, &result)) return Value::integer(result);
                    return Value::floating(static_cast<double>(a) * static_cast<double>(b));
                case Op::div:
                    if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                    // `/` is true division and always gives a float, even for two integers: 7 / 2
                    // is 3.5.
                    return Value::floating(static_cast<double>(a) / static_cast<double>(b));
                case Op::floordiv: {
                    if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                    // INT64_MIN // -1 would overflow int64_t, so it is answered as the float 2^63.
                    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return Value::floating(-static_cast<double>(a));
                    std::int64_t q = a / b;
                    // C++ division truncates toward zero, while Python floors. For -7 // 2, q
                    // starts at -3. The remainder is non-zero and the signs differ, so q becomes
                    // -4.
                    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
                    return Value::integer(q);
                }
                case Op::mod: {
                    if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                    // Any integer modulo -1 is 0. Returning early also keeps INT64_MIN % -1 from
                    // being evaluated.
                    if (b == -1) return Value::integer(0);
                    std::int64_t r = a % b;
                    // The remainder takes the divisor's sign as in Python. -7 % 3 is -1 in C++,
                    // and adding 3 gives 2.
                    if (r != 0 && ((r < 0) != (b < 0))) r += b;
                    return Value::integer(r);
                }
                case Op::pow: {
                    if (b >= 0) {
                        if (std::optional<std::int64_t> power = integer_power(a, b)) return Value::integer(*power);
                    }
                    // A negative exponent, or a power that overflows 64 bits, is computed as a
                    // double: 2 ** -1 gives 0.5.
                    return Value::floating(std::pow(static_cast<double>(a), static_cast<double>(b)));
                }
                default: break;
            }
        }
        // Reached when either side is a float, e.g. 1 + 0.5 gives 1.5. Also reached by an integer
        // operator that the switch above doesn't handle.
        double a = double_of(left);
        double b = double_of(right);
        switch (op) {
            case Op::add: return Value::floating(a + b);
            case Op::sub: return Value::floating(a - b);
            case Op::mul: return Value::floating(a * b);
            case Op::div:
                if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                return Value::floating(a / b);
            case Op::floordiv:
                if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                // A floor of a float quotient stays a float: -7.0 // 2 gives -4.0.
                return Value::floating(std::floor(a / b));
            case Op::mod: {
                if (b == 0) return fail(ErrorKind::invalid_operation, "division by zero");
                double r = std::fmod(a, b);
                // Same sign fix as the integer case. fmod(-7.5, 2) is -1.5, and adding 2 gives
                // 0.5.
                if (r != 0 && ((r < 0) != (b < 0))) r += b;
                return Value::floating(r);
            }
            case Op::pow: return Value::floating(std::pow(a, b));
            default: break;
        }
    }
    if (op == Op::add && left.is_string() && right.is_string()) {
        // The combined length is summed in 64 bits before the limit check, so the check itself
        // can't wrap.
        if (!text_fits(std::uint64_t{left.as_string()->size()} + right.as_string()->size())) return too_large("`+`");
        // If either side is safe the result is safe. Under HTML escaping the plain side goes
        // through escaped_text first, so its markup is escaped before joining.
        if (left.is_safe() || right.is_safe()) {
            if (escape == AutoEscape::html) return Value::safe_string(escaped_text(left) + escaped_text(right));
            // Without HTML escaping the two texts join unchanged, but the result is still marked
            // safe.
            return Value::safe_string(*left.as_string() + *right.as_string());
        }
        return Value::string(*left.as_string() + *right.as_string());
    }
    // Only values of sequence kind concatenate into a new list. The pointer checks guard the
    // dereferences below.
    if (op == Op::add && left.as_sequence() != nullptr && right.as_sequence() != nullptr &&
        left.kind() == ValueKind::sequence && right.kind() == ValueKind::sequence) {
        if (!items_fit(std::uint64_t{left.as_sequence()->size()} + right.as_sequence()->size())) return too_large("`+`");
        std::vector<Value> items = *left.as_sequence();
        items.insert(items.end(), right.as_sequence()->begin(), right.as_sequence()->end());
        return Value::sequence(std::move(items));
    }
    // Repetition works in either order, so "ab" * 3 and 3 * "ab" both give "ababab". A boolean
    // count repeats 0 or 1 times.
    if (op == Op::mul) {
        auto repeatable = [](const Value& v) { return v.is_string() || (v.kind() == ValueKind::sequence && v.as_sequence() != nullptr); };
        if (repeatable(left) && integral(right)) return repeat(left, int_of(right));
        if (repeatable(right) && integral(left)) return repeat(right, int_of(left));
    }
    // A string on the left with any defined right side is Python's `%` formatting. A safe format
    // string gives a safe result.
    if (op == Op::mod && left.is_string() && !right.is_undefined()) {
        Expected<std::string> text = percent_format(*left.as_string(), right);
        if (!text) return std::unexpected(std::move(text).error());
        return left.is_safe() ? Value::safe_string(std::move(*text)) : Value::string(std::move(*text));
    }
    return unsupported(op_text(op), left, right);
}

// Returns -1, 0 or 1. Two integral values compare exactly as int64_t; a mix with a float compares
// as doubles.
Expected<int> order(const Value& left, const Value& right) {
    if (numeric(left) && numeric(right)) {
        if (integral(left) && integral(right)) {
            std::int64_t a = int_of(left);
            std::int64_t b = int_of(right);
            return a < b ? -1 : a > b ? 1 : 0;
        }
        double a = double_of(left);
        double b = double_of(right);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (left.is_string() && right.is_string()) {
        // std::string::compare orders by bytes, so "B" sorts before "a".
        int c = left.as_string()->compare(*right.as_string());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const std::vector<Value>* a = left.as_sequence();
    const std::vector<Value>* b = right.as_sequence();
    if (a != nullptr && b != nullptr) {
        // Sequences compare item by item, and the first difference or error decides. If one is a
        // prefix of the other, the shorter comes first: [1, 2] < [1, 3] and [1] < [1, 0].
        for (std::size_t i = 0; i < a->size() && i < b->size(); ++i) {
            Expected<int> c = order((*a)[i], (*b)[i]);
            if (!c || *c != 0) return c;
        }
        return a->size() < b->size() ? -1 : a->size() > b->size() ? 1 : 0;
    }
    if (left.is_undefined() || right.is_undefined()) return fail(ErrorKind::undefined, "an undefined value can't be compared");
    return fail(ErrorKind::invalid_operation,
                fmt::format("{} and {} can't be compared", kind_name(left.kind()), kind_name(right.kind())));
}

Expected<bool> compare(Op op, const Value& left, const Value& right) {
    switch (op) {
        // Equality goes through Value's operator==, so it never fails.
        case Op::eq: return left == right;
        case Op::ne: return !(left == right);
        case Op::in:
        case Op::not_in: {
            bool found = false;
            // With a string on the right, `in` is a substring test ("ell" in "hello" is true), and
            // the left side must be a string too.
            if (right.is_string()) {
                if (!left.is_string()) {
                    return fail(ErrorKind::invalid_operation,
                                fmt::format("`in` needs a string on its left when a string is on its right, not {}", kind_name(left.kind())));
                }
                found = right.as_string()->find(*left.as_string()) != std::string::npos;
            } else if (const Map* map = right.as_map()) {
                found = map->find(left) != nullptr;
            } else if (right.as_object() != nullptr && right.kind() == ValueKind::map) {
                found = !right.get_item(left).is_undefined();
            } else {
                // Any other right side is iterated and each item compared with ==. If iterating
                // fails, that error is returned.
                Expected<std::vector<Value>> items = right.iterate();
                if (!items) return std::unexpected(std::move(items).error());
                for (const Value& item : *items) {
                    if (item == left) {
                        found = true;
                        break;
                    }
                }
            }
            return op == Op::in ? found : !found;
        }
        default: break;
    }
    // Only the ordering operators reach this point, and an error from order is passed on as is.
    Expected<int> c = order(left, right);
    if (!c) return std::unexpected(std::move(c).error());
    switch (op) {
        case Op::lt: return *c < 0;
        case Op::le: return *c <= 0;
        case Op::gt: return *c > 0;
        case Op::ge: return *c >= 0;
        default: return false;
    }
}

// Missing, undefined and None bounds fall back to Python's defaults. Any other bound must read as
// an integer.
Expected<Value> slice(const Value& value, const Value& start_value, const Value& stop_value, const Value& step_value) {
    auto bound = [](const Value& v, const char* what) -> Expected<std::optional<std::int64_t>> {
        if (v.is_undefined() || v.is_none()) return std::optional<std::int64_t>();
        if (std::optional<std::int64_t> i = v.as_int()) return std::optional<std::int64_t>(*i);
        return fail(ErrorKind::invalid_operation, fmt::format("a slice {} must be an integer, not {}", what, kind_name(v.kind())));
    };
    Expected<std::optional<std::int64_t>> start = bound(start_value, "start");
    if (!start) return std::unexpected(std::move(start).error());
    Expected<std::optional<std::int64_t>> stop = bound(stop_value, "stop");
    if (!stop) return std::unexpected(std::move(stop).error());
    Expected<std::optional<std::int64_t>> step_read = bound(step_value, "step");
    if (!step_read) return std::unexpected(std::move(step_read).error());
    // Step defaults to 1, and a zero step fails before any index is computed.
    std::int64_t step = step_read->value_or(1);
    if (step == 0) return fail(ErrorKind::invalid_operation, "a slice step can't be zero");

    std::vector<std::string_view> points;
    const std::vector<Value>* items = nullptr;
    std::vector<Value> iterated;
    std::int64_t size = 0;
    // A string is sliced by code points, not bytes.
    if (value.is_string()) {
        points = points_of(*value.as_string());
        size = static_cast<std::int64_t>(points.size());
    } else if ((items = value.as_sequence()) != nullptr) {
        size = static_cast<std::int64_t>(items->size());
    } else {
        // Any other value is iterated into `iterated`, which owns the items while `items` points
        // at them.
        Expected<std::vector<Value>> all = value.iterate();
        if (!all) return std::unexpected(std::move(all).error());
        iterated = std::move(*all);
        items = &iterated;
        size = static_cast<std::int64_t>(items->size());
    }
    // Python's slice.indices.
    auto clamp = [&](std::optional<std::int64_t> v, std::int64_t fallback) {
        if (!v) return fallback;
        std::int64_t x = *v < 0 ? *v + size : *v;
        if (step > 0) return std::clamp<std::int64_t>(x, 0, size);
        return std::clamp<std::int64_t>(x, -1, size - 1);
    };
    std::int64_t from = clamp(*start, step > 0 ? 0 : size - 1);
    std::int64_t to = clamp(*stop, step > 0 ? size : -1);
    std::string text;
    std::vector<Value> out;
    // The loop test depends on the sign of step, so clamped bounds that cross give an empty
    // result.
    for (std::int64_t i = from; step > 0 ? i < to : i > to; i += step) {
        if (value.is_string()) {
            text += points[static_cast<std::size_t>(i)];
        } else {
            out.push_back((*items)[static_cast<std::size_t>(i)]);
        }
    }
    // A sliced string keeps the safety of the original. Other inputs give a sequence.
    if (value.is_string()) return value.is_safe() ? Value::safe_string(std::move(text)) : Value::string(std::move(text));
    return Value::sequence(std::move(out));
}

// Sequence arguments supply one value per conversion, and any other argument is a single value. A
// map argument also serves `%(name)` lookups.
Expected<std::string> percent_format(std::string_view format, const Value& args) {
    std::vector<Value> values;
    if (args.kind() == ValueKind::sequence && args.as_sequence() != nullptr) {
        values = *args.as_sequence();
    } else {
        values.push_back(args);
    }
    const Map* named = args.as_map();
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A `%` as the format's last character fails, and `%%` writes a single `%`.
        if (++i >= format.size()) return fail(ErrorKind::invalid_operation, "the format ends in the middle of a `%` conversion");
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        const Value* value = nullptr;
        // "%(n)d" looks up "n" in the map, and i moves past the `)` to read flags.
        if (format[i] == '(') {
            std::size_t close = format.find(')', i);
            if (close == std::string_view::npos || named == nullptr) return fail(ErrorKind::invalid_operation, "a `%(name)` conversion needs a map");
            value = named->find(format.substr(i + 1, close - i - 1));
            if (value == nullptr) return fail(ErrorKind::invalid_operation, fmt::format("the format's map has no `{}`", format.substr(i + 1, close - i - 1)));
            i = close + 1;
        }
        // Flags come in any order and may repeat. Width and precision follow, with precision after
        // a `.`.
        std::string flags;
        while (i < format.size() && std::string_view("-+ 0#").find(format[i]) != std::string_view::npos) flags += format[i++];
        std::uint64_t pad = read_count(format, i);
        std::optional<std::uint64_t> precision;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = read_count(format, i);
        }
        // A width or precision can only ask for text up to the limit.
        if (!text_fits(pad) || (precision && !text_fits(*precision))) return too_large("the `%` format");
        if (i >= format.size()) return fail(ErrorKind::invalid_operation, "the format ends in the middle of a `%` conversion");
        char conversion = format[i];
        // A conversion without a `(name)` takes the next positional value in order.
        if (value == nullptr) {
            if (next >= values.size()) return fail(ErrorKind::invalid_operation, "not enough arguments for the format");
            value = &values[next++];
        }
        std::string piece;
        switch (conversion) {
            // `%s` precision cuts the text to that many bytes.
            case 's': piece = value->to_string(); if (precision) piece = piece.substr(0, static_cast<std::size_t>(*precision)); break;
            case 'r': piece = value->repr(); break;
            case 'd':
            case 'i':
            case 'x':
            case 'X':
            case 'o': {
                std::optional<double> number = value->as_double();
                // A boolean reads as 1 or 0. An integer is passed to format_whole as int64_t so it
                // isn't rounded through double.
                if (std::optional<bool> truth = value->as_bool()) number = *truth ? 1 : 0;
                if (!number) return fail(ErrorKind::invalid_operation, fmt::format("`%{}` needs a number, not {}", conversion, kind_name(value->kind())));
                Expected<std::string> whole = format_whole(value->is_integer() ? value->as_int() : std::nullopt,
                                                           *number, conversion, flags.find('+') != std::string::npos);
                if (!whole) return std::unexpected(std::move(whole).error());
                piece = std::move(*whole);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'g': {
                std::optional<double> number = value->as_double();
                if (std::optional<bool> truth = value->as_bool()) number = *truth ? 1 : 0;
                if (!number) return fail(ErrorKind::invalid_operation, fmt::format("`%{}` needs a number, not {}", conversion, kind_name(value->kind())));
                // Builds a fmt spec. "%+.2f" on 3.14159 gives "{:+.2f}" and "+3.14". Precision
                // defaults to 6, and 'F' is written as 'f'.
                std::string spec = "{:" + std::string(flags.find('+') != std::string::npos ? "+" : "") + "." +
                                   std::to_string(precision.value_or(6)) + std::string(1, conversion == 'F' ? 'f' : conversion) + "}";
                piece = fmt::format(fmt::runtime(spec), *number);
                break;
            }
            default: return fail(ErrorKind::invalid_operation, fmt::format("unsupported format conversion `%{}`", conversion));
        }
        // Padding is added only to reach the width. "%5d" of 42 gives "   42", "%-5d" gives "42
        // ", and "%05d" of -42 puts the zeros after the sign: "-0042".
        if (piece.size() < pad) {
            bool left = flags.find('-') != std::string::npos;
            // The `0` flag is ignored for `%s` and `%r`, and `-` wins over `0`.
            bool zero = flags.find('0') != std::string::npos && conversion != 's' && conversion != 'r';
            std::string fill(pad - piece.size(), zero && !left ? '0' : ' ');
            if (left) {
                piece += fill;
            } else if (zero && !piece.empty() && (piece[0] == '-' || piece[0] == '+')) {
                piece = piece.substr(0, 1) + fill + piece.substr(1);
            } else {
                piece = fill + piece;
            }
        }
        out += piece;
        // The output is checked after each piece, so a long format fails as soon as it passes the
        // limit.
        if (!text_fits(out.size())) return too_large("the `%` format");
    }
    // Unused values only fail when a sequence supplied them. "%s" % [1, 2] fails, while a single
    // value or a map is never checked.
    if (next < values.size() && named == nullptr && args.kind() == ValueKind::sequence) {
        return fail(ErrorKind::invalid_operation, "not all arguments were used by the format");
    }
    return out;
}

}  // namespace halvern::view::jinja::lang::detail
