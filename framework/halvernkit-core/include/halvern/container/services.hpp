#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/resolving.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/container/services/slot.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace halvern::context {
class Context;
class AppState;
}  // namespace halvern::context

namespace halvern::container::services {

/// The registration of one wait-for edge (requester waits for built) between builds in progress;
/// dropping it removes the edge. Holds the container alive. Move-only.
class BuildGuard {
public:
    BuildGuard(std::shared_ptr<detail::State> container, ServiceId requester, ServiceId built) noexcept
        : container_(std::move(container)), requester_(std::move(requester)), built_(std::move(built)) {}
    BuildGuard(BuildGuard&& other) noexcept = default;
    BuildGuard& operator=(BuildGuard&& other) noexcept;
    BuildGuard(const BuildGuard&) = delete;
    BuildGuard& operator=(const BuildGuard&) = delete;
    ~BuildGuard();

private:
    void release() noexcept;

    std::shared_ptr<detail::State> container_;
    ServiceId requester_;
    ServiceId built_;
};

/// What a build needs, made from the slot before its factory runs.
struct BuildParts {
    std::string name;       // the id's name: type name or label
    std::string registrar;  // "the application", or the registrar in backticks
    std::weak_ptr<context::AppState> app;
    std::shared_ptr<Resolving> entry;
    SharedFactory factory;
    Builder builder;
};

/// The typed service container: one per application run, owned by the application state. A handle:
/// copies share one container. All operations are thread-safe; no lock is held while a factory
/// runs or a resolution waits.
class Services {
public:
    /// Makes the container from the finished registrations (a later slot for a type replaces an
    /// earlier one). `app` is the application state that will own it.
    static Services make(std::weak_ptr<context::AppState> app,
                         std::shared_ptr<const config::Config> config, std::vector<Slot> slots);
    /// Points the container at the application state that owns it, for an owner that can only
    /// give its weak pointer once it exists. Call before the container is shared.
    void attach(std::weak_ptr<context::AppState> app) const;

    std::shared_ptr<const Slot> slot(std::type_index type) const;
    bool has(std::type_index type) const { return slot(type) != nullptr; }
    template <class T>
    bool has() const {
        return has(std::type_index(typeid(T)));
    }

    /// The missing-service message for the first need without a slot, naming `requester` as given.
    std::optional<std::string> check_needs(std::span<const ServiceKey> needs,
                                           std::string_view requester) const;

    /// A builder without chain entry: the container handle of code that resolves outside any build.
    Builder handle() const;

    /// Records that the build of `requester` waits for the build of `built`, or fails with the
    /// cycle error when `built` already (transitively) waits for `requester`.
    [[nodiscard]] Result<BuildGuard> begin_build(ServiceId requester, ServiceId built) const;
    /// The labelled counterpart of `begin_build` for a lazy handle, recorded only when `context`
    /// runs inside a build (requester: that build's root).
    [[nodiscard]] static Result<std::optional<BuildGuard>> begin_lazy_build(
        const context::Context& context, std::string_view label);

    /// Resolves `T`, building it when its slot holds a factory. The chain form resolves inside
    /// `chain` (when active): missing services name it, cycles through it are found.
    template <class T>
    task::Task<Result<std::shared_ptr<T>>> resolve() const {
        return resolve_typed<T>(*this, nullptr);
    }
    template <class T>
    task::Task<Result<std::shared_ptr<T>>> resolve_in_chain(std::shared_ptr<Resolving> chain) const {
        return resolve_typed<T>(*this, std::move(chain));
    }

    /// The value of an instance, or of a singleton already built; none otherwise. Never builds.
    template <class T>
    std::shared_ptr<T> get() const {
        auto value = get_erased(std::type_index(typeid(T)));
        if (!value) return nullptr;
        return downcast<T>(std::move(*value));
    }
    std::optional<Erased> get_erased(std::type_index type) const;

    /// Registers a ready value under `T`, replacing any slot of that type.
    template <class T>
    void insert(std::shared_ptr<T> value) const {
        insert_erased(service_key<T>(), erase(std::move(value)));
    }
    void insert_erased(ServiceKey key, Erased value) const;

    /// The erased form of `resolve_in_chain`.
    task::Task<Result<Erased>> resolve_erased_in(ServiceKey key, std::shared_ptr<Resolving> chain) const {
        return resolve_erased(state_, key, std::move(chain));
    }
    static task::Task<Result<Erased>> resolve_erased(std::shared_ptr<detail::State> state,
                                                     ServiceKey key,
                                                     std::shared_ptr<Resolving> chain);
    /// Runs a factory in its context and labels its failure with the build context.
    static task::Task<Result<Erased>> build(BuildParts parts);
    /// Runs `operation` in the context of a factory of `app` for `entry`; finishes the entry when
    /// it ends or is dropped.
    static task::Task<Result<Erased>> run_scoped(std::weak_ptr<context::AppState> app,
                                                 std::shared_ptr<Resolving> entry,
                                                 task::Task<Result<Erased>> operation);
    /// Runs `closure` under the label as a root build (lazy handles); adds no context of its own.
    static task::Task<Result<Erased>> build_with(Builder handle, std::string label, FactoryFn closure);

    static error::Error cycle_error(std::span<const ServiceId> cycle);
    static error::Error missing_error(std::string_view type_name,
                                      const std::optional<ServiceId>& requester);
    static error::Error dropped_error();

    /// Upgrades a builder's weak container pointer; none once the container is gone.
    static std::optional<Services> from(const Builder& builder);

private:
    explicit Services(std::shared_ptr<detail::State> state) noexcept : state_(std::move(state)) {}

    // A value that is already there is handed out in this one frame, without the erased path.
    template <class T>
    static task::Task<Result<std::shared_ptr<T>>> resolve_typed(Services services, std::shared_ptr<Resolving> chain) {
        if (auto value = services.get_erased(std::type_index(typeid(T)))) co_return downcast<T>(std::move(*value));
        Result<Erased> built = co_await resolve_erased(std::move(services.state_), service_key<T>(), std::move(chain));
        if (!built) co_return std::unexpected(std::move(built).error());
        co_return downcast<T>(std::move(*built));
    }

    std::shared_ptr<detail::State> state_;
};

}  // namespace halvern::container::services
