/*
 * Runs the statements that hand control to other code: block bodies and `super()`, include and
 * import of other templates, `{% call %}` blocks and macro calls. Each of them saves renderer
 * state with std::exchange before running a body. That state is the current template, the
 * auto-escape mode, the output pointer, the block stack and the module. Every saved field is
 * restored before returning, even when the body fails, so the caller's render resumes as it was.
 * Block and macro text that becomes a value is written into a local string, which is made a safe
 * string when the escape mode is HTML.
 */
#include "render.hpp"

#include "describe.hpp"
#include "environment_impl.hpp"
#include "names.hpp"
#include "ops.hpp"
#include "render_objects.hpp"

#include <halvern/html/escape.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

// Runs definition number `index` of block `name`; `super()` asks for `index + 1`. An unknown name,
// or an index past the last definition, renders nothing and succeeds, so `super()` in the last
// definition yields an empty string.
Expected<void> Renderer::exec_block(std::string_view name, std::size_t index) {
    auto found = blocks_.find(name);
    if (found == blocks_.end() || index >= found->second.size()) return {};
    const BlockRef& ref = found->second[index];
    const Template* saved_template = std::exchange(current_, ref.owner.get());
    // The escape mode follows the template that owns this definition, which can differ from the
    // template being rendered.
    AutoEscape saved_escape = std::exchange(escape_, impl_.escape_for(current_->name));
    // Pushes the map's own key rather than the argument, so the stack entry does not depend on the
    // caller's `name` staying alive.
    block_stack_.emplace_back(found->first, index);
    push_scope(true, nullptr);
    Expected<void> done = exec_all(ref.stmt->body);
    pop_scope();
    block_stack_.pop_back();
    current_ = saved_template;
    escape_ = saved_escape;
    return done;
}

Value Renderer::call_super() {
    if (block_stack_.empty()) return Value();
    // Copies the top entry, because exec_block pushes onto this same stack and may reallocate it.
    auto [name, index] = block_stack_.back();
    std::string buffer;
    // Output is redirected so the next definition's text becomes the return value instead of being
    // written in place. A failure becomes an invalid value carrying the message, and eval_call
    // turns it back into an error.
    std::string* saved = std::exchange(out_, &buffer);
    Expected<void> done = exec_block(name, index + 1);
    out_ = saved;
    if (!done) return Value::invalid(fmt::format("{}", done.error()));
    return escape_ == AutoEscape::html ? Value::safe_string(std::move(buffer)) : Value::string(std::move(buffer));
}

Expected<std::shared_ptr<const Template>> Renderer::load(const Expr& name_expr) {
    Expected<Value> name = eval(name_expr);
    if (!name) return std::unexpected(std::move(name).error());
    if (!name->is_string()) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("a template name must be a string, not {}", kind_name(name->kind())));
    }
    return environment_.get_template(*name->as_string());
}

// Only a template_not_found error is ignored under `ignore missing`. A bad name expression or a
// failing render still fails.
Expected<void> Renderer::exec_include(const Stmt& stmt) {
    Expected<std::shared_ptr<const Template>> tmpl = load(*stmt.expr);
    if (!tmpl) {
        if (stmt.ignore_missing && tmpl.error().kind() == ErrorKind::template_not_found) return {};
        return std::unexpected(std::move(tmpl).error());
    }
    // The included template gets its own module but shares the current context and the names
    // captured by snapshot(), so it can read the includer's variables.
    auto module = std::make_shared<ModuleState>();
    module->context = module_ ? module_->context : nullptr;
    module->extra = snapshot();
    return run_unit(std::move(*tmpl), std::move(module));
}

Expected<void> Renderer::exec_import(const Stmt& stmt) {
    Expected<std::shared_ptr<const Template>> tmpl = load(*stmt.expr);
    if (!tmpl) return std::unexpected(std::move(tmpl).error());
    std::string name = (*tmpl)->name;
    auto module = std::make_shared<ModuleState>();
    std::string discard;
    // Output goes to a throwaway string while the imported template runs, so its top-level text is
    // dropped. Only the names it sets in the module are used.
    std::string* saved = std::exchange(out_, &discard);
    bool saved_suppress = std::exchange(suppress_, true);
    Expected<void> ran = run_unit(std::move(*tmpl), module);
    out_ = saved;
    suppress_ = saved_suppress;
    if (!ran) return ran;
    // The plain import binds every module variable as one map under the alias. The other kind
    // looks up each requested name and fails on the first one the module lacks.
    if (stmt.kind == StmtKind::import) {
        Map exported;
        for (const auto& [key, value] : module->vars) exported.insert_or_assign(std::string_view(key), value);
        set_var(stmt.alias(), Value::map(std::move(exported)));
        return {};
    }
    for (const auto& [imported, alias] : stmt.names) {
        const Value* value = module->find(imported);
        if (value == nullptr) {
            return fail(ErrorKind::invalid_operation, fmt::format("the template `{}` does not export `{}`", name, imported));
        }
        set_var(alias, *value);
    }
    return {};
}

