#pragma once

#include <halvern/head/config.hpp>
#include <halvern/head/state.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace halvern::head {

/// The effective head of a request: its title text and its elements in insertion order.
struct Resolved {
    std::string title;
    std::vector<Head::Entry> elements;
};

/// Resolves a request's head: the route's head, then what the request merged, then for an error
/// page the status head (status title, `errors`, `statuses`); the title decorated; the defaults'
/// elements first, a page element taking its default's place; the derived Open Graph and Twitter
/// elements last.
[[nodiscard]] Resolved resolve(const HeadState& state, const config::HeadConfig& config, std::string_view app_name);

/// Adds "og:title", "og:description", "twitter:title", "twitter:description" and the Twitter
/// image, each only when the page uses that family, a source has a value and its key is free.
void add_derived_elements(std::vector<Head::Entry>& elements, std::string_view title);

}  // namespace halvern::head
