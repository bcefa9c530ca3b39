#pragma once

#include <halvern/error/error.hpp>
#include <halvern/event/event_type.hpp>
#include <halvern/event/fake.hpp>
#include <halvern/function_traits.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

// The event dispatcher: which listeners exist for which event type, filled while the application
// is built and read-only once it is registered.
namespace halvern::event {

class Dispatcher;

/// One registered listener: its call on the shared event, and whether it runs at dispatch time
/// even inside a database transaction (else it waits for the commit there).
struct Listener {
    std::shared_ptr<const std::function<task::Task<Result<>>(const SharedEvent&)>> call;
    bool immediate = false;
};

/// Which listeners one call of `Dispatcher::call_listeners` runs.
enum class Selection { all, only_immediate, only_deferred };

/// A listener a package declared: its package, its function's full name, and how it registers.
struct ListenerDeclaration {
    std::string_view package;
    std::string_view (*name)();
    void (*register_)(Dispatcher& dispatcher);
};
/// Declared with `HALVERN_LISTENER`.
HALVERN_DECLARE_REGISTRY(ListenerDeclaration, LISTENER_REGISTRY)

/// An event type that never waits for a commit.
struct ImmediateEventDeclaration {
    std::type_index (*event_type)();
};
/// Declared with `HALVERN_IMMEDIATE_EVENT`.
HALVERN_DECLARE_REGISTRY(ImmediateEventDeclaration, EVENT_REGISTRY)

namespace detail {
// A listener takes one `std::shared_ptr<const E>`.
template <class F>
struct ListenerSignature {
    using args = typename FunctionTraits<F>::args;
    static_assert(std::tuple_size_v<args> == 1, "a listener takes one `std::shared_ptr<const E>`");
    using event = std::remove_const_t<typename std::tuple_element_t<0, args>::element_type>;
    using result = typename FunctionTraits<F>::result;
};

template <class E, class F>
task::Task<Result<>> call_listener(const F& function, std::shared_ptr<const E> event) {
    using Returned = typename ListenerSignature<F>::result;
    if constexpr (std::is_same_v<Returned, task::Task<void>>) {
        co_await function(std::move(event));
        co_return Result<>{};
    } else {
        co_return co_await function(std::move(event));
    }
}

[[noreturn]] void listener_type_mismatch();
}  // namespace detail

class Dispatcher {
public:
    /// No listeners, nothing discovered, an empty stack of event fakes.
    Dispatcher() = default;

    /// Registers `function`, which takes `std::shared_ptr<const E>` and returns `Task<void>` or
    /// `Task<Result<>>`, as a listener for `E` that waits for the commit inside a transaction.
    template <class F>
    void listen(F function) {
        listen_with(std::move(function), false);
    }
    /// `listen`, running at dispatch time even inside a transaction when `immediate`.
    template <class F>
    void listen_with(F function, bool immediate) {
        using E = typename detail::ListenerSignature<F>::event;
        auto call = [function = std::move(function)](const SharedEvent& event) -> task::Task<Result<>> {
            auto typed = event.get<E>();
            if (!typed) detail::listener_type_mismatch();
            if constexpr (std::is_same_v<typename detail::ListenerSignature<F>::result, task::Task<Result<>>>) {
                return function(std::move(typed));  // no frame of its own around the listener's
            } else {
                return detail::call_listener<E>(function, std::move(typed));
            }
        };
        add(std::type_index(typeid(E)),
            Listener{std::make_shared<const std::function<task::Task<Result<>>(const SharedEvent&)>>(std::move(call)),
                     immediate});
    }

    /// Loads the listeners `package` declared, in the byte order of their names; once per package.
    void discover(std::string_view package);

    /// Whether `type` has a listener the selection takes.
    [[nodiscard]] bool has_listeners(std::type_index type, Selection selection) const;

    /// Calls the selected listeners of `type` one after another; the first error ends the walk.
    [[nodiscard]] task::Task<Result<>> call_listeners(std::type_index type, SharedEvent event,
                                                      Selection selection) const;

    /// The stack of event fakes, the current one installed last.
    [[nodiscard]] const fake::EventFakes& fakes() const noexcept { return fakes_; }
    [[nodiscard]] fake::EventFakes& fakes() noexcept { return fakes_; }

    /// Whether `package`'s declared listeners have been loaded.
    [[nodiscard]] bool discovered(std::string_view package) const { return discovered_.contains(package); }

private:
    void add(std::type_index type, Listener listener) { listeners_[type].push_back(std::move(listener)); }

    std::unordered_map<std::type_index, std::vector<Listener>> listeners_;
    std::set<std::string, std::less<>> discovered_;
    fake::EventFakes fakes_;
};

}  // namespace halvern::event

/// Declares `function` (which takes `std::shared_ptr<const E>`) as a listener of package "app".
#define HALVERN_LISTENER(function) HALVERN_LISTENER_IN("app", function)
#define HALVERN_LISTENER_IN(package, function)                                                          \
    HALVERN_SUBMIT(::halvern::event::LISTENER_REGISTRY,                                                 \
                   ::halvern::event::ListenerDeclaration{                                               \
                       package, []() -> std::string_view { return #function; },                         \
                       [](::halvern::event::Dispatcher& dispatcher) { dispatcher.listen(&function); }})

/// Declares that events of `Type` are dispatched at once, even inside a transaction.
#define HALVERN_IMMEDIATE_EVENT(Type)                        \
    HALVERN_SUBMIT(::halvern::event::EVENT_REGISTRY,         \
                   ::halvern::event::ImmediateEventDeclaration{[] { return std::type_index(typeid(Type)); }})
