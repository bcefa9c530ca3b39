/*
 * Runs the `schedule:work` command, which starts `schedule:run` in a child process at each minute
 * boundary of the application clock. `Worker` sleeps until the next boundary and starts a child
 * only when the minute number has changed. It collects each child's exit, or wait error, through a
 * shared `WorkInbox`. A spawned shutdown watcher sets `stopping`, which ends the loop; the worker
 * then waits until every started child has ended. While the process fake is active, a start is
 * recorded and its result code is posted in place of spawning a process.
 */
#include <halvern/schedule/commands.hpp>

#include <halvern/config/config.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/error.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/console/signals.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/process/child.hpp>
#include <halvern/schedule/process_fake.hpp>
#include <halvern/task/notify.hpp>
#include <halvern/task/race.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/time_source.hpp>

#include <fmt/format.h>

#include <deque>
#include <mutex>

namespace halvern::schedule::commands {
namespace {

namespace parser = halvern::console::parser;
using halvern::task::MonotonicInstant;

// Nanoseconds in one minute, used for boundary arithmetic on the application clock.
constexpr std::int64_t kWorkMinuteNanos = 60'000'000'000;

// What the children's waiters and the shutdown hand to the loop.
struct WorkInbox {
    std::mutex mutex;
    // One entry per ended child: its exit status, or the error from waiting on it.
    std::deque<std::expected<process::ExitStatus, std::error_code>> ended;
    // Set once the shutdown task completes; the loop stops starting children after that.
    bool stopping = false;
    halvern::task::Notify notify;
};

// Turns the shutdown task's completion into the `stopping` flag and wakes the loop.
halvern::task::Task<void> wait_for_shutdown(std::shared_ptr<WorkInbox> inbox, halvern::task::Task<void> shutdown) {
    co_await std::move(shutdown);
    {
        std::lock_guard lock(inbox->mutex);
        inbox->stopping = true;
    }
    inbox->notify.notify_one();
}

// Owns the child: dropped before it ends (the command ending early), it kills and reaps it.
halvern::task::Task<void> wait_for_child(std::shared_ptr<WorkInbox> inbox, process::Child child) {
    auto waiting = child.wait();
    auto status = co_await std::move(waiting);
    {
        std::lock_guard lock(inbox->mutex);
        inbox->ended.push_back(std::move(status));
    }
    inbox->notify.notify_one();
}

// The fake's result code is posted as if a child had exited with that code, so `running_` is
// balanced the same way.
halvern::task::Task<void> post_ended(std::shared_ptr<WorkInbox> inbox, int code) {
    {
        std::lock_guard lock(inbox->mutex);
        inbox->ended.push_back(process::ExitStatus{code, std::nullopt});
    }
    inbox->notify.notify_one();
    co_return;
}

// The time until the application clock's next minute boundary.
std::chrono::nanoseconds left_in_minute(const context::Context& context) {
    std::int64_t nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(context.app().clock().now())
                             .time_since_epoch()
                             .count();
    return std::chrono::nanoseconds(kWorkMinuteNanos - ((nanos % kWorkMinuteNanos) + kWorkMinuteNanos) % kWorkMinuteNanos);
}

// Floor division keeps minutes before the epoch in order: second -1 is minute -1, and second 59 is
// minute 0.
std::int64_t minute_number(const context::Context& context) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(context.app().clock().now()).time_since_epoch().count();
    return seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
}

class Worker {
public:
    Worker(halvern::console::Console& console, context::Context context)
        : console_(console), context_(std::move(context)), time_(context_.app().time_source()),
          inbox_(std::make_shared<WorkInbox>()) {}

    // Aborting the waiters kills and reaps the children still running.
    ~Worker() {
        for (auto& waiter : waiters_) waiter.abort();
    }

