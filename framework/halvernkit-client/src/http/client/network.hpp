#pragma once

#include "http/client/state.hpp"

#include <halvern/http/client/client_options.hpp>
#include <halvern/http/client/stream.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>

// The network side of the client: HTTP/1.1 over TCP or TLS with a keep-alive pool. Beast, Asio
// and OpenSSL stay inside network.cpp.
namespace halvern::http::client::detail {

/// One platform client: its settings, its pool of idle connections keyed by scheme, host, port
/// and worker (a connection stays on the worker that opened it) and, from the first https
/// request on, its TLS context. Thread-safe.
class Platform {
public:
    explicit Platform(PlatformOptions options);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    /// Sends `request` under `limit` (zero: none), following redirects as the settings allow.
    /// Without the stream flag the whole body is read within the same limit.
    task::Task<Result<stream::StreamedResponse>> send(std::shared_ptr<const OutgoingRequest> request,
                                                      std::chrono::nanoseconds limit);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

/// The platform client built from a fresh `PlatformOptions`, `connect_timeout` and the
/// customisations in order.
[[nodiscard]] std::shared_ptr<Platform> build_platform(std::chrono::nanoseconds connect_timeout,
                                                       const std::vector<ClientOption>& client_options,
                                                       const std::vector<ClientOption>& request_options);

}  // namespace halvern::http::client::detail