Expected<void> Renderer::exec_call_block(const Stmt& stmt) {
    const Expr& call = *stmt.expr;
    Value caller = make_macro(stmt, true);
    // A method callee is evaluated later from its target, so an empty Value stands in here.
    Expected<Value> callee = call.callee()->kind == ExprKind::attr ? Expected<Value>(Value()) : eval(*call.callee());
    if (!callee) return std::unexpected(std::move(callee).error());
    ValueBuffer positional;
    for (const ExprPtr& item : call.items) {
        Expected<Value> value = eval(*item);
        if (!value) return std::unexpected(std::move(value).error());
        positional.push_back(std::move(*value));
    }
    KwargBuffer keywords;
    for (const Kwexpr& kw : call.kwargs) {
        Expected<Value> value = eval(*kw.value);
        if (!value) return std::unexpected(std::move(value).error());
        keywords.push_back(Kwarg{kw.name, std::move(*value)});
    }
    // `caller` goes after the explicit keywords; call_macro takes it out before matching keywords
    // to parameters.
    keywords.push_back(Kwarg{"caller", std::move(caller)});
    Args args(std::span<const Value>(positional.data(), positional.size()), std::span<const Kwarg>(keywords.data(), keywords.size()));
    Expected<Value> result;
    if (call.callee()->kind == ExprKind::attr) {
        Expected<Value> target = eval(*call.callee()->target());
        if (!target) return std::unexpected(std::move(target).error());
        result = eval_method(*target, *call.callee(), args);
    } else {
        if (callee->is_undefined()) return fail(ErrorKind::unknown_function, fmt::format("`{}` is unknown", describe_expr(*call.callee())));
        result = call_value(*callee, args);
    }
    if (!result) return std::unexpected(std::move(result).error());
    return write(*result);
}

Expected<Value> Renderer::call_macro(const MacroObject& macro, Args& args) {
    if (depth_ >= kMaxDepth) return too_deep();
    const Stmt& stmt = *macro.stmt;
    std::shared_ptr<ModuleState> locked;
    // A macro made in this render uses its raw module pointer. One from another render holds only
    // a weak reference, which yields null once that module is gone.
    ModuleState* module = macro.module_in_render;
    if (macro.render != id_) {
        locked = macro.module.lock();
        module = locked.get();
    }
    if (module == nullptr) {
        return fail(ErrorKind::invalid_operation,
                    fmt::format("the macro `{}` was called after its template finished rendering", stmt.name()));
    }
    std::span<const Value> positional = args.positional();
    // Example: a macro with params (a, b) called with three positionals fails with `takes 2
    // arguments, 3 given`.
    if (positional.size() > stmt.params.size()) {
        return fail(ErrorKind::too_many_arguments,
                    fmt::format("`{}` takes {} arguments, {} given", macro.is_caller ? "caller" : stmt.name(),
                                stmt.params.size(), positional.size()));
    }
    Value caller;
    for (const Kwarg& kw : args.keywords()) {
        // An ordinary macro sets `caller` aside; for the caller macro itself it must match a
        // parameter like any keyword.
        if (kw.name == "caller" && !macro.is_caller) {
            caller = kw.value;
            continue;
        }
        bool known = false;
        for (std::size_t i = 0; i < stmt.params.size(); ++i) {
            if (stmt.params[i].name != kw.name) continue;
            // Example: params (a, b) and the call m(1, a=2) fail with `argument `a` given twice`.
            if (i < positional.size()) {
                return fail(ErrorKind::too_many_arguments, fmt::format("argument `{}` given twice", kw.name));
            }
            known = true;
        }
        if (!known) return fail(ErrorKind::too_many_arguments, fmt::format("unexpected keyword argument `{}`", kw.name));
    }

    ++depth_;
    ModuleState* saved_module = std::exchange(module_, module);
    const Template* saved_template = std::exchange(current_, macro.owner.get());
    AutoEscape saved_escape = std::exchange(escape_, macro.escape);
    bool saved_suppress = std::exchange(suppress_, false);
    // The outer block chain is hidden, so `super()` in the body can't reach the caller's blocks.
    auto saved_block_stack = std::move(block_stack_);
    block_stack_.clear();
    std::string buffer;
    buffer.reserve(64);
    std::string* saved_out = std::exchange(out_, &buffer);
    push_scope(true, macro.closure.get());

    Expected<void> done;
    // Each parameter is bound from its position, else from a keyword, else from its default, else
    // as undefined. Defaults are evaluated in the new scope after the earlier parameters are set.
    // A failing default skips the body, but the restore below still runs.
    for (std::size_t i = 0; i < stmt.params.size() && done; ++i) {
        const Param& param = stmt.params[i];
        if (i < positional.size()) {
            set_var(param.name, positional[i]);
            continue;
        }
        const Value* given = nullptr;
        // With a repeated keyword the last one wins.
        for (const Kwarg& kw : args.keywords()) {
            if (kw.name == param.name) given = &kw.value;
        }
        if (given != nullptr) {
            set_var(param.name, *given);
        } else if (param.fallback) {
            Expected<Value> fallback = eval(*param.fallback);
            if (!fallback) {
                done = std::unexpected(std::move(fallback).error());
                break;
            }
            set_var(param.name, std::move(*fallback));
        } else {
            set_var(param.name, Value());
        }
    }
    // Bound after the parameters, so it replaces a parameter of the same name.
    if (!caller.is_undefined()) set_var("caller", std::move(caller));
    if (done) done = exec_all(stmt.body);

    pop_scope();
    out_ = saved_out;
    block_stack_ = std::move(saved_block_stack);
    suppress_ = saved_suppress;
    escape_ = saved_escape;
    current_ = saved_template;
    module_ = saved_module;
    --depth_;
    if (!done) return std::unexpected(std::move(done).error());
    return macro.escape == AutoEscape::html ? Value::safe_string(std::move(buffer)) : Value::string(std::move(buffer));
}

}  // namespace halvern::view::jinja::lang::detail
