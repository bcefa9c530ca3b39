// The framework with two commands over the configured flag store, for the test of processes that
// race to store the first value of the same flags: `features:table` creates the store's table and
// `features:race COUNT VALUE` asks `get_or_insert` for `flag0`…`flag{COUNT-1}` under one scope.

#include <halvern/config/database.hpp>
#include <halvern/config/section.hpp>
#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/db/connection.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/feature/store/database.hpp>
#include <halvern/feature/store/store.hpp>
#include <halvern/foundation/application_builder.hpp>

#include <fmt/format.h>

#include <expected>
#include <string>

namespace feature_fixture {

struct table {
    static halvern::console::parser::Command definition() {
        // Takes no arguments; a race needs it to have run first so the table exists.
        return std::move(halvern::console::parser::Command("features:table").about("Create the feature store's table"));
    }
    static std::expected<table, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches&) {
        return table{};
    }
    static std::string_view type_name() { return "feature_fixture::table"; }

    // Takes the default connection and creates the flag store's table on its schema. An error from
    // either step is returned as the command's error; on success one line, `created`, is printed.
    halvern::task::Task<halvern::Result<void>> handle(halvern::console::Console& console) {
        auto connection = halvern::db::default_connection();
        if (!connection) co_return std::unexpected(std::move(connection).error());
        auto created = co_await halvern::feature::store::create_table(connection->schema());
        if (!created) co_return std::unexpected(std::move(created).error());
        console.line("created");
        co_return halvern::Result<void>{};
    }
};

struct race {
    // Kept as text and converted only in handle.
    std::string count;
    std::string value;

    static halvern::console::parser::Command definition() {
        return std::move(halvern::console::parser::Command("features:race")
                             .about("Store a first value for each of COUNT flags")
                             .arg(halvern::console::parser::Arg("count").value_name("COUNT").required(true))
                             .arg(halvern::console::parser::Arg("value").value_name("VALUE").required(true)));
    }
    static std::expected<race, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches& matches) {
        // Dereferences both values directly, relying on definition() declaring them required.
        return race{*matches.get_one("count"), *matches.get_one("value")};
    }
    static std::string_view type_name() { return "feature_fixture::race"; }

    // One line per flag: "inserted", or the value another process stored first.
    halvern::task::Task<halvern::Result<void>> handle(halvern::console::Console& console) {
        // Resolves the configured Store through the container; failure to resolve ends the command
        // with that error.
        auto store = co_await halvern::container::inject<halvern::feature::store::Store>("feature_fixture::race");
        if (!store) co_return std::unexpected(std::move(store).error());
        // std::stoi runs at every loop test; text that isn't a number makes it throw
        // std::invalid_argument.
        for (int i = 0; i < std::stoi(count); ++i) {
            // Every flag uses the same `__global` scope, so processes given the same COUNT compete
            // for the same keys.
            auto asking = (**store)->get_or_insert(fmt::format("flag{}", i), "__global", value);
            auto stored = co_await std::move(asking);
            if (!stored) co_return std::unexpected(std::move(stored).error());
            // An empty result means this call stored `value` and prints `inserted`; otherwise the
            // earlier value is printed. With `features:race 2 on`, where another process already
            // stored `off` for flag1, the output is `flag0 inserted` then `flag1 off`. An error
            // stops the loop, and lines already printed remain.
            console.line(fmt::format("flag{} {}", i, stored->value_or("inserted")));
        }
        co_return halvern::Result<void>{};
    }
};

// The journal's connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    // `mode=rwc` opens the SQLite file for reading and writing and creates it if missing, so both
    // commands can run in a fresh directory.
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace feature_fixture

// Registration macros for both commands and for the database section under `app`.
HALVERN_COMMAND(feature_fixture::table)
HALVERN_COMMAND(feature_fixture::race)
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &feature_fixture::database_section)

int main(int argc, char** argv) {
    // The framework's entry point handles argv with the default builder, and its return value is
    // the process's exit code.
    return halvern::foundation::main(halvern::foundation::ApplicationBuilder::configure(), argc, argv);
}
