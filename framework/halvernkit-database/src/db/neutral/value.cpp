/*
 * Implements the database layer's tagged value: a variant of optional payloads whose alternative
 * index is the Kind, so a null still carries its kind. Values convert to JSON and to a debug
 * string, compare by content, and can convert their text, byte and float vector payloads with
 * into_owned. Decimals are kept as their written text; normalize reduces that text to sign,
 * significant digits and exponent, which decimal_equal compares and decimal_text uses to expand
 * exponent forms. The helpers at the end render UUIDs, ULIDs and float vectors in fixed text or
 * byte layouts.
 */
#include <halvern/db/neutral/value.hpp>

#include <halvern/db/neutral/temporal.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace halvern::db::neutral::value {

namespace {

// Indexed by Kind's ordinal, so the order must follow Kind; the payload indices used below (7
// text, 8 binary, 17 vector and so on) follow the same order.
constexpr std::string_view kKindNames[] = {
    "Boolean", "SmallInteger", "Integer", "BigInteger", "UnsignedInteger", "Real", "Double", "Text", "Binary",
    "Date", "Time", "DateTime", "Timestamp", "Decimal", "Json", "Uuid", "Ulid", "Vector",
};

// A decimal's sign, significant digits and the power of ten of its last digit.
struct Normal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for zero
    std::int64_t exponent = 0;
};

// Digits on either side of any number of points are gathered in order, stopping at the first other
// character, and an e or E exponent is read with strtoll. "-12.3400e2" gathers 123400 with four
// fraction digits, exponent 2 - 4 = -2, then two trailing zeros move into the exponent: digits
// 1234, exponent 0.
Normal normalize(std::string_view text) {
    Normal out;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
    std::int64_t fraction_digits = 0;
    bool after_point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (str::ascii::is_digit(c)) {
            out.digits += c;
            if (after_point) ++fraction_digits;
        } else {
            break;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        exponent = std::strtoll(std::string(text.substr(i + 1)).c_str(), nullptr, 10);
    }
    out.exponent = exponent - fraction_digits;
    std::size_t first = out.digits.find_first_not_of('0');
    // All-zero input returns the default Normal, so -0, 0.00 and 0e5 all normalize to the same
    // unsigned zero.
    if (first == std::string::npos) return Normal{};
    out.digits.erase(0, first);
    // The loop ends before the string empties because at least one nonzero digit remains after the
    // leading zeros are erased.
    while (out.digits.back() == '0') {
        out.digits.pop_back();
        ++out.exponent;
    }
    return out;
}

template <class T>
std::string optional_debug(const std::optional<T>& payload, auto&& show) {
    if (!payload) return "None";
    return fmt::format("Some({})", show(*payload));
}

}  // namespace

std::string_view kind_name(Kind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

Result<std::string> EncodedJson::encode() const {
    // A document that failed to encode yields a copy of that error.
    if (const error::Error* failure = this->failure()) return std::unexpected(*failure);
    std::string out;
    json::write_to(out, *document());
    return out;
}

Value Value::null(Kind kind) {
    Value v;
    // Folds over every alternative index and emplaces only the one equal to the kind's ordinal;
    // emplace with no arguments leaves that optional empty.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((static_cast<std::size_t>(kind) == I ? (void)v.payload_.template emplace<I>() : void()), ...);
    }(std::make_index_sequence<std::variant_size_v<Payload>>{});
    return v;
}

bool Value::is_null() const noexcept {
    // Null means the held optional is empty, whatever the kind.
    return std::visit([](const auto& payload) { return !payload.has_value(); }, payload_);
}

// Only text, binary and vector payloads are converted; other kinds and null payloads are moved
// through unchanged.
Value Value::into_owned() && {
    switch (kind()) {
    case Kind::text:
        if (auto& p = std::get<7>(payload_)) p = std::move(*p).into_owned();
        break;
    case Kind::binary:
        if (auto& p = std::get<8>(payload_)) p = std::move(*p).into_owned();
        break;
    case Kind::vector:
        if (auto& p = std::get<17>(payload_)) p = std::move(*p).into_owned();
        break;
    default: break;
    }
    return std::move(*this);
}

