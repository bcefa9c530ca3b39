/*
 * Routes a context's errors to the application's error handler. Inside a request that collects
 * them, it also keeps a copy in the request's reported-error list.
 */
#include <halvern/context/context.hpp>

#include "context/context_state.hpp"
#include "context/report_in_context.hpp"

#include <halvern/error/error.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/report.hpp>

namespace halvern::context {

void Context::report(error::Error error) const {
    // When the handler's report_unmarked returns false, the error is not collected either.
    if (!state_->app->error_handler().report_unmarked(error)) return;
    const RequestScope* request = state_->request.get();
    if (request == nullptr || !request->reported_errors()) return;
    // The error is moved into shared storage before the lock is taken, so only the push runs under
    // the list's mutex.
    auto reported = std::make_shared<error::Error>(std::move(error));
    ReportedErrors& list = *request->reported_errors();
    std::lock_guard lock(list.mutex);
    list.errors.push_back(std::move(reported));
}

bool Context::report_marked(const error::Error& error) const {
    return state_->app->error_handler().report(error);
}

namespace detail {

bool report_in_context(error::Error& error) noexcept {
    auto context = Context::try_current();
    if (!context) return false;
    context->report(std::move(error));
    return true;
}

}  // namespace detail

}  // namespace halvern::context
