#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile_support.hpp"

namespace halvern::db::schema::compile {
namespace {

using namespace goldens;
using builder::expr::col;
using builder::expr::CompareOp;
using identifier::TableName;

TEST(IndexName, JoinsLowersAndReplacesSeparators) {
    EXPECT_EQ(index_name("posts", {"Title", "user-id"}, "unique"), "posts_title_user_id_unique");
    EXPECT_EQ(index_name("main.posts", {"user_id", "created_at"}, "index"), "main_posts_user_id_created_at_index");
    EXPECT_EQ(index_name("Größe", {"ÄB"}, "index"), "größe_äb_index");
}

TEST(CreateIndex, WritesEachKindPerDialect) {
    const std::string vector_refused = "error: vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";
    expect_goldens(
        {
            {"a plain index with an algorithm and a lock",
             [](Blueprint& b) { b.index({"a"}).algorithm("btree").lock(AlterLock::shared); },
             R"(create index "posts_a_index" on "posts" using btree ("a"))",
             "alter table `posts` add index `posts_a_index`(`a`) using btree, lock=shared",
             "alter table `posts` add index `posts_a_index`(`a`) using btree, lock=shared",
             "create index `posts_a_index` on `posts` (`a`)"},
            {"a concurrent named unique index", [](Blueprint& b) { b.unique({"a", "b"}).name("ab").concurrently(); },
             R"(create unique index concurrently "ab" on "posts" ("a", "b"); )"
             R"(alter table "posts" add constraint "ab" unique using index "ab")",
             "alter table `posts` add unique `ab`(`a`, `b`)", "alter table `posts` add unique `ab`(`a`, `b`)",
             "create unique index `ab` on `posts` (`a`, `b`)"},
            {"full text", [](Blueprint& b) { b.add_index(IndexKind::fulltext, {"title", "body"}).language("simple"); },
             R"(create index "posts_title_body_fulltext" on "posts" using gin ((to_tsvector('simple', coalesce("title", '')) )"
             R"(|| to_tsvector('simple', coalesce("body", '')))))",
             "alter table `posts` add fulltext `posts_title_body_fulltext`(`title`, `body`)",
             "alter table `posts` add fulltext `posts_title_body_fulltext`(`title`, `body`)",
             "error: full-text indexes run on PostgreSQL, MySQL, and MariaDB, not SQLite"},
            {"spatial", [](Blueprint& b) { b.add_index(IndexKind::spatialindex, {"place"}); },
             R"(create index "posts_place_spatialindex" on "posts" using gist ("place"))",
             "alter table `posts` add spatial index `posts_place_spatialindex`(`place`)",
             "alter table `posts` add spatial index `posts_place_spatialindex`(`place`)",
             "error: spatial indexes don't run on SQLite"},
            {"vector", [](Blueprint& b) { b.add_index(IndexKind::vectorindex, {"v"}); },
             R"(create index "posts_v_vectorindex" on "posts" using hnsw ("v" vector_cosine_ops))", vector_refused,
             "alter table `posts` add vector index `posts_v_vectorindex`(`v`) distance=cosine", vector_refused},
            {"an algorithm on a unique index", [](Blueprint& b) { b.unique({"a"}).algorithm("btree"); },
             "error: `algorithm` applies only to `index`, not to `posts_a_unique`",
             "error: `algorithm` applies only to `index`, not to `posts_a_unique`",
             "error: `algorithm` applies only to `index`, not to `posts_a_unique`",
             "error: `algorithm` applies only to `index`, not to `posts_a_unique`"},
            {"a language that isn't plain", [](Blueprint& b) { b.add_index(IndexKind::fulltext, {"t"}).language("en')"); },
             "error: `en')` must contain only letters, digits, and `_`", "alter table `posts` add fulltext `posts_t_fulltext`(`t`)",
             "alter table `posts` add fulltext `posts_t_fulltext`(`t`)",
             "error: full-text indexes run on PostgreSQL, MySQL, and MariaDB, not SQLite"},
        },
        alter);
    // Index names live in the table's schema on SQLite.
    EXPECT_EQ(alter(Dialect::sqlite, [](Blueprint& b) { b.index({"user_id", "created_at"}); }, "main.posts"),
              "create index `main`.`main_posts_user_id_created_at_index` on `posts` (`user_id`, `created_at`)");
}

TEST(AlterTable, WritesKeysAndCommandsPerDialect) {
    expect_goldens(
        {
            {"a foreign key with actions, deferral and a lock",
             [](Blueprint& b) {
                 b.foreign({"user_id"}, "users", {"id"})
                     .on_delete(ForeignAction::set_null)
                     .on_update(ForeignAction::no_action)
                     .deferrable(blueprint::Deferrable::initially_deferred)
                     .lock(AlterLock::exclusive);
             },
             R"(alter table "posts" add constraint "posts_user_id_foreign" foreign key ("user_id") references "users" ("id") )"
             R"(on delete set null on update no action deferrable initially deferred)",
             "alter table `posts` add constraint `posts_user_id_foreign` foreign key (`user_id`) references `users` (`id`) "
             "on delete set null on update no action, lock=exclusive",
             "alter table `posts` add constraint `posts_user_id_foreign` foreign key (`user_id`) references `users` (`id`) "
             "on delete set null on update no action, lock=exclusive",
             "[rebuild posts add () change () generated () constraints (constraint `posts_user_id_foreign` foreign key "
             "(`user_id`) references `users` (`id`) on delete set null on update no action deferrable initially "
             "deferred) drop ()]"},
            {"primary key and check",
             [](Blueprint& b) {
                 b.primary({"id"});
                 b.check("positive", col("n").compare(0, CompareOp::gt));
             },
             R"(alter table "posts" add primary key ("id"); alter table "posts" add constraint "positive" check ("n" > 0))",
             "alter table `posts` add primary key (`id`); alter table `posts` add constraint `positive` check (`n` > 0)",
             "alter table `posts` add primary key (`id`); alter table `posts` add constraint `positive` check (`n` > 0)",
             "[rebuild posts add () change () generated () constraints (primary key (`id`), constraint `positive` check "
             "(`n` > 0)) drop ()]"},
            {"drops and renames",
             [](Blueprint& b) {
                 b.drop_column({"a", "b"}).instant = true;
                 b.rename_column("c", "d");
                 b.drop_index("posts_e_unique", IndexKind::unique);
                 b.drop_index("posts_f_index");
                 b.rename_index("g", "h");
             },
             R"(alter table "posts" drop column "a", drop column "b"; alter table "posts" rename column "c" to "d"; )"
             R"(alter table "posts" drop constraint "posts_e_unique"; drop index "posts_f_index"; alter index "g" rename to "h")",
             "alter table `posts` drop `a`, drop `b`, algorithm=instant; alter table `posts` rename column `c` to `d`; "
             "alter table `posts` drop index `posts_e_unique`; alter table `posts` drop index `posts_f_index`; "
             "alter table `posts` rename index `g` to `h`",
             "alter table `posts` drop `a`, drop `b`, algorithm=instant; alter table `posts` rename column `c` to `d`; "
             "alter table `posts` drop index `posts_e_unique`; alter table `posts` drop index `posts_f_index`; "
             "alter table `posts` rename index `g` to `h`",
             "[drop columns posts a, b]; alter table `posts` rename column `c` to `d`; drop index `posts_e_unique`; "
             "drop index `posts_f_index`; [rename index posts g to h]"},
            {"dropping keys and checks",
             [](Blueprint& b) {
                 b.drop_primary();
                 b.drop_foreign("fk");
                 b.drop_check("ck");
             },
             R"(alter table "posts" drop constraint "posts_pkey"; alter table "posts" drop constraint "fk"; )"
             R"(alter table "posts" drop constraint "ck")",
             "alter table `posts` drop primary key; alter table `posts` drop foreign key `fk`; alter table `posts` drop "
             "check `ck`",
             "alter table `posts` drop primary key; alter table `posts` drop foreign key `fk`; alter table `posts` drop "
             "constraint `ck`",
             "[rebuild posts add () change () generated () constraints () drop (fk, ck) drop primary]"},
            {"added columns, placed and locked, with a table comment",
             [](Blueprint& b) {
                 b.string("s").nullable().after("id").instant().lock(AlterLock::none);
                 b.comment("Posts");
             },
             R"(alter table "posts" add column "s" varchar(255) null; comment on table "posts" is E'Posts')",
             "alter table `posts` add `s` varchar(255) null after `id`, algorithm=instant, lock=none; alter table `posts` "
             "comment = 'Posts'",
             "alter table `posts` add `s` varchar(255) null after `id`, algorithm=instant, lock=none; alter table `posts` "
             "comment = 'Posts'",
             "alter table `posts` add column `s` varchar null"},
        },
        alter);
}

TEST(AlterTable, ChangesColumnsPerDialect) {
    expect_goldens(
        {
            {"a nullable string",
             [](Blueprint& b) { b.string("title").nullable().change(); },
             R"(alter table "posts" alter column "title" type varchar(255), alter column "title" drop not null, )"
             R"(alter column "title" drop default; comment on column "posts"."title" is null)",
             "alter table `posts` modify `title` varchar(255) null", "alter table `posts` modify `title` varchar(255) null",
             "[rebuild posts add () change (title: `title` varchar null) generated () constraints () drop ()]"},
            {"an enumeration",
             [](Blueprint& b) { b.add_column("status", {ColumnType::Enumeration{{"a", "b"}}}).change(); },
             R"(alter table "posts" alter column "status" type varchar(255), alter column "status" set not null, )"
             R"(alter column "status" drop default, drop constraint if exists "posts_status_check", )"
             R"(add constraint "posts_status_check" check ("status" in (E'a', E'b')); comment on column "posts"."status" is null)",
             "alter table `posts` modify `status` enum('a', 'b') not null",
             "alter table `posts` modify `status` enum('a', 'b') not null",
             "[rebuild posts add () change (status: `status` varchar check (`status` in ('a', 'b')) not null) generated "
             "() constraints () drop ()]"},
            {"a big auto-incrementing integer with a conversion",
             [](Blueprint& b) { b.id().change().using_(col("old_id")); },
             R"(alter table "posts" alter column "id" type bigint using "old_id", alter column "id" set not null; )"
             R"(alter sequence "posts_id_seq" as bigint; comment on column "posts"."id" is null)",
             "alter table `posts` modify `id` bigint unsigned not null auto_increment",
             "alter table `posts` modify `id` bigint unsigned not null auto_increment",
             "[rebuild posts add () change (id: `id` integer primary key autoincrement not null) generated () constraints "
             "() drop ()]"},
            {"a default",
             [](Blueprint& b) { b.integer("n").default_(3).change(); },
             R"(alter table "posts" alter column "n" type integer, alter column "n" set not null, )"
             R"(alter column "n" set default 3; comment on column "posts"."n" is null)",
             "alter table `posts` modify `n` int not null default 3", "alter table `posts` modify `n` int not null default 3",
             "[rebuild posts add () change (n: `n` integer not null default 3) generated () constraints () drop ()]"},
            {"into a generated column",
             [](Blueprint& b) { b.integer("n").stored_as(col("m")).change(); },
             "error: PostgreSQL can't change column `n` into a generated column",
             "alter table `posts` modify `n` int generated always as (`m`) stored",
             "alter table `posts` modify `n` int generated always as (`m`) stored",
             "[rebuild posts add () change (n: `n` integer generated always as (`m`) stored) generated (n) constraints () "
             "drop ()]"},
        },
        alter);
}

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

TEST(AlterTable, RefusesCreateOnlyOptions) {
    for (Dialect d : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
        EXPECT_EQ(alter(d, [](Blueprint& b) { b.engine("InnoDB"); }),
                  "error: `temporary`, `engine`, `charset`, and `collation` apply only to `create`");
    }
}

TEST(ChangePlans, DropRenameAndTheVectorExtension) {
    auto drop = [](bool if_exists) { return ChangePlan{ChangePlan::Drop{TableName::parse("posts"), if_exists}}; };
    EXPECT_EQ(run(Dialect::sqlite, drop(true)), "drop table if exists `posts`");
    EXPECT_EQ(run(Dialect::postgresql, drop(false)), R"(drop table "posts")");

    auto rename = [] { return ChangePlan{ChangePlan::Rename{TableName::parse("users"), TableName::parse("members")}}; };
    EXPECT_EQ(run(Dialect::postgresql, rename()),
              R"(alter table "users" rename to "members"; alter index if exists "users_pkey" rename to "members_pkey")");
    EXPECT_EQ(run(Dialect::mysql, rename()), "rename table `users` to `members`");
    EXPECT_EQ(run(Dialect::sqlite, rename()), "alter table `users` rename to `members`");
    EXPECT_EQ(run(Dialect::sqlite, ChangePlan{ChangePlan::Rename{TableName::parse("main.users"), TableName::parse("x.members")}}),
              "alter table `main`.`users` rename to `members`");

    EXPECT_EQ(run(Dialect::postgresql, ChangePlan{ChangePlan::VectorExtension{}}), "create extension if not exists vector");
    EXPECT_EQ(run(Dialect::mariadb, ChangePlan{ChangePlan::VectorExtension{}}),
              "error: the vector extension is a PostgreSQL extension");
}

}  // namespace
}  // namespace halvern::db::schema::compile
