#include <halvern/validation/messages.hpp>

#include <algorithm>
#include <array>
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

static_assert(std::is_sorted(kMessages.begin(), kMessages.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

}  // namespace

std::string_view default_message(std::string_view key) noexcept {
    auto it = std::lower_bound(kMessages.begin(), kMessages.end(), key,
                               [](const Entry& entry, std::string_view k) { return entry.first < k; });
    if (it == kMessages.end() || it->first != key) return kFallback;
    return it->second;
}

std::size_t message_count() noexcept { return kMessages.size(); }

}  // namespace halvern::validation::messages
