#pragma once

#include <halvern/json/value.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::http::upload {
class UploadedFile;
}

namespace halvern::validation::decoded {

class Decoded;

/// An insertion-ordered map from field names to input values: iteration follows the order in
/// which names were first inserted, and replacing a value keeps its place. A value type.
class DecodedMap {
public:
    using Entry = std::pair<std::string, Decoded>;

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() const noexcept { return entries_.end(); }
    [[nodiscard]] auto begin() noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() noexcept { return entries_.end(); }

    /// The value under `name`, or nullptr; the pointer lives until the map changes.
    [[nodiscard]] const Decoded* find(std::string_view name) const noexcept;
    [[nodiscard]] Decoded* find(std::string_view name) noexcept;
    [[nodiscard]] bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
    /// Sets `name` to `value` in its place, or last when new; returns the value it replaced.
    std::optional<Decoded> insert(std::string name, Decoded value);
    /// Adds `name` last without looking for it: for callers that know it isn't in the map (names
    /// of one JSON object, positions of one list), so that building a large map stays linear.
    void append_new(std::string name, Decoded value);
    /// Removes every entry for which `keep` is false, in order.
    template <class Keep>
    void retain(Keep&& keep) {
        std::erase_if(entries_, [&](Entry& entry) { return !keep(entry); });
    }
    void reserve(std::size_t count);

    friend bool operator==(const DecodedMap&, const DecodedMap&);

private:
    std::vector<Entry> entries_;
};

using File = std::shared_ptr<const http::upload::UploadedFile>;
using List = std::vector<Decoded>;

/// One value of a request's input: null, a boolean, a number (its exact text), text, an
/// uploaded file (shared), a list, or a map. A value type; files are shared, never copied.
class Decoded {
public:
    enum class Kind { null, boolean, number, string, file, list, map };

    Decoded() noexcept = default;
    Decoded(std::nullptr_t) noexcept {}
    Decoded(bool value) noexcept : data_(std::in_place_type<bool>, value) {}
    Decoded(json::Number value) noexcept : data_(std::in_place_type<json::Number>, std::move(value)) {}
    Decoded(std::string value) noexcept : data_(std::in_place_type<std::string>, std::move(value)) {}
    Decoded(const char* value) : data_(std::in_place_type<std::string>, value) {}
    Decoded(File value) noexcept : data_(std::in_place_type<File>, std::move(value)) {}
    Decoded(List value) noexcept : data_(std::in_place_type<List>, std::move(value)) {}
    Decoded(DecodedMap value) noexcept : data_(std::in_place_type<DecodedMap>, std::move(value)) {}

    /// Null, booleans, numbers and strings one to one; arrays become lists, objects maps.
    [[nodiscard]] static Decoded from_json(json::Value value);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::null; }
    [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::string; }
    [[nodiscard]] bool is_file() const noexcept { return kind() == Kind::file; }

    [[nodiscard]] const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
    [[nodiscard]] const json::Number* if_number() const noexcept { return std::get_if<json::Number>(&data_); }
    [[nodiscard]] const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
    [[nodiscard]] const List* if_list() const noexcept { return std::get_if<List>(&data_); }
    [[nodiscard]] const DecodedMap* if_map() const noexcept { return std::get_if<DecodedMap>(&data_); }
    [[nodiscard]] List* if_list() noexcept { return std::get_if<List>(&data_); }
    [[nodiscard]] DecodedMap* if_map() noexcept { return std::get_if<DecodedMap>(&data_); }
    /// The text of a string, else none.
    [[nodiscard]] std::optional<std::string_view> string_value() const noexcept;
    /// The file of a file value, else nullptr.
    [[nodiscard]] File as_file() const noexcept;

    /// The value without its files: a file gives none; a non-empty list or map keeps the
    /// converted elements that are not none, and is none itself when nothing remains.
    [[nodiscard]] std::optional<json::Value> to_json() const;
    /// The value below this one at `segments`: maps by name, lists by decimal index.
    [[nodiscard]] const Decoded* get_dotted(std::span<const std::string_view> segments) const noexcept;
    /// Prunes the value to its files; true when anything remains.
    bool retain_files();

    /// One step down: a list's element by unsigned decimal index (a leading "+" and leading
    /// zeros allowed), a map's entry by name; nullptr otherwise.
    [[nodiscard]] const Decoded* child(std::string_view segment) const noexcept;
    /// Whether every segment resolves through `child` from this node; true for no segments.
    [[nodiscard]] bool path_exists(std::span<const std::string_view> segments) const noexcept;
    /// The map reached from `root` through `segments` (the first looked up in `root`, each further
    /// one through `child`), or nullptr when that node is no map; `root` itself for no segments.
    [[nodiscard]] static const DecodedMap* container_at(const DecodedMap& root,
                                                        std::span<const std::string_view> segments) noexcept;
    /// Equality of two number texts: a number with ".", "e" or "E" that reads as a finite double
    /// is floating and never equals one that is not; otherwise their exact readings decide, and
    /// the texts themselves when either has none.
    [[nodiscard]] static bool number_eq(const json::Number& a, const json::Number& b);
    /// Whether the node equals a JSON value: null with null, booleans through the boolean
    /// reading, numbers by exact value, strings by text, arrays and objects structurally.
    [[nodiscard]] bool matches_json(const json::Value& value) const;
    /// A hash consistent with equality.
    [[nodiscard]] std::size_t hash() const;

    /// Structural equality: numbers through `number_eq`, maps regardless of order, files by identity.
    friend bool operator==(const Decoded&, const Decoded&);

private:
    std::variant<std::monostate, bool, json::Number, std::string, File, List, DecodedMap> data_;
};

// Defined here, where the entries' type is complete: clang instantiates them where they stand.
inline std::size_t DecodedMap::size() const noexcept { return entries_.size(); }
inline bool DecodedMap::empty() const noexcept { return entries_.empty(); }
inline void DecodedMap::reserve(std::size_t count) { entries_.reserve(count); }

/// `map` without its files as a JSON object (entries that are only files left out).
[[nodiscard]] json::Object to_json_object(const DecodedMap& map);
/// Each member converted with `Decoded::from_json`, in order.
[[nodiscard]] DecodedMap from_json_object(json::Object object);

}  // namespace halvern::validation::decoded
