/*
 * Turns job and callback types into registry entries. A `JobRegistration` holds the job's name,
 * its options and pointers to functions that decode the stored JSON and then build the run or
 * failed stage. A `CallbackRegistration` holds whichever of `then`, `catch_` and `finally` the
 * type provides. The two macros submit these entries before `main`, and `encode` produces a
 * callback's stored form.
 */
#pragma once

#include <halvern/queue/attempt.hpp>
#include <halvern/queue/callback.hpp>
#include <halvern/queue/debounce.hpp>
#include <halvern/queue/dispatch.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/job_traits.hpp>
#include <halvern/queue/middleware.hpp>
#include <halvern/queue/queueable.hpp>
#include <halvern/registry.hpp>
#include <halvern/type_name.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// The declarations of job and callback types: `HALVERN_JOB(Type)` and `HALVERN_CALLBACK(Type)`.
namespace halvern::queue::job::detail {

// Takes the middleware layers from the traits and clears a debounced burst's marker. It then
// builds the handler task and passes it, the layers and the attempt to `run_chain`, awaiting the
// result.
template <class J>
task::Task<Result<>> run_stage(J job, std::shared_ptr<attempt::Attempt> attempt) {
    middleware::Layers layers = JobTraits<J>::middleware();
    // The burst's wait marker goes before the handler starts, so the next dispatch starts anew.
    if (const auto& debounce_id = attempt->debounce_id()) {
        // `clear_marker` yields `void` and the debounce module logs cache failures, so this step
        // can't fail the attempt.
        auto clearing = debounce::clear_marker(std::string(JobTraits<J>::name), *debounce_id);
        co_await std::move(clearing);
    }
    // `attempt` is copied here and only moved on the next line; swapping the two lines would hand
    // the handler a null pointer.
    auto handler = JobTraits<J>::handle(std::move(job), attempt);
    auto chained = middleware::run_chain(std::move(layers), std::move(attempt), std::move(handler));
    co_return co_await std::move(chained);
}

// Decoding is awaited here, but the stage is answered without being awaited. The outer result
// fails only when the data doesn't decode, and then it carries `undecodable` with the job's name.
template <class J>
task::Task<Result<Stage>> run_registered(json::Value data, std::shared_ptr<attempt::Attempt> attempt) {
    auto decoding = JobTraits<J>::decode(std::move(data));
    Result<J> decoded = co_await std::move(decoding);
    if (!decoded) co_return std::unexpected(queueable::undecodable("job", JobTraits<J>::name, std::move(decoded).error()));
    co_return run_stage<J>(std::move(*decoded), std::move(attempt));
}

template <class J>
task::Task<Result<>> failed_stage(J job, error::Error error, std::shared_ptr<attempt::Attempt> attempt) {
    auto hook = JobTraits<J>::failed(std::move(job), std::move(error), std::move(attempt));
    co_return co_await std::move(hook);
}

// Same two steps as `run_registered`, but the stage runs the job type's `failed` hook with the
// error moved through to it.
template <class J>
task::Task<Result<Stage>> failed_registered(json::Value data, error::Error error, std::shared_ptr<attempt::Attempt> attempt) {
    auto decoding = JobTraits<J>::decode(std::move(data));
    Result<J> decoded = co_await std::move(decoding);
    if (!decoded) co_return std::unexpected(queueable::undecodable("job", JobTraits<J>::name, std::move(decoded).error()));
    co_return failed_stage<J>(std::move(*decoded), std::move(error), std::move(attempt));
}

// Builds a default `J` and dispatches it, overriding connection and queue only when they are
// given. The send's success value is dropped.
template <class J>
task::Task<Result<>> dispatch_default(std::optional<std::string> connection, std::optional<std::string> queue) {
    auto pending = dispatch::dispatch(J{});
    if (connection) pending = std::move(pending).connection(std::move(*connection));
    if (queue) pending = std::move(pending).queue(std::move(*queue));
    auto sending = std::move(pending).send();
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return Result<>{};
}

template <class J>
JobRegistration registration_of() {
    JobRegistration registration{
        .name = JobTraits<J>::name,
        .type_name = &halvern::type_name<J>,
        .options = &JobTraits<J>::options,
        .run = &run_registered<J>,
        .failed = &failed_registered<J>,
        .dispatch = nullptr,
    };
    // `dispatch` stays null for a type that can't be default-built, so any use of it must check
    // for null first.
    if constexpr (std::is_default_constructible_v<J>) registration.dispatch = &dispatch_default<J>;
    return registration;
}

}  // namespace halvern::queue::job::detail

namespace halvern::queue::callback::detail {

template <class C>
CallbackRegistration registration_of() {
    CallbackRegistration registration{.name = C::callback_name, .type_name = &halvern::type_name<C>};
    // Each `requires` tests whether the static member exists; a member the type lacks leaves that
    // field as the initializer above set it.
    if constexpr (requires { &C::then; }) registration.then = &C::then;
    if constexpr (requires { &C::catch_; }) registration.catch_ = &C::catch_;
    if constexpr (requires { &C::finally; }) registration.finally = &C::finally;
    return registration;
}

}  // namespace halvern::queue::callback::detail

namespace halvern::queue::callback {

/// The stored form of `value`: its type's registered name and its JSON form.
template <class C>
[[nodiscard]] Result<EncodedCallback> encode(const C& value) {
    json::Expected<json::Value> data = json::to_json(value);
    if (!data) {
        // A `to_json` failure comes back as `unencodable`, tagged with the callback's registered
        // name.
        return std::unexpected(queueable::unencodable("callback", C::callback_name, error::Error::make(std::move(data).error())));
    }
    return EncodedCallback{std::string(C::callback_name), std::move(*data), nullptr};
}

}  // namespace halvern::queue::callback

/// Registers the job type `Type` (see `job::JobTraits`) under its `job_name` before `main`.
#define HALVERN_JOB(...) \
    HALVERN_SUBMIT(::halvern::queue::JOB_REGISTRY, ::halvern::queue::job::detail::registration_of<__VA_ARGS__>())

/// Registers the callback type `Type` under its `callback_name` before `main`; it provides any of
/// the static methods `then`, `catch_` and `finally` (callback.hpp's `ThenFn` and `CatchFn`).
#define HALVERN_CALLBACK(...)                          \
    HALVERN_SUBMIT(::halvern::queue::CALLBACK_REGISTRY, \
                   ::halvern::queue::callback::detail::registration_of<__VA_ARGS__>())
