/*
 * Renders a parsed template into a string by walking its statements, keeping a stack of variable
 * scopes, the module of each running template, and the block chains built by `extends`. `run`
 * points the output at a local string and calls `run_unit`. `run_unit` runs the template, then
 * each parent it extends, with state saved and restored around it; `exec_all` dispatches each
 * statement to `exec`. Name reads go from the innermost scope down to the nearest barrier, then to
 * the module, the includer's names, the context and the globals. `capture` and `run_unit` swap the
 * shared fields `out_`, `suppress_` and the scope counters, and put them back before returning.
 */
#include "render.hpp"

#include "bounds.hpp"
#include "describe.hpp"
#include "environment_impl.hpp"
#include "names.hpp"
#include "ops.hpp"
#include "render_objects.hpp"

#include <halvern/html/escape.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

namespace {
// Starts at 1 and is taken with a relaxed add: only distinct values are needed, and no other
// memory is ordered by it.
std::atomic<std::uint64_t> next_render_id{1};
}

// The cut-off is the task current at construction; `poll_cut_off` checks it before each statement.
Renderer::Renderer(const Environment& environment)
    : environment_(environment), impl_(environment.impl()), id_(next_render_id.fetch_add(1, std::memory_order_relaxed)),
      cut_off_(task::CutOff::current()) {}

Renderer::~Renderer() {
    // Every namespace is held while they are emptied, so a chain of namespaces that hold one another
    // goes one link at a time rather than in one recursion as deep as the chain.
    std::vector<std::shared_ptr<const NamespaceObject>> alive;
    // Locking each weak pointer skips namespaces that are already freed, so only live ones are
    // held and cleared.
    alive.reserve(namespaces_.size());
    for (const std::weak_ptr<const NamespaceObject>& made : namespaces_) {
        if (auto held = made.lock()) alive.push_back(std::move(held));
    }
    // Clearing starts only once every namespace is held, so no clear can free another namespace in
    // the middle of the loop.
    for (const auto& held : alive) held->clear();
}

// Held weakly, so the render does not lengthen a namespace's life; the destructor empties any
// still alive.
void Renderer::adopt(const std::shared_ptr<const NamespaceObject>& made) { namespaces_.push_back(made); }

// Empty when no template is running, such as before `run` or after the outermost `run_unit` has
// restored a null `current_`.
std::string_view Renderer::template_name() const noexcept { return current_ ? std::string_view(current_->name) : std::string_view(); }

// Shared by the nesting check in `run_unit` and the chain check in `extends`.
std::unexpected<Error> Renderer::too_deep() const {
    return fail(ErrorKind::recursion_limit,
                fmt::format("templates nest deeper than {} levels: a macro calls itself without end, or a template "
                            "includes or extends itself",
                            kMaxDepth));
}

Expected<std::string> Renderer::run(std::shared_ptr<const Template> tmpl, const Context& context,
                                    std::optional<std::string_view> block) {
    std::string out;
    // Reserves the size this template's output reached on its last render. Relaxed, because it is
    // only a guess at capacity.
    out.reserve(tmpl->output_hint.load(std::memory_order_relaxed));
    // `out_` points into this frame, so it is valid only while `run` is running.
    out_ = &out;
    auto module = std::make_shared<ModuleState>();
    module->context = &context;
    // A block render writes nothing until `run_unit` reaches the block asked for.
    suppress_ = block.has_value();
    // `tmpl` is moved into `run_unit`, so this copy keeps the requested template to record the
    // size hint on it, not on a parent.
    std::shared_ptr<const Template> first = tmpl;
    Expected<void> ran = run_unit(std::move(tmpl), std::move(module), block);
    // On failure the hint is left as it was.
    if (!ran) return std::unexpected(std::move(ran).error());
    first->output_hint.store(out.size(), std::memory_order_relaxed);
    return out;
}

