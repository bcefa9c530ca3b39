#pragma once

#include <halvern/inertia/config.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/inertia/props/resolver.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvern::inertia::response {
class PageResponse;
}

// The request's Inertia handle: its view of the request, the configuration, the session access
// and the state that handlers and middleware fill.
namespace halvern::inertia::inertia {

/// Run once when the page is built, with the shared props and the page's own; an error fails the
/// page.
using PropsCallback = std::move_only_function<props::resolver::Resolution<>(props::Props& shared, props::Props& page)>;

struct InertiaState {
    props::Props shared_props;
    session::SessionData pending;
    std::optional<PropsCallback> props_callback;
    std::optional<bool> encrypt_history;
};

/// Copies share one body (one atomic count per copy); the state is behind a lock held only inside
/// one operation. Thread-safe.
class Inertia {
public:
    Inertia(config::ConfigPtr config, request::InertiaRequest request, session::SessionAccessPtr session);

    [[nodiscard]] const request::InertiaRequest& request() const noexcept;
    [[nodiscard]] const config::InertiaConfig& config() const noexcept;
    [[nodiscard]] const session::SessionAccessPtr& session() const noexcept;

    /// A page answer for `component` with `props`, holding a copy of this handle.
    [[nodiscard]] response::PageResponse render(std::string component, props::Props props) const;
    /// Shares a prop with every page of the rest of the request; a present name keeps its place.
    void share(std::string name, props::Prop prop) const;
    /// Installs the one-shot props callback, replacing an earlier one.
    void set_props_callback(PropsCallback callback) const;
    /// The next page clears the browser history.
    void clear_history() const;
    /// The whole state, leaving a fresh one.
    [[nodiscard]] InertiaState take_state() const;
    /// The pending flash, leaving it empty.
    [[nodiscard]] json::Object take_flash() const;
    /// Puts session-bound data back after a failed render: the data pending now wins over `data`,
    /// and `encrypt_history` applies unless an override was set meanwhile.
    void restore_session_data(session::SessionData data, std::optional<bool> encrypt_history) const;
    /// Writes what is pending to the session, after forgetting what earlier requests stored (only
    /// their errors after a redirect). Without a session, pending data is dropped with a warning.
    [[nodiscard]] task::Task<void> commit(std::uint16_t status) const;

private:
    struct Body;
    std::shared_ptr<Body> body_;
};

}  // namespace halvern::inertia::inertia
