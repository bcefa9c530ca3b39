// The framework with a schedule of two shell tasks due every minute that two scheduler processes
// must not both run: one claimed per minute by one runner, one kept from overlapping by its lock.
// Each appends a line to a file of the working directory and takes a second.

#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/schedule/schedule.hpp>

namespace schedule_fixture {

void schedule(halvern::schedule::Schedule& schedule, const halvern::config::Config&) {
    schedule.shell("echo claimed >> ran.log; sleep 1").name("claimed").on_one_runner();
    schedule.shell("echo locked >> ran.log; sleep 1").name("locked").without_overlapping();
}

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace schedule_fixture

HALVERN_SCHEDULE(schedule_fixture::schedule)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &schedule_fixture::database_section)

int main(int argc, char** argv) {
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
