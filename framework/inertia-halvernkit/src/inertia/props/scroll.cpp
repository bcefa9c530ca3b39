/*
 * Writes a scroll page's metadata into a JSON object under four fixed camel-case keys, replacing
 * any members already stored under those names.
 */
#include <halvern/inertia/props/scroll.hpp>

namespace halvern::inertia::props::scroll {

void append_members(json::Object& out, const ScrollMetadata& metadata) {
    out.insert_or_assign("pageName", metadata.page_name);
    out.insert_or_assign("previousPage", metadata.previous_page);
    out.insert_or_assign("nextPage", metadata.next_page);
    out.insert_or_assign("currentPage", metadata.current_page);
}

}  // namespace halvern::inertia::props::scroll
