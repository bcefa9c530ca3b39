/*
 * Implements the four failed-job console commands: listing, retrying, deleting one record, and
 * flushing records by age. Each command's `handle` fetches the `QueueManager` from the container
 * through `run_injected` and then calls its `run`. Each `run` first asks the manager for the
 * failed-jobs table; an empty answer means failures are discarded. `ListFailed` and `Flush` treat
 * that as a warning with exit code 0, while `Retry` and `Forget` treat it as an error. `Retry`
 * looks up every target before it pushes any of them, and then retries them one at a time. Each
 * retry pushes the stored payload back onto its queue and then deletes the record.
 */
#include <halvern/queue/commands/failed.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/sanitize.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/queue/payload.hpp>

#include <fmt/format.h>

#include <ctime>
#include <set>
#include <variant>

namespace halvern::queue::commands {

clock::Instant hours_ago(std::uint32_t hours) noexcept {
    const clock::Instant now = clock::timestamp_now();
    // Widened to 64 bits before multiplying: the largest input, 4'294'967'295 hours, gives about
    // 1.5e13 seconds, which would wrap in 32 bits.
    const std::int64_t span = std::int64_t{hours} * 3600;
    // The earliest instant lies about 292 years before the epoch: a longer span ends there. In
    // whole seconds, so that the room between the two can't overflow.
    const std::int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // Division truncates toward zero: the earliest whole second that can be represented.
    const std::int64_t earliest = clock::Instant::min().time_since_epoch().count() / 1'000'000'000;
    // The largest `--hours` gives about 1.5e13 seconds, while the room back to the earliest
    // instant is only about 1.1e10 seconds, so it takes this branch and returns the minimum.
    if (span >= now_seconds - earliest) return clock::Instant::min();
    return now - std::chrono::seconds(span);
}

}  // namespace halvern::queue::commands

