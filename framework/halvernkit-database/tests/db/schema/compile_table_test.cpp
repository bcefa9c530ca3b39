#include <halvern/db/schema/compile.hpp>

#include "db/schema/compile_support.hpp"

namespace halvern::db::schema::compile {
namespace {

using namespace goldens;
using blueprint::ColumnDefinition;
using builder::expr::BinaryOp;
using builder::expr::col;
using builder::expr::CompareOp;
using builder::expr::Expr;

struct TypeCase {
    ColumnType type;
    std::string postgresql, mysql, mariadb, sqlite;
};

std::string type_sql(Dialect dialect, const ColumnType& type) {
    Compiler c{dialect, {}};
    auto sql = column_type_sql(c, ColumnDefinition("c", type));
    return sql ? *sql : "error: " + sql.error().to_string();
}

TEST(ColumnTypeSql, WritesEachKindPerDialect) {
    using T = ColumnType;
    const std::string vector_refused = "error: vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";
    const TypeCase cases[] = {
        {{T::Char{10}}, "char(10)", "char(10)", "char(10)", "varchar"},
        {{T::String{100}}, "varchar(100)", "varchar(100)", "varchar(100)", "varchar"},
        {{T::Text{TextSize::tiny}}, "text", "tinytext", "tinytext", "text"},
        {{T::Text{TextSize::long_}}, "text", "longtext", "longtext", "text"},
        {{T::Integer{IntegerSize::small, true, false}}, "smallint", "smallint unsigned", "smallint unsigned", "integer"},
        {{T::Integer{IntegerSize::medium, false, false}}, "integer", "mediumint", "mediumint", "integer"},
        {{T::Integer{IntegerSize::tiny, false, true}}, "smallserial", "tinyint", "tinyint", "integer"},
        {{T::Integer{IntegerSize::normal, false, true}}, "serial", "int", "int", "integer"},
        {{T::Integer{IntegerSize::big, true, true}}, "bigserial", "bigint unsigned", "bigint unsigned", "integer"},
        {{T::Float{53}}, "float(53)", "float(53)", "float(53)", "float"},
        {{T::Double{}}, "double precision", "double", "double", "double"},
        {{T::Decimal{8, 2}}, "decimal(8, 2)", "decimal(8, 2)", "decimal(8, 2)", "numeric"},
        {{T::Boolean{}}, "boolean", "tinyint(1)", "tinyint(1)", "tinyint(1)"},
        {{T::Enumeration{{"a", "b'c"}}}, "varchar(255) check (\"c\" in (E'a', E'b''c'))", "enum('a', 'b''c')",
         "enum('a', 'b''c')", "varchar check (`c` in ('a', 'b''c'))"},
        {{T::Set{{"x"}}}, "error: set columns don't run on PostgreSQL, as column `c`", "set('x')", "set('x')",
         "error: set columns don't run on SQLite, as column `c`"},
        {{T::Json{}}, "json", "json", "json", "text"},
        {{T::Jsonb{}}, "jsonb", "json", "json", "text"},
        {{T::Date{}}, "date", "date", "date", "date"},
        {{T::DateTime{0}}, "timestamp(0) without time zone", "datetime", "datetime", "datetime"},
        {{T::DateTime{3}}, "timestamp(3) without time zone", "datetime(3)", "datetime(3)", "datetime"},
        {{T::Time{2, true}}, "time(2) with time zone", "time(2)", "time(2)", "time"},
        {{T::Time{0, false}}, "time(0) without time zone", "time", "time", "time"},
        {{T::Timestamp{6}}, "timestamp(6) without time zone", "datetime(6)", "datetime(6)", "datetime"},
        {{T::Year{}}, "integer", "year", "year", "integer"},
        {{T::Binary{false, std::nullopt}}, "bytea", "blob", "blob", "blob"},
        {{T::Binary{false, 16}}, "bytea", "varbinary(16)", "varbinary(16)", "blob"},
        {{T::Binary{true, 16}}, "bytea", "binary(16)", "binary(16)", "blob"},
        {{T::Binary{true, std::nullopt}}, "bytea", "error: `fixed` needs a `length`, as on column `c`",
         "error: `fixed` needs a `length`, as on column `c`", "blob"},
        {{T::Uuid{}}, "uuid", "char(36)", "uuid", "varchar"},
        {{T::Ulid{}}, "char(26)", "char(26)", "char(26)", "varchar"},
        {{T::IpAddress{}}, "varchar(45)", "varchar(45)", "varchar(45)", "varchar"},
        {{T::MacAddress{}}, "varchar(17)", "varchar(17)", "varchar(17)", "varchar"},
        {{T::Geometry{}}, "geometry", "geometry", "geometry", "geometry"},
        {{T::Geography{}}, "geography(geometry, 4326)", "geometry srid 4326", "geometry ref_system_id=4326", "geometry"},
        {{T::Vector{3}}, "vector(3)", vector_refused, "vector(3)", vector_refused},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.type.name()) + " " + c.sqlite);
        EXPECT_EQ(type_sql(Dialect::postgresql, c.type), c.postgresql);
        EXPECT_EQ(type_sql(Dialect::mysql, c.type), c.mysql);
        EXPECT_EQ(type_sql(Dialect::mariadb, c.type), c.mariadb);
        EXPECT_EQ(type_sql(Dialect::sqlite, c.type), c.sqlite);
    }
}