// Runs one template with its own block chains: the template, then each template it extends, then
// (for a block render) the block asked for.
Expected<void> Renderer::run_unit(std::shared_ptr<const Template> tmpl, std::shared_ptr<ModuleState> module,
                                  std::optional<std::string_view> block) {
    // Checked before the increment, so at most `kMaxDepth` units nest; the next one fails.
    if (depth_ >= kMaxDepth) return too_deep();
    ++depth_;
    // `modules_` keeps the module alive until the render ends, because `module_` is raw and macros
    // hold only weak pointers to it.
    modules_.push_back(module);
    Blocks saved_blocks = std::move(blocks_);
    blocks_.clear();
    ModuleState* saved_module = std::exchange(module_, module.get());
    const Template* saved_template = current_;
    std::shared_ptr<const Template> saved_parent = std::move(parent_);
    AutoEscape saved_escape = escape_;
    bool saved_suppress = suppress_;
    // The new base hides the includer's scopes from this template's lookups; they stay on the
    // stack beneath it.
    std::size_t saved_base = std::exchange(scope_base_, scope_count_);
    auto saved_block_stack = std::move(block_stack_);
    block_stack_.clear();

    Expected<void> result;
    std::shared_ptr<const Template> next = std::move(tmpl);
    // Counts only this unit's extends chain. The outer count is restored at the end.
    std::size_t saved_chain = std::exchange(chain_length_, 0);
    while (next) {
        ++chain_length_;
        std::shared_ptr<const Template> running = std::move(next);
        current_ = running.get();
        escape_ = impl_.escape_for(current_->name);
        // Child templates run first, so each block's chain lists the most derived template at
        // index 0. Example: child and base both define `content`, giving `blocks_["content"] =
        // [child, base]`, and index 0 runs the child's.
        for (const auto& [name, stmt] : current_->blocks) blocks_[name].push_back(BlockRef{stmt, running});
        parent_.reset();
        // Each template of the chain starts from the caller's setting, since an `extends` in the
        // previous one turned suppression on.
        suppress_ = saved_suppress;
        result = exec_all(current_->body);
        if (!result) break;
        // `parent_` is set only by an `extends` in the body that just ran; with none, the loop
        // ends.
        next = std::move(parent_);
    }
    // A block render runs the whole chain silently first, so every override is registered before
    // the block runs.
    if (result && block) {
        auto found = blocks_.find(*block);
        if (found == blocks_.end()) {
            result = fail(ErrorKind::invalid_operation, fmt::format("the template has no block named `{}`", *block));
        } else {
            suppress_ = false;
            result = exec_block(found->first, 0);
        }
    }

    blocks_ = std::move(saved_blocks);
    module_ = saved_module;
    current_ = saved_template;
    parent_ = std::move(saved_parent);
    escape_ = saved_escape;
    suppress_ = saved_suppress;
    // Drops any scope this unit pushed and left open, including on an error exit, back to the
    // count at entry.
    scope_count_ = scope_base_;
    scope_base_ = saved_base;
    block_stack_ = std::move(saved_block_stack);
    chain_length_ = saved_chain;
    --depth_;
    return result;
}

// ---- scopes

void Renderer::push_scope(bool barrier, const Map* closure) {
    // Scope slots are reused; a new one is added only when every slot is in use, and its old
    // variables are cleared below.
    if (scope_count_ == scopes_.size()) scopes_.emplace_back();
    Scope& scope = scopes_[scope_count_++];
    scope.vars.clear();
    scope.barrier = barrier;
    scope.closure = closure;
}

void Renderer::set_var(std::string_view name, Value value) {
    // With no scope of this template open, a top-level `set` goes to the module.
    if (scope_count_ == scope_base_) {
        module_->set(name, std::move(value));
        return;
    }
    Scope& scope = scopes_[scope_count_ - 1];
    // Writes always go to the innermost scope, replacing a name already there. An assignment
    // inside a loop body therefore goes when the loop's scope is popped.
    for (auto& [key, existing] : scope.vars) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    scope.vars.emplace_back(name, std::move(value));
}

