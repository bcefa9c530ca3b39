#pragma once

#include <halvern/view/jinja/lang/value.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The parsed form of a template: expressions and statements, as the parser builds them and the
// renderer walks them. Nodes are immutable once parsed and shared by every render.
namespace halvern::view::jinja::lang::detail {

enum class ExprKind {
    literal,   // value
    name,      // name
    attr,      // a.name
    item,      // a[b]
    slice,     // a[b:c:d]; absent bounds are null pointers
    call,      // a(items, kwargs)
    filter,    // a|name(items, kwargs); a is null inside a filter tag's chain
    test,      // a is [not] name(items, kwargs)
    neg,       // -a
    pos,       // +a
    binary,    // a op b
    compare,   // a op b (==, !=, <, <=, >, >=, in, not in)
    and_,      // a and b
    or_,       // a or b
    not_,      // not a
    cond,      // a if b else c (c may be null)
    list,      // [items]
    tuple,     // (items)
    dict,      // {items[0]: items[1], ...}
    concat,    // items joined by ~
};

enum class Op { add, sub, mul, div, floordiv, mod, pow, eq, ne, lt, le, gt, ge, in, not_in };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Kwexpr {
    std::string name;
    ExprPtr value;
};

struct Expr {
    Expr() = default;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    // Takes the children apart one by one: a long chain such as `a + b + c + ...` is as deep as it
    // is long, too deep for the destructors to recurse through.
    ~Expr() {
        if (!a && !b && !c && items.empty() && kwargs.empty()) return;
        std::vector<ExprPtr> pending;
        auto take = [&pending](Expr& expr) {
            for (ExprPtr* child : {&expr.a, &expr.b, &expr.c}) {
                if (*child) pending.push_back(std::move(*child));
            }
            for (ExprPtr& item : expr.items) {
                if (item) pending.push_back(std::move(item));
            }
            for (Kwexpr& kw : expr.kwargs) {
                if (kw.value) pending.push_back(std::move(kw.value));
            }
        };
        take(*this);
        while (!pending.empty()) {
            ExprPtr next = std::move(pending.back());
            pending.pop_back();
            take(*next);
        }
    }

    ExprKind kind;
    std::size_t line;
    Op op = Op::add;
    bool negated = false;  // `is not`
    std::string name;
    Value literal;
    ExprPtr a, b, c;
    std::vector<ExprPtr> items;
    std::vector<Kwexpr> kwargs;
    // A call's arguments when they are all positional literals (`truncate(40)`), ready to pass.
    std::vector<Value> literal_args;
    bool has_literal_args = false;
    // A filter's or test's entry, found on first use. Entries of an environment are never removed
    // and a replaced one keeps its place, so the pointer stays valid for the template's life.
    mutable std::atomic<const void*> resolved{nullptr};
    // For `a.name` on maps: where the name was found last time. Maps of one loop mostly share
    // their keys' order, so the next map is looked at there first.
    mutable std::atomic<std::uint32_t> slot{0};
};

enum class StmtKind {
    data,         // text
    output,       // {{ expr }}
    if_,          // if expr: body else else_body
    for_,         // for targets in expr [if filter]: body else else_body
    set,          // set targets = expr
    set_block,    // set targets: body [| filters in expr]
    macro,        // macro name(params): body
    call_block,   // call(params) expr: body
    include,      // include expr [ignore missing]
    import,       // import expr as name
    from_import,  // from expr import names
    extends,      // extends expr
    block,        // block name: body
};

/// An assignment target: a name, or `name.attribute` (a namespace's attribute).
struct Target {
    std::string name;
    std::string attribute;
};

struct Param {
    std::string name;
    ExprPtr fallback;
};

struct Stmt {
    Stmt(StmtKind kind, std::size_t line) : kind(kind), line(line) {}

    StmtKind kind;
    std::size_t line;
    std::string text;  // data text; macro or block name; import alias
    ExprPtr expr;
    ExprPtr filter;    // for-loop condition; block-set filter chain (a filter expression over null)
    std::vector<Target> targets;
    std::vector<Param> params;
    std::vector<std::pair<std::string, std::string>> names;  // from-import (name, alias)
    std::vector<Stmt> body;
    std::vector<Stmt> else_body;
    bool flag = false;  // include: ignore missing
};

}  // namespace halvern::view::jinja::lang::detail

namespace halvern::view::jinja::lang {

class Template : public std::enable_shared_from_this<Template> {
public:
    std::string name;
    std::string source;
    std::vector<detail::Stmt> body;
    std::map<std::string, const detail::Stmt*, std::less<>> blocks;
    bool has_extends = false;
    // The size of the last output, to reserve the next render's buffer in one go.
    mutable std::atomic<std::size_t> output_hint{0};
};

}  // namespace halvern::view::jinja::lang
