/*
 * Compiles schema change plans and renders the result as one line of text, so tests can compare it
 * with expected strings. `create`, `create_if_not_exists` and `alter` each fill a `Blueprint`
 * through the caller's `Fill`, wrap it in a `ChangePlan` and pass it to `run`. `run` compiles the
 * plan and hands the result to `render`. `expect_goldens` runs one of those three builders for
 * each case under all four dialects.
 */
#include "db/schema/compile_support.hpp"

namespace halvern::db::schema::compile::goldens {

namespace {

// Puts ", " only between items, so an empty vector gives "" and {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

std::string render_step(const PlanStep& step) {
    // A plain statement renders as its SQL. The other step kinds render as bracketed summaries, so
    // a golden can tell them apart from real SQL.
    if (const auto* statement = step.as<PlanStep::Statement>()) return statement->sql;
    if (const auto* rename = step.as<PlanStep::RenameIndex>()) {
        return "[rename index " + rename->table.display() + " " + rename->from + " to " + rename->to + "]";
    }
    if (const auto* drop = step.as<PlanStep::DropColumns>()) {
        return "[drop columns " + drop->table.display() + " " + joined(drop->columns) + "]";
    }
    // A step of none of the three kinds above is read as a table rebuild. Its lists appear in a
    // fixed order, and " drop primary" is appended only when `drop_primary` is set.
    const TableRebuild& r = step.as<PlanStep::RebuildTable>()->rebuild;
    std::vector<std::string> changed;
    for (const auto& [name, sql] : r.changed_columns) changed.push_back(name + ": " + sql);
    return "[rebuild " + r.table.display() + " add (" + joined(r.added_columns) + ") change (" + joined(changed) +
           ") generated (" + joined(r.generated_columns) + ") constraints (" + joined(r.constraints) + ") drop (" +
           joined(r.dropped_constraints) + ")" + (r.drop_primary ? " drop primary" : "") + "]";
}

}  // namespace

std::string render(const Result<std::vector<PlanStep>>& steps) {
    // A failed compile renders as "error: " plus the error text, so the expected strings can hold
    // either SQL or an error.
    if (!steps) return "error: " + steps.error().to_string();
    std::string out;
    // Steps are joined with "; ", in the order the compiler returned them.
    for (const PlanStep& step : *steps) out += (out.empty() ? "" : "; ") + render_step(step);
    return out;
}

std::string run(Dialect dialect, ChangePlan plan) { return render(compile::compile(std::move(plan), dialect)); }

std::string create(Dialect dialect, const Fill& fill, std::string_view table) {
    Blueprint b(identifier::TableName::parse(table), 0);
    fill(b);
    return run(dialect, ChangePlan{ChangePlan::Create{std::move(b).build()}});
}

std::string create_if_not_exists(Dialect dialect, const Fill& fill, std::string_view table) {
    Blueprint b(identifier::TableName::parse(table), 0);
    fill(b);
    // Identical to `create` apart from the extra `true` passed in `ChangePlan::Create`.
    return run(dialect, ChangePlan{ChangePlan::Create{std::move(b).build(), true}});
}

std::string alter(Dialect dialect, const Fill& fill, std::string_view table) {
    Blueprint b(identifier::TableName::parse(table), 0);
    fill(b);
    return run(dialect, ChangePlan{ChangePlan::Alter{std::move(b).build()}});
}

void expect_goldens(const std::vector<Golden>& cases, std::string (*make)(Dialect, const Fill&, std::string_view)) {
    for (const Golden& c : cases) {
        // Labels any failing expectation with the case name. The streamed dialect name says which
        // of the four compilations differed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make(Dialect::postgresql, c.fill, c.table), c.postgresql) << "PostgreSQL";
        EXPECT_EQ(make(Dialect::mysql, c.fill, c.table), c.mysql) << "MySQL";
        EXPECT_EQ(make(Dialect::mariadb, c.fill, c.table), c.mariadb) << "MariaDB";
        EXPECT_EQ(make(Dialect::sqlite, c.fill, c.table), c.sqlite) << "SQLite";
    }
}

}  // namespace halvern::db::schema::compile::goldens
