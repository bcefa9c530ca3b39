/*
 * Fills created and updated timestamp columns into insert, update and upsert value sets, but only
 * where the caller hasn't already set them. sets_column decides whether a Values set already names
 * a column. It matches the parsed target exactly, or matches a bare name against a qualified key
 * that points at the given table. Inserts and updates receive the current time as a Timestamp
 * literal, while an upsert's update takes the value from the excluded row instead.
 */
#include <halvern/db/builder/model.hpp>

#include <halvern/db/identifier.hpp>
#include <halvern/now.hpp>

#include <chrono>

namespace halvern::db::builder::model {

namespace {

bool names_table(const std::vector<std::string>& qualifiers, std::optional<std::string_view> table) {
    // No qualifiers match any table; qualifiers with no table never match.
    if (qualifiers.empty()) return true;
    if (!table) return false;
    identifier::TableName name = identifier::TableName::parse(*table);
    // One qualifier is compared with the name part and two with schema and name: for table
    // "main.users", ["users"] and ["main","users"] match, but ["other","users"] does not. Three or
    // more never match.
    if (qualifiers.size() == 1) return qualifiers[0] == name.name;
    return qualifiers.size() == 2 && name.schema && qualifiers[0] == *name.schema && qualifiers[1] == name.name;
}

expr::Expr current_time() {
    auto instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(halvern::now().get_sys_time());
    // Floor keeps the nanosecond remainder non-negative even before the epoch; 1.25 s gives 1
    // second and 250000000 nanoseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    return expr::Expr(neutral::Timestamp{seconds.time_since_epoch().count(),
                                         static_cast<std::uint32_t>((instant - seconds).count())});
}

}  // namespace

bool sets_column(const Values& values, std::string_view column, std::optional<std::string_view> table) {
    const expr::Target wanted = expr::parse_column(column);
    const expr::ColumnRef* bare = wanted.column();
    // The bare-name fallback is used only when the wanted column has no qualifiers and named()
    // yields a name.
    const std::string* name = bare != nullptr && bare->qualifiers.empty() ? bare->named() : nullptr;
    for (const Values::Entry& entry : values.entries()) {
        if (entry.key == wanted) return true;
        const expr::ColumnRef* ref = entry.key.column();
        if (name != nullptr && ref != nullptr && ref->named() != nullptr && *ref->named() == *name &&
            names_table(ref->qualifiers, table)) {
            return true;
        }
    }
    return false;
}

void Timestamps::touch_insert(std::vector<Values>& rows, std::optional<std::string_view> table) const {
    if (!created_at && !updated_at) return;
    // One clock reading is shared by every row and both columns, so created and updated values in
    // one insert are equal.
    const expr::Expr now = current_time();
    for (Values& row : rows) {
        for (const auto* column : {&created_at, &updated_at}) {
            if (*column && !sets_column(row, **column, table)) row.insert(expr::parse_column(**column), now);
        }
    }
}

void Timestamps::touch_update(Values& assignments, std::optional<std::string_view> table) const {
    if (!updated_at || sets_column(assignments, *updated_at, table)) return;
    assignments.insert(expr::parse_column(*updated_at), current_time());
}

void Timestamps::touch_upsert(Values& update, std::optional<std::string_view> table) const {
    if (!updated_at || sets_column(update, *updated_at, table)) return;
    // On conflict the updated column takes the value from the excluded row rather than a fresh
    // clock reading.
    update.insert(expr::parse_column(*updated_at), expr::excluded(*updated_at));
}

}  // namespace halvern::db::builder::model
