#include <halvern/inertia/middleware.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/head/config.hpp>
#include <halvern/head/render.hpp>
#include <halvern/head/text.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/middleware/cache.hpp>
#include <halvern/inertia/page.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/inertia/ssr.hpp>
#include <halvern/panic.hpp>
#include <halvern/view/view.hpp>
#include <vite/vite.hpp>

#include <fmt/format.h>

#include <array>
#include <functional>
#include <utility>

namespace halvern::inertia {

using http::request::Request;
using http::response::Response;
using props::prop::PropError;

namespace {

// What one run shares with the service it hands the layer: the application's props (taken once),
// the error component, the rest of the pipeline (run once) and the two values the handler's answer
// brings back, each kept the first time.
struct RunState {
    props::Props shared;
    std::optional<std::string> error_component;
    std::optional<http::middleware::pipeline::Next> next;
    std::shared_ptr<const Request> failed_request;
    std::optional<http::flash::Flash> flash;
};

std::string head_prop_name(const context::Context& context) {
    if (const auto* head = context.app().find_builtin<head::config::HeadConfig>()) return head->inertia_prop;
    return head::config::HeadConfig{}.inertia_prop;
}

// Whether a prop of `name` would land on the head shared as `head_prop`: the name itself or a
// dotted name beneath it.
bool lands_on(std::string_view name, std::string_view head_prop) {
    return name.starts_with(head_prop) && (name.size() == head_prop.size() || name[head_prop.size()] == '.');
}

task::Task<Response> handler_service(std::shared_ptr<RunState> state, Request request) {
    const inertia::Inertia* found = request.extensions().get<inertia::Inertia>();
    if (found == nullptr) panic("InertiaLayer installs Inertia before calling its handler");
    inertia::Inertia handle = *found;
    if (std::optional<context::Context> context = context::Context::try_current()) {
        set_current(*context, handle);
        handle.set_props_callback(head_prop_callback(head_prop_name(*context), false));
    }
    for (props::Props::Entry& entry : state->shared.take_entries()) handle.share(std::move(entry.name), std::move(entry.prop));
    if (state->error_component) {
        using Render = std::function<Response(std::uint16_t, std::string_view)>;
        request.extensions().insert(halvern::errors::ErrorPages{
            std::make_shared<const Render>(ErrorPageRenderer(handle, *state->error_component))});
    }

    auto running = std::move(*state->next).run(std::move(request));
    Response answer = co_await std::move(running);
    // Kept away from the layer, which may replace the answer; the flash goes back on the final one.
    if (auto record = answer.extensions().remove<halvern::errors::boundary::RenderRequest>(); record && !state->failed_request) {
        state->failed_request = std::move(record->head);
    }
    if (auto flash = answer.extensions().remove<http::flash::Flash>(); flash && !state->flash) {
        state->flash = std::move(*flash);
    }
    co_return answer;
}

// The validator's marker for a read (GET or HEAD): the request's If-None-Match entries, empty
// when it sent none, so that the answer still gets its tag. Other methods are never validated.
std::optional<http::middleware::cache::Validate> validation_marker(const Request& request) {
    if (request.method() != "GET" && request.method() != "HEAD") return std::nullopt;
    std::string entries;
    for (std::string_view value : request.headers().get_all("if-none-match")) {
        if (!entries.empty()) entries += ", ";
        entries += value;
    }
    return http::middleware::cache::Validate{std::move(entries)};
}

bool holds_pending_page(const http::extensions::Extensions& extensions) noexcept {
    return extensions.get<layer::PendingRender>() != nullptr;
}

}  // namespace

void RenderErrorSlot::store(error::Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::optional<error::Error> RenderErrorSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, std::nullopt);
}

void detail::install_pending_check() noexcept { halvern::errors::boundary::install_pending_check(&holds_pending_page); }

config::InertiaConfig request_config(const InertiaMiddlewarePtr& middleware, std::shared_ptr<RenderErrorSlot> slot,
                                     const Request& request) {
    std::shared_ptr<const halvern::config::Config> app = request.config();
    config::InertiaConfig config = config::InertiaConfig().root_template(
        [middleware, slot = std::move(slot)](const response::RootContext& context) {
            return root_template(*middleware, *slot, context);
        });
    if (std::optional<std::string> fixed = middleware->version()) {
        config = std::move(config).version(std::move(*fixed));
    } else if (app) {
        config = std::move(config).version_with([app] {
            return vite::Vite::make(app->public_path("")).with_debug(app->app.debug).manifest_version().value_or("");
        });
    }
    if (app && app->inertia.ssr) {
        auto gateway = ssr::SsrGateway()
                           .hot_file(app->public_path("hot").string())
                           .bundle((app->app.base_path / "bootstrap/ssr/app.js").string())
                           .fresh(app->app.debug);
        config = std::move(config).ssr(std::make_shared<const ssr::SsrGateway>(std::move(gateway)));
    }
    return config;
}

