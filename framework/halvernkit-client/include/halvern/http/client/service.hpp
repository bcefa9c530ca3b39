#pragma once

#include <halvern/http/client/client_options.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/stream.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::client {

namespace detail {
struct ClientState;
}

/// The client service: the settings every request sent through it shares (time limits, the
/// User-Agent, platform customisations, hooks, listeners) and the platform client with its
/// connection pool, built on the first send. A handle: copies share the platform client until
/// one of them changes a setting that needs a new one. Thread-safe to share.
class Client {
public:
    using RequestHook = std::shared_ptr<const std::function<pending::PendingRequest(pending::PendingRequest)>>;
    using ResponseListener = std::shared_ptr<const std::function<void(const Response&)>>;

    /// The application's client: a 30 s limit per attempt, 10 s to connect, up to 10 redirects,
    /// the User-Agent "Halvern/<version>" (the `new` of other languages).
    [[nodiscard]] static Client make();
    /// `make()` following no redirects: the client the framework's integrations keep, one per
    /// process (the `default` of other languages).
    [[nodiscard]] static Client for_integrations();

    /// Appends a platform customisation; the next send builds a new platform client.
    [[nodiscard]] Client client_options(ClientOption option) &&;
    [[nodiscard]] Client timeout(std::chrono::nanoseconds timeout) &&;
    [[nodiscard]] Client connect_timeout(std::chrono::nanoseconds timeout) &&;
    /// An invalid value is kept as the error of every send.
    [[nodiscard]] Client user_agent(std::string_view value) &&;
    [[nodiscard]] Client request_hook(RequestHook hook) &&;
    [[nodiscard]] Client response_listener(ResponseListener listener) &&;

    /// A new pending request bound to a copy of this client.
    [[nodiscard]] pending::PendingRequest request(std::string method, std::string url) const;
    [[nodiscard]] pending::PendingRequest get(std::string url) const { return request("GET", std::move(url)); }
    [[nodiscard]] pending::PendingRequest post(std::string url) const { return request("POST", std::move(url)); }

    /// Applies the hooks, prepares the request and runs its attempts.
    [[nodiscard]] task::Task<Result<stream::StreamedResponse>> send(pending::PendingRequest request, bool stream) const;

    [[nodiscard]] std::chrono::nanoseconds default_timeout() const noexcept;
    [[nodiscard]] const std::shared_ptr<const detail::ClientState>& state() const noexcept { return state_; }

private:
    explicit Client(std::shared_ptr<const detail::ClientState> state) : state_(std::move(state)) {}
    detail::ClientState& own();

    std::shared_ptr<const detail::ClientState> state_;
};

/// Sets up what TLS needs process-wide. Cheap: the TLS context itself is built on the first
/// https connection, so a run that makes none pays nothing for it.
void install_tls_provider() noexcept;

}  // namespace halvern::http::client
