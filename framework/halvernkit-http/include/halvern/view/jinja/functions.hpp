#pragma once

#include <halvern/view/engine.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include <halvern/http/html.hpp>

namespace halvern::view::jinja {

/// Registers the framework's globals, filters and functions, in their fixed order: `app_name`,
/// `app_url`, `mail_logo`, `mail_text`, `date`, `for_humans`, `compact_for_humans`, `escape`,
/// `e`, `js`, `vite`, `vite_react_refresh`, `csp_nonce`, `head`, `url`, `route`, `attributes`,
/// `vendor_asset`, `csrf_token`, `csrf_field`, `session`, `error`, `old`.
void register_entries(lang::Environment& environment, const engine::RenderRequest& request);

/// The `escape` filter: safe strings and attribute markup as they are, none as empty safe text,
/// undefined an error, anything else its display text escaped.
[[nodiscard]] lang::Expected<lang::Value> escape_filter(const lang::Value& value);

/// The `error` function: the first message of `field` in the default bag, or in `form`'s bag.
[[nodiscard]] lang::Expected<lang::Value> error(lang::State& state, lang::Args& args);

}  // namespace halvern::view::jinja

namespace halvern::view {

/// `JSON.parse(\`…\`)` of the value's JSON, escaped so it stays a string inside a script element
/// and an HTML attribute: the body of the `js` filter.
[[nodiscard]] jinja::lang::Expected<http::html::Html> js_json(const jinja::lang::Value& value);

}  // namespace halvern::view
