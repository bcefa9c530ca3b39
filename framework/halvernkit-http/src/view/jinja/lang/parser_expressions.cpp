/*
 * Parses template expressions by recursive descent, one method per precedence level, each calling
 * the next tighter one and folding repeated operators into nodes. The levels run from the
 * conditional `if`/`else` down through `or`, `and`, `not`, comparison chains, `+`/`-`, `~`,
 * `*`/`/`/`//`/`%`, `**` and unary sign to primaries, postfix access, filters and tests. Every
 * method reads through the shared token cursor and returns an Expected, so the first syntax error
 * stops the descent and is handed up unchanged. The shared `depth_` counter, raised by `Nesting`
 * in `expression`, `not_expr` and `unary`, refuses nesting past `kMaxNesting` before recursion can
 * exhaust the stack.
 */
#include "parser_impl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace halvern::view::jinja::lang::detail {

// A comma-separated list without brackets is a tuple (`{{ a, b }}`, `set a, b = 1, 2`).
Expected<ExprPtr> Parser::tuple(bool with_condition) {
    // The line is read before the first item is parsed, so a tuple node carries the line where its
    // first item starts.
    std::size_t line = peek().line;
    Expected<ExprPtr> first = expression(with_condition);
    if (!first) return first;
    // A single expression without a following comma is returned as it is, not wrapped in a
    // one-item tuple.
    if (!is_op(",")) return first;
    ExprPtr tuple_expr = node(ExprKind::tuple, line);
    tuple_expr->items.push_back(std::move(*first));
    while (accept_op(",")) {
        // A trailing comma before the end of a tag or before an `if` ends the tuple instead of
        // demanding another item, so `{{ a, }}` is the one-item tuple `(a)`.
        if (peek().type == Tok::var_end || peek().type == Tok::block_end || is_name("if")) break;
        Expected<ExprPtr> item = expression(with_condition);
        if (!item) return item;
        tuple_expr->items.push_back(std::move(*item));
    }
    return tuple_expr;
}

Expected<ExprPtr> Parser::expression(bool with_condition) {
    // Brackets, lists, dicts, call arguments and `else` branches all come back through here, so
    // each counts as one level and deeply bracketed input hits the bound.
    Nesting nesting(depth_);
    if (nesting.deep()) return too_deep();
    // Without a condition a following `if` is left to the caller, as in the loop filter of `for x
    // in xs if x`.
    if (!with_condition) return or_expr();
    Expected<ExprPtr> value = or_expr();
    if (!value) return value;
    // Without an `else` the loop can repeat: `a if b if c` becomes cond(cond(a, b), c), and
    // `when_false` stays empty.
    while (is_name("if")) {
        std::size_t line = next().line;
        Expected<ExprPtr> cond = or_expr();
        if (!cond) return cond;
        ExprPtr expr = node(ExprKind::cond, line);
        expr->when_true() = std::move(*value);
        expr->condition() = std::move(*cond);
        if (accept_name("else")) {
            // The `else` branch recurses with conditions allowed, so `a if x else b if y else c`
            // nests to the right and swallows any further `if`.
            Expected<ExprPtr> other = expression(true);
            if (!other) return other;
            expr->when_false() = std::move(*other);
        }
        value = std::move(expr);
    }
    return value;
}

Expected<ExprPtr> Parser::or_expr() {
    Expected<ExprPtr> left = and_expr();
    if (!left) return left;
    // Left fold: `a or b or c` becomes or_(or_(a, b), c), and each node takes the line of its
    // `or`.
    while (is_name("or")) {
        std::size_t line = next().line;
        Expected<ExprPtr> right = and_expr();
        if (!right) return right;
        ExprPtr expr = node(ExprKind::or_, line);
        expr->left() = std::move(*left);
        expr->right() = std::move(*right);
        left = std::move(expr);
    }
    return left;
}

Expected<ExprPtr> Parser::and_expr() {
    Expected<ExprPtr> left = not_expr();
    if (!left) return left;
    // Same left fold as `or_expr`, one level tighter, so `a or b and c` is a or (b and c).
    while (is_name("and")) {
        std::size_t line = next().line;
        Expected<ExprPtr> right = not_expr();
        if (!right) return right;
        ExprPtr expr = node(ExprKind::and_, line);
        expr->left() = std::move(*left);
        expr->right() = std::move(*right);
        left = std::move(expr);
    }
    return left;
}

