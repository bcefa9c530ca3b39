#pragma once

#include <halvern/json/value.hpp>

#include <string>

namespace halvern::inertia::props::scroll {

/// The pagination state of one page of an infinitely scrolled list. The three pages are whatever
/// the list's builder put there (numbers, cursor texts, null); they are passed on as they are.
struct ScrollMetadata {
    std::string page_name;
    json::Value previous_page;
    json::Value next_page;
    json::Value current_page;

    friend bool operator==(const ScrollMetadata&, const ScrollMetadata&) = default;
};

/// The members "pageName", "previousPage", "nextPage" and "currentPage", in that order, appended
/// to `out`.
void append_members(json::Object& out, const ScrollMetadata& metadata);

}  // namespace halvern::inertia::props::scroll
