#pragma once

#include <halvern/validation/field_value.hpp>
#include <halvern/validation/messages.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The file rules: a field's uploads (one, or every one of a list or map) by detected content type,
// client-name extension and size.
namespace halvern::validation::files {

[[nodiscard]] std::optional<messages::RuleMessage> check_file(const FieldValue& value);
[[nodiscard]] std::optional<messages::RuleMessage> check_image(const FieldValue& value);
[[nodiscard]] std::optional<messages::RuleMessage> check_mimes(const FieldValue& value, std::span<const std::string> entries);
[[nodiscard]] std::optional<messages::RuleMessage> check_extensions(const FieldValue& value,
                                                                    std::span<const std::string> entries);
[[nodiscard]] std::optional<messages::RuleMessage> check_min_kilobytes(const FieldValue& value, std::uint64_t kilobytes);
[[nodiscard]] std::optional<messages::RuleMessage> check_max_kilobytes(const FieldValue& value, std::uint64_t kilobytes);

}  // namespace halvern::validation::files