Result<json::Value> Value::to_json(std::source_location location) const {
    // A null of any kind becomes JSON null.
    if (is_null()) return json::Value();
    switch (kind()) {
    case Kind::boolean: return json::Value(*std::get<0>(payload_));
    case Kind::small_integer: return json::Value(*std::get<1>(payload_));
    case Kind::integer: return json::Value(*std::get<2>(payload_));
    case Kind::big_integer: return json::Value(*std::get<3>(payload_));
    case Kind::unsigned_integer: return json::Value(*std::get<4>(payload_));
    case Kind::real: return json::Value(*std::get<5>(payload_));
    case Kind::double_: return json::Value(*std::get<6>(payload_));
    case Kind::text: return json::Value(std::string(std::get<7>(payload_)->view()));
    case Kind::binary: {
        json::Array array;
        // Bytes become an array of numbers, one per byte.
        for (std::uint8_t byte : std::get<8>(payload_)->view()) array.push_back(json::Value(byte));
        return json::Value(std::move(array));
    }
    case Kind::date: return json::Value(temporal::format_date(*std::get<9>(payload_)));
    case Kind::time: return json::Value(temporal::format_time(*std::get<10>(payload_), 9));
    case Kind::date_time: {
        DateTime value = *std::get<11>(payload_);
        // DateTime has no zone, so no suffix is written; timestamps below are converted to UTC
        // fields and marked Z.
        return json::Value(temporal::format_date(value.date) + "T" + temporal::format_time(value.time, 9));
    }
    case Kind::timestamp: {
        DateTime value = temporal::to_civil(*std::get<12>(payload_));
        return json::Value(temporal::format_date(value.date) + "T" + temporal::format_time(value.time, 9) + "Z");
    }
    case Kind::decimal: {
        // Decimals go through decimal_text so exponent forms reach the JSON parser expanded; a
        // parse failure carries location.
        auto number = json::Number::parse(decimal_text(*std::get<13>(payload_)));
        if (!number) return std::unexpected(error::Error::make(number.error(), location));
        return json::Value(std::move(*number));
    }
    case Kind::json: {
        const EncodedJson& encoded = *std::get<14>(payload_);
        if (const error::Error* failure = encoded.failure()) {
            // A stored encoding failure is returned as a copy with location added.
            return std::unexpected(error::Error(*failure).with_location(location));
        }
        return *encoded.document();
    }
    case Kind::uuid: return json::Value(uuid_text(*std::get<15>(payload_)));
    case Kind::ulid: return json::Value(ulid_text(*std::get<16>(payload_)));
    case Kind::vector: {
        json::Array array;
        for (float f : std::get<17>(payload_)->view()) array.push_back(json::Value(f));
        return json::Value(std::move(array));
    }
    }
    // Reached only if the kind matches no case above.
    return json::Value();
}

std::string Value::to_debug_string() const {
    // {:?} writes the text quoted and escaped.
    auto quoted = [](std::string_view text) { return fmt::format("{:?}", text); };
    // Produces Kind(None) or Kind(Some(...)), such as Integer(Some(5)); bytes are listed without
    // brackets and floats inside [ ].
    std::string payload = std::visit(
        [&](const auto& p) -> std::string {
            using T = typename std::decay_t<decltype(p)>::value_type;
            return optional_debug(p, [&](const T& v) -> std::string {
                if constexpr (std::is_same_v<T, Text>) {
                    return quoted(v.view());
                } else if constexpr (std::is_same_v<T, Bytes>) {
                    return fmt::format("{}", fmt::join(v.view(), ", "));
                } else if constexpr (std::is_same_v<T, Floats>) {
                    return fmt::format("[{}]", fmt::join(v.view(), ", "));
                } else if constexpr (std::is_same_v<T, Date>) {
                    return temporal::format_date(v);
                } else if constexpr (std::is_same_v<T, Time>) {
                    return temporal::format_time(v, 9);
                } else if constexpr (std::is_same_v<T, DateTime>) {
                    return temporal::format_datetime(v, 9);
                } else if constexpr (std::is_same_v<T, Timestamp>) {
                    return temporal::format_timestamp(v, 9);
                } else if constexpr (std::is_same_v<T, numeric::Decimal>) {
                    return v.text();
                } else if constexpr (std::is_same_v<T, EncodedJson>) {
                    if (v.failure() != nullptr) return fmt::format("EncodedJson(Err({:?}))", v.failure()->to_string());
                    std::string text;
                    json::write_to(text, *v.document());
                    return fmt::format("EncodedJson({})", text);
                } else if constexpr (std::is_same_v<T, Uuid>) {
                    return uuid_text(v);
                } else if constexpr (std::is_same_v<T, Ulid>) {
                    return ulid_text(v);
                } else {
                    // Any other payload type uses fmt's own formatting.
                    return fmt::format("{}", v);
                }
            });
        },
        payload_);
    return fmt::format("{}({})", kind_name(kind()), payload);
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    // Kinds must match first, and a null equals only a null of the same kind.
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    return std::visit(
        [&](const auto& left) -> bool {
            using P = std::decay_t<decltype(left)>;
            // Kinds match, so b holds the same alternative type.
            const auto& right = std::get<P>(b.payload_);
            using T = typename P::value_type;
            if constexpr (std::is_same_v<T, Text>) {
                return left->view() == right->view();
            } else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, Floats>) {
                auto l = left->view();
                auto r = right->view();
                // Elements are compared with ==, so float vectors holding NaN are never equal.
                return std::equal(l.begin(), l.end(), r.begin(), r.end());
            } else if constexpr (std::is_same_v<T, numeric::Decimal>) {
                // Decimals compare by value: 1.50 equals 1.5.
                return decimal_equal(*left, *right);
            } else if constexpr (std::is_same_v<T, EncodedJson>) {
                // JSON values compare by document; one that failed to encode equals nothing,
                // itself included.
                return left->document() != nullptr && right->document() != nullptr &&
                       *left->document() == *right->document();
            } else {
                return *left == *right;
            }
        },
        a.payload_);
}

