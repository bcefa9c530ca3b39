/*
 * Decodes captured route parameters into handler argument types and maps decode failures to
 * errors. A wrong parameter count becomes a 500 with a description, and a value that doesn't parse
 * becomes a 404.
 */
#include <halvern/routing/params.hpp>

#include <halvern/routing/table.hpp>

#include <charconv>

namespace halvern::routing::params {

namespace {

// The error's true flag marks a count mismatch, which params_error turns into a 500.
std::optional<ParamsError> expect_one(const Captured& parameters) {
    if (parameters.size() == 1) return std::nullopt;
    return ParamsError{fmt::format("expected {} parameters, got {}", 1, parameters.size()), true};
}

}  // namespace

std::expected<std::int64_t, ParamsError> FromParams<std::int64_t>::decode(const Captured& parameters) {
    if (auto wrong = expect_one(parameters)) return std::unexpected(std::move(*wrong));
    std::string_view text = parameters.front().second;
    // from_chars takes a "-" but not a "+": the sign is read here, digits only after it.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty()) return std::unexpected(ParamsError{"cannot parse integer from empty string", false});
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range text such as "9223372036854775808" gets its own message, chosen by the sign.
    if (error == std::errc::result_out_of_range) {
        return std::unexpected(ParamsError{digits.starts_with('-') ? "number too small to fit in target type"
                                                                   : "number too large to fit in target type",
                                           false});
    }
    // The last test rejects "+-5", which the '+' strip would otherwise hand to from_chars as -5.
    // "12a" fails on end, and "+42" gives 42.
    if (error != std::errc() || end != digits.data() + digits.size() || (text.starts_with('+') && digits.starts_with('-'))) {
        return std::unexpected(ParamsError{"invalid digit found in string", false});
    }
    return value;
}

std::expected<std::string, ParamsError> FromParams<std::string>::decode(const Captured& parameters) {
    if (auto wrong = expect_one(parameters)) return std::unexpected(std::move(*wrong));
    return parameters.front().second;
}

error::Error params_error(ParamsError failure, const std::function<std::string(const ParamsError&)>& describe,
                          std::source_location location) {
    if (failure.mismatch) return error::Error::with_status(500, describe(failure), location);
    // A value that doesn't decode is reported as a plain 404, without the source location.
    return error::Error::from_status(404, location).without_location();
}

Result<const Captured*> current_parameters(const http::request::Request& request, std::source_location location) {
    const auto* route = request.extensions().get<table::CurrentRoute>();
    if (!route) {
        return std::unexpected(
            error::Error::with_status(500, std::string("`Params` can only be extracted for a route's handler"), location));
    }
    // The pointer refers into the request's CurrentRoute extension, so it stays valid only while
    // that extension does.
    return &route->parameters();
}

}  // namespace halvern::routing::params
