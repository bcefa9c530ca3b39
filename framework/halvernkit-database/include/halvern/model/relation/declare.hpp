#pragma once

#include <halvern/model/column.hpp>
#include <halvern/model/loaded/belongs_to.hpp>
#include <halvern/model/relation/aggregates.hpp>
#include <halvern/model/relation/load.hpp>
#include <halvern/model/relation/relation.hpp>

#include <optional>
#include <string_view>

// Declaring a model's relations. Each helper makes the static descriptor of one relation from
// the slot member it fills and the typed key columns on both sides, for example
//
//     struct Post::relations {
//         static inline const auto author = halvern::model::relation::belongs_to<&Post::author>(
//             "Post::author", Post::columns::user_id, User::columns::id);
//     };
//
// and `Post::query().with(Post::relations::author)` loads it.
namespace halvern::model::relation {

namespace detail {
template <class>
struct SlotOf;
template <class P, class S>
struct SlotOf<S P::*> {
    using Parent = P;
    using Slot = S;
};
template <auto Member>
using ParentOf = typename SlotOf<decltype(Member)>::Parent;
template <auto Member>
using SlotTypeOf = typename SlotOf<decltype(Member)>::Slot;
template <auto Member, class PK>
using RelationOf = Relation<ParentOf<Member>, SlotTypeOf<Member>, PK>;
}  // namespace detail

/// Whether a slot type is a belongs-to's.
template <class S>
inline constexpr bool is_belongs_to = false;
template <class R>
inline constexpr bool is_belongs_to<loaded::BelongsTo<R>> = true;

/// The parent's `foreign_key` names the related model's `owner_key`.
template <auto Member, class PK, class R, class RK>
detail::RelationOf<Member, PK> belongs_to(std::string_view label, Column<detail::ParentOf<Member>, PK> foreign_key,
                                          Column<R, RK> owner_key, ConditionFn constraint = nullptr) {
    static_assert(is_belongs_to<detail::SlotTypeOf<Member>>, "a belongs-to relation fills a `loaded::BelongsTo` slot");
    return detail::RelationOf<Member, PK>({Owner{}, label, foreign_key, owner_key.name, Member, std::nullopt, constraint});
}

/// The related model's `foreign_key` holds the parent's `local_key`: a has-one or has-many,
/// after the slot (`loaded::HasOne`, `loaded::HasMany`).
template <auto Member, class PK, class R, class RK>
detail::RelationOf<Member, PK> has(std::string_view label, Column<detail::ParentOf<Member>, PK> local_key,
                                   Column<R, RK> foreign_key, ConditionFn constraint = nullptr) {
    return detail::RelationOf<Member, PK>({Direct{}, label, local_key, foreign_key.name, Member, std::nullopt, constraint});
}

/// A has-one narrowed to the first related row by `column` in `direction`.
template <auto Member, class PK, class R, class RK>
detail::RelationOf<Member, PK> has_one_of_many(std::string_view label, Column<detail::ParentOf<Member>, PK> local_key,
                                               Column<R, RK> foreign_key, clauses::OfMany of_many,
                                               ConditionFn constraint = nullptr) {
    return detail::RelationOf<Member, PK>({Direct{}, label, local_key, foreign_key.name, Member, of_many, constraint});
}

/// A polymorphic has-one or has-many: the related model's `id_column` holds the parent's
/// `local_key` and its `type_column` the parent's morph name.
template <auto Member, class PK, class R, class RK>
detail::RelationOf<Member, PK> morph(std::string_view label, Column<detail::ParentOf<Member>, PK> local_key,
                                     Column<R, RK> id_column, std::string_view type_column,
                                     ConditionFn constraint = nullptr) {
    return detail::RelationOf<Member, PK>(
        {Direct{type_column}, label, local_key, id_column.name, Member, std::nullopt, constraint});
}

/// Through the intermediate table `through`: its `parent_column` holds the parent's `local_key`,
/// its `related_column` the related model's `related_key`.
template <auto Member, class PK, class R, class RK>
detail::RelationOf<Member, PK> through_table(std::string_view label, Column<detail::ParentOf<Member>, PK> local_key,
                                             ThroughTable through, Column<R, RK> related_key,
                                             ConditionFn constraint = nullptr) {
    return detail::RelationOf<Member, PK>({through, label, local_key, related_key.name, Member, std::nullopt, constraint});
}

/// Through the direct relation `via` of an intermediate model, whose `first_key` column holds
/// the parent's `local_key`.
template <auto Member, class PK, class I, class IK>
detail::RelationOf<Member, PK> through(std::string_view label, Column<detail::ParentOf<Member>, PK> local_key,
                                       const Via<typename detail::SlotTypeOf<Member>::Model>& via,
                                       Column<I, IK> first_key, std::optional<std::string_view> type_column = std::nullopt,
                                       ConditionFn via_constraint = nullptr, ConditionFn constraint = nullptr) {
    using R = typename detail::SlotTypeOf<Member>::Model;
    return detail::RelationOf<Member, PK>({Through<R>{&via, type_column, via_constraint}, label, local_key,
                                           first_key.name, Member, std::nullopt, constraint});
}

}  // namespace halvern::model::relation
