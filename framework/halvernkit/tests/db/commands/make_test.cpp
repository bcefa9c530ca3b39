/*
 * Tests the migration generator. `guess_table` picks a stub kind and a table from a migration
 * name, and `migration_template` renders the source for that stub. `Make::make_in` writes that
 * source under database/migrations, in a file named from a given time and the snake-cased name.
 * The fixture pins that time, so the file names are fixed, and captures console output for the
 * checks.
 */
#include <halvern/db/commands/make.hpp>

#include <halvern/console/console.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <date/date.h>

#include <fstream>
#include <sstream>

namespace halvern::db::commands {
namespace {

namespace fs = std::filesystem;
using halvern::console::Console;
using Kind = MigrationStub::Kind;

TEST(MigrationStubGuess, FollowsTheNamePatterns) {
    struct Case {
        const char* name;
        MigrationStub expected;
    };
    // A `create_` prefix gives a create on the text after it, minus an optional `_table` suffix. A
    // `_to_`, `_from_` or `_in_` gives an alter on the text after the last such word, so
    // move_a_to_b_to_c_table yields `c`. A leading `to_` doesn't count, and any other name gives a
    // plain stub with no table.
    const Case cases[] = {
        {"create_posts_table", {Kind::create, "posts"}},
        {"create_posts", {Kind::create, "posts"}},
        {"create_user_profiles_table", {Kind::create, "user_profiles"}},
        {"add_votes_to_posts_table", {Kind::alter, "posts"}},
        {"remove_votes_from_posts", {Kind::alter, "posts"}},
        {"index_in_users", {Kind::alter, "users"}},
        {"move_a_to_b_to_c_table", {Kind::alter, "c"}},
        {"fix_titles", {Kind::plain, ""}},
        {"to_posts", {Kind::plain, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guess_table(c.name), c.expected);
    }
}

TEST(MigrationTemplate, WritesEachStubsBody) {
    // The create stub opens a blueprint that adds an id and timestamps.
    EXPECT_EQ(migration_template({Kind::create, "posts"}),
              "#include <halvern/db/migrations.hpp>\n"
              "\n"
              "HALVERN_MIGRATION(migrate, tx) {\n"
              "    co_return co_await tx.schema()\n"
              "        .create(\"posts\", [](halvern::db::schema::blueprint::Blueprint& table) {\n"
              "            table.id();\n"
              "            table.timestamps();\n"
              "        });\n"
              "}\n");
    // The alter stub passes an empty blueprint with its parameter name commented out.
    EXPECT_EQ(migration_template({Kind::alter, "posts"}),
              "#include <halvern/db/migrations.hpp>\n"
              "\n"
              "HALVERN_MIGRATION(migrate, tx) {\n"
              "    co_return co_await tx.schema().alter(\"posts\", [](halvern::db::schema::blueprint::Blueprint& /*table*/) {});\n"
              "}\n");
    // The plain stub comments out the unused `tx` and returns an empty success.
    EXPECT_EQ(migration_template({Kind::plain, ""}),
              "#include <halvern/db/migrations.hpp>\n"
              "\n"
              "HALVERN_MIGRATION(migrate, /*tx*/) {\n"
              "    co_return halvern::Result<void>{};\n"
              "}\n");
}

TEST(MigrationTemplate, EscapesTheTableNameAsAStringLiteral) {
    // The table name holds a quote, a backslash, a newline and byte 0x01 followed by the digit 7.
    // The expected text writes 0x01 as the three-digit octal `\001`, so the `7` after it can't be
    // read as part of the escape.
    const std::string text = migration_template({Kind::create, "we\"ird\\na\nme\x01" "7"});
    EXPECT_NE(text.find(R"(.create("we\"ird\\na\nme\0017", )"), std::string::npos) << text;
}

std::string read(const fs::path& path) {
    // Binary mode keeps the bytes exact, so the file compares byte for byte with the template.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class MakeMigration : public testing::Test {
protected:
    testkit::TempDir dir{"halvern-make-migration"};
    // 2025-01-31 23:59:59 UTC.
    std::chrono::sys_seconds now = date::sys_days{date::year{2025} / 1 / 31} + std::chrono::hours{23} +
                                   std::chrono::minutes{59} + std::chrono::seconds{59};

    std::pair<Result<halvern::console::ExitCode>, std::string> make(Make command) {
        auto console = Console::capturing();
        auto outcome = command.make_in(console, dir.path(), now);
        auto [out, err] = std::move(console).into_output();
        return {std::move(outcome), out + err};
    }
};

TEST_F(MakeMigration, WritesTheSourceNamedByTimeAndSnakeCaseName) {
    // The name `CreatePostsTable` becomes `create_posts_table`, with the pinned time as the prefix
    // 2025_01_31_235959_.
    auto [outcome, output] = make(Make{.name = "CreatePostsTable"});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(*outcome, 0);
    const std::string relative = "database/migrations/2025_01_31_235959_create_posts_table.cpp";
    EXPECT_NE(output.find("Migration created at `" + relative + "`."), std::string::npos) << output;
    EXPECT_EQ(read(dir.path() / relative), migration_template({Kind::create, "posts"}));
}

TEST_F(MakeMigration, OptionsChooseTheStub) {
    // `--table` forces an alter stub on a name that would guess plain, and `--create` forces a
    // create stub on `things` even though `add_things` guesses plain.
    ASSERT_TRUE(make(Make{.name = "fix_titles", .table = "posts"}).first.has_value());
    ASSERT_TRUE(make(Make{.name = "add_things", .create = "things"}).first.has_value());
    const fs::path migrations = dir.path() / "database/migrations";
    EXPECT_EQ(read(migrations / "2025_01_31_235959_fix_titles.cpp"), migration_template({Kind::alter, "posts"}));
    EXPECT_EQ(read(migrations / "2025_01_31_235959_add_things.cpp"), migration_template({Kind::create, "things"}));
}

TEST_F(MakeMigration, NeverOverwritesAnExistingFile) {
    ASSERT_TRUE(make(Make{.name = "create_posts_table"}).first.has_value());
    const fs::path file = dir.path() / "database/migrations/2025_01_31_235959_create_posts_table.cpp";
    { std::ofstream(file, std::ios::trunc) << "mine\n"; }
    // The pinned time yields the same file name again. The second run must fail, leave `mine` in
    // place and print nothing.
    auto [outcome, output] = make(Make{.name = "create_posts_table"});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().to_string().starts_with(
        "failed to write `database/migrations/2025_01_31_235959_create_posts_table.cpp`: "))
        << outcome.error().to_string();
    EXPECT_EQ(read(file), "mine\n");
    EXPECT_EQ(output, "");
}

TEST_F(MakeMigration, RefusesANameWithOtherCharactersAsTyped) {
    // A hyphen, spaces with punctuation, and an empty name are all refused, and the error quotes
    // the name exactly as typed.
    for (const char* name : {"add-votes", "drop posts!", ""}) {
        SCOPED_TRACE(name);
        auto [outcome, output] = make(Make{.name = name});
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().to_string(),
                  fmt::format("migration name `{}` can only have letters, digits, and underscores", name));
    }
    // The name is checked before anything is written, so not even the `database` directory
    // appears.
    EXPECT_FALSE(fs::exists(dir.path() / "database"));
}

}  // namespace
}  // namespace halvern::db::commands
