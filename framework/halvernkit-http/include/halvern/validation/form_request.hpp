#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/task/task.hpp>
#include <halvern/validation/invalid_input.hpp>
#include <halvern/validation/rule_set.hpp>
#include <halvern/validation/typed.hpp>
#include <halvern/validation/validator.hpp>

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Form requests: a handler's input record that carries its own rule set and authorization.
namespace halvern::validation {

/// A form type: a record (`json_name`, `json_fields()`) with `static Rules rules()`. It may add
/// `static task::Task<Result<bool>> authorize(const Request&)` (default: everyone),
/// `void prepare()` (runs on the read value before its rules), `static task::Task<Result<Rules>>
/// rules_for(const T&, const Request&, Rules)` and `static std::string_view error_bag()`
/// (default "default"). A form that needs a signed-in user returns `auth::require_identity(request)`
/// (`<halvern/auth/registry.hpp>`) from its `authorize`: a guest gets 401, not 403.
template <class T>
concept FormRequest = json::Record<T> && std::default_initializable<T> && requires {
    { T::rules() } -> std::same_as<Rules>;
};

namespace detail {

/// The paths of the names the request's body gave twice.
std::span<const std::vector<std::string>> repeated_fields(const http::request::Request& request);
/// Appends `more` to the password key paths `paths`.
void add_paths(std::vector<std::vector<std::string>>& paths, std::vector<std::vector<std::string>> more);
/// The password key paths joined with ".", for the request's hidden names.
std::vector<std::string> dotted(const std::vector<std::vector<std::string>>& paths);
/// The password paths with the "_confirmation" companions of their groups.
std::vector<std::vector<std::string>> confirmation_paths(const decoded::DecodedMap& input,
                                                         const std::vector<std::vector<std::string>>& paths);
/// The failures of the reading merged into the run's, the conflicting body fields as "invalid",
/// then the `InvalidInput` when anything failed.
std::optional<error::Error> finish(Validator validator, const std::vector<typed::TypedFailure>& failures,
                                   bool failed_already, const http::request::Request& request,
                                   std::string_view error_bag);
error::Error unauthorized();
void record_bag(std::string_view name);

template <class T>
std::string_view error_bag_of() {
    if constexpr (requires { { T::error_bag() } -> std::convertible_to<std::string_view>; }) {
        return T::error_bag();
    } else {
        return "default";
    }
}

}  // namespace detail

namespace detail {

/// The steps of `validate_form`, adding the password key paths each step finds to `hidden`.
template <FormRequest T>
task::Task<Result<T>> checked_form(http::request::Request& request, Rules rules,
                                   std::vector<std::vector<std::string>>& hidden) {
    if constexpr (requires { { T::authorize(std::as_const(request)) } -> std::same_as<task::Task<Result<bool>>>; }) {
        auto allowed = co_await T::authorize(std::as_const(request));
        if (!allowed) co_return std::unexpected(std::move(allowed).error());
        if (!*allowed) co_return std::unexpected(detail::unauthorized());
    }
    typed::TypedReading<T> reading = typed::read_typed<T>(request.input_map(), repeated_fields(request));
    add_paths(hidden, detail::confirmation_paths(request.input_map(), reading.password_keys));
    if constexpr (requires(T& value) { value.prepare(); }) reading.value.prepare();
    if constexpr (requires { T::rules_for(std::as_const(reading.value), std::as_const(request), Rules{}); }) {
        if (reading.clean()) {
            auto chosen = co_await T::rules_for(std::as_const(reading.value), std::as_const(request), std::move(rules));
            if (!chosen) co_return std::unexpected(std::move(chosen).error());
            rules = std::move(*chosen);
            add_paths(hidden, rules.password_keys(request.input_map()));
        } else {
            auto second = co_await T::rules_for(std::as_const(reading.value), std::as_const(request), T::rules());
            if (second) add_paths(hidden, second->password_keys(request.input_map()));
        }
    }
    FieldValue record = typed::ToFieldValue<T>::of(reading.value);
    auto validator = co_await validate(rules, &record, request.input_map(), reading.key_flags, &request);
    if (!validator) co_return std::unexpected(std::move(validator).error());
    if (auto failed = detail::finish(std::move(*validator), reading.failures, !reading.clean(), request,
                                     detail::error_bag_of<T>())) {
        co_return std::unexpected(std::move(*failed));
    }
    detail::record_bag(detail::error_bag_of<T>());
    co_return std::move(reading.value);
}

}  // namespace detail

/// Reads, authorizes and validates a `T` from a loaded request: the value, or the 403 of a
/// refused form, the error of a failing rule or the `InvalidInput` of the failures. The password
/// fields of every rule set the form chooses are hidden from the old input, refused or not.
template <FormRequest T>
task::Task<Result<T>> validate_form(http::request::Request& request) {
    Rules rules = T::rules();
    std::vector<std::vector<std::string>> hidden = rules.password_keys(request.input_map());
    auto checking = detail::checked_form<T>(request, std::move(rules), hidden);
    Result<T> checked = co_await std::move(checking);
    request.hide_passwords(detail::dotted(hidden));
    co_return checked;
}

/// The handler argument of a validated form: loads the request, then `validate_form`.
template <FormRequest T>
class Valid {
public:
    explicit Valid(T value) : value_(std::move(value)) {}

    static task::Task<Result<Valid>> from_request(http::request::Request& request) {
        if (!request.is_loaded()) {
            auto loaded = co_await request.load_body();
            if (!loaded) co_return std::unexpected(std::move(loaded).error());
        }
        auto value = co_await validate_form<T>(request);
        if (!value) co_return std::unexpected(std::move(value).error());
        co_return Valid(std::move(*value));
    }

    [[nodiscard]] const T& operator*() const noexcept { return value_; }
    [[nodiscard]] T& operator*() noexcept { return value_; }
    [[nodiscard]] const T* operator->() const noexcept { return &value_; }
    [[nodiscard]] T into_inner() && { return std::move(value_); }

private:
    T value_;
};

}  // namespace halvern::validation
