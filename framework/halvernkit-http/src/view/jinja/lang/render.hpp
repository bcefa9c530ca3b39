#pragma once

#include "ast.hpp"

#include <halvern/task/cut_off.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang::detail {

/// How deep macro calls, includes, imports and extends may nest. A macro that calls itself
/// without end, or a template that includes or extends itself, stops here with a template error
/// rather than running the thread out of stack.
inline constexpr std::size_t kMaxDepth = 100;

/// The top-level names of one running template (its `set`s, macros and imports), with the
/// context it reads and, for an included template, the names the includer could see.
struct ModuleState : std::enable_shared_from_this<ModuleState> {
    std::vector<std::pair<std::string, Value>> vars;
    const Context* context = nullptr;  // none for an imported template, which sees only globals
    std::shared_ptr<const Map> extra;

    const Value* find(std::string_view name) const noexcept;
    void set(std::string_view name, Value value);
};

/// A macro, or the body of a call block (`caller`), as a callable value.
class MacroObject final : public Object {
public:
    MacroObject(std::shared_ptr<const Template> owner, const Stmt* stmt, std::weak_ptr<ModuleState> module,
                std::shared_ptr<const Map> closure, AutoEscape escape, bool is_caller, std::uint64_t render)
        : owner(std::move(owner)), stmt(stmt), module(std::move(module)), closure(std::move(closure)),
          escape(escape), is_caller(is_caller), render(render), module_in_render(this->module.lock().get()) {}

    std::string_view type_name() const noexcept override { return "macro"; }
    void display(std::string& out) const override;
    Expected<Value> call(State& state, Args& args) const override;

    std::shared_ptr<const Template> owner;
    const Stmt* stmt;
    // Weak: the module holds its macros, and the render keeps its modules alive.
    std::weak_ptr<ModuleState> module;
    std::shared_ptr<const Map> closure;
    AutoEscape escape;
    bool is_caller;
    // The render that made the macro; that render keeps the module alive, so its own calls use
    // the plain pointer and only calls from elsewhere go through the weak one.
    std::uint64_t render;
    ModuleState* module_in_render;
};

class NamespaceObject;

using ValueBuffer = boost::container::small_vector<Value, 4>;
using KwargBuffer = boost::container::small_vector<Kwarg, 2>;

/// The member `attr.name` of `map`, looked up where the same expression found it last.
const Value* find_member(const Map& map, const Expr& attr);

/// One render: walks a template's statements, writing its output.
class Renderer {
public:
    explicit Renderer(const Environment& environment);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    static Renderer& of(State& state) noexcept { return *state.renderer_; }
    State state() noexcept { return State(*this); }

    /// Renders `tmpl` with `context`; with `block`, runs the template and renders only that block.
    Expected<std::string> run(std::shared_ptr<const Template> tmpl, const Context& context,
                              std::optional<std::string_view> block);

    const Environment& environment() const noexcept { return environment_; }
    const Environment::Impl& impl() const noexcept { return impl_; }
    std::string_view template_name() const noexcept;
    AutoEscape auto_escape() const noexcept { return escape_; }
    Value lookup(std::string_view name) const;
    /// The value a name or a chain of map attributes reads, without copying it; nullptr when it
    /// can't be reached that way (then evaluating the expression answers). Valid until the
    /// running code assigns a name.
    const Value* peek(const Expr& expr) const;

    /// Calls a callable value; other values fail as not callable.
    Expected<Value> call_value(const Value& callee, Args& args);
    Expected<Value> apply_filter(std::string_view name, const Value& value, Args& args);
    Expected<bool> apply_test(std::string_view name, const Value& value, Args& args);
    Expected<Value> call_macro(const MacroObject& macro, Args& args);
    /// Keeps a `namespace()` the render made, to empty it when the render ends.
    void adopt(const std::shared_ptr<const NamespaceObject>& made);

private:
    struct Scope {
        std::vector<std::pair<std::string_view, Value>> vars;
        bool barrier = false;
        const Map* closure = nullptr;
    };
    struct BlockRef {
        const Stmt* stmt;
        std::shared_ptr<const Template> owner;
    };
    using Blocks = std::map<std::string_view, std::vector<BlockRef>, std::less<>>;

    // statements
    Expected<void> exec_all(const std::vector<Stmt>& body);
    Expected<void> exec(const Stmt& stmt);
    Expected<void> exec_for(const Stmt& stmt);
    // Whether an `if`'s or `elif`'s condition is true.
    Expected<bool> holds(const Expr& condition);
    Expected<void> exec_set(const Stmt& stmt);
    Expected<void> exec_block(std::string_view name, std::size_t index);
    Expected<void> exec_include(const Stmt& stmt);
    Expected<void> exec_import(const Stmt& stmt);
    Expected<void> exec_call_block(const Stmt& stmt);
    Expected<void> run_unit(std::shared_ptr<const Template> tmpl, std::shared_ptr<ModuleState> module,
                            std::optional<std::string_view> block = std::nullopt);
    Expected<std::shared_ptr<const Template>> load(const Expr& name_expr);
    Expected<Value> capture(const std::vector<Stmt>& body);
    Expected<void> assign(const std::vector<Target>& targets, Value value);
    Expected<void> assign_one(const Target& target, Value value);
    Expected<void> write(const Value& value);

    // expressions
    Expected<Value> eval(const Expr& expr);
    Expected<Value> eval_inner(const Expr& expr);
    Expected<Value> eval_call(const Expr& expr);
    // The call's arguments: its literals as they stand, or evaluated into the buffers.
    Expected<Args> arguments(const Expr& expr, ValueBuffer& positional, KwargBuffer& keywords);
    Expected<Value> eval_method(const Value& target, const Expr& expr, Args& args);
    Expected<Value> eval_filter(const Expr& expr);
    Expected<Value> eval_test(const Expr& expr);

    // scopes
    void push_scope(bool barrier, const Map* closure);
    void pop_scope() noexcept { --scope_count_; }
    void set_var(std::string_view name, Value value);
    std::shared_ptr<const Map> snapshot() const;
    Value make_macro(const Stmt& stmt, bool is_caller);
    Value call_super();

    std::unexpected<Error> too_deep() const;
    // The running task's cut-off, polled before each statement: a render never waits, so a
    // request's time limit or the shutdown can only stop it here.
    Expected<void> poll_cut_off();

    const Environment& environment_;
    const Environment::Impl& impl_;
    std::uint64_t id_;  // unique among renders of the process
    std::string* out_ = nullptr;
    std::vector<Scope> scopes_;
    std::size_t scope_count_ = 0;
    std::size_t scope_base_ = 0;  // the running template's first scope; below it lie the includer's
    ModuleState* module_ = nullptr;  // kept alive by `modules_`
    std::vector<std::shared_ptr<ModuleState>> modules_;  // every module of the render, alive until it ends
    const Template* current_ = nullptr;  // kept alive by its owners: the render, the cache, block chains, macros
    AutoEscape escape_ = AutoEscape::html;
    Blocks blocks_;
    std::shared_ptr<const Template> parent_;  // set by `extends` in the running template
    std::vector<std::pair<std::string_view, std::size_t>> block_stack_;  // (block, index in its chain)
    std::size_t depth_ = 0;
    std::size_t chain_length_ = 0;  // templates of the running extends chain
    bool suppress_ = false;  // statements that write are skipped (a template that extends, a block render)
    const Value* filter_input_ = nullptr;
    std::vector<std::weak_ptr<const NamespaceObject>> namespaces_;
    task::CutOff cut_off_;
};

}  // namespace halvern::view::jinja::lang::detail
