#pragma once

#include <halvern/http/headers.hpp>
#include <halvern/http/response.hpp>
#include <halvern/inertia/inertia.hpp>
#include <halvern/inertia/page.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A pending Inertia page and how it becomes the JSON answer of an Inertia visit or the HTML
// document of a first visit.
namespace halvern::inertia::response {

using props::prop::PropError;

/// What the root template gets.
struct RootContext {
    const page::Page& page;
    const std::vector<std::string>& head;
    const std::string& body;
    const json::Object& view_data;
    /// Head and body came from server-side rendering.
    bool ssr = false;
    /// The request's handle, and the session-bound data (flash, error bags, flags) this page took
    /// from the session and the request: a root template that fails to make the document gives
    /// it back with `Inertia::restore_session_data`, so that the next page still shows it.
    const inertia::Inertia* inertia = nullptr;
    const session::SessionData* session_data = nullptr;
};

/// A handler's page: the component, its props and per-page settings. Rendered once (consumed).
class PageResponse {
public:
    PageResponse(inertia::Inertia inertia, std::string component, props::Props props);
    /// With props that failed to build: rendering reports the failure.
    PageResponse(inertia::Inertia inertia, std::string component, PropError failure);

    PageResponse encrypt_history(bool on) &&;
    /// A header the answer carries, replacing what the render sets under that name.
    PageResponse header(std::string name, std::string value) &&;
    /// Flash data for this page only, over the session's.
    PageResponse flash(std::string key, json::Value value) &&;
    /// Data for the root template only, never sent to the front end.
    PageResponse view_data(std::string key, json::Value value) &&;
    PageResponse clear_history(bool on) &&;
    PageResponse ssr(bool on) &&;
    PageResponse preserve_big_integers(bool on) &&;

    [[nodiscard]] const std::string& component() const noexcept { return component_; }
    [[nodiscard]] const inertia::Inertia& inertia() const noexcept { return inertia_; }

private:
    friend task::Task<std::expected<http::response::Response, PropError>> render(PageResponse page);

    std::string component_;
    json::Object view_data_;
    json::Object flash_;
    http::headers::HeaderMap headers_;
    std::expected<props::Props, PropError> props_;
    inertia::Inertia inertia_;
    bool clear_history_ = false;
    bool ssr_ = true;
    std::optional<bool> encrypt_history_;
    std::optional<bool> preserve_big_integers_;
};

using RenderResult = std::expected<http::response::Response, PropError>;

/// The answer for `page`: JSON for an Inertia visit, else the root template's document; its own
/// headers replace the rendered ones. The error that kept the page from being built otherwise.
[[nodiscard]] task::Task<RenderResult> render(PageResponse page);

/// 200 with the page's JSON, "application/json", "x-inertia: true" and "Vary: X-Inertia"; a page
/// that doesn't write gives the plain 500.
[[nodiscard]] http::response::Response json_answer(page::Page page);
/// 200 with the root template's document: the server's rendering when `ssr` allows it and the
/// gateway answers, else the page container.
[[nodiscard]] task::Task<http::response::Response> html_answer(page::Page page, json::Object view_data, bool ssr,
                                                               inertia::Inertia inertia,
                                                               session::SessionData session_data = {});
/// The script element holding the page's HTML-safe JSON, then the empty root element.
[[nodiscard]] std::string container(std::string_view root_id, const page::Page& page);
/// The default root template: a minimal document with the head lines and the body.
[[nodiscard]] std::string builtin_document(const RootContext& context);
/// `status` with `text` as a "text/plain; charset=utf-8" body.
[[nodiscard]] http::response::Response plain_answer(std::uint16_t status, std::string text);

}  // namespace halvern::inertia::response
