/*
 * Parses the statements of block tags. Each method starts after the tag's keyword, fills the given
 * `Stmt`, and hands nested content to `body`. `body` stops at one of the listed keywords and
 * leaves the rest of that tag unread for the method to finish with `expect_block_end` or its own
 * checks. Block names go into `block_names_` so that duplicates are refused, while
 * `collect_blocks` indexes block statements by pointer. Recursive loops, block modifiers, includes
 * without context and imports with context are refused with syntax errors.
 */
#include "parser_impl.hpp"

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

Expected<void> Parser::if_statement(Stmt& stmt) {
    stmt.kind = StmtKind::if_;
    // The condition is read with `tuple(true)`, so conditional expressions are allowed and `if a,
    // b` yields a tuple node.
    Expected<ExprPtr> cond = tuple(true);
    if (!cond) return std::unexpected(std::move(cond).error());
    stmt.expr = std::move(*cond);
    if (Expected<void> end = expect_block_end(); !end) return end;
    // `body` gives back the keyword it stopped at, with the rest of that tag unread, so an
    // `elif`'s condition comes next from the token stream.
    Expected<std::string> stop = body(stmt.body, {"elif", "else", "endif"});
    if (!stop) return std::unexpected(std::move(stop).error());
    // A ladder of `elif`s is no nesting: each is one more branch of this statement.
    while (*stop == "elif") {
        Branch branch;
        Expected<ExprPtr> condition = tuple(true);
        if (!condition) return std::unexpected(std::move(condition).error());
        branch.condition = std::move(*condition);
        if (Expected<void> end = expect_block_end(); !end) return end;
        stop = body(branch.body, {"elif", "else", "endif"});
        if (!stop) return std::unexpected(std::move(stop).error());
        stmt.elifs.push_back(std::move(branch));
    }
    if (*stop == "else") {
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> last = body(stmt.else_body, {"endif"});
        // The keyword in `last` needs no check: with only `endif` listed, `body` can stop only
        // there or at the end of the template, and the end of the template fails below.
        if (!last) return std::unexpected(std::move(last).error());
    }
    // This closes the `endif` tag. If `body` reached the end of the template (stop ""), this
    // reports the end of the template as unexpected.
    return expect_block_end();
}

Expected<void> Parser::targets(Stmt& stmt, bool allow_attribute) {
    // Targets may be wrapped in parentheses, as in `for (k, v) in items`.
    bool parens = accept_op("(");
    while (true) {
        Expected<std::string> name = expect_name();
        if (!name) return std::unexpected(std::move(name).error());
        Target target{std::move(*name), {}};
        // Attribute targets such as `set ns.count = 1` are only allowed when the caller asks for
        // them; `set_statement` does, `for_statement` does not.
        if (allow_attribute && accept_op(".")) {
            Expected<std::string> attribute = expect_name();
            if (!attribute) return std::unexpected(std::move(attribute).error());
            target.attribute = std::move(*attribute);
        }
        stmt.targets.push_back(std::move(target));
        if (!accept_op(",")) break;
        // After a comma, a token that is not a name ends the list, so a trailing comma is allowed.
        if (peek().type != Tok::name) break;
    }
    if (parens) return expect_op(")");
    return {};
}

Expected<void> Parser::for_statement(Stmt& stmt) {
    stmt.kind = StmtKind::for_;
    if (Expected<void> read = targets(stmt, false); !read) return read;
    if (!accept_name("in")) return unexpected("`in`");
    // The iterable is read without conditions, so an `if` after it is the loop filter: `for x in
    // xs if x`.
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
    // A `for` may have an `else` body, which is parsed like the `if` one.
    Expected<std::string> stop = body(stmt.body, {"else", "endfor"});
    if (!stop) return std::unexpected(std::move(stop).error());
    if (*stop == "else") {
        if (Expected<void> end = expect_block_end(); !end) return end;
        Expected<std::string> last = body(stmt.else_body, {"endfor"});
        if (!last) return std::unexpected(std::move(last).error());
    }
    return expect_block_end();
}

