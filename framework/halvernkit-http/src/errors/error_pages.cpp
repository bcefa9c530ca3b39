#include <halvern/errors/error_pages.hpp>

#include <halvern/error/status_title.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/page/debug_page.hpp>
#include <halvern/errors/page/simple_page.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/head/state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/view/view.hpp>
#include <halvern/json/value.hpp>
#include <halvern/json/write.hpp>
#include <halvern/trace/subscriber.hpp>

#include "errors/add_missing_headers.hpp"

#include <algorithm>
#include <array>

namespace halvern::errors {

namespace {

using http::request::Request;
using http::response::Response;

bool is_server_error(std::uint16_t status) { return status >= 500 && status <= 599; }

Response json_page(std::uint16_t status, json::Object object) {
    return Response::with_body(status, "application/json", json::write(json::Value(std::move(object))));
}

Response html_page(std::uint16_t status, std::string html) {
    return Response::with_body(status, "text/html; charset=utf-8", std::move(html));
}

// The page's message: a server error shows its text only in debug mode or when it was made for
// its status with a message of its own; other errors show the mapper's message or the cause's text.
std::string message_of(const error::Error& error, std::uint16_t status, const std::optional<std::string>& message,
                       bool debug) {
    if (is_server_error(status)) {
        if (debug) return error.to_string();
        if (error.is<error::HttpError>()) return error.cause().to_string();
        return "Server Error";
    }
    if (message) return *message;
    // Most pages are of an error made for its status, whose text is its message: taken as it
    // stands rather than formatted.
    const error::DynError& cause = error.cause();
    if (const auto* http = cause.as<error::HttpError>(); http != nullptr && !cause.is<error::Error>()) {
        return http->message;
    }
    return cause.to_string();
}

}  // namespace

void add_missing_headers(const error::Headers& from, Response& to) {
    // Names the page had before any was added: an error may carry several values of one name.
    std::vector<std::string> present;
    for (const auto& entry : to.headers()) present.push_back(entry.name);
    for (const auto& [name, value] : from) {
        bool had = std::any_of(present.begin(), present.end(),
                               [&](const std::string& existing) { return http::headers::name_equals(existing, name); });
        if (!had) to.headers().append(name, value);
    }
}

std::vector<std::string> chain_texts(const error::Error& error) {
    std::vector<std::string> texts;
    for (const error::Message& message : error.context_messages()) texts.push_back(message.text);
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        texts.push_back(link->to_string());
    }
    return texts;
}

std::optional<LocationText> location_of(const error::Error& error) {
    if (const auto& location = error.location()) {
        return LocationText{location->file_name(), location->line(), location->column()};
    }
    if (const auto* panic = error.find_cause<panic::Panic>(); panic != nullptr && panic->location) {
        return LocationText{panic->location->file, panic->location->line, panic->location->column};
    }
    return std::nullopt;
}

std::optional<std::string> error_view(std::uint16_t status, std::string_view text) {
    if (!context::Context::try_current()) return std::nullopt;
    std::array<std::string, 2> names{fmt::format("errors.{}", status), status >= 500 ? "errors.5xx" : "errors.4xx"};
    for (const std::string& name : names) {
        if (!view::exists(name)) continue;
        json::Object data;
        data.insert_or_assign("status", json::Value(status));
        data.insert_or_assign("message", json::Value(std::string(text)));
        auto page = view::View::make(name, json::Value(std::move(data))).render();
        if (!page) {
            trace::message(trace::Level::error, "halvern::errors", "the error page couldn't be rendered",
                           {{"error", page.error().to_string()}, {"view", name}});
            return std::nullopt;
        }
        return std::move(*page).into_string();
    }
    return std::nullopt;
}

ErrorPageHandler::ErrorPageHandler(PageSettings settings, std::shared_ptr<const ErrorHandler> reporter, bool debug)
    : settings_(std::move(settings)), reporter_(std::move(reporter)), debug_(debug) {}

