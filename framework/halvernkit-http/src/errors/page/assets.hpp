#pragma once

#include <string_view>

// The debug page's compiled assets, built from resources/debug-page by the front-end build and
// compiled into the executable from a generated source, so the page needs no other request.
namespace halvern::errors::page::assets {

/// The utility stylesheet: exactly the utility classes of the page's markup, light and dark.
[[nodiscard]] std::string_view utility_stylesheet() noexcept;

/// The classic script that highlights the page's C++ excerpts: the highlighter's core, its
/// JavaScript regular-expression engine, its C++ grammar, its light and dark themes and the page's
/// routine. It holds no "</script" and no "<script", so it can be written inside a script element.
[[nodiscard]] std::string_view highlighter_script() noexcept;

}  // namespace halvern::errors::page::assets
