#pragma once

#include <halvern/fakes/fake_stack.hpp>
#include <halvern/json/value.hpp>

#include <string>
#include <vector>

namespace halvern::notification::fake {

/// One channel payload a faked application recorded instead of queueing it, under its channel's
/// job name.
struct Sent {
    std::string job_name;
    json::Value payload;
};

/// What one installed notification fake has recorded, in order.
struct Recording {
    std::vector<Sent> sent;
};

/// The notification fakes, registered empty in the application's container at start-up.
using Fakes = halvern::fakes::FakeStack<Recording>;

}  // namespace halvern::notification::fake
