#pragma once

#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/pipeline.hpp>

#include <optional>
#include <string>

// Letting HTML forms, which send only GET and POST, ask for PUT, PATCH or DELETE.
namespace halvern::http::middleware::spoofing {

/// The method a POST request asks for: the "x-http-method-override" header when it is visible
/// text (deciding alone), else the "_method" field of an unread multipart body, else, once a form
/// body within its limit is loaded, the "_method" input string, else the first "_method" of the
/// query. Counts only when it is PUT, PATCH or DELETE in any case; none otherwise. Fails with the
/// body loader's error (413 over the limit, 400 for a body that doesn't decode). Suspends.
[[nodiscard]] task::Task<Result<std::optional<std::string>>> spoofed_method(pipeline::Request& request);

/// Replaces the method of a POST request by `spoofed_method`'s answer, when there is one. Other
/// requests pass inline; a POST waits for `handle`, which may have to read the body.
class SpoofMethods final : public middleware::detail::InlineMiddleware {
public:
    [[nodiscard]] middleware::detail::Verdict before(pipeline::Request& request) const override;
    task::Task<Result<pipeline::Response>> handle(pipeline::Request request, pipeline::Next next) const override;
};

}  // namespace halvern::http::middleware::spoofing
