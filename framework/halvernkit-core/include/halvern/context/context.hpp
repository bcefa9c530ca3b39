#pragma once

#include <halvern/context/locals.hpp>
#include <halvern/db/callbacks/current_scope.hpp>
#include <halvern/db/defaults.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/locals.hpp>
#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace halvern::config {
struct Config;
}
namespace halvern::container::services {
class Resolving;
class Services;
}  // namespace halvern::container::services
namespace halvern::crypt {
class Encrypter;
}
namespace halvern::db::routing {
struct RoutingState;
}
namespace halvern::error {
class Error;
}

namespace halvern::context {

class AppState;
class ContextState;
class RequestScope;
namespace once {
class OnceValues;
}
namespace values {
class Values;
}

/// The context of the work a task is doing: the application state, the request scope, values,
/// locals and once-values (shared by every clone), plus the task-level database defaults,
/// after-commit scope and service-build chain entry. A small value, cloned freely.
class Context {
public:
    /// A context with a new state: `request` (none outside HTTP requests), empty values, locals,
    /// once-values and routing records, the empty database defaults, no chain, no after-commit scope.
    static Context make(std::shared_ptr<AppState> app, std::shared_ptr<const RequestScope> request = nullptr);
    /// `make` with the same application and no request scope.
    Context fresh() const;
    /// Like `fresh`, but keeping this context's after-commit scope (queued jobs, workflow steps).
    Context detached() const;
    /// The context a factory of the build `entry` runs in: the current context when `entry` is
    /// chained and the current context belongs to `app`, else a new one; with `entry` as its chain.
    static Context for_services(std::shared_ptr<AppState> app,
                                std::shared_ptr<container::services::Resolving> entry);
    Context without_chain() const;
    Context without_after_commit() const;

    /// The current task's context, reflecting the after-commit scope and database defaults the
    /// task has entered since; none outside the application. Never panics, never allocates.
    static std::optional<Context> try_current() noexcept;
    /// The current context; outside the application a panic naming `requester`, raised at `location`.
    static Context expect_current(std::string_view requester,
                                  std::source_location location = std::source_location::current());
    /// As `expect_current`, with " (called at {})" and `location` in the panic's message.
    static Context current_for(std::string_view requester,
                               std::source_location location = std::source_location::current());

    /// Runs `operation` with this context installed around every resumption, together with its
    /// database defaults and after-commit scope (those outermost).
    template <class T>
    task::Task<T> scope(task::Task<T> operation) const {
        return task::scope(installed_locals(), std::move(operation));
    }
    /// Calls `function` with this context installed; the previous values are restored afterwards.
    template <std::invocable F>
    decltype(auto) sync_scope(F&& function) const {
        task::LocalsScope installed(installed_locals());
        return std::forward<F>(function)();
    }
    /// The current task's locals with this context's three values in their slots: a bundle of its
    /// own, not shared yet, so a caller may set more slots on it before handing it on.
    std::shared_ptr<task::Locals> installed_locals() const;

    const RequestScope* request() const noexcept;
    AppState& app() const noexcept;
    const std::shared_ptr<AppState>& app_ptr() const noexcept;
    const std::shared_ptr<const config::Config>& config() const noexcept;
    container::services::Services& services() const noexcept;
    /// The application's encrypter (a copy sharing its keys), or the key error that prevented it
    /// as the framework error made at `location`, whose cause is a copy of the key error.
    std::expected<crypt::Encrypter, error::Error> encrypter(
        std::source_location location = std::source_location::current()) const;
    /// The request's root URL inside a request, else the configured application URL.
    std::string root_url() const;

    /// Hands `error` to the error handler; a reported error is also added to the request's list of
    /// reported errors when the request has one.
    void report(error::Error error) const;
    /// Reports `error` with the report marker set; answers whether the handler reported it.
    bool report_marked(const error::Error& error) const;

    foundation::shutdown::Signal shutdown_signal() const noexcept;
    [[nodiscard]] std::optional<foundation::shutdown::TrackGuard> track_background() const;
    [[nodiscard]] std::optional<foundation::shutdown::TrackGuard> track_until_cut_off() const;

    /// The current values snapshot; it never changes once handed out.
    std::shared_ptr<const values::Values> values() const;
    /// Makes `values` the context's values; snapshots handed out earlier keep the old ones.
    void restore_values(values::Values values) const;

    once::OnceValues& once_values() const noexcept;
    /// The routing record of `connection` in this context, made on first use.
    std::shared_ptr<db::routing::RoutingState> db_routing(std::uintptr_t connection) const;

    /// The context's typed local of type `T`, made from `T{}` on first use.
    template <std::default_initializable T>
    std::shared_ptr<T> local() const {
        return locals::get<T>(context_locals());
    }

    const std::shared_ptr<container::services::Resolving>& chain() const noexcept { return chain_; }
    /// The chain entry while its build is active, else none.
    std::shared_ptr<container::services::Resolving> active_chain() const;
    const db::defaults::Defaults& db_defaults() const noexcept { return defaults_; }
    const db::callbacks::CurrentScope& after_commit() const noexcept { return after_commit_; }

    /// Whether both contexts share one context state.
    bool shares_state(const Context& other) const noexcept { return state_ == other.state_; }

private:
    explicit Context(std::shared_ptr<ContextState> state) noexcept;
    locals::Locals& context_locals() const noexcept;

    std::shared_ptr<ContextState> state_;
    db::defaults::Defaults defaults_;
    std::shared_ptr<container::services::Resolving> chain_;
    db::callbacks::CurrentScope after_commit_;
};

/// The task-local slot holding the installed context.
inline const task::TaskLocal<const Context> kCurrentContext;

}  // namespace halvern::context
