#pragma once

#include <halvern/queue/chain.hpp>

#include <optional>

namespace halvern::queue::batch {

/// The rest of a chain in which a batch is a link: the links after the batch, with that chain's
/// connection, queue and catch callbacks, and the batch the chain itself is a member of, if any.
struct Continuation {
    chain::Chain chain;
    std::optional<BatchId> member_of;

    bool operator==(const Continuation&) const = default;
};

}  // namespace halvern::queue::batch

/// `chain` is always written and required on reading; `member_of` is left out when none.
template <>
struct halvern::json::Convert<halvern::queue::batch::Continuation> {
    static Expected<Value> to_json(const halvern::queue::batch::Continuation& continuation);
    static Expected<halvern::queue::batch::Continuation> from_json(const Value& value);
};
