/*
 * Composes the final page title from a page's title and template, falling back to defaults and
 * then to the app name.
 */
#include <halvern/head/title.hpp>

namespace halvern::head {

std::string compose_title(const std::optional<Title>& title, const std::optional<TitleTemplate>& own_template,
                          const std::optional<std::string>& default_title,
                          const std::optional<TitleTemplate>& default_template, std::string_view app_name) {
    // With no title, the default title or else the app name is used as is, and no template is
    // applied.
    if (!title) return default_title ? *default_title : std::string(app_name);
    if (const auto* exact = std::get_if<Exact>(&*title)) return exact->text;
    const std::string& text = std::get<Plain>(*title).text;
    // A Plain title uses its own template if it has one, otherwise the default template. For
    // example, "Posts" with before "" and after " | Site" gives "Posts | Site". With no template
    // at all, the text is joined to the app name with a fixed separator.
    const std::optional<TitleTemplate>& chosen = own_template ? own_template : default_template;
    if (chosen) return chosen->before + text + chosen->after;
    return text + " \xC2\xB7 " + std::string(app_name);
}

}  // namespace halvern::head
