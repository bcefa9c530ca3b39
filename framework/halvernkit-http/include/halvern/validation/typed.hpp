#pragma once

#include <halvern/hash.hpp>
#include <halvern/json/record.hpp>
#include <halvern/numeric/decimal.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/field_value.hpp>
#include <halvern/validation/messages.hpp>
#include <halvern/validation/sometimes.hpp>
#include <halvern/validation/validator.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Reading request input into typed records. A wrong shape never stops the reading: the key gets
// a failure (a `RuleMessage`) and the field a placeholder, so one reading finds every bad field.
// Records describe themselves as JSON records do (`json_name`, `json_fields()`).
namespace halvern::validation::typed {

/// The wrappers a field type may sit in: the optional, the owning and shared pointers and
/// `Sometimes`. `CoreType<T>` is the type under every layer of them.
template <class T>
struct Unwrap {
    using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> : Unwrap<T> {};
template <class T>
struct Unwrap<std::unique_ptr<T>> : Unwrap<T> {};
template <class T>
struct Unwrap<std::shared_ptr<T>> : Unwrap<T> {};
template <class T>
struct Unwrap<sometimes::Sometimes<T>> : Unwrap<T> {};
template <class T>
using CoreType = typename Unwrap<std::remove_cv_t<T>>::type;

/// Whether `T`, under its wrappers, is `Target`.
template <class T, class Target>
inline constexpr bool kCoreTypeIs = std::is_same_v<std::remove_cv_t<CoreType<T>>, Target>;
/// A decimal field: the input's text must parse as a decimal before it is read.
template <class T>
inline constexpr bool kIsDecimal = kCoreTypeIs<T, ::halvern::numeric::Decimal>;
/// `T` itself, not under a wrapper, is a decimal.
template <class T>
inline constexpr bool kIsDecimalName = std::is_same_v<std::remove_cv_t<T>, ::halvern::numeric::Decimal>;
template <class T>
inline constexpr bool kIsSometimes = false;
template <class T>
inline constexpr bool kIsSometimes<sometimes::Sometimes<T>> = true;

/// The key path of a failure joined with "."; "input" for the root.
[[nodiscard]] std::string failure_key(const std::vector<std::string>& path);

/// One failure of a reading.
struct TypedFailure {
    std::vector<std::string> path;
    messages::RuleMessage message;
    /// False for "required" because the input held no value.
    bool present = true;
};

class TypedReader;

/// What one reading collects, shared by the readers below its root.
class FailureCollector {
public:
    static constexpr std::size_t kMaxKeys = 1000;

    void record(const std::vector<std::string>& path, messages::RuleMessage message, bool present);
    void record_password_key(const std::vector<std::string>& path);
    /// The paths of the names the input gave twice, which outlive the collector.
    void set_repeated(std::span<const std::vector<std::string>> paths) noexcept { repeated_ = paths; }
    /// Whether the input gave the name `reader` reads twice.
    [[nodiscard]] bool is_repeated(const TypedReader& reader) const;

    [[nodiscard]] const std::vector<TypedFailure>& failures() const noexcept { return failures_; }
    [[nodiscard]] const FailedKeys& key_flags() const noexcept { return key_flags_; }
    [[nodiscard]] const std::vector<std::vector<std::string>>& password_keys() const noexcept { return password_keys_; }

private:
    friend struct CollectorAccess;
    std::vector<TypedFailure> failures_;
    FailedKeys key_flags_;
    std::set<std::string, std::less<>> failing_;
    std::vector<std::vector<std::string>> password_keys_;
    std::span<const std::vector<std::string>> repeated_;
};

/// A reader at one position of the input: a value (or none for an absent key) or the top-level
/// input map, its key path and the run's collector. A child reader knows its own key and its
/// parent, so it lives no longer than the reader it came from; the whole path is built only when
/// a failure or a password key needs it.
class TypedReader {
public:
    TypedReader(const decoded::Decoded* value, std::vector<std::string> path, FailureCollector& collector)
        : value_(value), root_path_(std::move(path)), collector_(&collector) {}
    TypedReader(const decoded::DecodedMap& map, FailureCollector& collector) : map_(&map), collector_(&collector) {}

