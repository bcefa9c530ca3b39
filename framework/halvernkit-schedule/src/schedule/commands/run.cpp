/*
 * Runs the `schedule:run` command, which starts the tasks due in the current minute and waits for
 * them. `Invocation` takes the due tasks at the start of the run and starts them one at a time.
 * Each task runs in a spawned `run_and_post` coroutine that places its `Report` in a shared
 * `Inbox` and wakes the loop. Tasks with `repeat_seconds` are restarted until the minute ends.
 * While any such task exists, a one-second ticker polls the cache key that `schedule:interrupt`
 * writes. A Ctrl+C trap and that key both stop new starts, and the loop then waits for the running
 * tasks. Calls must go in the order `trap`, `start`, `loop`.
 */
#include <halvern/schedule/commands.hpp>

#include <halvern/cache/repository.hpp>
#include <halvern/config/config.hpp>
#include <halvern/console/color.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/arg.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/schedule/schedule.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/time_source.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include "schedule/commands/due_run.hpp"
#include "schedule/commands/with_schedule.hpp"

#include <deque>
#include <mutex>

namespace halvern::schedule::commands {
namespace {

namespace parser = halvern::console::parser;
using detail::Report;
using halvern::task::MonotonicInstant;

// Nanoseconds in one minute, used to find how far the application clock is past the last minute
// boundary.
constexpr std::int64_t kMinuteNanos = 60'000'000'000;

// What the runs and the signal trap hand to the loop, which waits on `notify`.
struct Inbox {
    // Guards `ended` and `interrupted`, which the signal callback and the run coroutines write
    // while the loop reads them.
    std::mutex mutex;
    // (task position, report) pairs from finished runs, queued in finish order and taken one per
    // loop pass.
    std::deque<std::pair<std::size_t, Report>> ended;
    // Set only by the Ctrl+C callback; once true no task starts, though running ones are still
    // awaited.
    bool interrupted = false;
    halvern::task::Notify notify;
};

// Runs one due task and posts its report; the notify comes after the lock is released, so the
// woken loop can take the entry at once.
halvern::task::Task<void> run_and_post(std::shared_ptr<Inbox> inbox, detail::DueRun run) {
    // The position is read before `run` is moved into `run_due`.
    std::size_t position = run.position;
    auto running = detail::run_due(std::move(run));
    Report report = co_await std::move(running);
    {
        std::lock_guard lock(inbox->mutex);
        inbox->ended.emplace_back(position, std::move(report));
    }
    inbox->notify.notify_one();
}

// The interrupt key's value, read inside the untraced span; failures are logged, not returned.
halvern::task::Task<std::optional<std::optional<std::string>>> read_interrupt(std::optional<std::string> store) {
    // Looks up the store and reads the key; an error at either step becomes the `Result` error,
    // and a missing key is an empty inner optional.
    auto reading = [](std::optional<std::string> store) -> halvern::task::Task<Result<std::optional<std::string>>> {
        auto repository = task::cache_store(store);
        if (!repository) co_return std::unexpected(std::move(repository).error());
        auto getting = repository->get<std::string>(std::string(kInterruptKey));
        co_return co_await std::move(getting);
    };
    auto traced = trace::instrument(foundation::telemetry::untraced(), errors::panic::catch_(reading(std::move(store))));
    auto value = co_await std::move(traced);
    // An empty outer optional means the read failed; an empty inner optional means the key is
    // absent.
    if (value) co_return std::optional<std::optional<std::string>>(std::move(*value));
    foundation::telemetry::record_error(value.error(), [](trace::Value error) {
        trace::message(trace::Level::warn, "halvern::schedule", "The scheduler couldn't read the interrupt signal from the cache",
                       {{"error", std::move(error)}});
    });
    co_return std::nullopt;
}

// The loop of one invocation: the state of the tasks due at its start.
class Invocation {
public:
    // `running_flags_` and `next_due_` are indexed by task position across the whole schedule, not
    // only the due tasks; the ticker first fires one second after construction.
    Invocation(std::shared_ptr<const Schedule> schedule, halvern::console::Console& console, context::Context context)
        : schedule_(std::move(schedule)), console_(console), context_(std::move(context)),
          time_(context_.app().time_source()), inbox_(std::make_shared<Inbox>()),
          running_flags_(schedule_->tasks().size(), false), next_due_(schedule_->tasks().size()),
          ticker_(time_.now(), std::chrono::seconds(1)) {}