Value Renderer::lookup(std::string_view name) const {
    // Walks from innermost to outermost, never below this template's base.
    for (std::size_t i = scope_count_; i > scope_base_; --i) {
        const Scope& scope = scopes_[i - 1];
        for (const auto& [key, value] : scope.vars) {
            if (same_name(key, name)) return value;
        }
        // A barrier ends the walk: only its closure map, if it has one, is consulted past it.
        if (scope.barrier) {
            if (scope.closure != nullptr) {
                if (const Value* value = scope.closure->find(name)) return *value;
            }
            break;
        }
    }
    if (module_) {
        if (const Value* value = module_->find(name)) return *value;
        if (module_->extra) {
            if (const Value* value = module_->extra->find(name)) return *value;
        }
        if (module_->context != nullptr) {
            Value value = module_->context->lookup(name);
            // An undefined answer from the context falls through to the globals.
            if (!value.is_undefined()) return value;
        }
    }
    if (const Value* value = impl_.find_global(name)) return *value;
    // A name found nowhere reads as an undefined value, not an error.
    return Value();
}

const Value* find_member(const Map& map, const Expr& attr) {
    // The slot cached on the expression is only a hint and is checked by name before use. Example:
    // slot 3 found in a 5-entry map, used on a 2-entry map, fails the range check and falls to the
    // scan.
    std::uint32_t slot = attr.slot.load(std::memory_order_relaxed);
    if (slot < map.size()) {
        const Map::Entry& entry = map.begin()[slot];
        if (entry.first.is_string() && same_name(*entry.first.as_string(), attr.name)) return &entry.second;
    }
    for (const Map::Entry* entry = map.begin(); entry != map.end(); ++entry) {
        if (entry->first.is_string() && same_name(*entry->first.as_string(), attr.name)) {
            // Remembers where the name was found for the next evaluation of the same expression.
            attr.slot.store(static_cast<std::uint32_t>(entry - map.begin()), std::memory_order_relaxed);
            return &entry->second;
        }
    }
    return nullptr;
}

const Value* Renderer::peek(const Expr& expr) const {
    // Follows a chain such as `a.b.c` through maps only; any other base makes the caller evaluate.
    if (expr.kind == ExprKind::attr) {
        const Value* base = peek(*expr.target());
        const Map* map = base == nullptr ? nullptr : base->as_map();
        return map == nullptr ? nullptr : find_member(*map, expr);
    }
    if (expr.kind != ExprKind::name) return nullptr;
    std::string_view name = expr.name;
    for (std::size_t i = scope_count_; i > scope_base_; --i) {
        const Scope& scope = scopes_[i - 1];
        for (const auto& [key, value] : scope.vars) {
            if (same_name(key, name)) return &value;
        }
        if (scope.barrier) {
            if (scope.closure != nullptr) {
                if (const Value* value = scope.closure->find(name)) return value;
            }
            break;
        }
    }
    if (module_) {
        if (const Value* value = module_->find(name)) return value;
        if (module_->extra) {
            if (const Value* value = module_->extra->find(name)) return value;
        }
        if (module_->context != nullptr) {
            const std::vector<Value>& layers = module_->context->layers();
            // The last layer is searched first, so it wins over the earlier ones.
            for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
                const Map* map = layer->as_map();
                if (map == nullptr) return nullptr;  // an object's layer answers only by copy
                // An undefined entry does not stop the search; an earlier layer may still answer.
                if (const Value* value = map->find(name); value != nullptr && !value->is_undefined()) return value;
            }
        }
    }
    return impl_.find_global(name);
}

