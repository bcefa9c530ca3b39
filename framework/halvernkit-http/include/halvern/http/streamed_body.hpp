#pragma once

#include <halvern/http/body.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace halvern::http::response {

/// A response body produced while it is sent, in the response's extensions. Without a length the
/// server writes each chunk the stream gives as it comes, without a length, and closes the
/// connection when the stream ends (an empty chunk) or fails, or the client goes. With one the
/// response carries that "content-length" and the connection stays open when the stream gives
/// exactly that many bytes; a stream that fails or ends short closes it.
struct StreamedBody {
    std::shared_ptr<body::Stream> stream;
    std::optional<std::uint64_t> length;
};

}  // namespace halvern::http::response
