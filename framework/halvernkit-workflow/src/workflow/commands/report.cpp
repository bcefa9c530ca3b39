/*
 * Implements the `workflow:list` and `workflow:show` console commands on top of the helpers in
 * select.cpp. List gets its filter from Select, asks the store for matching runs and prints them
 * as a JSON array or as a table. Show loads one run by the typed ID and reads its journal entries.
 * It then prints either the JSON built from RunInfo or a labelled block followed by a step table.
 * Both commands reach the store through store(), return exit code 0 on success, and hand store
 * failures back to the caller as errors.
 */
#include <halvern/console/console.hpp>
#include <halvern/console/parser/matches.hpp>
#include <halvern/console/sanitize.hpp>
#include <halvern/console/table.hpp>
#include <halvern/json/write.hpp>
#include <halvern/workflow/commands.hpp>
#include <halvern/workflow/info.hpp>

#include <fmt/format.h>

namespace halvern::workflow::commands {

namespace parser = console::parser;
using console::Console;
using console::theme::ThemeColor;

namespace {

// A table cell painted in `colour` when the console shows colours.
console::Cell coloured(const Console& console, std::string text, ThemeColor colour) {
    // With colours off, the cell is built from the text alone, with no table colour attached.
    const console::color::ColorMode mode = console.colors_enabled();
    if (mode == console::color::ColorMode::none) return console::Cell(std::move(text));
    return console::Cell(std::move(text), console::theme::table_color(colour, mode));
}

std::string painted(const Console& console, ThemeColor colour, std::string_view text) {
    return console::theme::paint(colour, text, console.colors_enabled());
}

std::string workflow_name(const std::string& workflow) {
    return console::sanitize(console::theme::short_type_name(workflow));
}

// Labels are left-aligned and padded to ten columns, so "Run" is followed by seven spaces and
// every value starts in the same column.
void print_line(Console& console, std::string_view label, std::string_view value) {
    console.line(fmt::format("{:<10}{}", label, value));
}

void print_run(Console& console, const store::StoredRun& run) {
    const bool finished = is_finished(run.status);
    print_line(console, "Run", run.id.to_string());
    print_line(console, "Workflow", workflow_name(run.workflow));
    print_line(console, "Status", painted(console, status_color(run.status), to_text(run.status)));
    print_line(console, "Queue", console::sanitize(fmt::format("{}:{}", run.connection, run.queue)));
    // The grey placeholder appears only when purging was requested and the run has finished. A run
    // that is still live prints its stored input even if it will be purged.
    print_line(console, "Input", run.purge_data && finished ? painted(console, ThemeColor::zinc_500, "<data deleted>")
                                                            : console::sanitize(run.input));
    for (const auto& [name, value] : run.attributes) {
        print_line(console, "Attribute", console::sanitize(fmt::format("{}={}", name, value)));
    }
    print_line(console, "Started", format_time(run.created_at));
    // Finished is shown only for finished runs and Wakes only for live ones, so a wake time left
    // on a finished run is not printed.
    if (finished && run.finished_at) print_line(console, "Finished", format_time(*run.finished_at));
    if (!finished && run.wake_at) print_line(console, "Wakes", format_time(*run.wake_at));
    if (run.output) print_line(console, "Output", console::sanitize(*run.output));
    // A cancelled run's error text is shown under the label Reason rather than Error.
    if (run.error) print_line(console, run.status == Status::cancelled ? "Reason" : "Error", console::sanitize(*run.error));
}

void print_steps(Console& console, const std::vector<run::Entry>& entries) {
    std::vector<console::Row> rows;
    rows.reserve(entries.size());
    for (const run::Entry& entry : entries) {
        std::string took;
        if (entry.finished_at) {
            // A finish time earlier than the start time is clamped to a zero span, so no negative
            // duration is ever formatted.
            const auto span = std::max(*entry.finished_at - entry.started_at, Timestamp::duration::zero());
            took = console::theme::format_duration(span);
        }
        // Tries is filled only for step entries, so sleep, wait and inbox rows show a blank cell.
        // Took is blank for an entry with no finish time.
        rows.push_back({std::string(run::to_text(entry.kind)), console::sanitize(entry.name),
                        coloured(console, std::string(run::to_text(entry.status)), entry_status_color(entry.status)),
                        entry.kind == run::Kind::step ? std::to_string(entry.tries) : std::string(),
                        coloured(console, std::move(took), ThemeColor::zinc_500),
                        console::sanitize(entry.error.value_or(""))});
    }
    console.table({"Kind", "Name", "Status", "Tries", "Took", "Error"}, rows);
}

}  // namespace

parser::Command List::definition() {
    parser::Command command("workflow:list");
    command.about("List workflow runs, newest first");
    Select::declare(command).arg(parser::flag("json").help("Print the runs as JSON"));
    return command;
}

std::expected<List, parser::ParseError> List::from_matches(const parser::Matches& matches) {
    auto select = Select::from_matches(matches);
    // A bad selector does not fail parsing here. The List keeps the refusal along with the json
    // flag, and handle() reports it.
    if (!select) return List{.json = matches.get_flag("json"), .refusal = std::move(select).error()};
    return List{std::move(*select), matches.get_flag("json")};
}

task::Task<Result<console::ExitCode>> List::handle(Console& console) const {
    // The refusal is printed the way the console prints argument errors, and its own exit code is
    // returned before the store is touched.
    if (refusal) {
        console.argument_error(*refusal);
        co_return refusal->exit_code();
    }
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    auto listing = (*found)->list(select.filter());
    auto runs = co_await std::move(listing);
    if (!runs) co_return std::unexpected(std::move(runs).error());
    // JSON mode prints an array even when nothing matched, so an empty result is "[]" rather than
    // the info message.
    if (json) {
        json::Array items;
        items.reserve(runs->size());
        for (const store::StoredRun& run : *runs) items.push_back(listed(run));
        console.line(json::write(json::Value(std::move(items))));
        co_return 0;
    }
    if (runs->empty()) {
        console.info("No workflow runs found.");
        co_return 0;
    }
    std::vector<console::Row> rows;
    rows.reserve(runs->size());
    for (const store::StoredRun& run : *runs) {
        rows.push_back({run.id.to_string(), workflow_name(run.workflow),
                        coloured(console, std::string(to_text(run.status)), status_color(run.status)),
                        format_time(run.created_at)});
    }
    console.table({"ID", "Workflow", "Status", "Started at"}, rows);
    co_return 0;
}

parser::Command Show::definition() {
    parser::Command command("workflow:show");
    command.about("Show a workflow run with its steps")
        .arg(parser::Arg("id").value_name("ID").required().help("The run's ID"))
        .arg(parser::flag("json").help("Print the run as JSON"));
    return command;
}

std::expected<Show, parser::ParseError> Show::from_matches(const parser::Matches& matches) {
    // A missing ID falls back to an empty string, which is then looked up like any other typed ID.
    return Show{matches.get_one("id").value_or(""), matches.get_flag("json")};
}

task::Task<Result<console::ExitCode>> Show::handle(Console& console) const {
    auto found = store();
    if (!found) co_return std::unexpected(std::move(found).error());
    auto finding = find_run(*found, id);
    auto run = co_await std::move(finding);
    if (!run) co_return std::unexpected(std::move(run).error());
    // An ID that doesn't parse and an ID with no stored run both arrive here as an empty optional.
    // Both give the same not-found message and exit code 1.
    if (!*run) {
        console.error(not_found(console::sanitize(id)));
        co_return 1;
    }
    auto reading = (*found)->entries((*run)->id);
    auto entries = co_await std::move(reading);
    if (!entries) co_return std::unexpected(std::move(entries).error());
    // A store that returns no journal is treated as an empty one, so the run still prints, just
    // without steps.
    const std::vector<run::Entry> journal = entries->value_or(std::vector<run::Entry>{});
    if (json) {
        auto document = to_json(RunInfo::from_stored(**run, journal));
        // Stored output that isn't valid JSON turns the whole command into an internal error
        // instead of printing a partial document.
        if (!document) co_return std::unexpected(error::Error::internal(document.error().text()));
        console.line(json::write(*document));
        co_return 0;
    }
    print_run(console, **run);
    // With no entries, both the step table and the blank line before it are left out.
    if (journal.empty()) co_return 0;
    console.blank_line();
    print_steps(console, journal);
    co_return 0;
}

}  // namespace halvern::workflow::commands
