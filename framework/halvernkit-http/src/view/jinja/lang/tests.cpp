/*
 * Registers the built-in tests, such as `x is defined` or `x is divisibleby 3`, with an
 * environment. Most are built by small factories. `unary` wraps a predicate of the value and takes
 * no arguments, `comparing` applies the shared compare operator to one required `other`, and
 * `parity` checks evenness. The numeric tests first pass the value through integer_for, so a whole
 * float such as 4.0 is tested like an integer.
 */
#include "builtins.hpp"
#include "filter_support.hpp"
#include "ops.hpp"
#include "render.hpp"

#include <halvern/str/case.hpp>

#include <fmt/format.h>

#include <cmath>

namespace halvern::view::jinja::lang::detail {

namespace {

using Predicate = bool (*)(const Value&);

// A test of the value alone.
Test unary(Predicate predicate) {
    return [predicate](State&, const Value& value, Args& args) -> Expected<bool> {
        // finish(0) checks that no arguments are given beyond the zero expected.
        if (Expected<void> checked = args.finish(0); !checked) return std::unexpected(std::move(checked).error());
        return predicate(value);
    };
}

// A test comparing the value with one argument.
Test comparing(Op op) {
    return [op](State&, const Value& value, Args& args) -> Expected<bool> {
        Expected<const Value*> other = args.required(0, "other");
        if (!other) return std::unexpected(std::move(other).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        return compare(op, value, **other);
    };
}

// The value as a whole number for `test`: an integer, or a float without a fraction. A float past
// 64 bits stays a float (every double that large is whole and even).
Expected<Value> integer_for(const Value& value, std::string_view test) {
    // Examples: 6.0 becomes the integer 6 and 6.5 fails. 1e20 is whole but outside int64, so it
    // stays a float and divides falls back to fmod.
    if (value.is_integer()) return value;
    if (std::optional<double> number = value.as_double();
        number && std::isfinite(*number) && std::floor(*number) == *number) {
        // The bounds are -2^63 inclusive and 2^63 exclusive, exactly the int64 range, so the cast
        // can't overflow.
        if (*number >= -0x1p63 && *number < 0x1p63) return Value::integer(static_cast<std::int64_t>(*number));
        return value;
    }
    if (value.is_undefined()) return fail(ErrorKind::undefined, fmt::format("an undefined value can't be tested with `{}`", test));
    return fail(ErrorKind::invalid_operation, fmt::format("`{}` tests integers, not {}", test, kind_name(value.kind())));
}

// Whether whole `by` (not zero) divides whole `number`.
bool divides(const Value& number, const Value& by) {
    if (number.is_integer() && by.is_integer()) {
        std::int64_t divisor = *by.as_int();
        // A divisor of -1 divides every integer. Answering it directly keeps INT64_MIN % -1, which
        // overflows, from being computed.
        return divisor == -1 || *number.as_int() % divisor == 0;
    }
    // Mixed or float operands use fmod; both are whole, so a zero remainder means exact division.
    return std::fmod(*number.as_double(), *by.as_double()) == 0;
}

Test parity(bool even) {
    return [even](State&, const Value& value, Args& args) -> Expected<bool> {
        if (Expected<void> checked = args.finish(0); !checked) return std::unexpected(std::move(checked).error());
        Expected<Value> number = integer_for(value, even ? "even" : "odd");
        if (!number) return std::unexpected(std::move(number).error());
        return divides(*number, Value::integer(2)) == even;
    };
}

// Python's islower and isupper: all cased characters in that case, and at least one of them.
bool has_case(const Value& value, bool upper) {
    // Equal lower- and upper-cased forms mean there are no cased characters, so `123` is neither
    // case. Otherwise the text must equal the form for the requested case; `Ab` fails both.
    std::string text = value.to_string();
    std::string lowered = str::case_::lower(text);
    std::string uppered = upper_text(text);
    if (lowered == uppered) return false;
    return (upper ? uppered : lowered) == text;
}

}  // namespace

void register_tests(Environment& environment) {
    environment.add_test("defined", unary([](const Value& v) { return !v.is_undefined(); }));
    environment.add_test("undefined", unary([](const Value& v) { return v.is_undefined(); }));
    environment.add_test("none", unary([](const Value& v) { return v.is_none(); }));
    environment.add_test("boolean", unary([](const Value& v) { return v.kind() == ValueKind::boolean; }));
    environment.add_test("true", unary([](const Value& v) { return v.as_bool() == std::optional<bool>(true); }));
    environment.add_test("false", unary([](const Value& v) { return v.as_bool() == std::optional<bool>(false); }));
    environment.add_test("number", unary([](const Value& v) { return v.kind() == ValueKind::number; }));
    environment.add_test("integer", unary([](const Value& v) { return v.is_integer(); }));
    environment.add_test("float", unary([](const Value& v) { return v.is_float(); }));
    environment.add_test("string", unary([](const Value& v) { return v.is_string(); }));
    environment.add_test("mapping", unary([](const Value& v) { return v.kind() == ValueKind::map; }));
    environment.add_test("sequence", unary([](const Value& v) {
        // Strings and maps count as sequences along with real sequences.
        return v.kind() == ValueKind::sequence || v.is_string() || v.kind() == ValueKind::map;
    }));
    environment.add_test("iterable", unary([](const Value& v) {
        // Undefined is rejected up front; any other value counts when iterate() succeeds.
        if (v.is_undefined()) return false;
        return static_cast<bool>(v.iterate());
    }));
    environment.add_test("callable", unary([](const Value& v) {
        return v.kind() == ValueKind::plain_object;
    }));
    environment.add_test("even", parity(true));
    environment.add_test("odd", parity(false));
    environment.add_test("divisibleby", [](State&, const Value& value, Args& args) -> Expected<bool> {
        Expected<const Value*> divisor = args.required(0, "num");
        if (!divisor) return std::unexpected(std::move(divisor).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        Expected<Value> number = integer_for(value, "divisibleby");
        if (!number) return std::unexpected(std::move(number).error());
        Expected<Value> by = integer_for(**divisor, "divisibleby");
        if (!by) return std::unexpected(std::move(by).error());
        // Read through as_double so integer and float divisors are checked alike.
        if (*by->as_double() == 0) return fail(ErrorKind::invalid_operation, "division by zero");
        return divides(*number, *by);
    });
    environment.add_test("eq", comparing(Op::eq));
    environment.add_test("ne", comparing(Op::ne));
    environment.add_test("lt", comparing(Op::lt));
    environment.add_test("le", comparing(Op::le));
    environment.add_test("gt", comparing(Op::gt));
    environment.add_test("ge", comparing(Op::ge));
    environment.add_test("in", comparing(Op::in));
    environment.add_test("sameas", [](State&, const Value& value, Args& args) -> Expected<bool> {
        Expected<const Value*> other = args.required(0, "other");
        if (!other) return std::unexpected(std::move(other).error());
        if (Expected<void> checked = args.finish(1); !checked) return std::unexpected(std::move(checked).error());
        const Value& b = **other;
        // Identity as Python sees it for the values that have one: none and the booleans are
        // singletons, objects and containers are the same object, numbers never are.
        if (value.kind() != b.kind()) return false;
        switch (value.kind()) {
            case ValueKind::none:
            case ValueKind::undefined: return true;
            case ValueKind::boolean: return value.as_bool() == b.as_bool();
            case ValueKind::plain_object: return value.as_object() == b.as_object();
            case ValueKind::sequence:
            case ValueKind::iterator: return value.as_sequence() == b.as_sequence() && value.as_object() == b.as_object();
            case ValueKind::map: return value.as_map() == b.as_map() && value.as_object() == b.as_object();
            case ValueKind::string: return value.as_string() == b.as_string();
            default: return false;
        }
    });
    environment.add_test("lower", unary([](const Value& v) { return has_case(v, false); }));
    environment.add_test("upper", unary([](const Value& v) { return has_case(v, true); }));
}

}  // namespace halvern::view::jinja::lang::detail
