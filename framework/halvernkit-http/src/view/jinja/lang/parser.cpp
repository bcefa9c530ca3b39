#include "parser.hpp"

#include "lexer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <cstdlib>

namespace halvern::view::jinja::lang::detail {

namespace {

struct Ended {
    std::string keyword;  // the closing keyword that stopped a body
};

class Parser {
public:
    Parser(std::vector<Token> tokens, Template& tmpl) : tokens_(std::move(tokens)), tmpl_(tmpl) {}

    Expected<void> run() {
        Expected<std::string> end = body(tmpl_.body, {});
        if (!end) return std::unexpected(std::move(end).error());
        return {};
    }

private:
    // ---- tokens
    const Token& peek(std::size_t ahead = 0) const {
        std::size_t at = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[at];
    }
    const Token& next() {
        const Token& token = tokens_[std::min(pos_, tokens_.size() - 1)];
        if (pos_ < tokens_.size() - 1) ++pos_;
        return token;
    }
    bool is_op(std::string_view op, std::size_t ahead = 0) const {
        return peek(ahead).type == Tok::op && peek(ahead).text == op;
    }
    bool is_name(std::string_view name, std::size_t ahead = 0) const {
        return peek(ahead).type == Tok::name && peek(ahead).text == name;
    }
    bool accept_op(std::string_view op) {
        if (!is_op(op)) return false;
        next();
        return true;
    }
    bool accept_name(std::string_view name) {
        if (!is_name(name)) return false;
        next();
        return true;
    }
    static std::string describe(const Token& token) {
        switch (token.type) {
            case Tok::data: return "template data";
            case Tok::var_begin: return "`{{`";
            case Tok::var_end: return "the end of the expression tag";
            case Tok::block_begin: return "`{%`";
            case Tok::block_end: return "the end of the statement tag";
            case Tok::name: return fmt::format("`{}`", token.text);
            case Tok::string: return "a string";
            case Tok::integer:
            case Tok::floating: return fmt::format("`{}`", token.text);
            case Tok::op: return fmt::format("`{}`", token.text);
            case Tok::eof: return "the end of the template";
        }
        return "a token";
    }
    std::unexpected<Error> error(std::string detail, std::size_t line) const {
        return std::unexpected(Error(ErrorKind::syntax, std::move(detail)).at(tmpl_.name, line));
    }
    std::unexpected<Error> unexpected(std::string_view expected) const {
        return error(fmt::format("unexpected {}, expected {}", describe(peek()), expected), peek().line);
    }
    Expected<void> expect_op(std::string_view op) {
        if (accept_op(op)) return {};
        return unexpected(fmt::format("`{}`", op));
    }
    Expected<void> expect_block_end() {
        if (peek().type == Tok::block_end) {
            next();
            return {};
        }
        return unexpected("the end of the statement tag");
    }
    Expected<std::string> expect_name() {
        if (peek().type != Tok::name) return unexpected("a name");
        return next().text;
    }

    static ExprPtr node(ExprKind kind, std::size_t line) {
        auto expr = std::make_unique<Expr>();
        expr->kind = kind;
        expr->line = line;
        return expr;
    }

    // ---- statements
    // Parses statements into `out` until a block tag whose keyword is in `stops`; gives that keyword
    // (the tag's rest is left to the caller), or "" at the end of the template.
    Expected<std::string> body(std::vector<Stmt>& out, std::initializer_list<std::string_view> stops) {
        while (true) {
            const Token& token = peek();
            if (token.type == Tok::eof) {
                if (stops.size() != 0) {
                    return error(fmt::format("unexpected end of template, expected `{}`", *stops.begin()), token.line);
                }
                return std::string();
            }
            if (token.type == Tok::data) {
                Stmt stmt{StmtKind::data, token.line};
                stmt.text = next().text;
                out.push_back(std::move(stmt));
                continue;
            }
            if (token.type == Tok::var_begin) {
                std::size_t line = next().line;
                Expected<ExprPtr> expr = tuple(true);
                if (!expr) return std::unexpected(std::move(expr).error());
                if (peek().type != Tok::var_end) return unexpected("the end of the expression tag");
                next();
                Stmt stmt{StmtKind::output, line};
                stmt.expr = std::move(*expr);
                out.push_back(std::move(stmt));
                continue;
            }
            if (token.type != Tok::block_begin) return unexpected("template data or a tag");
            next();
            if (peek().type != Tok::name) return unexpected("a statement name");
            std::string keyword = peek().text;
            for (std::string_view stop : stops) {
                if (keyword == stop) {
                    next();
                    return keyword;
                }
            }
            Expected<void> parsed = statement(out);
            if (!parsed) return std::unexpected(std::move(parsed).error());
        }
    }

