#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Dispatch: which domain router and route serve a request.
namespace halvern::routing::dispatch {

/// The (name, value) pairs the chosen router's domain pattern captured from the request's host,
/// in pattern order; empty for the router without a domain. In the request's extensions.
struct DomainParams {
    std::vector<std::pair<std::string, std::string>> values;
};

/// The "Allow" value of `methods`: sorted by name, without duplicates, HEAD added beside GET,
/// joined with ", ".
[[nodiscard]] std::string allow_header(std::vector<std::string> methods);

}  // namespace halvern::routing::dispatch
