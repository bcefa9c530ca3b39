/*
 * Panics at the caller's location when code reads old or new values from a queued listener's
 * update, which carries only the changed column names.
 */
#include <halvern/model/lifecycle/changes.hpp>

namespace halvern::model::lifecycle {

void detail::names_only(std::source_location caller) {
    halvern::panic(
        "a queued listener's `Updated` holds only the names of the changed columns; read old and new values in a "
        "listener that isn't queued",
        caller);
}

}  // namespace halvern::model::lifecycle