    Expected<void> statement(std::vector<Stmt>& out) {
        const Token& keyword = next();
        std::size_t line = keyword.line;
        const std::string& word = keyword.text;
        Stmt stmt{StmtKind::data, line};
        Expected<void> parsed;
        if (word == "if") {
            parsed = if_statement(stmt);
        } else if (word == "for") {
            parsed = for_statement(stmt);
        } else if (word == "set") {
            parsed = set_statement(stmt);
        } else if (word == "macro") {
            parsed = macro_statement(stmt);
        } else if (word == "call") {
            parsed = call_statement(stmt);
        } else if (word == "include") {
            parsed = include_statement(stmt);
        } else if (word == "import") {
            parsed = import_statement(stmt);
        } else if (word == "from") {
            parsed = from_statement(stmt);
        } else if (word == "extends") {
            stmt.kind = StmtKind::extends;
            Expected<ExprPtr> name = expression(true);
            if (!name) return std::unexpected(std::move(name).error());
            stmt.expr = std::move(*name);
            tmpl_.has_extends = true;
            parsed = expect_block_end();
        } else if (word == "block") {
            parsed = block_statement(stmt);
        } else {
            return error(fmt::format("unknown statement `{}`", word), line);
        }
        if (!parsed) return parsed;
        out.push_back(std::move(stmt));
        return {};
    }

    Expected<void> if_statement(Stmt& stmt) {
        stmt.kind = StmtKind::if_;
        Expected<ExprPtr> cond = tuple(true);
        if (!cond) return std::unexpected(std::move(cond).error());
        stmt.expr = std::move(*cond);
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"elif", "else", "endif"});
        if (!stop) return std::unexpected(std::move(stop).error());
        if (*stop == "elif") {
            Stmt nested{StmtKind::if_, peek().line};
            Expected<void> rest = if_statement(nested);
            if (!rest) return rest;
            stmt.else_body.push_back(std::move(nested));
            return {};
        }
        if (*stop == "else") {
            if (Expected<void> end = expect_block_end(); !end) return end;
            Expected<std::string> last = body(stmt.else_body, {"endif"});
            if (!last) return std::unexpected(std::move(last).error());
        }
        return expect_block_end();
    }

    Expected<void> targets(Stmt& stmt, bool allow_attribute) {
        bool parens = accept_op("(");
        while (true) {
            Expected<std::string> name = expect_name();
            if (!name) return std::unexpected(std::move(name).error());
            Target target{std::move(*name), {}};
            if (allow_attribute && accept_op(".")) {
                Expected<std::string> attribute = expect_name();
                if (!attribute) return std::unexpected(std::move(attribute).error());
                target.attribute = std::move(*attribute);
            }
            stmt.targets.push_back(std::move(target));
            if (!accept_op(",")) break;
            if (peek().type != Tok::name) break;
        }
        if (parens) return expect_op(")");
        return {};
    }

