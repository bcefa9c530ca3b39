// The expressions of the renderer: names, attributes, operators, calls, filters and tests.
#include "bounds.hpp"
#include "builtins.hpp"
#include "describe.hpp"
#include "environment_impl.hpp"
#include "ops.hpp"
#include "render.hpp"

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

// Builds a dotted path for a name or a chain of attributes, such as `user.address.city`. Any other
// expression in the chain, such as a call or an item lookup, gives an empty string, which callers
// read as having no printable name.
std::string describe_expr(const Expr& expr) {
    if (expr.kind == ExprKind::name) return expr.name;
    if (expr.kind == ExprKind::attr && expr.target()) {
        std::string base = describe_expr(*expr.target());
        if (!base.empty()) return base + "." + expr.name;
    }
    return {};
}

std::unexpected<Error> undefined_error(const Expr& expr, std::string_view what) {
    std::string name = describe_expr(expr);
    // With no printable name, the message names the failed operation `what` instead of the
    // expression.
    if (name.empty()) return fail(ErrorKind::undefined, fmt::format("an undefined value can't be {}", what));
    return fail(ErrorKind::undefined, fmt::format("`{}` is undefined", name));
}

namespace {

// A list or map a literal builds: one nested past the bound fails here, where it is built.
Expected<Value> literal_built(Value value) {
    // Value::sequence and Value::map report an overflow as an invalid value; this turns it into an
    // invalid_operation error.
    if (const std::string* message = value.invalid_message()) return fail(ErrorKind::invalid_operation, *message);
    return value;
}

}  // namespace

// ---- expressions

Expected<Value> Renderer::eval(const Expr& expr) {
    Expected<Value> value = eval_inner(expr);
    // An error is tagged with the current template's name and the line of each expression it
    // passes back through.
    if (!value) value.error().set_location(template_name(), expr.line);
    return value;
}