TEST(CreateTable, WritesColumnModifiersPerDialect) {
    expect_goldens(
        {
            {"id", [](Blueprint& b) { b.id(); }, R"(create table "posts" ("id" bigserial not null primary key))",
             "create table `posts` (`id` bigint unsigned not null auto_increment primary key)",
             "create table `posts` (`id` bigint unsigned not null auto_increment primary key)",
             "create table `posts` (`id` integer primary key autoincrement not null)"},
            {"nullable timestamp", [](Blueprint& b) { b.timestamp("seen_at").nullable(); },
             R"(create table "posts" ("seen_at" timestamp(0) without time zone null))",
             "create table `posts` (`seen_at` datetime null)", "create table `posts` (`seen_at` datetime null)",
             "create table `posts` (`seen_at` datetime null)"},
            {"charset, collation and comment",
             [](Blueprint& b) { b.string("name").charset("utf8mb4").collation("utf8mb4_bin").comment("it's").nullable(); },
             R"(create table "posts" ("name" varchar(255) collate "utf8mb4_bin" null); comment on column "posts"."name" is E'it''s')",
             "create table `posts` (`name` varchar(255) character set utf8mb4 collate utf8mb4_bin null comment 'it''s')",
             "create table `posts` (`name` varchar(255) character set utf8mb4 collate utf8mb4_bin null comment 'it''s')",
             "create table `posts` (`name` varchar null collate utf8mb4_bin)"},
            {"current time on update, invisible, placed",
             [](Blueprint& b) {
                 b.add_column("stamp", {ColumnType::Timestamp{3}}).use_current().use_current_on_update().invisible().after("id");
             },
             R"(create table "posts" ("stamp" timestamp(3) without time zone not null default current_timestamp))",
             "create table `posts` (`stamp` datetime(3) not null default current_timestamp(3) on update "
             "current_timestamp(3) invisible after `id`)",
             "create table `posts` (`stamp` datetime(3) not null default current_timestamp(3) on update "
             "current_timestamp(3) invisible after `id`)",
             "create table `posts` (`stamp` datetime not null default current_timestamp)"},
            {"generated columns take no null",
             [](Blueprint& b) {
                 b.integer("total").stored_as(Expr::Binary{col("price"), BinaryOp::multiply, Expr(2)});
                 b.integer("half").nullable().virtual_as(Expr::Binary{col("price"), BinaryOp::divide, Expr(2)});
             },
             R"(create table "posts" ("total" integer generated always as ("price" * 2) stored, "half" integer generated always as ("price" / 2) virtual))",
             "create table `posts` (`total` int generated always as (`price` * 2) stored, `half` int generated always "
             "as (`price` / 2) virtual)",
             "create table `posts` (`total` int generated always as (`price` * 2) stored, `half` int generated always "
             "as (`price` / 2) virtual)",
             "create table `posts` (`total` integer generated always as (`price` * 2) stored, `half` integer generated "
             "always as (`price` / 2) virtual)"},
        },
        create);
}