    Expected<void> for_statement(Stmt& stmt) {
        stmt.kind = StmtKind::for_;
        if (Expected<void> read = targets(stmt, false); !read) return read;
        if (!accept_name("in")) return unexpected("`in`");
        Expected<ExprPtr> iterable = tuple(false);
        if (!iterable) return std::unexpected(std::move(iterable).error());
        stmt.expr = std::move(*iterable);
        if (accept_name("if")) {
            Expected<ExprPtr> filter = expression(true);
            if (!filter) return std::unexpected(std::move(filter).error());
            stmt.filter = std::move(*filter);
        }
        if (is_name("recursive")) return error("recursive loops are not supported", peek().line);
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"else", "endfor"});
        if (!stop) return std::unexpected(std::move(stop).error());
        if (*stop == "else") {
            if (Expected<void> end = expect_block_end(); !end) return end;
            Expected<std::string> last = body(stmt.else_body, {"endfor"});
            if (!last) return std::unexpected(std::move(last).error());
        }
        return expect_block_end();
    }

    Expected<void> set_statement(Stmt& stmt) {
        stmt.kind = StmtKind::set;
        if (Expected<void> read = targets(stmt, true); !read) return read;
        if (accept_op("=")) {
            Expected<ExprPtr> value = tuple(true);
            if (!value) return std::unexpected(std::move(value).error());
            stmt.expr = std::move(*value);
            return expect_block_end();
        }
        if (stmt.targets.size() != 1 || !stmt.targets[0].attribute.empty()) {
            return error("a block set assigns one name", stmt.line);
        }
        stmt.kind = StmtKind::set_block;
        if (is_op("|")) {
            Expected<ExprPtr> chain = filters(nullptr);
            if (!chain) return std::unexpected(std::move(chain).error());
            stmt.filter = std::move(*chain);
        }
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"endset"});
        if (!stop) return std::unexpected(std::move(stop).error());
        return expect_block_end();
    }

    Expected<void> params(Stmt& stmt) {
        if (Expected<void> open = expect_op("("); !open) return open;
        while (!is_op(")")) {
            Expected<std::string> name = expect_name();
            if (!name) return std::unexpected(std::move(name).error());
            Param param{std::move(*name), nullptr};
            if (accept_op("=")) {
                Expected<ExprPtr> fallback = expression(true);
                if (!fallback) return std::unexpected(std::move(fallback).error());
                param.fallback = std::move(*fallback);
            } else {
                for (const Param& before : stmt.params) {
                    if (before.fallback) return error("a parameter without a default follows one with a default", stmt.line);
                }
            }
            stmt.params.push_back(std::move(param));
            if (!accept_op(",")) break;
        }
        return expect_op(")");
    }

    Expected<void> macro_statement(Stmt& stmt) {
        stmt.kind = StmtKind::macro;
        Expected<std::string> name = expect_name();
        if (!name) return std::unexpected(std::move(name).error());
        stmt.text = std::move(*name);
        if (Expected<void> read = params(stmt); !read) return read;
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"endmacro"});
        if (!stop) return std::unexpected(std::move(stop).error());
        accept_name(stmt.text);
        return expect_block_end();
    }

    Expected<void> call_statement(Stmt& stmt) {
        stmt.kind = StmtKind::call_block;
        if (is_op("(")) {
            if (Expected<void> read = params(stmt); !read) return read;
        }
        Expected<ExprPtr> call = expression(true);
        if (!call) return std::unexpected(std::move(call).error());
        if ((*call)->kind != ExprKind::call) return error("a call block needs a call expression", stmt.line);
        stmt.expr = std::move(*call);
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"endcall"});
        if (!stop) return std::unexpected(std::move(stop).error());
        return expect_block_end();
    }

    Expected<void> context_modifier(bool& with_context) {
        if ((is_name("with") || is_name("without")) && is_name("context", 1)) {
            with_context = next().text == "with";
            next();
        }
        return {};
    }

    Expected<void> include_statement(Stmt& stmt) {
        stmt.kind = StmtKind::include;
        Expected<ExprPtr> name = expression(true);
        if (!name) return std::unexpected(std::move(name).error());
        stmt.expr = std::move(*name);
        if (is_name("ignore") && is_name("missing", 1)) {
            next();
            next();
            stmt.flag = true;
        }
        bool with_context = true;
        context_modifier(with_context);
        if (!with_context) return error("includes without context are not supported", stmt.line);
        return expect_block_end();
    }

    Expected<void> import_statement(Stmt& stmt) {
        stmt.kind = StmtKind::import;
        Expected<ExprPtr> name = expression(true);
        if (!name) return std::unexpected(std::move(name).error());
        stmt.expr = std::move(*name);
        if (!accept_name("as")) return unexpected("`as`");
        Expected<std::string> alias = expect_name();
        if (!alias) return std::unexpected(std::move(alias).error());
        stmt.text = std::move(*alias);
        bool with_context = false;
        context_modifier(with_context);
        if (with_context) return error("imports with context are not supported", stmt.line);
        return expect_block_end();
    }

    Expected<void> from_statement(Stmt& stmt) {
        stmt.kind = StmtKind::from_import;
        Expected<ExprPtr> name = expression(true);
        if (!name) return std::unexpected(std::move(name).error());
        stmt.expr = std::move(*name);
        if (!accept_name("import")) return unexpected("`import`");
        bool parens = accept_op("(");
        while (peek().type == Tok::name) {
            if ((is_name("with") || is_name("without")) && is_name("context", 1)) break;
            std::string imported = next().text;
            std::string alias = imported;
            if (accept_name("as")) {
                Expected<std::string> read = expect_name();
                if (!read) return std::unexpected(std::move(read).error());
                alias = std::move(*read);
            }
            stmt.names.emplace_back(std::move(imported), std::move(alias));
            if (!accept_op(",")) break;
        }
        if (parens) {
            if (Expected<void> close = expect_op(")"); !close) return close;
        }
        if (stmt.names.empty()) return unexpected("a name to import");
        bool with_context = false;
        context_modifier(with_context);
        if (with_context) return error("imports with context are not supported", stmt.line);
        return expect_block_end();
    }

    Expected<void> block_statement(Stmt& stmt) {
        stmt.kind = StmtKind::block;
        Expected<std::string> name = expect_name();
        if (!name) return std::unexpected(std::move(name).error());
        stmt.text = std::move(*name);
        if (is_name("scoped") || is_name("required")) return error(fmt::format("block modifiers such as `{}` are not supported", peek().text), peek().line);
        if (!block_names_.insert(stmt.text).second) return error(fmt::format("the block `{}` is defined twice", stmt.text), stmt.line);
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> stop = body(stmt.body, {"endblock"});
        if (!stop) return std::unexpected(std::move(stop).error());
        if (peek().type == Tok::name) {
            if (peek().text != stmt.text) return error(fmt::format("`endblock {}` closes the block `{}`", peek().text, stmt.text), peek().line);
            next();
        }
        return expect_block_end();
    }

