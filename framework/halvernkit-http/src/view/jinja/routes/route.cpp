#include <halvern/view/jinja/routes/route.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/url.hpp>
#include <halvern/url/route.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::routes {

namespace {

using lang::ErrorKind;
using lang::Value;

// A parameter's text: a string or number as it prints; a map by its `id`.
lang::Expected<std::string> parameter_text(const Value& value) {
    if (value.is_string() || value.kind() == lang::ValueKind::number || value.kind() == lang::ValueKind::map) {
        auto json_value = value.to_json();
        if (!json_value) return std::unexpected(json_value.error());
        auto text = routing::url::RouteParamValue::plain(*json_value);
        if (!text) return lang::fail(ErrorKind::invalid_operation, text.error());
        return std::move(*text);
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
    for (std::size_t i = 1; i < args.positional().size(); ++i) {
        auto text = parameter_text(args.positional()[i]);
        if (!text) return std::unexpected(text.error());
        params.positional(std::move(*text));
    }
    for (const lang::Kwarg& keyword : args.keywords()) {
        auto text = parameter_text(keyword.value);
        if (!text) return std::unexpected(text.error());
        params.named(std::string(keyword.name), std::move(*text));
        (void)args.keyword(keyword.name);
    }
    if (auto finished = args.finish(args.positional().size()); !finished) return std::unexpected(finished.error());
    try {
        context::Context context = context::Context::expect_current("route()");
        const auto& services = context.app().services_ptr();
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
