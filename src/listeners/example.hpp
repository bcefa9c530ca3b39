#pragma once

#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>

namespace app::listeners {

/// The journal's example event; nothing in the journal dispatches it.
struct ExampleEvent {
    std::uint64_t id = 0;
};

/// Logs each `ExampleEvent` it receives ("Example event received", with its `id`).
halvern::task::Task<void> handle_example(std::shared_ptr<const ExampleEvent> event);

}  // namespace app::listeners
