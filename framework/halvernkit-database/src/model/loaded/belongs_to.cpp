/*
 * Builds the error for a required belongs-to relation that found no row, naming the relation label
 * and model and suggesting an optional field.
 */
#include <halvern/model/loaded/belongs_to.hpp>

namespace halvern::model::loaded::detail {

error::Error found_none(std::string_view label, std::string_view model) {
    return error::Error::msg(fmt::format("{} found no `{}`; declare the field `BelongsTo<std::optional<{}>>` if it can be empty", label, model,
                         model));
}

}  // namespace halvern::model::loaded::detail
