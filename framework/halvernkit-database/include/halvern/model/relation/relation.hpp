#pragma once

#include <halvern/db/builder.hpp>
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/model/aggregate.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/relation/clauses.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The static descriptor of a declared relation: the tables and key columns on both sides, the
// slot it fills on the parent, and the clauses that turn a query on the related model into the
// relation's rows. The loaders (eager loading, aggregates) and the correlated subqueries are in
// <halvern/model/relation/load.hpp> and <halvern/model/relation/aggregates.hpp>; the
// declaration helpers in <halvern/model/relation/declare.hpp>.
namespace halvern::model::relation {

namespace expr = db::builder::expr;
using db::builder::Builder;

/// An extra condition on a relation's rows.
using ConditionFn = expr::Condition (*)();

/// A has-one or has-many: the related model's `related_key` holds the parent's key; a morph
/// relation also has the parent's morph name in `morph_column`.
struct Direct {
    std::optional<std::string_view> morph_column;
};
/// A belongs-to: the parent's key column is its foreign key, the related model's `related_key`
/// the key it names.
struct Owner {};
/// Through an intermediate table: `table.parent_column` holds the parent's key and
/// `table.related_column` the related model's `related_key`; with `type_column`, only rows whose
/// type is `type_value`.
struct ThroughTable {
    std::string_view table;
    std::string_view parent_column;
    std::string_view related_column;
    std::optional<std::string_view> type_column;
    std::string_view type_value;
};

/// A direct relation of an intermediate model to R, as another relation reaches R through it.
template <class R>
class Via {
public:
    virtual ~Via() = default;
    virtual std::string_view label() const noexcept = 0;
    /// The intermediate model's table.
    virtual std::string_view parent_table() const noexcept = 0;
    /// The query on R joined with the intermediate table under `alias`; a relation that can't be
    /// reached through stops the program, naming `outer_label`.
    virtual Builder join_as_through(Builder query, std::string_view alias, std::string_view outer_label) const = 0;
};

/// Through a direct relation of an intermediate model: the intermediate's `related_key` holds
/// the parent's key; with `type_column`, only intermediate rows of the parent's morph name;
/// `via_constraint` is written against the intermediate table.
template <class R>
struct Through {
    const Via<R>* via = nullptr;
    std::optional<std::string_view> type_column;
    ConditionFn via_constraint = nullptr;
};

namespace detail {
[[noreturn]] void not_reachable_through(std::string_view outer, std::string_view via);
/// "table.column" as a column reference of the table's parts.
inline expr::Expr column(std::string_view table, std::string_view column) { return clauses::column(table, column); }
/// The alias a through relation reads its intermediate table under.
std::string intermediate_alias(std::string_view intermediate, std::string_view related, std::string_view parent);
/// Moves references to `from` (a table text) to `to`.
void requalify(expr::Condition& condition, std::string_view from, std::string_view to);
/// The plain column = value terms of a condition, by column name.
std::vector<std::pair<std::string, expr::Expr>> plain_equalities(const expr::Condition& condition);
}  // namespace detail

/// The descriptor of a relation of the parent model P that fills the slot type S (whose `Model`
/// is the related model R); PK is the type of the parent's key field (optional when it can be
/// NULL). One static value per declared relation, shared read-only by every task.
template <class P, class S, class PK>
class Relation final : public Via<typename S::Model> {
public:
    using Parent = P;
    using Slot = S;
    using Related = typename S::Model;
    using Key = typename model::detail::Unwrap<PK>::type;
    using Shape = std::variant<Direct, Owner, ThroughTable, Through<Related>>;

    struct Declaration {
        Shape shape;
        std::string_view label;
        /// The parent's column matched against the related key column.
        Column<P, PK> parent_key;
        std::string_view related_key;
        S P::*slot = nullptr;
        std::optional<clauses::OfMany> of_many;
        ConditionFn constraint = nullptr;
    };

    explicit Relation(Declaration declaration) : d_(std::move(declaration)) {}

    std::string_view label() const noexcept override { return d_.label; }
    std::string_view parent_table() const noexcept override { return P::info().table; }
    const Shape& shape() const noexcept { return d_.shape; }
    const std::optional<clauses::OfMany>& of_many() const noexcept { return d_.of_many; }
    std::optional<expr::Condition> constraint() const {
        if (!d_.constraint) return std::nullopt;
        return d_.constraint();
    }
    const ThroughTable* as_through_table() const noexcept { return std::get_if<ThroughTable>(&d_.shape); }
    /// Whether the relation holds at most one model per parent.
    static constexpr bool single() noexcept { return !requires(const S& slot) { slot.get().size(); }; }

    S& slot(P& parent) const noexcept { return parent.*(d_.slot); }
    const S& slot(const P& parent) const noexcept { return parent.*(d_.slot); }
    /// The parent's key value, none when its column is NULL.
    std::optional<Key> parent_key(const P& parent) const { return std::optional<Key>(d_.parent_key.get(parent)); }

    /// The column the parent's key is matched against, per shape.
    expr::Expr related_key_column() const {
        return std::visit(
            [&]<class Kind>(const Kind& kind) -> expr::Expr {
                if constexpr (std::is_same_v<Kind, ThroughTable>) {
                    return detail::column(kind.table, kind.parent_column);
                } else if constexpr (std::is_same_v<Kind, Through<Related>>) {
                    return detail::column(alias_of(kind), d_.related_key);
                } else {
                    return detail::column(Related::info().table, d_.related_key);
                }
            },
            d_.shape);
    }
    /// The parent's column, as the outer query of a correlated subquery names it.
    expr::Expr parent_key_column() const { return detail::column(P::info().table, d_.parent_key.name); }

