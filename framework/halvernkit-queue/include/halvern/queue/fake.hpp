#pragma once

#include <halvern/fakes/fake_stack.hpp>
#include <halvern/queue/payload.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The queue's fake for tests: installed on the queue manager's stack, it takes the dispatches of
// the job names it intercepts and records them instead of storing them.
namespace halvern::queue::fake {

/// One dispatch the fake took.
struct Dispatched {
    payload::Payload payload;
    std::string connection;
    std::string queue;
    std::chrono::nanoseconds delay{0};
};

/// What a fake takes and what it took. A fake takes a name unless `let_through` holds it, and
/// only when `only` is empty or holds it.
struct QueueFake {
    std::set<std::string, std::less<>> only;
    std::set<std::string, std::less<>> let_through;
    std::vector<Dispatched> dispatched;

    [[nodiscard]] bool takes(std::string_view job) const {
        if (let_through.contains(job)) return false;
        return only.empty() || only.contains(job);
    }
};

using Fakes = ::halvern::fakes::FakeStack<QueueFake>;

}  // namespace halvern::queue::fake
