// The statements that change data: INSERT (with conflict handling and RETURNING), INSERT ...
// SELECT, UPDATE with plain and JSON-path assignments, DELETE and TRUNCATE.

#include "db/builder/compile/write.hpp"

#include <halvern/json/write.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::db::builder::compile {

namespace {

using execute::Conflict;
using execute::Operation;
using execute::Returning;
using neutral::value::Value;

// Wraps a JSON document as a json-kind Value so that bind sends it as one placeholder; json_set
// uses it for PostgreSQL's values.
Value json_document(json::Value document) {
    return Value::of<neutral::value::Kind::json>(std::optional<neutral::value::EncodedJson>(std::move(document)));
}

Result<> fail(std::string text) { return std::unexpected(compile_error(std::move(text))); }

bool is_mysql_family(const Compiler& c) noexcept { return backend::is_mysql_family(c.dialect); }

// The written name of an insert column: a plain, named column (its qualifiers aren't written).
Result<const std::string*> insert_column(const expr::Target& key) {
    if (key.json() != nullptr) return std::unexpected(compile_error("insert columns can't have JSON paths"));
    const std::string* name = key.column()->named();
    if (name == nullptr) return std::unexpected(compile_error("can't assign a value to `*`"));
    return name;
}

// The entry of `row` for the first row's column at `position`: usually at the same position.
Values::Entry* entry_for(std::vector<Values::Entry>& row, const expr::Target& key, std::size_t position) {
    // The entry at the same position is tried first; otherwise a linear search lets a later row
    // list the same columns in another order. For example, a first row (a, b) and a row (b, a)
    // still write a's value, then b's.
    if (row[position].key == key) return &row[position];
    auto found = std::find_if(row.begin(), row.end(), [&](const Values::Entry& entry) { return entry.key == key; });
    return found == row.end() ? nullptr : &*found;
}

Result<> different_columns(std::size_t row) {
    // `row` is zero-based, so a mismatch at index 1 reports row 2.
    return fail(fmt::format("row {} of the insert has different columns than row 1", row + 1));
}

Result<> insert_rows(Compiler& c, std::vector<Values>& rows) {
    // With no columns, the MySQL family writes one `()` per row, so three rows give `() values (),
    // (), ()`. Elsewhere only a single row can fall back to `default values`; zero rows or several
    // rows are refused.
    if (rows.empty() || rows.front().empty()) {
        if (is_mysql_family(c)) {
            c.sql += " () values ";
            for (std::size_t i = 0; i < rows.size(); ++i) c.sql += i == 0 ? "()" : ", ()";
            return {};
        }
        if (rows.size() != 1) return fail("an insert of several rows needs at least one column");
        c.sql += " default values";
        return {};
    }
    c.sql += " (";
    bool first_column = true;
    // The column list comes from the first row alone, and insert_column refuses JSON paths and `*`
    // there.
    for (const Values::Entry& entry : rows.front().entries()) {
        auto name = insert_column(entry.key);
        if (!name) return std::unexpected(std::move(name).error());
        if (!first_column) c.sql += ", ";
        first_column = false;
        quote_name(c, **name);
    }
    c.sql += ") values ";
    // Each row's values in the first row's column order; a row with other columns is refused.
    const auto& first = rows.front().entries();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r].entries();
        // A matching size, together with finding every first-row key in the row, means the row has
        // the first row's columns in some order.
        if (row.size() != first.size()) return different_columns(r);
        c.sql += r == 0 ? "(" : ", (";
        for (std::size_t i = 0; i < first.size(); ++i) {
            Values::Entry* entry = entry_for(row, first[i].key, i);
            if (entry == nullptr) return different_columns(r);
            if (i > 0) c.sql += ", ";
            if (auto written = expr(c, entry->value); !written) return written;
        }
        c.sql += ')';
    }
    return {};
}