    // The callback shares `inbox_` through a `shared_ptr` and only sets a flag and wakes the loop;
    // the loop decides what to do with it.
    Result<> trap() {
        auto trapped = console_.trap_signals({halvern::console::signals::Signal::interrupt}, [inbox = inbox_] {
            {
                std::lock_guard lock(inbox->mutex);
                inbox->interrupted = true;
            }
            inbox->notify.notify_one();
        });
        if (!trapped) return std::unexpected(error::Error::make(std::move(trapped).error()));
        return {};
    }

    // Fixes the invocation's wall time and the monotonic instant of the minute's end. For example,
    // at 12:00:42.5 `into_minute` is 42.5 s, so `minute_end_` is 17.5 s from now. The double
    // modulo keeps times before the epoch right: at one second before the epoch it gives 59 s, so
    // one second is left.
    void start(bool silent_when_idle) {
        now_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(context_.app().clock().now());
        std::int64_t nanos = now_.time_since_epoch().count();
        std::int64_t into_minute = ((nanos % kMinuteNanos) + kMinuteNanos) % kMinuteNanos;
        minute_end_ = time_.now() + std::chrono::duration_cast<MonotonicInstant::duration>(
                                        std::chrono::nanoseconds(kMinuteNanos - into_minute));
        const config::Config& config = *context_.config();
        for (std::size_t position = 0; position < schedule_->tasks().size(); ++position) {
            const task::Task& task = schedule_->tasks()[position];
            // Whether a task is due is decided once, at `now_`; a task not due at the start never
            // joins this run.
            if (!task.is_due(now_, config)) continue;
            eligible_.push_back(position);
            if (task.repeat_seconds()) has_repeats_ = true;
        }
        if (eligible_.empty() && !silent_when_idle) console_.info("No scheduled tasks are due.");
        // The runner and the captured flag are read once and passed to every `DueRun`.
        runner_ = halvern::console::runner();
        in_process_ = console_.is_captured();
    }

    // Each pass handles at most one event and goes round again, so the stop test is always made on
    // fresh state.
    halvern::task::Task<Result<halvern::console::ExitCode>> loop() {
        for (;;) {
            const MonotonicInstant loop_now = time_.now();
            const bool stop = stop_starting(loop_now);
            // The loop ends only when starting has stopped and no run is left; a stored console
            // write error takes precedence over the failure exit code 1.
            if (stop && running_ == 0) {
                if (stored_error_) co_return std::unexpected(std::move(*stored_error_));
                co_return any_failure_ ? 1 : 0;
            }
            // Finished runs are taken before new ones start, so a cleared `holder_` or a freed
            // running flag applies at once.
            if (auto ended = take_ended()) {
                ended_run(ended->first, std::move(ended->second));
                continue;
            }
            // While a run-alone task holds the invocation, nothing else starts.
            if (!stop && !holder_) {
                if (auto candidate = next_candidate(loop_now)) {
                    start_task(*candidate);
                    continue;
                }
            }
            // The ticker matters only while repeating tasks keep the run open past the first pass.
            const bool ticking = has_repeats_ && !stop;
            if (ticking && ticker_.is_due(loop_now)) {
                ticker_.take(loop_now);
                co_await check_interrupt();
                continue;
            }
            std::optional<MonotonicInstant> deadline;
            if (ticking) deadline = ticker_.deadline();
            // Once every due task has started, the loop sleeps until the earliest repeat time or
            // the minute's end, whichever comes first. If the ticker is due sooner, its deadline
            // wins.
            if (!stop && !holder_ && started_ == eligible_.size()) {
                MonotonicInstant wake = minute_end_;
                for (const auto& due : next_due_) {
                    if (due && *due < wake) wake = *due;
                }
                if (!deadline || wake < *deadline) deadline = wake;
            }
            if (deadline) {
                auto sleeping = time_.sleep_until(*deadline);
                // A notify wins the race when a run ends or Ctrl+C arrives, so these never wait
                // for the timer.
                auto woken = halvern::task::race(inbox_->notify.notified(), std::move(sleeping));
                (void)co_await std::move(woken);
            } else {
                // With no deadline, only a run ending or a signal can wake the loop, for example
                // while a run-alone task holds it.
                co_await inbox_->notify.notified();
            }
        }
    }

private:
    bool interrupted() {
        std::lock_guard lock(inbox_->mutex);
        return inbox_->interrupted;
    }

