#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/db/identifier.hpp>
#include <halvern/db/schema/column_type.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A blueprint describes one table change: the columns to create or add, the commands (indexes,
// keys, checks, drops, renames) and the table options. It writes no SQL and its operations never
// fail: a modifier that doesn't fit its column records an error, which the DDL compiler returns.
// The references the operations return stay valid only until the next operation on the blueprint.
//
// C++ spellings: the modifiers `default`, `unsigned` and `using` are `default_`, `unsigned_` and
// `using_`; a definition's data lives in its `fields` member, since most modifiers share a name
// with the field they set.
namespace halvern::db::schema {
namespace blueprint {

enum class Deferrable : std::uint8_t { deferrable = 0, initially_deferred = 1, not_deferrable = 2 };

struct ForeignKeyFields {
    std::vector<std::string> columns;
    identifier::TableName table;
    std::vector<std::string> references;
    std::optional<std::string> name;
    Deferrable deferrable = Deferrable::not_deferrable;
    std::optional<AlterLock> lock;
    std::optional<ForeignAction> on_delete;
    std::optional<ForeignAction> on_update;
};

/// A foreign key from columns of the table to columns of `table`.
class ForeignKeyDefinition {
public:
    ForeignKeyFields fields;

    ForeignKeyDefinition& on_delete(ForeignAction action) { return fields.on_delete = action, *this; }
    ForeignKeyDefinition& on_update(ForeignAction action) { return fields.on_update = action, *this; }
    ForeignKeyDefinition& cascade_on_delete() { return on_delete(ForeignAction::cascade); }
    ForeignKeyDefinition& deferrable(Deferrable deferral) { return fields.deferrable = deferral, *this; }
    ForeignKeyDefinition& name(std::string name) { return fields.name = std::move(name), *this; }
    ForeignKeyDefinition& lock(AlterLock lock) { return fields.lock = lock, *this; }
};

struct IndexFields {
    std::vector<std::string> columns;
    /// Derived by the compiler when unset.
    std::optional<std::string> name;
    /// The text-search configuration of a full-text index.
    std::optional<std::string> language;
    /// Valid only for kind `index`.
    std::optional<std::string> algorithm;
    bool concurrently = false;
    std::optional<AlterLock> lock;
    IndexKind kind = IndexKind::index;
};

class IndexDefinition {
public:
    IndexFields fields;

    IndexDefinition& name(std::string name) { return fields.name = std::move(name), *this; }
    IndexDefinition& language(std::string language) { return fields.language = std::move(language), *this; }
    IndexDefinition& algorithm(std::string algorithm) { return fields.algorithm = std::move(algorithm), *this; }
    IndexDefinition& concurrently() { return fields.concurrently = true, *this; }
    IndexDefinition& lock(AlterLock lock) { return fields.lock = lock, *this; }
};

/// A column's default or generated value; the last one set wins.
struct ColumnValue {
    struct None {};
    struct Default { builder::expr::Expr expr; };
    /// The current date, time or timestamp, whichever suits the column's type.
    struct UseCurrent {};
    struct StoredAs { builder::expr::Expr expr; };
    struct VirtualAs { builder::expr::Expr expr; };

    std::variant<None, Default, UseCurrent, StoredAs, VirtualAs> kind;

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    bool is_generated() const noexcept { return as<StoredAs>() != nullptr || as<VirtualAs>() != nullptr; }
};

/// Where a MySQL-family alter places a column: nowhere in particular, first, or after a column.
struct Position {
    struct None {};
    struct First {};
    struct After { std::string column; };
    std::variant<None, First, After> kind;
};

struct ColumnFields {
    std::string name;
    ColumnType type;
    ColumnValue value;
    bool nullable = false;
    bool use_current_on_update = false;
    bool invisible = false;
    bool change = false;
    bool instant = false;
    std::optional<AlterLock> lock;
    std::optional<std::uint64_t> starting_value;
    std::optional<builder::expr::Expr> using_;
    std::optional<std::string> comment;
    std::optional<std::string> charset;
    std::optional<std::string> collation;
    Position position;
    /// Single-column indexes, moved into commands by `Blueprint::build`.
    std::vector<IndexKind> indexes;
    /// Moved into a command by `Blueprint::build`.
    std::optional<ForeignKeyDefinition> foreign;
    /// The first modifier error recorded for the column.
    std::optional<std::string> error;
};

/// One column of a blueprint, made only by the blueprint's column operations.
class ColumnDefinition {
public:
    ColumnDefinition(std::string name, ColumnType type) {
        fields.name = std::move(name);
        fields.type = std::move(type);
    }

