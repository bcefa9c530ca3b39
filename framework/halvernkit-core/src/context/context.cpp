/*
 * A `Context` is a copyable handle on a shared `ContextState`, which holds the app, the request
 * scope, once values, locals and routing. Each copy also carries its own chain, after-commit scope
 * and database defaults. `try_current` copies the context installed as a task-local, then
 * refreshes the after-commit scope and defaults from the current locals. `installed_locals` does
 * the reverse: it writes those fields and the context into a copy of the current locals bundle.
 * The remaining accessors forward to the app or to the context state.
 */
#include <halvern/context/context.hpp>

#include "context/context_state.hpp"

#include <halvern/panic.hpp>

#include <fmt/format.h>

namespace halvern::context {

namespace {

std::string outside_message(std::string_view requester, std::string_view called_at) {
    return fmt::format(
        "`{}` can only be used inside the application: while it handles a request or runs a command, in "
        "`Application::scope`, or in a task spawned with `halvern::task::spawn`{}",
        requester, called_at);
}

}  // namespace

Context::Context(std::shared_ptr<ContextState> state) noexcept
    : state_(std::move(state)), defaults_(db::defaults::empty()) {}

Context Context::make(std::shared_ptr<AppState> app, std::shared_ptr<const RequestScope> request) {
    return Context(std::make_shared<ContextState>(std::move(app), std::move(request)));
}

// This builds a new `ContextState` from the same app only, so once values, locals and routing
// state start empty. The chain, the after-commit scope and the defaults are left at their
// constructed values.
Context Context::fresh() const { return make(state_->app); }

// Like `fresh`, but the after-commit callbacks are carried over.
Context Context::detached() const {
    Context context = fresh();
    context.after_commit_ = after_commit_;
    return context;
}

Context Context::without_chain() const {
    Context context = *this;
    context.chain_.reset();
    return context;
}

Context Context::without_after_commit() const {
    Context context = *this;
    context.after_commit_ = {};
    return context;
}

std::optional<Context> Context::try_current() noexcept {
    const Context* installed = kCurrentContext.try_get();
    if (installed == nullptr) return std::nullopt;
    std::optional<Context> context(*installed);
    // The after-commit scope and the defaults are read from the locals in force now, not taken
    // from the installed copy.
    if (const db::callbacks::CurrentScope* scope = db::callbacks::kCurrentScope.try_get()) {
        context->after_commit_ = *scope;
    } else {
        context->after_commit_ = {};
    }
    context->defaults_ = db::defaults::current();
    return context;
}

Context Context::expect_current(std::string_view requester, std::source_location location) {
    auto context = try_current();
    // `expect_current` hands the location to `panic` directly, while `current_for` writes it into
    // the message text as file:line:column.
    if (!context) halvern::panic(outside_message(requester, ""), location);
    return *std::move(context);
}

Context Context::current_for(std::string_view requester, std::source_location location) {
    auto context = try_current();
    if (!context) {
        halvern::panic(outside_message(requester, fmt::format(" (called at {}:{}:{})", location.file_name(),
                                                              location.line(), location.column())));
    }
    return *std::move(context);
}

std::shared_ptr<task::Locals> Context::installed_locals() const {
    // Outermost first: the defaults, the after-commit scope, then the context itself, all set on
    // one copy of the current bundle.
    const task::Locals* base = task::current_locals();
    // The current bundle is copied so that other task-locals survive. When there is no current
    // bundle, an empty one is used instead.
    auto locals = base != nullptr ? std::make_shared<task::Locals>(*base) : std::make_shared<task::Locals>();
    db::defaults::kDefaults.set(*locals, defaults_);
    std::shared_ptr<const db::callbacks::CurrentScope> scope;
    // An empty after-commit installs a null scope. `try_current` inside that scope then finds no
    // scope and resets the field to empty.
    if (after_commit_) scope = std::make_shared<const db::callbacks::CurrentScope>(after_commit_);
    db::callbacks::kCurrentScope.set(*locals, std::move(scope));
    kCurrentContext.set(*locals, std::make_shared<const Context>(*this));
    return locals;
}

const RequestScope* Context::request() const noexcept { return state_->request.get(); }

AppState& Context::app() const noexcept { return *state_->app; }

const std::shared_ptr<AppState>& Context::app_ptr() const noexcept { return state_->app; }

const std::shared_ptr<const config::Config>& Context::config() const noexcept { return state_->app->config(); }

container::services::Services& Context::services() const noexcept { return state_->app->services(); }

std::expected<crypt::Encrypter, error::Error> Context::encrypter(std::source_location location) const {
    const auto& outcome = state_->app->encrypter();
    // The stored error is re-raised at the caller's location. On success, the encrypter is
    // returned by value.
    if (!outcome) return std::unexpected(error::Error::make(outcome.error(), location));
    return *outcome;
}

foundation::shutdown::Signal Context::shutdown_signal() const noexcept {
    return state_->app->tracker().signal();
}

std::optional<foundation::shutdown::TrackGuard> Context::track_background() const {
    return state_->app->tracker().track();
}

std::optional<foundation::shutdown::TrackGuard> Context::track_until_cut_off() const {
    return state_->app->tracker().track_until_cut_off();
}

once::OnceValues& Context::once_values() const noexcept { return state_->once_values; }

std::shared_ptr<db::routing::RoutingState> Context::db_routing(std::uintptr_t connection) const {
    return db::routing::routing_state(state_->routing, connection);
}

locals::Locals& Context::context_locals() const noexcept { return state_->locals; }

}  // namespace halvern::context
