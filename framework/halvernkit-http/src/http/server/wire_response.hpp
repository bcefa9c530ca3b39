#pragma once

#include <halvern/http/response.hpp>

#include <string>
#include <string_view>

namespace halvern::http::server {

/// A response as the connection sends it: its head's bytes, then its body.
struct WireResponse {
    std::string head;
    std::string body;
};

/// Lays `response` out for the wire, as the connection sends every response: the status line
/// (the reason phrase that status has, none for one without a name), the header lines in order (a
/// repeated name joins the lines of its first appearance, values trimmed), then a `Date` unless the
/// response has one, the `Connection` that `keep_alive` asks for, and a `Content-Length` unless the
/// response gives its own (a status that has no body, 1xx, 204 and 304, gets none and sends none).
/// The connection frames each body by its length and says itself whether
/// it stays open, so the response's own "connection" and "transfer-encoding" lines are dropped. A
/// status of more than three digits, which a status line can't carry, is sent as 500. The body is
/// taken.
/// With `streamed`, the body follows the head as it is produced: no length is written and the
/// connection closes after it.
WireResponse wire_response(response::Response& response, unsigned version, bool keep_alive, std::string_view date,
                           bool streamed = false);

}  // namespace halvern::http::server