Expected<void> Parser::set_statement(Stmt& stmt) {
    stmt.kind = StmtKind::set;
    if (Expected<void> read = targets(stmt, true); !read) return read;
    // With `=` this is an inline assignment. Without it, the statement captures its body up to
    // `endset`.
    if (accept_op("=")) {
        Expected<ExprPtr> value = tuple(true);
        if (!value) return std::unexpected(std::move(value).error());
        stmt.expr = std::move(*value);
        return expect_block_end();
    }
    // A block set takes exactly one plain name: `set a, b` and `set ns.x` without `=` are refused.
    if (stmt.targets.size() != 1 || !stmt.targets[0].attribute.empty()) {
        return error("a block set assigns one name", stmt.line);
    }
    stmt.kind = StmtKind::set_block;
    if (is_op("|")) {
        // The filter chain has a null input; the filtered value is the captured body, which is not
        // part of the chain.
        Expected<ExprPtr> chain = filters(nullptr);
        if (!chain) return std::unexpected(std::move(chain).error());
        stmt.filter = std::move(*chain);
    }
    if (Expected<void> end = expect_block_end(); !end) return end;
    Expected<std::string> stop = body(stmt.body, {"endset"});
    if (!stop) return std::unexpected(std::move(stop).error());
    return expect_block_end();
}

Expected<void> Parser::params(Stmt& stmt) {
    if (Expected<void> open = expect_op("("); !open) return open;
    while (!is_op(")")) {
        Expected<std::string> name = expect_name();
        if (!name) return std::unexpected(std::move(name).error());
        // `fallback` stays null when the parameter has no default.
        Param param{std::move(*name), nullptr};
        if (accept_op("=")) {
            Expected<ExprPtr> fallback = expression(true);
            if (!fallback) return std::unexpected(std::move(fallback).error());
            param.fallback = std::move(*fallback);
        } else {
            // Each parameter without a default scans the earlier ones: `(a=1, b)` is refused.
            for (const Param& before : stmt.params) {
                if (before.fallback) return error("a parameter without a default follows one with a default", stmt.line);
            }
        }
        stmt.params.push_back(std::move(param));
        if (!accept_op(",")) break;
    }
    return expect_op(")");
}

Expected<void> Parser::macro_statement(Stmt& stmt) {
    stmt.kind = StmtKind::macro;
    Expected<std::string> name = expect_name();
    if (!name) return std::unexpected(std::move(name).error());
    stmt.name() = std::move(*name);
    if (Expected<void> read = params(stmt); !read) return read;
    if (Expected<void> end = expect_block_end(); !end) return end;
    Expected<std::string> stop = body(stmt.body, {"endmacro"});
    if (!stop) return std::unexpected(std::move(stop).error());
    // The macro's name may be repeated after `endmacro`. Any other name is not consumed, so
    // `expect_block_end` reports it.
    accept_name(stmt.name());
    return expect_block_end();
}

Expected<void> Parser::call_statement(Stmt& stmt) {
    stmt.kind = StmtKind::call_block;
    // A `(` right after `call` holds the caller's own parameters, read before the call expression:
    // `call(x) f()`.
    if (is_op("(")) {
        if (Expected<void> read = params(stmt); !read) return read;
    }
    Expected<ExprPtr> call = expression(true);
    if (!call) return std::unexpected(std::move(call).error());
    // The whole expression must be a call node. `call f` without parentheses is refused, and so is
    // `call f()|g`, which parses as a filter.
    if ((*call)->kind != ExprKind::call) return error("a call block needs a call expression", stmt.line);
    stmt.expr = std::move(*call);
    if (Expected<void> end = expect_block_end(); !end) return end;
    Expected<std::string> stop = body(stmt.body, {"endcall"});
    if (!stop) return std::unexpected(std::move(stop).error());
    return expect_block_end();
}

Expected<void> Parser::context_modifier(bool& with_context) {
    // Two tokens of lookahead, so a lone `with` or `without` is left unread. This always succeeds
    // and only changes `with_context` when the pair is present.
    if ((is_name("with") || is_name("without")) && is_name("context", 1)) {
        with_context = next().text == "with";
        next();
    }
    return {};
}

