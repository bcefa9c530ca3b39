// Request heads as the kernel reads them: the input's lines are a target and header lines
// ("name: value"). The request id, the root URL from the forwarded and host headers, and the
// header map's lookups must hold for any bytes.

#include "check.hpp"

#include <halvern/http/headers.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/request_id.hpp>
#include <halvern/http/uri.hpp>

#include <string>

namespace http = halvern::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = halvern::fuzz::text_of(data, size);
    auto next_line = [&rest] {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return line;
    };
    auto target = http::uri::Uri::parse(next_line()).value_or(http::uri::Uri());
    http::headers::HeaderMap headers;
    while (!rest.empty()) {
        std::string_view line = next_line();
        auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
        headers.append(std::move(name), std::move(value));
    }

    for (const auto& entry : headers) {
        auto first = headers.get(entry.name);
        HALVERN_FUZZ_CHECK(first.has_value());
        HALVERN_FUZZ_CHECK(!headers.get_all(entry.name).empty());
        (void)http::headers::text(headers, entry.name);
        (void)http::request::is_valid_authority(entry.value);
    }

    http::request_id::RequestId id = http::request_id::incoming_or_new(headers);
    HALVERN_FUZZ_CHECK(http::request_id::is_acceptable(id.as_str()));

    // The scheme may be the target's own; the host is always one that reads as an authority.
    std::string root = http::request::root_url(headers, target);
    auto separator = root.find("://");
    HALVERN_FUZZ_CHECK(separator != std::string::npos && separator > 0);
    HALVERN_FUZZ_CHECK(http::request::is_valid_authority(std::string_view(root).substr(separator + 3)));

    http::headers::HeaderMap changed = headers;
    changed.set("Host", "example.com");
    HALVERN_FUZZ_CHECK(changed.get("host") == "example.com");
    HALVERN_FUZZ_CHECK(changed.remove("HOST") == 1);
    HALVERN_FUZZ_CHECK(!changed.contains("host"));
    return 0;
}
