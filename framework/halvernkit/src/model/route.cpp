/*
 * Builds the errors of route model binding and picks the registered relation that scopes a child
 * route parameter under its parent. `find_scope` sorts the registry's items into parent-side and
 * child-side candidates. It prefers a name match, then falls back on `single_of` for each side,
 * and reports an ambiguous pick with every candidate's name.
 */
#include <halvern/model/route.hpp>

#include <halvern/str/inflect.hpp>

#include <fmt/ranges.h>

#include <algorithm>

namespace halvern::model::route {
namespace detail {

error::Error unroutable_field(std::string_view model, std::string_view field, std::string_view type,
                              std::source_location location) {
    // The doubled braces print literal ones, so the message shows the field as `{..:field}`;
    // status 500 puts the fault on the route's declaration.
    return error::Error::with_status(
        500,
        fmt::format("a route can't name `{}`'s `{}` field, as in `{{..:{}}}`: its type, `{}`, must decode from a "
                    "route parameter (`halvern::routing::params::FromParams`)",
                    model, field, field, type),
        location);
}

error::Error unknown_field(std::string_view model, std::string_view field, std::source_location location) {
    return error::Error::with_status(
        500, fmt::format("`{}` has no `{}` field for a route to find it by, as `{{..:{}}}` asks", model, field, field),
        location);
}

std::string misfit(std::string_view parameter, std::string_view field, std::string_view type, std::string_view message) {
    return fmt::format("the `{}` route parameter doesn't fit `{}`'s `{}`: {}", parameter, field, type, message);
}

void not_a_child_query(std::source_location location) { halvern::panic("a route scope queries its child", location); }

}  // namespace detail

namespace {

using relation::RelationItem;

// The winner among candidates of one side: the only one, else the only one with the tie flag
// clear.
const RelationItem* single_of(const std::vector<const RelationItem*>& side) {
    // One candidate wins whatever its flag. With more, the flag decides: flags (set, clear, set)
    // pick the middle one, while (clear, clear) or an empty side give null.
    if (side.size() == 1) return side.front();
    const RelationItem* clear = nullptr;
    for (const auto* item : side) {
        if (item->second_flag) continue;
        if (clear != nullptr) return nullptr;
        clear = item;
    }
    return clear;
}

}  // namespace

Result<std::optional<RelationItem>> find_scope(std::type_index child, std::string_view child_param,
                                               std::string_view parent_param, std::source_location location) {
    // The snapshot is held for the whole call, so the item pointers gathered below stay valid even
    // if a submission replaces the registry's vector.
    const auto items = relation::registered();
    std::vector<const RelationItem*> parent_side;
    std::vector<const RelationItem*> child_side;
    for (const auto& item : *items) {
        if (item.child_side && item.child_type == child && item.parent_param == parent_param) {
            child_side.push_back(&item);
        } else if (!item.child_side && item.parent_type == child && item.declaring_param == parent_param) {
            parent_side.push_back(&item);
        }
    }
    // No candidate on either side means the route has no scope, which is not an error.
    if (parent_side.empty() && child_side.empty()) return std::optional<RelationItem>();
    // Preference order: a parent-side item named the plural of the child parameter, then a
    // child-side item named after the parent parameter, then the single winner of the parent side,
    // then of the child side.
    const std::string plural = str::inflect::plural(child_param);
    const RelationItem* winner = nullptr;
    for (const auto* item : parent_side) {
        if (item->name == plural) {
            winner = item;
            break;
        }
    }
    if (winner == nullptr) {
        for (const auto* item : child_side) {
            if (item->name == parent_param) {
                winner = item;
                break;
            }
        }
    }
    if (winner == nullptr) winner = single_of(parent_side);
    if (winner == nullptr) winner = single_of(child_side);
    if (winner != nullptr) return std::optional<RelationItem>(*winner);

    std::vector<std::string_view> names;
    for (const auto* item : parent_side) names.push_back(item->name);
    for (const auto* item : child_side) names.push_back(item->name);
    std::sort(names.begin(), names.end());
    // Candidate names are sorted and joined, so names `posts` and `articles` read "through
    // articles or posts"; the tripled braces wrap each parameter in literal braces.
    return std::unexpected(error::Error::with_status(
        500,
        fmt::format("can't tell how `{{{}}}` belongs to `{{{}}}`: through {}. Name the parent's relationship after the "
                    "parameter in the plural, as `{}`, or the child's after the parent's parameter, or call "
                    "`without_scoped_bindings()` on the route",
                    child_param, parent_param, fmt::join(names, " or "), plural),
        location));
}

}  // namespace halvern::model::route
