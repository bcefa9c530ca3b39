// Templates of any bytes, parsed and rendered with a small fixed context and two templates to
// include, import and extend. A render may fail with a template error; it must not crash, hang
// or build more than the engine's bounds, and it gives way to its deadline as a request's would.

#include "check.hpp"

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/task/cut_off.hpp>
#include <halvern/view/jinja/lang/context.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace lang = halvern::view::jinja::lang;

namespace {

constexpr std::string_view kData =
    R"({"items":[1,2,3],"name":"World","user":{"name":"Ann","tags":["a","b"]},"html":"<b>x</b>","n":7,"f":2.5})";
constexpr auto kDeadline = std::chrono::milliseconds(250);
// What a render may write: the engine's own bound, with room for the last statement's text.
constexpr std::size_t kMostOutput = std::size_t{64} << 20;

std::shared_ptr<lang::Environment> fuzz_environment() {
    auto environment = std::make_shared<lang::Environment>();
    environment->set_loader([](std::string_view name) -> lang::Expected<std::string> {
        if (name == "base.html") return std::string("<t>{% block title %}Base{% endblock %}</t>{% block body %}{% endblock %}");
        if (name == "macros.html") return std::string("{% macro hello(who) %}Hello {{ who }}!{% endmacro %}{% set version = 2 %}");
        return lang::fail(lang::ErrorKind::template_not_found, "no template named `" + std::string(name) + "`");
    });
    return environment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<lang::Environment> environment = fuzz_environment();
    static const auto app = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{});
    static const lang::Value values = lang::Value::from_json(*halvern::json::parse(kData));
    lang::Context context;
    context.push_layer(values);
    std::string_view source = halvern::fuzz::text_of(data, size);
    halvern::context::Context::make(app).sync_scope([&] {
        halvern::task::set_deadline(halvern::task::CutOff::Clock::now() + kDeadline);
        lang::Expected<std::string> out = environment->render_source("fuzz.html", source, context);
        if (out) HALVERN_FUZZ_CHECK(out->size() <= kMostOutput);
    });
    return 0;
}
