#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/queue/callback.hpp>
#include <halvern/queue/ids.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::queue::chain {
struct Chain;
}

// A batch as it is dispatched: its members and what it does when they end.
namespace halvern::queue::batch {

struct Continuation;

/// What a batch does with its members and how it ends. The default runs each member on its own
/// connection and queue, cancels the batch at the first failure and calls nothing.
struct Options {
    std::optional<std::string> connection;  ///< every member runs on this connection instead of its own
    std::optional<std::string> queue;       ///< every member runs on this queue instead of its own
    bool allow_failures = false;            ///< false: a member's failure cancels the batch
    std::vector<callback::EncodedCallback> then;
    std::vector<callback::EncodedCallback> catch_;
    std::vector<callback::EncodedCallback> finally;
    /// The rest of the chain the batch is a link of, or none. A chain holds batches, so the
    /// continuation sits behind a pointer; it is never changed once set, and copies share it.
    std::shared_ptr<const Continuation> continuation;

    /// Field by field; continuations compare by value.
    bool operator==(const Options& other) const;
};

/// One batch, as dispatched: its ID, display name, member chains and options.
struct BatchSpec {
    BatchId id;
    std::optional<std::string> name;
    std::vector<chain::Chain> jobs;  ///< the members; a single job is a chain of one link
    Options options;

    bool operator==(const BatchSpec& other) const;
};

}  // namespace halvern::queue::batch

/// Written with their keys in field order, leaving out what is none, false or empty; read with
/// defaults for missing keys (`id` and `jobs` of a spec are required) and unknown keys skipped.
template <>
struct halvern::json::Convert<halvern::queue::batch::Options> {
    static Expected<Value> to_json(const halvern::queue::batch::Options& options);
    static Expected<halvern::queue::batch::Options> from_json(const Value& value);
};
template <>
struct halvern::json::Convert<halvern::queue::batch::BatchSpec> {
    static Expected<Value> to_json(const halvern::queue::batch::BatchSpec& spec);
    static Expected<halvern::queue::batch::BatchSpec> from_json(const Value& value);
};
