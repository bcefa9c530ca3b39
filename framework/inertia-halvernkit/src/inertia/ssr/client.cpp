// The process-wide client of the rendering process: JSON POSTs through the framework's outgoing
// HTTP client for integrations (pooled connections, no redirects), each with a 5-second limit.
#include <halvern/inertia/ssr.hpp>

#include <halvern/http/client/pending.hpp>
#include <halvern/http/client/response.hpp>
#include <halvern/http/client/service.hpp>

#include <chrono>
#include <string>

namespace halvern::inertia::ssr {

namespace {

constexpr std::chrono::seconds kTimeout{5};

class IntegrationClient final : public Client {
public:
    task::Task<Result<ClientAnswer>> post_json(std::string url, std::string body) const override {
        auto sending = client_.post(std::move(url))
                           .accept("application/json")
                           .timeout(kTimeout)
                           .body(std::move(body), "application/json")
                           .send();
        auto answer = co_await std::move(sending);
        if (!answer) co_return std::unexpected(error::Error::msg(answer.error().to_string()));
        co_return ClientAnswer{answer->status(), answer->body()};
    }

private:
    http::client::Client client_ = http::client::Client::for_integrations();
};

}  // namespace

std::shared_ptr<const Client> ssr_client() {
    static const std::shared_ptr<const Client> client = std::make_shared<IntegrationClient>();
    return client;
}

}  // namespace halvern::inertia::ssr
