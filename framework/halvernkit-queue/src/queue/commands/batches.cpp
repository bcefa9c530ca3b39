/*
 * Defines the console commands `queue:retry-batch` and `queue:prune-batches`. Each command's
 * `handle` injects the `QueueManager` through `run_batch_command` and then calls its `run`.
 * Retrying needs a failed-jobs table. It then parses each typed ID, loads the batch and refuses
 * unknown or cancelled ones. Each recorded failed member is retried through `failed::retry_job`,
 * and the exit code is 1 if any error line was written. Pruning deletes finished batches older
 * than `hours`, and unfinished or cancelled ones only when their ages are given.
 */
#include <halvern/queue/commands/batches.hpp>

#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/sanitize.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/queue/batch/store.hpp>
#include <halvern/queue/commands/failed.hpp>
#include <halvern/queue/database.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/manager.hpp>

#include <fmt/format.h>

namespace halvern::queue::commands::batches {

namespace parser = halvern::console::parser;
using halvern::console::Console;

namespace {

// The largest 32-bit unsigned value, used as the parser's upper bound so that the cast in
// `read_hours` can't truncate an accepted value.
constexpr std::int64_t kMaxHours = 4'294'967'295;

// Both commands' `handle` paths go through here: inject the manager under `requester`, fail if
// injection fails, then await `run`.
template <class Command>
task::Task<Result<halvern::console::ExitCode>> run_batch_command(const Command& command, Console& console,
                                                                 std::string_view requester) {
    auto injecting = container::inject<QueueManager>(requester);
    auto manager = co_await std::move(injecting);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto running = command.run(std::move(*manager), console);
    co_return co_await std::move(running);
}

// Returned when "hours" yields no integer, even though the argument has a default of "24".
parser::ParseError missing_hours() {
    return parser::ParseError::raw(parser::ErrorKind::missing_required_argument,
                                   "the following required argument was not provided: hours");
}

// Returns nullopt when the argument gives no integer. The cast keeps the value because the parser
// limits it to 0..kMaxHours.
std::optional<std::uint32_t> read_hours(const parser::Matches& matches, std::string_view id) {
    auto hours = matches.get_integer(id);
    if (!hours) return std::nullopt;
    return static_cast<std::uint32_t>(*hours);
}

// Retries the failed members of one found, uncancelled batch; false when an error line was written.
task::Task<Result<bool>> retry_members(std::shared_ptr<QueueManager> manager, const db::builder::Builder& table,
                                       const batch::store::BatchStore& store, const batch::BatchId& batch,
                                       std::string_view typed, Console& console) {
    // An unknown failed record or a failed retry is written to the console and skipped, but a
    // storage error aborts the whole command.
    auto listing = store.failed_job_ids(batch);
    auto members = co_await std::move(listing);
    if (!members) co_return std::unexpected(std::move(members).error());
    if (members->empty()) {
        console.info(fmt::format("Batch `{}` has no failed jobs.", typed));
        co_return true;
    }
    bool clean = true;
    std::uint64_t retried = 0;
    for (const job::JobId& member : *members) {
        // Each query gets its own clone of the table builder.
        auto finding = database::find_failed(table.clone(), member);
        auto found = co_await std::move(finding);
        if (!found) co_return std::unexpected(std::move(found).error());
        if (!*found) {
            console.error(fmt::format("no failed job has the ID `{}`", member.to_string()));
            clean = false;
            continue;
        }
        auto retrying = failed::retry_job(manager, table.clone(), std::move(**found));
        auto done = co_await std::move(retrying);
        if (!done) {
            console.error(fmt::format("failed job `{}` couldn't be retried: {}", member.to_string(),
                                      halvern::console::sanitize(done.error().to_string())));
            clean = false;
            continue;
        }
        ++retried;
    }
    // No success line is printed when nothing was retried, for example when every member failed.
    if (retried == 1) {
        console.success(fmt::format("1 failed job of batch `{}` retried.", typed));
    } else if (retried > 1) {
        console.success(fmt::format("{} failed jobs of batch `{}` retried.", retried, typed));
    }
    co_return clean;
}

// `cancelled` breaks out of the switch and reaches the final return.
std::string_view kind_label(batch::store::PruneKind kind) {
    switch (kind) {
        case batch::store::PruneKind::finished: return "finished";
        case batch::store::PruneKind::unfinished: return "unfinished";
        case batch::store::PruneKind::cancelled: break;
    }
    return "cancelled";
}

}  // namespace

parser::Command RetryBatch::definition() {
    return std::move(parser::Command("queue:retry-batch")
                         .about("Retry the failed jobs of batches")
                         .arg(parser::Arg("ids")
                                  .value_name("IDS")
                                  .required()
                                  .num_args(1, 0)
                                  .help("The IDs of the batches whose failed jobs to retry")));
}

std::expected<RetryBatch, parser::ParseError> RetryBatch::from_matches(const parser::Matches& matches) {
    return RetryBatch{matches.get_many("ids")};
}

task::Task<Result<halvern::console::ExitCode>> RetryBatch::handle(Console& console) const {
    return run_batch_command(*this, console, "halvern::queue::commands::batches::RetryBatch");
}

// Fails with `failed::not_kept()` when the manager gives no failed-jobs table.
task::Task<Result<halvern::console::ExitCode>> RetryBatch::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto table = manager->failed_jobs();
    if (!table) co_return std::unexpected(std::move(table).error());
    if (!*table) co_return std::unexpected(failed::not_kept());
    auto store = batch::store::BatchStore::of(*manager);
    if (!store) co_return std::unexpected(std::move(store).error());
    bool clean = true;
    for (const std::string& text : ids) {
        // `typed` is the sanitized text used for display, while parsing uses the raw text.
        const std::string typed = halvern::console::sanitize(text);
        auto id = batch::parse_batch_id(text);
        std::optional<batch::Batch> found;
        // An ID that doesn't parse leaves `found` empty, so it gets the same "no batch" error as
        // an unknown ID.
        if (id) {
            auto finding = store->find(*id);
            auto read = co_await std::move(finding);
            if (!read) co_return std::unexpected(std::move(read).error());
            found = std::move(*read);
        }
        if (!found) {
            console.error(fmt::format("no batch has the ID `{}`", typed));
            clean = false;
            continue;
        }
        if (found->cancelled()) {
            console.error(fmt::format("batch `{}` was cancelled, so its failed jobs can't be retried", typed));
            clean = false;
            continue;
        }
        // `*id` is set here, because `found` can only hold a value when the ID parsed.
        auto retrying = retry_members(manager, **table, *store, *id, typed, console);
        auto retried = co_await std::move(retrying);
        if (!retried) co_return std::unexpected(std::move(retried).error());
        if (!*retried) clean = false;
    }
    // Exits 0 only when no ID produced an error line.
    co_return clean ? 0 : 1;
}

