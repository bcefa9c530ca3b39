#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::http::request {
class Request;
}
namespace halvern::http::response {
class Response;
}

// The failure of a validation: messages by field key, in the order the fields failed, and the
// error bag they belong to. Its status is 422.
namespace halvern::validation::invalid_input {

class InvalidInput {
public:
    using Errors = std::vector<std::pair<std::string, std::vector<std::string>>>;

    InvalidInput() = default;
    explicit InvalidInput(Errors errors) noexcept : errors_(std::move(errors)) {}

    /// Appends `message` to the field's list, creating it last on first use.
    void add(std::string_view field, std::string message);
    [[nodiscard]] InvalidInput with(std::string_view field, std::string message) && {
        add(field, std::move(message));
        return std::move(*this);
    }
    [[nodiscard]] InvalidInput form(std::string bag) && {
        form_ = std::move(bag);
        return std::move(*this);
    }

    [[nodiscard]] const Errors& errors() const noexcept { return errors_; }
    [[nodiscard]] const std::optional<std::string>& form() const noexcept { return form_; }
    [[nodiscard]] bool is_empty() const noexcept { return errors_.empty(); }
    /// More than 999 fields have messages.
    [[nodiscard]] bool is_full() const noexcept { return errors_.size() > 999; }
    /// The bag of the redirect answer: its own, the request input's "_form" text, the bag recorded
    /// for the request, else "default".
    [[nodiscard]] std::string bag() const;
    /// The errors as a JSON object of field keys to arrays of messages.
    [[nodiscard]] json::Object errors_json() const;
    /// The first message, then " (and 1 more error)" or " (and N more errors)"; "The given data
    /// was invalid." without messages.
    [[nodiscard]] std::string text() const;

    /// The error carrying this value (status 422).
    [[nodiscard]] error::Error into_error(std::source_location location = std::source_location::current()) &&;

private:
    Errors errors_;
    std::optional<std::string> form_;
};

/// `InvalidInput { errors: {..}, form: .. }`.
void format_debug(std::string& out, const InvalidInput& error);

/// Records `name` as the current request's error bag; nothing outside a request.
void record_error_bag(std::string_view name);
[[nodiscard]] std::optional<std::string> current_error_bag();

/// The error-page answer to an `InvalidInput`: 422 JSON for clients that expect it; the redirect
/// back with the errors and old input flashed for a browser with a session; none otherwise.
[[nodiscard]] std::optional<http::response::Response> handle(const error::Error& error,
                                                             const http::request::Request& request,
                                                             std::uint16_t status);

/// The old input of a failed form: the loaded input without the top-level "password",
/// "password_confirmation" and "current_password", the hidden passwords and `dont_flash`.
[[nodiscard]] json::Object old_input(const http::request::Request& request, const std::vector<std::string>& dont_flash);

}  // namespace halvern::validation::invalid_input

template <>
struct fmt::formatter<halvern::validation::invalid_input::InvalidInput> : fmt::formatter<std::string_view> {
    auto format(const halvern::validation::invalid_input::InvalidInput& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
