/*
 * Connects Inertia rendering to the framework. For each request it builds an InertiaConfig whose
 * root template renders the middleware's root view with the head; it also sets a version, plus an
 * SSR gateway when enabled. It shares the document head as an Inertia prop and guards it against
 * props that would land on it. It adapts the framework session to Inertia's session access,
 * merging validation bags flashed by the framework into inertia.errors. It also renders Inertia
 * error pages and failure responses. Because the root template returns a plain string, a failure
 * in it is stored in a RenderErrorSlot for take() to hand over later.
 */
#include "inertia/glue.hpp"

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/head/config.hpp>
#include <halvern/head/render.hpp>
#include <halvern/head/text.hpp>
#include <halvern/inertia/layer.hpp>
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

std::string head_prop_name(const context::Context& context) {
    // When the app registered no HeadConfig, the prop name of a default-constructed HeadConfig is
    // used.
    if (const auto* head = context.app().find_builtin<head::config::HeadConfig>()) return head->inertia_prop;
    return head::config::HeadConfig{}.inertia_prop;
}

namespace {

// Whether a prop of `name` would land on the head shared as `head_prop`: the name itself or a
// dotted name beneath it.
bool lands_on(std::string_view name, std::string_view head_prop) {
    // With a head_prop of "head", both "head" and "head.title" land on it. "header" does not,
    // because the character after the prefix is 'r', not '.'.
    return name.starts_with(head_prop) && (name.size() == head_prop.size() || name[head_prop.size()] == '.');
}

}  // namespace

void RenderErrorSlot::store(error::Error error) {
    // store and take lock the same mutex. take empties the slot, so each stored error is handed
    // out once.
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::optional<error::Error> RenderErrorSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, std::nullopt);
}

config::InertiaConfig request_config(const InertiaMiddlewarePtr& middleware, std::shared_ptr<RenderErrorSlot> slot,
                                     const Request& request) {
    std::shared_ptr<const halvern::config::Config> app = request.config();
    config::InertiaConfig config = config::InertiaConfig().root_template(
        [middleware, slot = std::move(slot)](const response::RootContext& context) {
            return root_template(*middleware, *slot, context);
        });
    // A fixed version from the middleware wins. Otherwise, with an app config, the version is
    // computed on demand from the Vite manifest under the public path, and is empty when there is
    // no manifest version. With neither, no version is set.
    if (std::optional<std::string> fixed = middleware->version()) {
        config = std::move(config).version(std::move(*fixed));
    } else if (app) {
        config = std::move(config).version_with([app] {
            return vite::Vite::make(app->public_path("")).with_debug(app->app.debug).manifest_version().value_or("");
        });
    }
    // With SSR on, the gateway looks for the hot file under the public path and the bundle at
    // bootstrap/ssr/app.js. Its fresh flag follows the debug setting.
    if (app && app->inertia.ssr) {
        auto gateway = ssr::SsrGateway()
                           .hot_file(app->public_path("hot").string())
                           .bundle((app->app.base_path / "bootstrap/ssr/app.js").string())
                           .fresh(app->app.debug);
        config = std::move(config).ssr(std::make_shared<const ssr::SsrGateway>(std::move(gateway)));
    }
    return config;
}

inertia::PropsCallback head_prop_callback(std::string prop_name, bool failure_page) {
    return [prop_name = std::move(prop_name), failure_page](props::Props& shared,
                                                            props::Props& page) -> props::resolver::Resolution<> {
        // Shared props are examined first, then page props. Outside a failure page, the first prop
        // that lands on the head fails the whole resolution and names its kind.
        const std::array<std::pair<std::string_view, props::Props*>, 2> kinds{{{"shared", &shared}, {"page", &page}}};
        for (const auto& [kind, props] : kinds) {
            // Clashing names are collected and removed after the scan, so the props aren't changed
            // while they are being iterated.
            std::vector<std::string> clashing;
            for (const props::Props::Entry& entry : *props) {
                if (!lands_on(entry.name, prop_name)) continue;
                if (!failure_page) {
                    return std::unexpected(PropError::message(fmt::format(
                        "the {} prop `{}` would replace the head that Halvern shares as the Inertia prop `{}`: rename "
                        "it, or give the head another prop name with `HeadConfig::inertia_prop`",
                        kind, entry.name, prop_name)));
                }
                // A prop with exactly the head's name isn't removed here. The head is inserted
                // into shared under that name below.
                if (entry.name != prop_name) clashing.push_back(entry.name);
            }
            // On a failure page the head wins; what would land beneath it goes.
            for (const std::string& name : clashing) props->remove(name);
        }
        // The head is a callback prop, so the tags are rendered only when the prop resolves. Each
        // tag becomes one JSON string in an array.
        props::Prop head = props::Prop::callback([]() -> task::Task<props::prop::CallbackOutput> {
            auto rendering = head_prop_value();
            Result<std::vector<std::string>> tags = co_await std::move(rendering);
            if (!tags) co_return std::unexpected(PropError(std::move(tags).error()));
            json::Array lines;
            lines.reserve(tags->size());
            for (std::string& tag : *tags) lines.emplace_back(std::move(tag));
            co_return props::prop::Produced{std::nullopt, json::Value(std::move(lines))};
        });
        // On a failure page the head prop is wrapped with rescue, as failure_response does with
        // every shared prop.
        if (failure_page) head = std::move(head).rescue();
        shared.insert(prop_name, std::move(head));
        return {};
    };
}

