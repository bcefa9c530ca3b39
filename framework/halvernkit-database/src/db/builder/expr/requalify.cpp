/*
 * Rewrites column qualifiers in place across a whole query tree: a column whose qualifier list
 * equals walker.from exactly gets the single qualifier walker.to. qualify_expr, qualify_condition
 * and qualify_select call one another, so the rewrite reaches subqueries, IN lists, EXISTS, union
 * members, join conditions, filters, grouping, having and ordering. Shared selects are changed
 * through make_mut. The walk doesn't stop at subquery boundaries, so inner references with the
 * same qualifiers are rewritten too.
 */
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/select.hpp>

#include <halvern/overloaded.hpp>

namespace halvern::db::builder::expr {

namespace {
// Whole-list equality: with from ["s","t"] only ["s","t"] matches, not ["t"]. If from is empty,
// every unqualified column gets qualified. A match becomes exactly one qualifier, such as ["old"]
// to ["new"].
void qualify_column(const Requalify& walker, ColumnRef& column) {
    if (column.qualifiers != walker.from) return;
    column.qualifiers.assign(1, walker.to);
}

void qualify_search(const Requalify& walker, Search& search) {
    // Each column a full-text search names is requalified like any other expression.
    for (Expr& column : search.columns) qualify_expr(walker, column);
}
}  // namespace

void qualify_expr(const Requalify& walker, Expr& expr) {
    std::visit(Overloaded{
                   [&](ColumnRef& column) { qualify_column(walker, column); },
                   [&](JsonPath& path) { qualify_column(walker, path.column); },
                   [&](Expr::Binary& binary) {
                       qualify_expr(walker, *binary.left);
                       qualify_expr(walker, *binary.right);
                   },
                   [&](Expr::CosineDistance& distance) {
                       qualify_expr(walker, *distance.left);
                       qualify_expr(walker, *distance.right);
                   },
                   [&](Expr::Function& function) { qualify_expr(walker, *function.operand); },
                   [&](Expr::Aggregate& aggregate) { qualify_expr(walker, *aggregate.operand); },
                   [&](Expr::JsonLength& length) { qualify_expr(walker, *length.operand); },
                   [&](Expr::Subquery& subquery) { qualify_select(walker, subquery.query.make_mut()); },
                   [&](Expr::Condition& condition) { qualify_condition(walker, *condition.condition); },
                   [&](Expr::Relevance& relevance) { qualify_search(walker, relevance.search); },
                   [&](Expr::Sequence& sequence) {
                       for (Condition& c : sequence.conditions) qualify_condition(walker, c);
                   },
                   [&](Expr::RowNumber& row_number) {
                       for (Expr& e : row_number.partition) qualify_expr(walker, e);
                       for (Order& order : row_number.order) qualify_expr(walker, order.expr);
                   },
                   [](auto&) {},
               },
               expr.kind);
}

void qualify_condition(const Requalify& walker, Condition& condition) {
    std::visit(Overloaded{
                   [&](Condition::All& all) {
                       for (Condition& c : all.members) qualify_condition(walker, c);
                   },
                   [&](Condition::Any& any) {
                       for (Condition& c : any.members) qualify_condition(walker, c);
                   },
                   [&](Condition::Not& negated) { qualify_condition(walker, *negated.member); },
                   [&](Condition::Typed& typed) { qualify_condition(walker, *typed.member); },
                   [&](Condition::Compare& compare) {
                       qualify_expr(walker, compare.left);
                       qualify_expr(walker, compare.right);
                   },
                   [&](Condition::Distinct& distinct) {
                       qualify_expr(walker, distinct.left);
                       qualify_expr(walker, distinct.right);
                   },
                   [&](Condition::Like& like) {
                       qualify_expr(walker, like.subject);
                       qualify_expr(walker, like.pattern);
                   },
                   [&](Condition::Null& null) { qualify_expr(walker, null.expr); },
                   [&](Condition::JsonHasKey& has_key) { qualify_expr(walker, has_key.expr); },
                   [&](Condition::Expr& test) { qualify_expr(walker, test.expr); },
                   [&](Condition::JsonContains& contains) { qualify_expr(walker, contains.expr); },
                   [&](Condition::Between& between) {
                       qualify_expr(walker, between.expr);
                       qualify_expr(walker, between.low);
                       qualify_expr(walker, between.high);
                   },
                   [&](Condition::In& in) {
                       qualify_expr(walker, in.expr);
                       // An IN list holds either expressions, each requalified, or a shared select
                       // walked through make_mut.
                       if (auto* items = std::get_if<std::vector<Expr>>(&in.list.kind)) {
                           for (Expr& item : *items) qualify_expr(walker, item);
                       } else {
                           qualify_select(walker, std::get<SharedSelect>(in.list.kind).make_mut());
                       }
                   },
                   [&](Condition::Exists& exists) { qualify_select(walker, exists.query.make_mut()); },
                   [&](Condition::Search& search) { qualify_search(walker, search.search); },
               },
               condition.kind);
}

void qualify_select(const Requalify& walker, Select& select) {
    for (Selection& item : select.columns) qualify_expr(walker, item.expr);
    // A table source isn't rewritten; only subquery sources and each member of a union source are
    // walked.
    if (auto* subquery = select.from.as<Source::Subquery>()) {
        qualify_select(walker, subquery->query.make_mut());
    } else if (auto* members = select.from.as<Source::Union>()) {
        for (SharedSelect& query : members->queries) qualify_select(walker, query.make_mut());
    }
    for (Join& join : select.joins) {
        // A join's subquery source is walked; a join without an ON condition skips the condition
        // step.
        if (auto* subquery = join.source.as<Source::Subquery>()) qualify_select(walker, subquery->query.make_mut());
        if (join.kind.on) qualify_condition(walker, *join.kind.on);
    }
    for (Condition& c : select.filter) qualify_condition(walker, c);
    for (Expr& e : select.group_by) qualify_expr(walker, e);
    for (Condition& c : select.having) qualify_condition(walker, c);
    for (Order& order : select.order_by) qualify_expr(walker, order.expr);
}

}  // namespace halvern::db::builder::expr
