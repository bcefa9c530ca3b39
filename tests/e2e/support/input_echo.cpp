// The journal's application with one extra global middleware for the end-to-end tests: POST
// /_test/input loads the body and answers with the request's input as JSON, and GET /_test/fail
// fails with a server error. It stands in for routes until the router exists.
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/upload.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>

namespace {

namespace pipeline = halvern::http::middleware::pipeline;

halvern::task::Task<halvern::Result<pipeline::Response>> echo_input(pipeline::Request request, pipeline::Next next) {
    if (request.method() == "GET" && request.path() == "/_test/fail") {
        co_return std::unexpected(halvern::error::Error::msg("the test route failed").context("serving the test route"));
    }
    if (request.method() != "POST" || request.path() != "/_test/input") {
        co_return co_await std::move(next).run(std::move(request));
    }
    auto loaded = co_await request.load_body();
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    halvern::json::Value input(halvern::validation::decoded::to_json_object(request.input_map()));
    auto response = pipeline::Response::with_body(200, "application/json", halvern::json::write(input));
    // Files have no JSON form: their count and sizes tell the test what arrived.
    std::string files;
    for (const auto& [name, value] : request.input_map()) {
        if (auto file = value.as_file()) files += fmt::format("{}{}={}", files.empty() ? "" : ",", name, file->size());
    }
    response.set_header("x-files", files.empty() ? "none" : files);
    co_return response;
}

}  // namespace

int main(int argc, char** argv) {
    auto builder = halvern::foundation::ApplicationBuilder::configure().with_registration(
        [](halvern::foundation::Components& components, const halvern::config::Config&) {
            components.health_path() = "/up";
            components.middleware().global.append_list(
                pipeline::MiddlewareList::from_fn<&echo_input>("journal_input_echo::echo_input"));
        });
    return halvern::foundation::main(std::move(builder), argc, argv);
}