    ColumnFields fields;

    ColumnDefinition& nullable() { return fields.nullable = true, *this; }
    ColumnDefinition& default_(builder::expr::Expr value) { return set_value(ColumnValue::Default{std::move(value)}); }
    ColumnDefinition& use_current() { return set_value(ColumnValue::UseCurrent{}); }
    ColumnDefinition& stored_as(builder::expr::Expr value) { return set_value(ColumnValue::StoredAs{std::move(value)}); }
    ColumnDefinition& virtual_as(builder::expr::Expr value) { return set_value(ColumnValue::VirtualAs{std::move(value)}); }
    /// "char", "string" and "binary" only.
    ColumnDefinition& length(std::uint32_t length);
    /// "integer" only.
    ColumnDefinition& unsigned_();
    /// "integer" only.
    ColumnDefinition& auto_increment();
    ColumnDefinition& primary() { return fields.indexes.push_back(IndexKind::primary), *this; }
    ColumnDefinition& unique() { return fields.indexes.push_back(IndexKind::unique), *this; }
    /// A vector index on a "vector" column, an ordinary index on the others.
    ColumnDefinition& index();
    /// A foreign key to the plural of the name without its "_id" ("user_id" refers to `users`.`id`).
    ForeignKeyDefinition& constrained();
    /// A foreign key to `table`.`id`, replacing an earlier one.
    ForeignKeyDefinition& constrained_on(std::string_view table);
    ColumnDefinition& starting_value(std::uint64_t value) { return fields.starting_value = value, *this; }
    ColumnDefinition& using_(builder::expr::Expr conversion) { return fields.using_ = std::move(conversion), *this; }
    ColumnDefinition& change() { return fields.change = true, *this; }
    ColumnDefinition& instant() { return fields.instant = true, *this; }
    ColumnDefinition& lock(AlterLock lock) { return fields.lock = lock, *this; }
    ColumnDefinition& use_current_on_update() { return fields.use_current_on_update = true, *this; }
    ColumnDefinition& invisible() { return fields.invisible = true, *this; }
    ColumnDefinition& comment(std::string text) { return fields.comment = std::move(text), *this; }
    ColumnDefinition& charset(std::string name) { return fields.charset = std::move(name), *this; }
    ColumnDefinition& collation(std::string name) { return fields.collation = std::move(name), *this; }
    ColumnDefinition& first() { return fields.position.kind = Position::First{}, *this; }
    ColumnDefinition& after(std::string column) { return fields.position.kind = Position::After{std::move(column)}, *this; }

    /// Records "`{modifier}` doesn't apply to the {kind} column `{name}`" unless an error is
    /// already recorded.
    ColumnDefinition& reject(std::string_view modifier);

private:
    template <class V>
    ColumnDefinition& set_value(V value) {
        fields.value.kind = std::move(value);
        return *this;
    }
};

struct TableOptions {
    bool temporary = false;
    std::optional<std::string> engine;
    std::optional<std::string> charset;
    std::optional<std::string> collation;
    std::optional<std::string> comment;
};

}  // namespace blueprint

/// One command of a blueprint; the variant's index is the kind's tag.
struct Command {
    using Index = blueprint::IndexDefinition;
    using Foreign = blueprint::ForeignKeyDefinition;
    struct Check { std::string name; builder::expr::Condition condition; };
    struct DropColumn { std::vector<std::string> columns; bool instant = false; std::optional<AlterLock> lock; };
    struct RenameColumn { std::string from; std::string to; };
    struct DropPrimary {};
    struct DropIndex { std::string name; IndexKind kind = IndexKind::index; };
    struct DropForeign { std::string name; };
    struct DropCheck { std::string name; };
    struct RenameIndex { std::string from; std::string to; };

