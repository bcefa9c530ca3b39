#pragma once

#include <halvern/context/app_state.hpp>
#include <halvern/context/locals.hpp>
#include <halvern/context/once.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/db/routing.hpp>

#include <memory>
#include <mutex>

namespace halvern::context {

namespace values {
class Values;
}

/// What every clone of one context shares. Made by `Context::make`, never replaced; only its
/// guarded parts change.
class ContextState {
public:
    ContextState(std::shared_ptr<AppState> app, std::shared_ptr<const RequestScope> request)
        : app(std::move(app)), request(std::move(request)) {}

    const std::shared_ptr<AppState> app;
    const std::shared_ptr<const RequestScope> request;
    once::OnceValues once_values;
    db::routing::RoutingMap routing;
    locals::Locals locals;

    std::mutex values_mutex;
    /// Guarded by values_mutex; none stands for the shared empty snapshot.
    std::shared_ptr<const values::Values> values;
};

}  // namespace halvern::context