Expected<Value> Renderer::eval_inner(const Expr& expr) {
    switch (expr.kind) {
        case ExprKind::literal: return expr.literal;
        case ExprKind::name: return lookup(expr.name);
        case ExprKind::attr: {
            // Fast path: when peek can see the target in place and it is a map, the member is read
            // without copying the map. A missing key gives undefined, not an error.
            if (const Value* known = peek(*expr.target()); known != nullptr && known->as_map() != nullptr) {
                const Value* value = find_member(*known->as_map(), expr);
                return value == nullptr ? Value() : *value;
            }
            Expected<Value> target = eval(*expr.target());
            if (!target) return target;
            // Reading an attribute of an undefined value fails, while a missing attribute on a
            // defined value is just undefined.
            if (target->is_undefined()) return undefined_error(*expr.target(), "read");
            if (const std::string* message = target->invalid_message()) return fail(ErrorKind::invalid_operation, *message);
            Value value = target->get_attr(expr.name);
            // Objects that are not maps fall back to item lookup, so `obj.key` also finds an item
            // named `key`.
            if (value.is_undefined() && target->as_object() != nullptr && target->kind() != ValueKind::map) {
                value = target->get_item(Value::string(expr.name));
            }
            return value;
        }
        case ExprKind::item: {
            Expected<Value> target = eval(*expr.target());
            if (!target) return target;
            if (target->is_undefined()) return undefined_error(*expr.target(), "read");
            Expected<Value> key = eval(*expr.key());
            if (!key) return key;
            Value value = target->get_item(*key);
            // In the other direction, `x['name']` falls back to the attribute for objects when the
            // key is a string.
            if (value.is_undefined() && key->is_string() && target->as_object() != nullptr) {
                value = target->get_attr(*key->as_string());
            }
            return value;
        }
        case ExprKind::slice: {
            Expected<Value> target = eval(*expr.target());
            if (!target) return target;
            if (target->is_undefined()) return undefined_error(*expr.target(), "sliced");
            // Start, stop and step are each optional, and an absent one stays undefined; `x[::2]`
            // evaluates only the step.
            Value bounds[3];
            for (int i = 0; i < 3; ++i) {
                if (!expr.items[static_cast<std::size_t>(i)]) continue;
                Expected<Value> bound = eval(*expr.items[static_cast<std::size_t>(i)]);
                if (!bound) return bound;
                bounds[i] = std::move(*bound);
            }
            return slice(*target, bounds[0], bounds[1], bounds[2]);
        }
        case ExprKind::call: return eval_call(expr);
        case ExprKind::filter: return eval_filter(expr);
        case ExprKind::test: return eval_test(expr);
        case ExprKind::neg:
        case ExprKind::pos: {
            Expected<Value> operand = eval(*expr.operand());
            if (!operand) return operand;
            // Booleans count as numbers here. `-x` is computed as `0 - x` so it follows the
            // arithmetic rules, while `+x` returns the operand unchanged.
            if (operand->kind() != ValueKind::number && operand->kind() != ValueKind::boolean) {
                if (operand->is_undefined()) return undefined_error(*expr.operand(), "negated");
                return fail(ErrorKind::invalid_operation,
                            fmt::format("unary `{}` needs a number, not {}", expr.kind == ExprKind::neg ? '-' : '+',
                                        kind_name(operand->kind())));
            }
            if (expr.kind == ExprKind::pos) return operand;
            return arithmetic(Op::sub, Value::integer(0), *operand, escape_);
        }
        case ExprKind::binary: {
            Expected<Value> left = eval(*expr.left());
            if (!left) return left;
            Expected<Value> right = eval(*expr.right());
            if (!right) return right;
            return arithmetic(expr.op, *left, *right, escape_);
        }
        case ExprKind::compare: {
            Expected<Value> left = eval(*expr.left());
            if (!left) return left;
            // A chain such as `1 < 3 < 2` evaluates each operand once, left to right. It checks
            // 1<3 (true), then 3<2 (false), and returns false without evaluating any later items;
            // each right side becomes the next left.
            for (std::size_t i = 0; i < expr.items.size(); ++i) {
                Expected<Value> right = eval(*expr.items[i]);
                if (!right) return right;
                Expected<bool> result = compare(expr.comparisons[i], *left, *right);
                if (!result) return std::unexpected(std::move(result).error());
                if (!*result) return Value::boolean(false);
                left = std::move(right);
            }
            return Value::boolean(true);
        }
        case ExprKind::and_: {
            Expected<Value> left = eval(*expr.left());
            // Short-circuit returns the deciding operand itself, not a boolean: `0 and f()` yields
            // 0 without calling f.
            if (!left || !left->is_true()) return left;
            return eval(*expr.right());
        }
        case ExprKind::or_: {
            Expected<Value> left = eval(*expr.left());
            // `x or fallback` yields x itself when x is true.
            if (!left || left->is_true()) return left;
            return eval(*expr.right());
        }
        case ExprKind::not_: {
            Expected<Value> operand = eval(*expr.operand());
            if (!operand) return operand;
            return Value::boolean(!operand->is_true());
        }
        case ExprKind::cond: {
            Expected<Value> cond = eval(*expr.condition());
            if (!cond) return cond;
            if (cond->is_true()) return eval(*expr.when_true());
            // With no else branch, a false condition yields an undefined Value.
            if (expr.when_false()) return eval(*expr.when_false());
            return Value();
        }
        case ExprKind::list:
        case ExprKind::tuple: {
            std::vector<Value> items;
            items.reserve(expr.items.size());
            for (const ExprPtr& item : expr.items) {
                Expected<Value> value = eval(*item);
                if (!value) return value;
                items.push_back(std::move(*value));
            }
            return literal_built(Value::sequence(std::move(items)));
        }
        case ExprKind::dict: {
            Map map;
            map.reserve(expr.items.size() / 2);
            // Items alternate key and value expressions. The `i + 1` bound skips a trailing lone
            // item, and a repeated key keeps its last value.
            for (std::size_t i = 0; i + 1 < expr.items.size(); i += 2) {
                Expected<Value> key = eval(*expr.items[i]);
                if (!key) return key;
                Expected<Value> value = eval(*expr.items[i + 1]);
                if (!value) return value;
                map.insert_or_assign(std::move(*key), std::move(*value));
            }
            return literal_built(Value::map(std::move(map)));
        }
        case ExprKind::concat: {
            ValueBuffer parts;
            bool any_safe = false;
            for (const ExprPtr& item : expr.items) {
                Expected<Value> value = eval(*item);
                if (!value) return value;
                if (value->is_undefined()) return undefined_error(*item, "joined with `~`");
                any_safe = any_safe || value->is_safe();
                parts.push_back(std::move(*value));
            }
            std::string text;
            // If any part is safe and HTML escaping is on, every part goes through escaped_text
            // and the joined result is a safe string. Otherwise each part is appended as plain
            // text.
            bool markup = any_safe && escape_ == AutoEscape::html;
            for (const Value& part : parts) {
                if (markup) {
                    text += escaped_text(part);
                } else {
                    part.append_to(text);
                }
                // The size is checked after each part, so an oversized join fails as soon as it
                // passes the limit.
                if (!text_fits(text.size())) return too_large("`~`");
            }
            return markup ? Value::safe_string(std::move(text)) : Value::string(std::move(text));
        }
    }
    return Value();
}

