/*
 * Places uploaded files into a decoded input tree, merges a transform's JSON result back into that
 * tree, and reads or removes dotted paths in JSON values. place_file walks bracket segments,
 * creating the lists and maps it needs. It never overwrites anything: each clash is recorded once
 * in Conflicts with the path walked so far. merge_object and merge_value keep the files in a tree
 * when a transform, which works on JSON, hands the tree back.
 */
#include <halvern/http/input.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace halvern::http::input {

namespace {

using validation::decoded::Decoded;
using validation::decoded::DecodedMap;
using validation::decoded::List;

// Digits only: an empty segment, a sign or a number too large for size_t gives none.
std::optional<std::size_t> index_of(std::string_view segment) noexcept {
    if (segment.empty()) return std::nullopt;
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (ec != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
    return index;
}

// What a missing step of a file's path becomes: a list when a following segment is empty.
Decoded container_for(const Segments& segments, std::size_t next) {
    // For "f[][x]", the step after "f" is a list, because the next segment is empty. For
    // "f[a][x]", it is a map.
    if (next < segments.size() && segments[next].empty()) return Decoded(List());
    return Decoded(DecodedMap());
}

// A list seen through a named segment becomes a map keyed by the positions.
DecodedMap list_as_map(List list) {
    DecodedMap map;
    map.reserve(list.size());
    // The list's items become the values of keys "0", "1" and so on, in their original order.
    for (std::size_t i = 0; i < list.size(); ++i) map.append_new(std::to_string(i), std::move(list[i]));
    return map;
}

}  // namespace

void note_conflict(Conflicts& conflicts, Segments path) {
    // A path is recorded only once, however many files clash on it. The search is linear.
    if (std::find(conflicts.begin(), conflicts.end(), path) == conflicts.end()) conflicts.push_back(std::move(path));
}

void place_file(DecodedMap& map, const Segments& segments, validation::decoded::File file, Conflicts& conflicts) {
    // A path with an empty first segment has no top-level name, and the file is dropped.
    if (segments.empty() || segments.front().empty()) return;
    const std::string& first = segments.front();
    if (segments.size() == 1) {
        // A file never replaces an existing value at the top level. The clash is recorded instead.
        if (map.contains(first)) return note_conflict(conflicts, {first});
        map.insert(first, Decoded(std::move(file)));
        return;
    }
    Decoded* node = map.find(first);
    if (node == nullptr) {
        // The lookup is repeated after inserting, so `node` points at the stored entry.
        map.insert(first, container_for(segments, 1));
        node = map.find(first);
    }
    Segments walked{first};
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string& segment = segments[i];
        bool last = i + 1 == segments.size();
        if (segment.empty()) {
            if (List* list = node->if_list()) {
                // The recorded step is the index the new element will take, so a conflict further
                // down names that position.
                walked.push_back(std::to_string(list->size()));
                if (last) {
                    list->emplace_back(std::move(file));
                    return;
                }
                node = &list->emplace_back(container_for(segments, i + 1));
                continue;
            }
            if (DecodedMap* inner = node->if_map()) {
                std::size_t key = 0;
                while (inner->contains(std::to_string(key))) ++key;
                std::string name = std::to_string(key);
                walked.push_back(name);
                if (last) {
                    inner->insert(std::move(name), Decoded(std::move(file)));
                    return;
                }
                inner->insert(name, container_for(segments, i + 1));
                node = inner->find(name);
                continue;
            }
            // A file or text value cannot take an appended child.
            return note_conflict(conflicts, std::move(walked));
        }
        // Any other name turns the list into a map keyed by position, so the name can be added
        // beside the existing items.
        if (List* list = node->if_list()) {
            // A named segment that is a valid index descends into that element. If it is the last
            // segment, that element is already filled, so the file clashes.
            if (auto index = index_of(segment); index && *index < list->size()) {
                walked.push_back(segment);
                if (last) return note_conflict(conflicts, std::move(walked));
                node = &(*list)[*index];
                continue;
            }
            *node = Decoded(list_as_map(std::move(*list)));
        }
        DecodedMap* inner = node->if_map();
        // The node is a file or a text value, so it cannot hold a named child. The path recorded
        // stops before this segment.
        if (inner == nullptr) return note_conflict(conflicts, std::move(walked));
        walked.push_back(segment);
        if (last) {
            if (inner->contains(segment)) return note_conflict(conflicts, std::move(walked));
            inner->insert(segment, Decoded(std::move(file)));
            return;
        }
        if (!inner->contains(segment)) inner->insert(segment, container_for(segments, i + 1));
        node = inner->find(segment);
    }
}

void apply_transform(DecodedMap& map, const Transform& transform) {
    // The transform sees the tree as JSON and may change the object in place. merge_object then
    // reconciles the result with the original entries.
    json::Object object = validation::decoded::to_json_object(map);
    (*transform)(object);
    merge_object(map, std::move(object));
}

