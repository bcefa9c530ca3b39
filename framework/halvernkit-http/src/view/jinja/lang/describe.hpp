#pragma once

#include "ast.hpp"

#include <halvern/view/jinja/lang/error.hpp>

#include <string>
#include <string_view>

namespace halvern::view::jinja::lang::detail {

/// The name a simple expression reads, for messages ("user.name"); empty for other expressions.
std::string describe_expr(const Expr& expr);

/// The undefined-value error for `expr`, naming it when it is a name or an attribute chain.
std::unexpected<Error> undefined_error(const Expr& expr, std::string_view what);

}  // namespace halvern::view::jinja::lang::detail
