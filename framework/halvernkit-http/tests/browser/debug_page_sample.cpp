// Writes a debug page to standard output for the browser check beside it: a server error made on
// a line of this file, with a context text around it, for a request that matched a route. The
// page's source panel therefore quotes this file, which gives the highlighter real C++ to colour.
#include <halvern/errors/page/debug_page.hpp>
#include <halvern/routing/table.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

namespace table = halvern::routing::table;

/// A handler's failure as an application would report it.
halvern::error::Error load_post(int id) {
    // A comment, a string and a number, for the highlighter.
    const std::string reason = "the post " + std::to_string(id) + " is missing";
    return halvern::error::Error::msg(reason).context("loading the post");
}

}  // namespace

int main() {
    halvern::http::request::Request request("GET", *halvern::http::uri::Uri::parse("/posts/7"));
    request.headers().append("host", "journal.test");
    request.headers().append("accept", "text/html");
    request.headers().append("cookie", "session=hidden");
    auto route = std::make_shared<const table::RouteDescription>(
        table::RouteDescription{.target = "app::http::handlers::posts::show", .path = "/posts/{post}"});
    request.extensions().insert(table::CurrentRoute({{"post", "7"}}, route));
    const std::string page = halvern::errors::page::debug_page(load_post(7), 500, request);
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