Expected<void> Parser::include_statement(Stmt& stmt) {
    stmt.kind = StmtKind::include;
    Expected<ExprPtr> name = expression(true);
    if (!name) return std::unexpected(std::move(name).error());
    stmt.expr = std::move(*name);
    // `ignore missing` must come before any context modifier.
    if (is_name("ignore") && is_name("missing", 1)) {
        next();
        next();
        stmt.ignore_missing = true;
    }
    // Includes default to with context and imports to without context; each statement refuses the
    // other setting.
    bool with_context = true;
    context_modifier(with_context);
    if (!with_context) return error("includes without context are not supported", stmt.line);
    return expect_block_end();
}

Expected<void> Parser::import_statement(Stmt& stmt) {
    stmt.kind = StmtKind::import;
    Expected<ExprPtr> name = expression(true);
    if (!name) return std::unexpected(std::move(name).error());
    stmt.expr = std::move(*name);
    if (!accept_name("as")) return unexpected("`as`");
    Expected<std::string> alias = expect_name();
    if (!alias) return std::unexpected(std::move(alias).error());
    stmt.alias() = std::move(*alias);
    bool with_context = false;
    context_modifier(with_context);
    if (with_context) return error("imports with context are not supported", stmt.line);
    return expect_block_end();
}

Expected<void> Parser::from_statement(Stmt& stmt) {
    stmt.kind = StmtKind::from_import;
    Expected<ExprPtr> name = expression(true);
    if (!name) return std::unexpected(std::move(name).error());
    stmt.expr = std::move(*name);
    if (!accept_name("import")) return unexpected("`import`");
    bool parens = accept_op("(");
    // Names are read until `with context` or `without context`, which is left for
    // `context_modifier`.
    while (peek().type == Tok::name) {
        if ((is_name("with") || is_name("without")) && is_name("context", 1)) break;
        std::string imported = next().text;
        std::string alias = imported;
        // The alias defaults to the imported name itself.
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
    // `from x import` with no names is refused, and so is `from x import ()`.
    if (stmt.names.empty()) return unexpected("a name to import");
    bool with_context = false;
    context_modifier(with_context);
    if (with_context) return error("imports with context are not supported", stmt.line);
    return expect_block_end();
}

Expected<void> Parser::block_statement(Stmt& stmt) {
    stmt.kind = StmtKind::block;
    Expected<std::string> name = expect_name();
    if (!name) return std::unexpected(std::move(name).error());
    stmt.name() = std::move(*name);
    if (is_name("scoped") || is_name("required")) return error(fmt::format("block modifiers such as `{}` are not supported", peek().text), peek().line);
    // `block_names_` lives for the whole parse, so block names must be unique across the template,
    // including nested blocks; `insert` reports a duplicate as false.
    if (!block_names_.insert(stmt.name()).second) return error(fmt::format("the block `{}` is defined twice", stmt.name()), stmt.line);
    if (Expected<void> end = expect_block_end(); !end) return end;
    Expected<std::string> stop = body(stmt.body, {"endblock"});
    if (!stop) return std::unexpected(std::move(stop).error());
    // A name after `endblock` is optional but must match the block's own name.
    if (peek().type == Tok::name) {
        if (peek().text != stmt.name()) return error(fmt::format("`endblock {}` closes the block `{}`", peek().text, stmt.name()), peek().line);
        next();
    }
    return expect_block_end();
}

// Called once the block statement is in its final place (statements move while a body grows).
void Parser::collect_blocks(std::vector<Stmt>& stmts, Template& tmpl) {
    for (Stmt& stmt : stmts) {
        // The map stores pointers into the statement vectors. The function recurses into every
        // body, `elif` and `else`, so blocks nested inside `if` and `for` are indexed too.
        if (stmt.kind == StmtKind::block) tmpl.blocks.emplace(stmt.name(), &stmt);
        collect_blocks(stmt.body, tmpl);
        for (Branch& branch : stmt.elifs) collect_blocks(branch.body, tmpl);
        collect_blocks(stmt.else_body, tmpl);
    }
}

}  // namespace halvern::view::jinja::lang::detail
