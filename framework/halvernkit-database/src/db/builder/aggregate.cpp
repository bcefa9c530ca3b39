/*
 * Builds the statements behind aggregates and plucks. build_aggregate compiles one aggregate over
 * a select. When distinct, grouping, having, limit or offset would change the rows it sees, it
 * first wraps the select as a subquery named `aggregate_table`. A `*` that needs concrete names is
 * expanded by compiling a describe select per source and reading its column names. A union source
 * has its members expanded and the outer references pointed at the union's output columns.
 * prepare_pluck decides how a single column's values are read back from a select's rows.
 */
#include <halvern/db/builder/execute.hpp>

#include <fmt/format.h>

namespace halvern::db::builder::execute {

namespace {

using expr::ColumnRef;
using expr::Expr;
using expr::Selection;

// Counts a star whether or not it is qualified.
bool is_star(const Selection& item) noexcept {
    const ColumnRef* column = item.expr.column();
    return column != nullptr && column->is_star();
}

// Splits on every dot and keeps empty parts: "public.users" gives {"public","users"}, "a..b" gives
// {"a","","b"}, and a name with no dot gives just itself.
std::vector<std::string> split_name(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Points the outer select's qualified references at the union's columns: the first member's
// output name at the position the first matching member selects it, qualified with the union's
// name alone.
void rewrite_union_reference(const expr::Source::Union& members, const std::string& union_name, ColumnRef& reference) {
    // Unqualified references are left alone. If the matching position lies past the first member's
    // columns, or the first member's column there has no output name, the reference stays
    // unchanged.
    if (reference.qualifiers.empty() || members.queries.empty()) return;
    const Select& first = *members.queries.front();
    for (const expr::SharedSelect& member : members.queries) {
        auto position = selection_position(member->columns, reference);
        if (!position) continue;
        if (*position >= first.columns.size()) return;
        const std::string* output = first.columns[*position].output_name();
        if (output == nullptr) return;
        reference.name = *output;
        reference.qualifiers = {union_name};
        return;
    }
}

// Only members that select all columns are expanded, so the first member exposes real names, which
// are then made unique. When the outer select has joins, nothing is rewritten; otherwise the
// argument, the selected items and the ordering are all pointed at the union's columns.
task::Task<Result<>> prepare_union(Select& select, expr::Expr& argument, const StatementTarget& target) {
    auto* members = select.from.as<expr::Source::Union>();
    for (expr::SharedSelect& member : members->queries) {
        const Select& current = *member;
        if (!selects_all_columns(current.columns)) continue;
        // A member with neither joins nor a named source is skipped, because expand_star rejects a
        // raw source.
        if (current.joins.empty() && !current.from.name()) continue;
        auto expanded = co_await expand_star(current, target);
        if (!expanded) co_return std::unexpected(std::move(expanded).error());
        member.make_mut().columns = std::move(*expanded);
    }
    if (!members->queries.empty()) unique_output_names(members->queries.front().make_mut().columns);
    if (!select.joins.empty()) co_return Result<>();
    // Outer references take the union source's own name as their only qualifier, or "union" when
    // it has none.
    const std::string union_name = select.from.name().value_or("union");
    auto visit = [&](ColumnRef& reference) { rewrite_union_reference(*members, union_name, reference); };
    rewrite_references(argument, visit);
    for (Selection& item : select.columns) {
        const std::string* before = item.output_name();
        std::optional<std::string> former = before != nullptr ? std::optional<std::string>(*before) : std::nullopt;
        rewrite_references(item.expr, visit);
        const std::string* after = item.output_name();
        // A rewrite can change an item's output name, so the old one is kept as an alias:
        // `users.email` rewritten to `union.mail` still comes out as `email`.
        if (former && (after == nullptr || *after != *former)) item.alias = std::move(former);
    }
    for (expr::Order& order : select.order_by) rewrite_references(order.expr, visit);
    co_return Result<>();
}

}  // namespace

task::Task<Result<std::vector<Selection>>> expand_star(Select select, StatementTarget target) {
    std::vector<Selection> items = std::move(select.columns);
    // An empty select list means all columns and becomes a single unqualified `*`.
    if (items.empty()) items.emplace_back(expr::col("*"));
    // Every qualifier list first, so a raw source fails before any describe query runs.
    std::vector<std::vector<std::vector<std::string>>> expansions(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!is_star(items[i])) continue;
        const ColumnRef& star = *items[i].expr.column();
        // A qualified star such as `users.*` expands only that qualifier. An unqualified one
        // expands the FROM source and then each join in order, and the short-circuit stops at the
        // first source without a name.
        if (!star.qualifiers.empty()) {
            expansions[i].push_back(star.qualifiers);
            continue;
        }
        auto add = [&](const expr::Source& source) -> bool {
            auto name = source.name();
            if (!name) return false;
            expansions[i].push_back(split_name(*name));
            return true;
        };
        bool named = add(select.from);
        for (const Join& join : select.joins) named = named && add(join.source);
        if (!named) {
            co_return std::unexpected(
                error::Error::msg("can't expand `*` from a raw source; select its qualified columns instead", target.location));
        }
    }
    // For each qualifier list, a `SELECT q.*` over the same sources is compiled and only its
    // column names are read. Each name becomes a column under that qualifier, and non-star items
    // keep their place, so `id, *` over users(id, name) yields id, users.id, users.name.
    Select describe(std::move(select.from));
    describe.joins = std::move(select.joins);
    std::vector<Selection> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!is_star(items[i])) {
            out.push_back(std::move(items[i]));
            continue;
        }
        for (const auto& qualifiers : expansions[i]) {
            describe.columns.clear();
            describe.columns.emplace_back(Expr(ColumnRef{qualifiers, expr::Star{}}));
            // Built apart from the co_await: g++ 12 mishandles temporaries inside one.
            AnyQuery query = Builder::compile_statement(target, Operation::Select{describe});
            auto names = co_await std::move(query).column_names();
            if (!names) co_return std::unexpected(std::move(names).error());
            for (std::string& name : *names) out.emplace_back(Expr(ColumnRef{qualifiers, std::move(name)}));
        }
    }
    co_return out;
}

