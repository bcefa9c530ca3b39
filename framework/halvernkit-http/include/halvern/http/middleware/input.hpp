#pragma once

#include <halvern/http/input.hpp>
#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <memory>
#include <string>
#include <vector>

// The input middlewares of the global stack: they clean every string of the request's input,
// loaded already or later, through the request's transforms.
namespace halvern::http::middleware::input {

/// Input paths ("title", "post.title", "tags.0") a transform leaves alone; whole paths compare.
using Except = std::shared_ptr<const std::vector<std::string>>;

/// Removes Unicode white space and U+0000 from both ends of every string not in `except`.
[[nodiscard]] http::input::Transform trim_strings(Except except);
/// Turns every empty string not in `except` into null.
[[nodiscard]] http::input::Transform empty_strings_to_null(Except except);

/// Trims the input's strings.
class TrimStrings final : public middleware::detail::InlineMiddleware {
public:
    explicit TrimStrings(std::vector<std::string> except);
    /// Except "password", "password_confirmation" and "current_password".
    [[nodiscard]] static TrimStrings defaults();

    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;

private:
    http::input::Transform transform_;
};

/// Turns the input's empty strings into null.
class ConvertEmptyStringsToNull final : public middleware::detail::InlineMiddleware {
public:
    explicit ConvertEmptyStringsToNull(std::vector<std::string> except = {});

    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;

private:
    http::input::Transform transform_;
};

}  // namespace halvern::http::middleware::input
