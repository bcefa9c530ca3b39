#pragma once

#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

namespace halvern::view::jinja::routes {

/// The `route` template function: the absolute URL of the route whose handler is named by the
/// first argument, filled with the positional and keyword parameters (strings, numbers, or maps:
/// a placeholder naming a field, such as `{post:slug}`, takes that item, any other the `id`), on
/// the current request's root URL.
[[nodiscard]] lang::Expected<lang::Value> route(lang::State& state, lang::Args& args);

}  // namespace halvern::view::jinja::routes
