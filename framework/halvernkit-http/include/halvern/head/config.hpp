#pragma once

#include <halvern/head/head.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace halvern::head::config {

/// The application's head settings, one per application, read-only after start-up.
struct HeadConfig {
    /// The site-wide head: fallback title and template, and every page's default elements.
    Head defaults;
    /// Merged into the head of every error page.
    Head errors;
    /// The Inertia prop the head is shared under.
    std::string inertia_prop = "head";
    /// Merged into the head of an error page of that status, after `errors`.
    std::map<std::uint16_t, Head> statuses;
};

}  // namespace halvern::head::config
