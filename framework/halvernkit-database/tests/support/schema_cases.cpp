/*
 * Holds golden expectations for the schema compiler, one per dialect in the order PostgreSQL,
 * MySQL, MariaDB, SQLite, as the vector and MariaDB-only cases show. Each case either pairs a
 * column type with the type text each dialect should write, or pairs a label with a lambda that
 * issues Blueprint commands and the full statement text each dialect should produce. An expected
 * string beginning with `error:` expects a refusal with that message instead of SQL. Rows without
 * a trailing table name expect the table `posts`. `golden_groups` ties each case list to a test
 * name and to the compile mode (create, create if not exists, or alter) its expectations were
 * written for.
 */
#include "db/schema/schema_cases.hpp"

#include <halvern/db/schema/compile.hpp>

namespace halvern::db::schema::compile::goldens {

using blueprint::ColumnDefinition;
using builder::expr::BinaryOp;
using builder::expr::col;
using builder::expr::CompareOp;
using builder::expr::Expr;

// Each row holds one column type and the four type texts expected for it; the error messages name
// the column `c`, so the harness compiles each type on a column of that name. PostgreSQL keeps
// width and precision but has no unsigned or tiny integers. SQLite collapses most types to a few
// affinities such as varchar, integer, datetime and blob.
std::vector<TypeCase> column_type_sql_writes_each_kind_per_dialect() {
    using T = ColumnType;
    // Shared refusal text for the MySQL and SQLite slots of the vector row. MariaDB and PostgreSQL
    // write `vector(3)` instead.
    const std::string vector_refused = "error: vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";
    // Worked reading of the integer rows: `Integer{small, true, false}` gives `smallint unsigned`
    // on MySQL, so the second field is unsigned and the third is auto-increment. `Integer{tiny,
    // false, true}` becomes `smallserial` on PostgreSQL, since it has no tinyint. A fixed binary
    // with no length is refused only by MySQL and MariaDB; PostgreSQL writes `bytea` and SQLite
    // writes `blob` regardless.
    return {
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
}

// Covers column modifiers within a plain create table: auto-increment ids, null, charset,
// collation, comments, current-time defaults, invisibility and generated columns. Each dialect
// drops the modifiers it has no syntax for rather than refusing them.
std::vector<Golden> create_table_writes_column_modifiers_per_dialect() {
    // In the charset row, PostgreSQL drops the charset but keeps the collation, and moves the
    // comment into a following `comment on column` statement with an E'' literal. SQLite drops the
    // charset and comment and writes collate after null.
    return {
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
        {"current time on update and invisible; a position is for alter only",
         [](Blueprint& b) {
             // The id precedes `stamp` so the row also shows that `after("id")` leaves no trace in
             // any create statement.
             b.id();
             // MySQL and MariaDB write `current_timestamp(3)` to match the column's precision of 3
             // in both the default and the on-update clause, and keep `invisible`. PostgreSQL and
             // SQLite keep only the default and drop the on-update clause and invisibility.
             b.add_column("stamp", {ColumnType::Timestamp{3}}).use_current().use_current_on_update().invisible().after("id");
         },
         R"(create table "posts" ("id" bigserial not null primary key, "stamp" timestamp(3) without time zone not null default current_timestamp))",
         "create table `posts` (`id` bigint unsigned not null auto_increment primary key, `stamp` datetime(3) not null default current_timestamp(3) on update "
         "current_timestamp(3) invisible)",
         "create table `posts` (`id` bigint unsigned not null auto_increment primary key, `stamp` datetime(3) not null default current_timestamp(3) on update "
         "current_timestamp(3) invisible)",
         "create table `posts` (`id` integer primary key autoincrement not null, `stamp` datetime not null default current_timestamp)"},
        {"generated columns take no null",
         [](Blueprint& b) {
             // Plain source column for the two generated columns below; it alone gets `not null`
             // in every dialect.
             b.integer("price");
             // Stored generated column; each dialect writes `generated always as (expr) stored`
             // with the expression's identifiers quoted in that dialect's style.
             b.integer("total").stored_as(Expr::Binary{col("price"), BinaryOp::multiply, Expr(2)});
             // Marked nullable, yet every expected string omits both null and not null for this
             // column, which is the label's rule that generated columns take no null.
             b.integer("half").nullable().virtual_as(Expr::Binary{col("price"), BinaryOp::divide, Expr(2)});
         },
         R"(create table "posts" ("price" integer not null, "total" integer generated always as ("price" * 2) stored, "half" integer generated always as ("price" / 2) virtual))",
         "create table `posts` (`price` int not null, `total` int generated always as (`price` * 2) stored, `half` int generated always "
         "as (`price` / 2) virtual)",
         "create table `posts` (`price` int not null, `total` int generated always as (`price` * 2) stored, `half` int generated always "
         "as (`price` / 2) virtual)",
         "create table `posts` (`price` integer not null, `total` integer generated always as (`price` * 2) stored, `half` integer generated "
         "always as (`price` / 2) virtual)"},
    };
}

// Covers how default values are quoted and when they are parenthesised. MySQL and MariaDB write
// string defaults as a `_utf8mb4` hex literal on MySQL and as a plain quoted literal elsewhere,
// apart from MariaDB's text column.
std::vector<Golden> create_table_writes_defaults_per_dialect() {
    // The first row's `it's` shows the quote rules: PostgreSQL doubles the quote inside an E''
    // literal, SQLite doubles it in a plain literal, and MySQL and MariaDB avoid quoting entirely
    // with a hex literal of the text's bytes.
    return {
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
             // A boolean default writes `TRUE` on PostgreSQL and `1` elsewhere, because the other
             // dialects store booleans as `tinyint(1)`.
             b.add_column("on", {ColumnType::Boolean{}}).default_(true);
             // A negative number is written as `(-5)` in every dialect, while the positive default
             // 3 in the change cases below stays bare.
             b.integer("low").default_(std::int64_t{-5});
         },
         R"(create table "posts" ("on" boolean not null default TRUE, "low" integer not null default (-5)))",
         "create table `posts` (`on` tinyint(1) not null default 1, `low` int not null default (-5))",
         "create table `posts` (`on` tinyint(1) not null default 1, `low` int not null default (-5))",
         "create table `posts` (`on` tinyint(1) not null default 1, `low` integer not null default (-5))"},
        {"current date and time",
         [](Blueprint& b) {
             // MySQL and MariaDB replace current_date with the parenthesised function
             // `(curdate())`, while PostgreSQL and SQLite keep `current_date` unparenthesised.
             b.add_column("d", {ColumnType::Date{}}).use_current();
             // Likewise current_time becomes `(curtime())` on MySQL and MariaDB. PostgreSQL keeps
             // precision 0 and the absent time zone as `time(0) without time zone`.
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
    };
}

// Covers what a create table carries inside the statement and what must follow it as extra
// statements joined by `; `. Unique keys follow as an alter table on PostgreSQL, MySQL and
// MariaDB, and as a create unique index on SQLite. A table comment follows as its own statement
// only on PostgreSQL.
std::vector<Golden> create_table_writes_keys_checks_options_and_following_statements() {
    // Shared fill for the `posts` row; its commands run against one blueprint in this order.
    auto fill = [](Blueprint& b) {
        b.id();
        // A column-level unique key gets the derived name `posts_title_unique`, built from table,
        // column and kind, and is not written inside the create statement in any dialect.
        b.string("title").unique();
        // Yields a foreign key named `posts_user_id_foreign` that references `users` (`id`). Its
        // type follows the id it points at: `bigint unsigned` on MySQL and MariaDB, `bigint` on
        // PostgreSQL, `integer` on SQLite.
        b.foreign_id("user_id").constrained().cascade_on_delete();
        // A named check stays inside the create statement in every dialect. Only the quoting of
        // the empty text differs: an E'' literal on PostgreSQL, a hex literal on MySQL, a plain
        // literal on MariaDB and SQLite.
        b.check("title_set", col("title").compare("", CompareOp::ne));
        // Engine, charset, collation and comment become table options only on MySQL and MariaDB.
        // PostgreSQL keeps just the comment, as `comment on table`, and SQLite drops all four.
        b.engine("InnoDB").charset("utf8mb4").collation("utf8mb4_unicode_ci").comment("Posts");
    };
    // A row here holds label, fill, then the PostgreSQL, MySQL, MariaDB and SQLite expectations.
    return {{"posts", fill,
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
          // Columns come first so both names exist before the key commands refer to them.
          b.integer("a");
          b.integer("b");
          // The two primary calls below are merged into one composite `primary key ("a", "b")` in
          // call order, rather than two key clauses.
          b.primary({"a"});
          b.primary({"b"});
      },
      R"(create table "posts" ("a" integer not null, "b" integer not null, primary key ("a", "b")))",
      "create table `posts` (`a` int not null, `b` int not null, primary key (`a`, `b`))",
      "create table `posts` (`a` int not null, `b` int not null, primary key (`a`, `b`))",
      "create table `posts` (`a` integer not null, `b` integer not null, primary key (`a`, `b`))"}};
}

// In the if-not-exists mode, keys that would otherwise follow as alter statements are declared
// inside the table where the dialect allows it. PostgreSQL keeps unique keys inside as constraints
// but issues plain indexes as `create index if not exists` afterwards. MySQL and MariaDB put both
// inside. SQLite puts neither inside and follows with guarded create index statements.
std::vector<Golden> create_table_if_not_exists_declares_its_keys_inside() {
    // Refusal shared by all four slots of the full-text row, since only unique keys and plain
    // indexes can go inside or after such a table.
    const std::string refused = "error: a table created if it doesn't exist takes only unique keys and plain indexes";
    return {
        {"keys and indexes",
         [](Blueprint& b) {
             b.id();
             b.string("run_id");
             b.string("name");
             // Named `posts_run_id_name_unique` from the table, the columns joined by `_`, and the
             // kind, and kept inside the table on PostgreSQL, MySQL and MariaDB.
             b.unique({"run_id", "name"});
             // Named `posts_name_index`. It is written inside as `key` only on MySQL and MariaDB,
             // and as a following `create index if not exists` elsewhere.
             b.index({"name"});
         },
         "create table if not exists \"posts\" (\"id\" bigserial not null primary key, \"run_id\" varchar(255) not null, "
          "\"name\" varchar(255) not null, constraint \"posts_run_id_name_unique\" unique (\"run_id\", \"name\")); "
          "create index if not exists \"posts_name_index\" on \"posts\" (\"name\")",
          "create table if not exists `posts` (`id` bigint unsigned not null auto_increment primary key, `run_id` "
          "varchar(255) not null, `name` varchar(255) not null, unique key `posts_run_id_name_unique` (`run_id`, `name`), "
          "key `posts_name_index` (`name`))",
          "create table if not exists `posts` (`id` bigint unsigned not null auto_increment primary key, `run_id` "
          "varchar(255) not null, `name` varchar(255) not null, unique key `posts_run_id_name_unique` (`run_id`, `name`), "
          "key `posts_name_index` (`name`))",
          "create table if not exists `posts` (`id` integer primary key autoincrement not null, `run_id` varchar not null, "
          "`name` varchar not null); create unique index if not exists `posts_run_id_name_unique` on `posts` (`run_id`, "
          "`name`); create index if not exists `posts_name_index` on `posts` (`name`)"},
        {"a primary key of its own", [](Blueprint& b) {
             // A primary key on a non-id column is written as a trailing `primary key ("token")`
             // clause, not inline on the column.
             b.string("token").primary();
             // Nullable integer used to show `null` written explicitly in every dialect's output.
             b.integer("number").nullable();
         },
         R"(create table if not exists "posts" ("token" varchar(255) not null, "number" integer null, primary key ("token")))",
          "create table if not exists `posts` (`token` varchar(255) not null, `number` int null, primary key (`token`))",
          "create table if not exists `posts` (`token` varchar(255) not null, `number` int null, primary key (`token`))",
          "create table if not exists `posts` (`token` varchar not null, `number` integer null, primary key (`token`))"},
        {"a full-text index", [](Blueprint& b) {
             // Gives the full-text index a text column to cover.
             b.text("body");
             // A full-text index is refused in every dialect in this mode, even though PostgreSQL,
             // MySQL and MariaDB accept one in the alter cases.
             b.add_index(IndexKind::fulltext, {"body"});
         },
         refused, refused, refused, refused},
    };
}

// The fills follow the store's `create_tables`, at the connections' default time precision.
std::vector<Golden> workflow_store_tables() {
    // Adds a Boolean column by name and returns the column reference so callers can chain
    // modifiers. It expands to `boolean` on PostgreSQL and `tinyint(1)` elsewhere.
    auto boolean = [](Blueprint& b, std::string name) -> auto& {
        return b.add_column(std::move(name), {ColumnType::Boolean{}});
    };
    // Each row ends with its table name, so the expected SQL names `workflow_runs` and so on
    // instead of `posts`.
    return {
        {"runs",
         [boolean](Blueprint& b) {
             // Precision 6 makes every timestamp `timestamp(6) without time zone` on PostgreSQL
             // and `datetime(6)` on MySQL and MariaDB. SQLite still writes plain `datetime`.
             b.time_precision = 6;
             b.string("id").primary();
             b.string("workflow");
             // long_text maps to `longtext` on MySQL and MariaDB but to plain `text` on PostgreSQL
             // and SQLite.
             b.long_text("input");
             b.long_text("context");
             b.string("connection");
             b.string("queue");
             b.string("status");
             b.long_text("output").nullable();
             b.text("error").nullable();
             b.timestamp("wake_at").nullable();
             b.timestamp("created_at");
             b.timestamp("finished_at").nullable();
             boolean(b, "purge_data");
             // A nullable unique column still gets a unique key, named
             // `workflow_runs_unique_key_unique`. It is written inside the table on PostgreSQL,
             // MySQL and MariaDB, and as a following unique index on SQLite.
             b.string("unique_key").nullable().unique();
             b.string("lease_token").nullable();
             b.timestamp("leased_until").nullable();
             // A composite index named `workflow_runs_status_wake_at_index`. Like the
             // single-column index on the next line, it follows as create index if not exists on
             // PostgreSQL and SQLite.
             b.index({"status", "wake_at"});
             b.index({"finished_at"});
         },
         "create table if not exists \"workflow_runs\" (\"id\" varchar(255) not null, \"workflow\" "
         "varchar(255) not null, \"input\" text not null, \"context\" text not null, \"connection\" "
         "varchar(255) not null, \"queue\" varchar(255) not null, \"status\" varchar(255) not null, \"output\" "
         "text null, \"error\" text null, \"wake_at\" timestamp(6) without time zone null, \"created_at\" "
         "timestamp(6) without time zone not null, \"finished_at\" timestamp(6) without time zone null, "
         "\"purge_data\" boolean not null, \"unique_key\" varchar(255) null, \"lease_token\" varchar(255) "
         "null, \"leased_until\" timestamp(6) without time zone null, primary key (\"id\"), constraint "
         "\"workflow_runs_unique_key_unique\" unique (\"unique_key\")); create index if not exists "
         "\"workflow_runs_status_wake_at_index\" on \"workflow_runs\" (\"status\", \"wake_at\"); create index "
         "if not exists \"workflow_runs_finished_at_index\" on \"workflow_runs\" (\"finished_at\")",
         "create table if not exists `workflow_runs` (`id` varchar(255) not null, `workflow` varchar(255) not "
         "null, `input` longtext not null, `context` longtext not null, `connection` varchar(255) not null, "
         "`queue` varchar(255) not null, `status` varchar(255) not null, `output` longtext null, `error` text "
         "null, `wake_at` datetime(6) null, `created_at` datetime(6) not null, `finished_at` datetime(6) null, "
         "`purge_data` tinyint(1) not null, `unique_key` varchar(255) null, `lease_token` varchar(255) null, "
         "`leased_until` datetime(6) null, primary key (`id`), unique key `workflow_runs_unique_key_unique` "
         "(`unique_key`), key `workflow_runs_status_wake_at_index` (`status`, `wake_at`), key "
         "`workflow_runs_finished_at_index` (`finished_at`))",
         "create table if not exists `workflow_runs` (`id` varchar(255) not null, `workflow` varchar(255) not "
         "null, `input` longtext not null, `context` longtext not null, `connection` varchar(255) not null, "
         "`queue` varchar(255) not null, `status` varchar(255) not null, `output` longtext null, `error` text "
         "null, `wake_at` datetime(6) null, `created_at` datetime(6) not null, `finished_at` datetime(6) null, "
         "`purge_data` tinyint(1) not null, `unique_key` varchar(255) null, `lease_token` varchar(255) null, "
         "`leased_until` datetime(6) null, primary key (`id`), unique key `workflow_runs_unique_key_unique` "
         "(`unique_key`), key `workflow_runs_status_wake_at_index` (`status`, `wake_at`), key "
         "`workflow_runs_finished_at_index` (`finished_at`))",
         "create table if not exists `workflow_runs` (`id` varchar not null, `workflow` varchar not null, "
         "`input` text not null, `context` text not null, `connection` varchar not null, `queue` varchar not "
         "null, `status` varchar not null, `output` text null, `error` text null, `wake_at` datetime null, "
         "`created_at` datetime not null, `finished_at` datetime null, `purge_data` tinyint(1) not null, "
         "`unique_key` varchar null, `lease_token` varchar null, `leased_until` datetime null, primary key "
         "(`id`)); create unique index if not exists `workflow_runs_unique_key_unique` on `workflow_runs` "
         "(`unique_key`); create index if not exists `workflow_runs_status_wake_at_index` on `workflow_runs` "
         "(`status`, `wake_at`); create index if not exists `workflow_runs_finished_at_index` on "
         "`workflow_runs` (`finished_at`)",
         "workflow_runs"},
        {"steps",
         [](Blueprint& b) {
             // Same precision setting as the runs table, so the three timestamps below carry
             // precision 6 where the dialect keeps it.
             b.time_precision = 6;
             b.id();
             b.string("run_id");
             b.string("kind");
             b.string("name");
             b.string("status");
             // big_integer writes `bigint` in three dialects and `integer` on SQLite, with no
             // unsigned modifier, unlike the auto-increment id.
             b.big_integer("tries");
             b.long_text("output").nullable();
             b.text("error").nullable();
             b.timestamp("wake_at").nullable();
             b.timestamp("started_at");
             b.timestamp("finished_at").nullable();
             // A three-column unique key named `workflow_steps_run_id_kind_name_unique`. This
             // table has no plain index, so PostgreSQL needs no following statement.
             b.unique({"run_id", "kind", "name"});
         },
         "create table if not exists \"workflow_steps\" (\"id\" bigserial not null primary key, \"run_id\" "
         "varchar(255) not null, \"kind\" varchar(255) not null, \"name\" varchar(255) not null, \"status\" "
         "varchar(255) not null, \"tries\" bigint not null, \"output\" text null, \"error\" text null, "
         "\"wake_at\" timestamp(6) without time zone null, \"started_at\" timestamp(6) without time zone not "
         "null, \"finished_at\" timestamp(6) without time zone null, constraint "
         "\"workflow_steps_run_id_kind_name_unique\" unique (\"run_id\", \"kind\", \"name\"))",
         "create table if not exists `workflow_steps` (`id` bigint unsigned not null auto_increment primary "
         "key, `run_id` varchar(255) not null, `kind` varchar(255) not null, `name` varchar(255) not null, "
         "`status` varchar(255) not null, `tries` bigint not null, `output` longtext null, `error` text null, "
         "`wake_at` datetime(6) null, `started_at` datetime(6) not null, `finished_at` datetime(6) null, "
         "unique key `workflow_steps_run_id_kind_name_unique` (`run_id`, `kind`, `name`))",
         "create table if not exists `workflow_steps` (`id` bigint unsigned not null auto_increment primary "
         "key, `run_id` varchar(255) not null, `kind` varchar(255) not null, `name` varchar(255) not null, "
         "`status` varchar(255) not null, `tries` bigint not null, `output` longtext null, `error` text null, "
         "`wake_at` datetime(6) null, `started_at` datetime(6) not null, `finished_at` datetime(6) null, "
         "unique key `workflow_steps_run_id_kind_name_unique` (`run_id`, `kind`, `name`))",
         "create table if not exists `workflow_steps` (`id` integer primary key autoincrement not null, "
         "`run_id` varchar not null, `kind` varchar not null, `name` varchar not null, `status` varchar not "
         "null, `tries` integer not null, `output` text null, `error` text null, `wake_at` datetime null, "
         "`started_at` datetime not null, `finished_at` datetime null); create unique index if not exists "
         "`workflow_steps_run_id_kind_name_unique` on `workflow_steps` (`run_id`, `kind`, `name`)",
         "workflow_steps"},
        {"waits",
         [](Blueprint& b) {
             // Same precision setting, applied to `resumed_at` below.
             b.time_precision = 6;
             // The string primary key becomes a trailing `primary key ("token")` clause, as in the
             // earlier if-not-exists row.
             b.string("token").primary();
             b.string("run_id");
             // A nullable bigint, written as `integer null` on SQLite.
             b.big_integer("number").nullable();
             b.timestamp("resumed_at").nullable();
             // Named `workflow_waits_run_id_index` and handled like the other plain indexes in
             // this mode.
             b.index({"run_id"});
         },
         "create table if not exists \"workflow_waits\" (\"token\" varchar(255) not null, \"run_id\" "
         "varchar(255) not null, \"number\" bigint null, \"resumed_at\" timestamp(6) without time zone null, "
         "primary key (\"token\")); create index if not exists \"workflow_waits_run_id_index\" on "
         "\"workflow_waits\" (\"run_id\")",
         "create table if not exists `workflow_waits` (`token` varchar(255) not null, `run_id` varchar(255) "
         "not null, `number` bigint null, `resumed_at` datetime(6) null, primary key (`token`), key "
         "`workflow_waits_run_id_index` (`run_id`))",
         "create table if not exists `workflow_waits` (`token` varchar(255) not null, `run_id` varchar(255) "
         "not null, `number` bigint null, `resumed_at` datetime(6) null, primary key (`token`), key "
         "`workflow_waits_run_id_index` (`run_id`))",
         "create table if not exists `workflow_waits` (`token` varchar not null, `run_id` varchar not null, "
         "`number` integer null, `resumed_at` datetime null, primary key (`token`)); create index if not "
         "exists `workflow_waits_run_id_index` on `workflow_waits` (`run_id`)",
         "workflow_waits"},
        {"resumes",
         [](Blueprint& b) {
             // Same precision setting, applied to `created_at` below.
             b.time_precision = 6;
             b.string("run_id");
             b.string("token");
             b.big_integer("number");
             b.long_text("value");
             b.timestamp("created_at");
             // A composite primary key declared after its columns. It is written inside the table
             // in all four dialects, so no statement follows.
             b.primary({"run_id", "token", "number"});
         },
         "create table if not exists \"workflow_resumes\" (\"run_id\" varchar(255) not null, \"token\" "
         "varchar(255) not null, \"number\" bigint not null, \"value\" text not null, \"created_at\" "
         "timestamp(6) without time zone not null, primary key (\"run_id\", \"token\", \"number\"))",
         "create table if not exists `workflow_resumes` (`run_id` varchar(255) not null, `token` varchar(255) "
         "not null, `number` bigint not null, `value` longtext not null, `created_at` datetime(6) not null, "
         "primary key (`run_id`, `token`, `number`))",
         "create table if not exists `workflow_resumes` (`run_id` varchar(255) not null, `token` varchar(255) "
         "not null, `number` bigint not null, `value` longtext not null, `created_at` datetime(6) not null, "
         "primary key (`run_id`, `token`, `number`))",
         "create table if not exists `workflow_resumes` (`run_id` varchar not null, `token` varchar not null, "
         "`number` integer not null, `value` text not null, `created_at` datetime not null, primary key "
         "(`run_id`, `token`, `number`))",
         "workflow_resumes"},
        {"attributes",
         [](Blueprint& b) {
             // Set here for consistency, although this table has no timestamp column for it to
             // affect.
             b.time_precision = 6;
             b.string("run_id");
             b.string("name");
             b.string("value");
             b.index({"run_id"});
             // The second index, `workflow_attributes_name_value_index`, keeps the column order
             // `name`, `value` in every dialect.
             b.index({"name", "value"});
         },
         "create table if not exists \"workflow_attributes\" (\"run_id\" varchar(255) not null, \"name\" "
         "varchar(255) not null, \"value\" varchar(255) not null); create index if not exists "
         "\"workflow_attributes_run_id_index\" on \"workflow_attributes\" (\"run_id\"); create index if not "
         "exists \"workflow_attributes_name_value_index\" on \"workflow_attributes\" (\"name\", \"value\")",
         "create table if not exists `workflow_attributes` (`run_id` varchar(255) not null, `name` "
         "varchar(255) not null, `value` varchar(255) not null, key `workflow_attributes_run_id_index` "
         "(`run_id`), key `workflow_attributes_name_value_index` (`name`, `value`))",
         "create table if not exists `workflow_attributes` (`run_id` varchar(255) not null, `name` "
         "varchar(255) not null, `value` varchar(255) not null, key `workflow_attributes_run_id_index` "
         "(`run_id`), key `workflow_attributes_name_value_index` (`name`, `value`))",
         "create table if not exists `workflow_attributes` (`run_id` varchar not null, `name` varchar not "
         "null, `value` varchar not null); create index if not exists `workflow_attributes_run_id_index` on "
         "`workflow_attributes` (`run_id`); create index if not exists `workflow_attributes_name_value_index` "
         "on `workflow_attributes` (`name`, `value`)",
         "workflow_attributes"},
    };
}

// Compiled in alter mode, where an index becomes `create index` on PostgreSQL and SQLite and an
// `alter table ... add` on MySQL and MariaDB. Index kinds a dialect lacks are refused with
// kind-specific messages.
std::vector<Golden> create_index_writes_each_kind_per_dialect() {
    // Same refusal text as in the type cases, here expected from MySQL and SQLite for a vector
    // index.
    const std::string vector_refused = "error: vector columns run only on PostgreSQL with pgvector and on MariaDB 11.7 or later";
    // The concurrent row shows PostgreSQL building the unique index concurrently and then
    // attaching it as a constraint `using index`. The full-text row expands on PostgreSQL into a
    // gin index over `to_tsvector` of each column, wrapped in `coalesce(..., '')` and joined with
    // `||`. The final row expects PostgreSQL alone to reject a language containing characters
    // other than letters, digits and `_`, since only PostgreSQL writes the language into its SQL.
    return {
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
    };
}

// Covers keys and commands in alter mode. Where SQLite can't alter a table in place, its slot
// expects a bracketed record instead of SQL, listing added, changed and generated columns,
// constraints and drops, for a table rebuild.
std::vector<Golden> alter_table_writes_keys_and_commands_per_dialect() {
    return {
        {"a foreign key with actions, deferral and a lock",
         [](Blueprint& b) {
             // The foreign key without a name gets `posts_user_id_foreign`. Only PostgreSQL and
             // the SQLite rebuild keep the deferral; MySQL and MariaDB drop it and append
             // `lock=exclusive`.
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
             // Written as `add primary key` on three dialects; on SQLite it goes into the rebuild
             // record's constraints.
             b.primary({"id"});
             // The integer 0 is written bare in `("n" > 0)`, and the check follows the primary key
             // as a separate statement.
             b.check("positive", col("n").compare(0, CompareOp::gt));
         },
         R"(alter table "posts" add primary key ("id"); alter table "posts" add constraint "positive" check ("n" > 0))",
         "alter table `posts` add primary key (`id`); alter table `posts` add constraint `positive` check (`n` > 0)",
         "alter table `posts` add primary key (`id`); alter table `posts` add constraint `positive` check (`n` > 0)",
         "[rebuild posts add () change () generated () constraints (primary key (`id`), constraint `positive` check "
         "(`n` > 0)) drop ()]"},
        {"drops and renames",
         [](Blueprint& b) {
             // Both names go into one drop statement. Setting `instant` on the returned command
             // appends `algorithm=instant` on MySQL and MariaDB only. SQLite's slot expects a
             // `[drop columns posts a, b]` record.
             b.drop_column({"a", "b"}).instant = true;
             b.rename_column("c", "d");
             // Passing the unique kind makes PostgreSQL drop a constraint. SQLite and the other
             // dialects drop an index by name.
             b.drop_index("posts_e_unique", IndexKind::unique);
             // Without a kind, PostgreSQL issues a bare `drop index`.
             b.drop_index("posts_f_index");
             // SQLite expects a `[rename index posts g to h]` record rather than SQL.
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
             // PostgreSQL needs a constraint name here and derives `posts_pkey` from the table.
             // MySQL and MariaDB write `drop primary key`, and SQLite marks `drop primary` in the
             // rebuild record.
             b.drop_primary();
             b.drop_foreign("fk");
             // The check drop differs between MySQL (`drop check`) and MariaDB (`drop
             // constraint`), which is why their slots are kept separate.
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
             // Placement, the instant algorithm and the lock appear only on MySQL and MariaDB.
             // PostgreSQL and SQLite write a bare add column.
             b.string("s").nullable().after("id").instant().lock(AlterLock::none);
             // A table comment follows as `comment on table` on PostgreSQL and `alter table ...
             // comment =` on MySQL and MariaDB. SQLite drops it.
             b.comment("Posts");
         },
         R"(alter table "posts" add column "s" varchar(255) null; comment on table "posts" is E'Posts')",
         "alter table `posts` add `s` varchar(255) null after `id`, algorithm=instant, lock=none; alter table `posts` "
         "comment = 'Posts'",
         "alter table `posts` add `s` varchar(255) null after `id`, algorithm=instant, lock=none; alter table `posts` "
         "comment = 'Posts'",
         "alter table `posts` add column `s` varchar null"},
    };
}

// A change restates the whole column rather than a delta. PostgreSQL sets the type and
// nullability, drops any default not given, and sets the comment to null. MySQL and MariaDB write
// one `modify`, and SQLite expects a rebuild record naming the changed column with its new
// definition.
std::vector<Golden> alter_table_changes_columns_per_dialect() {
    // Example: the nullable string yields `drop not null` plus `drop default` on PostgreSQL. The
    // default row below yields `set not null` and `set default 3` instead.
    return {
        {"a nullable string",
         [](Blueprint& b) { b.string("title").nullable().change(); },
         R"(alter table "posts" alter column "title" type varchar(255), alter column "title" drop not null, )"
         R"(alter column "title" drop default; comment on column "posts"."title" is null)",
         "alter table `posts` modify `title` varchar(255) null", "alter table `posts` modify `title` varchar(255) null",
         "[rebuild posts add () change (title: `title` varchar null) generated () constraints () drop ()]"},
        {"placed first", [](Blueprint& b) { b.integer("n").first().change(); },
         R"(alter table "posts" alter column "n" type integer, alter column "n" set not null, )"
         R"(alter column "n" drop default; comment on column "posts"."n" is null)",
         "alter table `posts` modify `n` int not null first", "alter table `posts` modify `n` int not null first",
         "[rebuild posts add () change (n: `n` integer not null) generated () constraints () drop ()]"},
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
    };
}

// Returns each named test with the function that yields its rows and the compile mode its
// expectations assume. Changing a row's mode would change every expected string in it, for example
// whether keys are declared inside the table.
std::vector<GoldenGroup> golden_groups() {
    // `create`, `create_if_not_exists` and `alter` match the statement forms the expectations use:
    // create table, create table if not exists, and alter table or create index.
    return {
        {"CreateTable.WritesColumnModifiersPerDialect", create_table_writes_column_modifiers_per_dialect, create},
        {"CreateTable.WritesDefaultsPerDialect", create_table_writes_defaults_per_dialect, create},
        {"CreateTable.WritesKeysChecksOptionsAndFollowingStatements",
         create_table_writes_keys_checks_options_and_following_statements, create},
        {"CreateTable.IfNotExistsDeclaresItsKeysInside", create_table_if_not_exists_declares_its_keys_inside,
         create_if_not_exists},
        {"CreateTable.WorkflowStoreTables", workflow_store_tables, create_if_not_exists},
        {"CreateIndex.WritesEachKindPerDialect", create_index_writes_each_kind_per_dialect, alter},
        {"AlterTable.WritesKeysAndCommandsPerDialect", alter_table_writes_keys_and_commands_per_dialect, alter},
        {"AlterTable.ChangesColumnsPerDialect", alter_table_changes_columns_per_dialect, alter},
    };
}

}  // namespace halvern::db::schema::compile::goldens
