#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::testkit {

/// A request as the test server read it; header names in lower case.
struct Seen {
    std::string method;
    std::string target;
    std::multimap<std::string, std::string> headers;
    std::string body;
    /// The name the client sent in its TLS hello (SNI), if any.
    std::optional<std::string> server_name;

    std::optional<std::string> header(const std::string& name) const;
};

/// What the server does with one request.
struct Reply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waited before the head is written.
    std::chrono::milliseconds delay{0};
    /// A chunked body instead of `body`: each piece after its wait.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks;
    /// Closes the connection after the answer.
    bool close = false;
    /// Reads the request and then keeps silent until the client gives up.
    bool silent = false;

    static Reply text(unsigned status, std::string body) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    Reply with(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
};

/// The certificate and key the TLS form presents, PEM text.
struct TlsIdentity {
    std::string certificate;
    std::string key;
};

/// A scripted HTTP/1.1 server on 127.0.0.1 with keep-alive, on a thread of its own. Counts the
/// connections it accepts and keeps every request it reads.
class TestServer {
public:
    using Handler = std::function<Reply(const Seen&)>;

    explicit TestServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const noexcept;
    /// "http://127.0.0.1:<port><path>" (https for the TLS form).
    std::string url(const std::string& path) const;
    std::size_t accepts() const;
    std::vector<Seen> seen() const;
    /// Closes every idle connection the server holds, as a server's idle timeout would.
    void close_idle();

    struct State;

private:
    std::shared_ptr<State> state_;
};

/// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port();

}  // namespace halvern::testkit
