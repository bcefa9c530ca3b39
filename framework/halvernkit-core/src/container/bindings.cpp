/*
 * Collects service slots in registration order, keeping one slot per type. Registering a type
 * again replaces its slot in place. After `track_registrars` has been called, it also records
 * which registrar first claimed each type, and adds a problem message when a different registrar
 * claims the same type.
 */
#include <halvern/container/bindings.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::container::bindings {

void Bindings::register_slot(services::SlotKind kind, services::ServiceKey key) {
    std::optional<std::string_view> registrar = registrar_;
    // Ownership is checked only after `track_registrars` and only while a registrar is set.
    // Registrations made with no registrar set are never checked.
    if (registrars_ && registrar) {
        auto [entry, inserted] = registrars_->try_emplace(key.type, *registrar);
        if (!inserted) {
            problems_.push_back(
                fmt::format("`{}` is registered by both `{}` and `{}`", key.name, entry->second, *registrar));
            // The later registrar takes over the entry. For example, if A and then B register the
            // same type, the message names A and B, and the entry now holds B.
            entry->second = *registrar;
        }
    }
    services::Slot slot{std::move(kind), services::ServiceId::of_type(key), registrar};
    auto same = std::find_if(slots_.begin(), slots_.end(),
                             [&](const services::Slot& existing) { return existing.id.type() == key.type; });
    // Replacing the slot where it stands keeps the position of the first registration.
    if (same != slots_.end()) {
        *same = std::move(slot);
    } else {
        slots_.push_back(std::move(slot));
    }
}

bool Bindings::has(std::type_index type) const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [&](const services::Slot& slot) { return slot.id.type() == type; });
}

void Bindings::track_registrars() {
    if (!registrars_) registrars_.emplace();
}

}  // namespace halvern::container::bindings
