/*
 * Holds one validated field as a variant over missing, null, boolean, 128-bit integers, float,
 * double, decimal, text, typed values such as UUIDs and dates, uploads, raw JSON, a pointer to
 * decoded input, and records, lists, sets and maps. It lets rules read that value as text, a
 * number, a boolean or an upload, walk dotted paths through nested values, and compare it against
 * text, JSON or decoded input. It can also render the value for messages and turn it back into a
 * Decoded tree. Hashing and equality are built to agree, because set construction removes
 * duplicates by hash first and then by ==.
 */
#include <halvern/validation/field_value.hpp>

#include <halvern/http/upload.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/validation/messages.hpp>
#include <halvern/validation/validator.hpp>

#include "boolean_reading.hpp"
#include "hashing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace halvern::validation {

namespace {

using decoded::Decoded;
using Kind = FieldValue::Kind;

using validation::detail::boolean_reading;
using validation::detail::boolean_word;

// Digits are produced least significant first and reversed at the end, so 120 builds "021" and
// becomes "120". Zero is handled first because the loop would never run and would return an empty
// string.
std::string unsigned_text(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string text;
    while (value != 0) {
        text += static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    std::reverse(text.begin(), text.end());
    return text;
}

// A negative value is negated in unsigned arithmetic: 0 minus the wrapped value gives its
// magnitude, so -5 yields "-5". This also works for the lowest __int128, whose magnitude has no
// signed form.
std::string signed_text(__int128 value) {
    if (value >= 0) return unsigned_text(static_cast<unsigned __int128>(value));
    return "-" + unsigned_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
}

// NaN and infinities have no numeric reading. std::to_chars for a float writes the shortest text
// that reads back as that float, so 0.1f parses as "0.1" rather than as the longer digits of its
// widened double.
std::optional<numeric::Numeric> float_numeric(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) return std::nullopt;
    return numeric::Numeric::parse(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

// Strips the six ASCII whitespace characters from both ends. All-space or empty text comes back
// empty.
std::string_view trim_space(std::string_view text) noexcept {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// A single leading '+' is dropped, because std::from_chars does not accept one. The whole trimmed
// text must be consumed and the result must be finite. So " +2.5 " gives 2.5, while "2.5x", "inf",
// "nan" and an out-of-range exponent give nothing.
std::optional<double> finite_double(std::string_view text) {
    text = trim_space(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Only numbers spelled with a point or an exponent count, and only if they convert to a finite
// double: "10" is false, "1e3" is true.
bool is_floating_number(const json::Number& number) {
    if (number.text().find_first_of(".eE") == std::string::npos) return false;
    auto value = number.to_double();
    return value && std::isfinite(*value);
}

// The text that text rules and scalar comparisons see of an input number.
std::string number_text(const json::Number& number) {
    // Float-looking numbers are re-rendered from their double through messages::format_number, so
    // the result follows that formatter and not the input spelling. Integers, and numbers with no
    // finite double, keep their raw text.
    if (is_floating_number(number)) return messages::format_number(*number.to_double());
    return number.text();
}

// A canonical list index: "0", or a digit from 1 to 9 followed by digits, that fits.
std::optional<std::size_t> canonical_index(std::string_view segment) noexcept {
    // A leading zero is refused so "01" cannot name index 1, while "0" alone passes.
    // std::from_chars on an unsigned type takes no sign, so "+1" and "-1" fail. Overflow and
    // trailing characters also fail.
    if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
    std::size_t index = 0;
    auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (error != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
    return index;
}

// The duration record as JSON carries it: whole seconds and nanoseconds.
std::optional<values::Duration> duration_of(const json::Object& object) {
    // Both members must be present and they must be the only two. Any extra key means the object
    // is not a duration.
    const json::Value* seconds = object.find("secs");
    const json::Value* nanos = object.find("nanos");
    if (seconds == nullptr || nanos == nullptr || object.size() != 2) return std::nullopt;
    const json::Number* s = seconds->if_number();
    const json::Number* n = nanos->if_number();
    if (s == nullptr || n == nullptr) return std::nullopt;
    auto whole = s->to_uint64();
    auto fraction = n->to_uint64();
    // The nanoseconds must fit 32 bits before carrying. For secs 5 and nanos 2500000000, the carry
    // is 2 and the result is 7 seconds and 500000000 nanoseconds.
    if (!whole || !fraction || *fraction > 0xFFFFFFFFu) return std::nullopt;
    // Nanoseconds past a second carry into the seconds, as the duration's constructor does.
    std::uint64_t carry = *fraction / 1'000'000'000u;
    // Refuses a carry that would wrap the 64-bit seconds count.
    if (*whole > std::numeric_limits<std::uint64_t>::max() - carry) return std::nullopt;
    return values::Duration{*whole + carry, static_cast<std::uint32_t>(*fraction % 1'000'000'000u)};
}

// Tags written into the hash ahead of each payload, so different kinds with similar payloads feed
// the hasher different streams.
enum Marker : std::uint64_t {
    kMissing = 1,
    kNull,
    kBool,
    kNumber,
    kText,
    kUuid,
    kUlid,
    kIp,
    kTimestamp,
    kDate,
    kDateTime,
    kTime,
    kSpan,
    kSignedDuration,
    kDuration,
    kUpload,
    kInput,
    kRecord,
    kList,
    kSet,
    kMap,
};

}  // namespace

// Keeps the first of each group of equal items, in input order. The hashes vector runs parallel to
// set.items because both are pushed together. A cheap hash compare screens each earlier item
// before the full ==, so hash() must give equal values for items that == treats as equal. [1, 2,
// 1] becomes [1, 2].
FieldValue FieldValue::set(std::vector<FieldValue> items) {
    Set set;
    set.items.reserve(items.size());
    std::vector<std::size_t> hashes;
    for (FieldValue& item : items) {
        std::size_t hash = item.hash();
        bool seen = false;
        for (std::size_t i = 0; i < set.items.size() && !seen; ++i) seen = hashes[i] == hash && set.items[i] == item;
        if (seen) continue;
        hashes.push_back(hash);
        set.items.push_back(std::move(item));
    }
    return FieldValue(std::move(set));
}

// Entries are stored as given, with no deduplication, together with the invalid flag.
FieldValue FieldValue::map(std::vector<MapEntry> entries, bool invalid) {
    return FieldValue(Map{std::move(entries), invalid});
}

// Besides the Null kind, raw JSON null and decoded input null also count.
bool FieldValue::is_null() const noexcept {
    if (kind() == Kind::null) return true;
    if (const auto* value = std::get_if<json::Value>(&data_)) return value->is_null();
    if (const auto* node = as_input()) return node->is_null();
    return false;
}

// Only the five native numeric kinds count. JSON numbers, input numbers and numeric-looking text
// do not.
bool FieldValue::is_numeric() const noexcept {
    Kind k = kind();
    return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::f32 || k == Kind::floating ||
           k == Kind::decimal;
}

// Depends on the Kind enumeration order: every kind from text through signed_duration counts as
// text. A new kind placed inside that range joins them. A JSON or input string also counts,
// through as_str.
bool FieldValue::is_text() const noexcept {
    Kind k = kind();
    if (k >= Kind::text && k <= Kind::signed_duration) return true;
    return as_str().has_value();
}

// Missing, null, blank text and empty containers count as unfilled, whether held natively, as JSON
// or as decoded input. Numbers, booleans, uploads and typed values count as filled even when they
// are zero or false.
bool FieldValue::is_filled() const {
    switch (kind()) {
        case Kind::missing:
        case Kind::null: return false;
        case Kind::text: return !is_blank(std::get<std::string>(data_));
        case Kind::json: {
            const json::Value& value = std::get<json::Value>(data_);
            if (value.is_null()) return false;
            if (const std::string* text = value.if_string()) return !is_blank(*text);
            if (const json::Array* items = value.if_array()) return !items->empty();
            if (const json::Object* object = value.if_object()) return !object->empty();
            return true;
        }
        case Kind::record: return !std::get<Record>(data_).empty();
        case Kind::list: return !std::get<List>(data_).empty();
        case Kind::set: return !std::get<Set>(data_).items.empty();
        case Kind::map: return !std::get<Map>(data_).entries.empty();
        case Kind::input: {
            const Decoded& node = *as_input();
            if (node.is_null()) return false;
            if (const std::string* text = node.if_string()) return !is_blank(*text);
            if (const auto* items = node.if_list()) return !items->empty();
            if (const auto* map = node.if_map()) return !map->empty();
            return true;
        }
        default: return true;
    }
}

// The view points into this value's own storage or into the input node, so it is valid only while
// both stay alive and unchanged.
std::optional<std::string_view> FieldValue::as_str() const noexcept {
    if (const auto* text = std::get_if<std::string>(&data_)) return std::string_view(*text);
    if (const auto* value = std::get_if<json::Value>(&data_)) {
        if (const std::string* text = value->if_string()) return std::string_view(*text);
    }
    if (const auto* node = as_input()) return node->string_value();
    return std::nullopt;
}

// Strings come first. Each typed value is then spelled through values::to_text. Numbers, booleans,
// uploads and containers yield nothing.
std::optional<std::string> FieldValue::text() const {
    if (auto text = as_str()) return std::string(*text);
    return std::visit(Overloaded{
                          [](const values::Uuid& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::Ulid& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::IpAddr& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::Timestamp& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::Date& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::DateTime& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::Time& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::Span& v) -> std::optional<std::string> { return values::to_text(v); },
                          [](const values::SignedDuration& v) -> std::optional<std::string> {
                              return values::to_text(v);
                          },
                          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      data_);
}

// 128-bit integers go through their decimal text, and floats through their shortest round-trip
// text. Text and JSON strings are parsed, so the string "12" has a reading. Booleans, containers
// and uploads have none.
std::optional<numeric::Numeric> FieldValue::numeric() const {
    using numeric::Numeric;
    return std::visit(Overloaded{
                          [](__int128 value) { return Numeric::parse(signed_text(value)); },
                          [](unsigned __int128 value) { return Numeric::parse(unsigned_text(value)); },
                          [](float value) { return float_numeric(value); },
                          [](double value) { return Numeric::from_double(value); },
                          [](const ::halvern::numeric::Decimal& value) { return Numeric::parse(value.text()); },
                          [](const std::string& value) { return Numeric::parse(value); },
                          [](const json::Value& value) -> std::optional<Numeric> {
                              if (const json::Number* number = value.if_number()) return Numeric::parse(number->text());
                              if (const std::string* text = value.if_string()) return Numeric::parse(*text);
                              return std::nullopt;
                          },
                          [](const Decoded* node) { return Numeric::from_decoded(*node); },
                          [](const auto&) -> std::optional<Numeric> { return std::nullopt; },
                      },
                      data_);
}

// 128-bit integers are spelled directly. Other native numbers go through Numeric::plain, and give
// nothing when they have no reading, such as a non-finite double. JSON and input numbers use
// number_text. Anything else falls back to text().
std::optional<std::string> FieldValue::rule_text() const {
    if (const auto* value = std::get_if<__int128>(&data_)) return signed_text(*value);
    if (const auto* value = std::get_if<unsigned __int128>(&data_)) return unsigned_text(*value);
    if (is_numeric()) {
        if (auto reading = numeric()) return reading->plain();
        return std::nullopt;
    }
    const json::Number* number = nullptr;
    if (const auto* value = std::get_if<json::Value>(&data_)) number = value->if_number();
    // data_ holds a single alternative, so at most one of these two lookups finds a number.
    if (const auto* node = as_input()) number = node->if_number();
    if (number != nullptr) return number_text(*number);
    return text();
}

// Integers give a boolean only for 0 or 1, so 2 yields nothing. Text is read through boolean_word.
// Raw JSON is first converted to Decoded so it follows the same reading as input.
std::optional<bool> FieldValue::as_bool() const {
    if (const bool* value = std::get_if<bool>(&data_)) return *value;
    if (const auto* value = std::get_if<__int128>(&data_)) {
        if (*value == 0 || *value == 1) return *value == 1;
        return std::nullopt;
    }
    if (const auto* value = std::get_if<unsigned __int128>(&data_)) {
        if (*value <= 1) return *value == 1;
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&data_)) return boolean_word(*text);
    if (const auto* value = std::get_if<json::Value>(&data_)) return boolean_reading(Decoded::from_json(*value));
    if (const auto* node = as_input()) return boolean_reading(*node);
    return std::nullopt;
}

// Returns the held file handle, or the input node's file. Any other kind gives a null handle.
decoded::File FieldValue::as_upload() const noexcept {
    if (const auto* file = std::get_if<decoded::File>(&data_)) return *file;
    if (const auto* node = as_input()) return node->as_file();
    return nullptr;
}

const Decoded* FieldValue::as_input() const noexcept {
    if (const auto* node = std::get_if<const Decoded*>(&data_)) return *node;
    return nullptr;
}

// Linear scan that returns the first field whose name matches. Only records have fields.
const RecordField* FieldValue::field(std::string_view name) const noexcept {
    const Record* record = as_record();
    if (record == nullptr) return nullptr;
    for (const RecordField& entry : *record) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Records first map the segment through the input-to-field name pairs, and use the segment itself
// when no pair matches. Lists accept only a canonical in-range index. Maps match key_text exactly.
// Each hit is returned as a copy.
std::optional<RecordField> FieldValue::child(std::string_view segment,
                                             const std::vector<std::pair<std::string, std::string>>& names) const {
    if (as_record() != nullptr) {
        std::string_view name = segment;
        for (const auto& [input_name, field_name] : names) {
            if (input_name == segment) {
                name = field_name;
                break;
            }
        }
        if (const RecordField* entry = field(name)) return *entry;
        return std::nullopt;
    }
    if (const List* items = as_list()) {
        auto index = canonical_index(segment);
        if (!index || *index >= items->size()) return std::nullopt;
        // The list element is copied out under the segment text as its name.
        return RecordField{std::string(segment), (*items)[*index], false, nullptr};
    }
    if (const Map* map = as_map()) {
        for (const MapEntry& entry : map->entries) {
            if (entry.key_text == segment) return RecordField{entry.key_text, entry.value, false, nullptr};
        }
    }
    return std::nullopt;
}

// Walks one dot-separated segment at a time and returns a default-constructed FieldValue at the
// first step that fails. holder keeps each intermediate alive, because current points at it. next
// is fully built as a copy or an input pointer before holder is overwritten, so replacing the
// value current points at loses nothing still needed.
FieldValue FieldValue::get_path(std::string_view path) const {
    static const std::vector<std::pair<std::string, std::string>> kNoNames;
    const FieldValue* current = this;
    FieldValue holder;
    while (true) {
        std::size_t dot = path.find('.');
        std::string_view segment = path.substr(0, dot);
        FieldValue next;
        if (const Decoded* node = current->as_input()) {
            // Input below a typed value is walked as the input itself is.
            const Decoded* child = node->child(segment);
            // Input lists also demand a canonical index here. A segment such as "01" fails even
            // when the node's own child lookup found something.
            if (child == nullptr || (node->if_list() != nullptr && !canonical_index(segment))) return {};
            next = FieldValue::input(*child);
        } else {
            const Record* record = current->as_record();
            auto child = current->child(segment, record != nullptr ? record->names : kNoNames);
            if (!child) return {};
            next = std::move(child->value);
        }
        if (dot == std::string_view::npos) return next;
        holder = std::move(next);
        current = &holder;
        path.remove_prefix(dot + 1);
    }
}

// Compares against a text form, with each kind reading the text its own way. Null matches only
// empty text. A boolean matches only a word that boolean_word reads as the same value. Integers
// and decimals compare as exact numeric readings.
bool FieldValue::matches_text(std::string_view text) const {
    switch (kind()) {
        case Kind::missing: return false;
        case Kind::null: return text.empty();
        case Kind::boolean: return boolean_word(text) == std::get<bool>(data_);
        case Kind::integer:
        case Kind::unsigned_integer:
        case Kind::decimal: {
            auto reading = numeric::Numeric::parse(text);
            return reading && reading == numeric();
        }
        case Kind::f32: {
            // The text is read as a double and then narrowed, so "0.1" matches 0.1f. Text beyond
            // float range narrows to infinity and fails.
            auto value = finite_double(text);
            if (!value) return false;
            auto narrowed = static_cast<float>(*value);
            return std::isfinite(narrowed) && narrowed == std::get<float>(data_);
        }
        case Kind::floating: {
            auto value = finite_double(text);
            return value && *value == std::get<double>(data_);
        }
        case Kind::text: return std::get<std::string>(data_) == text;
        case Kind::uuid: return values::parse_uuid(text) == std::get<values::Uuid>(data_);
        case Kind::ulid: return values::parse_ulid(text) == std::get<values::Ulid>(data_);
        case Kind::ip: return values::parse_ip(text) == std::get<values::IpAddr>(data_);
        case Kind::timestamp: return values::parse_timestamp(text) == std::get<values::Timestamp>(data_);
        case Kind::date: return values::parse_date(text) == std::get<values::Date>(data_);
        case Kind::datetime: return values::parse_datetime(text) == std::get<values::DateTime>(data_);
        case Kind::time: return values::parse_time(text) == std::get<values::Time>(data_);
        case Kind::span: return values::parse_span(text) == std::get<values::Span>(data_);
        case Kind::signed_duration:
            return values::parse_signed_duration(text) == std::get<values::SignedDuration>(data_);
        case Kind::json:
        case Kind::input: {
            // converted owns the Decoded made from JSON, so node stays valid until the function
            // returns.
            std::optional<Decoded> converted;
            const Decoded* node = as_input();
            if (node == nullptr) {
                converted = Decoded::from_json(std::get<json::Value>(data_));
                node = &*converted;
            }
            if (node->is_null()) return text.empty();
            // A true input matches only "1" and a false one only empty text. Arrays and objects
            // never match text.
            if (const bool* value = node->if_bool()) return *value ? text == "1" : text.empty();
            if (const json::Number* number = node->if_number()) return number_text(*number) == text;
            if (const std::string* value = node->if_string()) return *value == text;
            return false;
        }
        default: return false;
    }
}

// Raw JSON and input delegate to Decoded::matches_json. Every other kind is matched per JSON type.
// JSON null matches null or missing, and a JSON boolean matches whatever as_bool reads, so integer
// 1 matches true.
bool FieldValue::matches_json(const json::Value& value) const {
    if (const Decoded* node = as_input()) return node->matches_json(value);
    if (const auto* own = std::get_if<json::Value>(&data_)) return Decoded::from_json(*own).matches_json(value);
    if (value.is_null()) return is_null() || is_missing();
    if (const bool* flag = value.if_bool()) return as_bool() == *flag;
    if (const json::Number* number = value.if_number()) {
        // A boolean compares numerically with JSON numbers, 1 or 0, so true matches 1.0 when
        // Numeric equality treats those as equal.
        if (const bool* own = std::get_if<bool>(&data_)) {
            auto reading = numeric::Numeric::parse(number->text());
            return reading && reading == numeric::Numeric::parse(*own ? "1" : "0");
        }
        if (const float* own = std::get_if<float>(&data_)) {
            // The JSON number is read as a double and narrowed before comparing, as matches_text
            // does for f32.
            auto wide = number->to_double();
            return wide && static_cast<float>(*wide) == *own;
        }
        if (const double* own = std::get_if<double>(&data_)) {
            auto wide = number->to_double();
            return wide && *wide == *own;
        }
        Kind k = kind();
        // Text is admitted too, so the string "12" matches the JSON number 12 through its numeric
        // reading.
        if (k != Kind::integer && k != Kind::unsigned_integer && k != Kind::decimal && k != Kind::text) return false;
        auto expected = numeric::Numeric::parse(number->text());
        return expected && numeric() == expected;
    }
    if (const std::string* text = value.if_string()) {
        if (const bool* own = std::get_if<bool>(&data_)) return boolean_word(*text) == *own;
        if (is_numeric() || is_text()) return matches_text(*text);
        return false;
    }
    // Lists must match element by element in order. Sets need each side covered by the other, so
    // duplicates in the array are tolerated: the set {1, 2} matches [1, 2, 2].
    if (const json::Array* items = value.if_array()) {
        if (const List* list = as_list()) {
            if (list->size() != items->size()) return false;
            for (std::size_t i = 0; i < list->size(); ++i) {
                if (!(*list)[i].matches_json((*items)[i])) return false;
            }
            return true;
        }
        if (const Set* set = as_set()) {
            auto matched_by_set = [&](const json::Value& item) {
                return std::any_of(set->items.begin(), set->items.end(),
                                   [&](const FieldValue& element) { return element.matches_json(item); });
            };
            auto matched_by_array = [&](const FieldValue& element) {
                return std::any_of(items->begin(), items->end(),
                                   [&](const json::Value& item) { return element.matches_json(item); });
            };
            return std::all_of(items->begin(), items->end(), matched_by_set) &&
                   std::all_of(set->items.begin(), set->items.end(), matched_by_array);
        }
        return false;
    }
    if (const json::Object* object = value.if_object()) {
        // Record fields absent from the object are compared against JSON null, so a missing or
        // null field still matches. Object members that are not fields are ignored.
        if (const Record* record = as_record()) {
            static const json::Value kNull;
            for (const RecordField& entry : *record) {
                const json::Value* member = object->find(entry.name);
                if (!entry.value.matches_json(member != nullptr ? *member : kNull)) return false;
            }
            return true;
        }
        if (const Map* map = as_map()) {
            // Maps need the same member count and a matching member for each key_text. Objects
            // keyed by the same text in different order therefore match.
            if (object->size() != map->entries.size()) return false;
            return std::all_of(map->entries.begin(), map->entries.end(), [&](const MapEntry& entry) {
                const json::Value* member = object->find(entry.key_text);
                return member != nullptr && entry.value.matches_json(*member);
            });
        }
        // A duration matches only a JSON object shaped exactly as duration_of expects.
        if (const auto* own = std::get_if<values::Duration>(&data_)) return duration_of(*object) == *own;
        return false;
    }
    return false;
}

// Own text must equal an input string exactly, with no numeric coercion. Own JSON and input
// compare as Decoded trees. Other kinds compare against the node's JSON form. When the node has no
// JSON form, only an upload held here against an upload in the node can match.
bool FieldValue::loose_eq(const Decoded& node) const {
    if (const auto* text = std::get_if<std::string>(&data_)) {
        const std::string* other = node.if_string();
        return other != nullptr && *other == *text;
    }
    if (const auto* value = std::get_if<json::Value>(&data_)) return Decoded::from_json(*value) == node;
    if (const Decoded* own = as_input()) return *own == node;
    auto converted = node.to_json();
    if (!converted) {
        // When this value is not a file, file is a null handle and the result is false.
        decoded::File file = std::get_if<decoded::File>(&data_) != nullptr ? std::get<decoded::File>(data_) : nullptr;
        decoded::File other = node.as_file();
        return file && other && http::upload::UploadedFile::same(*file, *other);
    }
    return matches_json(*converted);
}

// Unlike loose_eq, an upload held here is compared directly with the node's upload and never goes
// through the JSON form. Other kinds fall back to loose_eq.
bool FieldValue::same_as(const Decoded& node) const {
    if (const auto* text = std::get_if<std::string>(&data_)) {
        const std::string* other = node.if_string();
        return other != nullptr && *other == *text;
    }
    if (const auto* file = std::get_if<decoded::File>(&data_)) {
        decoded::File other = node.as_file();
        return *file && other && http::upload::UploadedFile::same(**file, *other);
    }
    return loose_eq(node);
}

// Missing and null both render as "empty", and every container renders as "array". A null upload
// handle renders as empty text. The remaining typed values use values::to_text.
std::string FieldValue::display() const {
    return std::visit(Overloaded{
                          [](const Missing&) { return std::string("empty"); },
                          [](const Null&) { return std::string("empty"); },
                          [](bool value) { return std::string(value ? "true" : "false"); },
                          [](__int128 value) { return signed_text(value); },
                          [](unsigned __int128 value) { return unsigned_text(value); },
                          [](float value) { return messages::format_number(static_cast<double>(value)); },
                          [](double value) { return messages::format_number(value); },
                          [](const ::halvern::numeric::Decimal& value) { return value.text(); },
                          [](const std::string& value) { return value; },
                          [](const values::Duration& value) { return values::to_text(value); },
                          [](const decoded::File& file) { return file ? std::string(file->name()) : std::string(); },
                          [](const json::Value& value) { return messages::display_value(Decoded::from_json(value)); },
                          [](const Record&) { return std::string("array"); },
                          [](const List&) { return std::string("array"); },
                          [](const Set&) { return std::string("array"); },
                          [](const Map&) { return std::string("array"); },
                          [](const Decoded* node) { return messages::display_value(*node); },
                          [](const auto& value) { return values::to_text(value); },
                      },
                      data_);
}

// Missing yields nothing, so records and maps drop missing entries, while lists and sets put null
// in the slot to keep positions. Floats and doubles that json::Number::from cannot represent
// become null. Decimals become strings and typed values become their text.
std::optional<Decoded> FieldValue::to_decoded() const {
    return std::visit(
        Overloaded{
            [](const Missing&) -> std::optional<Decoded> { return std::nullopt; },
            [](const Null&) -> std::optional<Decoded> { return Decoded(); },
            [](bool value) -> std::optional<Decoded> { return Decoded(value); },
            [](__int128 value) -> std::optional<Decoded> {
                return Decoded(json::Number::from_valid_text(signed_text(value)));
            },
            [](unsigned __int128 value) -> std::optional<Decoded> {
                return Decoded(json::Number::from_valid_text(unsigned_text(value)));
            },
            [](float value) -> std::optional<Decoded> {
                if (auto number = json::Number::from(value)) return Decoded(std::move(*number));
                return Decoded();
            },
            [](double value) -> std::optional<Decoded> {
                if (auto number = json::Number::from(value)) return Decoded(std::move(*number));
                return Decoded();
            },
            [](const ::halvern::numeric::Decimal& value) -> std::optional<Decoded> {
                return Decoded(std::string(value.text()));
            },
            [](const std::string& value) -> std::optional<Decoded> { return Decoded(value); },
            [](const values::Duration& value) -> std::optional<Decoded> {
                // Produces the secs and nanos shape that duration_of reads back.
                decoded::DecodedMap map;
                map.insert("secs", Decoded(json::Number::from(value.seconds)));
                map.insert("nanos", Decoded(json::Number::from(value.nanoseconds)));
                return Decoded(std::move(map));
            },
            [](const decoded::File& file) -> std::optional<Decoded> { return Decoded(file); },
            [](const json::Value& value) -> std::optional<Decoded> { return Decoded::from_json(value); },
            [](const Record& fields) -> std::optional<Decoded> {
                decoded::DecodedMap map;
                for (const RecordField& entry : fields) {
                    if (auto value = entry.value.to_decoded()) map.insert(entry.name, std::move(*value));
                }
                return Decoded(std::move(map));
            },
            [](const List& items) -> std::optional<Decoded> {
                decoded::List list;
                for (const FieldValue& item : items) list.push_back(item.to_decoded().value_or(Decoded()));
                return Decoded(std::move(list));
            },
            [](const Set& set) -> std::optional<Decoded> {
                decoded::List list;
                for (const FieldValue& item : set.items) list.push_back(item.to_decoded().value_or(Decoded()));
                return Decoded(std::move(list));
            },
            [](const Map& map) -> std::optional<Decoded> {
                decoded::DecodedMap out;
                for (const MapEntry& entry : map.entries) {
                    if (auto value = entry.value.to_decoded()) out.insert(entry.key_text, std::move(*value));
                }
                return Decoded(std::move(out));
            },
            [](const Decoded* node) -> std::optional<Decoded> { return *node; },
            [](const auto& value) -> std::optional<Decoded> { return Decoded(values::to_text(value)); },
        },
        data_);
}

// Every numeric kind hashes as the marker plus its Numeric hash. An integer and a decimal that ==
// compares by reading therefore hash alike as long as Numeric's hash agrees with its equality. A
// numeric value with no reading hashes as the marker alone.
std::size_t FieldValue::hash() const {
    hashing::Hasher hasher;
    if (is_numeric()) {
        hasher.write(kNumber);
        if (auto reading = numeric()) hasher.write(reading->hash());
        return hasher.finish();
    }
    // Sorts element hashes before writing them, so sets and maps hash the same in any order,
    // matching their order-free ==.
    auto unordered = [&](Marker marker, std::vector<std::size_t> hashes) {
        std::sort(hashes.begin(), hashes.end());
        hasher.write(marker);
        hasher.write(hashes.size());
        for (std::size_t h : hashes) hasher.write(h);
    };
    std::visit(Overloaded{
                   [&](const Missing&) { hasher.write(kMissing); },
                   [&](const Null&) { hasher.write(kNull); },
                   [&](bool value) {
                       hasher.write(kBool);
                       hasher.write(value ? 1 : 0);
                   },
                   [&](const std::string& value) {
                       hasher.write(kText);
                       hasher.write(value);
                   },
                   [&](const values::Uuid& value) {
                       hasher.write(kUuid);
                       hasher.write(std::string_view(reinterpret_cast<const char*>(value.bytes.data()), 16));
                   },
                   [&](const values::Ulid& value) {
                       hasher.write(kUlid);
                       hasher.write(static_cast<std::uint64_t>(value.value >> 64));
                       hasher.write(static_cast<std::uint64_t>(value.value));
                   },
                   [&](const values::IpAddr& value) {
                       hasher.write(kIp);
                       hasher.write(value.v6 ? 6 : 4);
                       hasher.write(std::string_view(reinterpret_cast<const char*>(value.bytes.data()), 16));
                   },
                   [&](const values::Timestamp& value) {
                       hasher.write(kTimestamp);
                       hasher.write(static_cast<std::uint64_t>(value.seconds));
                       hasher.write(static_cast<std::uint64_t>(value.nanoseconds));
                   },
                   [&](const values::Date& value) {
                       hasher.write(kDate);
                       // Packs the date into one number: year 12, month 3, day 4 gives 120304.
                       hasher.write(static_cast<std::uint64_t>(value.year * 10000 + value.month * 100 + value.day));
                   },
                   [&](const values::DateTime& value) {
                       hasher.write(kDateTime);
                       hasher.write(values::to_text(value));
                   },
                   [&](const values::Time& value) {
                       hasher.write(kTime);
                       hasher.write(values::to_text(value));
                   },
                   [&](const values::Span& value) {
                       hasher.write(kSpan);
                       hasher.write(values::to_text(value));
                   },
                   [&](const values::SignedDuration& value) {
                       hasher.write(kSignedDuration);
                       hasher.write(static_cast<std::uint64_t>(value.seconds));
                       hasher.write(static_cast<std::uint64_t>(value.nanoseconds));
                   },
                   [&](const values::Duration& value) {
                       hasher.write(kDuration);
                       hasher.write(value.seconds);
                       hasher.write(value.nanoseconds);
                   },
                   [&](const decoded::File& file) {
                       hasher.write(kUpload);
                       hasher.write(file ? file->size() : 0);
                       hasher.write(file ? std::string_view(file->name()) : std::string_view());
                   },
                   [&](const json::Value& value) {
                       // Raw JSON and input share a marker and both hash through Decoded, so the
                       // same content hashes alike in either form.
                       hasher.write(kInput);
                       hasher.write(Decoded::from_json(value).hash());
                   },
                   [&](const Decoded* node) {
                       hasher.write(kInput);
                       hasher.write(node->hash());
                   },
                   [&](const Record& fields) {
                       // Fields are hashed in name order because record equality looks fields up
                       // by name and ignores their order.
                       std::vector<const RecordField*> sorted;
                       for (const RecordField& entry : fields) sorted.push_back(&entry);
                       std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->name < y->name; });
                       hasher.write(kRecord);
                       hasher.write(fields.size());
                       for (const RecordField* entry : sorted) {
                           hasher.write(entry->name);
                           hasher.write(entry->value.hash());
                       }
                   },
                   [&](const List& items) {
                       hasher.write(kList);
                       hasher.write(items.size());
                       for (const FieldValue& item : items) hasher.write(item.hash());
                   },
                   [&](const Set& set) {
                       std::vector<std::size_t> hashes;
                       for (const FieldValue& item : set.items) hashes.push_back(item.hash());
                       unordered(kSet, std::move(hashes));
                   },
                   [&](const Map& map) {
                       std::vector<std::size_t> hashes;
                       for (const MapEntry& entry : map.entries) {
                           hashing::Hasher element;
                           element.write(entry.key.hash());
                           element.write(entry.value.hash());
                           hashes.push_back(element.finish());
                       }
                       unordered(kMap, std::move(hashes));
                   },
                   [&](const auto&) {},
               },
               data_);
    return hasher.finish();
}

// Equal sizes plus one-way containment means the same members when items are unique, as
// FieldValue::set makes them. Membership uses FieldValue ==, so numeric items match across kinds.
bool operator==(const FieldValue::Set& a, const FieldValue::Set& b) {
    if (a.items.size() != b.items.size()) return false;
    return std::all_of(a.items.begin(), a.items.end(), [&](const FieldValue& item) {
        return std::find(b.items.begin(), b.items.end(), item) != b.items.end();
    });
}

// Each entry must find a pair with both an equal key and an equal value. Entry order does not
// matter.
bool operator==(const FieldValue::Map& a, const FieldValue::Map& b) {
    if (a.entries.size() != b.entries.size()) return false;
    return std::all_of(a.entries.begin(), a.entries.end(), [&](const MapEntry& entry) {
        return std::any_of(b.entries.begin(), b.entries.end(), [&](const MapEntry& other) {
            return other.key == entry.key && other.value == entry.value;
        });
    });
}

// Numerics of the same kind compare raw, except decimals, which compare by reading. Numerics of
// different kinds, such as an integer and a double, compare through their Numeric readings.
bool operator==(const FieldValue& a, const FieldValue& b) {
    if (a.is_numeric() && b.is_numeric()) {
        if (a.kind() == b.kind()) {
            if (a.kind() == Kind::decimal) {
                auto left = a.numeric();
                auto right = b.numeric();
                return left && right && *left == *right;
            }
            return a.data_ == b.data_;
        }
        auto left = a.numeric();
        auto right = b.numeric();
        return left && right && *left == *right;
    }
    // Null against anything is equal only when both sides read as null, so a Null kind equals JSON
    // null or input null.
    if (a.kind() == Kind::null || b.kind() == Kind::null) return a.is_null() && b.is_null();
    if (a.kind() == Kind::input && b.kind() == Kind::input) return *a.as_input() == *b.as_input();
    if (a.kind() == Kind::json && b.kind() == Kind::json) {
        return Decoded::from_json(std::get<json::Value>(a.data_)) == Decoded::from_json(std::get<json::Value>(b.data_));
    }
    // Past the JSON and input cases, values of different kinds are never equal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::upload: {
            const auto& x = std::get<decoded::File>(a.data_);
            const auto& y = std::get<decoded::File>(b.data_);
            return x && y && http::upload::UploadedFile::same(*x, *y);
        }
        case Kind::record: {
            const auto& left = std::get<FieldValue::Record>(a.data_);
            const auto& right = std::get<FieldValue::Record>(b.data_);
            if (left.size() != right.size()) return false;
            // Fields are matched by name, so field order does not matter.
            return std::all_of(left.begin(), left.end(), [&](const RecordField& entry) {
                const RecordField* other = b.field(entry.name);
                return other != nullptr && other->value == entry.value;
            });
        }
        // Lists, typed values and the rest use variant equality, which for lists compares elements
        // in order through this operator.
        default: return a.data_ == b.data_;
    }
}

}  // namespace halvern::validation
