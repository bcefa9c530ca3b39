/*
 * Produces validation error messages. default_message finds a rule key's template in a table
 * sorted by key, using a binary search, and RuleMessage::render picks between custom text, an
 * override, the field's customised message and that default. render_text then fills ":name"
 * placeholders through fill_placeholders: the attribute label in three casings, :index and
 * :position from the first numeric segment of the attribute path, and the rule's own parameters.
 * display_value and format_number turn decoded input values into the text those parameters carry.
 * Case changes and the letter tests on placeholder names go through ICU, so non-ASCII labels and
 * names are handled.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/messages.hpp>

#include <halvern/http/upload.hpp>
#include <halvern/str/case.hpp>
#include <halvern/validation/decoded.hpp>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace halvern::validation::messages {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by key for the binary search; keys compare byte for byte.
constexpr auto kMessages = std::to_array<Entry>({
    {"accepted", "The :attribute field must be accepted."},
    {"accepted_if", "The :attribute field must be accepted when :other is :value."},
    {"after", "The :attribute field must be a date after :date."},
    {"after_or_equal", "The :attribute field must be a date after or equal to :date."},
    {"after_today", "The :attribute field must be a date after today."},
    {"allowed_keys", "The :attribute field must only contain the following keys: :values."},
    {"alpha", "The :attribute field must only contain letters."},
    {"alpha_dash", "The :attribute field must only contain letters, numbers, dashes, and underscores."},
    {"alpha_num", "The :attribute field must only contain letters and numbers."},
    {"array", "The :attribute field must be an array."},
    {"ascii", "The :attribute field must only contain single-byte alphanumeric characters and symbols."},
    {"base64", "The :attribute field must be a valid Base64 string."},
    {"before", "The :attribute field must be a date before :date."},
    {"before_or_equal", "The :attribute field must be a date before or equal to :date."},
    {"before_today", "The :attribute field must be a date before today."},
    {"between", "The :attribute field must be between :min and :max."},
    {"boolean", "The :attribute field must be true or false."},
    {"character", "The :attribute field must be a single character."},
    {"confirmed", "The :attribute field confirmation does not match."},
    {"contains", "The :attribute field is missing a required value."},
    {"current_password", "The password is incorrect."},
    {"date", "The :attribute field must be a valid date."},
    {"date_equals", "The :attribute field must be a date equal to :date."},
    {"date_format", "The :attribute field must match the format :format."},
    {"datetime", "The :attribute field must be a valid date."},
    {"decimal", "The :attribute field must have :decimal decimal places."},
    {"declined", "The :attribute field must be declined."},
    {"declined_if", "The :attribute field must be declined when :other is :value."},
    {"different", "The :attribute field and :other must be different."},
    {"digits", "The :attribute field must be :digits digits."},
    {"digits_between", "The :attribute field must be between :min and :max digits."},
    {"distinct", "The :attribute field has a duplicate value."},
    {"doesnt_contain", "The :attribute field must not contain any of the following: :values."},
    {"doesnt_end_with", "The :attribute field must not end with one of the following: :values."},
    {"doesnt_start_with", "The :attribute field must not start with one of the following: :values."},
    {"email", "The :attribute field must be a valid email address."},
    {"ends_with", "The :attribute field must end with one of the following: :values."},
    {"exists", "The selected :attribute is invalid."},
    {"extensions", "The :attribute field must have one of the following extensions: :values."},
    {"file", "The :attribute field must be a file."},
    {"filled", "The :attribute field must have a value."},
    {"finite", "The :attribute field must be a finite number."},
    {"gt", "The :attribute field must be greater than :value."},
    {"gte", "The :attribute field must be greater than or equal to :value."},
    {"hex_color", "The :attribute field must be a valid hexadecimal color."},
    {"image", "The :attribute field must be an image."},
    {"integer", "The :attribute field must be an integer."},
    {"ip", "The :attribute field must be a valid IP address."},
    {"ipv4", "The :attribute field must be a valid IPv4 address."},
    {"ipv6", "The :attribute field must be a valid IPv6 address."},
    {"json", "The :attribute field must be a valid JSON string."},
    {"list", "The :attribute field must be a list."},
    {"lowercase", "The :attribute field must be lowercase."},
    {"lt", "The :attribute field must be less than :value."},
    {"lte", "The :attribute field must be less than or equal to :value."},
    {"mac_address", "The :attribute field must be a valid MAC address."},
    {"max_bytes", "The :attribute field must not be greater than :max bytes."},
    {"max_digits", "The :attribute field must not have more than :max digits."},
    {"max_items", "The :attribute field must not have more than :max items."},
    {"max_kilobytes", "The :attribute field must not be greater than :max kilobytes."},
    {"max_length", "The :attribute field must not be greater than :max characters."},
    {"max_value", "The :attribute field must not be greater than :max."},
    {"mimes", "The :attribute field must be a file of type: :values."},
    {"min_digits", "The :attribute field must have at least :min digits."},
    {"min_items", "The :attribute field must have at least :min items."},
    {"min_kilobytes", "The :attribute field must be at least :min kilobytes."},
    {"min_length", "The :attribute field must be at least :min characters."},
    {"min_value", "The :attribute field must be at least :min."},
    {"missing", "The :attribute field must be missing."},
    {"missing_if", "The :attribute field must be missing when :other is :value."},
    {"missing_unless", "The :attribute field must be missing unless :other is :value."},
    {"missing_with", "The :attribute field must be missing when :values is present."},
    {"missing_with_all", "The :attribute field must be missing when :values are present."},
    {"multiple_of", "The :attribute field must be a multiple of :value."},
    {"not_one_of", "The selected :attribute is invalid."},
    {"not_regex", "The :attribute field format is invalid."},
    {"numeric", "The :attribute field must be a number."},
    {"one_of", "The selected :attribute is invalid."},
    {"password_letters", "The :attribute field must contain at least one letter."},
    {"password_mixed_case", "The :attribute field must contain at least one uppercase and one lowercase letter."},
    {"password_numbers", "The :attribute field must contain at least one number."},
    {"password_symbols", "The :attribute field must contain at least one symbol."},
    {"present", "The :attribute field must be present."},
    {"present_if", "The :attribute field must be present when :other is :value."},
    {"present_unless", "The :attribute field must be present unless :other is :value."},
    {"present_with", "The :attribute field must be present when :values is present."},
    {"present_with_all", "The :attribute field must be present when :values are present."},
    {"prohibited", "The :attribute field is prohibited."},
    {"prohibited_if", "The :attribute field is prohibited when :other is :value."},
    {"prohibited_if_accepted", "The :attribute field is prohibited when :other is accepted."},
    {"prohibited_if_declined", "The :attribute field is prohibited when :other is declined."},
    {"prohibited_unless", "The :attribute field is prohibited unless :other is in :values."},
    {"prohibits", "The :attribute field prohibits :other from being present."},
    {"regex", "The :attribute field format is invalid."},
    {"required", "The :attribute field is required."},
    {"required_if", "The :attribute field is required when :other is :value."},
    {"required_if_accepted", "The :attribute field is required when :other is accepted."},
    {"required_if_declined", "The :attribute field is required when :other is declined."},
    {"required_keys", "The :attribute field must contain entries for: :values."},
    {"required_unless", "The :attribute field is required unless :other is in :values."},
    {"required_with", "The :attribute field is required when :values is present."},
    {"required_with_all", "The :attribute field is required when :values are present."},
    {"required_without", "The :attribute field is required when :values is not present."},
    {"required_without_all", "The :attribute field is required when none of :values are present."},
    {"same", "The :attribute field must match :other."},
    {"selected", "The selected :attribute is invalid."},
    {"starts_with", "The :attribute field must start with one of the following: :values."},
    {"string", "The :attribute field must be a string."},
    {"timezone", "The :attribute field must be a valid timezone."},
    {"today_or_after", "The :attribute field must be a date after or equal to today."},
    {"today_or_before", "The :attribute field must be a date before or equal to today."},
    {"ulid", "The :attribute field must be a valid ULID."},
    {"unique", "The :attribute has already been taken."},
    {"uppercase", "The :attribute field must be uppercase."},
    {"url", "The :attribute field must be a valid URL."},
    {"uuid", "The :attribute field must be a valid UUID."},
});

// Fails the build if an entry is added out of order, since lower_bound in default_message would
// otherwise miss keys silently.
static_assert(std::is_sorted(kMessages.begin(), kMessages.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

}  // namespace

// A key absent from the table, or a prefix of one such as "requir", gets kFallback rather than a
// neighbouring entry.
std::string_view default_message(std::string_view key) noexcept {
    auto it = std::lower_bound(kMessages.begin(), kMessages.end(), key,
                               [](const Entry& entry, std::string_view k) { return entry.first < k; });
    if (it == kMessages.end() || it->first != key) return kFallback;
    return it->second;
}

std::size_t message_count() noexcept { return kMessages.size(); }

namespace {

using Replacements = std::vector<std::pair<std::string_view, std::string>>;

// "0" and "12" count as indexes; "" and "1a" do not.
bool is_index(std::string_view segment) noexcept {
    return !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) { return str::ascii::is_digit(c); });
}

template <class Each>
void each_segment(std::string_view key, Each&& each) {
    while (true) {
        std::size_t dot = key.find('.');
        if (each(key.substr(0, dot))) return;
        if (dot == std::string_view::npos) return;
        key.remove_prefix(dot + 1);
    }
}

// The code point at `at` and the position after it; a broken sequence reads as one byte.
std::pair<UChar32, std::size_t> code_point_at(std::string_view text, std::size_t at) noexcept {
    auto length = static_cast<std::int32_t>(text.size());
    auto offset = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    // U8_NEXT advances offset and sets c negative for an ill-formed sequence, which callers test
    // as c < 0.
    U8_NEXT(text.data(), offset, length, c);
    return {c, static_cast<std::size_t>(offset)};
}

}  // namespace

// Set only for messages built from a table key; custom text gives nullopt.
std::optional<std::string_view> RuleMessage::key() const noexcept {
    if (const auto* key = std::get_if<std::string_view>(&text_)) return *key;
    return std::nullopt;
}

// Custom text: the override, else the custom text itself. Keyed and plain: the field's customised
// message, else the default, ignoring any override. Keyed otherwise: the override, then the field
// message but only for key "invalid", then the default.
std::string RuleMessage::render(std::string_view attribute, const Customisation* customisation,
                                const std::optional<std::string>& override_text) const {
    std::string_view chosen;
    const std::optional<std::string>* field_message = customisation != nullptr ? &customisation->message : nullptr;
    if (const auto* custom = std::get_if<std::string>(&text_)) {
        chosen = override_text ? std::string_view(*override_text) : std::string_view(*custom);
    } else {
        std::string_view key = std::get<std::string_view>(text_);
        if (plain_) {
            chosen = field_message != nullptr && *field_message ? std::string_view(**field_message) : default_message(key);
        } else if (override_text) {
            chosen = *override_text;
        } else if (key == "invalid" && field_message != nullptr && *field_message) {
            chosen = **field_message;
        } else {
            chosen = default_message(key);
        }
    }
    return render_text(chosen, attribute, customisation, parameters_);
}

std::string render_text(std::string_view template_text, std::string_view attribute, const Customisation* customisation,
                        const std::vector<std::pair<std::string_view, std::string>>& parameters) {
    // A customised label is used as given; otherwise it is derived from the attribute path.
    std::string label = customisation != nullptr && customisation->label ? *customisation->label : attribute_label(attribute);
    Replacements replacements;
    replacements.reserve(5 + parameters.size());
    std::string upper = str::case_::lower(label);
    {
        // Full upper-casing through ICU.
        std::u16string wide(label.size() * 2 + 4, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t length = 0;
        u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()), &length,
                      label.data(), static_cast<std::int32_t>(label.size()), &status);
        std::u16string raised(static_cast<std::size_t>(length) * 3 + 4, u'\0');
        std::int32_t raised_length = u_strToUpper(reinterpret_cast<UChar*>(raised.data()),
                                                  static_cast<std::int32_t>(raised.size()),
                                                  reinterpret_cast<const UChar*>(wide.data()), length, "", &status);
        upper.assign(static_cast<std::size_t>(raised_length) * 3 + 4, '\0');
        std::int32_t out = 0;
        u_strToUTF8(upper.data(), static_cast<std::int32_t>(upper.size()), &out,
                    reinterpret_cast<const UChar*>(raised.data()), raised_length, &status);
        // ICU calls skip their work once status holds a failure, so one error anywhere above
        // leaves the label uncased rather than partly converted.
        upper.resize(U_SUCCESS(status) ? static_cast<std::size_t>(out) : 0);
        if (U_FAILURE(status)) upper = label;
    }
    // For label "first name": :attribute is "first name", :Attribute "First name", :ATTRIBUTE
    // "FIRST NAME".
    replacements.emplace_back("attribute", label);
    replacements.emplace_back("Attribute", upper_first(label));
    replacements.emplace_back("ATTRIBUTE", std::move(upper));
    // Only the first segment that is numeric and fits 64 bits counts: "items.2.name" gives :index
    // 2 and :position 3. A digit run too large for from_chars is skipped and scanning goes on to
    // later segments.
    each_segment(attribute, [&](std::string_view segment) {
        if (!is_index(segment)) return false;
        std::uint64_t index = 0;
        auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
        if (error != std::errc()) return false;
        replacements.emplace_back("index", std::to_string(index));
        replacements.emplace_back("position", std::to_string(index + 1));
        return true;
    });
    // Parameters named like the built-in placeholders are dropped, so a rule can't replace the
    // label or index values.
    for (const auto& parameter : parameters) {
        if (!is_reserved_placeholder(parameter.first)) replacements.push_back(parameter);
    }
    return fill_placeholders(template_text, replacements);
}

// Each ':' starts a name that runs over the longest stretch of Unicode letters, digits and '_'. A
// found name is replaced by its first matching entry; an unknown name is copied back with its
// colon. ":attribute." stops at the dot, while ":attributes" reads as one name and stays as
// written. A lone ':' gives an empty name.
std::string fill_placeholders(std::string_view template_text,
                              const std::vector<std::pair<std::string_view, std::string>>& replacements) {
    std::string out;
    out.reserve(template_text.size() + 32);
    std::size_t at = 0;
    while (at < template_text.size()) {
        std::size_t colon = template_text.find(':', at);
        if (colon == std::string_view::npos) {
            out.append(template_text.substr(at));
            break;
        }
        out.append(template_text.substr(at, colon - at));
        std::size_t end = colon + 1;
        while (end < template_text.size()) {
            auto [c, next] = code_point_at(template_text, end);
            // A broken byte ends the name, just as punctuation does.
            if (c < 0 || !(u_isalpha(c) || u_isdigit(c) || c == '_')) break;
            end = next;
        }
        std::string_view name = template_text.substr(colon + 1, end - colon - 1);
        auto found = std::find_if(replacements.begin(), replacements.end(),
                                  [&](const auto& entry) { return entry.first == name; });
        if (found != replacements.end()) {
            out += found->second;
        } else {
            out.append(template_text.substr(colon, end - colon));
        }
        at = end;
    }
    return out;
}

// The callback's last result survives, so numeric says whether any segment is an index, since
// scanning stops at the first one. Paths with an index, like "items.0.name", are returned
// unchanged; others are snake-cased with underscores turned into spaces, so "first_name" gives
// "first name".
std::string attribute_label(std::string_view key) {
    bool numeric = false;
    each_segment(key, [&](std::string_view segment) { return numeric = is_index(segment); });
    if (numeric) return std::string(key);
    std::string label = str::case_::snake(key);
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

// Upper-cases only the first code point, e.g. "élan" gives "Élan"; text starting with an
// ill-formed byte is returned unchanged.
std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    auto [c, next] = code_point_at(text, 0);
    if (c < 0) return std::string(text);
    // One code point needs at most two UTF-16 units, full upper-case mappings are at most three
    // characters so eight units suffice, and 32 bytes holds those in UTF-8.
    UChar source[2];
    std::int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, c);
    UChar raised[8];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raised_length = u_strToUpper(raised, 8, source, source_length, "", &status);
    char bytes[32];
    std::int32_t length = 0;
    u_strToUTF8(bytes, sizeof bytes, &length, raised, raised_length, &status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(bytes, static_cast<std::size_t>(length));
    out.append(text.substr(next));
    return out;
}

// Must list exactly the names render_text adds itself, since parameters with these names are
// discarded there.
bool is_reserved_placeholder(std::string_view name) noexcept {
    return name == "attribute" || name == "Attribute" || name == "ATTRIBUTE" || name == "index" || name == "position";
}

// Finite values whose decimal exponent lies in -4..13 print in fixed form with 14 significant
// digits and trailing zeros removed; the rest print as mantissa, "E", exponent. Infinities give
// "INF" or "-INF".
std::string format_number(double value) {
    if (!std::isfinite(value)) return std::signbit(value) ? "-INF" : "INF";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t e = scientific.find('e');
    std::string mantissa(scientific.substr(0, e));
    // to_chars writes a signed exponent such as "e+20" or "e-07", and stoi reads both forms.
    int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    auto strip = [](std::string& text) {
        if (text.find('.') == std::string::npos) return;
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    };
    if (exponent >= -4 && exponent < 14) {
        char fixed[128];
        auto [fixed_end, fixed_error] =
            std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 13 - exponent);
        std::string text(fixed, static_cast<std::size_t>(fixed_end - fixed));
        strip(text);
        return text;
    }
    strip(mantissa);
    // The scientific form always carries a fraction: 1e20 gives "1.0E20", 1.5e-7 gives "1.5E-7".
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return mantissa + "E" + std::to_string(exponent);
}

// Null shows as "empty", lists and maps as "array", and a file as its name, or as empty text when
// as_file gives null.
std::string display_value(const decoded::Decoded& value) {
    using Kind = decoded::Decoded::Kind;
    switch (value.kind()) {
        case Kind::null: return "empty";
        case Kind::boolean: return *value.if_bool() ? "true" : "false";
        case Kind::number: {
            const json::Number& number = *value.if_number();
            // Whole numbers that fit in int64 print exactly; anything else goes through
            // format_number, and numbers with no double value fall back to their source text.
            if (auto whole = number.to_int64(); whole && number.is_integer()) return std::to_string(*whole);
            if (auto real = number.to_double()) return format_number(*real);
            return number.text();
        }
        case Kind::string: return *value.if_string();
        case Kind::file: return value.as_file() ? value.as_file()->name() : std::string();
        case Kind::list:
        case Kind::map: return "array";
    }
    return {};
}

}  // namespace halvern::validation::messages
