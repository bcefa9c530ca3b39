/*
 * Decoded is the tree of request input: null, boolean, JSON number, string, uploaded file, list,
 * or a DecodedMap of named children. DecodedMap keeps name–value pairs in insertion order and
 * searches them linearly, while its equality ignores order. The code converts trees to and from
 * JSON, dropping files, which have no JSON form. It walks dotted paths with strict or lenient list
 * indexes and prunes a tree down to its files. It defines equality and a hash that draw the same
 * distinctions: integer and floating numbers apart, and map entries regardless of order.
 */
#include <halvern/validation/decoded.hpp>

#include <halvern/http/upload.hpp>
#include <halvern/validation/numeric.hpp>

#include "boolean_reading.hpp"
#include "hashing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvern::validation::decoded {

namespace {

// Strict list index: ASCII digits only, no sign. Empty text, trailing characters and values too
// large for size_t give nullopt. Leading zeros are allowed, so "007" reads 7.
std::optional<std::size_t> index_of(std::string_view segment) noexcept {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (ec != std::errc() || end != segment.data() + segment.size() || segment.empty()) return std::nullopt;
    return index;
}

}  // namespace

// Linear scan returning the first entry with the name. The pointer is valid only until the entry
// vector grows or is rearranged.
const Decoded* DecodedMap::find(std::string_view name) const noexcept {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    return found == entries_.end() ? nullptr : &found->second;
}

Decoded* DecodedMap::find(std::string_view name) noexcept {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
    return found == entries_.end() ? nullptr : &found->second;
}

// Replaces the value under an existing name and hands back the old one. A new name is appended at
// the end, so entries keep the order of their first insertion.
std::optional<Decoded> DecodedMap::insert(std::string name, Decoded value) {
    if (Decoded* existing = find(name)) return std::exchange(*existing, std::move(value));
    entries_.emplace_back(std::move(name), std::move(value));
    return std::nullopt;
}

// Does not look for the name first, so the caller must guarantee it is absent. A duplicate would
// sit unseen behind the first match in find.
void DecodedMap::append_new(std::string name, Decoded value) { entries_.emplace_back(std::move(name), std::move(value)); }

// Order-insensitive: the sizes must be equal and every entry of a must be found in b with an equal
// value. This relies on unique names, since several duplicates in a could all match the same entry
// of b.
bool operator==(const DecodedMap& a, const DecodedMap& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const DecodedMap::Entry& entry) {
        const Decoded* other = b.find(entry.first);
        return other != nullptr && *other == entry.second;
    });
}

// Consumes the value, moving numbers, strings and children out of it instead of copying them.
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
    for (json::Member& member : object) map.append_new(std::move(member.key), Decoded::from_json(std::move(member.value)));
    return map;
}

// The view points into this node's string and lasts only while the node is alive and unchanged.
std::optional<std::string_view> Decoded::string_value() const noexcept {
    if (const auto* text = if_string()) return std::string_view(*text);
    return std::nullopt;
}

// A node that is not a file yields a null File handle.
File Decoded::as_file() const noexcept {
    if (const auto* file = std::get_if<File>(&data_)) return *file;
    return nullptr;
}

json::Object to_json_object(const DecodedMap& map) {
    // The map holds each name once: the members are gathered first and the object made of them in
    // one pass, where setting them one by one would look each up among those before it.
    std::vector<json::Member> members;
    members.reserve(map.size());
    for (const auto& [name, value] : map) {
        if (auto converted = value.to_json()) members.push_back(json::Member{name, std::move(*converted)});
    }
    return json::Object(std::move(members));
}

// Files give nullopt. A non-empty list or map whose every child was dropped also gives nullopt
// instead of an empty array or object. A list of only files therefore vanishes from its parent,
// while a mixed list keeps just its convertible items.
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

// Steps through maps by name and lists by strict index. A missing step, or a scalar met before the
// path ends, returns null, and an empty path returns this node.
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

// Prunes the tree in place down to its files. Each container drops the children that hold no file
// and reports whether anything is left, so that its own parent can drop it in turn. A scalar
// reports false but is not changed itself; only its parent removes it.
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

namespace {

// A segment read as an unsigned decimal index: an optional "+", then ASCII digits.
std::optional<std::size_t> loose_index(std::string_view segment) noexcept {
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    return index_of(segment);
}

// The floating form means text with a point or exponent that reads as a finite double: "1.0" is
// floating and "1" is not.
bool is_floating(const json::Number& number) noexcept {
    if (number.text().find_first_of(".eE") == std::string::npos) return false;
    auto value = number.to_double();
    return value && std::isfinite(*value);
}

bool same_file(const File& a, const File& b) noexcept {
    return a && b && http::upload::UploadedFile::same(*a, *b);
}

// Leading tags that give each kind its own hash, so equal payloads of different kinds hash apart.
enum Marker : std::uint64_t { kNull = 0x10, kBool, kNumber, kString, kFile, kList, kMap };

}  // namespace

