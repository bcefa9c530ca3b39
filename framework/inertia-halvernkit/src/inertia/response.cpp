/*
 * Turns a handler's PageResponse into an HTTP response. The PageResponse builder methods are
 * rvalue-qualified and return the moved object, so calls chain on a temporary. render runs
 * build_page, which loads the session, folds in the handle's pending state, resolves shared and
 * page props, and assembles the page. It then sends the page as JSON to Inertia requests, or as an
 * HTML document, optionally server-rendered, to first visits. Headers set on the PageResponse are
 * laid over the rendered answer last. A prop failure travels back as PropError, after the session
 * data has been handed back to the handle.
 */
#include <halvern/inertia/response.hpp>

#include <halvern/inertia/json.hpp>
#include <halvern/inertia/props/resolver.hpp>
#include <halvern/inertia/ssr/response.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <utility>

namespace halvern::inertia::response {

namespace {

using http::response::Response;

// Result of build_page; for Inertia requests delivered is reset to empty before it is returned.
struct Built {
    page::Page page;
    // What the page took from the session and the request; kept for first visits only, whose
    // root template may hand it back.
    session::SessionData delivered;
};

// The page of `response`'s parts; on a failure the session-bound data goes back into the request's
// state, so the layer's commit still stores it.
task::Task<std::expected<Built, PropError>> build_page(inertia::Inertia handle, std::string component,
                                                            std::expected<props::Props, PropError> own_props,
                                                            json::Object own_flash, bool clear_history,
                                                            std::optional<bool> encrypt_history,
                                                            std::optional<bool> preserve_big_integers) {
    // A PageResponse built with a failure ends here, before the handle's state is taken or the
    // session is read.
    if (!own_props) co_return std::unexpected(std::move(own_props).error());
    const config::InertiaConfig& config = handle.config();
    const request::InertiaRequest& request = handle.request();

    // The handle's pending state is merged into the loaded session data before errors are shared,
    // so the errors prop sees both.
    inertia::InertiaState state = handle.take_state();
    auto loading = session::load(handle.session());
    session::SessionData merged = co_await std::move(loading);
    merged.merge(std::move(state.pending));

    props::Props shared;
    // errors is always present and marked always(); its shape depends on the request's error bag
    // and the all_error_messages setting.
    shared.insert("errors", props::Prop::value(merged.error_bags.to_prop(request.error_bag(), config.all_error_messages())).always());
    // Shared props are gathered in this order: errors, then each configured provider in turn, then
    // props shared on this handle.
    for (const config::SharedPropsProvider& provider : config.shared_props()) shared.extend(provider(request));
    shared.extend(std::move(state.shared_props));

    // Captures merged by reference; both callers below run before merged is moved into the page,
    // so the full session data is restored.
    auto fail = [&](PropError error) {
        handle.restore_session_data(std::move(merged), state.encrypt_history);
        return std::unexpected(std::move(error));
    };
    // The optional callback sees the shared and own props before resolution and can abort the
    // render with an error.
    if (state.props_callback) {
        props::resolver::Resolution<> ran = (*state.props_callback)(shared, *own_props);
        if (!ran) co_return fail(std::move(ran).error());
    }
    props::resolver::Resolver resolver(request, component);
    // The resolver is bound to this request and component; its result carries both the props and
    // the page metadata.
    auto resolving = resolver.resolve_page(std::move(shared), std::move(*own_props), config.list_shared_props());
    props::resolver::Resolution<props::resolver::Resolved> resolved = co_await std::move(resolving);
    if (!resolved) co_return fail(std::move(resolved).error());

    page::Page page;
    page.component = std::move(component);
    page.preserve_big_integers = preserve_big_integers.value_or(config.preserve_big_integers());
    page.props = std::move(resolved->props);
    // A configured url callback, when set, replaces the request path as the page's URL.
    page.url = config.url() ? (*config.url())(request) : request.path();
    page.version = config.current_version();
    page.metadata = std::move(resolved->metadata);
    // Inertia answers move the flash out; first visits copy it, so delivered still holds it for
    // the root template.
    if (request.is_inertia()) {
        page.flash = std::move(merged.flash);
    } else {
        page.flash = merged.flash;
    }
    // Flash precedence, lowest first: session, flash set on the handle, then flash set on this
    // PageResponse; insert_or_assign lets later sources replace the same keys.
    for (json::Member& member : handle.take_flash()) page.flash.insert_or_assign(std::move(member.key), std::move(member.value));
    for (json::Member& member : own_flash) page.flash.insert_or_assign(std::move(member.key), std::move(member.value));
    // Wrapping happens after all flash is merged, so values from every source pass through
    // wrap_big_integers.
    if (page.preserve_big_integers) {
        page.props = std::move(page::wrap_big_integers(std::move(page.props)).as_object());
        page.flash = std::move(page::wrap_big_integers(std::move(page.flash)).as_object());
    }
    // Either this response or the session can ask for a history clear.
    page.clear_history = clear_history || merged.clear_history;
    // encrypt_history precedence: this response, then the handle's state, then the config default.
    page.encrypt_history = encrypt_history.value_or(state.encrypt_history.value_or(config.encrypt_history()));
    page.preserve_fragment = merged.preserve_fragment;
    // An Inertia answer has no root template to receive it, so delivered is emptied; a first visit
    // keeps it whole.
    if (request.is_inertia()) merged = session::SessionData{};
    co_return Built{std::move(page), std::move(merged)};
}

}  // namespace

PageResponse::PageResponse(inertia::Inertia inertia, std::string component, props::Props props)
    : component_(std::move(component)), props_(std::move(props)), inertia_(std::move(inertia)) {}

PageResponse::PageResponse(inertia::Inertia inertia, std::string component, PropError failure)
    : component_(std::move(component)), props_(std::unexpected(std::move(failure))), inertia_(std::move(inertia)) {}

PageResponse PageResponse::encrypt_history(bool on) && {
    encrypt_history_ = on;
    return std::move(*this);
}

PageResponse PageResponse::header(std::string name, std::string value) && {
    // set replaces any earlier value under the same name.
    headers_.set(name, std::move(value));
    return std::move(*this);
}

PageResponse PageResponse::flash(std::string key, json::Value value) && {
    flash_.insert_or_assign(std::move(key), std::move(value));
    return std::move(*this);
}

PageResponse PageResponse::view_data(std::string key, json::Value value) && {
    view_data_.insert_or_assign(std::move(key), std::move(value));
    return std::move(*this);
}

PageResponse PageResponse::clear_history(bool on) && {
    clear_history_ = on;
    return std::move(*this);
}

PageResponse PageResponse::ssr(bool on) && {
    ssr_ = on;
    return std::move(*this);
}

PageResponse PageResponse::preserve_big_integers(bool on) && {
    preserve_big_integers_ = on;
    return std::move(*this);
}

task::Task<RenderResult> render(PageResponse page) {
    // Headers, view data and a copy of the handle are taken before page's members are moved into
    // build_page; the copy is still needed to choose between JSON and HTML.
    http::headers::HeaderMap headers = std::move(page.headers_);
    json::Object view_data = std::move(page.view_data_);
    inertia::Inertia handle = page.inertia_;
    auto building = build_page(std::move(page.inertia_), std::move(page.component_), std::move(page.props_),
                               std::move(page.flash_), page.clear_history_, page.encrypt_history_,
                               page.preserve_big_integers_);
    std::expected<Built, PropError> built = co_await std::move(building);
    // A prop failure is returned as is, and no HTTP response is built.
    if (!built) co_return std::unexpected(std::move(built).error());

    Response answer;
    if (handle.request().is_inertia()) {
        answer = json_answer(std::move(built->page));
    } else {
        auto rendering = html_answer(std::move(built->page), std::move(view_data), page.ssr_, handle, std::move(built->delivered));
        answer = co_await std::move(rendering);
    }
    // Each name the page sets replaces what the render set under it.
    for (const http::headers::Entry& entry : headers) answer.headers().remove(entry.name);
    // E.g. if the render set vary: X-Inertia and the page set vary: Accept, only Accept remains.
    for (const http::headers::Entry& entry : headers) answer.headers().append(entry.name, entry.value);
    co_return answer;
}

Response json_answer(page::Page page) {
    // Serialization can fail; the error is logged and a plain 500 replaces the page.
    json::Expected<std::string> text = page::to_text(std::move(page));
    if (!text) {
        trace::message(trace::Level::error, "inertia::response", "failed to serialize the Inertia page",
                       {{"error", fmt::format("{}", text.error())}});
        return plain_answer(500, "Internal Server Error");
    }
    Response answer(200, std::move(*text));
    answer.set_header("content-type", "application/json");
    answer.set_header("x-inertia", "true");
    answer.set_header("vary", "X-Inertia");
    return answer;
}

task::Task<Response> html_answer(page::Page page, json::Object view_data, bool ssr, inertia::Inertia inertia,
                                 session::SessionData session_data) {
    const config::InertiaConfig& config = inertia.config();
    std::optional<ssr::Response> rendered;
    // SSR runs only when it is configured and this response allows it; an empty result falls back
    // to the client-side container.
    if (config.ssr() && ssr) {
        auto rendering = config.ssr()->render(page, inertia.request());
        rendered = co_await std::move(rendering);
    }
    std::vector<std::string> head;
    std::string body;
    bool from_ssr = rendered.has_value();
    if (rendered) {
        head = std::move(rendered->head);
        body = std::move(rendered->body);
    } else {
        body = container(config.root_id(), page);
    }
    std::string document =
        config.root_template()(RootContext{page, head, body, view_data, from_ssr, &inertia, &session_data});
    Response answer(200, std::move(document));
    answer.set_header("content-type", "text/html; charset=utf-8");
    answer.set_header("vary", "X-Inertia");
    co_return answer;
}

std::string container(std::string_view root_id, const page::Page& page) {
    // root_id appears twice, as the script's data-page value and as the div's id, with the page
    // JSON between them.
    return fmt::format("<script data-page=\"{}\" type=\"application/json\">{}</script><div id=\"{}\"></div>", root_id,
                       json::to_html_json(page::to_value(page)), root_id);
}

std::string builtin_document(const RootContext& context) {
    std::string head;
    // Head fragments are joined by newlines, with none before the first or after the last; with no
    // fragments the head holds an empty line.
    for (std::size_t i = 0; i < context.head.size(); ++i) {
        if (i > 0) head += '\n';
        head += context.head[i];
    }
    return fmt::format(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\">\n{}\n</head>\n<body>\n{}\n</body>\n</html>\n",
        head, context.body);
}

// Wraps Response::text; json_answer uses it for its serialization failure.
Response plain_answer(std::uint16_t status, std::string text) { return Response::text(status, std::move(text)); }

}  // namespace halvern::inertia::response