task::Task<Result<AnyQuery>> build_aggregate(Select select, expr::AggregateFn fn, Expr argument, Result<StatementTarget> target,
                                             std::optional<std::string> model_table) {
    if (!target) co_return std::unexpected(std::move(target).error());
    // Any of these clauses changes which rows the aggregate would see, so the aggregate must then
    // run over the select as a subquery.
    const bool wrapped = select.distinct || !select.group_by.empty() || !select.having.empty() || select.limit || select.offset;
    if (select.from.as<expr::Source::Union>() != nullptr) {
        auto prepared = co_await prepare_union(select, argument, *target);
        if (!prepared) co_return std::unexpected(std::move(prepared).error());
    }
    if (wrapped) {
        // For a distinct select without grouping on a model, the model table's `*` goes first, so
        // distinctness covers whole model rows plus whatever else is selected.
        if (select.distinct && select.group_by.empty() && model_table) {
            select.columns.insert(select.columns.begin(), Selection(expr::qualified_col(*model_table, "*")));
        }
        // With nothing selected, the inner select yields one column, `aggregate_value`. For a
        // count it is NULL, and the outer argument stays as given (e.g. `*`), so rows are counted.
        // For anything else it holds the argument, so sum(price) with LIMIT 10 becomes
        // SUM(aggregate_value) over the inner SELECT price AS aggregate_value ... LIMIT 10.
        if (select.columns.empty() && !(select.distinct && select.group_by.empty())) {
            select.distinct = false;
            const bool counting = fn == expr::AggregateFn::count;
            select.columns.emplace_back(counting ? Expr(Expr::Null{}) : argument, std::string("aggregate_value"));
            if (!counting) argument = expr::col("aggregate_value");
        } else {
            const bool star = selects_all_columns(select.columns);
            // A lone star over a single source is left as it is. With joins or other columns
            // beside it, the star is expanded, so the subquery's columns can be given unique
            // names.
            if (star && (!select.joins.empty() || select.columns.size() >= 2)) {
                auto expanded = co_await expand_star(select, *target);
                if (!expanded) co_return std::unexpected(std::move(expanded).error());
                select.columns = std::move(*expanded);
            }
            unique_output_names(select.columns);
            // Maps the argument's references onto the inner select's columns via
            // resolve_aggregate_column.
            rewrite_references(argument, [&](ColumnRef& reference) { resolve_aggregate_column(select.columns, reference); });
        }
        // Ordering only affects which rows a limit or offset keeps, so it is dropped without them;
        // the lock never goes into the subquery.
        if (!select.limit && !select.offset) select.order_by.clear();
        select.lock.reset();
        select = Select(expr::Source(expr::Source::Subquery{expr::SharedSelect(std::move(select)), "aggregate_table"}));
    }
    // When not wrapped, filters and joins stay in place, and only the columns become the single
    // aggregate named "aggregate"; ordering and the lock are dropped.
    select.columns.clear();
    select.columns.emplace_back(Expr(Expr::Aggregate{fn, std::move(argument)}), std::string("aggregate"));
    select.order_by.clear();
    select.lock.reset();
    co_return Builder::compile_statement(std::move(*target), Operation::Select{std::move(select)});
}

error::Error grouped_aggregate_error(expr::AggregateFn fn, std::source_location location) {
    return error::Error::msg(
        fmt::format("`{}` can't aggregate a grouped query; select the aggregate and `get` each group instead", expr::sql_name(fn)),
        location);
}

// Finds where the plucked column is already selected. If it is a star, not a plain column, or not
// selected at all, the selection is replaced by it alone and the whole row is read.
PluckPlan prepare_pluck(Select& select, std::string_view column, std::source_location location) {
    PluckPlan plan;
    plan.location = location;
    Selection plucked = Selection::from(column);
    const ColumnRef* reference = plucked.expr.column();
    std::optional<std::size_t> position;
    if (reference != nullptr && !reference->is_star()) position = selection_position(select.columns, *reference);
    if (!position) {
        select.columns.clear();
        select.columns.push_back(std::move(plucked));
        plan.whole = true;
        return plan;
    }
    // An unqualified match is read back by name.
    if (reference->qualifiers.empty()) {
        plan.name = *reference->named();
        return plan;
    }
    select.columns[*position].expr = Expr(*reference);
    bool known = true;
    // A qualified match is rewritten in place to the bare reference. It can be read by index only
    // when every earlier column has an output name; otherwise a copy is appended and read as the
    // last column.
    for (std::size_t i = 0; i < *position; ++i) known = known && select.columns[i].output_name() != nullptr;
    if (known) {
        plan.index = *position;
    } else {
        select.columns.push_back(select.columns[*position]);
        plan.read_last = true;
    }
    return plan;
}

}  // namespace halvern::db::builder::execute
