#include <halvern/http/middleware/pipeline.hpp>

#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/http/middleware/cors.hpp>
#include <halvern/http/middleware/detail/inline_middleware.hpp>
#include <halvern/http/middleware/hosts.hpp>
#include <halvern/http/middleware/input.hpp>
#include <halvern/http/middleware/security_headers.hpp>
#include <halvern/http/middleware/spoofing.hpp>
#include <halvern/panic.hpp>
#include <halvern/session/forgery.hpp>
#include <halvern/session/start_session.hpp>

#include <boost/asio/error.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/system/system_error.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <variant>

namespace halvern::http::middleware::pipeline {

using middleware::detail::Carry;
using middleware::detail::InlineMiddleware;

struct detail::Chain : std::enable_shared_from_this<Chain> {
    Chain(std::vector<MiddlewarePtr> middlewares, Service endpoint);

    std::vector<MiddlewarePtr> middlewares;
    // Per middleware, its inline form, or nullptr for one that only has `handle`.
    std::vector<const InlineMiddleware*> inlined;
    // Per middleware, whether it is inline with an "after" half.
    std::vector<bool> after_halves;
    Service endpoint;
};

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

// An inline middleware passed on the way in whose "after" half is to run, with the head of the
// request as it saw it for its boundary.
struct Passed {
    const InlineMiddleware* middleware;
    Carry carry;
    Request head;
};

// What a layer's boundary does with the response from inside it, for the head the layer saw:
// none when the response needs nothing more (most do), else the page or the task that makes it.
std::optional<errors::boundary::Finished> finishing(Response& response, const Request& head) {
    if (!errors::boundary::needs_finishing(response)) return std::nullopt;
    return errors::boundary::finish_now(std::move(response), head);
}

// Few layers have an "after" half: room for them in the frame spares an allocation.
using PassedLayers = boost::container::small_vector<Passed, 2>;

// The inline middlewares from `index` on run their "before" halves in a loop, outside the chain's
// frame (a coroutine frame holds every local it has, and a smaller one is cheaper to allocate). A
// "before" half that answers or fails has left the head as it came, so its boundary takes the
// head only then: the answer goes to `response`, the head for its page to `head`, and the result
// is true. A layer's head is kept only while it has an "after" half to run, so the layers further
// in change the request without copying it. Stops at the first middleware with only a `handle`
// (or one whose "before" has to wait), or past the last one, with `index` there.
bool run_befores(const detail::Chain& chain, std::size_t& index, Request& request, bool marked, PassedLayers& passed,
                 Response& response, Request& head) {
    for (; index < chain.middlewares.size() && chain.inlined[index] != nullptr; ++index) {
        const InlineMiddleware& middleware = *chain.inlined[index];
        std::optional<Request> kept;
        if (chain.after_halves[index]) kept.emplace(request.copy_head());
        auto verdict = errors::panic::catch_call([&] { return middleware.before(request); }, marked);
        if (verdict && std::holds_alternative<middleware::detail::Wait>(*verdict)) return false;
        auto* answer = verdict ? std::get_if<middleware::detail::Answer>(&*verdict) : nullptr;
        if (!verdict || answer != nullptr) {
            if (!verdict) {
                response = panicked(std::move(verdict).error());
            } else if (answer->response) {
                response = std::move(*answer->response);
            } else {
                response = response::into_response(std::move(answer->response).error());
            }
            head = kept ? std::move(*kept) : request.copy_head();
            return true;
        }
        Carry& carry = std::get<middleware::detail::Pass>(*verdict).carry;
        if (carry.after && kept) passed.push_back(Passed{&middleware, std::move(carry), std::move(*kept)});
    }
    return false;
}

// The chain from `index` on, in one frame: every middleware's call and the endpoint run inside an
// error boundary of their own, so an error or panic at any depth has become its page, made for
// the head of the request as that layer saw it, before the layer outside sees the response.
//
// The inline "before" halves run first (`run_befores`). The first middleware with only a `handle`
// (or one whose "before" has to wait) is awaited with the rest of the chain behind it; past the
// last middleware, the endpoint. Then the "after" halves run, innermost first.
//
// Inside a task already marked as a panic boundary (the kernel marks each request) a plain catch
// does: marking every call again would give each a task-local scope of its own, two trips through
// the scheduler.
//
// The task keeps the chain through `kept`, or, when that is empty, relies on an owner outside it
// that outlives it (a pipeline's service, which its caller holds while it awaits the task) and takes
// a reference only for a `Next` it hands on. The result is a plain response or, for a caller that
// wants that form, a `Result` that always holds one, so that no task of its own converts it.
template <class R>
task::Task<R> run_chain(std::shared_ptr<const detail::Chain> kept, const detail::Chain& chain, std::size_t index,
                        Request request) {
    bool marked = errors::panic::is_catching();
    PassedLayers passed;
    Response response;
    Request head;
    if (!run_befores(chain, index, request, marked, passed, response, head)) {
        head = request.copy_head();
        std::exception_ptr payload;
        if (index < chain.middlewares.size()) {
            const Middleware& middleware = *chain.middlewares[index];
            // A `handle` that isn't a coroutine itself may fail before it hands over its task.
            auto started = errors::panic::catch_call(
                [&] {
                    return middleware.handle(std::move(request),
                                             detail::next_of(kept ? kept : chain.shared_from_this(), index + 1));
                },
                marked);
            std::optional<Result<Response>> result;
            if (!started) {
                payload = std::move(started).error();
            } else if (marked) {
                try {
                    result.emplace(co_await std::move(*started));
                } catch (abi::__forced_unwind&) {
                    throw;
                } catch (...) {
                    payload = std::current_exception();
                }
            } else {
                result.emplace(co_await errors::panic::catch_(std::move(*started)));
            }
            if (result) response = *result ? std::move(**result) : response::into_response(std::move(*result).error());
        } else if (marked) {
            try {
                response = co_await chain.endpoint(std::move(request));
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                payload = std::current_exception();
            }
        } else {
            // An endpoint that isn't a coroutine itself may fail before it hands over its task.
            auto started = errors::panic::catch_call([&] { return chain.endpoint(std::move(request)); });
            if (started) {
                auto outcome = co_await errors::panic::catch_panic(std::move(*started));
                if (outcome) response = std::move(*outcome);
                else payload = std::move(outcome).error();
            } else {
                payload = std::move(started).error();
            }
        }
        if (payload) response = panicked(std::move(payload));
    }
    if (auto step = finishing(response, head)) {
        if (auto* done = std::get_if<Response>(&*step)) response = std::move(*done);
        else response = co_await std::move(std::get<task::Task<Response>>(*step));
    }

    for (auto layer = passed.rbegin(); layer != passed.rend(); ++layer) {
        auto done = errors::panic::catch_call([&] { layer->middleware->after(response, layer->carry); }, marked);
        if (!done) response = panicked(std::move(done).error());
        if (auto step = finishing(response, layer->head)) {
            if (auto* finished = std::get_if<Response>(&*step)) response = std::move(*finished);
            else response = co_await std::move(std::get<task::Task<Response>>(*step));
        }
    }
    co_return response;
}

task::Task<Response> store_limits(limits::RouteLimits limits, const Service& service, Request request) {
    extensions::Extensions& extensions = request.extensions();
    if (limits.body.is_set()) extensions.insert(limits::LimitBody{limits.body.limit()});
    if (limits.uploads.is_set()) extensions.insert(limits::LimitUploads{limits.uploads.limit()});
    if (limits.timeout.is_set()) extensions.insert(limits::Timeout{limits.timeout.limit()});
    co_return co_await service(std::move(request));
}

}  // namespace

}  // namespace halvern::http::middleware::pipeline

