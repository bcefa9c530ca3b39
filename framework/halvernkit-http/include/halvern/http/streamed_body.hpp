#pragma once

#include <halvern/http/body.hpp>

#include <memory>

namespace halvern::http::response {

/// A response body produced while it is sent, in the response's extensions: the server writes
/// each chunk the stream gives as it comes, without a length, and closes the connection when the
/// stream ends (an empty chunk) or fails, or the client goes.
struct StreamedBody {
    std::shared_ptr<body::Stream> stream;
};

}  // namespace halvern::http::response