// Every name the running code can see, innermost last so that it wins in the map.
std::shared_ptr<const Map> Renderer::snapshot() const {
    // Names are added from outermost to innermost, so `insert_or_assign` leaves the innermost one.
    // Module variables therefore beat the includer's names, just as in `lookup`.
    Map names;
    if (module_) {
        if (module_->extra) {
            for (const auto& [key, value] : *module_->extra) names.insert_or_assign(key, value);
        }
        for (const auto& [key, value] : module_->vars) names.insert_or_assign(std::string_view(key), value);
    }
    std::size_t first = scope_count_;
    while (first > scope_base_ && !scopes_[first - 1].barrier) --first;
    if (first > scope_base_) {
        const Scope& barrier = scopes_[first - 1];
        if (barrier.closure != nullptr) {
            for (const auto& [key, value] : *barrier.closure) names.insert_or_assign(key, value);
        }
        for (const auto& [key, value] : barrier.vars) names.insert_or_assign(key, value);
    }
    for (std::size_t i = first; i < scope_count_; ++i) {
        for (const auto& [key, value] : scopes_[i].vars) names.insert_or_assign(key, value);
    }
    return std::make_shared<const Map>(std::move(names));
}

Value Renderer::make_macro(const Stmt& stmt, bool is_caller) {
    // A closure is taken only inside an open scope, such as a loop or a macro body. A top-level
    // macro reads its module directly.
    std::shared_ptr<const Map> closure = scope_count_ > scope_base_ ? snapshot() : nullptr;
    // The template is held shared so the macro's statement stays valid. The module is held weakly
    // because the module holds its macros.
    return Value::object(std::make_shared<MacroObject>(current_->shared_from_this(), &stmt, module_->weak_from_this(), std::move(closure), escape_,
                                                       is_caller, id_));
}

// ---- statements

Expected<bool> Renderer::holds(const Expr& condition) {
    // `peek` answers without copying the value; evaluation covers everything else.
    if (const Value* known = peek(condition)) return known->is_true();
    Expected<Value> value = eval(condition);
    if (!value) return std::unexpected(std::move(value).error());
    return value->is_true();
}

Expected<void> Renderer::poll_cut_off() {
    task::CutReason reason = cut_off_.poll();
    if (reason == task::CutReason::none) return {};
    return fail(ErrorKind::invalid_operation, fmt::format("the render was cut short: {}", task::cut_reason_text(reason)));
}

Expected<void> Renderer::exec_all(const std::vector<Stmt>& body) {
    for (const Stmt& stmt : body) {
        // Polled before each statement, because nothing else in a render can stop it.
        Expected<void> done = poll_cut_off();
        if (done) done = exec(stmt);
        // Checked after each statement, so output can outgrow the limit by at most one statement's
        // text before failing.
        if (done && !text_fits(out_->size())) done = too_large("the template's output");
        if (!done) {
            Error error = std::move(done).error();
            // The error is tagged with the running template and the statement's line.
            error.set_location(template_name(), stmt.line);
            return std::unexpected(std::move(error));
        }
    }
    return {};
}

Expected<void> Renderer::write(const Value& value) {
    // Plain text is what most tags write: without a formatter of the environment's own, it goes
    // straight to the output here.
    if (!impl_.formatter && value.is_string()) {
        // Safe strings, and any string with escaping off, are written as they are; the rest are
        // HTML-escaped.
        if (value.is_safe() || escape_ == AutoEscape::none) {
            *out_ += *value.as_string();
        } else {
            html::escape_into(*value.as_string(), *out_);
        }
        return {};
    }
    State state(*this);
    (void)Value::display_was_cut();
    Expected<void> written = impl_.formatter ? impl_.formatter(*out_, state, value) : format_value(*out_, state, value);
    if (written && Value::display_was_cut()) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("the value holds itself or nests deeper than {} levels, so it can't be printed", kMaxValueNesting));
    }
    return written;
}

