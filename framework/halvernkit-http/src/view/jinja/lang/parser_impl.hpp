#pragma once

#include "ast.hpp"
#include "lexer.hpp"

#include <halvern/view/jinja/lang/error.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The parser of templates, one per parse: statements in parser.cpp and parser_statements.cpp,
// expressions in parser_expressions.cpp.
namespace halvern::view::jinja::lang::detail {

/// How deep statements may nest in each other, and expressions in each other: the parser and the
/// renderer walk them recursively, so a template deeper than this is refused with a syntax error
/// rather than running the thread out of stack.
inline constexpr std::size_t kMaxNesting = 100;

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

    // One level of nesting for as long as it lives; `deep` when it goes past the bound.
    class Nesting {
    public:
        explicit Nesting(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        bool deep() const noexcept { return depth_ > kMaxNesting; }

    private:
        std::size_t& depth_;
    };
    std::unexpected<Error> too_deep() const {
        return error(fmt::format("statements and expressions nest deeper than {} levels", kMaxNesting), peek().line);
    }

public:
    // Called once the block statement is in its final place (statements move while a body grows).
    static void collect_blocks(std::vector<Stmt>& stmts, Template& tmpl);
    // A syntax error when an expression of `stmts` is more than `kMaxNesting` nodes deep (chains
    // such as `a + b + c` or `x|f|g` deepen the tree without nesting in the text).
    static Expected<void> check_height(const std::vector<Stmt>& stmts, const Template& tmpl);

private:
    // ---- statements
    // Parses statements into `out` until a block tag whose keyword is in `stops`; gives that keyword
    // (the tag's rest is left to the caller), or "" at the end of the template.
    Expected<std::string> body(std::vector<Stmt>& out, std::initializer_list<std::string_view> stops);
    Expected<void> statement(std::vector<Stmt>& out);
    Expected<void> if_statement(Stmt& stmt);
    Expected<void> targets(Stmt& stmt, bool allow_attribute);
    Expected<void> for_statement(Stmt& stmt);
    Expected<void> set_statement(Stmt& stmt);
    Expected<void> params(Stmt& stmt);
    Expected<void> macro_statement(Stmt& stmt);
    Expected<void> call_statement(Stmt& stmt);
    Expected<void> context_modifier(bool& with_context);
    Expected<void> include_statement(Stmt& stmt);
    Expected<void> import_statement(Stmt& stmt);
    Expected<void> from_statement(Stmt& stmt);
    Expected<void> block_statement(Stmt& stmt);

    // ---- expressions
    // A comma-separated list without brackets is a tuple (`{{ a, b }}`, `set a, b = 1, 2`).
    Expected<ExprPtr> tuple(bool with_condition);
    Expected<ExprPtr> expression(bool with_condition);
    Expected<ExprPtr> or_expr();
    Expected<ExprPtr> and_expr();
    Expected<ExprPtr> not_expr();
    Expected<ExprPtr> compare();
    Expected<ExprPtr> binary(ExprPtr left, Op op, ExprPtr right, std::size_t line);
    Expected<ExprPtr> math1();
    Expected<ExprPtr> concat();
    Expected<ExprPtr> math2();
    Expected<ExprPtr> power();
    Expected<ExprPtr> unary(bool with_filter);
    Expected<ExprPtr> primary();
    Expected<ExprPtr> parenthesised();
    Expected<ExprPtr> list();
    Expected<ExprPtr> dict();
    Expected<ExprPtr> postfix(ExprPtr value);
    Expected<ExprPtr> subscript(ExprPtr value, std::size_t line);
    // The arguments of a call: `(positional, name=keyword)`.
    Expected<void> arguments(Expr& expr);
    Expected<ExprPtr> call(ExprPtr callee, std::size_t line);
    Expected<ExprPtr> filters(ExprPtr value);
    Expected<ExprPtr> filter_expr(ExprPtr value);
    bool starts_primary() const;

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    Template& tmpl_;
    std::set<std::string> block_names_;
    std::size_t depth_ = 0;
};

}  // namespace halvern::view::jinja::lang::detail
