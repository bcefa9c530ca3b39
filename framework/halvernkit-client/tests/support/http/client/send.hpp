/*
 * Wraps a request's `send`, or its `stream` followed by `collect`, in a coroutine task of its own,
 * so that an application's `run` can drive it to completion. Each helper takes the pending request
 * by value and consumes it.
 */
#pragma once

#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/task/task.hpp>

namespace halvern::testing_client {

/// `request.send()` as a task of its own, for `testkit::App::run`.
inline task::Task<http::client::Result<http::client::Response>> send(http::client::pending::PendingRequest request) {
    auto sending = std::move(request).send();
    co_return co_await std::move(sending);
}

/// `request.stream()`, then the body collected.
inline task::Task<http::client::Result<http::client::Response>> stream_then_collect(
    http::client::pending::PendingRequest request) {
    auto streaming = std::move(request).stream();
    http::client::Result<http::client::stream::StreamedResponse> streamed = co_await std::move(streaming);
    // A failed stream is passed on unchanged, and `collect` runs only on a successful streamed
    // response.
    if (!streamed) co_return std::unexpected(std::move(streamed).error());
    auto collecting = std::move(*streamed).collect();
    co_return co_await std::move(collecting);
}

}  // namespace halvern::testing_client