Expected<void> Renderer::exec(const Stmt& stmt) {
    switch (stmt.kind) {
        case StmtKind::data:
            if (!suppress_) *out_ += stmt.data();
            return {};
        case StmtKind::output: {
            if (suppress_) return {};
            // A known, defined value is written without a copy; an undefined one goes through
            // `eval`, so the error below is raised.
            if (const Value* known = peek(*stmt.expr); known != nullptr && !known->is_undefined()) return write(*known);
            Expected<Value> value = eval(*stmt.expr);
            if (!value) return std::unexpected(std::move(value).error());
            if (value->is_undefined()) return undefined_error(*stmt.expr, "printed");
            return write(*value);
        }
        case StmtKind::if_: {
            Expected<bool> taken = holds(*stmt.expr);
            if (!taken) return std::unexpected(std::move(taken).error());
            // Only the first true branch runs, and `else` runs when none is true.
            if (*taken) return exec_all(stmt.body);
            for (const Branch& branch : stmt.elifs) {
                taken = holds(*branch.condition);
                if (!taken) return std::unexpected(std::move(taken).error());
                if (*taken) return exec_all(branch.body);
            }
            return exec_all(stmt.else_body);
        }
        case StmtKind::for_: return exec_for(stmt);
        case StmtKind::set: return exec_set(stmt);
        case StmtKind::set_block: {
            Expected<Value> captured = capture(stmt.body);
            if (!captured) return std::unexpected(std::move(captured).error());
            Value value = std::move(*captured);
            if (stmt.filter) {
                // Lets the filter expression read the captured text as its input. It is cleared
                // before the result is checked, so it never outlives this statement.
                filter_input_ = &value;
                Expected<Value> filtered = eval(*stmt.filter);
                filter_input_ = nullptr;
                if (!filtered) return std::unexpected(std::move(filtered).error());
                value = std::move(*filtered);
            }
            set_var(stmt.targets[0].name, std::move(value));
            return {};
        }
        // Definitions, `set`, `if`, `for` and imports run even when output is suppressed, so a
        // child template's top-level names are made; only writing statements skip.
        case StmtKind::macro:
            set_var(stmt.name(), make_macro(stmt, false));
            return {};
        case StmtKind::call_block:
            if (suppress_) return {};
            return exec_call_block(stmt);
        case StmtKind::include:
            if (suppress_) return {};
            return exec_include(stmt);
        case StmtKind::import:
        case StmtKind::from_import: return exec_import(stmt);
        case StmtKind::extends: {
            // A second `extends` in the same template fails.
            if (parent_) return fail(ErrorKind::invalid_operation, "a template can extend only one template");
            if (chain_length_ >= kMaxDepth) return too_deep();
            Expected<std::shared_ptr<const Template>> parent = load(*stmt.expr);
            if (!parent) return std::unexpected(std::move(parent).error());
            parent_ = std::move(*parent);
            // The rest of the child's body writes nothing; its blocks were already registered by
            // `run_unit`, which runs the parent next.
            suppress_ = true;
            return {};
        }
        case StmtKind::block:
            if (suppress_) return {};
            return exec_block(stmt.name(), 0);
    }
    return {};
}

Expected<Value> Renderer::capture(const std::vector<Stmt>& body) {
    std::string buffer;
    // Output goes to a local buffer, with suppression off so the body writes. Both are restored
    // before the error check, so a failing body leaves them intact.
    std::string* saved = std::exchange(out_, &buffer);
    bool saved_suppress = std::exchange(suppress_, false);
    Expected<void> done = exec_all(body);
    out_ = saved;
    suppress_ = saved_suppress;
    if (!done) return std::unexpected(std::move(done).error());
    // Under HTML escaping the captured text is already escaped, so it is marked safe to avoid
    // escaping it twice when printed.
    return escape_ == AutoEscape::html ? Value::safe_string(std::move(buffer)) : Value::string(std::move(buffer));
}

Expected<void> Renderer::assign_one(const Target& target, Value value) {
    if (target.attribute.empty()) {
        set_var(target.name, std::move(value));
        return {};
    }
    // `ns.attr = ...` works only on a namespace; any other holder, undefined included, fails.
    Value holder = lookup(target.name);
    const auto* ns = holder.downcast<NamespaceObject>();
    if (ns == nullptr) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("`{}` is not a namespace: only a namespace's attributes can be set", target.name));
    }
    ns->set(target.attribute, std::move(value));
    return {};
}