std::string decimal_text(const numeric::Decimal& decimal) {
    Normal n = normalize(decimal.text());
    // The text as written keeps its scale (0.10 stays 0.10); only exponents are expanded.
    std::string_view text = decimal.text();
    // Exponent-free text is returned as written, tidied: a leading + is dropped, a 0 is added
    // before a bare point (.5 to 0.5, -.5 to -0.5) and a trailing point is removed.
    if (text.find_first_of("eE") == std::string_view::npos) {
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        std::string out(text);
        if (!out.empty() && out.front() == '.') out.insert(0, "0");
        if (out.size() > 1 && out.front() == '-' && out[1] == '.') out.insert(1, "0");
        if (!out.empty() && out.back() == '.') out.pop_back();
        return out;
    }
    // Exponent forms are rebuilt from the normalized digits: 1.5e3 is digits 15 with exponent 2
    // and prints 1500, while an exponent over 15 stays scientific with a lowercase e.
    if (n.digits.empty()) return "0";
    std::string sign = n.negative ? "-" : "";
    if (n.exponent >= 0) {
        if (n.exponent > 15) return fmt::format("{}{}e{}", sign, n.digits, n.exponent);
        return sign + n.digits + std::string(static_cast<std::size_t>(n.exponent), '0');
    }
    auto scale = static_cast<std::size_t>(-n.exponent);
    // For fractions, 1.5e-3 is digits 15 with exponent -4, so two zeros follow the point and it
    // prints 0.0015; more than five such zeros prints digits, E and the exponent, so 1.5e-8 prints
    // 15E-9.
    if (scale >= n.digits.size()) {
        std::size_t zeros = scale - n.digits.size();
        if (zeros > 5) return fmt::format("{}{}E{}", sign, n.digits, n.exponent);
        return sign + "0." + std::string(zeros, '0') + n.digits;
    }
    // Otherwise the point falls inside the digits: 1.2345e2 is 12345 with exponent -2 and prints
    // 123.45.
    return sign + n.digits.substr(0, n.digits.size() - scale) + "." + n.digits.substr(n.digits.size() - scale);
}

bool decimal_equal(const numeric::Decimal& a, const numeric::Decimal& b) {
    Normal l = normalize(a.text());
    Normal r = normalize(b.text());
    // Zero equals only zero, whatever sign either was written with.
    if (l.digits.empty() || r.digits.empty()) return l.digits.empty() && r.digits.empty();
    return l.negative == r.negative && l.digits == r.digits && l.exponent == r.exponent;
}

std::string uuid_text(const Uuid& uuid) {
    std::string out;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of lowercase hex for 16
        // bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", uuid[i]);
    }
    return out;
}

std::string ulid_text(Ulid ulid) {
    // Twenty-six symbols of five bits each are filled from the last position using the low bits,
    // so the first symbol holds the most significant bits.
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string out(26, '0');
    for (int i = 25; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kAlphabet[static_cast<std::size_t>(ulid & 31)];
        ulid >>= 5;
    }
    return out;
}

std::vector<std::uint8_t> vector_bytes(std::span<const float> values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (float value : values) {
        auto bits = std::bit_cast<std::uint32_t>(value);
        // Each float's bit pattern is written low byte first, four bytes per value, whatever the
        // host's byte order.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return out;
}

}  // namespace halvern::db::neutral::value
