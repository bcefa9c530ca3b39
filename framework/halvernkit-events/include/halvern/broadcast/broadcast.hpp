#pragma once

#include <halvern/broadcast/message.hpp>
#include <halvern/error/error.hpp>
#include <halvern/event/event_type.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <source_location>
#include <string>
#include <typeindex>

namespace halvern::config {
struct Config;
}
namespace halvern::config::broadcasting {
struct BrelicConnection;
struct LogConnection;
struct DiscardConnection;
}  // namespace halvern::config::broadcasting

// Broadcasting: the step the dispatcher runs for every event, which turns an event type that
// broadcasts into a message and sends it now or queues its delivery, and the check of the
// broadcasting settings at start-up.
namespace halvern::broadcast {

/// How one event type broadcasts: the message its event gives (none: not this time), and
/// whether it is sent at once rather than queued.
struct BroadcastRegistration {
    std::type_index (*event_type)();
    Result<std::optional<Message>> (*message)(const event::SharedEvent& event);
    bool now = false;
};
/// Declared with `HALVERN_BROADCASTS`. When two name one event type, the first submitted wins.
HALVERN_DECLARE_REGISTRY(BroadcastRegistration, BROADCAST_REGISTRY)

namespace detail {
template <class E>
Result<std::optional<Message>> message_of(const event::SharedEvent& event) {
    return event.get<E>()->broadcast_message();
}
}  // namespace detail

/// Whether events of `type` have a broadcast registration.
[[nodiscard]] bool broadcasts(std::type_index type);

/// The broadcast step of one dispatch: nothing for an event type without a registration or whose
/// message is none this time; else `dispatch` of its message.
[[nodiscard]] task::Task<Result<>> broadcast_event(event::DispatchOptions options, event::EventType type,
                                                   event::SharedEvent event);

/// Sends, queues or (while a broadcast fake is current) records one message, through the
/// options' connection or the configured default; the options' socket replaces the message's.
/// Queued deliveries go to the options' queue connection and queue, else the configured ones,
/// else the queue's defaults, listed under the event type's name (the message's without one).
[[nodiscard]] task::Task<Result<>> dispatch(event::DispatchOptions options, Message message, bool now,
                                            std::optional<event::EventType> type,
                                            std::source_location location = std::source_location::current());

/// Sends `message` now through one connection: the broadcast server's signed API, one info log
/// event ("log"), or nothing ("discard").
[[nodiscard]] task::Task<Result<>> send(const config::broadcasting::BrelicConnection& connection,
                                        const Message& message);
[[nodiscard]] task::Task<Result<>> send(const config::broadcasting::LogConnection& connection,
                                        const Message& message);
[[nodiscard]] task::Task<Result<>> send(const config::broadcasting::DiscardConnection& connection,
                                        const Message& message);

/// The broadcasting settings' one problem, or none: the default connection must be configured
/// (a brelic one with valid settings), and a queue connection set for broadcasts must exist.
[[nodiscard]] std::optional<std::string> validate(const config::Config& config);

}  // namespace halvern::broadcast

/// Declares that events of `Type` broadcast: `Type` has `broadcast_message() const` returning
/// `halvern::Result<std::optional<halvern::broadcast::Message>>`; `now` sends at once instead of
/// queueing.
#define HALVERN_BROADCASTS(Type, now)                                                                   \
    HALVERN_SUBMIT(::halvern::broadcast::BROADCAST_REGISTRY,                                             \
                   ::halvern::broadcast::BroadcastRegistration{                                          \
                       [] { return std::type_index(typeid(Type)); },                                     \
                       &::halvern::broadcast::detail::message_of<Type>, (now)})
