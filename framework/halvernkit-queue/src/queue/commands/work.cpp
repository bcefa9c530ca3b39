/*
 * Implements `queue:work`, which parses its options, builds a worker for the connection and runs a
 * `Loop` until one of its stop conditions holds. Each pass checks control signals, reserves at
 * most one job and spawns that job as its own task. When nothing can be reserved, the loop waits
 * for a job's end, an interrupt or a timer. The `LoopEvents` object is shared by the loop, every
 * job task, the console's trap and the shutdown listener. All of them report through its version
 * counter, so a wait started after an event still returns at once. Reservation errors are retried
 * with a doubling backoff. Running jobs are drained before the command returns.
 */
#include <halvern/queue/commands/work.hpp>

#include "queue/waits.hpp"

#include <halvern/console/console.hpp>
#include <halvern/console/sanitize.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/queue/commands/control.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/ticks/ticks.hpp>
#include <halvern/task/watch.hpp>
#include <halvern/trace/instrument.hpp>

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>

namespace halvern::queue::commands {

namespace parser = halvern::console::parser;
using halvern::console::Console;

namespace {

// Upper bound for the integer options. Because each range starts at 0, `count_of` can cast the
// values to unsigned without loss.
constexpr std::int64_t kLargestCount = std::numeric_limits<std::int64_t>::max();
constexpr std::chrono::seconds kLongestBackoff{60};
constexpr std::chrono::seconds kShortestBackoff{1};

std::chrono::nanoseconds seconds_span(std::uint64_t seconds) noexcept {
    constexpr auto kMostSeconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                 std::chrono::nanoseconds::max()).count());
    // The `--sleep` and `--max-time` options allow up to `int64` max seconds, which would overflow
    // as nanoseconds. Anything from about 9.2e9 seconds upward is clamped instead.
    if (seconds >= kMostSeconds) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// What wakes the loop: the interrupt (Ctrl+C, or a service manager's SIGTERM) and the ends of
// job tasks, each counted on one watch so that a wait never misses one.
struct LoopEvents {
    // Every event increments this version. A waiter records the version before it checks state and
    // then waits for a change from that value, so an event arriving in between has already moved
    // the version on.
    task::Watch<std::uint64_t> wake{0};
    std::atomic<bool> interrupted{false};
    std::mutex mutex;
    std::deque<Result<worker::Processed>> ended;

    void bump() { wake.set(wake.get() + 1); }
    void interrupt() {
        // Set before the bump, so a waiter woken by the bump already sees the flag.
        interrupted.store(true);
        bump();
    }
    void job_ended(Result<worker::Processed> end) {
        {
            std::lock_guard lock(mutex);
            // Queued under the lock. The bump happens after the lock is released, so a waiter
            // woken by it finds this end in the queue.
            ended.push_back(std::move(end));
        }
        bump();
    }
    std::deque<Result<worker::Processed>> take_ended() {
        std::lock_guard lock(mutex);
        // Takes every pending end at once and leaves the queue empty.
        return std::exchange(ended, {});
    }
    bool has_ended() {
        std::lock_guard lock(mutex);
        return !ended.empty();
    }
};

task::Task<void> wait_for_shutdown(task::Task<void> armed, std::shared_ptr<LoopEvents> events) {
    // Resolves when the process is asked to shut down. `Work::run` aborts this task once the loop
    // has returned.
    co_await std::move(armed);
    events->interrupt();
}

// One job's task: its end, a panic included, goes to the loop's events.
task::Task<void> run_job_task(std::shared_ptr<const worker::Worker> worker, std::unique_ptr<driver::ReservedJob> job,
                              std::shared_ptr<LoopEvents> events) {
    // A panic is turned into an error result, so the end is still queued. Without it, `running_`
    // would never drop and `drain` would wait forever.
    auto processing = errors::panic::catch_(worker::Worker::process(std::move(worker), std::move(job)));
    Result<worker::Processed> end = co_await std::move(processing);
    events->job_ended(std::move(end));
}

// Discards the version that `changed()` yields, so only the wake itself takes part in the race.
task::Task<void> ignore_value(task::Task<std::uint64_t> task) { (void)co_await std::move(task); }

class Loop {
public:
    Loop(const Work& options, Console& console, std::shared_ptr<const worker::Worker> worker, std::vector<std::string> queues)
        : options_(options), console_(console), worker_(std::move(worker)), queues_(std::move(queues)) {}

