#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Composing a page's title and metadata from the page's head and the application's head defaults.
// SEAM(head): the route's head, the page's own head and, for an error page, `error_head` of its
// status are merged (in that order, with the view layer's `Head::merge`) before these two steps.
namespace halvern::head {

/// A title used exactly as written.
struct PlainTitle {
    std::string text;
};
/// A page title, combined with a title template or the application's name.
struct PageTitle {
    std::string text;
};
/// Not set, plain, or a page title.
using Title = std::variant<std::monostate, PlainTitle, PageTitle>;

/// A title template: the text before its placeholder and the text after it.
struct TitleTemplate {
    std::string before;
    std::string after;
};

/// The final title: unset gives `default_title` or else `app_name`; plain its text; a page title
/// goes into `own_template`, else `default_template`, else "{title} · {app_name}".
[[nodiscard]] std::string compose_title(const Title& title, const std::optional<TitleTemplate>& own_template,
                                        const std::optional<std::string>& default_title,
                                        const std::optional<TitleTemplate>& default_template,
                                        std::string_view app_name);

/// One metadata entry: its key and value.
using Meta = std::pair<std::string, std::string>;

/// The defaults' entries whose keys the page doesn't set, in their order, then the page's own.
[[nodiscard]] std::vector<Meta> merge_metadata(const std::vector<Meta>& defaults, const std::vector<Meta>& page);

}  // namespace halvern::head
