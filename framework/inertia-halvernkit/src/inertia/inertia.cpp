/*
 * Implements the per-request Inertia handle. Every copy shares one heap body holding the request,
 * the config, the session and a mutable state guarded by a mutex, so handlers and the layer see
 * the same shared props, callback and pending session data. After the response is rendered, commit
 * takes that state and writes the pending data to the session.
 */
#include <halvern/inertia/inertia.hpp>

#include <halvern/inertia/protocol.hpp>
#include <halvern/inertia/response.hpp>
#include <halvern/trace/subscriber.hpp>

#include <mutex>
#include <utility>

namespace halvern::inertia::inertia {

// Lives as long as the longest-lived copy of the handle, including the one stored in the request's
// extensions.
struct Inertia::Body {
    Body(request::InertiaRequest request, config::ConfigPtr config, session::SessionAccessPtr session)
        : request(std::move(request)), config(std::move(config)), session(std::move(session)) {}

    request::InertiaRequest request;
    config::ConfigPtr config;
    session::SessionAccessPtr session;
    // Guards `state` only; request, config and session are set in the constructor and then only
    // read.
    std::mutex mutex;
    InertiaState state;
};

Inertia::Inertia(config::ConfigPtr config, request::InertiaRequest request, session::SessionAccessPtr session)
    : body_(std::make_shared<Body>(std::move(request), std::move(config), std::move(session))) {}

const request::InertiaRequest& Inertia::request() const noexcept { return body_->request; }
const config::InertiaConfig& Inertia::config() const noexcept { return *body_->config; }
const session::SessionAccessPtr& Inertia::session() const noexcept { return body_->session; }

response::PageResponse Inertia::render(std::string component, props::Props props) const {
    return response::PageResponse(*this, std::move(component), std::move(props));
}

void Inertia::share(std::string name, props::Prop prop) const {
    // The replaced prop is dropped after the lock is let go.
    std::optional<props::Prop> old;
    std::lock_guard lock(body_->mutex);
    if (props::Prop* found = body_->state.shared_props.find(name)) {
        old.emplace(std::exchange(*found, std::move(prop)));
    } else {
        body_->state.shared_props.insert(std::move(name), std::move(prop));
    }
}

void Inertia::set_props_callback(PropsCallback callback) const {
    // Declared before the lock, so the replaced callback is destroyed after the mutex is released.
    std::optional<PropsCallback> old;
    std::lock_guard lock(body_->mutex);
    old = std::exchange(body_->state.props_callback, std::move(callback));
}

void Inertia::clear_history() const {
    std::lock_guard lock(body_->mutex);
    body_->state.pending.clear_history = true;
}

// Leaves a default state behind: shared props, the props callback and pending data are all
// cleared, and a second take gives an empty state.
InertiaState Inertia::take_state() const {
    std::lock_guard lock(body_->mutex);
    return std::exchange(body_->state, InertiaState{});
}

// Empties only the pending flash and leaves everything else in the state.
json::Object Inertia::take_flash() const {
    std::lock_guard lock(body_->mutex);
    return std::exchange(body_->state.pending.flash, json::Object{});
}

void Inertia::restore_session_data(session::SessionData data, std::optional<bool> encrypt_history) const {
    std::lock_guard lock(body_->mutex);
    // Pending data recorded earlier in this request is merged into the restored data, and the
    // combined data becomes the pending data.
    data.merge(std::exchange(body_->state.pending, session::SessionData{}));
    body_->state.pending = std::move(data);
    // A flag that is already set wins; the restored flag fills it only when it is unset.
    if (!body_->state.encrypt_history) body_->state.encrypt_history = encrypt_history;
}

task::Task<void> Inertia::commit(std::uint16_t status) const {
    // A copy of the handle keeps the body alive across the session's awaits.
    std::shared_ptr<Body> body = body_;
    // Taken before the session check, so the state is cleared even when there is no session to
    // write to.
    session::SessionData pending = take_state().pending;
    if (!body->session) {
        if (!pending.is_empty()) {
            trace::message(trace::Level::warn, "inertia::inertia",
                           "Inertia flash data, errors and history flags require a session; they were discarded");
        }
        co_return;
    }
    // The discard runs first, told whether the status is a redirect, and the pending data is
    // stored after it; with the order reversed, the discard could act on the freshly stored data.
    auto discarding = session::discard(body->session, protocol::is_redirect_status(status));
    co_await std::move(discarding);
    auto storing = session::store(body->session, std::move(pending));
    co_await std::move(storing);
}

}  // namespace halvern::inertia::inertia
