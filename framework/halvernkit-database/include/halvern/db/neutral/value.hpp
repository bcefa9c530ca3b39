#pragma once

#include <halvern/db/neutral/civil.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/numeric/decimal.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace halvern::db::neutral::value {

/// A payload that views data owned elsewhere or owns its own copy.
template <class View, class Owned>
class Cow {
public:
    Cow(View view) : data_(std::in_place_index<0>, view) {}
    Cow(Owned owned) : data_(std::in_place_index<1>, std::move(owned)) {}

    View view() const noexcept {
        if (data_.index() == 0) return std::get<0>(data_);
        return View(std::get<1>(data_));
    }
    bool is_owned() const noexcept { return data_.index() == 1; }
    Cow into_owned() && {
        if (is_owned()) return std::move(*this);
        View v = std::get<0>(data_);
        return Cow(Owned(v.begin(), v.end()));
    }

private:
    std::variant<View, Owned> data_;
};

using Text = Cow<std::string_view, std::string>;
using Bytes = Cow<std::span<const std::uint8_t>, std::vector<std::uint8_t>>;
using Floats = Cow<std::span<const float>, std::vector<float>>;

/// The payload of a `Json` value: the document, or the error met while making it (shared between
/// copies). Binding writes the document as JSON text; an error fails the binding with its text.
class EncodedJson {
public:
    EncodedJson(json::Value document) : data_(std::move(document)) {}
    explicit EncodedJson(error::Error failure) : data_(std::make_shared<const error::Error>(std::move(failure))) {}

    const json::Value* document() const noexcept { return std::get_if<json::Value>(&data_); }
    const error::Error* failure() const noexcept {
        auto* shared = std::get_if<std::shared_ptr<const error::Error>>(&data_);
        return shared != nullptr ? shared->get() : nullptr;
    }
    /// The document as JSON text, or the error it holds.
    Result<std::string> encode() const;

private:
    std::variant<json::Value, std::shared_ptr<const error::Error>> data_;
};

/// An unsigned 64-bit payload bound into SQLite, which keeps only signed integers: values above
/// 2^63 - 1 fail to encode with "number too large to fit in target type".
struct SignedInteger {
    std::uint64_t value = 0;
};

/// A UUID's 16 bytes; a ULID's 128 bits.
using Uuid = std::array<std::uint8_t, 16>;
using Ulid = unsigned __int128;

/// The kinds of a neutral value, in their fixed order.
enum class Kind : std::uint8_t {
    boolean, small_integer, integer, big_integer, unsigned_integer, real, double_, text, binary, date,
    time, date_time, timestamp, decimal, json, uuid, ulid, vector,
};

/// The driver-neutral value: one of 18 kinds, each with an optional payload; an absent payload is
/// the typed NULL of that kind. Text, bytes and float lists may view data owned elsewhere, and such
/// a value lives no longer than that data (`into_owned` makes it free of views).
class Value {
public:
    using Payload = std::variant<std::optional<bool>, std::optional<std::int16_t>, std::optional<std::int32_t>,
                                 std::optional<std::int64_t>, std::optional<std::uint64_t>, std::optional<float>,
                                 std::optional<double>, std::optional<Text>, std::optional<Bytes>,
                                 std::optional<Date>, std::optional<Time>, std::optional<DateTime>,
                                 std::optional<Timestamp>, std::optional<numeric::Decimal>,
                                 std::optional<EncodedJson>, std::optional<Uuid>, std::optional<Ulid>,
                                 std::optional<Floats>>;

    /// The typed NULL of `kind`.
    static Value null(Kind kind);
    static Value text_null() { return null(Kind::text); }
    /// A value of `kind` with `payload` (which must be that kind's payload type).
    template <Kind K, class P>
    static Value of(P payload) {
        Value v;
        v.payload_.template emplace<static_cast<std::size_t>(K)>(std::move(payload));
        return v;
    }

    Value(bool v) : payload_(std::in_place_index<0>, v) {}
    Value(std::int32_t v) : payload_(std::in_place_index<2>, v) {}
    Value(std::int64_t v) : payload_(std::in_place_index<3>, v) {}
    Value(std::uint64_t v) : payload_(std::in_place_index<4>, v) {}
    Value(std::string&& v) : payload_(std::in_place_index<7>, Text(std::move(v))) {}
    Value(std::string_view v) : payload_(std::in_place_index<7>, Text(v)) {}
    Value(const char* v) : Value(std::string_view(v)) {}
    Value(const std::string& v) : Value(std::string_view(v)) {}
    Value(Timestamp v) : payload_(std::in_place_index<12>, v) {}
    /// A type stored as its text (such as a password hash) becomes an owned `Text` value.
    template <class T>
        requires(requires { T::kFromText; } && requires(const T& t) { std::string(t.as_str()); })
    Value(const T& v) : payload_(std::in_place_index<7>, Text(std::string(v.as_str()))) {}
    /// An absent optional gives the typed NULL of its type's kind.
    template <class T>
    Value(std::optional<T> v) : Value(v ? Value(std::move(*v)) : null(Value(T{}).kind())) {}

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    /// True when the payload is absent, for any kind; a JSON null document is not NULL.
    bool is_null() const noexcept;
    /// The value with every view replaced by an owned copy; kind and NULL state kept.
    Value into_owned() &&;
    /// The value as a JSON document; fails only for a decimal whose text is no JSON number and a
    /// `Json` value holding an error.
    Result<json::Value> to_json(std::source_location location = std::source_location::current()) const;
    /// The kind's name and the payload's text in parentheses, such as "Integer(Some(5))".
    std::string to_debug_string() const;

    /// Same kind and equal payloads: floats by IEEE equality, decimals by numeric value, JSON
    /// structurally (a held JSON error equals nothing).
    friend bool operator==(const Value& a, const Value& b);

private:
    Value() = default;
    Payload payload_;
};

/// The kind's name: "Boolean", "SmallInteger", ... "Vector".
std::string_view kind_name(Kind kind) noexcept;

/// The plain text of a decimal at its own scale, as bound into SQLite.
std::string decimal_text(const numeric::Decimal& decimal);
/// Whether two decimals have the same numeric value (1.0 equals 1.00).
bool decimal_equal(const numeric::Decimal& a, const numeric::Decimal& b);
/// The 36-character lower-case hyphenated form.
std::string uuid_text(const Uuid& uuid);
/// The 26-character Crockford Base32 form.
std::string ulid_text(Ulid ulid);
/// Each float as its 4 little-endian IEEE 754 bytes, in order.
std::vector<std::uint8_t> vector_bytes(std::span<const float> values);

}  // namespace halvern::db::neutral::value