    [[nodiscard]] const decoded::Decoded* value() const noexcept { return value_; }
    /// The map this reader reads a record from: the input map, or its value's map.
    [[nodiscard]] const decoded::DecodedMap* map() const noexcept;
    /// The key path from the top of the input to this reader's value.
    [[nodiscard]] std::vector<std::string> path() const;
    [[nodiscard]] FailureCollector& collector() const noexcept { return *collector_; }
    [[nodiscard]] TypedReader child(std::string_view key, const decoded::Decoded* value) const;
    /// A soft failure at this reader's key: "required" (not present) for a null value, else `message`.
    void fail(messages::RuleMessage message) const;

private:
    const decoded::Decoded* value_ = nullptr;
    const decoded::DecodedMap* map_ = nullptr;
    const TypedReader* parent_ = nullptr;
    std::string key_;
    std::vector<std::string> root_path_;
    FailureCollector* collector_;
};

/// How a type reads itself: `static T read(const TypedReader&)`, giving a placeholder after a
/// failure. Specialised for the kinds below and for records.
template <class T>
struct Read;

template <>
struct Read<std::string> {
    static std::string read(const TypedReader& reader);
};
template <>
struct Read<bool> {
    static bool read(const TypedReader& reader);
};
template <>
struct Read<hash::Password> {
    static hash::Password read(const TypedReader& reader);
};
template <>
struct Read<::halvern::numeric::Decimal> {
    static ::halvern::numeric::Decimal read(const TypedReader& reader);
};
template <>
struct Read<decoded::File> {
    static decoded::File read(const TypedReader& reader);
};
template <>
struct Read<double> {
    static double read(const TypedReader& reader);
};

/// Whole numbers of any width: numbers and trimmed decimal texts, "between" the type's bounds.
std::optional<__int128> read_whole(const TypedReader& reader, __int128 min, __int128 max, std::string_view min_text,
                                   std::string_view max_text);
template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Read<T> {
    static T read(const TypedReader& reader) {
        auto value = read_whole(reader, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                kBounds.first, kBounds.second);
        return value ? static_cast<T>(*value) : T{};
    }
    static inline const std::pair<std::string, std::string> kBounds{std::to_string(std::numeric_limits<T>::min()),
                                                                    std::to_string(std::numeric_limits<T>::max())};
};

template <class T>
struct Read<std::optional<T>> {
    static std::optional<T> read(const TypedReader& reader) {
        if (reader.value() == nullptr || reader.value()->is_null()) return std::nullopt;
        return Read<T>::read(reader);
    }
};
template <class T>
struct Read<sometimes::Sometimes<T>> {
    static sometimes::Sometimes<T> read(const TypedReader& reader) {
        if (reader.value() == nullptr && reader.map() == nullptr) return {};
        return sometimes::Sometimes<T>(Read<T>::read(reader));
    }
};
template <class T>
struct Read<std::unique_ptr<T>> {
    static std::unique_ptr<T> read(const TypedReader& reader) { return std::make_unique<T>(Read<T>::read(reader)); }
};
template <class T>
struct Read<std::shared_ptr<T>> {
    static std::shared_ptr<T> read(const TypedReader& reader) { return std::make_shared<T>(Read<T>::read(reader)); }
};
template <class T>
struct Read<std::vector<T>> {
    static std::vector<T> read(const TypedReader& reader) {
        std::vector<T> items;
        const decoded::Decoded* value = reader.value();
        const decoded::List* list = value != nullptr ? value->if_list() : nullptr;
        if (list == nullptr) {
            reader.fail(messages::RuleMessage::rule("list").plain());
            return items;
        }
        items.reserve(list->size());
        for (std::size_t index = 0; index < list->size(); ++index) {
            items.push_back(Read<T>::read(reader.child(std::to_string(index), &(*list)[index])));
        }
        return items;
    }
};

/// Whether a missing key is a value of its own for `T` (an optional or `Sometimes`), not a failure.
template <class T>
inline constexpr bool kMayBeAbsent = false;
template <class T>
inline constexpr bool kMayBeAbsent<std::optional<T>> = true;
template <class T>
inline constexpr bool kMayBeAbsent<sometimes::Sometimes<T>> = true;

/// Checks a decimal field's text before the field reads itself; false after recording "invalid".
bool decimal_text_holds(const TypedReader& reader);

template <json::Record T>
struct Read<T> {
    static T read(const TypedReader& reader) {
        T record{};
        const decoded::DecodedMap* map = reader.map();
        if (map == nullptr && reader.value() != nullptr) reader.fail(messages::RuleMessage::rule("array").plain());
        std::size_t position = 0;
        std::apply([&](const auto&... fields) { (read_field(record, map, reader, fields, position++), ...); },
                   T::json_fields());
        return record;
    }

    // Input usually lists a form's fields in their order: the entry at the field's own position is
    // tried before the search.
    static const decoded::Decoded* find(const decoded::DecodedMap& map, std::string_view key, std::size_t position) {
        if (position < map.size()) {
            const auto& entry = *(map.begin() + static_cast<std::ptrdiff_t>(position));
            if (entry.first == key) return &entry.second;
        }
        return map.find(key);
    }

