#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <functional>
#include <memory>
#include <source_location>
#include <string_view>
#include <typeindex>
#include <utility>

// The one way a model write hands its lifecycle event to the application's listeners. The model
// layer knows no listeners: it calls the installed dispatcher, which finds them by the event's
// full type name.
namespace halvern::model::lifecycle {

/// One event behind a type-erased, shared pointer, with its full type name (the key listeners
/// are registered under, such as "halvern::model::lifecycle::Created<app::models::post::Post>")
/// and its type identity, through which a listener gets the concrete event back. Cheap to copy;
/// the event is immutable and may be read from any thread.
class AnyEvent {
public:
    template <class E>
    static AnyEvent of(E event) {
        return AnyEvent(halvern::type_name<E>(), typeid(E), std::make_shared<const E>(std::move(event)));
    }

    std::string_view type_name() const noexcept { return name_; }
    std::type_index type() const noexcept { return type_; }
    /// The shared event itself, type-erased.
    const std::shared_ptr<const void>& value() const noexcept { return value_; }
    /// The event when it is an `E`, else nullptr; lives as long as this value or its copies.
    template <class E>
    const E* get() const noexcept {
        return type_ == std::type_index(typeid(E)) ? static_cast<const E*>(value_.get()) : nullptr;
    }

private:
    AnyEvent(std::string_view name, std::type_index type, std::shared_ptr<const void> value) noexcept
        : name_(name), type_(type), value_(std::move(value)) {}

    std::string_view name_;
    std::type_index type_;
    std::shared_ptr<const void> value_;
};

/// Delivers one event to its listeners; the first listener's or the dispatcher's error fails it.
using Dispatcher = std::function<task::Task<Result<void>>(AnyEvent event, std::source_location caller)>;

/// Installs the process's dispatcher and returns the one it replaces (empty when none was).
/// Thread-safe; a dispatch already started keeps the dispatcher it began with.
Dispatcher install_dispatcher(Dispatcher dispatcher);

/// Hands `event` to the installed dispatcher and waits for it. With none installed there is no
/// listener to reach, and it succeeds at once.
task::Task<Result<void>> dispatch(AnyEvent event, std::source_location caller = std::source_location::current());

/// Installs a dispatcher for its lifetime and puts the previous one back after (nests).
class DispatcherScope {
public:
    explicit DispatcherScope(Dispatcher dispatcher) : previous_(install_dispatcher(std::move(dispatcher))) {}
    ~DispatcherScope() { install_dispatcher(std::move(previous_)); }
    DispatcherScope(const DispatcherScope&) = delete;
    DispatcherScope& operator=(const DispatcherScope&) = delete;

private:
    Dispatcher previous_;
};

}  // namespace halvern::model::lifecycle