public:
    // Called once the block statement is in its final place (statements move while a body grows).
    static void collect_blocks(std::vector<Stmt>& stmts, Template& tmpl) {
        for (Stmt& stmt : stmts) {
            if (stmt.kind == StmtKind::block) tmpl.blocks.emplace(stmt.text, &stmt);
            collect_blocks(stmt.body, tmpl);
            collect_blocks(stmt.else_body, tmpl);
        }
    }

private:
    // ---- expressions
    // A comma-separated list without brackets is a tuple (`{{ a, b }}`, `set a, b = 1, 2`).
    Expected<ExprPtr> tuple(bool with_condition) {
        std::size_t line = peek().line;
        Expected<ExprPtr> first = expression(with_condition);
        if (!first) return first;
        if (!is_op(",")) return first;
        ExprPtr tuple_expr = node(ExprKind::tuple, line);
        tuple_expr->items.push_back(std::move(*first));
        while (accept_op(",")) {
            if (peek().type == Tok::var_end || peek().type == Tok::block_end || is_name("if")) break;
            Expected<ExprPtr> item = expression(with_condition);
            if (!item) return item;
            tuple_expr->items.push_back(std::move(*item));
        }
        return tuple_expr;
    }

    Expected<ExprPtr> expression(bool with_condition) {
        if (!with_condition) return or_expr();
        Expected<ExprPtr> value = or_expr();
        if (!value) return value;
        while (is_name("if")) {
            std::size_t line = next().line;
            Expected<ExprPtr> cond = or_expr();
            if (!cond) return cond;
            ExprPtr expr = node(ExprKind::cond, line);
            expr->a = std::move(*value);
            expr->b = std::move(*cond);
            if (accept_name("else")) {
                Expected<ExprPtr> other = expression(true);
                if (!other) return other;
                expr->c = std::move(*other);
            }
            value = std::move(expr);
        }
        return value;
    }

    Expected<ExprPtr> or_expr() {
        Expected<ExprPtr> left = and_expr();
        if (!left) return left;
        while (is_name("or")) {
            std::size_t line = next().line;
            Expected<ExprPtr> right = and_expr();
            if (!right) return right;
            ExprPtr expr = node(ExprKind::or_, line);
            expr->a = std::move(*left);
            expr->b = std::move(*right);
            left = std::move(expr);
        }
        return left;
    }

    Expected<ExprPtr> and_expr() {
        Expected<ExprPtr> left = not_expr();
        if (!left) return left;
        while (is_name("and")) {
            std::size_t line = next().line;
            Expected<ExprPtr> right = not_expr();
            if (!right) return right;
            ExprPtr expr = node(ExprKind::and_, line);
            expr->a = std::move(*left);
            expr->b = std::move(*right);
            left = std::move(expr);
        }
        return left;
    }

    Expected<ExprPtr> not_expr() {
        if (is_name("not")) {
            std::size_t line = next().line;
            Expected<ExprPtr> operand = not_expr();
            if (!operand) return operand;
            ExprPtr expr = node(ExprKind::not_, line);
            expr->a = std::move(*operand);
            return expr;
        }
        return compare();
    }

    Expected<ExprPtr> compare() {
        Expected<ExprPtr> left = math1();
        if (!left) return left;
        while (true) {
            std::size_t line = peek().line;
            Op op;
            if (is_op("==")) op = Op::eq;
            else if (is_op("!=")) op = Op::ne;
            else if (is_op("<")) op = Op::lt;
            else if (is_op("<=")) op = Op::le;
            else if (is_op(">")) op = Op::gt;
            else if (is_op(">=")) op = Op::ge;
            else if (is_name("in")) op = Op::in;
            else if (is_name("not") && is_name("in", 1)) {
                next();
                op = Op::not_in;
            } else {
                break;
            }
            next();
            Expected<ExprPtr> right = math1();
            if (!right) return right;
            ExprPtr expr = node(ExprKind::compare, line);
            expr->op = op;
            expr->a = std::move(*left);
            expr->b = std::move(*right);
            left = std::move(expr);
        }
        return left;
    }

    Expected<ExprPtr> binary(ExprPtr left, Op op, ExprPtr right, std::size_t line) {
        ExprPtr expr = node(ExprKind::binary, line);
        expr->op = op;
        expr->a = std::move(left);
        expr->b = std::move(right);
        return expr;
    }

    Expected<ExprPtr> math1() {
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

    Expected<ExprPtr> concat() {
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

    Expected<ExprPtr> math2() {
        Expected<ExprPtr> left = power();
        if (!left) return left;
        while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
            const Token& op = next();
            Op which = op.text == "*" ? Op::mul : op.text == "/" ? Op::div : op.text == "//" ? Op::floordiv : Op::mod;
            Expected<ExprPtr> right = power();
            if (!right) return right;
            left = binary(std::move(*left), which, std::move(*right), op.line);
        }
        return left;
    }

    Expected<ExprPtr> power() {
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

    Expected<ExprPtr> unary(bool with_filter) {
        Expected<ExprPtr> value;
        if (is_op("-") || is_op("+")) {
            const Token& op = next();
            Expected<ExprPtr> operand = unary(false);
            if (!operand) return operand;
            ExprPtr expr = node(op.text == "-" ? ExprKind::neg : ExprKind::pos, op.line);
            expr->a = std::move(*operand);
            value = std::move(expr);
        } else {
            value = primary();
            if (!value) return value;
        }
        value = postfix(std::move(*value));
        if (!value || !with_filter) return value;
        return filter_expr(std::move(*value));
    }

    Expected<ExprPtr> primary() {
        const Token& token = peek();
        std::size_t line = token.line;
        switch (token.type) {
            case Tok::name: {
                std::string word = next().text;
                ExprPtr expr = node(ExprKind::literal, line);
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
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                expr->literal = ec == std::errc() ? Value::integer(value) : Value::floating(std::strtod(text.c_str(), nullptr));
                return expr;
            }
            case Tok::floating: {
                ExprPtr expr = node(ExprKind::literal, line);
                expr->literal = Value::floating(std::strtod(next().text.c_str(), nullptr));
                return expr;
            }
            case Tok::op:
                if (token.text == "(") return parenthesised();
                if (token.text == "[") return list();
                if (token.text == "{") return dict();
                break;
            default: break;
        }
        return unexpected("an expression");
    }

    Expected<ExprPtr> parenthesised() {
        std::size_t line = next().line;
        if (accept_op(")")) return node(ExprKind::tuple, line);
        Expected<ExprPtr> first = expression(true);
        if (!first) return first;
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

    Expected<ExprPtr> list() {
        ExprPtr expr = node(ExprKind::list, next().line);
        while (!is_op("]")) {
            Expected<ExprPtr> item = expression(true);
            if (!item) return item;
            expr->items.push_back(std::move(*item));
            if (!accept_op(",")) break;
        }
        if (Expected<void> close = expect_op("]"); !close) return std::unexpected(std::move(close).error());
        return expr;
    }

    Expected<ExprPtr> dict() {
        ExprPtr expr = node(ExprKind::dict, next().line);
        while (!is_op("}")) {
            Expected<ExprPtr> key = expression(true);
            if (!key) return key;
            if (Expected<void> colon = expect_op(":"); !colon) return std::unexpected(std::move(colon).error());
            Expected<ExprPtr> value = expression(true);
            if (!value) return value;
            expr->items.push_back(std::move(*key));
            expr->items.push_back(std::move(*value));
            if (!accept_op(",")) break;
        }
        if (Expected<void> close = expect_op("}"); !close) return std::unexpected(std::move(close).error());
        return expr;
    }

    Expected<ExprPtr> postfix(ExprPtr value) {
        while (true) {
            std::size_t line = peek().line;
            if (accept_op(".")) {
                if (peek().type == Tok::integer) {
                    ExprPtr expr = node(ExprKind::item, line);
                    ExprPtr key = node(ExprKind::literal, line);
                    key->literal = Value::integer(std::strtoll(next().text.c_str(), nullptr, 10));
                    expr->a = std::move(value);
                    expr->b = std::move(key);
                    value = std::move(expr);
                    continue;
                }
                Expected<std::string> name = expect_name();
                if (!name) return std::unexpected(std::move(name).error());
                ExprPtr expr = node(ExprKind::attr, line);
                expr->a = std::move(value);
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

    Expected<ExprPtr> subscript(ExprPtr value, std::size_t line) {
        ExprPtr bounds[3];
        int part = 0;
        bool is_slice = false;
        while (true) {
            if (is_op(":")) {
                next();
                is_slice = true;
                if (++part > 2) return unexpected("`]`");
                continue;
            }
            if (is_op("]")) break;
            if (bounds[part]) return unexpected("`:` or `]`");
            Expected<ExprPtr> bound = expression(true);
            if (!bound) return bound;
            bounds[part] = std::move(*bound);
        }
        next();
        if (!is_slice) {
            if (!bounds[0]) return error("an empty subscript", line);
            ExprPtr expr = node(ExprKind::item, line);
            expr->a = std::move(value);
            expr->b = std::move(bounds[0]);
            return expr;
        }
        ExprPtr expr = node(ExprKind::slice, line);
        expr->a = std::move(value);
        expr->items.push_back(std::move(bounds[0]));
        expr->items.push_back(std::move(bounds[1]));
        expr->items.push_back(std::move(bounds[2]));
        return expr;
    }

    // The arguments of a call: `(positional, name=keyword)`.
    Expected<void> arguments(Expr& expr) {
        if (Expected<void> open = expect_op("("); !open) return open;
        while (!is_op(")")) {
            if (peek().type == Tok::name && is_op("=", 1)) {
                std::string name = next().text;
                next();
                Expected<ExprPtr> value = expression(true);
                if (!value) return std::unexpected(std::move(value).error());
                expr.kwargs.push_back(Kwexpr{std::move(name), std::move(*value)});
            } else {
                if (!expr.kwargs.empty()) return error("a positional argument follows a keyword argument", peek().line);
                Expected<ExprPtr> value = expression(true);
                if (!value) return std::unexpected(std::move(value).error());
                expr.items.push_back(std::move(*value));
            }
            if (!accept_op(",")) break;
        }
        if (expr.kwargs.empty() && std::all_of(expr.items.begin(), expr.items.end(), [](const ExprPtr& item) {
                return item->kind == ExprKind::literal;
            })) {
            for (const ExprPtr& item : expr.items) expr.literal_args.push_back(item->literal);
            expr.has_literal_args = true;
        }
        return expect_op(")");
    }

    Expected<ExprPtr> call(ExprPtr callee, std::size_t line) {
        ExprPtr expr = node(ExprKind::call, line);
        expr->a = std::move(callee);
        if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
        return expr;
    }

    Expected<ExprPtr> filters(ExprPtr value) {
        while (is_op("|")) {
            std::size_t line = next().line;
            Expected<std::string> name = expect_name();
            if (!name) return std::unexpected(std::move(name).error());
            ExprPtr expr = node(ExprKind::filter, line);
            expr->name = std::move(*name);
            while (is_op(".") && peek(1).type == Tok::name) {
                next();
                expr->name += "." + next().text;
            }
            expr->a = std::move(value);
            if (is_op("(")) {
                if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
            }
            value = std::move(expr);
        }
        return value;
    }

    Expected<ExprPtr> filter_expr(ExprPtr value) {
        while (true) {
            if (is_op("|")) {
                Expected<ExprPtr> filtered = filters(std::move(value));
                if (!filtered) return filtered;
                value = std::move(*filtered);
            } else if (is_name("is")) {
                std::size_t line = next().line;
                ExprPtr expr = node(ExprKind::test, line);
                expr->negated = accept_name("not");
                Expected<std::string> name = expect_name();
                if (!name) return std::unexpected(std::move(name).error());
                expr->name = std::move(*name);
                expr->a = std::move(value);
                if (is_op("(")) {
                    if (Expected<void> read = arguments(*expr); !read) return std::unexpected(std::move(read).error());
                } else if (starts_primary() && !is_name("else") && !is_name("or") && !is_name("and") && !is_name("if") &&
                           !is_name("in") && !is_name("not") && !is_name("is")) {
                    Expected<ExprPtr> arg = primary();
                    if (!arg) return arg;
                    Expected<ExprPtr> full = postfix(std::move(*arg));
                    if (!full) return full;
                    expr->items.push_back(std::move(*full));
                }
                value = std::move(expr);
            } else if (is_op("(")) {
                Expected<ExprPtr> called = call(std::move(value), peek().line);
                if (!called) return called;
                value = std::move(*called);
            } else {
                return value;
            }
        }
    }

    bool starts_primary() const {
        const Token& token = peek();
        if (token.type == Tok::name || token.type == Tok::string || token.type == Tok::integer || token.type == Tok::floating) return true;
        return token.type == Tok::op && (token.text == "(" || token.text == "[" || token.text == "{");
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    Template& tmpl_;
    std::set<std::string> block_names_;
};

}  // namespace

Expected<std::shared_ptr<Template>> parse(std::string name, std::string source) {
    auto tmpl = std::make_shared<Template>();
    tmpl->name = std::move(name);
    tmpl->source = std::move(source);
    Expected<std::vector<Token>> tokens = tokenize(tmpl->source);
    if (!tokens) {
        Error error = std::move(tokens).error();
        Error named(error.kind(), error.detail());
        named.set_location(tmpl->name, error.line());
        return std::unexpected(std::move(named));
    }
    Parser parser(std::move(*tokens), *tmpl);
    if (Expected<void> parsed = parser.run(); !parsed) return std::unexpected(std::move(parsed).error());
    Parser::collect_blocks(tmpl->body, *tmpl);
    return tmpl;
}

}  // namespace halvern::view::jinja::lang::detail
