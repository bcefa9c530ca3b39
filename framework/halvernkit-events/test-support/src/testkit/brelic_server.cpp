/*
 * Serves a loopback HTTP endpoint for tests. It accepts each connection on its own thread, parses
 * keep-alive requests by hand, checks their signature with the shared secret and answers with
 * scripted statuses. The server object and its threads share one State through a shared_ptr, whose
 * mutex guards the script, the record of received requests and the lists of threads and sockets.
 * The constructor starts the accepting thread. The destructor stops it, shuts every socket so
 * blocked reads return, and joins every thread.
 */
#include <halvern/testkit/brelic_server.hpp>

#include <halvern/crypt/hmac.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <span>
#include <thread>

namespace halvern::testkit {
namespace asio = boost::asio;
using asio::ip::tcp;

struct BrelicServer::State {
    explicit State(std::string secret) : secret(std::move(secret)) {}

    std::string secret;
    asio::io_context io;
    // Port 0 lets the system pick a free port. port reads it below, which works only because
    // members are initialised in declaration order and acceptor comes first.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port = acceptor.local_endpoint().port();
    // Atomic because the destructor sets it while the accepting thread and the connection threads
    // poll it.
    std::atomic<bool> stopping = false;
    std::thread accepting;
    mutable std::mutex mutex;
    std::deque<Reply> script;                  // guarded by mutex
    std::vector<Received> received;            // guarded by mutex
    std::vector<std::thread> connections;      // guarded by mutex
    std::vector<std::shared_ptr<tcp::socket>> sockets;  // guarded by mutex
};

namespace {

// Hex of the MD5 digest of the bytes, compared against the request's body_md5 parameter.
std::string md5_of(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return crypt::hmac::to_hex(std::span<const std::uint8_t>(digest.data(), length));
}

// A '+' becomes a space, and a percent sign followed by two hex digits becomes that byte. A
// percent sign with fewer than two characters after it is kept as is.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lower(std::string text) {
    // Casting to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The status the server gives a well-formed request: 401 unless its digest and signature check.
int verify(const BrelicServer::Received& request, const std::string& secret) {
    auto param = [&](std::string_view name) -> std::string {
        for (const auto& [key, value] : request.query) {
            if (key == name) return value;
        }
        return {};
    };
    // A missing parameter reads as empty, so it never matches the digest of a body.
    if (param("body_md5") != md5_of(request.body)) return 401;
    // The signed text always uses POST and these four parameters in this fixed order, whatever
    // order the request sent them in; auth_signature itself is left out. A matching signature
    // yields 0.
    std::string signed_text =
        fmt::format("POST\n{}\nauth_key={}&auth_timestamp={}&auth_version={}&body_md5={}", request.path,
                    param("auth_key"), param("auth_timestamp"), param("auth_version"), param("body_md5"));
    return crypt::hmac::sha256_hex(secret, {signed_text}) == param("auth_signature") ? 0 : 401;
}

void serve_connection(const std::shared_ptr<BrelicServer::State>& state, const std::shared_ptr<tcp::socket>& socket) {
    std::string buffer;
    boost::system::error_code failed;
    while (!state->stopping) {
        // read_until can read past the blank line, so body bytes or a following request stay in
        // buffer after the head is erased. head_end counts the delimiter too.
        std::size_t head_end = asio::read_until(*socket, asio::dynamic_buffer(buffer), "\r\n\r\n", failed);
        if (failed) return;
        std::string head = buffer.substr(0, head_end);
        buffer.erase(0, head_end);
        BrelicServer::Received request;
        std::size_t length = 0;
        std::size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        request.method = line.substr(0, line.find(' '));
        // The target is the text between the first and the last space of the request line, e.g.
        // "/apps/app1/events?auth_key=K" in "POST /apps/app1/events?auth_key=K HTTP/1.1".
        std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        request.path = target.substr(0, target.find('?'));
        if (auto mark = target.find('?'); mark != std::string::npos) {
            std::string_view query = std::string_view(target).substr(mark + 1);
            while (!query.empty()) {
                std::string_view pair = query.substr(0, query.find('&'));
                // The last pair has no '&' after it, so the remaining query becomes empty here
                // instead of skipping a separator that isn't there.
                query = pair.size() == query.size() ? std::string_view() : query.substr(pair.size() + 1);
                auto equals = pair.find('=');
                // Pairs stay in the order sent, and a pair without '=' is kept with an empty
                // value.
                request.query.emplace_back(percent_decoded(pair.substr(0, equals)),
                                           equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1)));
            }
        }
        // Starts after the request line. The blank line at the end of head yields an empty header
        // with no colon, which is skipped, and the loop then ends.
        for (std::size_t at = line_end + 2; at < head.size();) {
            std::size_t end = head.find("\r\n", at);
            std::string header = head.substr(at, end - at);
            at = end + 2;
            auto colon = header.find(':');
            if (colon == std::string::npos) continue;
            std::string name = lower(header.substr(0, colon));
            std::string value = header.substr(header.find_first_not_of(' ', colon + 1));
            if (name == "content-length") length = std::stoul(value);
            if (name == "content-type") request.content_type = value;
        }
        // Only the part of the body that isn't already buffered is read.
        if (buffer.size() < length) asio::read(*socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()), failed);
        if (failed) return;
        // Bytes after the body stay buffered for the next request on this connection.
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        BrelicServer::Reply reply;
        int refused = verify(request, state->secret);
        {
            std::lock_guard lock(state->mutex);
            // A refused request answers 401 and leaves the script untouched. A verified request
            // takes the next scripted reply, or the default 200 once the script is used up.
            if (!refused && !state->script.empty()) {
                reply = state->script.front();
                state->script.pop_front();
            }
            if (refused) reply.status = refused;
            request.answered = reply.status;
            state->received.push_back(request);
        }
        // The delay runs outside the lock, so other connections and received() aren't held up
        // while a reply is delayed.
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        // Every response carries the two-byte body "{}"; the doubled braces are fmt escapes.
        std::string response = fmt::format("HTTP/1.1 {} Scripted\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n{{}}",
                                           reply.status);
        asio::write(*socket, asio::buffer(response), failed);
        if (failed) return;
    }
}

}  // namespace