task::Task<Result<Response>> run_middleware(InertiaMiddlewarePtr middleware, Request request,
                                            http::middleware::pipeline::Next next) {
    auto slot = std::make_shared<RenderErrorSlot>();
    auto config = std::make_shared<const config::InertiaConfig>(
        middleware->configure(request_config(middleware, slot, request)));
    layer::InertiaLayer layer(std::move(config), &session_source);
    std::optional<http::middleware::cache::Validate> validate = validation_marker(request);

    auto sharing = middleware->share(request);
    Result<props::Props> shared = co_await std::move(sharing);
    if (!shared) co_return std::unexpected(std::move(shared).error());

    auto state = std::make_shared<RunState>();
    state->shared = std::move(*shared);
    state->error_component = middleware->error_component();
    state->next.emplace(std::move(next));
    std::optional<halvern::session::Session> web_session;
    if (const auto* found = request.extensions().get<halvern::session::Session>()) web_session = *found;

    layer::Inner inner = [state](Request inner_request) { return handler_service(state, std::move(inner_request)); };
    layer::FailureResponder on_failure = [middleware, state](PropError error) {
        return failure_response(middleware, state->failed_request, error.source());
    };
    auto handling = layer::InertiaLayer::handle(std::move(layer), std::move(request), std::move(inner),
                                                std::move(on_failure));
    Response answer = co_await std::move(handling);
    if (validate) answer.extensions().insert(std::move(*validate));

    if (std::optional<context::Context> context = context::Context::try_current()) set_current(*context, std::nullopt);
    // The root view failed: the document is empty, and its error is the answer.
    if (std::optional<error::Error> failure = slot->take()) co_return std::unexpected(std::move(*failure));
    // A version conflict makes the front end reload the whole page: the flash meant for this
    // request is kept for that reload.
    if (answer.status() == 409 && answer.headers().get("x-inertia-version") && web_session) web_session->reflash();
    if (state->flash) answer.extensions().insert(std::move(*state->flash));
    co_return http::middleware::cache::run(std::move(answer));
}

inertia::PropsCallback head_prop_callback(std::string prop_name, bool failure_page) {
    return [prop_name = std::move(prop_name), failure_page](props::Props& shared,
                                                            props::Props& page) -> props::resolver::Resolution<> {
        const std::array<std::pair<std::string_view, props::Props*>, 2> kinds{{{"shared", &shared}, {"page", &page}}};
        for (const auto& [kind, props] : kinds) {
            std::vector<std::string> clashing;
            for (const props::Props::Entry& entry : *props) {
                if (!lands_on(entry.name, prop_name)) continue;
                if (!failure_page) {
                    return std::unexpected(PropError::message(fmt::format(
                        "the {} prop `{}` would replace the head that Halvern shares as the Inertia prop `{}`: rename "
                        "it, or give the head another prop name with `HeadConfig::inertia_prop`",
                        kind, entry.name, prop_name)));
                }
                if (entry.name != prop_name) clashing.push_back(entry.name);
            }
            // On a failure page the head wins; what would land beneath it goes.
            for (const std::string& name : clashing) props->remove(name);
        }
        props::Prop head = props::Prop::callback([]() -> task::Task<props::prop::CallbackOutput> {
            auto rendering = head_prop_value();
            Result<std::vector<std::string>> tags = co_await std::move(rendering);
            if (!tags) co_return std::unexpected(PropError(std::move(tags).error()));
            json::Array lines;
            lines.reserve(tags->size());
            for (std::string& tag : *tags) lines.emplace_back(std::move(tag));
            co_return props::prop::Produced{std::nullopt, json::Value(std::move(lines))};
        });
        if (failure_page) head = std::move(head).rescue();
        shared.insert(prop_name, std::move(head));
        return {};
    };
}

task::Task<Result<std::vector<std::string>>> head_prop_value() {
    if (!context::Context::try_current()) co_return std::vector<std::string>{};
    co_return head::render_current();
}

task::Task<std::optional<json::Value>> FrameworkSessionAccess::get(std::string key) {
    co_return session_.get_value(key);
}

task::Task<void> FrameworkSessionAccess::put(std::string key, json::Value value) {
    session_.put_value(key, std::move(value));
    co_return;
}