    // Public so that `Work::run` can give it to the signal handlers before `run` starts.
    std::shared_ptr<LoopEvents> events = std::make_shared<LoopEvents>();

    task::Task<Result<halvern::console::ExitCode>> run() {
        const auto idle = seconds_span(options_.sleep);
        std::optional<waits::Clock::time_point> deadline;
        if (options_.max_time) deadline = waits::after(waits::now(), seconds_span(*options_.max_time));
        // Control signals are set up once for this connection and queue list, and every pass of
        // the loop reuses them.
        auto making = trace::instrument(foundation::telemetry::untraced(),
                                        control::Signals::make(worker_->connection(), queues_));
        control::Signals signals = co_await std::move(making);
        std::optional<std::chrono::nanoseconds> backoff;
        while (true) {
            // Read before the checks below, so anything that happens after this point wakes the
            // next wait.
            const std::uint64_t seen = events->wake.version();
            if (events->interrupted.load()) break;
            // `--max-jobs` counts reservations rather than finished jobs; `--max-jobs 0` stops
            // before taking any job.
            if (options_.max_jobs && taken_ >= *options_.max_jobs) break;
            if (deadline && waits::now() >= *deadline) break;
            // At the concurrency limit, only a job's end or an interrupt can free a slot, so this
            // wait has no timer.
            if (running_ >= options_.concurrency) {
                auto waiting = wait(seen, std::nullopt);
                co_await std::move(waiting);
                continue;
            }
            auto checking = trace::instrument(foundation::telemetry::untraced(), signals.check(console_));
            control::Signals::Answer answer = co_await std::move(checking);
            if (std::holds_alternative<control::Signals::RestartRequested>(answer)) {
                console_.info("Restart signal received.");
                break;
            }
            auto& open = std::get<std::vector<std::string>>(answer);
            // An empty pointer means nothing was reserved. When every queue is paused, it takes
            // the same idle path as an empty queue.
            Result<std::unique_ptr<driver::ReservedJob>> reserved = std::unique_ptr<driver::ReservedJob>();
            if (!open.empty()) {
                // The reservation runs to its end even when an interrupt comes meanwhile: a claim
                // cut after its update would count an attempt of a job that never ran.
                auto reserving = trace::instrument(foundation::telemetry::untraced(), worker_->reserve(std::move(open)));
                reserved = co_await std::move(reserving);
            }
            if (reserved && *reserved) {
                // Counted at reservation, so the `--max-jobs` limit covers jobs that are still
                // running.
                ++taken_;
                backoff.reset();
                ++running_;
                // The task is not awaited; its end comes back through `events` and is counted in
                // `collect`.
                task::spawn(run_job_task(worker_, std::move(*reserved), events));
                continue;
            }
            if (reserved) {
                // While jobs are still running, the wait has no timer: the loop wakes on a job's
                // end and tries to reserve again.
                if (options_.stop_when_empty && running_ == 0) break;
                backoff.reset();
                std::optional<std::chrono::nanoseconds> timer;
                if (!options_.stop_when_empty) timer = idle;
                auto waiting = wait(seen, timer);
                co_await std::move(waiting);
                continue;
            }
            // With `--stop-when-empty`, a reservation error ends the command with that error once
            // running jobs have finished.
            if (options_.stop_when_empty) {
                auto draining = drain();
                co_await std::move(draining);
                co_return std::unexpected(std::move(reserved).error());
            }
            // The first failure waits for `max(idle, 1s)`, and each further failure doubles that
            // through `next_backoff`. With `--sleep 3` the waits are 3, 6, 12, 24 and 48 seconds,
            // then 60 seconds from then on.
            backoff = backoff ? next_backoff(*backoff) : std::max<std::chrono::nanoseconds>(idle, kShortestBackoff);
            console_.error(fmt::format("couldn't reserve a job, trying again in {}: {}",
                                       halvern::console::theme::format_duration(*backoff),
                                       halvern::console::sanitize(reserved.error().to_string())));
            context::Context::expect_current("queue:work").report_marked(reserved.error());
            // An interrupt or a job's end cuts this wait short. The backoff is kept until a later
            // reservation succeeds or finds nothing.
            auto waiting = wait(seen, backoff);
            co_await std::move(waiting);
        }
        if (running_ == 1) {
            console_.info("Waiting for 1 running job to finish.");
        } else if (running_ > 1) {
            console_.info(fmt::format("Waiting for {} running jobs to finish.", running_));
        }
        // Reached on every stop condition, a restart signal included; the exit code is 0 once all
        // jobs have ended.
        auto draining = drain();
        co_await std::move(draining);
        co_return 0;
    }

private:
    void collect() {
        for (Result<worker::Processed>& end : events->take_ended()) {
            // Each queued end stands for exactly one spawned job, so `running_` drops by one per
            // end.
            --running_;
            report_end(console_, end);
        }
    }

