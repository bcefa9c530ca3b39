#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/html.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/view/engine.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vite {
class Vite;
}

namespace halvern::view {

/// The data of one view: a JSON object in insertion order, and the first failure met while
/// filling it, which fails the render rather than the building.
class ViewData {
public:
    /// An empty map, no error (`ViewData::new`).
    static ViewData make() { return ViewData(); }

    /// Serialises `value` under `key`, replacing an earlier value in its place.
    template <json::Writable T>
    ViewData&& with(std::string key, const T& value) && {
        insert_serialized(std::move(key), json::to_json(value));
        return std::move(*this);
    }
    /// Inserts a serialised value; a failure is recorded when it is the first.
    void insert_serialized(std::string key, json::Expected<json::Value> value);

    const json::Object& map() const noexcept { return map_; }
    json::Object& map() noexcept { return map_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    void set_error(std::string message) {
        if (!error_) error_ = std::move(message);
    }

private:
    json::Object map_;
    std::optional<std::string> error_;
};

/// A named template and the data it is rendered with, consumed by its render.
class View {
public:
    /// A view of `name` with `data`, which must serialise to a JSON object (or to null, for no
    /// data); anything else is recorded as the view's error. Never fails.
    template <json::Writable T>
    static View make(std::string name, const T& data, std::source_location location = std::source_location::current()) {
        return from_serialized(std::move(name), json::to_json(data), location);
    }
    /// A view of `name` with data built as `ViewData`, its error kept as it is.
    static View make(std::string name, ViewData data, std::source_location location = std::source_location::current());
    /// A view of `name` without data.
    static View make(std::string name, std::source_location location = std::source_location::current());
    static View from_serialized(std::string name, json::Expected<json::Value> data, std::source_location location);

    /// Adds the trusted HTML value `name`, last, replacing one of the same name.
    View&& with_html(std::string name, http::html::Html html) &&;
    /// Renders only the block `block` of the template.
    View&& only_block(std::string block) &&;
    /// Old input used in place of the session's.
    View&& with_old_input(json::Object old_input) &&;

    const std::string& name() const noexcept { return name_; }
    const ViewData& data() const noexcept { return data_; }
    const engine::HtmlValues& html() const noexcept { return html_; }
    const std::source_location& location() const noexcept { return location_; }

    /// Renders the view in the current request (or outside one, without its request data); an
    /// error points at where the view was made.
    [[nodiscard]] Result<http::html::Html> render() &&;

private:
    View(std::string name, ViewData data, std::source_location location)
        : name_(std::move(name)), data_(std::move(data)), location_(location) {}

    std::string name_;
    ViewData data_;
    engine::HtmlValues html_;
    std::optional<json::Object> old_input_;
    std::optional<std::string> block_;
    std::source_location location_;
};

/// The request's shared view data, made empty on first use in the context.
struct RequestSharedData {
    std::mutex mutex;
    ViewData data;
};
/// The request's CSP nonce, none until set.
struct RequestCspNonce {
    std::mutex mutex;
    std::optional<std::string> nonce;
};

/// A copy of the current context's shared view data (empty outside a context).
[[nodiscard]] ViewData request_shared_data();
/// A copy of the current context's CSP nonce.
[[nodiscard]] std::optional<std::string> request_csp_nonce();
/// Sets the current context's CSP nonce; false outside a context.
bool set_request_csp_nonce(std::string nonce);

/// The request data with the flashed error bags: `errors` (the default bag, unless the data has
/// it) and `form_errors` (all bags), unless the data already has `form_errors`.
[[nodiscard]] Result<json::Object> form_error_data(const ViewData& shared, const std::optional<json::Value>& flashed_bags);

/// Whether a template exists for `name`; finder errors give false.
[[nodiscard]] bool exists(std::string_view name);
/// The request's CSP nonce.
[[nodiscard]] std::optional<std::string> csp_nonce();
/// The asset configuration of the current request: public directory, debug flag and nonce.
[[nodiscard]] vite::Vite asset_config(std::string_view requester);
/// The asset tags of `entries`, then in debug mode with the development server running the
/// reload script.
[[nodiscard]] http::html::Html vite(const std::vector<std::string>& entries);
/// The React refresh preamble, or nothing without the development server.
[[nodiscard]] http::html::Html vite_react_refresh();
/// The hidden form field that carries the CSRF token: `<input type="hidden" name="_token"
/// value="{token, escaped}" autocomplete="off">`.
[[nodiscard]] http::html::Html csrf_field(std::string_view token);

}  // namespace halvern::view
