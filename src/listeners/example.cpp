/*
 * Logs each ExampleEvent at info level under the app::listeners target, with the event's id as a
 * field, and registers the handler as a listener.
 */
#include "listeners/example.hpp"

#include <halvern/event/dispatcher.hpp>
#include <halvern/trace/subscriber.hpp>

namespace app::listeners {

halvern::task::Task<void> handle_example(std::shared_ptr<const ExampleEvent> event) {
    halvern::trace::message(halvern::trace::Level::info, "app::listeners", "Example event received",
                            {{"id", event->id}});
    co_return;
}

}  // namespace app::listeners

HALVERN_LISTENER(app::listeners::handle_example)
