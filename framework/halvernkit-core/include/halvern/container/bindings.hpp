#pragma once

#include <halvern/container/lazy.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/container/services/slot.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvern::container::bindings {

namespace detail {
template <class A>
struct TaskValue {};
template <class V>
struct TaskValue<task::Task<Result<V>>> {
    using type = V;
};
template <class V>
struct IsSharedPtr : std::false_type {};
template <class V>
struct IsSharedPtr<std::shared_ptr<V>> : std::true_type {};
}  // namespace detail

/// What a singleton registration accepts: called with a `Builder`, it returns a task yielding the
/// service (`Result<T>`) or a shared pointer to it (`Result<std::shared_ptr<U>>`, U convertible to T).
template <class F, class T>
concept TypedFactory = std::copy_constructible<F> && requires {
    typename detail::TaskValue<std::invoke_result_t<const F&, services::Builder>>::type;
} && (std::is_convertible_v<typename detail::TaskValue<std::invoke_result_t<const F&, services::Builder>>::type, T> ||
      std::is_convertible_v<typename detail::TaskValue<std::invoke_result_t<const F&, services::Builder>>::type,
                            std::shared_ptr<T>>);

/// The erased factory of a singleton registration: calls the typed factory and moves the value it
/// yields into a new shared pointer (a yielded shared pointer is kept as it is). The typed
/// factory's error passes through unchanged. Holds the typed factory shared, so a factory
/// coroutine's captures outlive every build it is running.
template <class T, class F>
class SingletonFactory {
public:
    explicit SingletonFactory(F factory) : factory_(std::make_shared<const F>(std::move(factory))) {}

    task::Task<Result<services::Erased>> operator()(services::Builder builder) const {
        return complete(factory_, (*factory_)(std::move(builder)));
    }

private:
    using Pending = std::invoke_result_t<const F&, services::Builder>;

    // `keep` holds the typed factory (and a factory coroutine's captures) until `pending` ends.
    static task::Task<Result<services::Erased>> complete([[maybe_unused]] std::shared_ptr<const F> keep,
                                                        Pending pending) {
        auto value = co_await std::move(pending);
        if (!value) co_return std::unexpected(std::move(value).error());
        using V = std::decay_t<decltype(*value)>;
        if constexpr (detail::IsSharedPtr<V>::value) {
            co_return services::erase(std::shared_ptr<T>(std::move(*value)));
        } else {
            co_return services::erase(std::make_shared<T>(std::move(*value)));
        }
    }

    std::shared_ptr<const F> factory_;
};

/// The service registrations collected while the application is built, in registration order;
/// `Services::make` receives its slots. Used by the code that builds the application only: no locks.
class Bindings {
public:
    /// Registers a ready value under `T`; a plain value is moved into a new shared pointer, a
    /// shared pointer is kept as given.
    template <class T>
    Bindings& instance(T value) {
        return instance(std::make_shared<T>(std::move(value)));
    }
    template <class T>
    Bindings& instance(std::shared_ptr<T> value) {
        register_slot(services::Instance{services::erase(std::move(value))}, services::service_key<T>());
        return *this;
    }
    /// Registers an object under its interface `I` only ("dyn I"), not under its concrete type.
    template <class I, class C>
        requires std::is_convertible_v<C*, I*>
    Bindings& instance_as(std::shared_ptr<C> value) {
        return instance<I>(std::shared_ptr<I>(std::move(value)));
    }

    /// Registers `T` built by `factory` once, on first resolution, or on every resolution when
    /// `per_resolution` is set.
    template <class T, TypedFactory<T> F>
    Bindings& singleton(F factory, bool per_resolution = false) {
        auto erased = std::make_shared<const services::FactoryFn>(SingletonFactory<T, F>(std::move(factory)));
        if (per_resolution) {
            register_slot(services::Factory{std::move(erased)}, services::service_key<T>());
        } else {
            register_slot(services::Singleton{std::move(erased), lazy::LazyCell::make()},
                          services::service_key<T>());
        }
        return *this;
    }
    /// `singleton` under the interface `I`: the factory yields a shared pointer convertible to `I`.
    template <class I, TypedFactory<I> F>
    Bindings& singleton_as(F factory) {
        return singleton<I>(std::move(factory));
    }

    /// The common step: makes the slot with the current registrar and puts it in place of an
    /// earlier slot of the same type, or at the end.
    void register_slot(services::SlotKind kind, services::ServiceKey key);

    bool has(std::type_index type) const;
    template <class T>
    bool has() const {
        return has(std::type_index(typeid(T)));
    }

    /// Names the code that registers from now on (none: the application itself).
    void set_registrar(std::optional<std::string_view> registrar) noexcept { registrar_ = registrar; }
    std::optional<std::string_view> registrar() const noexcept { return registrar_; }
    /// Turns on tracking: a type registered by two registrars becomes a problem.
    void track_registrars();

    const std::vector<services::Slot>& slots() const noexcept { return slots_; }
    std::vector<services::Slot> take_slots() && { return std::move(slots_); }
    /// Problems to report with the application's other start-up problems.
    const std::vector<std::string>& problems() const noexcept { return problems_; }

private:
    std::vector<services::Slot> slots_;
    std::vector<std::string> problems_;
    std::optional<std::string_view> registrar_;
    std::optional<std::unordered_map<std::type_index, std::string_view>> registrars_;
};

}  // namespace halvern::container::bindings