    halvern::task::Task<Result<halvern::console::ExitCode>> run(halvern::task::Task<void> shutdown) {
        // The watcher is spawned before the loop, so a shutdown that fires at any point sets
        // `stopping`.
        shutdown_ = halvern::task::spawn(wait_for_shutdown(inbox_, std::move(shutdown)));
        console_.info("Running scheduled tasks every minute. Press Ctrl+C to stop.");
        // No child starts at once, nor for the minute the command started in.
        std::int64_t last_minute = minute_number(context_);
        // The first wake is at the coming minute boundary.
        MonotonicInstant deadline = time_.now() + std::chrono::duration_cast<MonotonicInstant::duration>(left_in_minute(context_));
        while (!stopping()) {
            auto sleeping = time_.sleep_until(deadline);
            auto woken = halvern::task::race(inbox_->notify.notified(), std::move(sleeping));
            (void)co_await std::move(woken);
            // Every ended child is taken at each wake. Wait errors are printed but don't end the
            // command, and exit statuses aren't inspected.
            while (auto ended = take_ended()) {
                if (!*ended) console_.error(fmt::format("failed to wait for the scheduler process: {}", ended->error().message()));
            }
            if (stopping()) break;
            // Woken early by the inbox, the loop keeps the same deadline.
            if (time_.now() < deadline) continue;
            // A timer that fires a little early finds the same minute and only re-arms.
            std::int64_t minute = minute_number(context_);
            if (minute != last_minute) {
                auto started = start_child();
                // A failed start ends the command; the destructor then aborts the waiters of
                // children still running.
                if (!started) co_return std::unexpected(std::move(started).error());
                last_minute = minute;
            }
            // The next deadline is measured from now, so drift from a late wake doesn't build up.
            deadline = time_.now() + std::chrono::duration_cast<MonotonicInstant::duration>(left_in_minute(context_));
        }
        // The watcher is no longer needed once stopping is known.
        shutdown_.abort();
        // In the drain phase a wait error ends the command with that error instead of being
        // printed.
        while (running_ > 0) {
            if (auto ended = take_ended()) {
                if (!*ended) co_return std::unexpected(error::Error::from_io_error(ended->error()));
                continue;
            }
            co_await inbox_->notify.notified();
        }
        co_return 0;
    }

private:
    bool stopping() {
        std::lock_guard lock(inbox_->mutex);
        return inbox_->stopping;
    }

    // Each entry taken pairs with one `++running_` in `start_child`, so `running_` counts children
    // not yet reported.
    std::optional<std::expected<process::ExitStatus, std::error_code>> take_ended() {
        std::lock_guard lock(inbox_->mutex);
        if (inbox_->ended.empty()) return std::nullopt;
        auto ended = std::move(inbox_->ended.front());
        inbox_->ended.pop_front();
        --running_;
        return ended;
    }

    Result<> start_child() {
        auto executable = process::current_executable();
        if (!executable) return std::unexpected(error::Error::from_io_error(executable.error()));
        // `--silent-when-idle` keeps the child quiet in the many minutes when nothing is due.
        std::vector<std::string> args{"schedule:run", "--no-interaction", "--silent-when-idle"};
        if (console_.is_quiet()) args.emplace_back("--quiet");
        const std::filesystem::path& cwd = context_.config()->app.base_path;
        // Counted before either start path, so the fake path is balanced by its posted result and
        // a failed spawn undoes the count.
        ++running_;
        if (auto* fake = fake::active()) {
            auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(context_.app().clock().now());
            // A recorded start that supplies no code counts as exit 0.
            int code = fake->record(fake::StartedProcess{*executable, args, cwd, at}).value_or(0);
            waiters_.push_back(halvern::task::spawn(post_ended(inbox_, code)));
            return {};
        }
        process::Command command{.program = *executable,
                                 .args = std::move(args),
                                 .cwd = cwd,
                                 .in = process::Stdio::null(),
                                 .out = process::Stdio::inherit(),
                                 .err = process::Stdio::inherit()};
        auto child = process::spawn(command);
        if (!child) {
            --running_;
            return std::unexpected(error::Error::from_io_error(child.error()));
        }
        waiters_.push_back(halvern::task::spawn(wait_for_child(inbox_, std::move(*child))));
        // Finished waiters are pruned on each real spawn, so the list doesn't grow by one every
        // minute.
        std::erase_if(waiters_, [](const auto& waiter) { return waiter.is_finished(); });
        return {};
    }

    halvern::console::Console& console_;
    context::Context context_;
    halvern::task::TimeSource& time_;
    std::shared_ptr<WorkInbox> inbox_;
    halvern::task::JoinHandle<void> shutdown_;
    std::vector<halvern::task::JoinHandle<void>> waiters_;
    std::size_t running_ = 0;
};

}  // namespace

parser::Command Work::definition() { return std::move(parser::Command("schedule:work").about("Run the scheduler every minute")); }

std::expected<Work, parser::ParseError> Work::from_matches(const parser::Matches&) { return Work{}; }

halvern::task::Task<Result<halvern::console::ExitCode>> Work::handle(halvern::console::Console& console) const {
    // Armed before the announcement, so a Ctrl+C right after it is kept.
    auto shutdown = halvern::console::signals::armed_shutdown_signal();
    auto running = run(console, std::move(shutdown));
    co_return co_await std::move(running);
}

halvern::task::Task<Result<halvern::console::ExitCode>> Work::run(halvern::console::Console& console,
                                                                  halvern::task::Task<void> shutdown) const {
    // A captured console has no binary to start, so the command fails with code 1 before any child
    // is spawned.
    if (console.is_captured()) {
        console.error("the `schedule:work` command requires the application's binary; use `schedule:run` to test "
                      "scheduled tasks in-process");
        co_return 1;
    }
    context::Context context = context::Context::expect_current("the `schedule:work` command");
    Worker worker(console, std::move(context));
    auto running = worker.run(std::move(shutdown));
    co_return co_await std::move(running);
}

}  // namespace halvern::schedule::commands
