#pragma once

#include <halvern/json/value.hpp>
#include <halvern/view/jinja/lang/error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang {

class Object;
class Map;

/// The kinds of template value, as error texts name them (`kind_name`).
enum class ValueKind {
    undefined,     // a name or attribute that nothing defines
    none,          // the `none` literal, JSON null
    boolean,       // "bool"
    number,        // an integer or a float
    string,        // text, plain or marked safe
    bytes,         // raw bytes
    sequence,      // lists and tuples
    map,           // ordered key-value maps
    iterator,      // the lazy results of filters such as `reverse`, `map` and `select`
    plain_object,  // functions, macros and framework objects without a map or sequence shape
    invalid,       // a value that stands for a failure
};

/// How deep lists and maps may nest in one another: a list or map built deeper is an invalid value.
/// Displaying, comparing and dropping a value recurse through its nesting, so this bounds the stack
/// they take.
inline constexpr std::size_t kMaxValueNesting = 256;

/// "undefined", "none", "bool", "number", "string", "bytes", "sequence", "map", "iterator",
/// "plain object" or "invalid value".
std::string_view kind_name(ValueKind kind) noexcept;

/// A template value. Immutable and cheap to copy: strings, sequences, maps and objects are shared
/// by reference count, so a value may be shared between threads and renders.
class Value {
public:
    /// Undefined.
    Value() noexcept = default;

    static Value undefined() noexcept { return Value(); }
    static Value none() noexcept;
    static Value boolean(bool value) noexcept;
    static Value integer(std::int64_t value) noexcept;
    static Value floating(double value) noexcept;
    /// Text that auto-escaping escapes when it is written.
    static Value string(std::string text);
    /// Text marked safe: trusted markup, written unchanged.
    static Value safe_string(std::string text);
    static Value bytes(std::string data);
    /// A list of `items`; an invalid value when it would nest deeper than `kMaxValueNesting`, as are
    /// `map` and `iterator`.
    static Value sequence(std::vector<Value> items);
    static Value map(Map map);
    /// A lazy sequence's items (the kind `iterator`); iterable and printable, without a length.
    static Value iterator(std::vector<Value> items);
    static Value object(std::shared_ptr<const Object> object);
    /// A value that stands for a failure; using it fails with `message`.
    static Value invalid(std::string message);

    /// JSON as template values: objects become maps in their key order, arrays sequences, integers
    /// that fit 64 bits integers and other numbers floats, null none.
    static Value from_json(const json::Value& value);
    /// The value as JSON: none as null, numbers, strings (safe or not), sequences and iterators
    /// as arrays, maps with text keys as objects, undefined as null. Other kinds (bytes, objects,
    /// maps with other keys, floats that JSON can't write) fail as invalid operations.
    [[nodiscard]] Expected<json::Value> to_json() const;

    ValueKind kind() const noexcept { return kind_; }
    bool is_undefined() const noexcept { return kind_ == ValueKind::undefined; }
    bool is_none() const noexcept { return kind_ == ValueKind::none; }
    bool is_string() const noexcept { return kind_ == ValueKind::string; }
    /// A string marked safe.
    bool is_safe() const noexcept { return kind_ == ValueKind::string && safe_; }
    bool is_integer() const noexcept { return kind_ == ValueKind::number && !float_; }
    bool is_float() const noexcept { return kind_ == ValueKind::number && float_; }

    /// The held value when the value is of that kind, else none or nullptr. `as_int` takes
    /// integers only; `as_double` any number.
    std::optional<bool> as_bool() const noexcept;
    std::optional<std::int64_t> as_int() const noexcept;
    std::optional<double> as_double() const noexcept;
    /// The text of a string (safe or not) or the data of bytes.
    const std::string* as_string() const noexcept;
    /// The items of a sequence or an iterator.
    const std::vector<Value>* as_sequence() const noexcept;
    const Map* as_map() const noexcept;
    const Object* as_object() const noexcept;
    std::shared_ptr<const Object> object_handle() const noexcept;
    /// The held object as `T` (by dynamic cast), or nullptr.
    template <class T>
    const T* downcast() const noexcept {
        return dynamic_cast<const T*>(as_object());
    }
    /// The message of an invalid value.
    const std::string* invalid_message() const noexcept;

    /// Truth as Jinja2 tests it: undefined, none, false, zero, the empty string, an empty
    /// sequence or map and an object that says so are false; everything else is true.
    bool is_true() const;
    /// The number of items of a string (code points), sequence, map or sized object; none for
    /// the other kinds.
    std::optional<std::size_t> length() const;

    /// `value.name`: a map's entry or an object's attribute; undefined when absent.
    Value get_attr(std::string_view name) const;
    /// `value[key]`: a sequence's or string's item (negative indexes count from the end), a map's
    /// entry, an object's item; undefined when absent.
    Value get_item(const Value& key) const;
    /// The items a for-loop visits: a sequence's or iterator's items, a map's keys, a string's
    /// code points, an iterable object's items. Undefined fails as an undefined value, other kinds
    /// as an invalid operation "{kind} is not iterable".
    [[nodiscard]] Expected<std::vector<Value>> iterate() const;

    /// The display text (what `{{ value }}` writes before escaping): strings as they are, none
    /// as the empty text, booleans "true"/"false", integers in decimal, floats as Jinja2 writes
    /// them ("2.0", "0.30000000000000004"), sequences and maps in their literal form, objects as
    /// they display themselves; undefined as the empty text.
    std::string to_string() const;
    void append_to(std::string& out) const;
    /// Whether a display on this thread since the last call met lists, maps or objects nested
    /// deeper than `kMaxValueNesting` (an object that holds itself), which it wrote as "...". Resets.
    static bool display_was_cut() noexcept;
    /// A debug form: strings quoted, other values as `to_string` writes them.
    std::string repr() const;
    /// How deep lists and maps nest in the value: 0 for other kinds (objects included), 1 for a
    /// list of those.
    std::size_t nesting() const noexcept { return depth_; }

    /// Jinja2's equality: numbers by value (1 == 1.0), strings by text whatever their safety,
    /// sequences and maps item by item, objects by identity.
    friend bool operator==(const Value& left, const Value& right) noexcept;
    friend class Map;

private:
    void append_nested(std::string& out) const;

    ValueKind kind_ = ValueKind::undefined;
    bool safe_ = false;
    bool float_ = false;
    std::uint16_t depth_ = 0;  // at most kMaxValueNesting
    union {
        bool boolean;
        std::int64_t integer;
        double floating;
    } scalar_{};
    std::shared_ptr<const void> data_;
};

/// An ordered map of template values: entries keep their insertion order; setting a present key
/// replaces its value in place. Lookups compare keys in order, quickest for the small maps
/// templates mostly see.
class Map {
public:
    using Entry = std::pair<Value, Value>;

    Map() = default;
    explicit Map(std::vector<Entry> entries);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    const Entry* begin() const noexcept { return entries_.data(); }
    const Entry* end() const noexcept { return entries_.data() + entries_.size(); }

    /// The value under `key`, or nullptr; the pointer lives until the map next changes.
    const Value* find(const Value& key) const noexcept;
    const Value* find(std::string_view key) const noexcept;
    void insert_or_assign(Value key, Value value);
    void insert_or_assign(std::string_view key, Value value);

private:
    std::vector<Entry> entries_;
};

}  // namespace halvern::view::jinja::lang