Result<> conflict(Compiler& c, Conflict& rule, const expr::Source& target) {
    // Ignore writes only PostgreSQL's `on conflict do nothing` here; the MySQL family and SQLite
    // already got their ignore form from insert_into. A rule that is neither Ignore nor Upsert
    // writes nothing.
    if (std::holds_alternative<Conflict::Ignore>(rule.kind)) {
        if (c.dialect == Dialect::postgresql) c.sql += " on conflict do nothing";
        return {};
    }
    auto* upsert = std::get_if<Conflict::Upsert>(&rule.kind);
    if (upsert == nullptr) return {};
    // Both checks run before any conflict text is written.
    if (upsert->unique_by.empty()) return fail("`upsert` needs at least one `unique_by` column");
    if (upsert->update.empty()) return fail("`upsert` needs at least one column to update");
    switch (c.dialect) {
    // MySQL gets a row alias quoted as `excluded`, and MariaDB gets none. PostgreSQL and SQLite
    // list the unique_by expressions as the conflict target.
    case Dialect::mysql:
        c.sql += " as ";
        quote_name(c, "excluded");
        c.sql += " on duplicate key update ";
        break;
    case Dialect::mariadb: c.sql += " on duplicate key update "; break;
    case Dialect::postgresql:
    case Dialect::sqlite:
        c.sql += " on conflict (";
        for (std::size_t i = 0; i < upsert->unique_by.size(); ++i) {
            if (i > 0) c.sql += ", ";
            if (auto written = expr(c, upsert->unique_by[i]); !written) return written;
        }
        c.sql += ") do update set ";
        break;
    }
    std::string row;
    // For PostgreSQL the table's alias, or else its quoted name, is written to c.sql only to
    // capture its text in `row`, then cut off again. The other dialects leave `row` empty, and
    // assignments uses it to qualify the columns that json_set reads.
    if (c.dialect == Dialect::postgresql) {
        // `insert` has checked that the target is a table.
        const auto& table = *target.as<expr::Source::Table>();
        const std::size_t mark = c.sql.size();
        if (table.alias) {
            quote_name(c, *table.alias);
        } else {
            table.name.append_quoted(c.sql, c.dialect);
        }
        row = c.sql.substr(mark);
        c.sql.resize(mark);
    }
    return assignments(c, upsert->update, row);
}

Result<> returning(Compiler& c, const Returning& rule) {
    // A single column is returned only outside the MySQL family, which gets no clause and no
    // error. Returning all columns is refused for MySQL alone, so MariaDB gets `returning *`.
    if (const auto* column = std::get_if<Returning::Column>(&rule.kind)) {
        if (!is_mysql_family(c)) {
            c.sql += " returning ";
            quote_name(c, column->name);
        }
    } else if (std::holds_alternative<Returning::All>(rule.kind)) {
        if (c.dialect == Dialect::mysql) return fail("MySQL can't return an inserted row");
        c.sql += " returning *";
    }
    return {};
}

// The condition list of an update's or a delete's select.
Result<> where(Compiler& c, Select& query) { return condition_list(c, query.filter, " where "); }

// The column an assignment writes: its name alone.
const std::string* assigned_name(const expr::Target& key) {
    // A JSON-path key names the column its path starts from; either way qualifiers are dropped,
    // and `*` gives null.
    if (const expr::JsonPath* path = key.json()) return path->column.named();
    return key.column()->named();
}

// A plain assignment and JSON-path assignments to one column would be written side by side, and
// the database would keep only one of them.
Result<> check_mixed(const Values& values) {
    // Every plain named entry is compared with every JSON-path entry by bare column name, and the
    // first clash fails with that name. Unnamed columns are skipped here and refused later by
    // assignments.
    const auto& entries = values.entries();
    for (const Values::Entry& plain : entries) {
        if (plain.key.json() != nullptr) continue;
        const std::string* name = plain.key.column()->named();
        if (name == nullptr) continue;
        for (const Values::Entry& path : entries) {
            if (path.key.json() == nullptr) continue;
            const std::string* other = path.key.json()->column.named();
            if (other != nullptr && *other == *name) {
                return fail(fmt::format("`{}` can't be assigned a value and JSON paths in one statement", *name));
            }
        }
    }
    return {};
}

}  // namespace

Result<> target_table(Compiler& c, const expr::Source& source, std::string_view operation, bool with_alias) {
    // Only a table passes, and its quoted name is always written. Its alias is added only when
    // with_alias is set and the table has one. insert passes with_alias outside the MySQL family
    // only; insert_using and truncate never pass it.
    const auto* table = source.as<expr::Source::Table>();
    if (table == nullptr) return fail(fmt::format("`{}` needs a table, not a subquery, a union, or raw SQL", operation));
    table->name.append_quoted(c.sql, c.dialect);
    if (with_alias && table->alias) {
        c.sql += " as ";
        quote_name(c, *table->alias);
    }
    return {};
}

Result<> check_dml_select(const Select& query, std::string_view operation) {
    // Only the first use found is reported, checked in the order joins, having, order_by, limit,
    // offset; a select with both a join and a limit names the join.
    const char* used = !query.joins.empty()    ? "a join"
                       : !query.having.empty()   ? "`having`"
                       : !query.order_by.empty() ? "`order_by`"
                       : query.limit             ? "`limit`"
                       : query.offset            ? "`offset`"
                                                 : nullptr;
    if (used == nullptr) return {};
    return fail(fmt::format("`{}` can't use {}; filter with a subquery instead", operation, used));
}

