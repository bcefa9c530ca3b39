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
    attr,      // target.name
    item,      // target[key]
    slice,     // target[items[0]:items[1]:items[2]]; absent bounds are null pointers
    call,      // callee(items, kwargs)
    filter,    // input|name(items, kwargs)
    test,      // subject is [not] name(items, kwargs)
    neg,       // -operand
    pos,       // +operand
    binary,    // left op right
    compare,   // left comparisons[0] items[0] comparisons[1] items[1] ... (==, !=, <, <=, >, >=, in, not in)
    and_,      // left and right
    or_,       // left or right
    not_,      // not operand
    cond,      // when_true if condition else when_false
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
        if (!child[0] && !child[1] && !child[2] && items.empty() && kwargs.empty()) return;
        std::vector<ExprPtr> pending;
        auto take = [&pending](Expr& expr) {
            for (ExprPtr& slot : expr.child) {
                if (slot) pending.push_back(std::move(slot));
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
    // The child nodes, which the accessors below name per kind.
    ExprPtr child[3];
    std::vector<ExprPtr> items;
    std::vector<Kwexpr> kwargs;
    std::vector<Op> comparisons;  // compare: the operator before each of `items`
    // A call's arguments when they are all positional literals (`truncate(40)`), ready to pass.
    std::vector<Value> literal_args;
    bool has_literal_args = false;
    // A filter's or test's entry, found on first use. Entries of an environment are never removed
    // and a replaced one keeps its place, so the pointer stays valid for the template's life.
    mutable std::atomic<const void*> resolved{nullptr};
    // For `a.name` on maps: where the name was found last time. Maps of one loop mostly share
    // their keys' order, so the next map is looked at there first.
    mutable std::atomic<std::uint32_t> slot{0};

    // attr, item, slice: the value looked into.
    ExprPtr& target() noexcept { return child[0]; }
    const ExprPtr& target() const noexcept { return child[0]; }
    // call: what is called.
    ExprPtr& callee() noexcept { return child[0]; }
    const ExprPtr& callee() const noexcept { return child[0]; }
    // filter: the value filtered; null inside a filter tag's chain.
    ExprPtr& input() noexcept { return child[0]; }
    const ExprPtr& input() const noexcept { return child[0]; }
    // test: the value tested.
    ExprPtr& subject() noexcept { return child[0]; }
    const ExprPtr& subject() const noexcept { return child[0]; }
    // neg, pos, not_: the one operand.
    ExprPtr& operand() noexcept { return child[0]; }
    const ExprPtr& operand() const noexcept { return child[0]; }
    // binary, and_, or_: the two operands; compare: the first operand.
    ExprPtr& left() noexcept { return child[0]; }
    const ExprPtr& left() const noexcept { return child[0]; }
    ExprPtr& right() noexcept { return child[1]; }
    const ExprPtr& right() const noexcept { return child[1]; }
    // item: the key or index.
    ExprPtr& key() noexcept { return child[1]; }
    const ExprPtr& key() const noexcept { return child[1]; }
    // cond: `when_true if condition else when_false`; no `when_false` without an `else`.
    ExprPtr& when_true() noexcept { return child[0]; }
    const ExprPtr& when_true() const noexcept { return child[0]; }
    ExprPtr& condition() noexcept { return child[1]; }
    const ExprPtr& condition() const noexcept { return child[1]; }
    ExprPtr& when_false() noexcept { return child[2]; }
    const ExprPtr& when_false() const noexcept { return child[2]; }
};

enum class StmtKind {
    data,         // text
    output,       // {{ expr }}
    if_,          // if expr: body, elif each of elifs, else else_body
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

struct Stmt;

/// An `elif` of an `if`: its condition and its body.
struct Branch {
    ExprPtr condition;
    std::vector<Stmt> body;
};

struct Stmt {
    Stmt(StmtKind kind, std::size_t line) : kind(kind), line(line) {}

    StmtKind kind;
    std::size_t line;
    ExprPtr expr;
    ExprPtr filter;    // for-loop condition; block-set filter chain (a filter expression over null)
    std::vector<Target> targets;
    std::vector<Param> params;
    std::vector<std::pair<std::string, std::string>> names;  // from-import (name, alias)
    std::vector<Stmt> body;
    std::vector<Branch> elifs;  // if: the `elif` ladder, flat however long
    std::vector<Stmt> else_body;
    bool ignore_missing = false;  // include: a missing template writes nothing

    // data: the text written.
    std::string& data() noexcept { return text_; }
    const std::string& data() const noexcept { return text_; }
    // macro, block: the name it defines.
    std::string& name() noexcept { return text_; }
    const std::string& name() const noexcept { return text_; }
    // import: the name the module is bound to.
    std::string& alias() noexcept { return text_; }
    const std::string& alias() const noexcept { return text_; }

private:
    std::string text_;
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
