#pragma once

#include <halvern/json/value.hpp>
#include <halvern/numeric/decimal.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/numeric.hpp>
#include <halvern/validation/values.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::validation {

namespace typed {
class FieldMatcher;
}

struct RecordField;
struct MapEntry;

/// The value of one field as the rules see it: a typed value taken from the handler's input
/// record, a borrowed node of the raw input (`input`), or `missing` when the field is absent.
/// Cheap to copy except for the collections, which copy their elements.
class FieldValue {
public:
    enum class Kind {
        missing,
        null,
        boolean,
        integer,
        unsigned_integer,
        f32,
        floating,
        decimal,
        text,
        uuid,
        ulid,
        ip,
        timestamp,
        date,
        datetime,
        time,
        span,
        signed_duration,
        duration,
        upload,
        json,
        record,
        list,
        set,
        map,
        input
    };

    struct Missing {
        friend bool operator==(Missing, Missing) = default;
    };
    struct Null {
        friend bool operator==(Null, Null) = default;
    };
    /// A record's fields in their order, and its name table: input names that differ from the
    /// field names they stand for (input name, field name).
    struct Record : std::vector<RecordField> {
        using std::vector<RecordField>::vector;
        std::vector<std::pair<std::string, std::string>> names;
    };
    using List = std::vector<FieldValue>;
    /// Distinct values in no particular order.
    struct Set {
        std::vector<FieldValue> items;
        /// Same size, and every element of one is in the other.
        friend bool operator==(const Set& a, const Set& b);
    };
    /// Entries in no particular order; an invalid map fails as a whole and its entries are not visited.
    struct Map {
        std::vector<MapEntry> entries;
        bool invalid = false;
        /// Same size, and every entry of one has an equal key and value in the other.
        friend bool operator==(const Map& a, const Map& b);
    };

    FieldValue() noexcept = default;
    static FieldValue null();
    static FieldValue boolean(bool value);
    static FieldValue integer(__int128 value);
    static FieldValue unsigned_integer(unsigned __int128 value);
    static FieldValue f32(float value);
    static FieldValue floating(double value);
    static FieldValue decimal(::halvern::numeric::Decimal value);
    static FieldValue text(std::string value);
    static FieldValue uuid(values::Uuid value);
    static FieldValue ulid(values::Ulid value);
    static FieldValue ip(values::IpAddr value);
    static FieldValue timestamp(values::Timestamp value);
    static FieldValue date(values::Date value);
    static FieldValue datetime(values::DateTime value);
    static FieldValue time(values::Time value);
    static FieldValue span(values::Span value);
    static FieldValue signed_duration(values::SignedDuration value);
    static FieldValue duration(values::Duration value);
    static FieldValue upload(decoded::File file);
    static FieldValue json(json::Value value);
    static FieldValue record(Record fields);
    static FieldValue list(List items);
    /// The distinct values of `items` (later duplicates dropped).
    static FieldValue set(std::vector<FieldValue> items);
    static FieldValue map(std::vector<MapEntry> entries, bool invalid = false);
    /// Borrows `node`, which must outlive the value.
    static FieldValue input(const decoded::Decoded& node);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_missing() const noexcept { return kind() == Kind::missing; }
    /// A null, a JSON null or an input null; not `missing`.
    [[nodiscard]] bool is_null() const noexcept;
    /// The numeric kinds only, not numeric text.
    [[nodiscard]] bool is_numeric() const noexcept;
    /// The text-like kinds (text, identifiers, addresses, dates, spans), a JSON string or an input string.
    [[nodiscard]] bool is_text() const noexcept;
    /// Whether the value counts as given: not missing, null, blank text or an empty collection.
    [[nodiscard]] bool is_filled() const;
    /// Text, a JSON string or an input string, borrowed.
    [[nodiscard]] std::optional<std::string_view> as_str() const noexcept;
    /// The text of a text-like value: `as_str`, or the printed form of identifiers, addresses and
    /// date-time values; none for every other kind.
    [[nodiscard]] std::optional<std::string> text() const;
    /// What the text rules see: `text`, whole numbers in decimal, other numbers in plain decimal.
    [[nodiscard]] std::optional<std::string> rule_text() const;
    /// True, false, or none: booleans, the whole numbers 0 and 1 and the words "1", "true", "on",
    /// "yes", "0", "false", "off", "no".
    [[nodiscard]] std::optional<bool> as_bool() const;
    /// The exact reading of numbers and numeric text; none else.
    [[nodiscard]] std::optional<numeric::Numeric> numeric() const;
    /// The upload of an upload value or of an input upload; nullptr else.
    [[nodiscard]] decoded::File as_upload() const noexcept;
    /// The borrowed node of an input value; nullptr else.
    [[nodiscard]] const decoded::Decoded* as_input() const noexcept;
    [[nodiscard]] const Record* as_record() const noexcept { return std::get_if<Record>(&data_); }
    [[nodiscard]] const List* as_list() const noexcept { return std::get_if<List>(&data_); }
    [[nodiscard]] const Set* as_set() const noexcept { return std::get_if<Set>(&data_); }
    [[nodiscard]] const Map* as_map() const noexcept { return std::get_if<Map>(&data_); }
    /// A record's field of that name, or nullptr.
    [[nodiscard]] const RecordField* field(std::string_view name) const noexcept;
    /// One step of a path: a record's field (its name translated through `names`), a list's
    /// element by canonical index, a map's entry by key text; none for every other kind.
    [[nodiscard]] std::optional<RecordField> child(std::string_view segment,
                                                   const std::vector<std::pair<std::string, std::string>>& names) const;
    /// The value at a dotted path through records, lists, maps and input nodes.
    [[nodiscard]] FieldValue get_path(std::string_view path) const;
    /// Equality with a JSON value: null with null or missing, booleans through `as_bool`, numbers
    /// exactly, texts as this value's kind reads them, collections element by element.
    [[nodiscard]] bool matches_json(const json::Value& value) const;
    /// Whether the text read as this value's own kind equals it.
    [[nodiscard]] bool matches_text(std::string_view text) const;
    /// Equality with a raw input node: text with an input string of the same text; inputs and
    /// JSON structurally; other kinds through the node's JSON form.
    [[nodiscard]] bool loose_eq(const decoded::Decoded& node) const;
    /// As `loose_eq`, and an upload equals an input upload of the same stored file.
    [[nodiscard]] bool same_as(const decoded::Decoded& node) const;
    /// What a failure message shows for the value.
    [[nodiscard]] std::string display() const;
    /// The value as an input node (uploads kept), or none for `missing`.
    [[nodiscard]] std::optional<decoded::Decoded> to_decoded() const;
    /// A hash consistent with equality within a kind; equal numbers of any numeric kind hash alike.
    [[nodiscard]] std::size_t hash() const;

