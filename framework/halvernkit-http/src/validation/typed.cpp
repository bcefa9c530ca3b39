/*
 * Turns decoded request values into typed values, recording each failed conversion in a
 * FailureCollector under a dotted key path. A TypedReader links to its parent reader, so the path
 * is rebuilt on demand by walking up to a root that holds a base path. Each Read<T>::read tries
 * the encodings its type accepts and otherwise calls fail.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/typed.hpp>

#include <halvern/str/case.hpp>

#include "boolean_reading.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

namespace halvern::validation::typed {

namespace {

using messages::RuleMessage;

// Strips ASCII whitespace from both ends, form feed and vertical tab included; all-whitespace text
// becomes empty.
std::string_view trim(std::string_view text) noexcept {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// {"items", "0", "name"} gives "items.0.name"; the empty path maps to "input".
std::string failure_key(const std::vector<std::string>& path) {
    if (path.empty()) return "input";
    std::string key;
    for (const std::string& segment : path) {
        if (!key.empty()) key += '.';
        key += segment;
    }
    return key;
}

// The first record for a key fixes its present flag. Once kMaxKeys distinct keys are failing,
// failures for new keys are dropped, while keys that already failed still collect more.
void FailureCollector::record(const std::vector<std::string>& path, RuleMessage message, bool present) {
    std::string key = failure_key(path);
    key_flags_.try_emplace(key, present);
    if (!failing_.contains(key)) {
        if (failing_.size() >= kMaxKeys) return;
        failing_.insert(key);
    }
    failures_.push_back(TypedFailure{path, std::move(message), present});
}

void FailureCollector::record_password_key(const std::vector<std::string>& path) {
    if (path.empty()) return;
    for (const auto& known : password_keys_) {
        if (known == path) return;
    }
    password_keys_.push_back(path);
}

const decoded::DecodedMap* TypedReader::map() const noexcept {
    if (map_ != nullptr) return map_;
    return value_ != nullptr ? value_->if_map() : nullptr;
}

// Copies the root's base path, grows it by the depth and fills it from the end while walking up:
// root {"user"}, child "addresses" and grandchild "0" give size 3, with slot 2 "0" and slot 1
// "addresses".
std::vector<std::string> TypedReader::path() const {
    std::size_t depth = 0;
    const TypedReader* root = this;
    for (; root->parent_ != nullptr; root = root->parent_) ++depth;
    std::vector<std::string> path = root->root_path_;
    std::size_t end = path.size() + depth;
    path.resize(end);
    for (const TypedReader* reader = this; reader->parent_ != nullptr; reader = reader->parent_) path[--end] = reader->key_;
    return path;
}

// path() follows the raw parent pointer, so this reader must outlive any use of the child's path.
TypedReader TypedReader::child(std::string_view key, const decoded::Decoded* value) const {
    TypedReader child(value, {}, *collector_);
    child.parent_ = this;
    child.key_ = key;
    return child;
}

// An explicit null replaces the message with "required" flagged absent; anything else, a missing
// value included, records the message as present.
void TypedReader::fail(RuleMessage message) const {
    if (value_ != nullptr && value_->is_null()) {
        collector_->record(path(), RuleMessage::rule("required"), false);
    } else {
        collector_->record(path(), std::move(message), true);
    }
}

// There is no coercion: numbers and booleans fail.
std::string Read<std::string>::read(const TypedReader& reader) {
    if (reader.value() != nullptr) {
        if (const std::string* text = reader.value()->if_string()) return *text;
    }
    reader.fail(RuleMessage::rule("string").plain());
    return {};
}

// Accepts a boolean, a number equal to 0 or 1, or a word that boolean_word knows. A value of 2 or
// 0.5 fails, and false is returned.
bool Read<bool>::read(const TypedReader& reader) {
    const decoded::Decoded* value = reader.value();
    if (value != nullptr) {
        if (const bool* flag = value->if_bool()) return *flag;
        if (const json::Number* number = value->if_number()) {
            if (auto whole = number->to_int64(); whole && (*whole == 0 || *whole == 1)) return *whole == 1;
        }
        if (const std::string* text = value->if_string()) {
            if (auto word = validation::detail::boolean_word(*text)) return *word;
        }
    }
    reader.fail(RuleMessage::rule("boolean").plain());
    return false;
}

// The key is registered before reading, so it is known even on failure; over-long text records
// "max_bytes" yet is still wrapped.
hash::Password Read<hash::Password>::read(const TypedReader& reader) {
    reader.collector().record_password_key(reader.path());
    const decoded::Decoded* value = reader.value();
    if (value != nullptr) {
        if (const std::string* text = value->if_string(); text != nullptr && text->size() > hash::kMaxPasswordBytes) {
            reader.fail(RuleMessage::rule("max_bytes").with("max", "72"));
        }
    }
    return hash::Password(Read<std::string>::read(reader));
}

::halvern::numeric::Decimal Read<::halvern::numeric::Decimal>::read(const TypedReader& reader) {
    // A string is parsed untrimmed; after a failure the value zero is returned.
    const decoded::Decoded* value = reader.value();
    std::string_view text;
    if (value != nullptr) {
        if (const json::Number* number = value->if_number()) text = number->text();
        if (const std::string* string = value->if_string()) text = *string;
    }
    if (auto parsed = ::halvern::numeric::Decimal::parse(text)) return std::move(*parsed);
    reader.fail(RuleMessage::rule("numeric").plain());
    return *::halvern::numeric::Decimal::parse("0");
}

// Reports "invalid" itself instead of through fail, so null, missing and non-text values pass.
bool decimal_text_holds(const TypedReader& reader) {
    const decoded::Decoded* value = reader.value();
    if (value == nullptr) return true;
    std::optional<std::string_view> text;
    if (const json::Number* number = value->if_number()) text = number->text();
    if (const std::string* string = value->if_string()) text = *string;
    if (!text || ::halvern::numeric::Decimal::parse(*text)) return true;
    reader.collector().record(reader.path(), RuleMessage::rule("invalid"), true);
    return false;
}

// A missing or null value counts as "required" and absent; any other non-file value counts as
// "invalid" and present.
decoded::File Read<decoded::File>::read(const TypedReader& reader) {
    const decoded::Decoded* value = reader.value();
    if (value != nullptr && value->is_file()) return value->as_file();
    if (value == nullptr || value->is_null()) {
        reader.collector().record(reader.path(), RuleMessage::rule("required"), false);
    } else {
        reader.collector().record(reader.path(), RuleMessage::rule("invalid"), true);
    }
    return nullptr;
}

// Strings are trimmed and must be consumed whole by std::from_chars: " 2.5 " gives 2.5, while
// "2.5x", "" and "+1" fail.
double Read<double>::read(const TypedReader& reader) {
    const decoded::Decoded* value = reader.value();
    if (value != nullptr) {
        if (const json::Number* number = value->if_number()) {
            if (auto real = number->to_double()) return *real;
        }
        if (const std::string* text = value->if_string()) {
            std::string_view trimmed = trim(*text);
            double real = 0;
            auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), real);
            if (error == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty()) return real;
        }
    }
    reader.fail(RuleMessage::rule("numeric").plain());
    return 0;
}

// Accepts an optional sign and then only ASCII digits, so "1.0" and "1e3" fail as "integer".
// min_text and max_text only fill the "between" message.
std::optional<__int128> read_whole(const TypedReader& reader, __int128 min, __int128 max, std::string_view min_text,
                                   std::string_view max_text) {
    auto out_of_range = [&] {
        reader.fail(RuleMessage::rule("between").with("min", std::string(min_text)).with("max", std::string(max_text)).plain());
        return std::nullopt;
    };
    const decoded::Decoded* value = reader.value();
    std::string_view text;
    bool from_number = false;
    if (value != nullptr) {
        if (const json::Number* number = value->if_number()) {
            text = number->text();
            from_number = true;
        } else if (const std::string* string = value->if_string()) {
            text = trim(*string);
        }
    }
    if (!text.empty()) {
        bool negative = text.front() == '-';
        std::string_view digits = negative || text.front() == '+' ? text.substr(1) : text;
        bool whole = !digits.empty() &&
                     std::all_of(digits.begin(), digits.end(), [](char c) { return str::ascii::is_digit(c); });
        // A leading plus is allowed in strings but not in JSON number text.
        if (whole && !(from_number && text.front() == '+')) {
            // With a minimum of 0, "-0" reads as 0 but "-5" fails as "between".
            if (negative && min == 0) {
                bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
                if (!zero && !from_number) return out_of_range();
                if (!zero) return out_of_range();
            }
            // Stopping once the value passes max + 1 keeps __int128 from overflowing on long digit
            // runs. It still reaches a minimum of -max - 1, as with int64's -9223372036854775808.
            __int128 magnitude = 0;
            for (char c : digits) {
                magnitude = magnitude * 10 + (c - '0');
                if (magnitude > static_cast<__int128>(max) + 1) return out_of_range();
            }
            __int128 result = negative ? -magnitude : magnitude;
            if (result < min || result > max) return out_of_range();
            return result;
        }
    }
    reader.fail(RuleMessage::rule("integer").plain());
    return std::nullopt;
}

// Uppercasing goes through ICU with the root locale, so no language-specific rules apply.
std::string convert_case(std::string_view text, CaseConversion conversion) {
    switch (conversion) {
        case CaseConversion::none: return std::string(text);
        case CaseConversion::lower: return str::case_::lower(text);
        case CaseConversion::upper: {
            icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
            wide.toUpper(icu::Locale::getRoot());
            std::string out;
            wide.toUTF8String(out);
            return out;
        }
    }
    return std::string(text);
}

}  // namespace halvern::validation::typed
