#pragma once

#include "ast.hpp"

#include <halvern/view/jinja/lang/error.hpp>

#include <memory>
#include <string>

namespace halvern::view::jinja::lang::detail {

/// Parses `source` into a template called `name`. Syntax errors name the template and the line.
[[nodiscard]] Expected<std::shared_ptr<Template>> parse(std::string name, std::string source);

}  // namespace halvern::view::jinja::lang::detail
