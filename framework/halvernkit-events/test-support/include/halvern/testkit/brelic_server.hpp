#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvern::testkit {

/// A stand-in for the broadcast server's HTTP API on 127.0.0.1 at an ephemeral port: it checks
/// each request's body digest and signature with the shared secret (401 when either is wrong),
/// records what came, and answers the scripted statuses in turn (200 once the script is used),
/// after the scripted delay.
class BrelicServer {
public:
    struct Received {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;  ///< in the order sent
        std::string content_type;
        std::string body;
        int answered = 0;
    };
    struct Reply {
        int status = 200;
        std::chrono::milliseconds delay{0};
    };

    explicit BrelicServer(std::string secret);
    ~BrelicServer();
    BrelicServer(const BrelicServer&) = delete;
    BrelicServer& operator=(const BrelicServer&) = delete;

    std::uint16_t port() const noexcept;
    /// "http://127.0.0.1:{port}".
    std::string endpoint() const;
    void script(std::vector<Reply> replies);
    std::vector<Received> received() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace halvern::testkit