Expected<Value> Renderer::call_value(const Value& callee, Args& args) {
    // Only objects can be called, and each call gets a State wrapping this renderer.
    if (const Object* object = callee.as_object()) {
        State state(*this);
        return object->call(state, args);
    }
    if (callee.is_undefined()) return fail(ErrorKind::undefined, "an undefined value can't be called");
    return fail(ErrorKind::invalid_operation, fmt::format("{} is not callable", kind_name(callee.kind())));
}

Expected<Value> Renderer::eval_method(const Value& target, const Expr& attr, Args& args) {
    if (target.is_undefined()) return undefined_error(*attr.target(), "read");
    if (const Object* object = target.as_object()) {
        State state(*this);
        Expected<Value> result = object->call_method(state, attr.name, args);
        // Only an unknown_method error falls through, to an attribute that holds a callable
        // object; any other result, success or error, is returned as is.
        if (result || result.error().kind() != ErrorKind::unknown_method) return result;
        Value member = object->get_attr(attr.name);
        // A non-callable attribute leaves the original unknown_method error as the answer.
        if (member.as_object() == nullptr) return result;
        return call_value(member, args);
    }
    // A map member that is an object is called. Every other case goes to the built-in methods for
    // the value's kind.
    if (const Map* map = target.as_map()) {
        if (const Value* member = map->find(attr.name); member != nullptr && member->as_object() != nullptr) {
            return call_value(*member, args);
        }
    }
    return call_builtin_method(target, attr.name, args);
}

Expected<Args> Renderer::arguments(const Expr& expr, ValueBuffer& positional, KwargBuffer& keywords) {
    // Arguments that are all literals use the expression's stored values, with nothing evaluated
    // and the buffers left empty.
    if (expr.has_literal_args) return Args(std::span<const Value>(expr.literal_args), {});
    for (const ExprPtr& item : expr.items) {
        Expected<Value> value = eval(*item);
        if (!value) return std::unexpected(std::move(value).error());
        positional.push_back(std::move(*value));
    }
    for (const Kwexpr& kw : expr.kwargs) {
        Expected<Value> value = eval(*kw.value);
        if (!value) return std::unexpected(std::move(value).error());
        keywords.push_back(Kwarg{kw.name, std::move(*value)});
    }
    // The Args returned views the caller's buffers, so those must outlive it; that is why each
    // caller declares them.
    return Args(std::span<const Value>(positional.data(), positional.size()), std::span<const Kwarg>(keywords.data(), keywords.size()));
}

