// The framework with one command, `lock:take NAME OWNER`, that takes a lock of the default cache
// store for a minute and prints whether it got it, for the test of locks shared between processes.

#include <halvern/cache/functions.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/foundation/application_builder.hpp>

#include <chrono>
#include <expected>
#include <string>

namespace cache_lock_fixture {

struct take {
    std::string name;
    std::string owner;

    // Declares NAME and OWNER as required positional arguments.
    static halvern::console::parser::Command definition() {
        return std::move(halvern::console::parser::Command("lock:take")
                             .about("Take a cache lock for a minute")
                             .arg(halvern::console::parser::Arg("name").value_name("NAME").required(true))
                             .arg(halvern::console::parser::Arg("owner").value_name("OWNER").required(true)));
    }
    static std::expected<take, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches) {
        // Dereferences both values directly, relying on definition() declaring them required.
        return take{*matches.get_one("name"), *matches.get_one("owner")};
    }
    static std::string_view type_name() { return "cache_lock_fixture::take"; }

    // An error from resolving the default store or from acquiring ends the command with that
    // error. Otherwise one acquire attempt is made, with a one-minute lifetime under the store's
    // full key for `name`, and exactly one line, `acquired` or `refused`, is printed.
    halvern::task::Task<halvern::Result<void>> handle(halvern::console::Console& console) {
        auto repository = halvern::cache::default_store();
        if (!repository) co_return std::unexpected(std::move(repository).error());
        const halvern::cache::lock::CacheLock lock(repository->store(), name, repository->full_key(name),
                                                   std::chrono::minutes(1), owner);
        auto acquire = lock.acquire();
        auto acquired = co_await std::move(acquire);
        if (!acquired) co_return std::unexpected(std::move(acquired).error());
        console.line(*acquired ? "acquired" : "refused");
        co_return halvern::Result<void>{};
    }
};

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    // `mode=rwc` opens the SQLite file for reading and writing and creates it if missing; the path
    // is relative to the working directory.
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace cache_lock_fixture

// Registration macros for the command and for the database section under `app`.
HALVERN_COMMAND(cache_lock_fixture::take)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &cache_lock_fixture::database_section)

int main(int argc, char** argv) {
    // The framework's entry point handles argv with the default builder, and its return value is
    // the process's exit code.
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