namespace {

// PostgreSQL's text array of a path: '{"a",0}'.
Result<> postgres_path(Compiler& c, std::span<const expr::PathSegment> keys) {
    // Each key is checked by check_json_key before it is written in double quotes, and an index is
    // written as its plain number.
    c.sql += "'{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) c.sql += ',';
        if (const std::string* key = keys[i].key()) {
            if (auto checked = check_json_key(*key); !checked) return std::unexpected(std::move(checked).error());
            c.sql += '"';
            c.sql += *key;
            c.sql += '"';
        } else {
            c.sql += fmt::format("{}", *keys[i].index());
        }
    }
    c.sql += "}'";
    return {};
}

// A container that a path's value goes into: an object before a key, an array before an index.
struct Parent {
    // The prefix's written path text, which is also what parents are compared by.
    std::string path;  // as written in the dialect
    // The prefix of one entry's path segments, viewing that entry's key.
    std::span<const expr::PathSegment> keys;
    // True when the segment after the prefix is an index.
    bool array;
};

// Every parent of the entries' paths, shallow before deep, each once. jsonb_set and the MySQL
// family's json_set leave a value out when its parent is missing, so there the parents are made
// first, each only where it is missing; SQLite's json_set makes them itself. Every dialect stores
// the same document.
Result<std::vector<Parent>> parents_of(Compiler& c, std::span<Values::Entry* const> entries) {
    // Every proper prefix of each path (depths 1 to size-1) is written into c.sql by the dialect's
    // path writer, copied out and cut off, so c.sql is restored even when writing fails. Each text
    // is kept only once, at its first sight. Example: paths a.b.0 and a.c give a (an object, since
    // b is a key) and a.b (an array, since 0 is an index), and a.c adds nothing.
    std::vector<Parent> parents;
    for (Values::Entry* entry : entries) {
        const std::vector<expr::PathSegment>& keys = entry->key.json()->keys;
        for (std::size_t depth = 1; depth < keys.size(); ++depth) {
            std::span<const expr::PathSegment> prefix(keys.data(), depth);
            const std::size_t mark = c.sql.size();
            auto written = c.dialect == Dialect::postgresql ? postgres_path(c, prefix) : json_path_literal(c, prefix);
            std::string path = c.sql.substr(mark);
            c.sql.resize(mark);
            if (!written) return std::unexpected(std::move(written).error());
            if (std::none_of(parents.begin(), parents.end(), [&](const Parent& p) { return p.path == path; })) {
                parents.push_back(Parent{std::move(path), prefix, keys[depth].index() != nullptr});
            }
        }
    }
    return parents;
}

}  // namespace