    template <class Owner, class Type>
    static void read_field(T& record, const decoded::DecodedMap* map, const TypedReader& reader,
                           const json::Field<Owner, Type>& field, std::size_t position) {
        const decoded::Decoded* node = map != nullptr ? find(*map, field.key, position) : nullptr;
        TypedReader child = reader.child(field.key, node);
        if (node == nullptr && map != nullptr) {
            if constexpr (kMayBeAbsent<Type>) {
                return;
            } else if constexpr (std::is_same_v<Type, hash::Password>) {
                // A password's key is a password key even when its value is missing.
                reader.collector().record_password_key(child.path());
            }
            if constexpr (!kMayBeAbsent<Type>) {
                reader.collector().record(child.path(), messages::RuleMessage::rule("required"), false);
                return;
            }
        }
        if (node != nullptr && reader.collector().is_repeated(child)) {
            refuse_repeated<Type>(child);
            return;
        }
        if constexpr (kIsDecimal<Type>) {
            if (!decimal_text_holds(child)) return;
        }
        record.*field.member = Read<Type>::read(child);
    }

    // A field given twice is "invalid", whatever its values. Its value is still read, apart, for
    // the passwords it holds, which stay out of the old input as always.
    template <class Type>
    static void refuse_repeated(const TypedReader& child) {
        std::vector<std::string> path = child.path();
        FailureCollector apart;
        (void)Read<Type>::read(TypedReader(child.value(), path, apart));
        for (const auto& key : apart.password_keys()) child.collector().record_password_key(key);
        child.collector().record(path, messages::RuleMessage::rule("invalid"), true);
    }
};

/// The result of reading a `T`: its value (always, with placeholders where reading failed), the
/// failures in the order recorded, the password keys and the key flags the run reads.
template <class T>
struct TypedReading {
    T value;
    std::vector<TypedFailure> failures;
    std::vector<std::vector<std::string>> password_keys;
    FailedKeys key_flags;

