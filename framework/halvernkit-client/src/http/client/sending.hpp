#pragma once

#include "http/client/state.hpp"

#include <halvern/http/client/fake.hpp>
#include <halvern/http/client/stream.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

// The retry loop and one attempt of a send.
namespace halvern::http::client::sending {

using Clock = std::chrono::steady_clock;

/// The limit of the next attempt: `timeout` (zero: none), or the time left before `deadline`
/// (at least 1 ns) when that is shorter.
[[nodiscard]] std::chrono::nanoseconds attempt_limit(std::chrono::nanoseconds timeout,
                                                     std::optional<Clock::time_point> deadline, Clock::time_point now);

/// How long to wait before retrying after attempt `attempt` failed with `error`, or none to stop.
[[nodiscard]] std::optional<std::chrono::nanoseconds> retry_delay(const detail::OutgoingRequest& request,
                                                                  const error::Error& error, std::uint32_t attempt,
                                                                  std::optional<Clock::time_point> deadline,
                                                                  Clock::time_point now);

/// Runs attempts until one succeeds or the retry rules stop; the last result is returned.
[[nodiscard]] task::Task<Result<stream::StreamedResponse>> send_with_retries(
    std::shared_ptr<const detail::OutgoingRequest> request, std::shared_ptr<const detail::ClientState> client,
    fake::FakeStack* fakes);

}  // namespace halvern::http::client::sending
