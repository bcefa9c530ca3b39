/*
 * Turns dispatched events into broadcast messages and sends them over a configured connection,
 * either at once or through a delivery queue. broadcast_event looks up the registration for the
 * event type, builds its message and hands it to dispatch. dispatch resolves the connection first,
 * and for queued sends the queue destination, before anything is sent. When a broadcast fake is
 * current, dispatch records the message instead of sending it, and a queued send is recorded only
 * at the surrounding commit. The send overloads are picked by the alternative held in the
 * connection variant, and validate checks the same configuration that dispatch relies on.
 */
#include <halvern/broadcast/broadcast.hpp>

#include <halvern/broadcast/brelic.hpp>
#include <halvern/broadcast/delivery.hpp>
#include <halvern/broadcast/fake.hpp>
#include <halvern/config/broadcasting.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/callbacks/after_commit.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/panic.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <unordered_map>
#include <variant>

namespace halvern::broadcast {
namespace {

// Built once, on first call, from every item in the broadcast registry. emplace keeps the first
// registration when two share an event type, and the stored pointers refer into the registry's own
// items.
const std::unordered_map<std::type_index, const BroadcastRegistration*>& registrations() {
    static const std::unordered_map<std::type_index, const BroadcastRegistration*> table = [] {
        std::unordered_map<std::type_index, const BroadcastRegistration*> found;
        for (const BroadcastRegistration& item : BROADCAST_REGISTRY().items()) found.emplace(item.event_type(), &item);
        return found;
    }();
    return table;
}

// Records only when the returned task runs. dispatch hands it to the after-commit callbacks, so a
// queued broadcast under a fake is recorded at commit, the point where a real queued send would be
// pushed.
task::Task<Result<>> record_later(fake::BroadcastFakes::EntryPtr fake, std::optional<std::type_index> event_type,
                                  fake::Recording recording) {
    fake::record(*fake, event_type, std::move(recording));
    co_return Result<>{};
}

// Calls the send overload that matches the alternative the connection holds; a LogConnection, for
// example, reaches the logging overload.
task::Task<Result<>> send_through(const config::broadcasting::Connection& connection, const Message& message) {
    return std::visit([&](const auto& settings) { return send(settings, message); }, connection);
}

}  // namespace

bool broadcasts(std::type_index type) { return registrations().contains(type); }

// An event type without a registration, or whose registration yields no message, succeeds without
// sending. An error from building the message is returned unchanged.
task::Task<Result<>> broadcast_event(event::DispatchOptions options, event::EventType type, event::SharedEvent event) {
    auto found = registrations().find(type.id);
    if (found == registrations().end()) co_return Result<>{};
    const BroadcastRegistration& registration = *found->second;
    Result<std::optional<Message>> message = registration.message(event);
    if (!message) co_return std::unexpected(std::move(message).error());
    if (!*message) co_return Result<>{};
    auto dispatched = dispatch(std::move(options), std::move(**message), registration.now, type);
    co_return co_await std::move(dispatched);
}

task::Task<Result<>> dispatch(event::DispatchOptions options, Message message, bool now,
                              std::optional<event::EventType> type, std::source_location location) {
    // The socket from the options replaces any socket already set on the message.
    message.socket = std::move(options.socket);
    auto context = context::Context::expect_current("broadcast dispatch", location);
    std::shared_ptr<const config::Config> config = context.config();
    const config::broadcasting::Broadcasting& section = config->broadcasting;
    // An explicit connection in the options wins over the configured default. A name that matches
    // no connection fails with status 500 before any queue or fake is consulted.
    std::string name = options.connection.value_or(section.default_);
    auto connection = section.connection(name);
    if (!connection) co_return std::unexpected(error::Error::with_status(500, std::move(connection).error(), location));

    std::shared_ptr<const DeliveryQueue> queue;
    std::optional<QueueDestination> destination;
    // Queued sends resolve their destination up front, so a bad queue setting fails the dispatch
    // even while a fake is current. Each queue option falls back to the broadcasting section's
    // value only when the option is empty.
    if (!now) {
        queue = context.services().get<DeliveryQueue>();
        if (!queue) halvern::panic("the application registers its queue manager as an instance", location);
        auto resolved = queue->destination(options.queue_connection ? options.queue_connection : section.queue_connection,
                                           options.queue ? options.queue : section.queue);
        if (!resolved) co_return std::unexpected(std::move(resolved).error());
        destination = std::move(*resolved);
    }

    // Under a fake the message is recorded, not sent. Its data must parse as JSON, so a message
    // whose data isn't valid JSON fails here.
    if (auto fake = context.app().builtin<fake::BroadcastFakes>().current()) {
        auto data = json::parse(message.data);
        if (!data) co_return std::unexpected(error::Error::make(std::move(data).error(), location));
        fake::Recording recording{.name = std::move(message.name),
                                  .channels = std::move(message.channels),
                                  .data = std::move(*data),
                                  .socket = std::move(message.socket),
                                  .connection = std::move(name),
                                  .queued = !now};
        std::optional<std::type_index> event_type;
        if (type) event_type = type->id;
        // Immediate sends are recorded at once; queued ones are recorded only after the commit,
        // through record_later.
        if (now) {
            fake::record(*fake, event_type, std::move(recording));
            co_return Result<>{};
        }
        auto later = record_later(std::move(fake), event_type, std::move(recording));
        auto registered = db::callbacks::after_commit(std::move(later), location);
        co_return co_await std::move(registered);
    }

    // Without a fake, an immediate send goes straight to the connection. A queued one is pushed as
    // a Delivery that carries the connection name, and Delivery::handle resolves that name again
    // when the job runs.
    if (now) {
        auto sent = send_through(connection->get(), message);
        co_return co_await std::move(sent);
    }
    // The queue shows the event type's name when the message came from an event, and the message
    // name otherwise.
    std::string display_name = type ? std::string(type->name) : message.name;
    auto pushed = queue->push(Delivery{std::move(name), std::move(message)}, std::move(display_name),
                              std::move(*destination));
    co_return co_await std::move(pushed);
}

task::Task<Result<>> send(const config::broadcasting::BrelicConnection& connection, const Message& message) {
    return brelic::send(connection, message);
}

// Writes the message to the trace at info level and always succeeds. Channels {"a", "b"} appear as
// the single field "a, b", and socket_id is added only when the message has a socket.
task::Task<Result<>> send(const config::broadcasting::LogConnection&, const Message& message) {
    trace::Fields fields{{"event", message.name}, {"channels", fmt::format("{}", fmt::join(message.channels, ", "))},
                         {"payload", message.data}};
    if (message.socket) fields.push_back(trace::Field("socket_id", *message.socket));
    trace::message(trace::Level::info, "halvern::broadcast", "Broadcasting event", std::move(fields));
    co_return Result<>{};
}

// Drops the message and reports success.
task::Task<Result<>> send(const config::broadcasting::DiscardConnection&, const Message&) { co_return Result<>{}; }

// Returns the first problem as text, or nullopt when there is none. The default connection must
// resolve, and a broadcast queue connection, when set, must name one of the queue section's
// connections.
std::optional<std::string> validate(const config::Config& config) {
    const config::broadcasting::Broadcasting& section = config.broadcasting;
    if (auto connection = section.connection(section.default_); !connection) return std::move(connection).error();
    if (section.queue_connection && !config.queue.connections.contains(*section.queue_connection)) {
        return fmt::format("broadcast queue connection `{}` isn't configured", *section.queue_connection);
    }
    return std::nullopt;
}

}  // namespace halvern::broadcast
