#pragma once

#include <halvern/fakes/fake_stack.hpp>
#include <halvern/sms/sms_message.hpp>

#include <string>
#include <vector>

namespace halvern::sms::fake {

/// One message a faked application recorded instead of queueing it, with the sender it named.
struct Sent {
    std::string sender;
    SmsMessage message;
};

/// What one installed SMS fake has recorded, in order.
struct Recording {
    std::vector<Sent> sent;
};

/// The SMS fakes, registered empty in the application's container at start-up.
using Fakes = halvern::fakes::FakeStack<Recording>;

}  // namespace halvern::sms::fake
