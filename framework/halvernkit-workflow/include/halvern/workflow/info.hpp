#pragma once

#include <halvern/json/value.hpp>
#include <halvern/workflow/run/entry.hpp>
#include <halvern/workflow/store/store.hpp>

#include <optional>
#include <string>
#include <vector>

namespace halvern::workflow {

/// One journal entry as reports show it: no output, and whether a wait ended by its time-out.
struct StepInfo {
    run::Kind kind = run::Kind::step;
    std::string name{};
    run::EntryStatus status = run::EntryStatus::pending;
    std::uint32_t tries = 0;
    std::optional<std::string> error{};
    std::optional<Timestamp> wake_at{};
    Timestamp started_at{};
    std::optional<Timestamp> finished_at{};
    bool timed_out = false;

    [[nodiscard]] static StepInfo from_entry(const run::Entry& entry);
};

/// A run as reports show it: neither its input, its context nor where its jobs go.
struct RunInfo {
    RunId id{};
    std::string workflow{};
    Status status = Status::pending;
    std::optional<std::string> output{};  ///< JSON text
    std::optional<std::string> error{};
    std::optional<Timestamp> wake_at{};
    Timestamp created_at{};
    std::optional<Timestamp> finished_at{};
    Attributes attributes{};
    bool purged = false;  ///< started with `purge_data` and finished
    std::vector<StepInfo> steps{};

    [[nodiscard]] static RunInfo from_stored(const store::StoredRun& run, const std::vector<run::Entry>& entries);
};

/// RFC 3339 in UTC with "Z", as the records write their times.
[[nodiscard]] std::string rfc3339(Timestamp at);

/// The nine keys "kind" … "timed_out", in that order.
[[nodiscard]] json::Value to_json(const StepInfo& step);
/// The eleven keys "id" … "steps", in that order; "output" embeds the stored JSON, so text that
/// isn't JSON fails with the reader's error.
[[nodiscard]] json::Expected<json::Value> to_json(const RunInfo& run);

}  // namespace halvern::workflow