    [[nodiscard]] bool clean() const noexcept { return failures.empty(); }
};

/// Reads a `T` from the request's input map. A field whose name `repeated` lists (the input gave
/// it twice, as `http::input::RepeatedFields` notes) fails with "invalid".
template <class T>
[[nodiscard]] TypedReading<T> read_typed(const decoded::DecodedMap& input,
                                         std::span<const std::vector<std::string>> repeated = {}) {
    FailureCollector collector;
    collector.set_repeated(repeated);
    TypedReader root(input, collector);
    T value = Read<T>::read(root);
    return TypedReading<T>{std::move(value), collector.failures(), collector.password_keys(), collector.key_flags()};
}
/// A reading of one value: the reading itself, and the value or the message that refuses it.
template <class T>
struct ValueReading : TypedReading<T> {
    /// The value when the reading is clean.
    [[nodiscard]] const T* get() const noexcept { return this->clean() ? &this->value : nullptr; }
    /// None when clean; else the first failure's message, or "invalid" without one.
    [[nodiscard]] std::optional<messages::RuleMessage> message() const {
        if (this->clean()) return std::nullopt;
        return this->failures.front().message;
    }
};

/// Reads a `T` from one input value (none for an absent one).
template <class T>
[[nodiscard]] ValueReading<T> read_value(const decoded::Decoded* value) {
    FailureCollector collector;
    TypedReader root(value, {}, collector);
    T value_read = Read<T>::read(root);
    return ValueReading<T>{
        {std::move(value_read), collector.failures(), collector.password_keys(), collector.key_flags()}};
}

/// A typed value as the rules see it.
template <class T>
struct ToFieldValue;

template <>
struct ToFieldValue<std::string> {
    static FieldValue of(const std::string& value) { return FieldValue::text(value); }
};
template <>
struct ToFieldValue<bool> {
    static FieldValue of(bool value) { return FieldValue::boolean(value); }
};
template <>
struct ToFieldValue<hash::Password> {
    static FieldValue of(const hash::Password& value) { return FieldValue::text(value.as_str()); }
};
template <>
struct ToFieldValue<::halvern::numeric::Decimal> {
    static FieldValue of(const ::halvern::numeric::Decimal& value) { return FieldValue::decimal(value); }
};
template <>
struct ToFieldValue<decoded::File> {
    static FieldValue of(const decoded::File& value) { return FieldValue::upload(value); }
};
template <>
struct ToFieldValue<double> {
    static FieldValue of(double value) { return FieldValue::floating(value); }
};
template <>
struct ToFieldValue<float> {
    static FieldValue of(float value) { return FieldValue::f32(value); }
};
template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct ToFieldValue<T> {
    static FieldValue of(T value) {
        if constexpr (std::is_signed_v<T>) {
            return FieldValue::integer(static_cast<__int128>(value));
        } else {
            return FieldValue::unsigned_integer(static_cast<unsigned __int128>(value));
        }
    }
};
template <class T>
struct ToFieldValue<std::optional<T>> {
    static FieldValue of(const std::optional<T>& value) { return value ? ToFieldValue<T>::of(*value) : FieldValue::null(); }
};
template <class T>
struct ToFieldValue<sometimes::Sometimes<T>> {
    static FieldValue of(const sometimes::Sometimes<T>& value) {
        return value.present() ? ToFieldValue<T>::of(*value) : FieldValue();
    }
};
template <class T>
struct ToFieldValue<std::unique_ptr<T>> {
    static FieldValue of(const std::unique_ptr<T>& value) { return value ? ToFieldValue<T>::of(*value) : FieldValue::null(); }
};
template <class T>
struct ToFieldValue<std::shared_ptr<T>> {
    static FieldValue of(const std::shared_ptr<T>& value) { return value ? ToFieldValue<T>::of(*value) : FieldValue::null(); }
};
template <class T>
struct ToFieldValue<std::vector<T>> {
    static FieldValue of(const std::vector<T>& items) {
        FieldValue::List list;
        list.reserve(items.size());
        for (const T& item : items) list.push_back(ToFieldValue<T>::of(item));
        return FieldValue::list(std::move(list));
    }
};
template <json::Record T>
struct ToFieldValue<T> {
    static FieldValue of(const T& record) {
        FieldValue::Record fields;
        fields.reserve(std::tuple_size_v<decltype(T::json_fields())>);
        std::apply([&](const auto&... field) { (add(fields, record, field), ...); }, T::json_fields());
        if constexpr (requires { { T::rules() } -> std::same_as<Rules>; }) {
            // The aliases of the type's rule set reach the fields they stand for.
            static const std::vector<std::pair<std::string, std::string>> kNames = T::rules().alias_names();
            fields.names = kNames;
        }
        return FieldValue::record(std::move(fields));
    }
    template <class Owner, class Type>
    static void add(FieldValue::Record& fields, const T& record, const json::Field<Owner, Type>& field) {
        fields.push_back(RecordField{std::string(field.key), ToFieldValue<Type>::of(record.*field.member),
                                     kMayBeAbsent<Type>, nullptr});
    }
};

/// How a text field compares a raw value with the text it holds.
enum class CaseConversion { none, lower, upper };

/// `text` under `conversion`, with full Unicode case mapping.
[[nodiscard]] std::string convert_case(std::string_view text, CaseConversion conversion);

/// What a field matcher answers: whether the raw value, read as the field's type, equals the
/// field's value, and the password keys of that reading relative to the raw value.
struct MatchResult {
    bool matched = false;
    std::vector<std::vector<std::string>> password_keys;
};

/// A field's typed comparer: reads a raw input value as the field's declared type and compares
/// the result with the value the record holds for the field. Calls change nothing.
class FieldMatcher {
public:
    using Compare = std::function<MatchResult(const decoded::Decoded&)>;

    explicit FieldMatcher(Compare compare) : compare_(std::move(compare)) {}

    /// The matcher of a field of type `T` that holds `field`; texts are case-converted first.
    template <class T>
    [[nodiscard]] static std::shared_ptr<const FieldMatcher> of(FieldValue field,
                                                                CaseConversion conversion = CaseConversion::none) {
        return std::make_shared<const FieldMatcher>(
            [field = std::move(field), conversion](const decoded::Decoded& input) {
                auto reading = read_value<T>(&input);
                MatchResult result{false, reading.password_keys};
                const T* value = reading.get();
                if (value == nullptr) return result;
                FieldValue comparable = ToFieldValue<T>::of(*value);
                if constexpr (std::is_same_v<T, std::string>) {
                    if (conversion != CaseConversion::none) comparable = FieldValue::text(convert_case(*value, conversion));
                }
                result.matched = comparable == field;
                return result;
            });
    }

    [[nodiscard]] MatchResult operator()(const decoded::Decoded& input) const { return compare_(input); }

private:
    Compare compare_;
};

/// One field of a record that describes itself for typed comparison: the record field with its
/// matcher.
template <class T>
[[nodiscard]] RecordField matched_field(std::string name, const T& value, bool optional = false,
                                        CaseConversion conversion = CaseConversion::none) {
    FieldValue field = ToFieldValue<T>::of(value);
    auto matcher = FieldMatcher::of<CoreType<T>>(field, conversion);
    return RecordField{std::move(name), std::move(field), optional, std::move(matcher)};
}

}  // namespace halvern::validation::typed