    // Waits for the interrupt, a job's end or the timer, seen in that order.
    task::Task<void> wait(std::uint64_t seen, std::optional<std::chrono::nanoseconds> timer) {
        // If an interrupt or job ends are already pending, the loop doesn't wait, so the caller
        // still checks state at once.
        if (!events->interrupted.load() && !events->has_ended()) {
            if (timer) {
                auto racing = task::race(ignore_value(events->wake.changed(seen)), waits::sleep_for(*timer));
                (void)co_await std::move(racing);
            } else {
                auto changing = events->wake.changed(seen);
                (void)co_await std::move(changing);
            }
        }
        // Runs whether the wait ended by a wake, by the timer or was skipped.
        collect();
    }

    task::Task<void> drain() {
        // Interrupts don't end this loop; a second Ctrl+C only bumps the version, and the loop
        // goes on waiting for jobs to end.
        while (running_ > 0) {
            const std::uint64_t seen = events->wake.version();
            if (!events->has_ended()) {
                auto changing = events->wake.changed(seen);
                (void)co_await std::move(changing);
            }
            collect();
        }
    }

    // A reference to the `Work` that `Work::run` passes as `*this`, which outlives the loop.
    const Work& options_;
    Console& console_;
    std::shared_ptr<const worker::Worker> worker_;
    std::vector<std::string> queues_;
    // Reservations made so far, compared against `--max-jobs`.
    std::uint64_t taken_ = 0;
    // Jobs spawned whose ends haven't yet been collected.
    std::size_t running_ = 0;
};

std::optional<std::uint64_t> count_of(const parser::Matches& matches, std::string_view id) {
    auto value = matches.get_integer(id);
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds previous) noexcept {
    // The check is made against half the cap, so doubling never passes 60 seconds and never
    // overflows: 40 seconds goes to 60, not 80.
    if (previous >= kLongestBackoff / 2) return kLongestBackoff;
    return previous * 2;
}

void print_processed(Console& console, const worker::Processed& processed) {
    // In quiet mode, job results are not printed at all.
    if (console.is_quiet()) return;
    const std::string_view name = halvern::console::theme::short_type_name(processed.name);
    const std::string time = console.muted(halvern::console::theme::format_duration(processed.elapsed));
    // A success line shows only the name and duration; other outcomes put their outcome word
    // between the two.
    std::string line = processed.outcome == worker::Outcome::succeeded
                           ? fmt::format("{}  {}", name, time)
                           : fmt::format("{} {}  {}", name, worker::outcome_word(processed.outcome), time);
    if (processed.error) line += "\n" + halvern::console::sanitize(*processed.error);
    switch (processed.outcome) {
        case worker::Outcome::succeeded: console.success(line); break;
        case worker::Outcome::retrying: console.warning(line); break;
        case worker::Outcome::failed: console.error(line); break;
        // Any outcome other than success, retrying or failure is shown at info level.
        default: console.info(line); break;
    }
}

void report_end(Console& console, const Result<worker::Processed>& end) {
    if (end) {
        print_processed(console, *end);
        return;
    }
    // The job couldn't be settled; the error is both printed and reported to the current context.
    console.error(fmt::format("a job couldn't be settled: {}", halvern::console::sanitize(end.error().to_string())));
    context::Context::expect_current("queue:work").report_marked(end.error());
}

parser::Command Work::definition() {
    return std::move(
        parser::Command("queue:work")
            .about("Process jobs on the queue")
            .arg(parser::Arg("connection").value_name("CONNECTION").help("The queue connection to work"))
            .arg(parser::Arg("queue")
                     .long_name("queue")
                     .value_name("QUEUES")
                     .action(parser::ArgAction::append)
                     .help("The queues to work, in priority order, as `high,default`, instead of the connection's"))
            .arg(parser::Arg("concurrency")
                     .long_name("concurrency")
                     .value_name("COUNT")
                     .integer(parser::IntegerRange{1, 65535})
                     .default_value("1")
                     .help("How many jobs to run at the same time"))
            .arg(parser::Arg("sleep")
                     .long_name("sleep")
                     .value_name("SECONDS")
                     .integer(parser::IntegerRange{0, kLargestCount})
                     .default_value("3")
                     .help("How many seconds to wait before checking again when no job is available"))
            .arg(parser::Arg("max_jobs")
                     .long_name("max-jobs")
                     .value_name("COUNT")
                     .integer(parser::IntegerRange{0, kLargestCount})
                     .help("Stop after taking this many jobs, once they finish"))
            .arg(parser::Arg("max_time")
                     .long_name("max-time")
                     .value_name("SECONDS")
                     .integer(parser::IntegerRange{0, kLargestCount})
                     .help("Stop after this many seconds, once running jobs finish"))
            .arg(parser::flag("stop_when_empty").long_name("stop-when-empty").help("Stop once no job is available")));
}

std::expected<Work, parser::ParseError> Work::from_matches(const parser::Matches& matches) {
    Work work;
    work.connection = matches.get_one("connection");
    // `--queue` may be repeated, and each value is split on commas with empty pieces dropped. For
    // example, `--queue high,,default --queue low` gives `high`, `default` and `low`.
    for (const std::string& value : matches.get_many("queue")) {
        for (std::size_t from = 0; from <= value.size();) {
            std::size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            if (comma > from) work.queue.push_back(value.substr(from, comma - from));
            from = comma + 1;
        }
    }
    // The fallbacks here repeat the option defaults, 1 for concurrency and 3 for sleep.
    work.concurrency = static_cast<std::uint16_t>(matches.get_integer("concurrency").value_or(1));
    work.sleep = count_of(matches, "sleep").value_or(3);
    work.max_jobs = count_of(matches, "max_jobs");
    work.max_time = count_of(matches, "max_time");
    work.stop_when_empty = matches.get_flag("stop_when_empty");
    return work;
}

task::Task<Result<halvern::console::ExitCode>> Work::handle(Console& console) const {
    auto injecting = container::inject<QueueManager>("halvern::queue::commands::Work");
    auto manager = co_await std::move(injecting);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto running = run(std::move(*manager), console);
    co_return co_await std::move(running);
}

task::Task<Result<halvern::console::ExitCode>> Work::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    // Returns the connection name together with its default queue; no queue override is passed.
    auto destination = manager->destination(connection, std::nullopt);
    if (!destination) co_return std::unexpected(std::move(destination).error());
    auto making = worker::Worker::make(manager, destination->first);
    auto worker = co_await std::move(making);
    if (!worker) co_return std::unexpected(std::move(worker).error());
    // The connection's own default queue is used only when `--queue` gave no names.
    std::vector<std::string> queues = queue.empty() ? std::vector<std::string>{destination->second} : queue;
    Loop loop(*this, console, std::move(*worker), queues);
    // Ctrl+C through the console's trap; with the process's own streams also SIGTERM, which a
    // service manager stops its services with. Both are armed before the announcement.
    auto trapped = console.trap_signals({halvern::console::signals::Signal::interrupt},
                                        [events = loop.events] { events->interrupt(); });
    // If the interrupt can't be trapped, the command fails before anything is announced or
    // processed.
    if (!trapped) co_return std::unexpected(error::Error::make(std::move(trapped).error()));
    task::JoinHandle<void> shutdown;
    // A captured console gets no process shutdown listener and no ticks, so only the console's
    // trap can interrupt the loop.
    if (!console.is_captured()) {
        // Listening from here on: a request that comes before the task runs is kept for it.
        auto armed = halvern::console::signals::armed_shutdown_signal();
        shutdown = task::spawn(wait_for_shutdown(std::move(armed), loop.events));
        task::ticks::Ticks::start(context::Context::expect_current("queue:work"),
                                  task::ticks::Worker{destination->first, queues});
    }
    std::vector<std::string> shown;
    for (const std::string& name : queues) shown.push_back(fmt::format("`{}:{}`", destination->first, name));
    console.info(fmt::format("Processing jobs from {}. Press Ctrl+C to stop.", fmt::join(shown, ", ")));
    auto looping = loop.run();
    auto ended = co_await std::move(looping);
    // The shutdown listener is stopped once the loop has returned, whatever its result.
    shutdown.abort();
    co_return ended;
}

}  // namespace halvern::queue::commands