TEST(CreateTable, WritesDefaultsPerDialect) {
    expect_goldens(
        {
            {"text on a string column is never parenthesised", [](Blueprint& b) { b.string("s").default_("it's"); },
             R"(create table "posts" ("s" varchar(255) not null default E'it''s'))",
             "create table `posts` (`s` varchar(255) not null default _utf8mb4 X'69742773')",
             "create table `posts` (`s` varchar(255) not null default _utf8mb4 X'69742773')",
             "create table `posts` (`s` varchar not null default 'it''s')"},
            {"text on a json column is parenthesised on MySQL only",
             [](Blueprint& b) { b.add_column("j", {ColumnType::Json{}}).default_("[]"); },
             R"(create table "posts" ("j" json not null default E'[]'))",
             "create table `posts` (`j` json not null default (_utf8mb4 X'5b5d'))",
             "create table `posts` (`j` json not null default '[]')",
             "create table `posts` (`j` text not null default '[]')"},
            {"an expression is parenthesised everywhere",
             [](Blueprint& b) { b.integer("n").default_(Expr::Binary{Expr(1), BinaryOp::add, Expr(2)}); },
             R"(create table "posts" ("n" integer not null default (1 + 2)))",
             "create table `posts` (`n` int not null default (1 + 2))",
             "create table `posts` (`n` int not null default (1 + 2))",
             "create table `posts` (`n` integer not null default (1 + 2))"},
            {"booleans and negative numbers",
             [](Blueprint& b) {
                 b.add_column("on", {ColumnType::Boolean{}}).default_(true);
                 b.integer("low").default_(std::int64_t{-5});
             },
             R"(create table "posts" ("on" boolean not null default TRUE, "low" integer not null default (-5)))",
             "create table `posts` (`on` tinyint(1) not null default 1, `low` int not null default (-5))",
             "create table `posts` (`on` tinyint(1) not null default 1, `low` int not null default (-5))",
             "create table `posts` (`on` tinyint(1) not null default 1, `low` integer not null default (-5))"},
            {"current date and time",
             [](Blueprint& b) {
                 b.add_column("d", {ColumnType::Date{}}).use_current();
                 b.add_column("t", {ColumnType::Time{0, false}}).use_current();
             },
             R"(create table "posts" ("d" date not null default current_date, "t" time(0) without time zone not null default current_time))",
             "create table `posts` (`d` date not null default (curdate()), `t` time not null default (curtime()))",
             "create table `posts` (`d` date not null default (curdate()), `t` time not null default (curtime()))",
             "create table `posts` (`d` date not null default current_date, `t` time not null default current_time)"},
            {"MariaDB refuses a backslash in an expression's text",
             [](Blueprint& b) { b.text("body").default_("a\\b"); },
             R"(create table "posts" ("body" text not null default E'a\\b'))",
             "create table `posts` (`body` text not null default (_utf8mb4 X'615c62'))",
             "error: MariaDB stores checks, generated columns, and the defaults of text and JSON columns as "
             "expressions, which can't contain text with `\\` or NUL, as in `a\\b`",
             "create table `posts` (`body` text not null default 'a\\b')"},
        },
        create);
}

TEST(CreateTable, WritesKeysChecksOptionsAndFollowingStatements) {
    auto fill = [](Blueprint& b) {
        b.id();
        b.string("title").unique();
        b.foreign_id("user_id").constrained().cascade_on_delete();
        b.check("title_set", col("title").compare("", CompareOp::ne));
        b.engine("InnoDB").charset("utf8mb4").collation("utf8mb4_unicode_ci").comment("Posts");
    };
    expect_goldens(
        {{"posts", fill,
          R"(create table "posts" ("id" bigserial not null primary key, "title" varchar(255) not null, "user_id" bigint not null, )"
          R"(constraint "posts_user_id_foreign" foreign key ("user_id") references "users" ("id") on delete cascade, )"
          R"(constraint "title_set" check ("title" <> E'')); )"
          R"(alter table "posts" add constraint "posts_title_unique" unique ("title"); comment on table "posts" is E'Posts')",
          "create table `posts` (`id` bigint unsigned not null auto_increment primary key, `title` varchar(255) not null, "
          "`user_id` bigint unsigned not null, constraint `posts_user_id_foreign` foreign key (`user_id`) references "
          "`users` (`id`) on delete cascade, constraint `title_set` check (`title` <> _utf8mb4 X'')) default character "
          "set utf8mb4 collate utf8mb4_unicode_ci engine = InnoDB comment = 'Posts'; alter table `posts` add unique "
          "`posts_title_unique`(`title`)",
          "create table `posts` (`id` bigint unsigned not null auto_increment primary key, `title` varchar(255) not null, "
          "`user_id` bigint unsigned not null, constraint `posts_user_id_foreign` foreign key (`user_id`) references "
          "`users` (`id`) on delete cascade, constraint `title_set` check (`title` <> '')) default character "
          "set utf8mb4 collate utf8mb4_unicode_ci engine = InnoDB comment = 'Posts'; alter table `posts` add unique "
          "`posts_title_unique`(`title`)",
          "create table `posts` (`id` integer primary key autoincrement not null, `title` varchar not null, `user_id` "
          "integer not null, constraint `posts_user_id_foreign` foreign key (`user_id`) references `users` (`id`) on "
          "delete cascade, constraint `title_set` check (`title` <> '')); create unique index `posts_title_unique` on "
          "`posts` (`title`)"},
         {"two primary commands make one key",
          [](Blueprint& b) {
              b.integer("a");
              b.integer("b");
              b.primary({"a"});
              b.primary({"b"});
          },
          R"(create table "posts" ("a" integer not null, "b" integer not null, primary key ("a", "b")))",
          "create table `posts` (`a` int not null, `b` int not null, primary key (`a`, `b`))",
          "create table `posts` (`a` int not null, `b` int not null, primary key (`a`, `b`))",
          "create table `posts` (`a` integer not null, `b` integer not null, primary key (`a`, `b`))"}},
        create);
}

