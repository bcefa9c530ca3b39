/*
 * Checks the schema Blueprint builder: column shorthands, per-column modifiers and the errors they
 * record, foreign keys from constrained, and build, which turns column-level keys into commands.
 * Each column method appends to columns and returns a definition that later modifiers change in
 * place. build then moves primary, unique and foreign keys off the columns into commands placed
 * ahead of the commands the blueprint already held.
 */
#include <halvern/db/schema/blueprint.hpp>

#include <gtest/gtest.h>

namespace halvern::db::schema::blueprint {
namespace {

// Blueprint for posts; precision is passed through to timestamp columns, as the shorthand case
// shows with 3.
Blueprint posts(std::uint8_t precision = 0) { return Blueprint(identifier::TableName::parse("posts"), precision); }

TEST(ColumnDefinition, RecordsTheFirstModifierThatDoesNotApply) {
    Blueprint b = posts();
    b.integer("votes").length(10);
    // unsigned_ fails first on a string column, so its message is kept and the auto_increment
    // after it does not replace that message.
    b.string("title").unsigned_().auto_increment();
    // A binary column made without a length accepts length(16), stays variable-size and records no
    // error.
    b.add_column("data", {ColumnType::Binary{false, std::nullopt}}).length(16);

    EXPECT_EQ(b.columns[0].fields.error, "`length` doesn't apply to the integer column `votes`");
    EXPECT_EQ(b.columns[1].fields.error, "`unsigned` doesn't apply to the string column `title`");
    // A string column made without a length defaults to 255.
    EXPECT_EQ(b.columns[1].fields.type.as<ColumnType::String>()->length, 255u);
    const auto* binary = b.columns[2].fields.type.as<ColumnType::Binary>();
    EXPECT_EQ(binary->length, 16u);
    EXPECT_FALSE(binary->fixed);
    EXPECT_FALSE(b.columns[2].fields.error);
}

TEST(Blueprint, ShorthandsMakeTheirColumns) {
    Blueprint b = posts(3);
    b.id();
    b.timestamps();
    b.remember_token();

    ASSERT_EQ(b.columns.size(), 4u);
    const ColumnFields& id = b.columns[0].fields;
    const auto* integer = id.type.as<ColumnType::Integer>();
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(id.name, "id");
    EXPECT_EQ(integer->size, IntegerSize::big);
    // id() makes a big unsigned auto-increment column that is not nullable and lists no index of
    // its own.
    EXPECT_TRUE(integer->unsigned_ && integer->auto_increment);
    EXPECT_FALSE(id.nullable);
    EXPECT_TRUE(id.indexes.empty());
    EXPECT_EQ(b.columns[1].fields.name, "created_at");
    EXPECT_EQ(b.columns[2].fields.name, "updated_at");
    // timestamps() adds nullable created_at and updated_at using the blueprint's precision, here
    // 3.
    for (int i : {1, 2}) {
        EXPECT_TRUE(b.columns[i].fields.nullable);
        EXPECT_EQ(b.columns[i].fields.type.as<ColumnType::Timestamp>()->precision, 3);
    }
    // remember_token() is a nullable string of length 100.
    EXPECT_TRUE(b.columns[3].fields.nullable);
    EXPECT_EQ(b.columns[3].fields.type.as<ColumnType::String>()->length, 100u);
}

TEST(ColumnDefinition, ConstrainedDerivesThePluralTable) {
    Blueprint b = posts();
    // constrained() pluralises the column name without its _id suffix, so author_id references
    // authors(id) and owner references owners.
    const ForeignKeyFields& author = b.foreign_id("author_id").constrained().fields;
    EXPECT_EQ(author.table, identifier::TableName::parse("authors"));
    EXPECT_EQ(author.columns, std::vector<std::string>{"author_id"});
    EXPECT_EQ(author.references, std::vector<std::string>{"id"});
    EXPECT_EQ(b.foreign_id("owner").constrained().fields.table.name, "owners");

    // Calling constrained_on twice keeps the last table, main.staff, schema included.
    ColumnDefinition& twice = b.foreign_id("editor_id");
    twice.constrained_on("people");
    twice.constrained_on("main.staff");
    EXPECT_EQ(twice.fields.foreign->fields.table, identifier::TableName::parse("main.staff"));
}

TEST(ColumnDefinition, IndexAsksForAVectorIndexOnVectorColumns) {
    Blueprint b = posts();
    // index() on a vector column asks for a vector index, and a plain index on the string column.
    b.add_column("embedding", {ColumnType::Vector{3}}).index();
    b.string("title").index();
    EXPECT_EQ(b.columns[0].fields.indexes, std::vector<IndexKind>{IndexKind::vectorindex});
    EXPECT_EQ(b.columns[1].fields.indexes, std::vector<IndexKind>{IndexKind::index});
}

TEST(Blueprint, BuildPutsColumnIndexesAndKeysBeforeItsCommands) {
    Blueprint b = posts();
    b.index({"a", "b"});
    b.string("slug").primary().unique();
    b.foreign_id("user_id").constrained();
    // build consumes the blueprint as an rvalue.
    Blueprint built = std::move(b).build();

    // Column-level primary and unique come first in column order, then the foreign key, then the
    // index command made before any column existed. After build, the columns hold no index list or
    // foreign key.
    ASSERT_EQ(built.commands.size(), 4u);
    const auto* primary = built.commands[0].as<Command::Index>();
    const auto* unique = built.commands[1].as<Command::Index>();
    ASSERT_TRUE(primary && unique);
    EXPECT_EQ(primary->fields.kind, IndexKind::primary);
    EXPECT_EQ(unique->fields.kind, IndexKind::unique);
    EXPECT_EQ(unique->fields.columns, std::vector<std::string>{"slug"});
    EXPECT_EQ(built.commands[2].name(), "foreign");
    EXPECT_EQ(built.commands[3].as<Command::Index>()->fields.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(built.columns[0].fields.indexes.empty());
    EXPECT_FALSE(built.columns[1].fields.foreign);
}

}  // namespace
}  // namespace halvern::db::schema::blueprint
