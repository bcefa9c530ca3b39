/*
 * Console commands that change workflow runs: retry failed runs, cancel runs by ID or filter, wake
 * overdue runs and prune finished ones. `register_commands` adds them together with `List` and
 * `Show`. Each handler gets the store through `store()` and works on runs one at a time, calling
 * `advance::wake` or `advance::cancel`. A store or dispatch error ends the command at once, and
 * runs already handled stay as they are. A handler returns exit code 1 when any single ID couldn't
 * be handled, and 0 otherwise.
 */
#include <halvern/clock/now.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/console/prompt.hpp>
#include <halvern/console/sanitize.hpp>
#include <halvern/context/context.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/commands.hpp>

#include <fmt/format.h>

namespace halvern::workflow::commands {

namespace parser = console::parser;
using console::Console;

namespace {

// "1 workflow run {verb}." or "{n} workflow runs {verb}.", or the info message for none.
void report_count(Console& console, std::uint64_t count, std::string_view none, std::string_view verb) {
    // Example: a count of 3 with the verb "deleted" prints "3 workflow runs deleted.".
    if (count == 0) {
        console.info(none);
    } else if (count == 1) {
        console.success(fmt::format("1 workflow run {}.", verb));
    } else {
        console.success(fmt::format("{} workflow runs {}.", count, verb));
    }
}

// The IDs of the unfinished runs the filters select, newest first.
task::Task<Result<std::vector<RunId>>> selected(const Select& select) {
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    auto listing = (*found)->list(select.filter());
    auto runs = co_await std::move(listing);
    if (!runs) co_return std::unexpected(std::move(runs).error());
    std::vector<RunId> ids;
    for (const store::StoredRun& run : *runs) {
        // The filter can still return finished runs; they are left out here, since a run that has
        // ended can't be cancelled.
        if (!is_finished(run.status)) ids.push_back(run.id);
    }
    co_return ids;
}

// Why a run wasn't cancelled: it has ended, or there is none.
task::Task<Result<>> report_not_cancelled(Console& console, RunId id) {
    // Called only after `advance::cancel` returned false. Loading the run tells "already ended"
    // apart from "no such run".
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    auto loading = (*found)->load(id);
    auto run = co_await std::move(loading);
    if (!run) co_return std::unexpected(std::move(run).error());
    if (*run) {
        console.error(fmt::format("workflow run `{}` has already ended", id.to_string()));
    } else {
        console.error(not_found(id.to_string()));
    }
    co_return Result<>{};
}

}  // namespace

parser::Command Retry::definition() {
    parser::Command command("workflow:retry");
    command.about("Continue failed workflow runs from the step that failed")
        .arg(parser::Arg("ids").value_name("IDS").num_args(0, 0).help("The IDs of the failed runs"));
    return command;
}

std::expected<Retry, parser::ParseError> Retry::from_matches(const parser::Matches& matches) {
    return Retry{matches.get_many("ids")};
}

task::Task<Result<console::ExitCode>> Retry::handle(Console& console) const {
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    bool failed = false;
    for (const std::string& typed : ids) {
        // A typed ID goes through `find_run`, and one that matches no run is reported and skipped.
        auto finding = find_run(*found, typed);
        auto run = co_await std::move(finding);
        if (!run) co_return std::unexpected(std::move(run).error());
        if (!*run) {
            console.error(not_found(console::sanitize(typed)));
            failed = true;
            continue;
        }
        const std::string id = (*run)->id.to_string();
        auto retrying = (*found)->retry((*run)->id, clock::timestamp_now());
        auto retried = co_await std::move(retrying);
        if (!retried) co_return std::unexpected(std::move(retried).error());
        // The store refused the retry, because the run isn't in a failed state or its data is
        // gone.
        if (!*retried) {
            console.error(fmt::format("workflow run `{}` hasn't failed, or its data was deleted", id));
            failed = true;
            continue;
        }
        // With no time given, the wake-up is dispatched at once.
        auto waking = advance::wake((*run)->id, (*run)->workflow, (*run)->connection, (*run)->queue, std::nullopt);
        if (auto woken = co_await std::move(waking); !woken) co_return std::unexpected(std::move(woken).error());
        console.success(fmt::format("Workflow run `{}` retried.", id));
    }
    // 1 when any ID failed, even if others were retried.
    co_return failed ? 1 : 0;
}

parser::Command Cancel::definition() {
    parser::Command command("workflow:cancel");
    command.about("Cancel workflow runs, by ID or by a filter")
        .arg(parser::Arg("ids").value_name("IDS").num_args(0, 0).help(
            "The IDs of the runs. Without IDs, cancel the unfinished runs the filters select"));
    Select::declare(command)
        .arg(parser::Arg("reason").long_name("reason").value_name("REASON").help("Why the runs are cancelled, which `workflow:show` shows"))
        .arg(parser::flag("force").help("Cancel the runs a filter selects without asking"));
    return command;
}

// A bad filter doesn't fail parsing: it's kept as `refusal` and reported by `handle`, with its own
// exit code.
std::expected<Cancel, parser::ParseError> Cancel::from_matches(const parser::Matches& matches) {
    auto select = Select::from_matches(matches);
    Cancel cancel{matches.get_many("ids"), {}, matches.get_one("reason"), matches.get_flag("force")};
    if (select) {
        cancel.select = std::move(*select);
    } else {
        cancel.refusal = std::move(select).error();
    }
    return cancel;
}

task::Task<Result<console::ExitCode>> Cancel::handle(Console& console) const {
    constexpr std::string_view kName = "workflow:cancel";
    if (refusal) {
        console.argument_error(*refusal);
        co_return refusal->exit_code();
    }
    // The three checks need IDs or filters but not both, and reject a status filter that only
    // selects finished runs.
    if (ids.empty() && select.is_empty()) {
        co_return console.argument_conflict(
            kName, "give the IDs of the runs to cancel, or select them with `--status`, `--name`, or `--attribute`");
    }
    if (ids.empty() && select.status && is_finished(*select.status)) {
        co_return console.argument_conflict(kName, "a run that has completed, failed, or been cancelled can't be cancelled");
    }
    if (!ids.empty() && !select.is_empty()) {
        co_return console.argument_conflict(kName, "give either the IDs of the runs to cancel or filters, not both");
    }
    bool failed = false;
    std::vector<RunId> targets;
    if (!ids.empty()) {
        for (const std::string& typed : ids) {
            // IDs are only parsed here; whether a run exists shows up in the result of
            // `advance::cancel`.
            auto id = queue::job::parse_job_id(typed);
            if (!id) {
                console.error(not_found(console::sanitize(typed)));
                failed = true;
                continue;
            }
            targets.push_back(*id);
        }
    } else {
        auto selecting = selected(select);
        auto found = co_await std::move(selecting);
        if (!found) co_return std::unexpected(std::move(found).error());
        // No matching runs is not an error and returns 0.
        if (found->empty()) {
            console.info("No unfinished workflow runs found.");
            co_return 0;
        }
        if (!force) {
            const std::string question =
                found->size() == 1 ? "Cancel 1 workflow run?" : fmt::format("Cancel {} workflow runs?", found->size());
            // The prompt defaults to "no"; `--force` skips it.
            auto asking = console::prompt::Confirm(console, question).with_default(false).interact();
            auto answer = co_await std::move(asking);
            if (!answer) co_return std::unexpected(error::Error::msg(answer.error().text()));
            if (!*answer) {
                console.info("Command cancelled.");
                // Declining exits with 1 and cancels nothing.
                co_return 1;
            }
        }
        targets = std::move(*found);
    }
    const context::Context context = context::Context::expect_current("a workflow command");
    for (const RunId& id : targets) {
        auto cancelling = advance::cancel(context, id, reason);
        auto cancelled = co_await std::move(cancelling);
        if (!cancelled) co_return std::unexpected(std::move(cancelled).error());
        // False means the store didn't cancel the run; `report_not_cancelled` tells the user why.
        if (*cancelled) {
            console.success(fmt::format("Workflow run `{}` cancelled.", id.to_string()));
            continue;
        }
        failed = true;
        auto reporting = report_not_cancelled(console, id);
        if (auto reported = co_await std::move(reporting); !reported) co_return std::unexpected(std::move(reported).error());
    }
    co_return failed ? 1 : 0;
}

parser::Command Recover::definition() {
    parser::Command command("workflow:recover");
    command.about("Wake overdue workflow runs");
    return command;
}

std::expected<Recover, parser::ParseError> Recover::from_matches(const parser::Matches&) { return Recover{}; }

task::Task<Result<console::ExitCode>> Recover::handle(Console& console) const {
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    // Overdue runs are those the store finds as of now; each one is woken at once.
    auto finding = (*found)->overdue(clock::timestamp_now());
    auto runs = co_await std::move(finding);
    if (!runs) co_return std::unexpected(std::move(runs).error());
    for (const store::StoredRun& run : *runs) {
        auto waking = advance::wake(run.id, run.workflow, run.connection, run.queue, std::nullopt);
        if (auto woken = co_await std::move(waking); !woken) co_return std::unexpected(std::move(woken).error());
    }
    // The count is every run found, since any wake-up error has already ended the command.
    report_count(console, runs->size(), "No overdue workflow runs found.", "woken");
    co_return 0;
}

parser::Command Prune::definition() {
    parser::Command command("workflow:prune");
    command.about("Delete old workflow runs")
        .arg(parser::Arg("hours")
                 .long_name("hours")
                 .value_name("HOURS")
                 .default_value("24")
                 .integer(parser::IntegerRange{0, 4'294'967'295})
                 .help("Delete runs that finished more than this many hours ago"));
    return command;
}

std::expected<Prune, parser::ParseError> Prune::from_matches(const parser::Matches& matches) {
    // 24 matches the argument's default value.
    return Prune{static_cast<std::uint32_t>(matches.get_integer("hours").value_or(24))};
}

task::Task<Result<console::ExitCode>> Prune::handle(Console& console) const {
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    auto pruning = (*found)->prune(prune_cutoff(hours));
    auto deleted = co_await std::move(pruning);
    // `prune` returns how many runs it deleted, which is the count reported.
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    report_count(console, *deleted, "No finished workflow runs found.", "deleted");
    co_return 0;
}

// All six commands are registered, including `List` and `Show`.
void register_commands(console::Commands& commands) {
    commands.register_command<List>()
        .register_command<Show>()
        .register_command<Retry>()
        .register_command<Cancel>()
        .register_command<Recover>()
        .register_command<Prune>();
}

}  // namespace halvern::workflow::commands
