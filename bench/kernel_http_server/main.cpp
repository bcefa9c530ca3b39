// Stands in for `journal serve` in bench/serve_up.sh while the executable has no `serve` command:
// the framework's serve loop, HTTP kernel and server with the health page at /up, a routed JSON
// handler at GET /json and every other path the router's 404, through the default global stack,
// on 127.0.0.1 and the given port (0 picks one).
// POST /upload loads its body (bench/serve_upload.sh) and answers with the number of files it
// held. Prints the serve loop's lines; SIGINT or SIGTERM stops it in stages.

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/foundation/console/serve.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/json/value.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
namespace foundation = halvern::foundation;
namespace pipeline = halvern::http::middleware::pipeline;

halvern::task::Task<halvern::Result<pipeline::Response>> upload(pipeline::Request request, pipeline::Next next) {
    if (request.method() != "POST" || request.path() != "/upload") co_return co_await std::move(next).run(std::move(request));
    auto loaded = co_await request.load_body();
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    std::size_t files = 0;
    for (const auto& [name, value] : request.input_map()) files += value.is_file() ? 1 : 0;
    co_return pipeline::Response::text(200, fmt::format("{} files", files));
}

halvern::task::Task<void> interrupted() {
    asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
    co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
}

halvern::task::Task<halvern::json::Value> hello() {
    halvern::json::Object object;
    object.insert_or_assign("message", halvern::json::Value("Hello, World!"));
    co_return halvern::json::Value(std::move(object));
}

pipeline::Service router() {
    halvern::routing::table::RouteGroup group;
    group.get("/json", HALVERN_HANDLER(hello));
    halvern::routing::table::BuildInput input;
    for (auto& route : group.routes()) input.routes.push_back(std::move(route));
    return (*halvern::routing::table::RouteTable::build(std::move(input)))->router();
}

void print(const char* kind, std::string_view text) {
    std::fprintf(stderr, "%s%.*s\n", kind, static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    std::signal(SIGPIPE, SIG_IGN);
    halvern::context::AppState::Parts parts{.config = std::make_shared<const halvern::config::Config>()};
    auto kernel = std::make_shared<const foundation::kernel::Kernel>(foundation::kernel::Kernel{
        .settings = {.health_path = "/up",
                     .endpoint = foundation::kernel::application_endpoint(
                         pipeline::MiddlewareGroups::defaults().global.append_list(
                             pipeline::MiddlewareList::from_fn<&upload>("kernel_http_server::upload")),
                         router())},
        .app = std::make_shared<halvern::context::AppState>(std::move(parts)),
    });
    foundation::console::ServeOutput output{
        .info = [](std::string_view text) { print("", text); },
        .warning = [](std::string_view text) { print("warning: ", text); },
    };
    halvern::task::Runtime runtime;
    auto result = runtime.block_on(foundation::console::serve(kernel, "127.0.0.1", port, std::move(output),
                                                              {.shutdown_signal = interrupted}));
    if (!result) {
        print("error: ", fmt::format("{:#}", result.error()));
        return 1;
    }
    return 0;
}
