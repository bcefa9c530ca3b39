/*
 * Checks how schema changes compile to SQL for each dialect: index names, index creation, ALTER
 * TABLE additions and changes, SQLite's choice between in-place statements and a table rebuild,
 * options allowed only on create, and drop, rename and vector-extension plans. Most cases go
 * through the alter and run helpers and shared golden tables. Their expected output joins
 * statements with a semicolon and writes a refusal as text starting with error:.
 */
#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile_support.hpp"
#include "db/schema/schema_cases.hpp"

namespace halvern::db::schema::compile {
namespace {

using namespace goldens;
using builder::expr::col;
using builder::expr::CompareOp;
using identifier::TableName;

// Table, columns and kind are joined by underscores and lowercased, non-ASCII letters included,
// and dots and hyphens become underscores, so main.posts gives main_posts.
TEST(IndexName, JoinsLowersAndReplacesSeparators) {
    EXPECT_EQ(index_name("posts", {"Title", "user-id"}, "unique"), "posts_title_user_id_unique");
    EXPECT_EQ(index_name("main.posts", {"user_id", "created_at"}, "index"), "main_posts_user_id_created_at_index");
    EXPECT_EQ(index_name("Größe", {"ÄB"}, "index"), "größe_äb_index");
}

TEST(CreateIndex, WritesEachKindPerDialect) {
    expect_goldens(create_index_writes_each_kind_per_dialect(), alter);
    // Index names live in the table's schema on SQLite.
    EXPECT_EQ(alter(Dialect::sqlite, [](Blueprint& b) { b.index({"user_id", "created_at"}); }, "main.posts"),
              "create index `main`.`main_posts_user_id_created_at_index` on `posts` (`user_id`, `created_at`)");
}

TEST(AlterTable, WritesKeysAndCommandsPerDialect) {
    expect_goldens(alter_table_writes_keys_and_commands_per_dialect(), alter);
}

TEST(AlterTable, ChangesColumnsPerDialect) {
    expect_goldens(alter_table_changes_columns_per_dialect(), alter);
}

// On SQLite, added columns with a default or generated as virtual, a unique index and a column
// rename all run as plain statements. The unique index is issued as its own create index after the
// column additions.
TEST(AlterTable, SqliteRebuildsOnlyForWhatItCantDoInPlace) {
    auto in_place = [](Blueprint& b) {
        b.integer("votes").default_(0);
        b.integer("half").virtual_as(col("votes"));
        b.string("slug").unique();
        b.rename_column("a", "b");
    };
    EXPECT_EQ(alter(Dialect::sqlite, in_place),
              "alter table `posts` add column `votes` integer not null default 0; alter table `posts` add column `half` "
              "integer generated always as (`votes`) virtual; alter table `posts` add column `slug` varchar not null; "
              "create unique index `posts_slug_unique` on `posts` "
              "(`slug`); alter table `posts` rename column `a` to `b`");
    // A current-timestamp default and a new foreign key can't be added in place, so the table is
    // rebuilt with the new columns and constraint, and the index drop follows as its own
    // statement.
    auto rebuilt = [](Blueprint& b) {
        b.timestamp("seen_at").use_current();
        b.foreign_id("user_id").constrained();
        b.drop_index("old");
    };
    EXPECT_EQ(alter(Dialect::sqlite, rebuilt),
              "[rebuild posts add (`seen_at` datetime not null default current_timestamp, `user_id` integer not null) "
              "change () generated () constraints (constraint `posts_user_id_foreign` foreign key (`user_id`) references "
              "`users` (`id`)) drop ()]; drop index `old`");
}

// engine is one of the create-only options, and alter refuses it on every dialect with the same
// message.
TEST(AlterTable, RefusesCreateOnlyOptions) {
    for (Dialect d : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
        EXPECT_EQ(alter(d, [](Blueprint& b) { b.engine("InnoDB"); }),
                  "error: `temporary`, `engine`, `charset`, and `collation` apply only to `create`");
    }
}

TEST(ChangePlans, DropRenameAndTheVectorExtension) {
    // if_exists decides whether the drop gains if exists.
    auto drop = [](bool if_exists) { return ChangePlan{ChangePlan::Drop{TableName::parse("posts"), if_exists}}; };
    EXPECT_EQ(run(Dialect::sqlite, drop(true)), "drop table if exists `posts`");
    EXPECT_EQ(run(Dialect::postgresql, drop(false)), R"(drop table "posts")");

    auto rename = [] { return ChangePlan{ChangePlan::Rename{TableName::parse("users"), TableName::parse("members")}}; };
    // On PostgreSQL, renaming a table also renames its primary key index from users_pkey to
    // members_pkey; MySQL uses rename table and SQLite uses alter table.
    EXPECT_EQ(run(Dialect::postgresql, rename()),
              R"(alter table "users" rename to "members"; alter index if exists "users_pkey" rename to "members_pkey")");
    EXPECT_EQ(run(Dialect::mysql, rename()), "rename table `users` to `members`");
    EXPECT_EQ(run(Dialect::sqlite, rename()), "alter table `users` rename to `members`");
    // On SQLite the renamed table stays in its schema, so the target's x schema is dropped and
    // only members is written.
    EXPECT_EQ(run(Dialect::sqlite, ChangePlan{ChangePlan::Rename{TableName::parse("main.users"), TableName::parse("x.members")}}),
              "alter table `main`.`users` rename to `members`");

    // Only PostgreSQL creates the vector extension; MariaDB gets an error.
    EXPECT_EQ(run(Dialect::postgresql, ChangePlan{ChangePlan::VectorExtension{}}), "create extension if not exists vector");
    EXPECT_EQ(run(Dialect::mariadb, ChangePlan{ChangePlan::VectorExtension{}}),
              "error: the vector extension is a PostgreSQL extension");
}

}  // namespace
}  // namespace halvern::db::schema::compile
