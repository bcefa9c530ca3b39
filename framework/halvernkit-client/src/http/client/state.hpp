#pragma once

#include <halvern/http/client/body.hpp>
#include <halvern/http/client/client_options.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/service.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::http::client::detail {

class Platform;

/// The platform client of a `Client`, built on first use; a failed build stays as the error of
/// every send that needs it.
struct PlatformCell {
    std::mutex mutex;
    std::shared_ptr<Platform> platform;
    std::optional<error::InvalidRequest> failure;
};

struct ClientState {
    std::vector<Client::RequestHook> request_hooks;
    std::vector<Client::ResponseListener> response_listeners;
    std::vector<ClientOption> client_options;
    std::string user_agent;
    std::optional<error::InvalidRequest> user_agent_error;
    std::chrono::nanoseconds timeout = std::chrono::seconds(30);
    std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
    std::shared_ptr<PlatformCell> platform = std::make_shared<PlatformCell>();
};

/// A prepared request, shared by all attempts of one send.
struct OutgoingRequest {
    std::string method;
    std::string url;
    Headers headers;
    body::PreparedBody body;
    std::chrono::nanoseconds timeout{0};
    std::chrono::nanoseconds total_timeout{0};
    std::optional<pending::RetryPolicy> retry;
    pending::RetryPredicate retry_predicate;
    std::vector<ClientOption> client_options;
    bool stream = false;
    bool error_for_status = false;
    bool secret_url = false;
    std::size_t max_body_size = pending::kDefaultMaxBodySize;
};

/// The URL of `request` joined to its base URL, expanded and checked, with its query chunks.
[[nodiscard]] Result<std::string> resolve_url(const pending::PendingRequest::Parts& request);

/// The prepared form of `request`, or the error that keeps it from being sent.
[[nodiscard]] Result<OutgoingRequest> prepare(const ClientState& client, pending::PendingRequest request,
                                              const std::filesystem::path& base_path, bool stream);

}  // namespace halvern::http::client::detail