ErrorPageHandler::Decided ErrorPageHandler::decide(const error::Error& error) const {
    std::uint16_t status = reporter_ ? reporter_->status_of(error).status : error.status();
    // Inside a request the status goes into the head state, so the page's head is titled with the
    // status title and takes the error-page head settings.
    head::Head::current([&](head::HeadState& state) { state.status = status; });
    // Reported unmarked: nothing else writes a request's error to the console, whose channels skip
    // marked reports, so a server error's page would leave no trace of its cause there.
    bool reported = reporter_ && reporter_->report_with_status(error, status, false);
    return Decided{status, std::nullopt, reported};
}

Response ErrorPageHandler::render(const error::Error& error, const Request& request) const {
    Decided decided = decide(error);
    std::optional<Response> page;
    for (const PageSettings::Renderer& renderer : settings_.renderers) {
        page = renderer(error, request, decided.status);
        if (page) break;
    }
    if (!page) {
        page = render_default(error, decided.status, decided.message, request);
    } else if (auto inner = page->extensions().remove<error::Error>()) {
        *page = render_nested(*inner, request);
    }
    if (const auto& headers = error.headers()) add_missing_headers(*headers, *page);
    for (const PageSettings::ResponseHook& hook : settings_.response_hooks) *page = hook(std::move(*page), error, request);
    page->extensions().insert(Handled{error, decided.reported});
    return std::move(*page);
}

Response ErrorPageHandler::render_nested(const error::Error& error, const Request& request) const {
    Decided decided = decide(error);
    return render_default(error, decided.status, decided.message, request);
}

Response ErrorPageHandler::render_default(const error::Error& error, std::uint16_t status,
                                          const std::optional<std::string>& message, const Request& request) const {
    std::string text = message_of(error, status, message, debug_);
    bool detailed = debug_ && is_server_error(status);
    // The request's own renderer (the front end's error page) answers the front end's visits and
    // first visits; a client that asks for JSON outside the front end gets the JSON page, and the
    // debug page of a server error goes first.
    const ErrorPages* pages = request.extensions().get<ErrorPages>();
    if (pages != nullptr && pages->render && !detailed &&
        (request.headers().contains("x-inertia") || !request.expects_json())) {
        std::string page_text = status == 403 ? std::move(text) : std::string(error::status_title(status));
        return (*pages->render)(status, page_text);
    }
    if (request.expects_json()) {
        if (!detailed) {
            // The page of most errors: its one member written straight out.
            constexpr std::string_view kOpen = R"({"message":)";
            std::string body;
            // Room for the member and its quotes at once: the text alone is often past what a
            // string holds in place.
            body.reserve(kOpen.size() + text.size() + 3);
            body += kOpen;
            json::write_string(body, text);
            body += '}';
            return Response::with_body(status, "application/json", std::move(body));
        }
        json::Object object;
        object.insert_or_assign("message", text);
        if (detailed) {
            object.insert_or_assign("error", error.type());
            if (auto location = location_of(error)) {
                object.insert_or_assign("file", location->file);
                object.insert_or_assign("line", location->line);
            }
            json::Array causes;
            std::vector<std::string> chain = chain_texts(error);
            for (std::size_t i = 1; i < chain.size(); ++i) causes.push_back(std::move(chain[i]));
            object.insert_or_assign("causes", std::move(causes));
        }
        return json_page(status, std::move(object));
    }
    if (detailed) return html_page(status, page::debug_page(error, status, request));
    std::string page_text = status == 403 ? std::move(text) : std::string(error::status_title(status));
    if (auto view = error_view(status, page_text)) return html_page(status, std::move(*view));
    return html_page(status, page::simple_page(status, page_text));
}

Response ErrorPageHandler::render_panic(const error::Error& error, const Request& request) const {
    bool reported = reporter_ && reporter_->report_with_status(error, 500, false);
    json::Object object;
    Response page;
    if (debug_) {
        object.insert_or_assign("message", error.to_string());
        page = json_page(500, std::move(object));
    } else if (request.expects_json()) {
        object.insert_or_assign("message", "Server Error");
        page = json_page(500, std::move(object));
    } else {
        page = html_page(500, page::simple_page(500, "Server Error"));
    }
    page.extensions().insert(Handled{error, reported});
    return page;
}

}  // namespace halvern::errors
