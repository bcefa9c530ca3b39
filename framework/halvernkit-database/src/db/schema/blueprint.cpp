/*
 * Builds a table schema change. A Blueprint collects ColumnDefinition entries plus a list of
 * Commands such as indexes, foreign keys, checks, drops and renames. ColumnDefinition modifiers
 * edit the column's type in place, and a modifier that doesn't suit the type is recorded as the
 * column's first error instead of throwing. Per-column index and foreign-key requests stay on the
 * column until build runs. build then turns them into commands placed ahead of the ones added
 * directly on the blueprint.
 */
#include <halvern/db/schema/blueprint.hpp>

#include <halvern/str/inflect.hpp>

#include <array>

namespace halvern::db::schema {

std::string_view Command::name() const noexcept {
    // The names are looked up by the variant's alternative index, so their order must follow the
    // order of the alternatives in kind.
    static constexpr std::array<std::string_view, std::variant_size_v<decltype(kind)>> kNames = {
        "index",        "foreign",     "check",     "drop_column", "rename_column",
        "drop_primary", "drop_index", "drop_foreign", "drop_check", "rename_index"};
    return kNames[kind.index()];
}

namespace blueprint {

ColumnDefinition& ColumnDefinition::reject(std::string_view modifier) {
    // Only the first misapplied modifier is kept, so the message reports the earliest mistake in a
    // chain.
    if (!fields.error) {
        fields.error = "`" + std::string(modifier) + "` doesn't apply to the " + std::string(fields.type.name()) +
                       " column `" + fields.name + "`";
    }
    return *this;
}

ColumnDefinition& ColumnDefinition::length(std::uint32_t length) {
    // Length applies to char, string and binary columns; any other type records a "length" error
    // and leaves the type untouched.
    if (auto* c = fields.type.as<ColumnType::Char>()) {
        c->length = length;
    } else if (auto* s = fields.type.as<ColumnType::String>()) {
        s->length = length;
    } else if (auto* b = fields.type.as<ColumnType::Binary>()) {
        b->length = length;
    } else {
        return reject("length");
    }
    return *this;
}

ColumnDefinition& ColumnDefinition::unsigned_() {
    // unsigned_ and auto_increment apply only to integer columns.
    auto* integer = fields.type.as<ColumnType::Integer>();
    if (integer == nullptr) return reject("unsigned");
    integer->unsigned_ = true;
    return *this;
}

ColumnDefinition& ColumnDefinition::auto_increment() {
    auto* integer = fields.type.as<ColumnType::Integer>();
    if (integer == nullptr) return reject("auto_increment");
    integer->auto_increment = true;
    return *this;
}

ColumnDefinition& ColumnDefinition::index() {
    // A vector column gets a vector index; every other type gets a plain index. The request only
    // becomes a command in build.
    fields.indexes.push_back(fields.type.as<ColumnType::Vector>() != nullptr ? IndexKind::vectorindex : IndexKind::index);
    return *this;
}

ForeignKeyDefinition& ColumnDefinition::constrained() {
    // Derives the referenced table from the column name: "author_id" loses "_id" and the remaining
    // "author" is pluralized by str::inflect::plural. A name without "_id" is pluralized whole.
    std::string_view base = fields.name;
    if (base.ends_with("_id")) base.remove_suffix(3);
    return constrained_on(str::inflect::plural(base));
}

ForeignKeyDefinition& ColumnDefinition::constrained_on(std::string_view table) {
    // References the column "id" of the given table. A second call replaces the earlier foreign
    // key, and the returned reference points into the column's own optional.
    ForeignKeyDefinition foreign;
    foreign.fields.columns = {fields.name};
    foreign.fields.table = identifier::TableName::parse(table);
    foreign.fields.references = {"id"};
    fields.foreign = std::move(foreign);
    return *fields.foreign;
}

ColumnDefinition& Blueprint::add_column(std::string name, ColumnType type) {
    // The returned reference lets modifiers chain on the new column.
    return columns.emplace_back(std::move(name), std::move(type));
}

ColumnDefinition& Blueprint::add_typed_column(std::string name, IntegerSize size) {
    // A sized integer that is neither unsigned nor auto-increment; foreign_id, increments and
    // big_increments preset those flags differently.
    return add_column(std::move(name), {ColumnType::Integer{size, false, false}});
}

ColumnDefinition& Blueprint::foreign_id(std::string name) {
    return add_column(std::move(name), {ColumnType::Integer{IntegerSize::big, true, false}});
}

ColumnDefinition& Blueprint::increments(std::string name) {
    return add_column(std::move(name), {ColumnType::Integer{IntegerSize::normal, true, true}});
}

ColumnDefinition& Blueprint::big_increments(std::string name) {
    return add_column(std::move(name), {ColumnType::Integer{IntegerSize::big, true, true}});
}

ColumnDefinition& Blueprint::timestamp(std::string name) {
    // Every timestamp column takes the blueprint's time_precision at the moment it is added.
    return add_column(std::move(name), {ColumnType::Timestamp{time_precision}});
}

std::pair<ColumnDefinition&, ColumnDefinition&> Blueprint::timestamps() {
    // Both columns are read back by position after both are added, so the first reference isn't
    // held across the second add_column.
    timestamp("created_at").nullable();
    timestamp("updated_at").nullable();
    return {columns[columns.size() - 2], columns.back()};
}

ColumnDefinition& Blueprint::remember_token() {
    // A nullable string column of length 100 named remember_token.
    return add_column("remember_token", {ColumnType::String{100}}).nullable();
}

IndexDefinition& Blueprint::add_index(IndexKind kind, std::vector<std::string> columns) {
    IndexDefinition index;
    index.fields.columns = std::move(columns);
    index.fields.kind = kind;
    commands.push_back(Command{std::move(index)});
    // The reference points at the command just pushed, so options can be set on it before build.
    return std::get<Command::Index>(commands.back().kind);
}

ForeignKeyDefinition& Blueprint::foreign(std::initializer_list<std::string_view> columns, std::string_view table,
                                         std::initializer_list<std::string_view> references) {
    ForeignKeyDefinition foreign;
    // Column and referenced-column lists are copied in the given order; this function doesn't
    // check that their lengths match.
    foreign.fields.columns.assign(columns.begin(), columns.end());
    foreign.fields.table = identifier::TableName::parse(table);
    foreign.fields.references.assign(references.begin(), references.end());
    commands.push_back(Command{std::move(foreign)});
    return std::get<Command::Foreign>(commands.back().kind);
}

void Blueprint::check(std::string name, builder::expr::Condition condition) {
    commands.push_back(Command{Command::Check{std::move(name), std::move(condition)}});
}

Command::DropColumn& Blueprint::drop_column(std::initializer_list<std::string_view> columns) {
    commands.push_back(
        Command{Command::DropColumn{std::vector<std::string>(columns.begin(), columns.end()), false, std::nullopt}});
    return std::get<Command::DropColumn>(commands.back().kind);
}

void Blueprint::rename_column(std::string from, std::string to) {
    commands.push_back(Command{Command::RenameColumn{std::move(from), std::move(to)}});
}

void Blueprint::drop_primary() { commands.push_back(Command{Command::DropPrimary{}}); }

void Blueprint::drop_index(std::string name, IndexKind kind) {
    commands.push_back(Command{Command::DropIndex{std::move(name), kind}});
}

void Blueprint::drop_foreign(std::string name) { commands.push_back(Command{Command::DropForeign{std::move(name)}}); }

void Blueprint::drop_check(std::string name) { commands.push_back(Command{Command::DropCheck{std::move(name)}}); }

void Blueprint::rename_index(std::string from, std::string to) {
    commands.push_back(Command{Command::RenameIndex{std::move(from), std::move(to)}});
}

Blueprint Blueprint::build() && {
    std::vector<Command> built;
    // For each column, its index requests come first in the order they were made, then its foreign
    // key. Example: column a with an index and a foreign key, followed by an explicit check,
    // builds as [index(a), foreign(a), check].
    for (ColumnDefinition& column : columns) {
        for (IndexKind kind : column.fields.indexes) {
            IndexDefinition index;
            index.fields.columns = {column.fields.name};
            index.fields.kind = kind;
            built.push_back(Command{std::move(index)});
        }
        // The column-level requests are cleared after being turned into commands, so the built
        // blueprint holds each of them once.
        column.fields.indexes.clear();
        if (column.fields.foreign) {
            built.push_back(Command{std::move(*column.fields.foreign)});
            column.fields.foreign.reset();
        }
    }
    for (Command& command : commands) built.push_back(std::move(command));
    commands = std::move(built);
    return std::move(*this);
}

}  // namespace blueprint
}  // namespace halvern::db::schema