    // Ctrl+C or a stored error stops starts even in the first pass. Otherwise every due task
    // starts once. After that, repetition continues only while there are repeating tasks and the
    // minute hasn't ended. The cache interrupt stops only this repetition phase.
    bool stop_starting(MonotonicInstant loop_now) {
        if (interrupted() || stored_error_) return true;
        if (started_ < eligible_.size()) return false;
        if (!has_repeats_ || loop_now >= minute_end_) return true;
        return interrupted_by_signal_;
    }

    std::optional<std::pair<std::size_t, Report>> take_ended() {
        std::lock_guard lock(inbox_->mutex);
        if (inbox_->ended.empty()) return std::nullopt;
        auto ended = std::move(inbox_->ended.front());
        inbox_->ended.pop_front();
        return ended;
    }

    // (index in eligible, task position) of the next task to start, or none.
    std::optional<std::pair<std::size_t, std::size_t>> next_candidate(MonotonicInstant loop_now) {
        // The first pass starts tasks in schedule order, one per call.
        if (started_ < eligible_.size()) return std::pair(started_, eligible_[started_]);
        // After the first pass the search is round-robin from `rotation_`. With three due tasks
        // and `rotation_` 2 it checks indices 2, 0, 1.
        for (std::size_t step = 0; step < eligible_.size(); ++step) {
            std::size_t index = (rotation_ + step) % eligible_.size();
            const auto& due = next_due_[eligible_[index]];
            if (due && *due <= loop_now) return std::pair(index, eligible_[index]);
        }
        // When nothing is due, the search restarts from the first due task next time.
        rotation_ = 0;
        return std::nullopt;
    }

    void start_task(std::pair<std::size_t, std::size_t> candidate) {
        const MonotonicInstant at = time_.now();
        // A Ctrl+C that arrives between choosing the candidate and starting it drops the start.
        if (interrupted()) return;
        if (started_ < eligible_.size()) {
            ++started_;
        } else {
            // A repetition chosen after the minute's end is not started.
            if (at >= minute_end_) return;
            // Moving the rotation past the started task gives the other due tasks the next turn.
            rotation_ = (candidate.first + 1) % eligible_.size();
        }
        const std::size_t position = candidate.second;
        const task::Task& task = schedule_->tasks()[position];
        // Repetitions follow the actual starts, so one that is still running drops the next.
        if (auto seconds = task.repeat_seconds()) {
            next_due_[position] = at + std::chrono::seconds(*seconds);
        } else {
            next_due_[position].reset();
        }
        // `started_` and `next_due_` have already advanced, so a task still running gives up this
        // start instead of running twice.
        if (running_flags_[position]) return;
        running_flags_[position] = true;
        // The position is recorded so that no other start happens until this run ends.
        if (task.is_run_alone()) holder_ = position;
        ++running_;
        // Each run gets `now_`, the invocation's start time, even when it is a repetition started
        // later in the minute.
        halvern::task::spawn(run_and_post(inbox_, detail::DueRun{schedule_, position, now_, runner_, context_, in_process_}));
    }

    // Frees the task's slot and releases a run-alone hold before printing the outcome.
    void ended_run(std::size_t position, Report report) {
        running_flags_[position] = false;
        --running_;
        if (holder_ == position) holder_.reset();
        if (report.failure) any_failure_ = true;
        // An errored run is reported through the current context and printed as failed without a
        // duration.
        if (report.kind == Report::Kind::errored) {
            (void)context::Context::expect_current("scheduled execution failure").report_marked(*report.error);
            print_failed(report.name, std::nullopt, fmt::format("{}", *report.error));
        } else if (report.kind == Report::Kind::finished) {
            console_.success(fmt::format("{}  {}", report.name,
                                         console_.muted(halvern::console::theme::format_duration(*report.duration))));
        } else if (report.kind == Report::Kind::failed) {
            print_failed(report.name, report.duration, report.error_text);
        }
        // Only the first console write error is kept; storing it makes `stop_starting` true, so
        // the run winds down and returns it.
        if (auto failure = console_.take_write_error(); failure && !stored_error_) {
            stored_error_ = error::Error::make(std::move(*failure));
        }
    }