Result<> json_set(Compiler& c, std::string_view column, std::span<Values::Entry* const> entries, std::string_view row) {
    auto parents = parents_of(c, entries);
    if (!parents) return std::unexpected(std::move(parents).error());
    if (c.dialect == Dialect::postgresql) {
        // A parent is set to what the column holds there, or to an empty container: the column
        // (not the document being built) is read, which no step before the parents has changed.
        auto read = [&] {
            if (!row.empty()) {
                c.sql += row;
                c.sql += '.';
            }
            quote_name(c, column);
        };
        // One `jsonb_set(` is opened per parent and per entry, so the innermost argument is the
        // column cast to jsonb and each later `, path, value)` closes one call. A single entry
        // a.b.0 opens three: parents a and a.b, then the entry.
        for (std::size_t i = 0; i < parents->size() + entries.size(); ++i) c.sql += "jsonb_set(";
        read();
        c.sql += "::jsonb";
        for (const Parent& parent : *parents) {
            // coalesce keeps what the column holds at the parent's path, or else an empty object
            // or array; the trailing `))` closes coalesce and this parent's jsonb_set.
            c.sql += ", " + parent.path + ", coalesce(";
            read();
            c.sql += "::jsonb #> " + parent.path + (parent.array ? ", '[]'))" : ", '{}'))");
        }
        for (Values::Entry* entry : entries) {
            c.sql += ", ";
            if (auto path = postgres_path(c, entry->key.json()->keys); !path) return path;
            c.sql += ", ";
            // A Value is turned into JSON and bound as one json document; any other expression is
            // converted inside the SQL by to_jsonb.
            if (const Value* value = entry->value.as<Value>()) {
                auto document = value->to_json();
                if (!document) return std::unexpected(std::move(document).error());
                if (auto bound = bind(c, json_document(std::move(*document))); !bound) return bound;
            } else {
                c.sql += "to_jsonb(";
                if (auto written = expr(c, entry->value); !written) return written;
                c.sql += ')';
            }
            c.sql += ')';
        }
        return {};
    }
    c.sql += "json_set(";
    // Outside SQLite, missing parents are made first by json_insert with an empty object or array,
    // and json_set then writes each entry's path over that result; SQLite's json_set takes the
    // bare column.
    if (!parents->empty() && c.dialect != Dialect::sqlite) {
        // json_insert writes only where the path is missing.
        c.sql += "json_insert(";
        quote_name(c, column);
        for (const Parent& parent : *parents) c.sql += ", " + parent.path + (parent.array ? ", json_array()" : ", json_object()");
        c.sql += ')';
    } else {
        quote_name(c, column);
    }
    for (Values::Entry* entry : entries) {
        c.sql += ", ";
        if (auto path = json_path_literal(c, entry->key.json()->keys); !path) return path;
        c.sql += ", ";
        const Value* value = entry->value.as<Value>();
        // JSON text is bound as a string and read back as JSON: SQLite through json(?), the MySQL
        // family through json_extract(?, '$'). SQLite takes every Value this way, and the MySQL
        // family only json-kind ones.
        if (value != nullptr && (c.dialect == Dialect::sqlite || value->kind() == neutral::value::Kind::json)) {
            auto document = value->to_json();
            if (!document) return std::unexpected(std::move(document).error());
            std::string text;
            json::write_to(text, *document);
            c.sql += c.dialect == Dialect::sqlite ? "json(" : "json_extract(";
            if (auto bound = bind(c, Value(std::move(text))); !bound) return bound;
            c.sql += c.dialect == Dialect::sqlite ? ")" : ", '$')";
        } else if (value != nullptr && value->kind() == neutral::value::Kind::boolean && !value->is_null()) {
            c.sql += *std::get<0>(value->payload()) ? "true" : "false";
        } else if (auto written = expr(c, entry->value); !written) {
            return written;
        }
    }
    c.sql += ')';
    return {};
}

Result<> assignments(Compiler& c, Values& values, std::string_view row) {
    // Mixed assignments are refused before any text is written.
    if (auto mixed = check_mixed(values); !mixed) return mixed;
    auto& entries = values.entries();
    bool first = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Values::Entry& entry = entries[i];
        const std::string* name = assigned_name(entry.key);
        if (name == nullptr) return fail("can't assign a value to `*`");
        // One column's JSON-path entries are merged: the first of them gathers itself and every
        // later entry on that column into one `column = json_set(...)`, and the later ones are
        // skipped. For example, data.a, x, data.b give `data = json_set(... a ..., ... b ...), x =
        // ...`.
        if (entry.key.json() != nullptr) {
            auto same_column = [&](const Values::Entry& other) {
                return other.key.json() != nullptr && assigned_name(other.key) != nullptr && *assigned_name(other.key) == *name;
            };
            // Written where the column's first JSON-path assignment stands.
            if (std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i), same_column)) continue;
            std::vector<Values::Entry*> paths;
            for (std::size_t j = i; j < entries.size(); ++j) {
                if (same_column(entries[j])) paths.push_back(&entries[j]);
            }
            // `first`, not i, decides the comma, since skipped entries write nothing.
            if (!first) c.sql += ", ";
            first = false;
            quote_name(c, *name);
            c.sql += " = ";
            if (auto written = json_set(c, *name, paths, row); !written) return written;
            continue;
        }
        if (!first) c.sql += ", ";
        first = false;
        quote_name(c, *name);
        c.sql += " = ";
        if (auto written = expr(c, entry.value); !written) return written;
    }
    return {};
}

// "insert into", or its form that skips rows colliding with a unique key.
void insert_into(Compiler& c, const Conflict& rule) {
    // PostgreSQL gets a plain insert here; its ignore is the `on conflict do nothing` written
    // later by conflict.
    const bool ignore = std::holds_alternative<Conflict::Ignore>(rule.kind);
    if (ignore && is_mysql_family(c)) {
        c.sql += "insert ignore into ";
    } else if (ignore && c.dialect == Dialect::sqlite) {
        c.sql += "insert or ignore into ";
    } else {
        c.sql += "insert into ";
    }
}

