#include <halvern/validation/decoded.hpp>

#include <algorithm>
#include <charconv>

namespace halvern::validation::decoded {

namespace {

std::optional<std::size_t> index_of(std::string_view segment) noexcept {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (ec != std::errc() || end != segment.data() + segment.size() || segment.empty()) return std::nullopt;
    return index;
}

}  // namespace

const Decoded* DecodedMap::find(std::string_view name) const noexcept {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    return found == entries_.end() ? nullptr : &found->second;
}

Decoded* DecodedMap::find(std::string_view name) noexcept {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<Decoded> DecodedMap::insert(std::string name, Decoded value) {
    if (Decoded* existing = find(name)) return std::exchange(*existing, std::move(value));
    entries_.emplace_back(std::move(name), std::move(value));
    return std::nullopt;
}

bool operator==(const DecodedMap& a, const DecodedMap& b) { return a.entries_ == b.entries_; }

Decoded Decoded::from_json(json::Value value) {
    switch (value.kind()) {
        case json::Kind::null: return Decoded();
        case json::Kind::boolean: return Decoded(value.as_bool());
        case json::Kind::number: return Decoded(std::move(*value.if_number()));
        case json::Kind::string: return Decoded(std::move(*value.if_string()));
        case json::Kind::array: {
            List list;
            list.reserve(value.as_array().size());
            for (json::Value& item : value.as_array()) list.push_back(from_json(std::move(item)));
            return Decoded(std::move(list));
        }
        case json::Kind::object: return Decoded(from_json_object(std::move(value.as_object())));
    }
    return Decoded();
}

DecodedMap from_json_object(json::Object object) {
    DecodedMap map;
    map.reserve(object.size());
    // The object holds each key once, so the entries go in without a lookup.
    for (json::Member& member : object) map.entries_.emplace_back(std::move(member.key), Decoded::from_json(std::move(member.value)));
    return map;
}

std::optional<std::string_view> Decoded::string_value() const noexcept {
    if (const auto* text = if_string()) return std::string_view(*text);
    return std::nullopt;
}

File Decoded::as_file() const noexcept {
    if (const auto* file = std::get_if<File>(&data_)) return *file;
    return nullptr;
}

json::Object to_json_object(const DecodedMap& map) {
    json::Object object;
    object.reserve(map.size());
    for (const auto& [name, value] : map) {
        if (auto converted = value.to_json()) object.insert_or_assign(name, std::move(*converted));
    }
    return object;
}

std::optional<json::Value> Decoded::to_json() const {
    switch (kind()) {
        case Kind::null: return json::Value();
        case Kind::boolean: return json::Value(*if_bool());
        case Kind::number: return json::Value(*if_number());
        case Kind::string: return json::Value(*if_string());
        case Kind::file: return std::nullopt;
        case Kind::list: {
            const List& list = *if_list();
            json::Array array;
            array.reserve(list.size());
            for (const Decoded& item : list) {
                if (auto converted = item.to_json()) array.push_back(std::move(*converted));
            }
            if (array.empty() && !list.empty()) return std::nullopt;
            return json::Value(std::move(array));
        }
        case Kind::map: {
            const DecodedMap& map = *if_map();
            json::Object object = to_json_object(map);
            if (object.empty() && !map.empty()) return std::nullopt;
            return json::Value(std::move(object));
        }
    }
    return std::nullopt;
}

const Decoded* Decoded::get_dotted(std::span<const std::string_view> segments) const noexcept {
    const Decoded* current = this;
    for (std::string_view segment : segments) {
        if (const DecodedMap* map = current->if_map()) {
            current = map->find(segment);
        } else if (const List* list = current->if_list()) {
            auto index = index_of(segment);
            current = index && *index < list->size() ? &(*list)[*index] : nullptr;
        } else {
            current = nullptr;
        }
        if (current == nullptr) return nullptr;
    }
    return current;
}

bool Decoded::retain_files() {
    switch (kind()) {
        case Kind::file: return true;
        case Kind::list: {
            List& list = *if_list();
            std::erase_if(list, [](Decoded& item) { return !item.retain_files(); });
            return !list.empty();
        }
        case Kind::map: {
            DecodedMap& map = *if_map();
            map.retain([](DecodedMap::Entry& entry) { return entry.second.retain_files(); });
            return !map.empty();
        }
        default: return false;
    }
}

}  // namespace halvern::validation::decoded
