/*
 * Turns a template's source into a Template tree. parse tokenizes the source, runs a Parser over
 * the tokens, then checks expression heights and collects blocks, in that order. Parser::body
 * reads data, expression tags and block tags into a statement list until a stop keyword.
 * Parser::statement picks a per-statement parser by keyword, and that parser fills one Stmt.
 * check_height then walks the finished tree and rejects any expression nested past kMaxNesting.
 */
#include "parser.hpp"

#include "parser_impl.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang::detail {

// Parses statements into `out` until a block tag whose keyword is in `stops`; gives that keyword
// (the tag's rest is left to the caller), or "" at the end of the template.
Expected<std::string> Parser::body(std::vector<Stmt>& out, std::initializer_list<std::string_view> stops) {
    while (true) {
        const Token& token = peek();
        // Reaching the end of the template is only an error when a closing keyword was expected,
        // and the message names the first one in `stops`.
        if (token.type == Tok::eof) {
            if (stops.size() != 0) {
                return error(fmt::format("unexpected end of template, expected `{}`", *stops.begin()), token.line);
            }
            return std::string();
        }
        // Raw template text becomes a data statement carrying the token's text.
        if (token.type == Tok::data) {
            Stmt stmt{StmtKind::data, token.line};
            stmt.data() = next().text;
            out.push_back(std::move(stmt));
            continue;
        }
        if (token.type == Tok::var_begin) {
            std::size_t line = next().line;
            // tuple(true) allows a bare tuple such as `{{ a, b }}`. Anything other than the
            // closing tag after it is an error.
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
        // Stop keywords are checked before statement(), so `endif` or `else` ends the body instead
        // of failing as unknown. Only the keyword is consumed; the caller reads the rest of the
        // tag.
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

Expected<void> Parser::statement(std::vector<Stmt>& out) {
    // The Nesting guard counts depth_ for as long as this statement is being parsed. Nested bodies
    // parsed through body() re-enter here, so deeply nested tags fail with too_deep().
    Nesting nesting(depth_);
    if (nesting.deep()) return too_deep();
    const Token& keyword = next();
    std::size_t line = keyword.line;
    const std::string& word = keyword.text;
    // The Stmt starts with kind data, and each statement parser sets the real kind. `extends` sets
    // it inline.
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
        // has_extends records on the template that it inherits.
        tmpl_.has_extends = true;
        parsed = expect_block_end();
    } else if (word == "block") {
        parsed = block_statement(stmt);
    } else {
        return error(fmt::format("unknown statement `{}`", word), line);
    }
    // A failed statement is not appended, and the error is returned as is.
    if (!parsed) return parsed;
    out.push_back(std::move(stmt));
    return {};
}
namespace {

// The height of the tree under `root`, walked without recursion; stops early past `kMaxNesting`
// and then gives the line of the node found that deep.
std::optional<std::size_t> too_high(const Expr& root) {
    // Uses an explicit stack of node and height pairs, starting with the root at height 1, so a
    // very deep tree can't overflow the call stack.
    std::vector<std::pair<const Expr*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [expr, height] = pending.back();
        pending.pop_back();
        // Returns as soon as any node lies past kMaxNesting, giving that node's line for the
        // error.
        if (height > kMaxNesting) return expr->line;
        // A node's children are its up to three child slots, its items and its keyword argument
        // values. Null entries are skipped.
        for (const Expr* child : {expr->child[0].get(), expr->child[1].get(), expr->child[2].get()}) {
            if (child != nullptr) pending.emplace_back(child, height + 1);
        }
        for (const ExprPtr& item : expr->items) {
            if (item) pending.emplace_back(item.get(), height + 1);
        }
        for (const Kwexpr& kw : expr->kwargs) {
            if (kw.value) pending.emplace_back(kw.value.get(), height + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

// For each statement, the expressions are checked in a fixed order: the main expression, the
// filter, parameter defaults, then elif conditions. The first node found too deep decides the
// error line. Then the body, each elif body and the else body are checked in turn.
Expected<void> Parser::check_height(const std::vector<Stmt>& stmts, const Template& tmpl) {
    for (const Stmt& stmt : stmts) {
        std::optional<std::size_t> line;
        if (stmt.expr) line = too_high(*stmt.expr);
        if (!line && stmt.filter) line = too_high(*stmt.filter);
        for (const Param& param : stmt.params) {
            if (!line && param.fallback) line = too_high(*param.fallback);
        }
        for (const Branch& branch : stmt.elifs) {
            if (!line) line = too_high(*branch.condition);
        }
        if (line) {
            return std::unexpected(
                Error(ErrorKind::syntax, fmt::format("an expression nests deeper than {} levels", kMaxNesting))
                    .at(tmpl.name, *line));
        }
        if (Expected<void> inner = check_height(stmt.body, tmpl); !inner) return inner;
        for (const Branch& branch : stmt.elifs) {
            if (Expected<void> inner = check_height(branch.body, tmpl); !inner) return inner;
        }
        if (Expected<void> inner = check_height(stmt.else_body, tmpl); !inner) return inner;
    }
    return {};
}

Expected<std::shared_ptr<Template>> parse(std::string name, std::string source) {
    auto tmpl = std::make_shared<Template>();
    tmpl->name = std::move(name);
    tmpl->source = std::move(source);
    Expected<std::vector<Token>> tokens = tokenize(tmpl->source);
    if (!tokens) {
        Error error = std::move(tokens).error();
        // A tokenizer error is rebuilt with the template's name added at the same line, since the
        // tokenizer only saw the source text.
        Error named(error.kind(), error.detail());
        named.set_location(tmpl->name, error.line());
        return std::unexpected(std::move(named));
    }
    // The parser writes into *tmpl, so the height check and block collection run only after run()
    // has succeeded on the full body.
    Parser parser(std::move(*tokens), *tmpl);
    if (Expected<void> parsed = parser.run(); !parsed) return std::unexpected(std::move(parsed).error());
    if (Expected<void> checked = Parser::check_height(tmpl->body, *tmpl); !checked) return std::unexpected(std::move(checked).error());
    Parser::collect_blocks(tmpl->body, *tmpl);
    return tmpl;
}

}  // namespace halvern::view::jinja::lang::detail