namespace halvern::queue::commands::failed {

namespace parser = halvern::console::parser;
using halvern::console::Console;

namespace {

// `ListFailed` and `Flush` show this as a warning and exit 0, while `Retry` and `Forget` fail with
// `not_kept()` instead.
constexpr std::string_view kDiscarded = "Failed jobs aren't kept. `config.queue.failed` is `FailedJobs::Discard`.";

// Keeps the ID exactly as the user typed it, so the error message echoes their spelling rather
// than a normalized form.
struct NotFound {
    std::string typed;
};
using RetryTarget = std::variant<database::FailedJob, NotFound>;

void no_such_job(Console& console, std::string_view typed) {
    // The typed text is user input, so it is sanitized before it is printed.
    console.error(fmt::format("no failed job has the ID `{}`", halvern::console::sanitize(typed)));
}

// The command's manager from the container, then its run.
template <class Command>
task::Task<Result<halvern::console::ExitCode>> run_injected(const Command& command, Console& console, std::string_view requester) {
    // The requester string names the command asking the container for the manager.
    auto injecting = container::inject<QueueManager>(requester);
    auto manager = co_await std::move(injecting);
    // If injection fails, the command's `run` is never called.
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto running = command.run(std::move(*manager), console);
    co_return co_await std::move(running);
}

task::Task<Result<>> push_back(std::shared_ptr<QueueManager> manager, const database::FailedJob& record) {
    // Re-reads the stored payload rather than building a new one, so the job's data is pushed back
    // as it was.
    auto read = payload::Payload::read(record.payload);
    if (!read) co_return std::unexpected(std::move(read).error());
    read->dispatched_at = unix_now();
    read->deduplication_id.reset();
    // Pushed to the connection and queue the job failed on, with a zero delay.
    auto pushing = manager->push(record.connection, record.queue, *read, std::chrono::nanoseconds::zero());
    co_return co_await std::move(pushing);
}

task::Task<bool> retry_and_report(std::shared_ptr<QueueManager> manager, db::builder::Builder table,
                                  database::FailedJob record, Console& console) {
    // Captured before `record` is moved into `retry_job`, because both messages below need it
    // afterwards.
    const std::string id = record.job_id.to_string();
    auto retrying = retry_job(std::move(manager), std::move(table), std::move(record));
    auto retried = co_await std::move(retrying);
    if (retried) {
        console.success(fmt::format("Failed job `{}` retried.", id));
        co_return true;
    }
    console.error(fmt::format("failed job `{}` couldn't be retried: {}", id,
                              halvern::console::sanitize(retried.error().to_string())));
    // The false result lets `Retry::run` set exit code 1 while it goes on with the other targets.
    co_return false;
}

// The work list of `queue:retry`, every lookup done before anything is retried. An ID given
// twice, in whatever form, is retried once: pushing it twice would run the job twice.
task::Task<Result<std::vector<RetryTarget>>> retry_targets(const std::vector<std::string>& ids, const db::builder::Builder& table) {
    std::vector<RetryTarget> targets;
    std::set<std::string> seen;
    for (const std::string& typed : ids) {
        // An ID that doesn't parse becomes `NotFound` without entering `seen`, so a malformed ID
        // given twice is reported twice.
        auto id = job::parse_job_id(typed);
        if (!id) {
            targets.emplace_back(NotFound{typed});
            continue;
        }
        // Keyed by the parsed ID's canonical string, so two spellings of one job collapse to the
        // first one given.
        if (!seen.insert(id->to_string()).second) continue;
        // Cloned for each lookup, because `find_failed` takes its builder by value.
        auto finding = database::find_failed(table.clone(), *id);
        auto found = co_await std::move(finding);
        // A database error ends the whole command before any job is pushed.
        if (!found) co_return std::unexpected(std::move(found).error());
        if (*found) {
            targets.emplace_back(std::move(**found));
        } else {
            targets.emplace_back(NotFound{typed});
        }
    }
    co_return targets;
}

}  // namespace

// Used by `Retry` and `Forget`, which can't do anything when no records are kept.
error::Error not_kept() {
    return error::Error::internal("failed jobs aren't kept; `config.queue.failed` is `FailedJobs::Discard`");
}

task::Task<Result<>> retry_job(std::shared_ptr<QueueManager> manager, db::builder::Builder table, database::FailedJob record) {
    // Pushed before the record is deleted, so a failed push leaves the record in place for another
    // retry.
    auto pushing = push_back(std::move(manager), record);
    auto pushed = co_await std::move(pushing);
    if (!pushed) co_return pushed;
    auto deleting = database::delete_failed(std::move(table), record.job_id);
    auto deleted = co_await std::move(deleting);
    // Once the push has succeeded, a failed delete still returns an error; by then the job is
    // already back on its queue.
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    co_return Result<>{};
}

// Returns an empty string when the payload isn't JSON or isn't an object, or when the chosen key
// isn't a string.
std::string job_name(std::string_view payload) {
    auto value = json::parse(payload);
    if (!value) return {};
    const json::Object* object = value->if_object();
    if (object == nullptr) return {};
    const json::Value* taken = object->find("display_name");
    // `job` is used only when `display_name` is absent; a `display_name` that is present but isn't
    // a string gives an empty name.
    if (taken == nullptr) taken = object->find("job");
    const std::string* text = taken != nullptr ? taken->if_string() : nullptr;
    if (text == nullptr) return {};
    return std::string(halvern::console::theme::short_type_name(*text));
}

std::string format_failed_at(const database::FailedJob& record) {
    // Floored to whole seconds, so any sub-second part is dropped rather than rounded.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(record.failed_at).time_since_epoch().count();
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Converted as UTC. An instant that `gmtime_r` can't convert gives an empty cell.
    if (::gmtime_r(&time, &parts) == nullptr) return {};
    char text[32];
    // The format gives 19 characters, which fit the 32-byte buffer. If `strftime` can't fit its
    // output it returns 0, and the result is empty.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

parser::Command ListFailed::definition() { return std::move(parser::Command("queue:failed").about("List failed queue jobs")); }

// The command takes no arguments, so the matches are never read.
std::expected<ListFailed, parser::ParseError> ListFailed::from_matches(const parser::Matches&) { return ListFailed{}; }

task::Task<Result<halvern::console::ExitCode>> ListFailed::handle(Console& console) const {
    return run_injected(*this, console, "halvern::queue::commands::failed::ListFailed");
}

task::Task<Result<halvern::console::ExitCode>> ListFailed::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto table = manager->failed_jobs();
    if (!table) co_return std::unexpected(std::move(table).error());
    // The table exists but holds nothing to list when failures are discarded, so this is a warning
    // rather than an error.
    if (!*table) {
        console.warning(kDiscarded);
        co_return 0;
    }
    auto listing = database::list_failed(std::move(**table));
    auto records = co_await std::move(listing);
    if (!records) co_return std::unexpected(std::move(records).error());
    if (records->empty()) {
        console.info("No failed jobs found.");
        co_return 0;
    }
    std::vector<halvern::console::Row> rows;
    for (const database::FailedJob& record : *records) {
        // Connection, queue and job name come from stored data, so each is sanitized. The ID is
        // formatted from a parsed job ID.
        rows.push_back({record.job_id.to_string(), halvern::console::sanitize(fmt::format("{}:{}", record.connection, record.queue)),
                        halvern::console::sanitize(job_name(record.payload)), format_failed_at(record)});
    }
    console.table({"ID", "Queue", "Job", "Failed at"}, rows);
    co_return 0;
}

parser::Command Retry::definition() {
    return std::move(parser::Command("queue:retry")
                         .about("Retry failed queue jobs")
                         .arg(parser::Arg("ids")
                                  .value_name("IDS")
                                  .required()
                                  .num_args(1, 0)
                                  .help("The failed jobs' IDs, `all`, or a Halvern Cloud URL for failed jobs it kept")));
}

std::expected<Retry, parser::ParseError> Retry::from_matches(const parser::Matches& matches) {
    // Every ID given is kept in order, including duplicates and `all`; `retry_targets` removes the
    // duplicates.
    return Retry{matches.get_many("ids")};
}

task::Task<Result<halvern::console::ExitCode>> Retry::handle(Console& console) const {
    return run_injected(*this, console, "halvern::queue::commands::failed::Retry");
}

task::Task<Result<halvern::console::ExitCode>> Retry::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto table = manager->failed_jobs();
    if (!table) co_return std::unexpected(std::move(table).error());
    // Unlike `queue:failed`, this is an error, because the user asked for work that can't be done.
    if (!*table) co_return std::unexpected(not_kept());
    std::vector<RetryTarget> targets;
    // `all` anywhere in the list overrides every other ID given with it.
    if (std::find(ids.begin(), ids.end(), "all") != ids.end()) {
        // Cloned so that `*table` is still available for the per-job clones in the retry loop
        // below.
        auto listing = database::list_failed((*table)->clone());
        auto records = co_await std::move(listing);
        if (!records) co_return std::unexpected(std::move(records).error());
        if (records->empty()) {
            console.info("No failed jobs found.");
            co_return 0;
        }
        for (database::FailedJob& record : *records) targets.emplace_back(std::move(record));
    } else {
        auto finding = retry_targets(ids, **table);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found).error());
        targets = std::move(*found);
    }
    // Every target is still attempted after one fails; any missing ID or failed retry makes the
    // exit code 1.
    bool failed = false;
    for (RetryTarget& target : targets) {
        if (const auto* missing = std::get_if<NotFound>(&target)) {
            no_such_job(console, missing->typed);
            failed = true;
            continue;
        }
        // Each retry is awaited before the next one starts, so jobs go back onto their queues in
        // list order.
        auto retrying = retry_and_report(manager, (*table)->clone(), std::get<database::FailedJob>(std::move(target)), console);
        if (!co_await std::move(retrying)) failed = true;
    }
    co_return failed ? 1 : 0;
}

