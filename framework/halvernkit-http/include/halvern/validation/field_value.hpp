#pragma once

#include <halvern/json/value.hpp>
#include <halvern/numeric/decimal.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/numeric.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::validation {

struct RecordField;

/// The value of one field as the rules see it: a typed value taken from the handler's input
/// record, a borrowed node of the raw input (`input`), or `missing` when the field is absent.
/// Cheap to copy except for records and lists, which copy their elements.
class FieldValue {
public:
    enum class Kind { missing, null, boolean, integer, unsigned_integer, floating, decimal, text, upload, json, record, list, input };

    struct Missing {
        friend bool operator==(Missing, Missing) = default;
    };
    struct Null {
        friend bool operator==(Null, Null) = default;
    };
    using Record = std::vector<RecordField>;
    using List = std::vector<FieldValue>;

    FieldValue() noexcept = default;
    static FieldValue null() { return FieldValue(Null{}); }
    static FieldValue boolean(bool value) { return FieldValue(value); }
    static FieldValue integer(std::int64_t value) { return FieldValue(value); }
    static FieldValue unsigned_integer(std::uint64_t value) { return FieldValue(value); }
    static FieldValue floating(double value) { return FieldValue(value); }
    static FieldValue decimal(::halvern::numeric::Decimal value) { return FieldValue(std::move(value)); }
    static FieldValue text(std::string value) { return FieldValue(std::move(value)); }
    static FieldValue upload(decoded::File file) { return FieldValue(std::move(file)); }
    static FieldValue json(json::Value value) { return FieldValue(std::move(value)); }
    static FieldValue record(Record fields) { return FieldValue(std::move(fields)); }
    static FieldValue list(List items) { return FieldValue(std::move(items)); }
    /// Borrows `node`, which must outlive the value.
    static FieldValue input(const decoded::Decoded& node) { return FieldValue(&node); }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is_missing() const noexcept { return kind() == Kind::missing; }
    /// A null, a JSON null or an input null; not `missing`.
    [[nodiscard]] bool is_null() const noexcept;
    [[nodiscard]] bool is_numeric() const noexcept;
    /// Text, a JSON string or an input string.
    [[nodiscard]] bool is_text() const noexcept;
    /// Text, a JSON string or an input string, borrowed.
    [[nodiscard]] std::optional<std::string_view> as_str() const noexcept;
    /// What the text rules see: the text of `as_str`, numbers as plain decimal text; none else.
    [[nodiscard]] std::optional<std::string> rule_text() const;
    /// True, false, or none: booleans, the numbers 0 and 1 and the words "1", "true", "on", "yes",
    /// "0", "false", "off", "no".
    [[nodiscard]] std::optional<bool> as_bool() const;
    /// The exact reading of numbers and numeric text; none else.
    [[nodiscard]] std::optional<numeric::Numeric> numeric() const;
    /// The upload of an upload value or of an input upload; nullptr else.
    [[nodiscard]] decoded::File as_upload() const noexcept;
    /// The borrowed node of an input value; nullptr else.
    [[nodiscard]] const decoded::Decoded* as_input() const noexcept;
    [[nodiscard]] const Record* as_record() const noexcept { return std::get_if<Record>(&data_); }
    /// A record's field of that name, or nullptr.
    [[nodiscard]] const RecordField* field(std::string_view name) const noexcept;
    /// The value at a dotted path through records, lists (decimal indexes) and input nodes.
    [[nodiscard]] FieldValue get_path(std::string_view path) const;
    /// Equality with a JSON value: null with null or missing, booleans through `as_bool`, numbers
    /// exactly, texts as this value's kind reads them, lists element by element, records field by field.
    [[nodiscard]] bool matches_json(const json::Value& value) const;
    /// Whether the text read as this value's own kind equals it.
    [[nodiscard]] bool matches_text(std::string_view text) const;
    /// Equality with a raw input node: text with an input string of the same text; inputs and
    /// JSON structurally; other kinds through the node's JSON form.
    [[nodiscard]] bool loose_eq(const decoded::Decoded& node) const;
    /// What a failure message shows for the value.
    [[nodiscard]] std::string display() const;
    /// The value as an input node (uploads kept), or none for `missing`.
    [[nodiscard]] std::optional<decoded::Decoded> to_decoded() const;

    friend bool operator==(const FieldValue& a, const FieldValue& b);

private:
    template <class T>
    explicit FieldValue(T value) : data_(std::in_place_type<T>, std::move(value)) {}

    std::variant<Missing, Null, bool, std::int64_t, std::uint64_t, double, ::halvern::numeric::Decimal, std::string,
                 decoded::File, json::Value, Record, List, const decoded::Decoded*>
        data_;
};

/// One field of a record value: its name, value and whether its type is optional (its null then
/// counts as absent).
struct RecordField {
    std::string name;
    FieldValue value;
    bool optional = false;

    friend bool operator==(const RecordField&, const RecordField&) = default;
};

}  // namespace halvern::validation
