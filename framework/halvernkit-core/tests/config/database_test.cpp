#include <halvern/config/database.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::database {
namespace {

using Vars = std::map<std::string, std::string>;

TEST(DatabaseSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Database database = Database::from_env(env);
    EXPECT_EQ(database, Database{});
    EXPECT_EQ(database.default_, "postgres");
    EXPECT_TRUE(database.connections.empty());
    EXPECT_TRUE(env.problems().empty());
}

TEST(DatabaseSection, DatabaseUrlCreatesTheDefaultConnection) {
    env::Reading env(Vars{{"DATABASE_URL", "postgres://db/journal"}});
    Database database = Database::from_env(env);
    ASSERT_EQ(database.connections.size(), 1u);
    const Connection& connection = database.connections.at("postgres");
    EXPECT_EQ(connection, Connection::url("postgres://db/journal"));
    EXPECT_EQ(connection.max_connections, 10u);
    EXPECT_EQ(connection.time_precision, 6);
    EXPECT_EQ(connection.acquire_timeout, std::chrono::seconds(30));
    EXPECT_EQ(connection.idle_timeout, std::chrono::seconds(600));
    EXPECT_EQ(connection.max_lifetime, std::chrono::minutes(30));
    EXPECT_FALSE(connection.sticky);
    EXPECT_EQ(connection.read, std::nullopt);
    EXPECT_EQ(connection.write, std::nullopt);
    EXPECT_TRUE(connection.statements.empty());
}

TEST(DatabaseSection, EnvironmentWinsOverConnectionsWrittenInCode) {
    env::Reading env(Vars{{"DB_CONNECTION", "main"}, {"DATABASE_URL", "sqlite://env.db"}, {"DB_STICKY", "yes"}});
    Database database = Database::from_env(env);
    Connection own = Connection::url("sqlite://code.db");
    own.max_connections = 3;
    own.statements = {"PRAGMA foreign_keys = ON"};
    database = std::move(database).connection("main", own).read_connection(env);
    const Connection& main = database.connections.at("main");
    EXPECT_EQ(main.options, ConnectOptions::url("sqlite://env.db"));
    EXPECT_EQ(main.max_connections, 3u);
    EXPECT_EQ(main.statements, own.statements);
    EXPECT_TRUE(main.sticky);
}

TEST(DatabaseSection, ReportsBadValuesEvenWithoutAConnection) {
    env::Reading env(Vars{{"DB_MAX_CONNECTIONS", "ten"},
                      {"DB_TIME_PRECISION", "300"},
                      {"DB_READ_HOSTS", "a"},
                      {"DB_WRITE_URL", "b"},
                      {"DB_STICKY", "sometimes"}});
    Database database = Database::from_env(env);
    EXPECT_TRUE(database.connections.empty());
    std::vector<std::string> messages;
    for (const auto& problem : env.problems()) messages.push_back(problem.message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "`DB_MAX_CONNECTIONS` is set to `ten`, which is invalid: invalid digit found in string",
                  "`DB_TIME_PRECISION` is set to `300`, which is invalid: number too large to fit in target type",
                  "`DB_STICKY` is set to `sometimes`, which is invalid: provided string was not `true` or `false`",
              }));
}

TEST(DatabaseSection, ReadsEndpointsAndLimits) {
    env::Reading env(Vars{{"DATABASE_URL", "mysql://db/j"},
                      {"DB_READ_HOSTS", " mysql://r1/j , r2 ,, r3 ,"},
                      {"DB_WRITE_URL", "w1"},
                      {"DB_TIME_PRECISION", "9"},
                      {"DB_MAX_CONNECTIONS", "+25"}});
    Database database = Database::from_env(env);
    const Connection& connection = database.connections.at("postgres");
    EXPECT_EQ(connection.read, (std::vector{Endpoint::url("mysql://r1/j"), Endpoint::host("r2"), Endpoint::host("r3")}));
    EXPECT_EQ(connection.write, std::vector{Endpoint::url("w1")});
    EXPECT_EQ(connection.time_precision, 9);
    EXPECT_EQ(connection.max_connections, 25u);

    env::Reading empty_list(Vars{{"DATABASE_URL", "mysql://db/j"}, {"DB_READ_HOSTS", " , "}});
    EXPECT_EQ(Database::from_env(empty_list).connections.at("postgres").read, std::vector<Endpoint>{});
}

TEST(DatabaseSection, NormalisesPlatformUrls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mysql://us+er:pa+ss@host+1/db+x?q=a+b", "mysql://us%20er:pa%20ss@host+1/db+x?q=a+b"},
        {"postgres://u:p@w+d@h/db", "postgres://u:p@w%20d@h/db"},
        {"mariadb://u+1@h", "mariadb://u%201@h"},
        {"postgresql://h+x/db", "postgresql://h+x/db"},
        {"sqlite://u+1@h/db", "sqlite://u+1@h/db"},
        {"MYSQL://u+1@h", "MYSQL://u+1@h"},
        {"mysql:u+1@h", "mysql:u+1@h"},
    };
    for (const auto& [url, normalised] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(normalize_cloud_url(url), normalised);
        env::Reading cloud(Vars{{"DATABASE_URL", url}, {"HALVERN_CLOUD", "true"}});
        EXPECT_EQ(Database::from_env(cloud).connections.at("postgres").options, ConnectOptions::url(normalised));
        env::Reading local(Vars{{"DATABASE_URL", url}});
        EXPECT_EQ(Database::from_env(local).connections.at("postgres").options, ConnectOptions::url(url));
    }
}

}  // namespace
}  // namespace halvern::config::database