BrelicServer::BrelicServer(std::string secret) : state_(std::make_shared<State>(std::move(secret))) {
    // The thread holds its own shared_ptr to State.
    state_->accepting = std::thread([state = state_] {
        while (!state->stopping) {
            auto socket = std::make_shared<tcp::socket>(state->io);
            boost::system::error_code failed;
            state->acceptor.accept(*socket, failed);
            // The destructor's waking connection arrives with stopping already set, so it is
            // dropped rather than served.
            if (failed || state->stopping) return;
            std::lock_guard lock(state->mutex);
            state->sockets.push_back(socket);
            // Each socket is kept so the destructor can shut it down.
            state->connections.emplace_back([state, socket] { serve_connection(state, socket); });
        }
    });
}

BrelicServer::~BrelicServer() {
    state_->stopping = true;
    {
        // Wakes the blocking accept.
        tcp::socket waking(state_->io);
        boost::system::error_code ignored;
        // A throwaway connection to the server's own port makes the blocking accept return.
        waking.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port), ignored);
    }
    state_->accepting.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        // Shutting each socket down makes a connection thread that is blocked in a read fail and
        // return.
        for (const auto& socket : state_->sockets) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        // The threads are moved out and joined after the lock is released, because a connection
        // thread takes the same mutex to record a request.
        connections = std::move(state_->connections);
    }
    for (std::thread& connection : connections) connection.join();
}

std::uint16_t BrelicServer::port() const noexcept { return state_->port; }

std::string BrelicServer::endpoint() const { return fmt::format("http://127.0.0.1:{}", state_->port); }

void BrelicServer::script(std::vector<Reply> replies) {
    std::lock_guard lock(state_->mutex);
    // Replaces whatever is left of an earlier script.
    state_->script.assign(replies.begin(), replies.end());
}

std::vector<BrelicServer::Received> BrelicServer::received() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can inspect it while connections keep recording.
    return state_->received;
}

}  // namespace halvern::testkit
