/*
 * Stores props as a list of names and props in insertion order, with linear lookup by name. A name
 * appears at most once: inserting an existing name replaces its prop in place and keeps its
 * position. Groups own a nested Props through a unique_ptr whose deleter is defined here.
 */
#include <halvern/inertia/props/props.hpp>

namespace halvern::inertia::props {

namespace prop {

// Defined where Props is a complete type, so the group's unique_ptr can delete it.
void GroupDeleter::operator()(Props* props) const noexcept { delete props; }

Prop::Prop(PropSource source) noexcept : source_(std::move(source)) {}
Prop::Prop(Prop&&) noexcept = default;
Prop& Prop::operator=(Prop&&) noexcept = default;
Prop::~Prop() = default;

Prop Prop::group(Props props) {
    // Index 1 of PropSource is a group; the nested props move to the heap and are owned by it.
    return Prop(PropSource(std::in_place_index<1>, Group{std::unique_ptr<Props, GroupDeleter>(new Props(std::move(props)))}));
}

}  // namespace prop

void Props::insert(std::string name, Prop prop) {
    if (Prop* found = find(name)) {
        Prop old = std::exchange(*found, std::move(prop));
        return;  // `old` goes here, after the map holds the new prop
    }
    entries_.push_back(Entry{std::move(name), std::move(prop)});
}

// Names in `other` replace existing ones at their original position, and new names go at the end
// in `other`'s order.
void Props::extend(Props other) {
    for (Entry& entry : other.entries_) insert(std::move(entry.name), std::move(entry.prop));
}

// Linear scan that returns the single match, since insert keeps names unique.
Prop* Props::find(std::string_view name) noexcept {
    for (Entry& entry : entries_) {
        if (entry.name == name) return &entry.prop;
    }
    return nullptr;
}

bool Props::contains(std::string_view name) const noexcept {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return true;
    }
    return false;
}

// Erasing shifts later entries forward, so the relative order of the rest is kept.
std::optional<Prop> Props::remove(std::string_view name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            std::optional<Prop> prop(std::move(it->prop));
            entries_.erase(it);
            return prop;
        }
    }
    return std::nullopt;
}

}  // namespace halvern::inertia::props
