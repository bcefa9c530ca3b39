/*
 * A slot returns a value without waiting only when it is an instance, or a singleton whose cell is
 * ready. Factory slots, and singletons that are unbuilt or still building, give `nullopt`.
 */
#include <halvern/container/services/slot.hpp>

#include <halvern/container/lazy.hpp>

namespace halvern::container::services {

std::optional<Erased> Slot::get() const {
    if (const auto* instance = std::get_if<Instance>(&kind)) return instance->value;
    if (const auto* singleton = std::get_if<Singleton>(&kind)) return singleton->cell->ready();
    return std::nullopt;
}

}  // namespace halvern::container::services