Expected<ExprPtr> Parser::not_expr() {
    // `not not x` recurses without passing through `expression`, so this needs its own `Nesting`
    // guard.
    if (is_name("not")) {
        Nesting nesting(depth_);
        if (nesting.deep()) return too_deep();
        std::size_t line = next().line;
        Expected<ExprPtr> operand = not_expr();
        if (!operand) return operand;
        ExprPtr expr = node(ExprKind::not_, line);
        expr->operand() = std::move(*operand);
        return expr;
    }
    return compare();
}

// A chain `a < b < c` is one node: `a` the first operand, then each operator with the operand
// after it, so that each operand is evaluated once and the chain stops at the first false link.
Expected<ExprPtr> Parser::compare() {
    Expected<ExprPtr> left = math1();
    if (!left) return left;
    // The chain stays null until the first operator is found, so an operand with no comparison is
    // returned unwrapped.
    ExprPtr chain;
    while (true) {
        std::size_t line = peek().line;
        Op op;
        // `is_op` compares the whole token text, so `<` never matches a `<=` token and the order
        // of these tests does not matter.
        if (is_op("==")) op = Op::eq;
        else if (is_op("!=")) op = Op::ne;
        else if (is_op("<")) op = Op::lt;
        else if (is_op("<=")) op = Op::le;
        else if (is_op(">")) op = Op::gt;
        else if (is_op(">=")) op = Op::ge;
        else if (is_name("in")) op = Op::in;
        else if (is_name("not") && is_name("in", 1)) {
            // This consumes the `not`, and the `next()` below consumes the `in`.
            next();
            op = Op::not_in;
        } else {
            break;
        }
        // This consumes the operator token itself, or the `in` of `not in`.
        next();
        Expected<ExprPtr> right = math1();
        if (!right) return right;
        // Example: `a < b <= c` gives left a, comparisons [lt, le] and items [b, c].
        if (!chain) {
            chain = node(ExprKind::compare, line);
            chain->left() = std::move(*left);
        }
        chain->comparisons.push_back(op);
        chain->items.push_back(std::move(*right));
    }
    if (chain) return chain;
    return left;
}

// Shared by `math1`, `math2` and `power`. It cannot fail; the Expected return only matches the
// call sites.
Expected<ExprPtr> Parser::binary(ExprPtr left, Op op, ExprPtr right, std::size_t line) {
    ExprPtr expr = node(ExprKind::binary, line);
    expr->op = op;
    expr->left() = std::move(left);
    expr->right() = std::move(right);
    return expr;
}

// The operands come from `concat`, so `~` binds tighter than `+` and `-` here: `a + b ~ c` is a +
// (b ~ c).
Expected<ExprPtr> Parser::math1() {
    Expected<ExprPtr> left = concat();
    if (!left) return left;
    while (is_op("+") || is_op("-")) {
        const Token& op = next();
        Op which = op.text == "+" ? Op::add : Op::sub;
        Expected<ExprPtr> right = concat();
        if (!right) return right;
        left = binary(std::move(*left), which, std::move(*right), op.line);
    }
    return left;
}

// Every operand goes into one flat node rather than a nested tree: `a ~ b ~ c` gives items [a, b,
// c].
Expected<ExprPtr> Parser::concat() {
    std::size_t line = peek().line;
    Expected<ExprPtr> first = math2();
    if (!first) return first;
    if (!is_op("~")) return first;
    ExprPtr expr = node(ExprKind::concat, line);
    expr->items.push_back(std::move(*first));
    while (accept_op("~")) {
        Expected<ExprPtr> item = math2();
        if (!item) return item;
        expr->items.push_back(std::move(*item));
    }
    return expr;
}

Expected<ExprPtr> Parser::math2() {
    Expected<ExprPtr> left = power();
    if (!left) return left;
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
        const Token& op = next();
        // `//` is its own token text, so it maps to floordiv and not to div.
        Op which = op.text == "*" ? Op::mul : op.text == "/" ? Op::div : op.text == "//" ? Op::floordiv : Op::mod;
        Expected<ExprPtr> right = power();
        if (!right) return right;
        left = binary(std::move(*left), which, std::move(*right), op.line);
    }
    return left;
}