parser::Command Forget::definition() {
    return std::move(parser::Command("queue:forget")
                         .about("Delete a failed queue job")
                         .arg(parser::Arg("id").value_name("ID").required().help("The failed job's ID")));
}

std::expected<Forget, parser::ParseError> Forget::from_matches(const parser::Matches& matches) {
    // The argument is required, so the empty fallback is never expected to be used.
    return Forget{matches.get_one("id").value_or("")};
}

task::Task<Result<halvern::console::ExitCode>> Forget::handle(Console& console) const {
    return run_injected(*this, console, "halvern::queue::commands::failed::Forget");
}

task::Task<Result<halvern::console::ExitCode>> Forget::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto table = manager->failed_jobs();
    if (!table) co_return std::unexpected(std::move(table).error());
    if (!*table) co_return std::unexpected(not_kept());
    // An ID that doesn't parse is reported like a missing one, with exit code 1 and no database
    // access.
    auto parsed = job::parse_job_id(id);
    if (!parsed) {
        no_such_job(console, id);
        co_return 1;
    }
    auto deleting = database::delete_failed(std::move(**table), *parsed);
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    // A false result from `delete_failed` means no record had this ID.
    if (!*deleted) {
        no_such_job(console, id);
        co_return 1;
    }
    console.success(fmt::format("Failed job `{}` deleted.", halvern::console::sanitize(id)));
    co_return 0;
}

parser::Command Flush::definition() {
    return std::move(parser::Command("queue:flush")
                         .about("Delete failed queue jobs")
                         .arg(parser::Arg("hours")
                                  .long_name("hours")
                                  .value_name("HOURS")
                                  .integer(parser::IntegerRange{0, 4'294'967'295})
                                  .help("Only delete jobs that failed more than this many hours ago")));
}

std::expected<Flush, parser::ParseError> Flush::from_matches(const parser::Matches& matches) {
    Flush flush;
    // Without `--hours`, `hours` stays empty and `run` passes no cutoff to `flush_failed`.
    if (auto hours = matches.get_integer("hours")) flush.hours = static_cast<std::uint32_t>(*hours);
    return flush;
}

task::Task<Result<halvern::console::ExitCode>> Flush::handle(Console& console) const {
    return run_injected(*this, console, "halvern::queue::commands::failed::Flush");
}

task::Task<Result<halvern::console::ExitCode>> Flush::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto table = manager->failed_jobs();
    if (!table) co_return std::unexpected(std::move(table).error());
    if (!*table) {
        console.warning(kDiscarded);
        co_return 0;
    }
    std::optional<clock::Instant> before;
    // `--hours 0` gives a cutoff of the current moment.
    if (hours) before = hours_ago(*hours);
    auto flushing = database::flush_failed(std::move(**table), before);
    auto deleted = co_await std::move(flushing);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    // The deleted count chooses the message: none, exactly one, or the count itself.
    if (*deleted == 0) {
        console.info("No failed jobs found.");
    } else if (*deleted == 1) {
        console.success("1 failed job deleted.");
    } else {
        console.success(fmt::format("{} failed jobs deleted.", *deleted));
    }
    co_return 0;
}

void register_commands(halvern::console::Commands& commands) {
    commands.register_command<ListFailed>().register_command<Retry>().register_command<Forget>().register_command<Flush>();
}

}  // namespace halvern::queue::commands::failed
