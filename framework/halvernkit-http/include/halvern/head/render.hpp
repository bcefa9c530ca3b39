#pragma once

#include <halvern/error/error.hpp>
#include <halvern/head/resolve.hpp>
#include <halvern/head/schema.hpp>
#include <halvern/http/html.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Writing a page head as HTML tags. `halvern::head::render` is this namespace; the operation of
// that name is `render::html()`.
namespace halvern::head::render {

struct TitleTag {
    std::string text;
};
struct MetaTag {
    std::string_view attribute;  ///< "name" or "property"
    std::string value;
    std::string content;
    std::optional<std::string> media;
};
struct LinkTag {
    std::string rel;
    std::string href;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
};
struct ScriptTag {
    std::string json;
};

/// One tag to write and the key written as its `data-inertia` attribute.
struct Tag {
    std::string key;
    std::variant<TitleTag, MetaTag, LinkTag, ScriptTag> form;
};

/// Where the page is: the root URL for absolute links and, inside a request, the page's own
/// address and query for links to the current page.
struct Page {
    std::string root_url;
    struct Current {
        std::string address;
        std::string query;
    };
    std::optional<Current> current;
};

/// The tags in page order, and the schemas left out for their problems.
struct Rendered {
    std::vector<Tag> tags;
    std::vector<schema::SchemaProblem> problems;
};

/// The title tag (when the title isn't empty), then the elements' tags by ordering class.
[[nodiscard]] Rendered tags_of(const Resolved& resolved, const Page& page);

/// Appends one tag; with `with_keys` it carries `data-inertia` first.
void write_element(const Tag& tag, std::string& out, bool with_keys);
/// The same tag as a new text.
[[nodiscard]] std::string element_html(const Tag& tag, bool with_keys);

/// The value of ` data-inertia="…"` before the tag's first ">", or none.
[[nodiscard]] std::optional<std::string_view> tag_key(std::string_view tag);
/// Whether a written tag is a title tag: trimmed, longer than six characters, "<title" in any
/// case, then ">" or white space.
[[nodiscard]] bool is_title_tag(std::string_view tag);
/// The tags of `second` that `first` doesn't provide: none whose key `first` has, and no title
/// when `first` has one; in order.
[[nodiscard]] std::vector<std::string> merge_tags(std::span<const std::string> first, std::span<const std::string> second);

/// The current request's head as tags joined by "\n", without keys (`halvern::head::render()`).
/// Fails with the first schema problem in debug mode; logs each as a warning otherwise.
[[nodiscard]] Result<http::html::Html> html(std::source_location location = std::source_location::current());

}  // namespace halvern::head::render

namespace halvern::head {

/// The current request's head tags for the Inertia front end, each keyed by `data-inertia`.
[[nodiscard]] Result<std::vector<std::string>> render_current(
    std::source_location location = std::source_location::current());

}  // namespace halvern::head
