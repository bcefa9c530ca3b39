#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/queue/batch/spec.hpp>
#include <halvern/queue/callback.hpp>
#include <halvern/queue/ids.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The records that carry jobs between dispatch, the stored payload and a chain.
namespace halvern::queue::chain {

/// What a job's encoding may record beside its JSON value: kept in memory, never stored.
using EncodingRecord = callback::EncodingRecord;

/// A job ready to be stored: {id, job, data, debounce_id}.
struct EncodedJob {
    job::JobId id;
    std::string job;
    json::Value data;
    std::optional<std::string> debounce_id;
    std::shared_ptr<const EncodingRecord> record;

    bool operator==(const EncodedJob& other) const {
        return id == other.id && job == other.job && data == other.data && debounce_id == other.debounce_id;
    }
};

/// One step of a chain: a job, or a batch (written as {"batch": spec}).
struct Link {
    std::variant<EncodedJob, batch::BatchSpec> step;

    /// The job's ID or the batch's.
    [[nodiscard]] const job::JobId& id() const noexcept;
    bool operator==(const Link&) const = default;
};

/// The links still to run, with the connection, queue and catch callbacks they share. The empty
/// chain stands for a job without one.
struct Chain {
    std::vector<Link> jobs;
    std::optional<std::string> connection;
    std::optional<std::string> queue;
    std::vector<callback::EncodedCallback> catch_;

    [[nodiscard]] bool empty() const noexcept { return jobs.empty() && !connection && !queue && catch_.empty(); }
    bool operator==(const Chain&) const = default;
};

}  // namespace halvern::queue::chain

template <>
struct halvern::json::Convert<halvern::queue::chain::EncodedJob> {
    static Expected<Value> to_json(const halvern::queue::chain::EncodedJob& job);
    static Expected<halvern::queue::chain::EncodedJob> from_json(const Value& value);
};
template <>
struct halvern::json::Convert<halvern::queue::chain::Link> {
    static Expected<Value> to_json(const halvern::queue::chain::Link& link);
    static Expected<halvern::queue::chain::Link> from_json(const Value& value);
};
template <>
struct halvern::json::Convert<halvern::queue::chain::Chain> {
    static Expected<Value> to_json(const halvern::queue::chain::Chain& chain);
    static Expected<halvern::queue::chain::Chain> from_json(const Value& value);
};
