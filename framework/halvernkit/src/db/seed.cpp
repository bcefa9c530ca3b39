/*
 * Implements the `db:seed` console command. It checks the chosen seeder and connection, asks for
 * confirmation in production, then runs the seeding on the chosen connection while each seeder's
 * report is printed. Reports travel through a shared channel: the seeding sends them, and a
 * printer coroutine prints them and records whether any failure carried a message. That record
 * decides how a failed run ends. If the message was already shown, the error is reported as marked
 * and the exit code is 1; otherwise the error is returned to the caller.
 */
#include <halvern/db/seed.hpp>

#include <halvern/console/color.hpp>
#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/theme.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/context/context.hpp>
#include <halvern/db/commands/options.hpp>
#include <halvern/db/commands/production.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/task/race.hpp>

#include <fmt/format.h>

namespace halvern::db::seed {

namespace parser = halvern::console::parser;

namespace {

// The requester name this command passes to the container whenever it injects a service.
constexpr std::string_view kRequester = "halvern::db::seed::Seed";

// Prints reports until `recv` yields none. `printed_message` is only ever set to true, once any
// printed report showed a failure message.
task::Task<void> print_into(std::shared_ptr<seeders::ReportChannel> receiver, halvern::console::Console& console,
                            bool& printed_message) {
    while (auto report = co_await receiver->recv()) {
        if (print_report(*report, console)) printed_message = true;
    }
}

}  // namespace

parser::Command Seed::definition() {
    return std::move(parser::Command("db:seed")
                         .about("Seed the database")
                         .arg(parser::Arg("seeder").value_name("SEEDER").help("The seeder to run, instead of the default"))
                         .arg(parser::Arg("database")
                                  .long_name("database")
                                  .value_name("CONNECTION")
                                  .help("The database connection to use"))
                         .arg(parser::Arg("force")
                                  .long_name("force")
                                  .action(parser::ArgAction::set_true)
                                  .help("Run without asking for confirmation in production")));
}

std::expected<Seed, parser::ParseError> Seed::from_matches(const parser::Matches& matches) {
    // Matches that don't declare `force` come from another definition, so they are rejected as a
    // missing argument. The optional arguments are read only when declared, and are empty
    // otherwise.
    if (!matches.declares("force")) return std::unexpected(commands::missing_argument("force"));
    return Seed{
        .seeder = matches.declares("seeder") ? matches.get_one("seeder") : std::nullopt,
        .database = matches.declares("database") ? matches.get_one("database") : std::nullopt,
        .force = matches.get_flag("force"),
    };
}

task::Task<Result<halvern::console::ExitCode>> Seed::handle(halvern::console::Console& console) const {
    auto manager = co_await container::inject<DatabaseManager>(kRequester);
    if (!manager) co_return std::unexpected(std::move(manager).error());
    auto all = co_await container::inject<seeders::Seeders>(kRequester);
    if (!all) co_return std::unexpected(std::move(all).error());
    // A failed seeder lookup ends the command here, before the connection check and before any
    // prompt.
    auto entry = (*all)->find(seeder);
    if (!entry) co_return std::unexpected(std::move(entry).error());
    if (database) {
        // Only to prove that the connection exists; it goes back at once.
        auto checked = (*manager)->connection(*database);
        if (!checked) co_return std::unexpected(std::move(checked).error());
    }
    // Confirmation comes after every check, so a bad seeder or connection name fails without
    // prompting. A declined prompt exits with 1 and runs nothing.
    auto confirmed = co_await commands::confirm_in_production(force, console);
    if (!confirmed) co_return std::unexpected(std::move(confirmed).error());
    if (!*confirmed) co_return 1;
    co_return co_await commands::using_connection(database, **manager, run(*entry, console));
}

task::Task<Result<halvern::console::ExitCode>> Seed::run(seeders::SeederEntry entry, halvern::console::Console& console) {
    auto channel = std::make_shared<seeders::ReportChannel>();
    bool printed_message = false;
    // The seeding and the printer share this task. The seeding closes the channel when it ends and
    // wins the race then; what the printer had not taken yet is printed after.
    auto raced = co_await task::race(seeders::run_seeding(entry.run(), {}, channel), print_into(channel, console, printed_message));
    while (auto report = channel->try_recv()) {
        if (print_report(*report, console)) printed_message = true;
    }
    // Index 0 is the seeding. The printer returns only once the channel is closed, so a win by the
    // printer breaks the order this task relies on.
    if (raced.index() != 0) halvern::panic("the report printer ends only after the seeding");
    auto& seeded = std::get<0>(raced);
    if (seeded) {
        console.success("Database seeded.");
        co_return 0;
    }
    // The failure's text was already printed under the failed seeder. So the error goes to the
    // context's `report_marked` and the command exits with 1, instead of returning the error.
    if (printed_message) {
        context::Context::expect_current("db:seed").report_marked(seeded.error());
        co_return 1;
    }
    co_return std::unexpected(std::move(seeded).error());
}

void register_commands(halvern::console::Commands& commands) { commands.register_command<Seed>(); }

// Returns true only for a failed report that has a message, which is printed with its styles
// stripped on the line after the failure. Successes and failures without a message print one line
// and return false.
bool print_report(const seeders::Report& report, halvern::console::Console& console) {
    const std::string elapsed = console.muted(halvern::console::theme::format_duration(report.elapsed));
    if (!report.failed) {
        console.success(fmt::format("{}  {}", report.name, elapsed));
        return false;
    }
    if (!report.message) {
        console.error(fmt::format("{} failed  {}", report.name, elapsed));
        return false;
    }
    console.error(fmt::format("{} failed  {}\n{}", report.name, elapsed, halvern::console::color::strip_styles(*report.message)));
    return true;
}

task::Task<bool> print_reports(std::shared_ptr<seeders::ReportChannel> receiver, halvern::console::Console& console) {
    bool printed_message = false;
    // Runs until the channel closes and is drained, then returns whether any failure message was
    // printed.
    co_await print_into(std::move(receiver), console, printed_message);
    co_return printed_message;
}

}  // namespace halvern::db::seed
