/*
 * Keeps each request's Inertia handle in a slot of the request scope and turns an
 * `InertiaResponse` into an HTTP response. `set_current` fills the slot before the handler runs
 * and empties it when the run commits. `current` reads that slot, so `render` can find the handle
 * from a handler that has no request at hand. Outside a request scope, or with the slot empty,
 * `current` answers with an error naming the missing middleware.
 */
#include <halvern/inertia/render.hpp>

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/inertia/layer.hpp>

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace halvern::inertia {

namespace {

// The request scope's cell for the handle, filled while the handler runs.
struct Slot {
    std::mutex mutex;
    std::optional<inertia::Inertia> handle;
};

}  // namespace

// An error becomes the framework's error response and a page goes through the layer; a set
// `status` then overrides whichever status that gave.
http::response::Response InertiaResponse::into_response() && {
    http::response::Response answer =
        std::holds_alternative<error::Error>(result)
            ? http::response::into_response(std::get<error::Error>(std::move(result)))
            : layer::into_response(std::get<response::PageResponse>(std::move(result)));
    if (status) answer.set_status(*status);
    return answer;
}

std::expected<inertia::Inertia, error::Error> current(std::string_view label, std::source_location location) {
    context::Context context = context::Context::expect_current(label, location);
    if (const context::RequestScope* scope = context.request()) {
        std::shared_ptr<Slot> slot = scope->local<Slot>();
        std::lock_guard lock(slot->mutex);
        if (slot->handle) return *slot->handle;
    }
    return std::unexpected(error::Error::msg(
        fmt::format("`{}` needs Inertia's middleware: use it in routes of the `web` group, which has it", label),
        location));
}

InertiaResponse render(std::string component, props::Props props, std::source_location location) {
    std::expected<inertia::Inertia, error::Error> handle = current("halvern::inertia::render()", location);
    if (!handle) return InertiaResponse{std::move(handle).error(), std::nullopt};
    return InertiaResponse{handle->render(std::move(component), std::move(props)), std::nullopt};
}

void set_current(const context::Context& context, std::optional<inertia::Inertia> handle) {
    const context::RequestScope* scope = context.request();
    if (scope == nullptr) return;
    std::shared_ptr<Slot> slot = scope->local<Slot>();
    // The previous handle is moved into `old`, declared outside the locked block, so it is
    // destroyed only after the lock is released.
    std::optional<inertia::Inertia> old;
    {
        std::lock_guard lock(slot->mutex);
        old = std::exchange(slot->handle, std::move(handle));
    }
}

std::optional<inertia::Inertia> optional_inertia(const http::request::Request& request) {
    std::expected<inertia::Inertia, layer::MissingInertiaLayer> handle = layer::extract(request);
    if (!handle) return std::nullopt;
    return std::move(*handle);
}

}  // namespace halvern::inertia

namespace halvern::http::inertia {

// Only a page is marked; an error passes through unchanged.
halvern::inertia::InertiaResponse set_history_flag(halvern::inertia::InertiaResponse response, bool flag) {
    if (auto* page = std::get_if<halvern::inertia::response::PageResponse>(&response.result)) {
        *page = std::move(*page).encrypt_history(flag);
    }
    return response;
}

}  // namespace halvern::http::inertia