// This folds to the left: `2 ** 3 ** 2` becomes pow(pow(2, 3), 2), which is 64. Its operands come
// from `unary(true)`, so `-2 ** 2` is (-2) ** 2, which is 4.
Expected<ExprPtr> Parser::power() {
    Expected<ExprPtr> left = unary(true);
    if (!left) return left;
    while (is_op("**")) {
        std::size_t line = next().line;
        Expected<ExprPtr> right = unary(true);
        if (!right) return right;
        left = binary(std::move(*left), Op::pow, std::move(*right), line);
    }
    return left;
}

Expected<ExprPtr> Parser::unary(bool with_filter) {
    Expected<ExprPtr> value;
    if (is_op("-") || is_op("+")) {
        Nesting nesting(depth_);
        if (nesting.deep()) return too_deep();
        const Token& op = next();
        // The operand is parsed without filters, so a filter applies to the signed value: `-x|abs`
        // becomes abs(neg(x)).
        Expected<ExprPtr> operand = unary(false);
        if (!operand) return operand;
        ExprPtr expr = node(op.text == "-" ? ExprKind::neg : ExprKind::pos, op.line);
        expr->operand() = std::move(*operand);
        value = std::move(expr);
    } else {
        value = primary();
        if (!value) return value;
    }
    // After a sign, `postfix` only sees what the operand left over, because the operand already
    // took its own postfix: `-a.b` is neg(a.b).
    value = postfix(std::move(*value));
    if (!value || !with_filter) return value;
    return filter_expr(std::move(*value));
}

Expected<ExprPtr> Parser::primary() {
    const Token& token = peek();
    std::size_t line = token.line;
    switch (token.type) {
        case Tok::name: {
            std::string word = next().text;
            ExprPtr expr = node(ExprKind::literal, line);
            // Both the lowercase and the capitalised spellings are literals. Any other word
            // becomes a name reference once the kind is changed below.
            if (word == "true" || word == "True") {
                expr->literal = Value::boolean(true);
            } else if (word == "false" || word == "False") {
                expr->literal = Value::boolean(false);
            } else if (word == "none" || word == "None") {
                expr->literal = Value::none();
            } else {
                expr->kind = ExprKind::name;
                expr->name = std::move(word);
            }
            return expr;
        }
        case Tok::string: {
            std::string text = next().text;
            while (peek().type == Tok::string) text += next().text;
            ExprPtr expr = node(ExprKind::literal, line);
            expr->literal = Value::string(std::move(text));
            return expr;
        }
        case Tok::integer: {
            std::string text = next().text;
            std::int64_t value = 0;
            ExprPtr expr = node(ExprKind::literal, line);
            // `from_chars` fails when the text does not fit `int64_t`, for example
            // 9223372036854775808, so the value becomes a double instead.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            expr->literal = ec == std::errc() ? Value::integer(value) : Value::floating(std::strtod(text.c_str(), nullptr));
            return expr;
        }
        case Tok::floating: {
            ExprPtr expr = node(ExprKind::literal, line);
            expr->literal = Value::floating(std::strtod(next().text.c_str(), nullptr));
            return expr;
        }
        // Among operator tokens, only the three opening brackets start a primary. Any other token
        // is reported as unexpected.
        case Tok::op:
            if (token.text == "(") return parenthesised();
            if (token.text == "[") return list();
            if (token.text == "{") return dict();
            break;
        default: break;
    }
    return unexpected("an expression");
}

Expected<ExprPtr> Parser::parenthesised() {
    std::size_t line = next().line;
    // `()` is the empty tuple.
    if (accept_op(")")) return node(ExprKind::tuple, line);
    Expected<ExprPtr> first = expression(true);
    if (!first) return first;
    // `(x)` only groups its content. `(x,)` goes on to the loop and becomes a one-item tuple.
    if (accept_op(")")) return first;
    ExprPtr expr = node(ExprKind::tuple, line);
    expr->items.push_back(std::move(*first));
    while (accept_op(",")) {
        if (is_op(")")) break;
        Expected<ExprPtr> item = expression(true);
        if (!item) return item;
        expr->items.push_back(std::move(*item));
    }
    if (Expected<void> close = expect_op(")"); !close) return std::unexpected(std::move(close).error());
    return expr;
}

