#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/model/loaded/aggregates.hpp>

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::model::loaded {

namespace detail {
/// Panics at `location` for a read of an unloaded slot: by the slot's label ("Post::author"), or,
/// for a slot without one, by its type.
[[noreturn]] void not_loaded(std::string_view label, std::string_view slot_type, std::source_location location);
}  // namespace detail

/// How a relation slot names its keys in the parent's JSON object: the relation field's name,
/// and the parent's rule for keys (none keeps them unchanged). Each key is the field name with a
/// suffix, renamed whole.
struct KeyNaming {
    std::string_view field;
    std::string (*rename)(std::string_view key) = nullptr;

    std::string key(std::string_view suffix = {}) const {
        std::string whole = std::string(field) + std::string(suffix);
        return rename != nullptr ? rename(whole) : whole;
    }
};

/// Writes what `state` holds, each only when present: "{field}_count", "{field}_exists", then
/// "{field}_{kind}_{column}" per column aggregate in loading order.
Result<> serialize_aggregates(const AggregateState& state, const KeyNaming& naming, json::Object& out);

/// `value`'s JSON form, a JSON error made a framework error.
template <class T>
Result<json::Value> related_json(const T& value) {
    auto written = json::to_json(value);
    if (!written) return std::unexpected(error::Error::make(std::move(written).error()));
    return std::move(*written);
}

/// Writes a slot into its parent's JSON object: what it loaded (`loaded`, null when it isn't),
/// as the related value serializes itself, under the field's name, then its aggregates.
template <class T>
Result<> serialize_slot(const T* loaded, const AggregateState& state, const KeyNaming& naming, json::Object& out) {
    if (loaded != nullptr) {
        auto related = related_json(*loaded);
        if (!related) return std::unexpected(std::move(related).error());
        out.insert_or_assign(naming.key(), std::move(*related));
    }
    return serialize_aggregates(state, naming, out);
}

}  // namespace halvern::model::loaded