task::Task<Result<std::vector<std::string>>> head_prop_value() {
    // Without a current context there is no head to render, so an empty tag list is returned.
    if (!context::Context::try_current()) co_return std::vector<std::string>{};
    co_return head::render_current();
}

task::Task<std::optional<json::Value>> FrameworkSessionAccess::get(std::string key) {
    // These methods wrap the framework session's direct calls in tasks to fit Inertia's session
    // access interface.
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
    // Only a pull of inertia.errors also looks at the framework's flashed bags. Every other key
    // returns its pulled value unchanged.
    if (key != "inertia.errors") co_return value;
    // The bags the framework's validation flashed; a value of another shape isn't ours to take.
    std::optional<errors::ErrorBags> flashed;
    if (std::optional<json::Value> framework = session_.get_value("errors")) {
        flashed = errors::ErrorBags::from_value(*framework);
        // errors is forgotten only when it parses as error bags. A value of any other shape stays
        // in the session.
        if (flashed) session_.forget("errors");
    }
    // When nothing was flashed, the pulled inertia.errors value is returned as it is, which may be
    // nullopt.
    if (!flashed || flashed->bags.empty()) co_return value;
    errors::ErrorBags bags = errors::ErrorBags::read_or_empty(value);
    // Each flashed bag is merged by name into whatever inertia.errors already held, or into empty
    // bags.
    for (const auto& [name, bag] : flashed->bags) bags.merge_bag(name, bag);
    co_return bags.to_json();
}

session::SessionAccessPtr session_source(const Request& request) {
    // A session access the request already carries is preferred. Otherwise the framework Session
    // is wrapped, and when there is neither the result is nullptr.
    if (const auto* access = request.extensions().get<session::SessionAccessPtr>()) return *access;
    if (const auto* found = request.extensions().get<halvern::session::Session>()) {
        return std::make_shared<FrameworkSessionAccess>(*found);
    }
    return nullptr;
}

Result<std::string> root_head(const response::RootContext& context) {
    // Without a current context, only the SSR head lines are joined. For example
    // {"<title>A</title>", "<meta>"} gives the two lines with a single '\n' between them and none
    // at the end.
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
    // Inside a context, the framework's rendered tags are merged with the SSR head, and a
    // rendering failure is returned as the error.
    return head::merge_ssr_head(*tags, context.head);
}

Result<http::html::Html> render_root_view(const InertiaMiddleware& middleware, const response::RootContext& context,
                                          std::string head) {
    view::ViewData data = view::ViewData::make();
    // The root context's view data is copied first, so the page value then replaces any "page" key
    // it held.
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
    // A head failure skips the view rendering and goes to the same error path as a failed render.
    if (document) return std::move(*document).into_string();
    // The page took its flash and error bags out of the session; the answer is now an error page,
    // so they go back as pending data for the commit to store again.
    if (context.inertia != nullptr && context.session_data != nullptr) {
        // This runs only when both the Inertia handle and the session data are present.
        context.inertia->restore_session_data(*context.session_data, std::nullopt);
    }
    slot.store(std::move(document).error());
    // The error goes into the slot and an empty document is returned, because the template's
    // string result can't carry an error.
    return {};
}

ErrorPageRenderer::ErrorPageRenderer(inertia::Inertia handle, std::string component)
    : handle_(std::move(handle)), component_(std::move(component)) {}

Response ErrorPageRenderer::operator()(std::uint16_t status, std::string_view message) const {
    json::Object error;
    // The component receives one error prop. For example, status 404 with message "Not Found"
    // gives {"status": 404, "message": "Not Found"}.
    error.insert_or_assign("status", json::Value(static_cast<std::uint64_t>(status)));
    error.insert_or_assign("message", json::Value(message));
    props::Props props;
    props.insert("error", json::Value(std::move(error)));
    Response answer = layer::into_response(handle_.render(component_, std::move(props)));
    // The status is set after rendering, so the response carries the error's status whatever
    // render produced.
    answer.set_status(status);
    return answer;
}

task::Task<Response> failure_response(InertiaMiddlewarePtr middleware, std::shared_ptr<const Request> record,
                                      error::Error error) {
    std::optional<context::Context> context = context::Context::try_current();
    // Without a current context or a recorded request, the error becomes a plain response.
    if (!context || !record) co_return http::response::into_response(std::move(error));
    Request rebuilt = record->copy_head();
    const inertia::Inertia* found = rebuilt.extensions().get<inertia::Inertia>();
    // The page setup below happens only when the middleware names an error component and the
    // request carries an Inertia handle.
    if (middleware->error_component() && found != nullptr) {
        inertia::Inertia handle = *found;
        auto sharing = middleware->share(rebuilt);
        Result<props::Props> shared = co_await std::move(sharing);
        if (!shared) {
            // A failing share is reported, and the page is rendered without the shared props.
            halvern::errors::report::report(std::move(shared).error());
        } else {
            for (props::Props::Entry& entry : shared->take_entries()) {
                // Each shared prop is wrapped with rescue before it is shared.
                handle.share(std::move(entry.name), std::move(entry.prop).rescue());
            }
        }
        // The head prop callback runs in failure-page mode, so props that land on the head are
        // removed rather than failing the page.
        handle.set_props_callback(head_prop_callback(head_prop_name(*context), true));
    }
    // The current boundary handler renders the error against the rebuilt request, whether or not
    // the Inertia setup above ran.
    co_return halvern::errors::boundary::current_handler().render(error, rebuilt);
}

}  // namespace halvern::inertia
