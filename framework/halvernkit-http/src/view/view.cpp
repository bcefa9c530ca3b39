/*
 * Renders named views inside a request. A View gathers a name, its data, named HTML fragments, an
 * optional block and old input. render() merges the data shared for the request with form errors
 * flashed in the session, finds the file and engine through the application's Views service,
 * renders, and logs the duration. Per-request shared data and the CSP nonce live in context locals
 * guarded by mutexes, and the Vite helpers reuse that nonce for asset tags and the reload script.
 */
#include <halvern/view/view.hpp>

#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/html/escape.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/trace/subscriber.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/reload.hpp>

#include <vite/vite.hpp>

#include <chrono>

namespace halvern::view {

namespace {

// Prefix of the per-key message written by insert_serialized, so from_serialized doesn't wrap such
// a message a second time.
constexpr std::string_view kWithFailure = "the view data `";

// The application's views, or none when it has no container or no views in it.
std::shared_ptr<config::Views> views_of(const context::Context& context) {
    const auto& services = context.app().services_ptr();
    return services ? services->get<config::Views>() : nullptr;
}

// Writes the value as JSON text for the "must be a struct or a map" message.
std::string compact(const json::Value& value) {
    std::string out;
    json::write_to(out, value);
    return out;
}

}  // namespace

void ViewData::insert_serialized(std::string key, json::Expected<json::Value> value) {
    // A failed key isn't inserted; the error is kept on the data, and render reports it.
    if (!value) {
        set_error(fmt::format("the view data `{}` can't be serialized: {}", key, value.error().text()));
        return;
    }
    map_.insert_or_assign(std::move(key), std::move(*value));
}

View View::make(std::string name, ViewData data, std::source_location location) {
    return View(std::move(name), std::move(data), location);
}

View View::make(std::string name, std::source_location location) { return View(std::move(name), ViewData(), location); }

View View::from_serialized(std::string name, json::Expected<json::Value> data, std::source_location location) {
    ViewData converted;
    if (!data) {
        std::string message = data.error().text();
        converted.set_error(message.starts_with(kWithFailure) ? message
                                                              : fmt::format("the view's data can't be serialized: {}", message));
    } else if (json::Object* object = data->if_object()) {
        converted.map() = std::move(*object);
    } else if (!data->is_null()) {
        converted.set_error(fmt::format("a view's data must be a struct or a map, not `{}`", compact(*data)));
    }
    return View(std::move(name), std::move(converted), location);
}

View&& View::with_html(std::string name, http::html::Html html) && {
    // A later fragment with the same name replaces the earlier one and moves to the end of the
    // list.
    std::erase_if(html_, [&](const auto& entry) { return entry.first == name; });
    html_.emplace_back(std::move(name), std::move(html));
    return std::move(*this);
}

View&& View::only_block(std::string block) && {
    block_ = std::move(block);
    return std::move(*this);
}

View&& View::with_old_input(json::Object old_input) && {
    old_input_ = std::move(old_input);
    return std::move(*this);
}

// Example: flashed {"default":{...},"login":{...}} with no `errors` in the shared data gives
// `errors` = the default bag and `form_errors` = both bags. Shared data that already has
// `form_errors` is returned as is, and flashed bags are not merged into it.
Result<json::Object> form_error_data(const ViewData& shared, const std::optional<json::Value>& flashed_bags) {
    if (shared.error()) return std::unexpected(error::Error::msg(*shared.error()));
    json::Object data = shared.map();
    if (data.contains("form_errors") || !flashed_bags) return data;
    if (const json::Object* bags = flashed_bags->if_object()) {
        if (!data.contains("errors")) {
            if (const json::Value* bag = bags->find("default")) data.insert_or_assign("errors", *bag);
        }
    }
    // Set even when the flashed value isn't an object.
    data.insert_or_assign("form_errors", *flashed_bags);
    return data;
}

Result<http::html::Html> View::render() && {
    context::Context context = context::Context::expect_current("halvern::view()");
    std::shared_ptr<const session::Session> session;
    std::optional<json::Value> flashed_bags;
    // The session is read before any check can fail, so its flashed `errors` are at hand. The
    // session is then held in a shared_ptr for the render request.
    if (auto current = session::Session::current()) {
        flashed_bags = current->get_value("errors");
        session = std::make_shared<const session::Session>(std::move(*current));
    }
    // Every failure is tagged with the source location recorded when the view was made.
    auto fail = [&](error::Error error) { return std::unexpected(std::move(error).at(location_)); };

    auto request_data = form_error_data(request_shared_data(), flashed_bags);
    if (!request_data) return fail(std::move(request_data.error()));
    std::shared_ptr<config::Views> views = views_of(context);
    if (!views) return fail(error::Error::msg("the application has no views: `ViewServiceProvider` registers them"));
    // Errors from serializing this view's own data surface here, after the request-level checks.
    if (data_.error()) return fail(error::Error::msg(*data_.error()));
    auto found = config::find_file(*views, name_);
    if (!found) return fail(error::Error::make(std::move(found.error())));

    // Timing starts after the file lookup, so the logged duration covers only the engine's render.
    auto started = std::chrono::steady_clock::now();
    const auto& [file, engine] = *found;
    engine::RenderRequest request{
        .name = name_,
        .file = *file,
        .shared = views->shared(),
        .request_data = *request_data,
        .data = data_.map(),
        .html = html_,
        .finder = views->finder(),
        .config = *context.config(),
        .hooks = views->hooks(),
        .old_input = old_input_,
        .block = block_,
        .session = std::move(session),
        .mode = engine::RenderMode::page,
    };
    auto rendered = engine->render(request);
    if (!rendered) return fail(std::move(rendered.error()));
    trace::message(trace::Level::debug, "halvern::view", "View rendered",
                   {{"view", name_},
                    {"duration_ms", foundation::telemetry::duration_ms(std::chrono::steady_clock::now() - started)}});
    return rendered;
}

ViewData request_shared_data() {
    auto context = context::Context::try_current();
    // Outside a request this returns empty data; inside one, it returns a copy taken under the
    // lock.
    if (!context) return ViewData();
    auto shared = context->local<RequestSharedData>();
    std::lock_guard lock(shared->mutex);
    return shared->data;
}

std::optional<std::string> request_csp_nonce() {
    auto context = context::Context::try_current();
    if (!context) return std::nullopt;
    auto nonce = context->local<RequestCspNonce>();
    std::lock_guard lock(nonce->mutex);
    return nonce->nonce;
}

bool set_request_csp_nonce(std::string value) {
    auto context = context::Context::try_current();
    // Returns false, and stores nothing, when no request context is current.
    if (!context) return false;
    auto nonce = context->local<RequestCspNonce>();
    std::lock_guard lock(nonce->mutex);
    nonce->nonce = std::move(value);
    return true;
}

bool exists(std::string_view name) {
    context::Context context = context::Context::expect_current("halvern::view::exists()");
    std::shared_ptr<config::Views> views = views_of(context);
    // Returns false when the app has no views or no finder, instead of throwing.
    return views && views->finder() && views->finder()->find(name).has_value();
}

std::optional<std::string> csp_nonce() {
    (void)context::Context::expect_current("halvern::view::csp_nonce()");
    return request_csp_nonce();
}

vite::Vite asset_config(std::string_view requester) {
    context::Context context = context::Context::expect_current(requester);
    auto assets = vite::Vite::make(context.config()->public_path("")).with_debug(context.config()->app.debug);
    // The nonce is added only when one was set for this request.
    if (auto nonce = request_csp_nonce()) assets = std::move(assets).with_nonce(std::move(*nonce));
    return assets;
}

http::html::Html vite(const std::vector<std::string>& entries) {
    vite::Vite assets = asset_config("halvern::view::vite()");
    std::string tags = assets.tags(entries);
    // The reload script is added only in debug mode with the hot server running, and it uses the
    // same nonce as the asset tags.
    if (assets.debug() && assets.is_hot()) tags += reload::script(assets.nonce());
    return http::html::Html::from_string(std::move(tags));
}

http::html::Html vite_react_refresh() {
    return http::html::Html::from_string(asset_config("halvern::view::vite_react_refresh()").react_refresh());
}

http::html::Html csrf_field(std::string_view token) {
    // The token is HTML-escaped before it goes into the attribute value.
    return http::html::Html::from_string(
        fmt::format(R"(<input type="hidden" name="_token" value="{}" autocomplete="off">)", html::escape(token)));
}

}  // namespace halvern::view
