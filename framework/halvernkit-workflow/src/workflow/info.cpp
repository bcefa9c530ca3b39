/*
 * Turns a stored run and its journal entries into RunInfo and StepInfo snapshots, and writes them
 * as JSON for workflow:show. Optional times and texts become JSON null, and times are written
 * through rfc3339. A run's output is parsed back from its stored JSON text, so it appears as a
 * nested value rather than a string.
 */
#include <halvern/workflow/info.hpp>

#include <halvern/json/parse.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace halvern::workflow {
namespace {

json::Value optional_time(const std::optional<Timestamp>& at) {
    if (!at) return nullptr;
    return rfc3339(*at);
}

json::Value optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

StepInfo StepInfo::from_entry(const run::Entry& entry) {
    // A wait or inbox entry completed without output is read as timed out. That is how await_token
    // records a deadline that passed with no value delivered.
    const bool waits = entry.kind == run::Kind::wait || entry.kind == run::Kind::inbox;
    return StepInfo{
        .kind = entry.kind,
        .name = entry.name,
        .status = entry.status,
        .tries = entry.tries,
        .error = entry.error,
        .wake_at = entry.wake_at,
        .started_at = entry.started_at,
        .finished_at = entry.finished_at,
        .timed_out = waits && entry.status == run::EntryStatus::completed && !entry.output,
    };
}

RunInfo RunInfo::from_stored(const store::StoredRun& run, const std::vector<run::Entry>& entries) {
    // purged is set only for finished runs, so a live run that will be purged still reports its
    // data.
    RunInfo info{
        .id = run.id,
        .workflow = run.workflow,
        .status = run.status,
        .output = run.output,
        .error = run.error,
        .wake_at = run.wake_at,
        .created_at = run.created_at,
        .finished_at = run.finished_at,
        .attributes = run.attributes,
        .purged = run.purge_data && is_finished(run.status),
    };
    info.steps.reserve(entries.size());
    for (const run::Entry& entry : entries) info.steps.push_back(StepInfo::from_entry(entry));
    return info;
}

std::string rfc3339(Timestamp at) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    // The sub-second remainder is counted in the timestamp's own ticks and printed zero-padded to
    // nine digits; a remainder of 5000 prints as ".000005000".
    const auto nanos = (at - seconds).count();
    // A time falling exactly on a second is written with no fraction at all.
    if (nanos == 0) return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", seconds);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09}Z", seconds, nanos);
}

json::Value to_json(const StepInfo& step) {
    return json::Object{
        {"kind", run::to_text(step.kind)},
        {"name", step.name},
        {"status", run::to_text(step.status)},
        {"tries", step.tries},
        {"error", optional_text(step.error)},
        {"wake_at", optional_time(step.wake_at)},
        {"started_at", rfc3339(step.started_at)},
        {"finished_at", optional_time(step.finished_at)},
        {"timed_out", step.timed_out},
    };
}

json::Expected<json::Value> to_json(const RunInfo& run) {
    json::Value output = nullptr;
    if (run.output) {
        // Invalid stored output fails the whole conversion instead of being emitted as a raw
        // string.
        json::Expected<json::Value> parsed = json::parse(*run.output);
        if (!parsed) return std::unexpected(std::move(parsed).error());
        output = std::move(*parsed);
    }
    json::Object attributes;
    // insert_or_assign means a later attribute with the same name replaces an earlier one.
    for (const auto& [name, value] : run.attributes) attributes.insert_or_assign(name, value);
    json::Array steps;
    steps.reserve(run.steps.size());
    for (const StepInfo& step : run.steps) steps.push_back(to_json(step));
    return json::Value(json::Object{
        {"id", run.id.to_string()},
        {"workflow", run.workflow},
        {"status", to_text(run.status)},
        {"output", std::move(output)},
        {"error", optional_text(run.error)},
        {"wake_at", optional_time(run.wake_at)},
        {"created_at", rfc3339(run.created_at)},
        {"finished_at", optional_time(run.finished_at)},
        {"attributes", std::move(attributes)},
        {"purged", run.purged},
        {"steps", std::move(steps)},
    });
}

}  // namespace halvern::workflow
