#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/testkit/run.hpp>

#include <halvern/testkit/temp_database.hpp>

#include <fstream>

namespace halvern::db::migrations::schema_dump {
namespace {

class SchemaDumpFiles : public testkit::TempDatabase {
protected:
    // Two file databases: "main" to dump from, "copy" to load into.
    std::pair<AnyConnection, AnyConnection> connections() const {
        config::database::Database database;
        database.default_ = "main";
        database.connection("main", settings("main.sqlite"));
        database.connection("copy", settings("copy.sqlite"));
        auto manager = DatabaseManager::make(dir_, database);
        return {*manager->connection("main"), *manager->connection("copy")};
    }
    void write(const std::filesystem::path& path, std::string_view text) const {
        // Parent directories are created first, so nested dump paths can be written.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
};

task::Task<void> exec(AnyConnection db, std::string sql) {
    auto done = co_await db.query(std::move(sql)).execute_unprepared();
    EXPECT_TRUE(done) << done.error().to_string();
}

task::Task<std::vector<std::string>> texts(AnyConnection db, std::string sql) {
    auto rows = co_await db.query(std::move(sql)).fetch_all_as<std::string>();
    EXPECT_TRUE(rows) << rows.error().to_string();
    // A failed query gives an empty list, which the comparisons then report.
    co_return rows ? *rows : std::vector<std::string>{};
}

// The schema's objects and every table's columns; the shell indents the stored SQL texts, so
// those are not compared.
constexpr const char* kSchemaRows =
    "select type || ' ' || name || ' ' || tbl_name from sqlite_schema where name not like 'sqlite_stat%' "
    "union all select m.name || '.' || p.name || ' ' || p.type || ' ' || p.\"notnull\" || ' ' || p.pk "
    "from sqlite_schema m join pragma_table_info(m.name) p where m.type = 'table' and m.name not like 'sqlite_stat%' "
    "order by 1";

// What a dump never holds: shadow tables, internal tables, the transaction and pragma lines of `.dump`.
const std::vector<std::string> kAbsent{"notes_data", "notes_config", "CREATE TABLE sqlite_sequence",
                                       "CREATE TABLE sqlite_stat1", "BEGIN TRANSACTION", "PRAGMA"};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

task::Task<void> round_trip(AnyConnection main, AnyConnection copy, std::filesystem::path file) {
    co_await exec(main,
                  "create table users (id integer primary key autoincrement, name text not null);"
                  "create index users_name on users (name);"
                  "create table posts (id integer primary key, user_id integer references users (id), body text);"
                  "create view named as select name from users;"
                  "create trigger users_named after insert on users begin update users set name = trim(new.name) "
                  "where id = new.id; end;"
                  "create virtual table notes using fts5(body);"
                  "create table migrations (id integer primary key autoincrement, migration text, batch integer);"
                  "insert into users (name) values ('ada');"
                  "insert into migrations (migration, batch) values ('0001_create_users', 1), ('0002_it''s', 2);"
                  "analyze;");
    // The last argument asks for the migrations rows; this database has them, so the dump holds
    // insert lines for them.
    auto dumped = co_await dump(main, file, true);
    EXPECT_TRUE(dumped) << dumped.error().to_string();
    if (!dumped) co_return;
    const std::string text = read_file(file);
    EXPECT_NE(text.find("CREATE VIRTUAL TABLE notes"), std::string::npos) << text;
    for (const std::string& absent : kAbsent) EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in:\n" << text;

    // read gives an error, no dump, or the dump; both checks are needed before loading.
    auto read = SchemaDump::read(file);
    EXPECT_TRUE(read && *read);
    if (!read || !*read) co_return;
    auto loaded = co_await load(copy, **read);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    if (!loaded) co_return;
    EXPECT_EQ(co_await texts(copy, kSchemaRows), co_await texts(main, kSchemaRows));
    const std::vector<std::string> migrations{"0001_create_users:1", "0002_it's:2"};
    EXPECT_EQ(co_await texts(copy, "select migration || ':' || batch from migrations order by id"), migrations);
    // The users row 'ada' is not part of the dump, so the copy's users table is empty.
    EXPECT_TRUE((co_await texts(copy, "select name from users")).empty());  // rows other than migrations stay out
    co_await exec(copy, "insert into notes (body) values ('the full text index works')");
    const std::vector<std::string> found{"the full text index works"};
    // Inserting and matching after the load shows the virtual table's shadow tables were rebuilt,
    // though the dump left them out.
    EXPECT_EQ(co_await texts(copy, "select body from notes where notes match 'index'"), found);
}

TEST_F(SchemaDumpFiles, ADumpLoadedIntoAnEmptyDatabaseGivesTheSameSchemaAndMigrations) {
    auto [main, copy] = connections();
    testkit::run(round_trip(main, copy, dir_ / "database/schema/main-schema.sql"));
}

task::Task<void> without_rows(AnyConnection main, std::filesystem::path file, bool create_migrations) {
    co_await exec(main, "create table posts (id integer primary key)");
    if (create_migrations) co_await exec(main, "create table migrations (id integer primary key, migration text); "
                                               "insert into migrations (migration) values ('one')");
    // Rows are left out in both cases: with a migrations table the rows are not asked for, and
    // without one there are no rows to ask for.
    auto dumped = co_await dump(main, file, !create_migrations);
    EXPECT_TRUE(dumped) << dumped.error().to_string();
    if (!dumped) co_return;
    EXPECT_EQ(read_file(file).find("INSERT"), std::string::npos) << read_file(file);
}

TEST_F(SchemaDumpFiles, NoInsertLinesWithoutMigrationDataOrWithoutAMigrationsTable) {
    auto [main, copy] = connections();
    testkit::run(without_rows(main, dir_ / "plain.sql", true));
    // The second call dumps the still-empty "copy" database into a directory that does not exist
    // yet.
    testkit::run(without_rows(copy, dir_ / "nested/dir/copy.sql", false));
}

task::Task<void> refused(AnyConnection copy, std::string contents, std::string expected_start,
                         std::filesystem::path must_not_exist) {
    auto loaded = co_await load(copy, SchemaDump("bad.sql", std::move(contents)));
    EXPECT_FALSE(loaded);
    if (!loaded) {
        EXPECT_TRUE(loaded.error().to_string().starts_with(expected_start)) << loaded.error().to_string();
    }
    // Nothing of the dump stays behind.
    EXPECT_TRUE((co_await texts(copy, "select name from sqlite_schema")).empty());
    EXPECT_FALSE(std::filesystem::exists(must_not_exist));
}

TEST_F(SchemaDumpFiles, TheShellsFailureIsReportedWithItsErrorsAndLeavesNothingLoaded) {
    auto [main, copy] = connections();
    auto marker = dir_ / "ran";
    testkit::run(refused(copy, "create table a (id integer);\nthis is not sql;\ncreate table b (id integer);\n",
                         "`sqlite3` failed: Parse error near line 3: near \"this\": syntax error", marker));
    // Dot-commands that run programs are refused in safe mode.
    testkit::run(refused(copy, "create table a (id integer);\n.system touch '" + marker.string() + "'\n",
                         "`sqlite3` failed: ", marker));
}

TEST(SchemaDumpTools, MissingAndFailingTools) {
    struct Case {
        std::string program;
        std::string error;
    };
    const std::vector<Case> cases{
        {"halvern-no-such-tool",
         "schema dumps need `halvern-no-such-tool`, which isn't installed; install SQLite's command-line shell, such "
         "as the `sqlite3` package"},
        {"pg_dump-halvern-missing",
         "schema dumps need `pg_dump-halvern-missing`, which isn't installed; install SQLite's command-line shell, "
         "such as the `sqlite3` package"},
        {"false", "`false` failed: exit status: 1"},  // no standard error: the exit status
    };
    for (const auto& c : cases) {
        // Only the program name is set here, and no input is given.
        auto ran = testkit::run(run_tool(ToolCommand{c.program, {}, {}, {}, std::nullopt}));
        ASSERT_FALSE(ran) << c.program;
        EXPECT_EQ(ran.error().to_string(), c.error);
    }
    // The last field is piped to the program's input; cat echoes it back.
    auto echoed = testkit::run(run_tool(ToolCommand{"cat", {}, {}, {}, std::string("piped\xff text")}));
    ASSERT_TRUE(echoed) << echoed.error().to_string();
    // The invalid byte comes back as EF BF BD, the UTF-8 form of U+FFFD, so output is always valid
    // UTF-8.
    EXPECT_EQ(*echoed, "piped\xEF\xBF\xBD text");
}

TEST_F(SchemaDumpFiles, FindingPrefersTheDumpFileAndIgnoresDirectories) {
    const auto dir = dir_ / "database/schema";
    write(dir / "main-schema.sql", "sql");
    // Looks under "database/schema" below the given root for "<name>-schema.sql" or
    // "<name>-schema.dump".
    auto found = SchemaDumps{}.find("main", dir_);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->contents(), "sql");
    // Shown relative to the given root when the file lies under it, and as the full path
    // otherwise.
    EXPECT_EQ((*found)->display_path(dir_), "database/schema/main-schema.sql");
    EXPECT_EQ((*found)->display_path("/elsewhere"), (dir / "main-schema.sql").string());
    write(dir / "main-schema.dump", "dump");
    // Once a .dump file exists beside the .sql file, it is the one found.
    EXPECT_EQ((*SchemaDumps{}.find("main", dir_))->contents(), "dump");
    std::filesystem::create_directories(dir / "other-schema.sql");
    auto none = SchemaDumps{}.find("other", dir_);
    ASSERT_TRUE(none);
    // A directory with a dump's name is skipped, so the search succeeds with no dump rather than
    // failing.
    EXPECT_FALSE(*none);
}

TEST(EmbeddedSchemaDumps, TheDumpFormWinsWhicheverComesFirst) {
    const std::vector<std::pair<std::string_view, std::string_view>> files{
        {"main-schema.sql", "main sql"}, {"main-schema.dump", "main dump"}, {"other-schema.dump", "other dump"},
        {"other-schema.sql", "other sql"}, {"README.md", "ignored"}};
    auto dumps = SchemaDumps::from_files(files);
    // README.md matches no dump name and is ignored, leaving one entry each for "main" and
    // "other".
    EXPECT_EQ(dumps.size(), 2u);
    auto main = dumps.find("main", "/nowhere");
    ASSERT_TRUE(main && *main);
    EXPECT_EQ((*main)->contents(), "main dump");
    // Embedded dumps get a path under "database/schema", whatever root find was given.
    EXPECT_EQ((*main)->path(), std::filesystem::path("database/schema/main-schema.dump"));
    EXPECT_EQ((*dumps.find("other", "/nowhere"))->contents(), "other dump");
}

}  // namespace
}  // namespace halvern::db::migrations::schema_dump
