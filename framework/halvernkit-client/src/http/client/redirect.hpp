#pragma once

#include <halvern/http/client/headers.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How a send follows redirects: where a URL leads, which 3xx the client follows, and what the
// request keeps on the next hop. No sockets here; network.cpp does the I/O.
namespace halvern::http::client::redirect {

/// Where a request goes: a pool key and what connecting needs.
struct Target {
    bool https = false;
    std::string host;  // as the URL writes it (IPv6 without brackets)
    std::string port;
    std::string origin;  // scheme://host:port, for redirect checks
    std::string path_and_query;
    std::string host_header;
    bool host_is_ip = false;
};

/// The target of an absolute URL, or none when it isn't one.
[[nodiscard]] std::optional<Target> target_of(std::string_view url);

/// The state of one send across its redirects.
struct Hop {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
};

/// Where a followed redirect leads.
struct Next {
    std::string url;
    Target target;
};

/// Where the response to `hop` (sent to `target`) leads when the client follows it: a 301, 302,
/// 303, 307 or 308 with a `location` that resolves against the hop's URL, unless following is off
/// (`max_redirects` zero) or it goes from https down to http. None: the response is the answer.
[[nodiscard]] std::optional<Next> next_of(const Hop& hop, const Target& target, unsigned status,
                                          std::optional<std::string_view> location, std::size_t max_redirects);

/// Moves `hop` on to `next`: a 303 (but for HEAD), and a 301 or 302 after a POST, go on as a GET
/// without the body; a hop to another origin drops the credentials' headers.
void follow(Hop& hop, const Target& target, unsigned status, Next next);

}  // namespace halvern::http::client::redirect