parser::Command PruneBatches::definition() {
    auto hours = [](std::string id, std::string help) {
        return std::move(parser::Arg(id).long_name(id).value_name("HOURS").integer(parser::IntegerRange{0, kMaxHours}).help(std::move(help)));
    };
    return std::move(
        parser::Command("queue:prune-batches")
            .about("Delete old batches")
            .arg(hours("hours", "Delete finished batches that finished more than this many hours ago").default_value("24"))
            .arg(hours("unfinished", "Also delete unfinished batches created more than this many hours ago"))
            .arg(hours("cancelled", "Also delete cancelled batches created more than this many hours ago")));
}

std::expected<PruneBatches, parser::ParseError> PruneBatches::from_matches(const parser::Matches& matches) {
    auto hours = read_hours(matches, "hours");
    if (!hours) return std::unexpected(missing_hours());
    return PruneBatches{*hours, read_hours(matches, "unfinished"), read_hours(matches, "cancelled")};
}

task::Task<Result<halvern::console::ExitCode>> PruneBatches::handle(Console& console) const {
    return run_batch_command(*this, console, "halvern::queue::commands::batches::PruneBatches");
}

task::Task<Result<halvern::console::ExitCode>> PruneBatches::run(std::shared_ptr<QueueManager> manager, Console& console) const {
    auto store = batch::store::BatchStore::of(*manager);
    if (!store) co_return std::unexpected(std::move(store).error());
    // Finished batches always prune, because `hours` is required, and they go first. For example,
    // `--unfinished 48` deletes finished batches older than 24 hours, then unfinished ones older
    // than 48 hours.
    const std::pair<batch::store::PruneKind, std::optional<std::uint32_t>> kinds[] = {
        {batch::store::PruneKind::finished, hours},
        {batch::store::PruneKind::unfinished, unfinished},
        {batch::store::PruneKind::cancelled, cancelled},
    };
    for (const auto& [kind, age] : kinds) {
        if (!age) continue;
        auto pruning = store->prune(kind, hours_ago(*age));
        auto deleted = co_await std::move(pruning);
        if (!deleted) co_return std::unexpected(std::move(deleted).error());
        const std::string_view label = kind_label(kind);
        if (*deleted == 0) {
            console.info(fmt::format("No {} batches found.", label));
        } else if (*deleted == 1) {
            console.success(fmt::format("1 {} batch deleted.", label));
        } else {
            console.success(fmt::format("{} {} batches deleted.", *deleted, label));
        }
    }
    co_return 0;
}

void register_commands(halvern::console::Commands& commands) {
    commands.register_command<RetryBatch>().register_command<PruneBatches>();
}

}  // namespace halvern::queue::commands::batches
