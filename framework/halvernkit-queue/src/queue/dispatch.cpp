/*
 * Turns a dispatch request into a queued job. `detail::dispatch` picks the connection and queue,
 * resolves any delay and builds the payload from the job and the current context values.
 * `push_encoded` passes the push to `after_commit`, and `push_work` runs debounce preparation
 * before it either records the job on an active fake or pushes it through the queue manager. The
 * id handed back is the payload's, read before the payload is moved.
 */
#include <halvern/queue/dispatch.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/queue/debounce.hpp>
#include <halvern/queue/delay.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/queue/payload.hpp>

#include <mutex>

namespace halvern::queue {

// Converts an instant into the time left until it; an instant that is now or already past gives
// zero, so the job is due at once.
std::chrono::nanoseconds Delay::resolve() const noexcept {
    if (const auto* span = std::get_if<std::chrono::nanoseconds>(&value_)) return *span;
    const clock::Instant now = clock::timestamp_now();
    const clock::Instant moment = std::get<clock::Instant>(value_);
    return moment > now ? moment - now : std::chrono::nanoseconds::zero();
}

}  // namespace halvern::queue

namespace halvern::queue::dispatch {

namespace {

task::Task<Result<>> push_work(std::shared_ptr<QueueManager> manager, payload::Payload payload, std::string connection,
                               std::string queue, std::optional<std::chrono::nanoseconds> delay) {
    // A debounced job is recorded as its burst's latest dispatch before anything stores it.
    auto preparing = debounce::prepare(payload, delay);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    const std::chrono::nanoseconds wait = prepared->delay;
    // When an active fake takes this job, it records the job with the resolved wait and nothing is
    // pushed; the fake's mutex guards its recording list.
    if (auto fake = manager->fakes().current()) {
        std::lock_guard lock(fake->mutex);
        if (fake->recording.takes(payload.job)) {
            fake->recording.dispatched.push_back(fake::Dispatched{payload, connection, queue, wait});
            co_return Result<>{};
        }
    }
    auto sync = manager->is_sync(connection);
    if (!sync) co_return std::unexpected(std::move(sync).error());
    // On a sync connection the debounce id is cleared from the payload before the push.
    if (*sync) payload.debounce_id.reset();
    auto pushing = manager->push(std::move(connection), std::move(queue), payload, wait);
    auto pushed = co_await std::move(pushing);
    // A failed push removes the latest marker if it still names this payload, so the burst isn't
    // left pointing at a job that was never stored.
    if (!pushed && prepared->latest) {
        auto forgetting = debounce::forget_if_current(std::move(*prepared->latest));
        co_await std::move(forgetting);
    }
    co_return pushed;
}

}  // namespace

task::Task<Result<>> push_encoded(std::shared_ptr<QueueManager> manager, payload::Payload payload, std::string connection,
                                  std::string queue, std::optional<std::chrono::nanoseconds> delay) {
    return after_commit(push_work(std::move(manager), std::move(payload), std::move(connection), std::move(queue), delay));
}

namespace detail {

task::Task<Result<job::JobId>> dispatch(DispatchRequest request) {
    const auto context = context::Context::current_for("halvern::queue::dispatch()", request.location);
    std::shared_ptr<QueueManager> manager = QueueManager::from_services(context.services());
    std::optional<std::string> queue = std::move(request.queue);
    // An explicit queue wins over the request's default queue; the manager then resolves the
    // connection and queue pair.
    if (!queue && request.default_queue) queue = std::string(*request.default_queue);
    auto destination = manager->destination(std::move(request.connection), std::move(queue));
    if (!destination) co_return std::unexpected(std::move(destination).error());
    std::optional<std::chrono::nanoseconds> delay;
    if (request.delay) delay = request.delay->resolve();
    // The job's own error is reported only after the destination has been resolved.
    if (!request.job) co_return std::unexpected(std::move(request.job).error());
    payload::Payload payload(std::move(*request.job), *context.values());
    payload.group = std::move(request.group);
    payload.deduplication_id = std::move(request.deduplication_id);
    payload.display_name = std::move(request.display_name);
    // The id is read here because the payload is moved into the push.
    const job::JobId id = payload.id;
    auto pushing = push_encoded(std::move(manager), std::move(payload), std::move(destination->first),
                                std::move(destination->second), delay);
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return std::unexpected(std::move(pushed).error());
    co_return id;
}

}  // namespace detail

}  // namespace halvern::queue::dispatch
