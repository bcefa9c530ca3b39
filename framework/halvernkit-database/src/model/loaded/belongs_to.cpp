#include <halvern/model/loaded/belongs_to.hpp>

namespace halvern::model::loaded::detail {

error::Error found_none(std::string_view label, std::string_view model) {
    return error::Error::msg(fmt::format("{} found no `{}`; declare the field `BelongsTo<std::optional<{}>>` if it can be empty", label, model,
                         model));
}

void not_loaded(std::string_view label, std::string_view slot_type, std::source_location location) {
    if (!label.empty()) halvern::panic(fmt::format("{} isn't loaded; add `.with({})` to the query", label, label), location);
    halvern::panic(fmt::format("this `{}` isn't loaded; add `.with(..)` for its relation to the query", slot_type), location);
}

}  // namespace halvern::model::loaded::detail