Expected<Value> Renderer::eval_call(const Expr& expr) {
    ValueBuffer positional;
    KwargBuffer keywords;
    Expected<Args> read = arguments(expr, positional, keywords);
    if (!read) return std::unexpected(std::move(read).error());
    Args& args = *read;
    if (expr.callee()->kind == ExprKind::attr) {
        // When the method target can be read in place, it is copied rather than evaluated.
        if (const Value* target = peek(*expr.callee()->target())) {
            // A copy keeps the object alive whatever the call assigns.
            Value held = *target;
            return eval_method(held, *expr.callee(), args);
        }
        Expected<Value> target = eval(*expr.callee()->target());
        if (!target) return target;
        return eval_method(*target, *expr.callee(), args);
    }
    if (const Value* callee = peek(*expr.callee()); callee != nullptr && callee->as_object() != nullptr) {
        // A copy: the call may assign names, which would move what `peek` points at.
        Value held = *callee;
        return call_value(held, args);
    }
    Expected<Value> callee = eval(*expr.callee());
    if (!callee) return callee;
    if (callee->is_undefined()) {
        // `super` is not a variable. Only when the name resolves to nothing and a block is running
        // does it render the next block definition; otherwise it falls through to the
        // unknown-function error.
        if (expr.callee()->kind == ExprKind::name && expr.callee()->name == "super" && !block_stack_.empty()) {
            Value result = call_super();
            if (const std::string* message = result.invalid_message()) return fail(ErrorKind::invalid_operation, *message);
            return result;
        }
        std::string name = describe_expr(*expr.callee());
        // An undefined callee with no printable name, such as a call's result, reaches call_value,
        // which reports that an undefined value can't be called.
        if (!name.empty()) return fail(ErrorKind::unknown_function, fmt::format("`{}` is unknown", name));
    }
    return call_value(*callee, args);
}

// Unlike eval_filter, it looks the filter up by name on every call and caches nothing.
Expected<Value> Renderer::apply_filter(std::string_view name, const Value& value, Args& args) {
    const Filter* filter = impl_.find_filter(name);
    if (filter == nullptr) return fail(ErrorKind::unknown_filter, fmt::format("no filter named `{}`", name));
    State state(*this);
    return (*filter)(state, value, args);
}

Expected<bool> Renderer::apply_test(std::string_view name, const Value& value, Args& args) {
    const Test* test = impl_.find_test(name);
    if (test == nullptr) return fail(ErrorKind::unknown_test, fmt::format("no test named `{}`", name));
    State state(*this);
    return (*test)(state, value, args);
}

Expected<Value> Renderer::eval_filter(const Expr& expr) {
    Value holder;
    // The input is the explicit left side, read in place when peek can see it. Without an input
    // expression it is filter_input_. When neither is available it is an undefined Value.
    const Value* input = expr.input() ? peek(*expr.input()) : filter_input_;
    if (input == nullptr) {
        if (expr.input()) {
            Expected<Value> value = eval(*expr.input());
            if (!value) return value;
            holder = std::move(*value);
        }
        input = &holder;
    }
    // After the first lookup the filter pointer is stored on the expression, so later evaluations
    // skip the name lookup.
    const auto* filter = static_cast<const Filter*>(expr.resolved.load(std::memory_order_relaxed));
    if (filter == nullptr) {
        filter = impl_.find_filter(expr.name);
        if (filter == nullptr) return fail(ErrorKind::unknown_filter, fmt::format("no filter named `{}`", expr.name));
        expr.resolved.store(filter, std::memory_order_relaxed);
    }
    ValueBuffer positional;
    KwargBuffer keywords;
    Expected<Args> read = arguments(expr, positional, keywords);
    if (!read) return std::unexpected(std::move(read).error());
    State state(*this);
    return (*filter)(state, *input, *read);
}

Expected<Value> Renderer::eval_test(const Expr& expr) {
    // The subject is evaluated before the test is looked up, so its errors come first.
    Expected<Value> value = eval(*expr.subject());
    if (!value) return value;
    const auto* test = static_cast<const Test*>(expr.resolved.load(std::memory_order_relaxed));
    if (test == nullptr) {
        test = impl_.find_test(expr.name);
        if (test == nullptr) return fail(ErrorKind::unknown_test, fmt::format("no test named `{}`", expr.name));
        expr.resolved.store(test, std::memory_order_relaxed);
    }
    ValueBuffer positional;
    KwargBuffer keywords;
    Expected<Args> read = arguments(expr, positional, keywords);
    if (!read) return std::unexpected(std::move(read).error());
    State state(*this);
    Expected<bool> result = (*test)(state, *value, *read);
    if (!result) return std::unexpected(std::move(result).error());
    // For `is not`, comparing with `negated` inverts the result.
    return Value::boolean(*result != expr.negated);
}

}  // namespace halvern::view::jinja::lang::detail