void merge_object(DecodedMap& map, json::Object object) {
    // A transform mostly keeps the members in the input's order: each name is looked for at the
    // cursor first, and through an index of the members' names (made on the first miss) else, so
    // merging stays linear whatever the order.
    json::Member* members = object.begin();
    std::size_t count = object.size();
    std::vector<bool> taken(count, false);
    std::size_t cursor = 0;
    std::unordered_map<std::string_view, std::size_t> index;
    auto take = [&](const std::string& name) -> json::Member* {
        // The cursor moves forward only on a hit, so members in the input's order are found
        // without the index ever being built.
        if (cursor < count && !taken[cursor] && members[cursor].key == name) {
            taken[cursor] = true;
            return &members[cursor++];
        }
        if (index.empty()) {
            index.reserve(count);
            for (std::size_t i = 0; i < count; ++i) index.emplace(members[i].key, i);
        }
        auto found = index.find(name);
        // A name whose member was already taken counts as absent, so duplicate keys in the object
        // match at most one entry each.
        if (found == index.end() || taken[found->second]) return nullptr;
        taken[found->second] = true;
        return &members[found->second];
    };
    map.retain([&](DecodedMap::Entry& entry) {
        if (json::Member* member = take(entry.first)) {
            merge_value(entry.second, std::move(member->value));
            return true;
        }
        // An entry the transform dropped survives only if retain_files says it holds files that
        // must stay.
        return entry.second.retain_files();
    });
    // An untaken name is in no entry: each entry took the member of its name.
    for (std::size_t i = 0; i < count; ++i) {
        // Members the transform added are appended in the object's order.
        if (!taken[i]) map.append_new(std::move(members[i].key), Decoded::from_json(std::move(members[i].value)));
    }
}

void merge_value(Decoded& target, json::Value value) {
    if (List* list = target.if_list(); list && value.is_array()) {
        json::Array& array = value.as_array();
        std::size_t next = 0;
        List rebuilt;
        rebuilt.reserve(list->size());
        for (Decoded& item : *list) {
            // Files stay in their positions and use up no array items. For a list [file, "a", "b"]
            // and the array ["x"], the result keeps the file, takes "x" for "a", and keeps "b"
            // only if retain_files returns true.
            if (item.is_file()) {
                rebuilt.push_back(std::move(item));
            } else if (next < array.size()) {
                merge_value(item, std::move(array[next++]));
                rebuilt.push_back(std::move(item));
            } else if (item.retain_files()) {
                rebuilt.push_back(std::move(item));
            }
        }
        // Array items beyond the list's non-file items are appended.
        for (; next < array.size(); ++next) rebuilt.push_back(Decoded::from_json(std::move(array[next])));
        *list = std::move(rebuilt);
        return;
    }
    if (DecodedMap* map = target.if_map(); map && value.is_object()) {
        merge_object(*map, std::move(value.as_object()));
        return;
    }
    // A file is never replaced by a JSON value.
    if (target.is_file()) return;
    target = Decoded::from_json(std::move(value));
}

// The segments are views into `text`, which must outlive them. "a.b" gives {"a", "b"}, "" gives
// {""} and "a." gives {"a", ""}.
std::vector<std::string_view> split_dotted(std::string_view text) {
    std::vector<std::string_view> segments;
    for (;;) {
        auto dot = text.find('.');
        segments.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return segments;
        text.remove_prefix(dot + 1);
    }
}

json::Value* json_navigate(json::Value& root, std::span<const std::string_view> segments) noexcept {
    json::Value* current = &root;
    for (std::string_view segment : segments) {
        if (json::Object* object = current->if_object()) {
            current = object->find(segment);
        } else if (json::Array* array = current->if_array()) {
            auto index = index_of(segment);
            // An array is entered only through an in-range index, and a scalar ends the walk, so a
            // failed step gives null. An empty segment list gives the root itself.
            current = index && *index < array->size() ? &(*array)[*index] : nullptr;
        } else {
            current = nullptr;
        }
        if (current == nullptr) return nullptr;
    }
    return current;
}

const json::Value* json_get_path(const json::Value& root, std::string_view key) noexcept {
    if (!root.is_object()) return nullptr;
    auto segments = split_dotted(key);
    // json_navigate changes nothing in the value it walks, so the const root can share it.
    return json_navigate(const_cast<json::Value&>(root), segments);
}

void json_remove_segments(json::Value& root, std::span<const std::string_view> segments) {
    if (segments.empty()) return;
    std::string_view last = segments.back();
    json::Value* parent = segments.size() == 1 ? &root : json_navigate(root, segments.first(segments.size() - 1));
    // A single segment is removed only from an object root. Longer paths need a parent that
    // exists.
    if (parent == nullptr || (segments.size() == 1 && !root.is_object())) return;
    if (json::Object* object = parent->if_object()) {
        object->erase(last);
    } else if (json::Array* array = parent->if_array()) {
        // An array element is set to null rather than erased, so later elements keep their
        // indices.
        if (auto index = index_of(last); index && *index < array->size()) (*array)[*index] = json::Value();
    }
}

void json_remove_path(json::Value& root, std::string_view key) { json_remove_segments(root, split_dotted(key)); }

}  // namespace halvern::http::input
