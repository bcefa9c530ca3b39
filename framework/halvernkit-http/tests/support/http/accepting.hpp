#pragma once

#include <halvern/http/request.hpp>

#include <string>
#include <string_view>

namespace halvern::testing_http {

/// A request that accepts the given media types.
inline http::request::Request accepting(std::string_view accept) {
    http::request::Request request;
    request.headers().append("accept", std::string(accept));
    return request;
}

}  // namespace halvern::testing_http