TEST(CreateTable, RestartsSequencesInsideTheTablesSchema) {
    auto fill = [](Blueprint& b) {
        b.increments("id").starting_value(100);
        b.temporary();
    };
    EXPECT_EQ(create(Dialect::postgresql, fill, "s.posts"),
              R"(create temporary table "s"."posts" ("id" serial not null primary key); )"
              R"(alter sequence "s"."posts_id_seq" restart with 100)");
    EXPECT_EQ(create(Dialect::mysql, fill, "s.posts"),
              "create temporary table `s`.`posts` (`id` int unsigned not null auto_increment primary key); "
              "alter table `s`.`posts` auto_increment = 100");
    EXPECT_EQ(create(Dialect::sqlite, fill, "s.posts"),
              "create temporary table `s`.`posts` (`id` integer primary key autoincrement not null)");
}

TEST(CreateTable, RefusesWhatCantBecomeSql) {
    const std::string backslash = "error: MySQL and MariaDB comments and enumeration values can't contain `\\` or NUL, as in `a\\b`";
    const std::string nul_value = std::string("a\0b", 3);
    const Golden cases[] = {
        {"a drop in create, before the changed column",
         [](Blueprint& b) {
             b.string("s").change();
             b.drop_column({"x"});
         },
         "", "", "", "error: `drop_column` can't run in `create`; use `alter`"},
        {"a changed column", [](Blueprint& b) { b.string("s").change(); }, "", "", "",
         "error: `change` can't run in `create`, as on column `s`"},
        {"a modifier that doesn't apply", [](Blueprint& b) { b.integer("votes").length(3); }, "", "", "",
         "error: `length` doesn't apply to the integer column `votes`"},
        {"a start without auto-increment", [](Blueprint& b) { b.integer("n").starting_value(5); }, "", "", "",
         "error: `starting_value` needs an auto-incrementing column; add `auto_increment` to column `n`"},
        {"a conversion without change", [](Blueprint& b) { b.integer("n").using_(col("m")); }, "", "", "",
         "error: `using` converts the values of a column that `change` changes; add `change` to column `n`"},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        for (Dialect d : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
            EXPECT_EQ(create(d, c.fill), c.sqlite);
        }
    }
    auto engine = [](Blueprint& b) { b.integer("n"); b.engine("Inno DB"); };
    EXPECT_EQ(create(Dialect::mysql, engine), "error: `Inno DB` must contain only letters, digits, and `_`");
    EXPECT_EQ(create(Dialect::sqlite, engine), "create table `posts` (`n` integer not null)");
    auto collation = [](Blueprint& b) { b.string("s").collation("nocase; drop"); };
    EXPECT_EQ(create(Dialect::sqlite, collation), "error: `nocase; drop` must contain only letters, digits, and `_`");

    auto comment = [](Blueprint& b) { b.integer("n").comment("a\\b"); b.comment("a\\b"); };
    EXPECT_EQ(create(Dialect::mysql, comment), backslash);
    EXPECT_EQ(create(Dialect::mariadb, comment), backslash);
    EXPECT_EQ(create(Dialect::postgresql, comment),
              R"(create table "posts" ("n" integer not null); comment on column "posts"."n" is E'a\\b'; )"
              R"(comment on table "posts" is E'a\\b')");
    EXPECT_EQ(create(Dialect::sqlite, comment), "create table `posts` (`n` integer not null)");
    auto nul = [&](Blueprint& b) { b.add_column("e", {ColumnType::Enumeration{{nul_value}}}); };
    EXPECT_EQ(create(Dialect::mariadb, nul),
              "error: MySQL and MariaDB comments and enumeration values can't contain `\\` or NUL, as in `" + nul_value + "`");
}

}  // namespace
}  // namespace halvern::db::schema::compile
