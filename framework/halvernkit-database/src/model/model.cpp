/*
 * Panics when a model declares a relation whose foreign key isn't one of the model's columns,
 * naming the model, the relation and the column.
 */
#include <halvern/model/model.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::model::detail {

void unknown_foreign_key(std::string_view model, std::string_view column, std::string_view relation) {
    halvern::panic(fmt::format("`{}` declares `{}` with the foreign key `{}`, which isn't one of its columns", model,
                               relation, column));
}

}  // namespace halvern::model::detail