namespace halvern::http::middleware::detail {

void InlineMiddleware::after(response::Response&, Carry&) const {}

task::Task<Result<response::Response>> InlineMiddleware::handle(request::Request request, pipeline::Next next) const {
    Verdict verdict = before(request);
    if (auto* answer = std::get_if<Answer>(&verdict)) co_return std::move(answer->response);
    if (std::holds_alternative<Wait>(verdict)) halvern::panic("an inline middleware that waits must override `handle`");
    Carry carry = std::move(std::get<Pass>(verdict).carry);
    response::Response response = co_await std::move(next).run(std::move(request));
    if (carry.after && has_after()) after(response, carry);
    co_return response;
}

}  // namespace halvern::http::middleware::detail

namespace halvern::http::middleware::pipeline {

detail::Chain::Chain(std::vector<MiddlewarePtr> middlewares, Service endpoint)
    : middlewares(std::move(middlewares)), endpoint(std::move(endpoint)) {
    inlined.reserve(this->middlewares.size());
    after_halves.reserve(this->middlewares.size());
    for (const MiddlewarePtr& middleware : this->middlewares) {
        const auto* inline_form = dynamic_cast<const InlineMiddleware*>(middleware.get());
        inlined.push_back(inline_form);
        after_halves.push_back(inline_form != nullptr && inline_form->has_after());
    }
}

Next detail::next_of(std::shared_ptr<const Chain> chain, std::size_t index) noexcept {
    return Next(std::move(chain), index);
}

task::Task<Response> Next::run(Request request) && {
    const detail::Chain& chain = *chain_;
    return run_chain<Response>(std::move(chain_), chain, index_, std::move(request));
}

Pipeline::Pipeline(std::vector<MiddlewarePtr> middlewares, Service endpoint)
    : chain_(std::make_shared<const detail::Chain>(std::move(middlewares), std::move(endpoint))) {}

task::Task<Response> Pipeline::call(Request request) const {
    return run_chain<Response>(chain_, *chain_, 0, std::move(request));
}

// The service's caller holds it, and so the chain, while it awaits the task: the task refers to the
// chain without a reference count of its own.
Service Pipeline::service() const {
    return [chain = chain_](Request request) { return run_chain<Response>({}, *chain, 0, std::move(request)); };
}

ResultService Pipeline::result_service() const {
    return [chain = chain_](Request request) { return run_chain<Result<Response>>({}, *chain, 0, std::move(request)); };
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
    groups.web = MiddlewareList::from(cookie::EncryptCookies())
                     .append(session::middleware::StartSession())
                     .append(session::forgery::PreventRequestForgery());
    return groups;
}

Service route_limits(limits::RouteLimits limits, Service service) {
    return [limits, service = std::move(service)](Request request) {
        return store_limits(limits, service, std::move(request));
    };
}

namespace {

// The stack of `apply_config` but for its two outermost steps: the service inside the outermost
// run of middlewares (none when a layer stands outermost), that run, and the combined limits.
struct Assembled {
    Service inner;
    std::vector<MiddlewarePtr> outer;
    limits::RouteLimits limits;
};

Assembled assemble(const MiddlewareList& global, Service router, const Layer& around_stack, std::size_t around_after) {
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
    if (around_stack && !placed) {
        flush();
        service = around_stack(std::move(service));
    }
    std::reverse(pending.begin(), pending.end());
    return Assembled{std::move(service), std::move(pending), combined};
}

task::Task<Result<Response>> as_result(const Service& service, Request request) {
    co_return co_await service(std::move(request));
}

}  // namespace

Service apply_config(const MiddlewareList& global, Service router, const Layer& around_stack,
                     std::size_t around_after) {
    Assembled stack = assemble(global, std::move(router), around_stack, around_after);
    Service service = stack.outer.empty() ? std::move(stack.inner)
                                          : Pipeline(std::move(stack.outer), std::move(stack.inner)).service();
    if (stack.limits.is_unset()) return service;
    return route_limits(stack.limits, std::move(service));
}

ResultService apply_config_result(const MiddlewareList& global, Service router, const Layer& around_stack,
                                  std::size_t around_after) {
    Assembled stack = assemble(global, std::move(router), around_stack, around_after);
    if (!stack.outer.empty() && stack.limits.is_unset()) {
        return Pipeline(std::move(stack.outer), std::move(stack.inner)).result_service();
    }
    Service service = stack.outer.empty() ? std::move(stack.inner)
                                          : Pipeline(std::move(stack.outer), std::move(stack.inner)).service();
    if (!stack.limits.is_unset()) service = route_limits(stack.limits, std::move(service));
    return [service = std::make_shared<const Service>(std::move(service))](Request request) {
        return as_result(*service, std::move(request));
    };
}

}  // namespace halvern::http::middleware::pipeline
