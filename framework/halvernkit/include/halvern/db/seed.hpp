#pragma once

#include <halvern/console/exit_code.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace halvern::console {
class Commands;
class Console;
}  // namespace halvern::console

namespace halvern::db::seed {

/// `db:seed [SEEDER] [--database CONNECTION] [--force]`: runs one seeder, the default one unless named.
struct Seed {
    std::optional<std::string> seeder{};
    std::optional<std::string> database{};
    bool force = false;

    static halvern::console::parser::Command definition();
    static std::expected<Seed, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches);

    /// Finds the seeder, checks the connection, asks in production, then runs it (`run`) with the
    /// connection as the task's default. Needs the running application.
    task::Task<Result<halvern::console::ExitCode>> handle(halvern::console::Console& console) const;

    /// Runs `entry` in a new seeding run, printing each seeder as it finishes, then "Database
    /// seeded.". A failure the report showed is logged as already shown and gives exit status 1;
    /// any other failure is the error.
    static task::Task<Result<halvern::console::ExitCode>> run(seeders::SeederEntry entry,
                                                             halvern::console::Console& console);
};

/// Registers `db:seed`.
void register_commands(halvern::console::Commands& commands);

/// Prints one report: "{name}  {time}" as success, "{name} failed  {time}" as error, with the
/// message (styles removed) on the next line. True when it printed a failure message.
bool print_report(const seeders::Report& report, halvern::console::Console& console);

/// Prints the reports until the channel closes; whether it printed a failure message.
task::Task<bool> print_reports(std::shared_ptr<seeders::ReportChannel> receiver, halvern::console::Console& console);

}  // namespace halvern::db::seed