Result<> insert(Compiler& c, Operation::Insert& op) {
    // The parts are written in SQL order: keyword, table, columns and rows, conflict clause, then
    // returning clause.
    insert_into(c, op.conflict);
    if (auto table = target_table(c, op.table, "insert", !is_mysql_family(c)); !table) return table;
    if (auto rows = insert_rows(c, op.rows); !rows) return rows;
    if (auto rule = conflict(c, op.conflict, op.table); !rule) return rule;
    return returning(c, op.returning);
}

Result<> insert_using(Compiler& c, Operation::InsertUsing& op) {
    // The table never gets its alias here. The optional columns must be plain named column
    // references, and a JSON path is refused first.
    const bool upsert = std::holds_alternative<Conflict::Upsert>(op.conflict.kind);
    insert_into(c, op.conflict);
    if (auto table = target_table(c, op.table, "insert", false); !table) return table;
    if (!op.columns.empty()) {
        c.sql += " (";
        for (std::size_t i = 0; i < op.columns.size(); ++i) {
            const expr::Expr& column = op.columns[i];
            if (column.as<expr::Expr::Json>() != nullptr) return fail("insert columns can't have JSON paths");
            const expr::ColumnRef* ref = column.column();
            if (ref == nullptr || ref->named() == nullptr) return fail("`insert_using` columns must be column names");
            if (i > 0) c.sql += ", ";
            quote_name(c, *ref->named());
        }
        c.sql += ')';
    }
    c.sql += ' ';
    // SQLite reads "on" after a select without a where clause as the start of a join constraint.
    if (upsert && c.dialect == Dialect::sqlite && op.query.filter.empty()) {
        // The added condition makes select write ` where true` ahead of the upsert's `on
        // conflict`; it stays in op.query afterwards.
        op.query.filter.emplace_back(expr::Condition::Expr{expr::Expr(expr::Raw::sql("true"))});
    }
    if (auto selected = select(c, op.query); !selected) return selected;
    // Every case but a MySQL-family upsert ends in conflict, which for MySQL would write the `as
    // excluded` row alias after the select.
    if (!upsert || !is_mysql_family(c)) return conflict(c, op.conflict, op.table);
    // The MySQL family's upsert of selected rows: no row alias, the inserted values by `values(...)`.
    auto& rule = std::get<Conflict::Upsert>(op.conflict.kind);
    if (rule.unique_by.empty()) return fail("`upsert` needs at least one `unique_by` column");
    if (rule.update.empty()) return fail("`upsert` needs at least one column to update");
    c.sql += " on duplicate key update ";
    // Set before assignments runs, and not cleared here.
    c.excluded_as_values = true;
    return assignments(c, rule.update, "");
}

Result<> update(Compiler& c, Operation::Update& op) {
    // The select's shape and then a non-empty assignment list are checked before any text. Only
    // the select's filter is used, as the where clause, and the table keeps its alias.
    if (auto checked = check_dml_select(op.query, "update"); !checked) return checked;
    if (op.assignments.empty()) return fail("`update` needs at least one column");
    c.sql += "update ";
    if (auto table = target_table(c, op.query.from, "update", true); !table) return table;
    c.sql += " set ";
    if (auto set = assignments(c, op.assignments); !set) return set;
    return where(c, op.query);
}

Result<> delete_(Compiler& c, Operation::Delete& op) {
    if (auto checked = check_dml_select(op.query, "delete"); !checked) return checked;
    c.sql += "delete ";
    // In the MySQL family an aliased table is named by its alias between delete and from, giving
    // `delete t from tbl as t`; a non-table source skips this and is refused by target_table.
    if (is_mysql_family(c)) {
        const auto* table = op.query.from.as<expr::Source::Table>();
        if (table != nullptr && table->alias) {
            quote_name(c, *table->alias);
            c.sql += ' ';
        }
    }
    c.sql += "from ";
    if (auto table = target_table(c, op.query.from, "delete", true); !table) return table;
    return where(c, op.query);
}

Result<> truncate(Compiler& c, const Operation::Truncate& op) {
    // SQLite gets an unfiltered `delete from`. PostgreSQL also restarts identity sequences and
    // cascades to tables that reference it. No dialect gets the table's alias.
    switch (c.dialect) {
    case Dialect::postgresql: c.sql += "truncate "; break;
    case Dialect::mysql:
    case Dialect::mariadb: c.sql += "truncate table "; break;
    case Dialect::sqlite: c.sql += "delete from "; break;
    }
    if (auto table = target_table(c, op.table, "truncate", false); !table) return table;
    if (c.dialect == Dialect::postgresql) c.sql += " restart identity cascade";
    return {};
}

}  // namespace halvern::db::builder::compile
