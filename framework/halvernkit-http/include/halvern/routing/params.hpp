#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/request.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Typed route parameters: the decoder from captured parameters to a value, with its two kinds of
// failure (a declaration the route can't satisfy answers 500, a value that doesn't parse 404),
// and the `Params<T>` extractor.
namespace halvern::routing::params {

using Captured = std::vector<std::pair<std::string, std::string>>;

/// A decoding failure: `mismatch` for a shape the route can't supply (its message is shown),
/// otherwise a value that doesn't parse.
struct ParamsError {
    std::string message;
    bool mismatch = false;
};

template <class T>
struct FromParams;

template <class T>
concept Decodable = requires(const Captured& parameters) {
    { FromParams<T>::decode(parameters) } -> std::same_as<std::expected<T, ParamsError>>;
};

/// A 64-bit signed integer from exactly one decimal parameter: an optional sign, digits only.
template <>
struct FromParams<std::int64_t> {
    static std::expected<std::int64_t, ParamsError> decode(const Captured& parameters);
};
/// A text from exactly one parameter, unchanged.
template <>
struct FromParams<std::string> {
    static std::expected<std::string, ParamsError> decode(const Captured& parameters);
};
/// No value for no parameters; otherwise `T` of them.
template <Decodable T>
struct FromParams<std::optional<T>> {
    static std::expected<std::optional<T>, ParamsError> decode(const Captured& parameters) {
        if (parameters.empty()) return std::optional<T>();
        auto value = FromParams<T>::decode(parameters);
        if (!value) return std::unexpected(std::move(value).error());
        return std::optional<T>(std::move(*value));
    }
};


/// `T` decoded from `parameters`.
template <Decodable T>
[[nodiscard]] std::expected<T, ParamsError> from_params(const Captured& parameters) {
    return FromParams<T>::decode(parameters);
}

/// The error of a failed decoding: a mismatch is a 500 with `describe`'s text at `location`, a
/// value that doesn't parse a 404 without a message of its own.
[[nodiscard]] error::Error params_error(ParamsError failure, const std::function<std::string(const ParamsError&)>& describe,
                                        std::source_location location);

/// `T` decoded from `parameters`, or the framework error of its failure.
template <Decodable T>
[[nodiscard]] Result<T> parse(const Captured& parameters, const std::function<std::string(const ParamsError&)>& describe,
                              std::source_location location = std::source_location::current()) {
    auto value = from_params<T>(parameters);
    if (!value) return std::unexpected(params_error(std::move(value).error(), describe, location));
    return std::move(*value);
}

/// The current route's parameters of a request; a 500 when no route serves it.
[[nodiscard]] Result<const Captured*> current_parameters(const http::request::Request& request,
                                                          std::source_location location);

/// The route's parameters as `T`: a head extractor.
template <Decodable T>
class Params {
public:
    explicit Params(T value) : value_(std::move(value)) {}

    [[nodiscard]] const T& value() const& noexcept { return value_; }
    [[nodiscard]] T&& value() && noexcept { return std::move(value_); }
    [[nodiscard]] const T& operator*() const& noexcept { return value_; }

    static task::Task<Result<Params>> from_head(const http::request::Request& request) {
        co_return extract(request, std::source_location::current());
    }

private:
    static Result<Params> extract(const http::request::Request& request, std::source_location location) {
        auto parameters = current_parameters(request, location);
        if (!parameters) return std::unexpected(std::move(parameters).error());
        auto value = parse<T>(**parameters, describe, location);
        if (!value) return std::unexpected(std::move(value).error());
        return Params(std::move(*value));
    }
    static std::string describe(const ParamsError& failure) {
        return fmt::format("the route's parameters don't fit the handler's `Params`: {}", failure.message);
    }

    T value_;
};

}  // namespace halvern::routing::params
