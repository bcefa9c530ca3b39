/*
 * Encodes and decodes the JSON record of a queued job and runs one attempt of it. `read` accepts
 * an object form or a positional array form and rejects repeated keys. `encode` writes the object
 * form, leaving out optional keys that are empty. `handle` drives one attempt: `run` looks up the
 * job, decodes it and runs it inside a context restored from the payload's values. `finish` then
 * dispatches the chain's next link after a success. On a failure, `report` records an error from
 * `finish`, and `fail` runs the chain's catch callbacks and then the job's failed hook.
 */
#include <halvern/queue/payload.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/queue/chain_dispatch.hpp>
#include <halvern/queue/debounce.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/queue/queueable.hpp>
#include <halvern/trace/subscriber.hpp>
#include <halvern/trace/instrument.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::queue {

// Gives whole seconds since the Unix epoch. A clock set before the epoch gives 0, and a negative
// count after the cast gives the int64 maximum.
std::int64_t unix_now() noexcept {
    const auto since = clock::system_now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? std::numeric_limits<std::int64_t>::max() : seconds;
}

}  // namespace halvern::queue

namespace halvern::queue::payload {

namespace {

using Values = std::optional<std::shared_ptr<const context::values::Values>>;

// The reader's failure as the payload's: "a queued job couldn't be read: {}".
error::Error unreadable(const json::Error& error) {
    return error::Error::internal(fmt::format("a queued job couldn't be read: {}", error.text()));
}

// A missing required key is a `missing_field` error, and a missing optional key gives `fallback`.
// A present key whose value doesn't read as `T` has its error placed at that key.
template <class T>
json::Expected<T> read_key(const json::Object& object, std::string_view key, bool required, T fallback = {}) {
    const json::Value* value = object.find(key);
    if (value == nullptr) {
        if (required) return std::unexpected(json::Error::missing_field(key));
        return fallback;
    }
    json::Expected<T> read = json::from_json<T>(*value);
    if (!read) return std::unexpected(std::move(read).error().in_member(key));
    return read;
}

// `context` and `hidden_context` may be left out, but when present they are objects.
json::Expected<json::Object> read_values(const json::Object& object, std::string_view key) {
    // An absent key reads as an empty object, but a present non-object is an error even if it is
    // null.
    const json::Value* value = object.find(key);
    if (value == nullptr) return json::Object{};
    const json::Object* values = value->if_object();
    if (values == nullptr) return std::unexpected(json::Error::invalid_type(*value, "a map").in_member(key));
    return *values;
}

// Keys are read one by one and the first error is returned. `version`, `id`, `job`, `data` and
// `dispatched_at` are required. The other keys give none, or an empty value, when absent.
json::Expected<Payload> read_object(const json::Object& object) {
    Payload payload;
    auto version = read_key<std::uint32_t>(object, "version", true);
    if (!version) return std::unexpected(std::move(version).error());
    payload.version = *version;
    auto id = read_key<job::JobId>(object, "id", true);
    if (!id) return std::unexpected(std::move(id).error());
    payload.id = *id;
    auto name = read_key<std::string>(object, "job", true);
    if (!name) return std::unexpected(std::move(name).error());
    payload.job = std::move(*name);
    auto display = read_key<std::optional<std::string>>(object, "display_name", false);
    if (!display) return std::unexpected(std::move(display).error());
    payload.display_name = std::move(*display);
    auto data = read_key<json::Value>(object, "data", true);
    if (!data) return std::unexpected(std::move(data).error());
    payload.data = std::move(*data);
    auto visible = read_values(object, "context");
    if (!visible) return std::unexpected(std::move(visible).error());
    payload.context = std::move(*visible);
    auto hidden = read_values(object, "hidden_context");
    if (!hidden) return std::unexpected(std::move(hidden).error());
    payload.hidden_context = std::move(*hidden);
    auto dispatched = read_key<std::int64_t>(object, "dispatched_at", true);
    if (!dispatched) return std::unexpected(std::move(dispatched).error());
    payload.dispatched_at = *dispatched;
    // The three optional string keys share one loop, each writing through a pointer to its field.
    for (auto [key, field] : {std::pair{"group", &payload.group}, std::pair{"deduplication_id", &payload.deduplication_id},
                              std::pair{"debounce_id", &payload.debounce_id}}) {
        auto text = read_key<std::optional<std::string>>(object, key, false);
        if (!text) return std::unexpected(std::move(text).error());
        *field = std::move(*text);
    }
    // An absent chain leaves `payload.chain` as default-constructed, and a present one must be an
    // object.
    if (const json::Value* chain = object.find("chain")) {
        if (!chain->is_object()) return std::unexpected(json::Error::invalid_type(*chain, "struct Chain").in_member("chain"));
        auto read = json::from_json<chain::Chain>(*chain);
        if (!read) return std::unexpected(std::move(read).error().in_member("chain"));
        payload.chain = std::move(*read);
    }
    auto batch = read_key<std::optional<batch::BatchId>>(object, "batch", false);
    if (!batch) return std::unexpected(std::move(batch).error());
    payload.batch = *batch;
    return payload;
}

// The order of a payload's array form, the keys' own order.
constexpr std::string_view kKeys[] = {"version", "id", "job", "display_name", "data", "context", "hidden_context",
                                      "dispatched_at", "group", "deduplication_id", "debounce_id", "chain", "batch"};

// The array form is mapped onto the same keys by position and then read as an object. Missing
// trailing elements count as absent keys, so a short array fails on the first required key it
// lacks. Example: [1, "…", "mail", null, null] gives no `display_name` and a null `data`, then
// fails with a missing `dispatched_at`.
json::Expected<Payload> read_value(const json::Value& value) {
    if (const json::Object* object = value.if_object()) return read_object(*object);
    if (const json::Array* array = value.if_array()) {
        // More elements than there are keys is a length error.
        if (array->size() > std::size(kKeys)) {
            return std::unexpected(json::Error::invalid_length(array->size(), "struct Payload with 13 elements"));
        }
        json::Object object;
        // Null entries are dropped so they read as absent, except `data`, which is required and
        // may legitimately be null.
        for (std::size_t index = 0; index < array->size(); ++index) {
            // Null stands for a key left out, as in the object form's optional keys.
            if (!(*array)[index].is_null() || kKeys[index] == "data") object.insert_or_assign(std::string(kKeys[index]), (*array)[index]);
        }
        return read_object(object);
    }
    return std::unexpected(json::Error::invalid_type(value, "struct Payload"));
}

// An outcome decided before the handler ran carries no chain, no batch requests and no context
// values.
RunResult early(RunOutcome outcome) { return RunResult{{}, {}, std::nullopt, std::move(outcome)}; }

// The outcome of a decoding failure of a job whose options are `options`.
RunOutcome decoding_outcome(const Payload& payload, const job::JobRegistration& entry, error::Error error) {
    // A job whose models are gone is deleted, and logged at info level, unless it asks to fail on
    // missing models, in which case it fails without a retry.
    if (queueable::is_models_gone(error)) {
        if (!entry.options().fail_on_missing_models_) {
            foundation::telemetry::record_error(error, [&](trace::Value field) {
                trace::message(trace::Level::info, "halvern::queue", "Deleted a job whose models are gone",
                               {{"job", payload.job}, {"error", std::move(field)}});
            });
            return MissingModels{};
        }
        return Failed{std::move(error), false};
    }
    // Any other decoding error may be retried, unless it has an undecodable cause: the same record
    // would fail the same way again.
    const bool retry = queueable::undecodable_cause(error) == nullptr;
    return Failed{std::move(error), retry};
}

// The precedence is as follows. A fail-without-retry request wins even over a successful handler.
// Then a handler error fails with a retry possible. With no request it succeeded, and a release
// keeps its delay. Any remaining request is read as an abandon.
RunOutcome handler_outcome(Result<> handled, std::optional<attempt::Request> request) {
    if (request) {
        if (auto* failed = std::get_if<attempt::FailWithoutRetry>(&*request)) return Failed{std::move(failed->error), false};
    }
    if (!handled) return Failed{std::move(handled).error(), true};
    if (!request) return Succeeded{};
    if (const auto* release = std::get_if<attempt::Release>(&*request)) return Released{release->delay};
    if (std::holds_alternative<attempt::Delete>(*request)) return Deleted{};
    return Abandoned{std::move(std::get<attempt::Abandon>(*request).error)};
}

task::Task<Result<job::Stage>> decode_stage(const job::JobRegistration* entry, json::Value data,
                                            std::shared_ptr<attempt::Attempt> attempt) {
    // The call to `entry->run` sits inside this coroutine, so the `catch_` around it at the call
    // site covers the call as well as its result.
    auto stage = entry->run(std::move(data), std::move(attempt));
    co_return co_await std::move(stage);
}

task::Task<Result<job::Stage>> decode_failed(const job::JobRegistration* entry, json::Value data, error::Error failure,
                                             std::shared_ptr<attempt::Attempt> attempt) {
    auto stage = entry->failed(std::move(data), std::move(failure), std::move(attempt));
    co_return co_await std::move(stage);
}

// Steps 3.1 to 3.9 of a run, inside the job's context.
task::Task<RunResult> run_in_context(const Payload& payload, AttemptInfo info) {
    // An unregistered job fails without a retry. A debounced payload that a later one has
    // superseded stops here, before any decoding.
    auto entry = job::find_registered(payload.job);
    if (!entry) co_return early(Failed{std::move(entry).error(), false});
    auto superseding = debounce::is_superseded(payload);
    if (co_await std::move(superseding)) co_return early(Debounced{});
    // The decoder and the handler share one attempt object. Its state, with the requested links,
    // batch requests and request, is taken only after the handler has finished.
    auto attempt = std::make_shared<attempt::Attempt>(payload, payload.job, info);
    auto decoding = errors::panic::catch_(decode_stage(*entry, payload.data, attempt));
    Result<job::Stage> stage = co_await std::move(decoding);
    if (!stage) co_return early(decoding_outcome(payload, **entry, std::move(stage).error()));
    auto handling = errors::panic::catch_(std::move(*stage));
    Result<> handled = co_await std::move(handling);
    attempt::AttemptState state = attempt->take_state();
    // The context's values are read after the handler, so whatever the job left in them carries
    // over to the chain's next link.
    auto values = context::Context::expect_current("a queued job").values();
    // The continuing chain keeps the original connection, queue and catch callbacks, with links
    // from the attempt state in place of the payload's own.
    chain::Chain after{std::move(state.links), payload.chain.connection, payload.chain.queue, payload.chain.catch_};
    co_return RunResult{std::move(after), std::move(state.batch), values,
                        handler_outcome(std::move(handled), std::move(state.request))};
}

task::Task<void> report_in_context(error::Error error, std::string_view requester) {
    context::Context::expect_current(requester).report(std::move(error));
    co_return;
}

task::Task<void> failed_hook(const Payload& payload, const job::JobRegistration* entry, AttemptInfo info,
                             error::Error failure) {
    // Decoding errors of the failed hook that are undecodable or are missing models are dropped
    // silently. Any other error, and an error of the hook itself, is reported to the current
    // context, and nothing is returned.
    auto attempt = std::make_shared<attempt::Attempt>(payload, payload.job, info);
    auto decoding = errors::panic::catch_(decode_failed(entry, payload.data, failure, attempt));
    Result<job::Stage> stage = co_await std::move(decoding);
    const auto context = context::Context::expect_current("a failed job's hook");
    if (!stage) {
        const error::Error& error = stage.error();
        if (queueable::undecodable_cause(error) == nullptr && !queueable::is_models_gone(error)) {
            context.report(std::move(stage).error());
        }
        co_return;
    }
    auto hook = errors::panic::catch_(std::move(*stage));
    Result<> ran = co_await std::move(hook);
    if (!ran) context.report(std::move(ran).error());
}

// The chain's next link, from inside the finished job's context with the values it left.
task::Task<Result<>> next_link(chain::Chain after, std::optional<batch::BatchId> batch) {
    // The next link is dispatched with the context's current values, which are the values the
    // finished job left when `finish` passes them in.
    const auto context = context::Context::expect_current("a chained job");
    auto dispatching = chain::dispatch_next(std::move(after), context, context.values(), batch);
    co_return co_await std::move(dispatching);
}

task::Task<void> chain_callbacks(const chain::Chain& chain, const error::Error& failure) {
    // Runs the chain's catch callbacks with the failure, from inside the job's context.
    const auto context = context::Context::expect_current("a failed job's chain");
    auto running = chain::run_callbacks(chain, failure, context);
    co_await std::move(running);
}

}  // namespace

// Stamps `dispatched_at` with the current time. `version`, `display_name`, `group`,
// `deduplication_id`, `chain` and `batch` keep their defaults.
Payload::Payload(chain::EncodedJob job, const context::values::Values& values)
    : id(job.id),
      job(std::move(job.job)),
      data(std::move(job.data)),
      context(values.visible()),
      hidden_context(values.hidden()),
      dispatched_at(unix_now()),
      debounce_id(std::move(job.debounce_id)),
      record(std::move(job.record)) {}

// Compares every field that `encode` writes; `record` takes no part in it.
bool Payload::operator==(const Payload& other) const {
    return version == other.version && id == other.id && job == other.job && display_name == other.display_name &&
           data == other.data && context == other.context && hidden_context == other.hidden_context &&
           dispatched_at == other.dispatched_at && group == other.group && deduplication_id == other.deduplication_id &&
           debounce_id == other.debounce_id && chain == other.chain && batch == other.batch;
}

// Absent optionals and empty maps or chains are left out, which `read` turns back into the same
// empty values. `id` and `batch` are written as strings. For example, a payload with an empty
// context and no group writes neither key.
Result<std::string> Payload::encode() const {
    json::Object object;
    object.insert_or_assign("version", version);
    object.insert_or_assign("id", id.to_string());
    object.insert_or_assign("job", job);
    if (display_name) object.insert_or_assign("display_name", *display_name);
    object.insert_or_assign("data", data);
    if (!context.empty()) object.insert_or_assign("context", context);
    if (!hidden_context.empty()) object.insert_or_assign("hidden_context", hidden_context);
    object.insert_or_assign("dispatched_at", dispatched_at);
    if (group) object.insert_or_assign("group", *group);
    if (deduplication_id) object.insert_or_assign("deduplication_id", *deduplication_id);
    if (debounce_id) object.insert_or_assign("debounce_id", *debounce_id);
    if (!chain.empty()) {
        auto written = json::to_json(chain);
        if (!written) {
            return std::unexpected(error::Error::internal(fmt::format("a job couldn't be encoded: {}", written.error())));
        }
        object.insert_or_assign("chain", std::move(*written));
    }
    if (batch) object.insert_or_assign("batch", batch->to_string());
    return json::write(json::Value(std::move(object)));
}

// Repeated keys are rejected while parsing. A shape error is placed at its position in `text`, and
// both kinds of error come back as "a queued job couldn't be read".
Result<Payload> Payload::read(std::string_view text) {
    auto value = json::parse(text, json::ParseOptions{.repeated_keys = json::RepeatedKeys::reject});
    if (!value) return std::unexpected(unreadable(value.error()));
    auto payload = read_value(*value);
    if (!payload) return std::unexpected(unreadable(json::detail::place_in_text(text, std::move(payload).error())));
    return std::move(*payload);
}

// Builds the job's locals from a context detached from the current one. It uses the given values
// when they are present and non-null, and otherwise rebuilds them from the payload's own `context`
// and `hidden_context`.
std::shared_ptr<task::Locals> Payload::job_locals(std::string_view requester, const Values& values) const {
    const auto current = context::Context::expect_current(requester);
    const auto job_context = current.detached();
    if (values && *values) {
        job_context.restore_values(**values);
    } else {
        job_context.restore_values(context::values::Values(context, hidden_context));
    }
    return job_context.installed_locals();
}

// `messaging.system` stays empty when there is no current context, no registered `QueueManager`,
// or an unknown connection. `otel.status_code` starts empty for a later error status to fill in.
trace::Span Payload::span(const AttemptInfo& info) const {
    std::optional<std::string> system;
    if (auto context = context::Context::try_current()) {
        if (auto manager = context->services().get<QueueManager>()) system = manager->messaging_system(info.connection);
    }
    const std::string text_id = id.to_string();
    return trace::span(trace::Level::info, "halvern::queue", "job",
                       {{"id", text_id},
                        {"job", job},
                        {"connection", info.connection},
                        {"queue", info.queue},
                        {"attempt", static_cast<std::uint64_t>(info.attempt)},
                        {"otel.name", job},
                        {"otel.kind", "consumer"},
                        {"otel.status_code", trace::Empty{}},
                        {"messaging.system", system ? trace::Value(*system) : trace::Value(trace::Empty{})},
                        {"messaging.operation.name", "process"},
                        {"messaging.operation.type", "process"},
                        {"messaging.destination.name", info.queue},
                        {"messaging.message.id", text_id}});
}

// Only payload format 1 is read. Any other version fails without a retry, before the job is looked
// up.
task::Task<RunResult> Payload::run(AttemptInfo info) const {
    // SEAM(batches): a payload with a batch asks `batch::is_cancelled` inside its job context; an
    // error gives `Failed` (retry possible) and a cancelled batch `BatchCancelled`.
    if (version != 1) {
        co_return early(Failed{error::Error::internal(fmt::format(
                                   "the job `{}` was queued in payload format {}, which this application can't read", job,
                                   version)),
                               false});
    }
    // `std::nullopt` makes the job's context come from the payload's own stored values.
    auto running = in_job_context("a queued job", std::nullopt, run_in_context(*this, std::move(info)));
    co_return co_await std::move(running);
}

task::Task<Result<>> Payload::finish(const RunOutcome& outcome, chain::Chain after, attempt::JobBatchRequests batch,
                                     Values values) const {
    // A deleted job counts as succeeded for the chain, so its next link is still dispatched.
    const bool succeeded = std::holds_alternative<Succeeded>(outcome) || std::holds_alternative<Deleted>(outcome);
    // SEAM(batches): with a batch, the outcome's batch status goes to `batch::job_ended` (with the
    // IDs of the links the job added after a success); its error ends `finish`.
    (void)batch;
    // A failed, released, abandoned or debounced attempt, and a success with no links left, end
    // here with success.
    if (!succeeded || after.jobs.empty()) co_return Result<>{};
    // The payload's own batch ID goes on to the next link.
    auto moving = in_job_context("a chained job", values, next_link(std::move(after), this->batch));
    co_return co_await std::move(moving);
}

task::Task<void> Payload::fail(AttemptInfo info, error::Error failure, Values values) const {
    // SEAM(batches): with a batch, `batch::job_ended` records it failed; its error is reported.
    if (!chain.catch_.empty()) {
        auto catching = in_job_context("a failed job's chain", values, chain_callbacks(chain, failure));
        co_await std::move(catching);
    }
    // With the job no longer registered, the failed hook is skipped without an error.
    auto entry = job::find_registered(job);
    if (!entry) co_return;
    auto hook = in_job_context("a failed job's hook", values, failed_hook(*this, *entry, std::move(info), std::move(failure)));
    co_await std::move(hook);
}

task::Task<void> Payload::report(error::Error error, Values values) const {
    auto reporting = in_job_context("a failed job", values, report_in_context(std::move(error), "a failed job"));
    co_await std::move(reporting);
}

// Runs a whole attempt, always numbered 1, with every step instrumented under one span. `finish`
// runs for every outcome; it does nothing unless the job succeeded or was deleted.
task::Task<Result<>> Payload::handle(Payload payload, std::string connection, std::string queue) {
    AttemptInfo info{std::move(connection), std::move(queue), 1};
    trace::Span span = payload.span(info);
    auto running = trace::instrument(span, payload.run(info));
    RunResult result = co_await std::move(running);
    auto finishing = trace::instrument(span, payload.finish(result.outcome, std::move(result.chain), std::move(result.batch),
                                                            result.values));
    Result<> finished = co_await std::move(finishing);
    // On failure the span is marked as an error, any error from `finish` is reported, the catch
    // callbacks and failed hook run, and the job's error is returned to the caller.
    if (auto* failed = std::get_if<Failed>(&result.outcome)) {
        foundation::telemetry::record_error_status(span);
        if (!finished) {
            auto reporting = trace::instrument(span, payload.report(std::move(finished).error(), result.values));
            co_await std::move(reporting);
        }
        auto failing = trace::instrument(span, payload.fail(info, failed->error, result.values));
        co_await std::move(failing);
        co_return std::unexpected(std::move(failed->error));
    }
    // An abandoned job marks the span as an error but still returns the result of `finish`.
    // Released, debounced and other outcomes return that result too.
    if (std::holds_alternative<Abandoned>(result.outcome)) foundation::telemetry::record_error_status(span);
    co_return finished;
}

}  // namespace halvern::queue::payload
