#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A page's title and how it is decorated.
namespace halvern::head {

/// A page title, decorated when resolved: by a title template, else with the application's name.
struct Plain {
    std::string text;
    friend bool operator==(const Plain&, const Plain&) = default;
};
/// A title used exactly as written.
struct Exact {
    std::string text;
    friend bool operator==(const Exact&, const Exact&) = default;
};
using Title = std::variant<Plain, Exact>;

/// A title template: a plain title T becomes `before` + T + `after`.
struct TitleTemplate {
    std::string before;
    std::string after;
    friend bool operator==(const TitleTemplate&, const TitleTemplate&) = default;
};

/// The final title: none gives the defaults' title text (of either kind) or else `app_name`; an
/// exact title its text; a plain one goes into `own_template`, else `default_template`, else
/// "{title} · {app_name}".
[[nodiscard]] std::string compose_title(const std::optional<Title>& title, const std::optional<TitleTemplate>& own_template,
                                        const std::optional<std::string>& default_title,
                                        const std::optional<TitleTemplate>& default_template,
                                        std::string_view app_name);

}  // namespace halvern::head