task::Task<void> FrameworkSessionAccess::forget(std::string key) {
    session_.forget(key);
    co_return;
}

task::Task<std::optional<json::Value>> FrameworkSessionAccess::pull(std::string key) {
    std::optional<json::Value> value = session_.get_value(key);
    if (value) session_.forget(key);
    if (key != "inertia.errors") co_return value;
    // The bags the framework's validation flashed; a value of another shape isn't ours to take.
    std::optional<errors::ErrorBags> flashed;
    if (std::optional<json::Value> framework = session_.get_value("errors")) {
        flashed = errors::ErrorBags::from_value(*framework);
        if (flashed) session_.forget("errors");
    }
    if (!flashed || flashed->bags.empty()) co_return value;
    errors::ErrorBags bags = errors::ErrorBags::read_or_empty(value);
    for (const auto& [name, bag] : flashed->bags) bags.merge_bag(name, bag);
    co_return bags.to_json();
}

session::SessionAccessPtr session_source(const Request& request) {
    if (const auto* access = request.extensions().get<session::SessionAccessPtr>()) return *access;
    if (const auto* found = request.extensions().get<halvern::session::Session>()) {
        return std::make_shared<FrameworkSessionAccess>(*found);
    }
    return nullptr;
}

Result<std::string> root_head(const response::RootContext& context) {
    if (!context::Context::try_current()) {
        std::string joined;
        for (const std::string& line : context.head) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        return joined;
    }
    Result<std::vector<std::string>> tags = head::render_current();
    if (!tags) return std::unexpected(std::move(tags).error());
    return head::merge_ssr_head(*tags, context.head);
}

Result<http::html::Html> render_root_view(const InertiaMiddleware& middleware, const response::RootContext& context,
                                          std::string head) {
    view::ViewData data = view::ViewData::make();
    for (const json::Member& member : context.view_data) data.map().insert_or_assign(member.key, member.value);
    data.map().insert_or_assign("page", page::to_value(context.page));
    return view::View::make(middleware.root_view(), std::move(data))
        .with_html("inertia", http::html::Html::from_str(context.body))
        .with_html("inertia_head", http::html::Html::from_string(std::move(head)))
        .render();
}

std::string root_template(const InertiaMiddleware& middleware, RenderErrorSlot& slot,
                          const response::RootContext& context) {
    Result<std::string> head = root_head(context);
    Result<http::html::Html> document =
        head ? render_root_view(middleware, context, std::move(*head)) : std::unexpected(std::move(head).error());
    if (document) return std::move(*document).into_string();
    // The page took its flash and error bags out of the session; the answer is now an error page,
    // so they go back as pending data for the commit to store again.
    if (context.inertia != nullptr && context.session_data != nullptr) {
        context.inertia->restore_session_data(*context.session_data, std::nullopt);
    }
    slot.store(std::move(document).error());
    return {};
}

ErrorPageRenderer::ErrorPageRenderer(inertia::Inertia handle, std::string component)
    : handle_(std::move(handle)), component_(std::move(component)) {}

Response ErrorPageRenderer::operator()(std::uint16_t status, std::string_view message) const {
    json::Object error;
    error.insert_or_assign("status", json::Value(static_cast<std::uint64_t>(status)));
    error.insert_or_assign("message", json::Value(message));
    props::Props props;
    props.insert("error", json::Value(std::move(error)));
    Response answer = layer::into_response(handle_.render(component_, std::move(props)));
    answer.set_status(status);
    return answer;
}

task::Task<Response> failure_response(InertiaMiddlewarePtr middleware, std::shared_ptr<const Request> record,
                                      error::Error error) {
    std::optional<context::Context> context = context::Context::try_current();
    if (!context || !record) co_return http::response::into_response(std::move(error));
    Request rebuilt = record->copy_head();
    const inertia::Inertia* found = rebuilt.extensions().get<inertia::Inertia>();
    if (middleware->error_component() && found != nullptr) {
        inertia::Inertia handle = *found;
        auto sharing = middleware->share(rebuilt);
        Result<props::Props> shared = co_await std::move(sharing);
        if (!shared) {
            halvern::errors::report::report(std::move(shared).error());
        } else {
            for (props::Props::Entry& entry : shared->take_entries()) {
                handle.share(std::move(entry.name), std::move(entry.prop).rescue());
            }
        }
        handle.set_props_callback(head_prop_callback(head_prop_name(*context), true));
    }
    co_return halvern::errors::boundary::current_handler().render(error, rebuilt);
}

}  // namespace halvern::inertia