    friend bool operator==(const FieldValue& a, const FieldValue& b);

    template <class T>
    [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&data_);
    }

private:
    template <class T>
    explicit FieldValue(T value) : data_(std::in_place_type<T>, std::move(value)) {}

    std::variant<Missing, Null, bool, __int128, unsigned __int128, float, double, ::halvern::numeric::Decimal,
                 std::string, values::Uuid, values::Ulid, values::IpAddr, values::Timestamp, values::Date,
                 values::DateTime, values::Time, values::Span, values::SignedDuration, values::Duration,
                 decoded::File, json::Value, Record, List, Set, Map, const decoded::Decoded*>
        data_;
};

/// One field of a record value: its name, value, whether its type is optional (its null then
/// counts as absent) and, when the record was built for typed comparison, the comparer that
/// reads a raw value as the field's type.
struct RecordField {
    std::string name;
    FieldValue value;
    bool optional = false;
    std::shared_ptr<const typed::FieldMatcher> matcher;

    friend bool operator==(const RecordField& a, const RecordField& b) {
        return a.name == b.name && a.value == b.value && a.optional == b.optional;
    }
};

/// One entry of a map value: its key as a value and as text, and its value.
struct MapEntry {
    FieldValue key;
    std::string key_text;
    FieldValue value;
};

// Defined here, where `RecordField` and `MapEntry` are complete: a body inside the class would
// instantiate the value's destructor while they are still only declared.
inline FieldValue FieldValue::null() { return FieldValue(Null{}); }
inline FieldValue FieldValue::boolean(bool value) { return FieldValue(value); }
inline FieldValue FieldValue::integer(__int128 value) { return FieldValue(value); }
inline FieldValue FieldValue::unsigned_integer(unsigned __int128 value) { return FieldValue(value); }
inline FieldValue FieldValue::f32(float value) { return FieldValue(value); }
inline FieldValue FieldValue::floating(double value) { return FieldValue(value); }
inline FieldValue FieldValue::decimal(::halvern::numeric::Decimal value) { return FieldValue(std::move(value)); }
inline FieldValue FieldValue::text(std::string value) { return FieldValue(std::move(value)); }
inline FieldValue FieldValue::uuid(values::Uuid value) { return FieldValue(value); }
inline FieldValue FieldValue::ulid(values::Ulid value) { return FieldValue(value); }
inline FieldValue FieldValue::ip(values::IpAddr value) { return FieldValue(value); }
inline FieldValue FieldValue::timestamp(values::Timestamp value) { return FieldValue(value); }
inline FieldValue FieldValue::date(values::Date value) { return FieldValue(value); }
inline FieldValue FieldValue::datetime(values::DateTime value) { return FieldValue(value); }
inline FieldValue FieldValue::time(values::Time value) { return FieldValue(value); }
inline FieldValue FieldValue::span(values::Span value) { return FieldValue(value); }
inline FieldValue FieldValue::signed_duration(values::SignedDuration value) { return FieldValue(value); }
inline FieldValue FieldValue::duration(values::Duration value) { return FieldValue(value); }
inline FieldValue FieldValue::upload(decoded::File file) { return FieldValue(std::move(file)); }
inline FieldValue FieldValue::json(json::Value value) { return FieldValue(std::move(value)); }
inline FieldValue FieldValue::record(Record fields) { return FieldValue(std::move(fields)); }
inline FieldValue FieldValue::list(List items) { return FieldValue(std::move(items)); }
inline FieldValue FieldValue::input(const decoded::Decoded& node) { return FieldValue(&node); }

}  // namespace halvern::validation

template <>
struct std::hash<halvern::validation::FieldValue> {
    std::size_t operator()(const halvern::validation::FieldValue& value) const { return value.hash(); }
};