Expected<ExprPtr> Parser::list() {
    ExprPtr expr = node(ExprKind::list, next().line);
    // A trailing comma is allowed, as in `[1, 2,]`. When a comma is missing the loop stops, and
    // `expect_op` reports the stray token.
    while (!is_op("]")) {
        Expected<ExprPtr> item = expression(true);
        if (!item) return item;
        expr->items.push_back(std::move(*item));
        if (!accept_op(",")) break;
    }
    if (Expected<void> close = expect_op("]"); !close) return std::unexpected(std::move(close).error());
    return expr;
}

Expected<ExprPtr> Parser::dict() {
    ExprPtr expr = node(ExprKind::dict, next().line);
    while (!is_op("}")) {
        Expected<ExprPtr> key = expression(true);
        if (!key) return key;
        if (Expected<void> colon = expect_op(":"); !colon) return std::unexpected(std::move(colon).error());
        Expected<ExprPtr> value = expression(true);
        if (!value) return value;
        // Keys and values are stored alternately in one flat list: `{a: 1, b: 2}` gives [a, 1, b,
        // 2].
        expr->items.push_back(std::move(*key));
        expr->items.push_back(std::move(*value));
        if (!accept_op(",")) break;
    }
    if (Expected<void> close = expect_op("}"); !close) return std::unexpected(std::move(close).error());
    return expr;
}

Expected<ExprPtr> Parser::postfix(ExprPtr value) {
    while (true) {
        std::size_t line = peek().line;
        if (accept_op(".")) {
            // An integer after a dot is an item lookup with an integer key, so `x.0` is the same
            // node as `x[0]`.
            if (peek().type == Tok::integer) {
                ExprPtr expr = node(ExprKind::item, line);
                ExprPtr key = node(ExprKind::literal, line);
                key->literal = Value::integer(std::strtoll(next().text.c_str(), nullptr, 10));
                expr->target() = std::move(value);
                expr->key() = std::move(key);
                value = std::move(expr);
                continue;
            }
            Expected<std::string> name = expect_name();
            if (!name) return std::unexpected(std::move(name).error());
            ExprPtr expr = node(ExprKind::attr, line);
            expr->target() = std::move(value);
            expr->name = std::move(*name);
            value = std::move(expr);
        } else if (accept_op("[")) {
            Expected<ExprPtr> subscript = this->subscript(std::move(value), line);
            if (!subscript) return subscript;
            value = std::move(*subscript);
        } else if (is_op("(")) {
            Expected<ExprPtr> call = this->call(std::move(value), line);
            if (!call) return call;
            value = std::move(*call);
        } else {
            return value;
        }
    }
}

Expected<ExprPtr> Parser::subscript(ExprPtr value, std::size_t line) {
    // The three slots are start, stop and step; `part` moves to the next slot at each colon.
    ExprPtr bounds[3];
    int part = 0;
    bool is_slice = false;
    while (true) {
        if (is_op(":")) {
            next();
            is_slice = true;
            // A third colon is refused: `x[1:2:3:]`.
            if (++part > 2) return unexpected("`]`");
            continue;
        }
        if (is_op("]")) break;
        // Two expressions with no colon between them are refused, as in `x[a b]`.
        if (bounds[part]) return unexpected("`:` or `]`");
        Expected<ExprPtr> bound = expression(true);
        if (!bound) return bound;
        bounds[part] = std::move(*bound);
    }
    // This consumes the `]` that ended the loop.
    next();
    if (!is_slice) {
        // `x[]` is refused.
        if (!bounds[0]) return error("an empty subscript", line);
        ExprPtr expr = node(ExprKind::item, line);
        expr->target() = std::move(value);
        expr->key() = std::move(bounds[0]);
        return expr;
    }
    // A slice always holds three items, with null for each missing bound: `x[::2]` gives [null,
    // null, 2].
    ExprPtr expr = node(ExprKind::slice, line);
    expr->target() = std::move(value);
    expr->items.push_back(std::move(bounds[0]));
    expr->items.push_back(std::move(bounds[1]));
    expr->items.push_back(std::move(bounds[2]));
    return expr;
}

