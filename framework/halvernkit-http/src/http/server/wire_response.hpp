#pragma once

#include <halvern/http/response.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::server {

/// A response as the connection sends it: its head's bytes, then its body.
struct WireResponse {
    std::string head;
    std::string body;
};

/// Lays `response` out for the wire, byte for byte as Beast's serializer lays out the message the
/// connection built from it before: the status line, the header lines in order (a repeated name
/// joins the lines of its first appearance, values trimmed), then a `Date` unless the response
/// has one, the `Connection` that `keep_alive` asks for, and a `Content-Length` unless the
/// response frames its body itself. The response's own "connection" lines are dropped. Nothing,
/// and the response untouched, for what only Beast's message handles: a status of more than
/// three digits, a transfer coding, a header line too long for its fields. The body is taken.
std::optional<WireResponse> wire_response(response::Response& response, unsigned version, bool keep_alive,
                                          std::string_view date);

}  // namespace halvern::http::server
