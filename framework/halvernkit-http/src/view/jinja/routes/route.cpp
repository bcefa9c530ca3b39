/*
 * Implements the template function `route(name, ...)`. The first positional argument names the
 * handler, and the later positionals and the keywords become URL parameters. The application's
 * route table builds the path, which is then joined to the current request's root URL. Failures,
 * including exceptions thrown by the context or the table, come back as template errors instead of
 * escaping.
 */
#include <halvern/view/jinja/routes/route.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/url.hpp>
#include <halvern/url/route.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::routes {

namespace {

using lang::ErrorKind;
using lang::Value;

// A parameter as the route table takes it: a string or number as its JSON value, a map whole, so
// that a placeholder naming a field (`{post:slug}`) can take that item and any other its `id`.
lang::Expected<json::Value> parameter_value(const Value& value) {
    // Other kinds, such as booleans, sequences or undefined, fail with the kind's name in the
    // message.
    if (value.is_string() || value.kind() == lang::ValueKind::number || value.kind() == lang::ValueKind::map) {
        auto json_value = value.to_json();
        if (!json_value) return std::unexpected(json_value.error());
        return std::move(*json_value);
    }
    return lang::fail(ErrorKind::invalid_operation,
                      fmt::format("a route parameter must be a string, a number or a map with an `id`, not {}",
                                  lang::kind_name(value.kind())));
}

}  // namespace

lang::Expected<Value> route(lang::State&, lang::Args& args) {
    auto name = args.string(0, "name");
    if (!name) return std::unexpected(name.error());
    routing::url::UrlParams params;
    // Index 0 is the name, so parameters start at 1. For example, `route("posts.show", post, 2)`
    // passes two positional values, in order.
    for (std::size_t i = 1; i < args.positional().size(); ++i) {
        auto value = parameter_value(args.positional()[i]);
        if (!value) return std::unexpected(value.error());
        params.positional_value(*value);
    }
    for (const lang::Kwarg& keyword : args.keywords()) {
        auto value = parameter_value(keyword.value);
        if (!value) return std::unexpected(value.error());
        params.named_value(std::string(keyword.name), *value);
        (void)args.keyword(keyword.name);
    }
    // Every positional argument has been consumed, so finish is given their full count.
    if (auto finished = args.finish(args.positional().size()); !finished) return std::unexpected(finished.error());
    // expect_current and the table may throw; the catch turns that into an invalid_operation error
    // carrying the exception's text.
    try {
        context::Context context = context::Context::expect_current("route()");
        const auto& services = context.app().services_ptr();
        // A missing container and a missing table both end in the same error below.
        auto table = services ? services->get<routing::table::RouteTable>() : nullptr;
        if (!table) return lang::fail(ErrorKind::invalid_operation, "the application has no route table");
        auto found = table->route_for_handler(*name, std::move(params), context.root_url());
        if (!found) return lang::fail(ErrorKind::invalid_operation, found.error().to_string());
        return Value::string(url::join_root(found->first, found->second));
    } catch (const std::exception& panic) {
        return lang::fail(ErrorKind::invalid_operation, panic.what());
    }
}

}  // namespace halvern::view::jinja::routes