    std::variant<Index, Foreign, Check, DropColumn, RenameColumn, DropPrimary, DropIndex, DropForeign, DropCheck,
                 RenameIndex>
        kind;

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    /// "index", "foreign", "check", "drop_column", ... "rename_index".
    std::string_view name() const noexcept;
};

namespace blueprint {

/// The description of one table change, filled by a migration's closure.
class Blueprint {
public:
    Blueprint(identifier::TableName table, std::uint8_t time_precision)
        : table(std::move(table)), time_precision(time_precision) {}

    identifier::TableName table;
    std::vector<ColumnDefinition> columns;
    std::vector<Command> commands;
    TableOptions options;
    /// The fractional-second digits of every `timestamp` column.
    std::uint8_t time_precision = 0;

    ColumnDefinition& add_column(std::string name, ColumnType type);
    /// A signed, not auto-incrementing integer of `size`.
    ColumnDefinition& add_typed_column(std::string name, IntegerSize size);
    ColumnDefinition& integer(std::string name) { return add_typed_column(std::move(name), IntegerSize::normal); }
    ColumnDefinition& big_integer(std::string name) { return add_typed_column(std::move(name), IntegerSize::big); }
    /// An unsigned big integer.
    ColumnDefinition& foreign_id(std::string name);
    /// An unsigned, auto-incrementing integer.
    ColumnDefinition& increments(std::string name);
    /// An unsigned, auto-incrementing big integer.
    ColumnDefinition& big_increments(std::string name);
    /// `big_increments("id")`.
    ColumnDefinition& id() { return big_increments("id"); }
    ColumnDefinition& string(std::string name) { return add_column(std::move(name), {ColumnType::String{255}}); }
    ColumnDefinition& text(std::string name) { return add_column(std::move(name), {ColumnType::Text{TextSize::normal}}); }
    ColumnDefinition& medium_text(std::string name) { return add_column(std::move(name), {ColumnType::Text{TextSize::medium}}); }
    ColumnDefinition& long_text(std::string name) { return add_column(std::move(name), {ColumnType::Text{TextSize::long_}}); }
    /// A timestamp with the blueprint's `time_precision`.
    ColumnDefinition& timestamp(std::string name);
    /// Nullable "created_at" and "updated_at" timestamps, in that order.
    std::pair<ColumnDefinition&, ColumnDefinition&> timestamps();
    /// A nullable string of length 100.
    ColumnDefinition& remember_token();

    IndexDefinition& add_index(IndexKind kind, std::vector<std::string> columns);
    template <std::ranges::input_range R>
    IndexDefinition& add_index(IndexKind kind, const R& columns) {
        return add_index(kind, std::vector<std::string>(std::ranges::begin(columns), std::ranges::end(columns)));
    }
    IndexDefinition& add_index(IndexKind kind, std::initializer_list<std::string_view> columns) {
        return add_index(kind, std::vector<std::string>(columns.begin(), columns.end()));
    }
    IndexDefinition& index(std::initializer_list<std::string_view> columns) { return add_index(IndexKind::index, columns); }
    IndexDefinition& primary(std::initializer_list<std::string_view> columns) { return add_index(IndexKind::primary, columns); }
    IndexDefinition& unique(std::initializer_list<std::string_view> columns) { return add_index(IndexKind::unique, columns); }
    /// A foreign key from `columns`, to be pointed at a table with `references` and `on`.
    ForeignKeyDefinition& foreign(std::initializer_list<std::string_view> columns, std::string_view table,
                                  std::initializer_list<std::string_view> references);
    void check(std::string name, builder::expr::Condition condition);
    Command::DropColumn& drop_column(std::initializer_list<std::string_view> columns);
    void rename_column(std::string from, std::string to);
    void drop_primary();
    void drop_index(std::string name, IndexKind kind = IndexKind::index);
    void drop_foreign(std::string name);
    void drop_check(std::string name);
    void rename_index(std::string from, std::string to);

    Blueprint& temporary() { return options.temporary = true, *this; }
    Blueprint& engine(std::string name) { return options.engine = std::move(name), *this; }
    Blueprint& charset(std::string name) { return options.charset = std::move(name), *this; }
    Blueprint& collation(std::string name) { return options.collation = std::move(name), *this; }
    Blueprint& comment(std::string text) { return options.comment = std::move(text), *this; }

    /// The blueprint with each column's requested indexes and foreign key moved into commands,
    /// column by column, ahead of the blueprint's own commands.
    Blueprint build() &&;
};

}  // namespace blueprint
}  // namespace halvern::db::schema
