#pragma once

#include <halvern/type_name.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

// What travels with every dispatched event: the identity of its type, the event itself behind one
// shared read-only handle, and the options of the dispatch.
namespace halvern::event {

/// The identity of an event's type: its full C++ name ("halvern::model::lifecycle::Created<...>")
/// and its type identity, by which listeners, fakes and broadcasting find it.
struct EventType {
    std::string_view name;
    std::type_index id = typeid(void);

    template <class E>
    [[nodiscard]] static EventType of() noexcept {
        return EventType{halvern::type_name<E>(), std::type_index(typeid(E))};
    }

    friend bool operator==(const EventType& a, const EventType& b) noexcept { return a.id == b.id; }
};

/// One dispatched event, shared and read-only: every listener, the fake and broadcasting get a
/// copy of the handle, never of the event. Cheap to copy; safe to read from any thread.
class SharedEvent {
public:
    SharedEvent(std::type_index type, std::shared_ptr<const void> value) noexcept
        : type_(type), value_(std::move(value)) {}

    template <class E>
    [[nodiscard]] static SharedEvent of(E event) {
        return SharedEvent(typeid(E), std::make_shared<const E>(std::move(event)));
    }

    [[nodiscard]] std::type_index type() const noexcept { return type_; }
    [[nodiscard]] const std::shared_ptr<const void>& value() const noexcept { return value_; }

    /// The event when it is an `E`, else nullptr; shares the event's ownership.
    template <class E>
    [[nodiscard]] std::shared_ptr<const E> get() const noexcept {
        if (type_ != std::type_index(typeid(E))) return nullptr;
        return std::static_pointer_cast<const E>(value_);
    }

private:
    std::type_index type_;
    std::shared_ptr<const void> value_;
};

/// The options of one dispatch, handed unchanged to broadcasting; all unset by default.
struct DispatchOptions {
    /// Carried for queued work; nothing reads it yet.
    std::optional<std::chrono::milliseconds> delay;
    /// The queue connection and queue of a queued broadcast.
    std::optional<std::string> queue_connection;
    std::optional<std::string> queue;
    /// The broadcast connection.
    std::optional<std::string> connection;
    /// The broadcast server's socket id that must not receive the message.
    std::optional<std::string> socket;
};

}  // namespace halvern::event