// Unlike get_dotted, a list index here may carry a leading "+", so "+2" reaches item 2.
const Decoded* Decoded::child(std::string_view segment) const noexcept {
    if (const DecodedMap* map = if_map()) return map->find(segment);
    if (const List* list = if_list()) {
        auto index = loose_index(segment);
        return index && *index < list->size() ? &(*list)[*index] : nullptr;
    }
    return nullptr;
}

bool Decoded::path_exists(std::span<const std::string_view> segments) const noexcept {
    const Decoded* current = this;
    for (std::string_view segment : segments) {
        current = current->child(segment);
        if (current == nullptr) return false;
    }
    return true;
}

// Finds the map that holds the path's last children. The first segment is looked up in root and
// the rest go through child(). A missing step, or a path ending on anything but a map, gives null.
const DecodedMap* Decoded::container_at(const DecodedMap& root, std::span<const std::string_view> segments) noexcept {
    if (segments.empty()) return &root;
    const Decoded* current = root.find(segments.front());
    for (std::string_view segment : segments.subspan(1)) {
        if (current == nullptr) return nullptr;
        current = current->child(segment);
    }
    return current != nullptr ? current->if_map() : nullptr;
}

// The integer and floating forms never compare equal, so 1 and 1.0 differ. Within one form, texts
// that Numeric reads are compared as numbers, and the rest fall back to exact text.
bool Decoded::number_eq(const json::Number& a, const json::Number& b) {
    if (is_floating(a) != is_floating(b)) return false;
    auto left = numeric::Numeric::parse(a.text());
    auto right = numeric::Numeric::parse(b.text());
    if (left && right) return *left == *right;
    return a.text() == b.text();
}

// Lists compare item by item in order, while maps compare without regard to entry order.
bool operator==(const Decoded& a, const Decoded& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Decoded::Kind::null: return true;
        case Decoded::Kind::boolean: return *a.if_bool() == *b.if_bool();
        case Decoded::Kind::number: return Decoded::number_eq(*a.if_number(), *b.if_number());
        case Decoded::Kind::string: return *a.if_string() == *b.if_string();
        case Decoded::Kind::file: return same_file(a.as_file(), b.as_file());
        case Decoded::Kind::list: return *a.if_list() == *b.if_list();
        case Decoded::Kind::map: return *a.if_map() == *b.if_map();
    }
    return false;
}

// Checks this node against a rule parameter. A null parameter matches only null. A boolean is
// checked through boolean_reading of this node, and a number through Numeric::from_decoded,
// whatever the node's kind. A string matches only a string node. Arrays and objects are converted
// to a tree and compared structurally.
bool Decoded::matches_json(const json::Value& value) const {
    if (value.is_null()) return is_null();
    if (const bool* flag = value.if_bool()) return validation::detail::boolean_reading(*this) == *flag;
    if (const json::Number* number = value.if_number()) {
        auto expected = numeric::Numeric::parse(number->text());
        auto actual = numeric::Numeric::from_decoded(*this);
        return expected && actual && *expected == *actual;
    }
    if (const std::string* text = value.if_string()) return if_string() != nullptr && *if_string() == *text;
    return from_json(value) == *this;
}

std::size_t Decoded::hash() const {
    hashing::Hasher hasher;
    switch (kind()) {
        case Kind::null: hasher.write(kNull); break;
        case Kind::boolean:
            hasher.write(kBool);
            hasher.write(*if_bool() ? 1 : 0);
            break;
        case Kind::number: {
            const json::Number& number = *if_number();
            hasher.write(kNumber);
            // The floating flag is hashed because number_eq never equates the two forms.
            hasher.write(is_floating(number) ? 1 : 0);
            if (auto reading = numeric::Numeric::parse(number.text())) {
                hasher.write(reading->hash());
            } else {
                hasher.write(number.text());
            }
            break;
        }
        case Kind::string:
            hasher.write(kString);
            hasher.write(*if_string());
            break;
        case Kind::file: {
            hasher.write(kFile);
            File file = as_file();
            // A null handle hashes as size 0 with an empty name.
            hasher.write(file ? file->size() : 0);
            hasher.write(file ? std::string_view(file->name()) : std::string_view());
            break;
        }
        case Kind::list:
            hasher.write(kList);
            hasher.write(if_list()->size());
            for (const Decoded& item : *if_list()) hasher.write(item.hash());
            break;
        case Kind::map: {
            const DecodedMap& map = *if_map();
            // Entries are hashed in key order, so maps that differ only in insertion order, which
            // operator== treats as equal, hash alike.
            std::vector<const DecodedMap::Entry*> sorted;
            sorted.reserve(map.size());
            for (const auto& entry : map) sorted.push_back(&entry);
            std::sort(sorted.begin(), sorted.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
            hasher.write(kMap);
            hasher.write(map.size());
            for (const auto* entry : sorted) {
                hasher.write(entry->first);
                hasher.write(entry->second.hash());
            }
            break;
        }
    }
    return hasher.finish();
}

}  // namespace halvern::validation::decoded