    /// The relation's own clauses on a query of R: its constraint, its shape's joins and
    /// conditions, and the one-of-many narrowing.
    Builder body(Builder query) const {
        query = shape_only(std::move(query));
        if (d_.of_many) {
            const auto& related = Related::info();
            Builder inner = shape_only(Related::query().builder().cast());
            query = std::move(query).filter(clauses::of_many_condition(*d_.of_many, related.table, related.key.name,
                                                                       related_key_column(), std::move(inner)));
        }
        return query;
    }

    /// The related query of one parent: the relation's rows whose key matches the parent's (none
    /// for a NULL key), on the connection the parent was read from; a create through it sets the
    /// key (and morph name) it must have. A through relation's query only reads.
    query::ModelQuery<Related> query_for(const P& parent) const {
        auto query = Related::query().inherit_connection(parent.connection_slot()).map_builder(
            [&](Builder builder) { return body(std::move(builder)); });
        auto key = parent_key(parent);
        if (!key) return std::move(query).filter(expr::Condition::never());
        query = std::move(query).filter(related_key_column().eq(expr::Expr(db::neutral::value::Value(*key))));
        if (d_.constraint) {
            for (auto& [name, value] : detail::plain_equalities(d_.constraint())) query.values().set(name, std::move(value));
        }
        if (const auto* direct = std::get_if<Direct>(&d_.shape)) {
            query.values().set(d_.related_key, expr::Expr(db::neutral::value::Value(*key)));
            if (direct->morph_column) {
                query.values().set(*direct->morph_column, expr::Expr(db::neutral::value::Value(P::info().morph_name)));
            }
        } else if (const auto* through = std::get_if<Through<Related>>(&d_.shape)) {
            query.values() = query::ModelScope::read_only(std::string(d_.label), std::string(through->via->label()));
        }
        return query;
    }

    /// Stores models matched to `parent` into its slot.
    Result<> attach(P& parent, std::vector<Related> models) const {
        return slot(parent).set_loaded(std::move(models), d_.label);
    }

    /// The eager-load entry of a plain request for this relation, and of one whose related query
    /// `constrain` narrows (defined in <halvern/model/relation/load.hpp>).
    std::shared_ptr<const db::builder::EagerLoad> eager_entry() const;
    template <class Constrain>
    std::shared_ptr<const db::builder::EagerLoad> eager_entry(Constrain&& constrain) const;

    /// The entry that loads `aggregate` of this relation onto every fetched parent (defined in
    /// <halvern/model/relation/aggregates.hpp>).
    std::shared_ptr<const db::builder::EagerLoad> aggregate_entry(aggregate::Aggregate aggregate) const;

    Builder join_as_through(Builder query, std::string_view alias, std::string_view outer_label) const override {
        const auto* direct = std::get_if<Direct>(&d_.shape);
        if (direct == nullptr || d_.of_many) detail::not_reachable_through(outer_label, d_.label);
        std::string_view table = P::info().table;
        std::string source = alias == table ? std::string(table) : std::string(table) + " as " + std::string(alias);
        query = std::move(query).join(source, detail::column(alias, d_.parent_key.name)
                                                  .eq(detail::column(Related::info().table, d_.related_key)));
        if (d_.constraint) query = std::move(query).filter(d_.constraint());
        return shape_clauses(std::move(query), *direct);
    }

private:
    std::string alias_of(const Through<Related>& through) const {
        return detail::intermediate_alias(through.via->parent_table(), Related::info().table, P::info().table);
    }
    Builder shape_clauses(Builder query, const Direct& direct) const {
        if (!direct.morph_column) return query;
        return std::move(query).filter(detail::column(Related::info().table, *direct.morph_column)
                                           .eq(expr::Expr(db::neutral::value::Value(P::info().morph_name))));
    }
    Builder shape_clauses(Builder query, const Owner&) const { return query; }
    Builder shape_clauses(Builder query, const ThroughTable& through) const {
        query = std::move(query).join(through.table, detail::column(through.table, through.related_column)
                                                         .eq(detail::column(Related::info().table, d_.related_key)));
        if (through.type_column) {
            query = std::move(query).filter(detail::column(through.table, *through.type_column)
                                                .eq(expr::Expr(db::neutral::value::Value(through.type_value))));
        }
        return query;
    }
    Builder shape_clauses(Builder query, const Through<Related>& through) const {
        std::string alias = alias_of(through);
        query = through.via->join_as_through(std::move(query), alias, d_.label);
        if (through.type_column) {
            query = std::move(query).filter(detail::column(alias, *through.type_column)
                                                .eq(expr::Expr(db::neutral::value::Value(P::info().morph_name))));
        }
        if (through.via_constraint) {
            expr::Condition condition = through.via_constraint();
            detail::requalify(condition, through.via->parent_table(), alias);
            query = std::move(query).filter(std::move(condition));
        }
        return query;
    }
    // The shape's clauses without the one-of-many narrowing, for the narrowing's own subquery.
    Builder shape_only(Builder query) const {
        if (d_.constraint) query = std::move(query).filter(d_.constraint());
        return std::visit([&](const auto& kind) { return shape_clauses(std::move(query), kind); }, d_.shape);
    }

    Declaration d_;
};

}  // namespace halvern::model::relation