    void print_failed(const std::string& name, std::optional<std::chrono::nanoseconds> duration,
                      const std::optional<std::string>& error_text) {
        std::string line = fmt::format("{} failed", name);
        if (duration) line += "  " + console_.muted(halvern::console::theme::format_duration(*duration));
        // Styles are stripped from the error text, so its own styling doesn't mix with the error
        // line's.
        if (error_text) line += "\n" + halvern::console::color::strip_styles(*error_text);
        console_.error(line);
    }

    // The first successful read becomes the baseline, even when the key is absent. Later, only a
    // present value that differs from the baseline counts as an interrupt. For example, an empty
    // baseline followed by a written UUID stops the run. A failed read leaves the baseline unset,
    // so the next successful read sets it.
    halvern::task::Task<void> check_interrupt() {
        auto reading = read_interrupt(schedule_->cache_store_name());
        auto value = co_await std::move(reading);
        if (!value) co_return;
        if (!baseline_) {
            baseline_ = std::move(*value);
        } else if (*value && *value != *baseline_) {
            interrupted_by_signal_ = true;
        }
    }

    std::shared_ptr<const Schedule> schedule_;
    halvern::console::Console& console_;
    context::Context context_;
    halvern::task::TimeSource& time_;
    std::shared_ptr<Inbox> inbox_;
    // Wall-clock start of the invocation; it decides which tasks are due and is given to every
    // run.
    clock::Instant now_{};
    MonotonicInstant minute_end_{};
    // Positions of the tasks due at `now_`, in schedule order.
    std::vector<std::size_t> eligible_;
    bool has_repeats_ = false;
    std::shared_ptr<const halvern::console::Runner> runner_;
    bool in_process_ = false;
    // True while a run of that task position is in flight.
    std::vector<bool> running_flags_;
    // Monotonic time of a repeating task's next start; empty for tasks that don't repeat or
    // haven't started.
    std::vector<std::optional<MonotonicInstant>> next_due_;
    // How many of `eligible_` have had their first start; the first pass lasts until it reaches
    // `eligible_.size()`.
    std::size_t started_ = 0;
    std::size_t rotation_ = 0;
    std::size_t running_ = 0;
    // Position of the running run-alone task, if any.
    std::optional<std::size_t> holder_;
    // The interrupt key's value at the first successful poll; empty until that poll.
    std::optional<std::optional<std::string>> baseline_;
    bool interrupted_by_signal_ = false;
    bool any_failure_ = false;
    std::optional<error::Error> stored_error_;
    halvern::task::Ticker ticker_;
};

}  // namespace

parser::Command Run::definition() {
    return std::move(parser::Command("schedule:run")
                         .about("Run due scheduled tasks")
                         .arg(parser::Arg("silent_when_idle")
                                  .long_name("silent-when-idle")
                                  .action(parser::ArgAction::set_true)
                                  .help("Say nothing when no task is due, as `schedule:work` runs it every minute")));
}

std::expected<Run, parser::ParseError> Run::from_matches(const parser::Matches& matches) {
    return Run{.silent_when_idle = matches.get_flag("silent_when_idle")};
}

halvern::task::Task<Result<halvern::console::ExitCode>> Run::handle(halvern::console::Console& console) const {
    return detail::run_with_schedule(*this, console, "halvern::schedule::commands::Run");
}

// The trap goes first so that a Ctrl+C during `start` is seen; `context` is kept by value for the
// spawned runs.
halvern::task::Task<Result<halvern::console::ExitCode>> Run::run(std::shared_ptr<const Schedule> schedule,
                                                                 halvern::console::Console& console) const {
    context::Context context = context::Context::expect_current("the `schedule:run` command");
    Invocation invocation(std::move(schedule), console, context);
    if (auto trapped = invocation.trap(); !trapped) co_return std::unexpected(std::move(trapped).error());
    invocation.start(silent_when_idle);
    auto looping = invocation.loop();
    co_return co_await std::move(looping);
}

}  // namespace halvern::schedule::commands
