/*
 * Handler helpers: names read from text or from a source location, and to_response overloads that
 * turn each kind of handler result into a Response.
 */
#include <halvern/routing/handler.hpp>

#include <halvern/json/write.hpp>

namespace halvern::routing::handler {

// Drops spaces, tabs and newlines, then one leading "::", so " ::app::Show " becomes "app::Show".
std::string qualified_name(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') name += c;
    }
    if (std::string_view(name).starts_with("::")) name.erase(0, 2);
    return name;
}

// Cuts at "(" and keeps what follows the last space outside "<...>", so the example below becomes
// "app::routes::api::routes::{{closure}}".
std::string closure_name(const std::source_location& location) {
    // The compiler writes the enclosing function as "void app::routes::api::routes(RouteGroup&)":
    // the path is the word before the parameter list that isn't inside template brackets.
    std::string_view text = location.function_name();
    text = text.substr(0, text.find('('));
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') ++depth;
        if (text[i] == '>') --depth;
        if (text[i] == ' ' && depth == 0) start = i + 1;
    }
    std::string name(text.substr(start));
    return name + "::{{closure}}";
}

Response to_response(Response response) { return response; }

Response to_response(error::Error error) { return http::response::into_response(std::move(error)); }

Response to_response(const json::Value& value) {
    return Response::with_body(200, "application/json", json::write(value));
}

Response to_response(StatusCode status) { return Response(status.code); }

}  // namespace halvern::routing::handler