// The arguments of a call: `(positional, name=keyword)`.
Expected<void> Parser::arguments(Expr& expr) {
    if (Expected<void> open = expect_op("("); !open) return open;
    while (!is_op(")")) {
        // Two tokens of lookahead tell `name=value` apart from a positional expression that starts
        // with a name. `==` is a different token text, so `f(a == b)` stays positional.
        if (peek().type == Tok::name && is_op("=", 1)) {
            std::string name = next().text;
            next();
            Expected<ExprPtr> value = expression(true);
            if (!value) return std::unexpected(std::move(value).error());
            expr.kwargs.push_back(Kwexpr{std::move(name), std::move(*value)});
        } else {
            // Positional arguments must come before keyword arguments: `f(k=1, 2)` is refused.
            if (!expr.kwargs.empty()) return error("a positional argument follows a keyword argument", peek().line);
            Expected<ExprPtr> value = expression(true);
            if (!value) return std::unexpected(std::move(value).error());
            expr.items.push_back(std::move(*value));
        }
        if (!accept_op(",")) break;
    }
    // When every argument is a positional literal, the literal values are copied out at parse
    // time. `f()` qualifies too, because `all_of` holds on an empty range.
    if (expr.kwargs.empty() && std::all_of(expr.items.begin(), expr.items.end(), [](const ExprPtr& item) {
            return item->kind == ExprKind::literal;
        })) {
        for (const ExprPtr& item : expr.items) expr.literal_args.push_back(item->literal);
        expr.has_literal_args = true;
    }
    // Because the loop ends at a missing comma, `f(a b)` fails here.
    return expect_op(")");
}

Expected<ExprPtr> Parser::call(ExprPtr callee, std::size_t line) {
    ExprPtr expr = node(ExprKind::call, line);
    expr->callee() = std::move(callee);
    if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
    return expr;
}

// Each filter wraps the one before it: `x|a|b` becomes b(a(x)). A block set passes a null input,
// which stays empty in the innermost filter.
Expected<ExprPtr> Parser::filters(ExprPtr value) {
    while (is_op("|")) {
        std::size_t line = next().line;
        Expected<std::string> name = expect_name();
        if (!name) return std::unexpected(std::move(name).error());
        ExprPtr expr = node(ExprKind::filter, line);
        expr->name = std::move(*name);
        // A dotted filter name is joined into one name, `|ns.f` giving "ns.f". A dot is only taken
        // when a name follows it.
        while (is_op(".") && peek(1).type == Tok::name) {
            next();
            expr->name += "." + next().text;
        }
        expr->input() = std::move(value);
        if (is_op("(")) {
            if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
        }
        value = std::move(expr);
    }
    return value;
}

// Pipe chains, `is` tests and calls may follow each other in any order, as in `x|f is odd` or
// `x|f(1)(2)`.
Expected<ExprPtr> Parser::filter_expr(ExprPtr value) {
    while (true) {
        if (is_op("|")) {
            Expected<ExprPtr> filtered = filters(std::move(value));
            if (!filtered) return filtered;
            value = std::move(*filtered);
        } else if (is_name("is")) {
            std::size_t line = next().line;
            ExprPtr expr = node(ExprKind::test, line);
            // `is not` sets `negated` on the same test node.
            expr->negated = accept_name("not");
            Expected<std::string> name = expect_name();
            if (!name) return std::unexpected(std::move(name).error());
            expr->name = std::move(*name);
            expr->subject() = std::move(value);
            if (is_op("(")) {
                if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
            } else if (starts_primary() && !is_name("else") && !is_name("or") && !is_name("and") && !is_name("if") &&
                       !is_name("in") && !is_name("not") && !is_name("is")) {
                // Without parentheses a test takes at most one bare argument, parsed as a primary
                // with postfix but no filters: `x is divisibleby 3`. The keywords above are
                // excluded, so in `x is defined and y` the `and` stays an operator.
                Expected<ExprPtr> arg = primary();
                if (!arg) return arg;
                Expected<ExprPtr> full = postfix(std::move(*arg));
                if (!full) return full;
                expr->items.push_back(std::move(*full));
            }
            value = std::move(expr);
        } else if (is_op("(")) {
            // A call here follows a filter that already took its arguments, so `x|f(1)(2)` calls
            // the result of the filter.
            Expected<ExprPtr> called = call(std::move(value), peek().line);
            if (!called) return called;
            value = std::move(*called);
        } else {
            return value;
        }
    }
}

// This accepts the same token kinds that `primary` accepts.
bool Parser::starts_primary() const {
    const Token& token = peek();
    if (token.type == Tok::name || token.type == Tok::string || token.type == Tok::integer || token.type == Tok::floating) return true;
    return token.type == Tok::op && (token.text == "(" || token.text == "[" || token.text == "{");
}

}  // namespace halvern::view::jinja::lang::detail
