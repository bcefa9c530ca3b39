/*
 * Works out where a URL leads and how a redirect reshapes the request from hop to hop. target_of
 * parses an absolute URL into the connection key and the request-line parts. next_of decides
 * whether a response leads anywhere by resolving its location against the current hop's URL.
 * follow then rewrites the hop's method, body, headers and URL from the Next that next_of
 * returned.
 */
#include "http/client/redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace halvern::http::client::redirect {

std::optional<Target> target_of(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::nullopt;
    Target target;
    target.https = parsed->scheme() == "https";
    boost::urls::host_type type = parsed->host_type();
    target.host_is_ip = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6;
    target.host = type == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                       : std::string(parsed->encoded_host());
    bool default_port = !parsed->has_port() || parsed->port() == (target.https ? "443" : "80");
    target.port = parsed->has_port() ? std::string(parsed->port()) : (target.https ? "443" : "80");
    target.host_header = std::string(parsed->encoded_host_and_port());
    if (default_port) target.host_header = std::string(parsed->encoded_host());
    target.origin = fmt::format("{}://{}:{}", target.https ? "https" : "http", target.host, target.port);
    target.path_and_query = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target.path_and_query += "?" + std::string(parsed->encoded_query());
    return target;
}

namespace {

bool is_redirect(unsigned status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::optional<Next> next_of(const Hop& hop, const Target& target, unsigned status,
                            std::optional<std::string_view> location, std::size_t max_redirects) {
    // Codes such as 300 or 304 aren't followed; max_redirects is only tested for zero here.
    if (!is_redirect(status) || !location || max_redirects == 0) return std::nullopt;
    auto base = boost::urls::parse_absolute_uri(hop.url);
    auto reference = boost::urls::parse_uri_reference(*location);
    if (!base || !reference) return std::nullopt;
    boost::urls::url resolved;
    // A relative location resolves against the hop's URL: "../b" from /a/c gives /b.
    if (!boost::urls::resolve(*base, *reference, resolved)) return std::nullopt;
    std::string url(resolved.buffer());
    std::optional<Target> next_target = target_of(url);
    // A hop from https down to http isn't taken: the 3xx is the answer.
    if (!next_target || (target.https && !next_target->https)) return std::nullopt;
    return Next{std::move(url), std::move(*next_target)};
}

void follow(Hop& hop, const Target& target, unsigned status, Next next) {
    // A 303 turns anything but HEAD into GET; a 301 or 302 changes only a POST, so a PUT keeps its
    // method and body; a 307 or 308 never changes it.
    bool to_get = status == 303 ? hop.method != "HEAD" : (status == 301 || status == 302) && hop.method == "POST";
    if (to_get) {
        hop.method = "GET";
        hop.body.clear();
        hop.headers.remove("content-length");
        hop.headers.remove("content-type");
    }
    // The origin includes scheme and port, so http to https on the same host also counts as
    // another origin and drops credentials.
    if (next.target.origin != target.origin) {
        for (std::string_view name : {"authorization", "cookie", "proxy-authorization"}) hop.headers.remove(name);
    }
    hop.url = std::move(next.url);
}

}  // namespace halvern::http::client::redirect
