#include <halvern/http/middleware/pipeline.hpp>

#include <halvern/errors/boundary.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/http/middleware/cors.hpp>
#include <halvern/http/middleware/hosts.hpp>
#include <halvern/http/middleware/input.hpp>
#include <halvern/http/middleware/security_headers.hpp>
#include <halvern/http/middleware/spoofing.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace halvern::http::middleware::pipeline {

namespace {

// A panic's payload as the response carrying its error; cancellation goes on unwinding.
Response panicked(std::exception_ptr payload) {
    try {
        std::rethrow_exception(payload);
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::operation_aborted) throw;
    } catch (...) {
    }
    return response::into_response(errors::panic::payload_error(std::move(payload)));
}

// Every middleware's call and the endpoint run inside the error boundary, so an error or panic at
// any depth has become its page before the middleware outside sees the response. Inside a task
// already marked as a panic boundary (the kernel marks each request) a plain catch does: marking
// every call again would give each a task-local scope of its own, two trips through the scheduler.
task::Task<Response> run_chain(std::shared_ptr<const detail::Chain> chain, std::size_t index, Request request,
                               Next next) {
    Request head = request.copy_head();
    bool marked = errors::panic::is_catching();
    Response response;
    std::exception_ptr payload;
    if (index < chain->middlewares.size()) {
        const Middleware& middleware = *chain->middlewares[index];
        task::Task<Result<Response>> call = middleware.handle(std::move(request), std::move(next));
        std::optional<Result<Response>> result;
        if (marked) {
            try {
                result.emplace(co_await std::move(call));
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                payload = std::current_exception();
            }
        } else {
            result.emplace(co_await errors::panic::catch_(std::move(call)));
        }
        if (result) response = *result ? std::move(**result) : response::into_response(std::move(*result).error());
    } else if (marked) {
        try {
            response = co_await chain->endpoint(std::move(request));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            payload = std::current_exception();
        }
    } else {
        auto outcome = co_await errors::panic::catch_panic(chain->endpoint(std::move(request)));
        if (outcome) response = std::move(*outcome);
        else payload = std::move(outcome).error();
    }
    if (payload) response = panicked(std::move(payload));
    if (!errors::boundary::needs_finishing(response)) co_return response;
    co_return co_await errors::boundary::finish(std::move(response), head);
}

task::Task<Response> store_limits(limits::RouteLimits limits, const Service& service, Request request) {
    extensions::Extensions& extensions = request.extensions();
    if (limits.body.is_set()) extensions.insert(limits::LimitBody{limits.body.limit()});
    if (limits.uploads.is_set()) extensions.insert(limits::LimitUploads{limits.uploads.limit()});
    if (limits.timeout.is_set()) extensions.insert(limits::Timeout{limits.timeout.limit()});
    co_return co_await service(std::move(request));
}

}  // namespace

task::Task<Response> Next::run(Request request) && {
    std::size_t index = index_;
    Next next(chain_, index + 1);
    return run_chain(std::move(chain_), index, std::move(request), std::move(next));
}

Pipeline::Pipeline(std::vector<MiddlewarePtr> middlewares, Service endpoint)
    : chain_(std::make_shared<const detail::Chain>(detail::Chain{std::move(middlewares), std::move(endpoint)})) {}

task::Task<Response> Pipeline::call(Request request) const {
    return run_chain(chain_, 0, std::move(request), Next(chain_, 1));
}

Service Pipeline::service() const {
    return [pipeline = *this](Request request) { return pipeline.call(std::move(request)); };
}

Service MiddlewareEntry::wrap(Service service) const {
    if (const auto* layer = std::get_if<Layer>(&kind)) return (*layer)(std::move(service));
    return Pipeline({std::get<MiddlewarePtr>(kind)}, std::move(service)).service();
}

MiddlewareList& MiddlewareList::append_list(MiddlewareList list) {
    for (MiddlewareEntry& entry : list.entries_) entries_.push_back(std::move(entry));
    return *this;
}

MiddlewareList& MiddlewareList::push(MiddlewareEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

MiddlewareGroups MiddlewareGroups::defaults() {
    MiddlewareGroups groups;
    groups.global = MiddlewareList::from(security_headers::SecurityHeaders())
                        .append(hosts::TrustHosts())
                        .append(cors::HandleCors())
                        .append(spoofing::SpoofMethods())
                        .append(input::TrimStrings::defaults())
                        .append(input::ConvertEmptyStringsToNull());
    // SEAM(session): the `web` group is `EncryptCookies`, `StartSession`, `PreventRequestForgery`.
    return groups;
}

Service route_limits(limits::RouteLimits limits, Service service) {
    return [limits, service = std::move(service)](Request request) {
        return store_limits(limits, service, std::move(request));
    };
}

Service apply_config(const MiddlewareList& global, Service router, const Layer& around_stack,
                     std::size_t around_after) {
    Service service = std::move(router);
    std::vector<MiddlewarePtr> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        std::reverse(pending.begin(), pending.end());
        service = Pipeline(std::exchange(pending, {}), std::move(service)).service();
    };
    const auto& entries = global.entries();
    limits::RouteLimits combined;
    bool placed = false;
    for (std::size_t index = entries.size(); index-- > 0;) {
        if (index + 1 == around_after && around_stack) {
            flush();
            service = around_stack(std::move(service));
            placed = true;
        }
        const MiddlewareEntry* entry = &entries[index];
        combined = combined.or_else(entry->limits);
        if (const auto* middleware = std::get_if<MiddlewarePtr>(&entry->kind)) {
            pending.push_back(*middleware);
        } else {
            flush();
            service = std::get<Layer>(entry->kind)(std::move(service));
        }
    }
    flush();
    if (around_stack && !placed) service = around_stack(std::move(service));
    if (combined.is_unset()) return service;
    return route_limits(combined, std::move(service));
}

}  // namespace halvern::http::middleware::pipeline
