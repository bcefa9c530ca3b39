/*
 * Reports relation slots read before loading and writes a model's loaded aggregates into a JSON
 * object. The not-loaded report uses a message naming the relation when a label is given, and
 * otherwise one naming only the slot's type.
 */
#include <halvern/model/loaded/serialize.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::model::loaded {

void detail::not_loaded(std::string_view label, std::string_view slot_type, std::source_location location) {
    if (!label.empty()) halvern::panic(fmt::format("{} isn't loaded; add `.with({})` to the query", label, label), location);
    halvern::panic(fmt::format("this `{}` isn't loaded; add `.with(..)` for its relation to the query", slot_type), location);
}

// Writes the count, then the exists flag, then each aggregate, with every key passed through the
// naming policy. It stops at the first value that fails to convert and leaves the keys already
// written in `out`.
Result<> serialize_aggregates(const AggregateState& state, const KeyNaming& naming, json::Object& out) {
    if (state.count) {
        auto count = related_json(*state.count);
        if (!count) return std::unexpected(std::move(count).error());
        out.insert_or_assign(naming.key("_count"), std::move(*count));
    }
    if (state.exists) out.insert_or_assign(naming.key("_exists"), json::Value(*state.exists));
    for (const LoadedAggregate& entry : state.aggregates) {
        auto value = entry.value.to_json();
        if (!value) return std::unexpected(std::move(value).error());
        // The key is `_<kind name>_<column>` before naming: a column `views` gives `_<kind
        // name>_views`.
        out.insert_or_assign(naming.key(fmt::format("_{}_{}", aggregate::name(entry.kind), entry.column)), std::move(*value));
    }
    return {};
}

}  // namespace halvern::model::loaded
