/*
 * Holds helpers shared by relation loading and relation aggregates. They cover aliasing an
 * intermediate table, renaming table qualifiers inside conditions, picking out literal equalities,
 * and matching aggregate requests. They also include the panics for an invalid through-relation
 * and for a parent key that was never counted.
 */
#include <halvern/model/relation/aggregates.hpp>
#include <halvern/model/relation/load.hpp>
#include <halvern/model/relation/relation.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::model::relation::detail {
void not_reachable_through(std::string_view outer, std::string_view via) {
    halvern::panic(fmt::format("{} reaches its rows through {}, which must be a relation made by `relation::has` or "
                               "`relation::morph`, not `relation::has_one_of_many`",
                               outer, via));
}

// An intermediate table named like the related or parent table takes the kThrough alias, so a
// query never names one table twice. Example: parent `users`, intermediate `users` and related
// `posts` give kThrough for the middle table; any other name stays as given.
std::string intermediate_alias(std::string_view intermediate, std::string_view related, std::string_view parent) {
    if (intermediate == related || intermediate == parent) return std::string(clauses::kThrough);
    return std::string(intermediate);
}

// Equal names need no rewriting. Otherwise every qualifier made of `from`'s dotted parts becomes
// `to`.
void requalify(expr::Condition& condition, std::string_view from, std::string_view to) {
    if (from == to) return;
    expr::qualify_condition(expr::Requalify{clauses::qualifiers_of(from), std::string(to)}, condition);
}

// Keeps only the equalities whose right side is a value, paired with their column name; the other
// equalities are dropped.
std::vector<std::pair<std::string, expr::Expr>> plain_equalities(const expr::Condition& condition) {
    std::vector<std::pair<std::string, expr::Expr>> out;
    for (auto& equality : condition.equalities()) {
        if (equality.value.is_value()) out.emplace_back(std::move(equality.name), std::move(equality.value));
    }
    return out;
}

// Two requests match when they hold the same alternative. Column requests must also agree on kind
// and name. For any other alternative the matching index alone decides. `right` can't be null when
// `left` isn't, because the indexes were equal.
bool same_request(const aggregate::Aggregate& a, const aggregate::Aggregate& b) noexcept {
    if (a.request.index() != b.request.index()) return false;
    const auto* left = std::get_if<aggregate::Aggregate::Column>(&a.request);
    const auto* right = std::get_if<aggregate::Aggregate::Column>(&b.request);
    return left == nullptr || (left->kind == right->kind && left->name == right->name);
}

void uncounted_key(std::source_location location) {
    halvern::panic("internal error: every parent key is counted", location);
}

}  // namespace halvern::model::relation::detail