Expected<void> Renderer::assign(const std::vector<Target>& targets, Value value) {
    // A single target takes the whole value. Several targets unpack it; for example, 3 values into
    // 2 names fail.
    if (targets.size() == 1) return assign_one(targets[0], std::move(value));
    Expected<std::vector<Value>> items = value.iterate();
    if (!items) return std::unexpected(std::move(items).error());
    if (items->size() != targets.size()) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("{} values can't be unpacked into {} names", items->size(), targets.size()));
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Expected<void> done = assign_one(targets[i], std::move((*items)[i]));
        if (!done) return done;
    }
    return {};
}

Expected<void> Renderer::exec_set(const Stmt& stmt) {
    Expected<Value> value = eval(*stmt.expr);
    if (!value) return std::unexpected(std::move(value).error());
    return assign(stmt.targets, std::move(*value));
}

Expected<void> Renderer::exec_for(const Stmt& stmt) {
    Expected<Value> iterable = eval(*stmt.expr);
    if (!iterable) return std::unexpected(std::move(iterable).error());
    if (iterable->is_undefined()) return undefined_error(*stmt.expr, "iterated");
    std::vector<Value> own;
    // A sequence is read in place; any other iterable is first copied into `own`.
    if (iterable->as_sequence() == nullptr) {
        Expected<std::vector<Value>> items = iterable->iterate();
        if (!items) return std::unexpected(std::move(items).error());
        own = std::move(*items);
    }
    const std::vector<Value>& all = iterable->as_sequence() != nullptr ? *iterable->as_sequence() : own;

    std::size_t loop_depth = 0;
    // Counts the `loop` variables open since the nearest barrier; a barrier resets the count.
    // Example: a `for` inside one other `for` gets depth 1, while a `for` at the top of a macro
    // body gets 0.
    for (std::size_t i = scope_base_; i < scope_count_; ++i) {
        if (scopes_[i].barrier) loop_depth = 0;
        for (const auto& entry : scopes_[i].vars) {
            if (entry.first == "loop") ++loop_depth;
        }
    }
    push_scope(false, nullptr);
    auto bind = [&](const Value& item) -> Expected<void> {
        if (stmt.targets.size() == 1) {
            set_var(stmt.targets[0].name, item);
            return {};
        }
        return assign(stmt.targets, item);
    };

    std::shared_ptr<LoopObject> loop;
    if (stmt.filter) {
        std::vector<Value> kept;
        for (const Value& item : all) {
            // Each candidate is bound in a cleared scope, so the filter sees only this item's
            // names.
            scopes_[scope_count_ - 1].vars.clear();
            if (Expected<void> bound = bind(item); !bound) {
                pop_scope();
                return bound;
            }
            Expected<Value> keep = eval(*stmt.filter);
            if (!keep) {
                pop_scope();
                return std::unexpected(std::move(keep).error());
            }
            if (keep->is_true()) kept.push_back(item);
        }
        loop = std::make_shared<LoopObject>(Value(), std::move(kept), loop_depth);
    } else if (iterable->as_sequence() != nullptr) {
        // A sequence is handed over as the value itself, with no separate item list.
        loop = std::make_shared<LoopObject>(*iterable, std::vector<Value>(), loop_depth);
    } else {
        loop = std::make_shared<LoopObject>(Value(), std::move(own), loop_depth);
    }
    const std::vector<Value>& items = loop->items();
    // An empty result, including one where the filter kept nothing, runs the `else` body outside
    // the loop's scope.
    if (items.empty()) {
        pop_scope();
        return exec_all(stmt.else_body);
    }
    {
        Scope& scope = scopes_[scope_count_ - 1];
        scope.vars.clear();
        // `loop` is always the scope's first entry, which the resize in each pass relies on.
        scope.vars.emplace_back("loop", Value::object(loop));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        loop->set_index(i);
        // Each pass starts with `loop` alone: what the last one assigned is gone.
        scopes_[scope_count_ - 1].vars.resize(1);
        Expected<void> done = bind(items[i]);
        if (done) done = exec_all(stmt.body);
        if (!done) {
            // Every exit pops the loop's scope, so the scope count stays balanced on error.
            pop_scope();
            return done;
        }
    }
    pop_scope();
    return {};
}


}  // namespace halvern::view::jinja::lang::detail
