// The asynchronous half of the container: resolving a type, running factories in their context,
// and labelled builds.
#include "container/services/state.hpp"

#include <halvern/container/lazy.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

#include <fmt/format.h>

namespace halvern::container::services {

namespace {

using detail::State;

// Finishes a chain entry when the factory run ends, also when the run is dropped unfinished.
class FinishOnExit {
public:
    explicit FinishOnExit(std::shared_ptr<Resolving> entry) noexcept : entry_(std::move(entry)) {}
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;
    // The destructor runs on a normal return, on an error return, and when a suspended coroutine
    // frame is destroyed. In every case the entry stops being active once its run ends.
    ~FinishOnExit() { entry_->finish(); }

private:
    std::shared_ptr<Resolving> entry_;
};

// A slot with no registrar is reported as "the application". Otherwise the registrar's name is
// shown in backticks.
std::string registrar_text(const Slot& slot) {
    if (!slot.registrar) return "the application";
    return fmt::format("`{}`", *slot.registrar);
}

// Gathers what `Services::build` needs: the slot's name and registrar text for error messages, the
// weak app pointer, and the chain entry. It also includes a `Builder` tied to the config, the
// container state and that entry, so resolutions made through the builder hang below this entry.
BuildParts parts_for(const std::shared_ptr<State>& state, const Slot& slot, SharedFactory factory,
                     std::shared_ptr<Resolving> entry) {
    Builder builder(state->config, state, entry);
    return BuildParts{std::string(slot.id.name()), registrar_text(slot), state->app, std::move(entry),
                      std::move(factory), std::move(builder)};
}

// Calls the factory and waits for its operation; the factory is held for as long as it runs.
task::Task<Result<Erased>> call_factory(SharedFactory factory, Builder builder) {
    co_return co_await (*factory)(std::move(builder));
}

// Works like `call_factory`, but owns a `FactoryFn` directly. The closure lives in the coroutine
// frame for as long as it is awaited.
task::Task<Result<Erased>> call_closure(FactoryFn closure, Builder builder) {
    co_return co_await closure(std::move(builder));
}

// Singleton cycles are not found by walking chains. They are found through the container's
// wait-for edges: from inside a build, an edge from the chain's root to this slot is added, and
// the call fails if that edge would close a cycle. The guard removes the edge when this coroutine
// ends. `get_or_build` then lets exactly one build run, while the other callers wait on it.
task::Task<Result<Erased>> resolve_singleton(std::shared_ptr<State> state, std::shared_ptr<const Slot> slot,
                                             std::shared_ptr<Resolving> current) {
    std::optional<BuildGuard> guard;
    if (current != nullptr) {
        // `root` is the nearest active unchained entry. When there is none, no edge is recorded
        // and nothing is checked.
        if (auto root = current->root()) {
            auto begun = detail::begin_build(state, std::move(*root), slot->id);
            if (!begun) co_return std::unexpected(std::move(begun).error());
            guard.emplace(std::move(*begun));
        }
    }
    const auto& singleton = std::get<Singleton>(slot->kind);
    // Only the resolver that finds the cell empty calls this, under the cell's lock: it prepares
    // the build and never waits.
    auto make_build = [&state, &slot, &singleton]() {
        // The entry is unchained and has no parent, so the build starts a chain of its own. The
        // build is shared by every waiter, and the factories it resolves see this singleton as
        // their root.
        auto entry = Resolving::make(slot->id, false);
        return Services::build(parts_for(state, *slot, singleton.factory, std::move(entry)));
    };
    // Every waiter gets the same outcome. When the build fails, the cell goes back to empty, so
    // the next resolve tries again.
    co_return co_await lazy::get_or_build(singleton.cell, make_build);
}

// A factory slot builds a new value on every resolution. Its entry is chained to `current`, so
// deeper resolutions can walk back through it to find cycles.
task::Task<Result<Erased>> resolve_factory(std::shared_ptr<State> state, std::shared_ptr<const Slot> slot,
                                           std::shared_ptr<Resolving> current) {
    if (current != nullptr) {
        // Example: factory A resolves factory B, which resolves A. `cycle(A)` walks from the entry
        // for B: it collects B, then A, finds the match, and reverses the list to [A, B].
        // `cycle_error` then reports "`A` depends on itself: A → B → A".
        if (auto cycle = current->cycle(slot->id)) co_return std::unexpected(Services::cycle_error(*cycle));
    }
    auto entry = Resolving::make(slot->id, true, std::move(current));
    const auto& factory = std::get<Factory>(slot->kind);
    co_return co_await Services::build(parts_for(state, *slot, factory.factory, std::move(entry)));
}

}  // namespace

task::Task<Result<Erased>> Services::resolve_erased(std::shared_ptr<State> state, ServiceKey key,
                                                    std::shared_ptr<Resolving> chain) {
    // A chain whose entry has already finished is dropped. The request is then treated as a fresh
    // root, and a missing-service error names no requester.
    std::shared_ptr<Resolving> current = chain != nullptr && chain->is_active() ? std::move(chain) : nullptr;
    std::shared_ptr<const Slot> slot = state->slot(key.type);
    if (slot == nullptr) {
        std::optional<ServiceId> requester;
        if (current != nullptr) requester = current->id();
        co_return std::unexpected(missing_error(key.name, requester));
    }
    // A ready value goes to every requester, even one inside the build chain of its type.
    if (auto value = slot->get()) co_return std::move(*value);
    if (std::holds_alternative<Singleton>(slot->kind)) {
        co_return co_await resolve_singleton(std::move(state), std::move(slot), std::move(current));
    }
    co_return co_await resolve_factory(std::move(state), std::move(slot), std::move(current));
}

// The builder holds the container only weakly. If the container is gone, the call returns the
// dropped error. Otherwise it resolves with the builder's chain, which is the entry of the factory
// that received this builder.
task::Task<Result<Erased>> Builder::resolve_erased(Builder builder, ServiceKey key) {
    auto state = builder.container_.lock();
    if (state == nullptr) co_return std::unexpected(Services::dropped_error());
    co_return co_await Services::resolve_erased(std::move(state), key, builder.chain_);
}

// Runs the factory in a context scope for its entry. Any error gets "building `<name>`, registered
// by <registrar>, failed" added to its context.
task::Task<Result<Erased>> Services::build(BuildParts parts) {
    Result<Erased> built = co_await run_scoped(parts.app, parts.entry,
                                               call_factory(std::move(parts.factory), std::move(parts.builder)));
    if (!built) {
        co_return std::unexpected(std::move(built).error().context(
            fmt::format("building `{}`, registered by {}, failed", parts.name, parts.registrar)));
    }
    co_return built;
}

task::Task<Result<Erased>> Services::run_scoped(std::weak_ptr<context::AppState> app,
                                                std::shared_ptr<Resolving> entry,
                                                task::Task<Result<Erased>> operation) {
    // The guard is created before the app check, so the entry is finished even when the app is
    // already gone and the run returns early.
    FinishOnExit finish(entry);
    std::shared_ptr<context::AppState> state = app.lock();
    if (state == nullptr) co_return std::unexpected(dropped_error());
    context::Context context = context::Context::for_services(std::move(state), std::move(entry));
    co_return co_await context.scope(std::move(operation));
}

// Runs a closure as a labelled build. The build uses a named id rather than a type, and its entry
// is unchained with no parent. The new builder shares the handle's config and container, but its
// chain is this new entry.
task::Task<Result<Erased>> Services::build_with(Builder handle, std::string label, FactoryFn closure) {
    auto entry = Resolving::make(ServiceId::named(std::move(label)), false);
    Builder builder(handle.config_ptr(), handle.container_ptr(), entry);
    auto state = handle.container_ptr().lock();
    if (state == nullptr) co_return std::unexpected(dropped_error());
    std::weak_ptr<context::AppState> app = state->app;
    // The strong reference to the container is dropped before the await, so this build does not
    // keep the container alive while it runs. Only the weak app pointer is carried forward.
    state.reset();
    co_return co_await run_scoped(std::move(app), std::move(entry),
                                  call_closure(std::move(closure), std::move(builder)));
}

// Records a wait-for edge from the chain's root to the label, but only when the context has an
// active chain with an unchained root. In any other case it returns no guard and checks for no
// cycle.
Result<std::optional<BuildGuard>> Services::begin_lazy_build(const context::Context& context,
                                                             std::string_view label) {
    std::shared_ptr<Resolving> chain = context.active_chain();
    if (chain == nullptr) return std::nullopt;
    std::optional<ServiceId> root = chain->root();
    if (!root) return std::nullopt;
    auto guard = context.services().begin_build(std::move(*root), ServiceId::named(std::string(label)));
    if (!guard) return std::unexpected(std::move(guard).error());
    return std::optional<BuildGuard>(std::move(*guard));
}

}  // namespace halvern::container::services
