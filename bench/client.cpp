// Sequential GETs of a 1 KiB body through `Client::make()` to an in-process Beast keep-alive
// server, against a plain Beast async loop on one stream to the same server. Each prints its
// p99 per request; the client's also the server's accept count (1: one pooled connection).

#include "ratio_reporter.hpp"

#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/http/client.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// This completion token returns the error code as the first tuple element instead of throwing, so
// each await below checks its own code.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A keep-alive server answering every request with the same 1 KiB body.
class Server {
public:
    // Port 0 lets the OS pick a free loopback port. The accept loop is spawned before the thread
    // starts, so io_ already has work and run() does not return at once.
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(this), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return even while an accept is pending. The join finishes before the
    // members are destroyed, so the thread never touches io_ or the acceptor after they are gone.
    ~Server() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t accepts() const { return accepts_.load(); }

private:
    static asio::awaitable<void> accept(Server* server) {
        while (true) {
            auto [code, socket] = co_await server->acceptor_.async_accept(kTuple);
            if (code) co_return;
            ++server->accepts_;
            // Each connection gets its own coroutine on the same single-threaded io_, so this loop
            // goes straight back to accepting. An accept error ends the loop before this point.
            asio::co_spawn(server->io_, serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket socket) {
        // Nagle's algorithm is off, so each small response goes out at once instead of waiting for
        // more data.
        socket.set_option(tcp::no_delay(true));
        // The buffer persists across requests because async_read may read past the end of one
        // message, and those extra bytes belong to the next request.
        beast::flat_buffer buffer;
        const std::string body(1024, 'x');
        while (true) {
            bhttp::request<bhttp::empty_body> request;
            auto [read_code, read] = co_await bhttp::async_read(socket, buffer, request, kTuple);
            if (read_code) co_return;
            bhttp::response<bhttp::string_body> response{bhttp::status::ok, request.version()};
            response.set(bhttp::field::content_type, "text/plain");
            response.body() = body;
            // This sets Content-Length to 1024 from the body, which a keep-alive client needs in
            // order to find where the response ends.
            response.prepare_payload();
            auto [write_code, written] = co_await bhttp::async_write(socket, response, kTuple);
            if (write_code) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<std::size_t> accepts_{0};
};

double p99_us(std::vector<double>& samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // The samples are sorted in place, and the index is min(n - 1, n * 99 / 100): 1,000 samples
    // give 990, 50 give 49, and 1 gives 0.
    return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

halvern::task::Task<void> client_loop(benchmark::State* state, std::string url, std::vector<double>* samples) {
    // One client serves the whole loop, so requests can reuse its pooled connection; the server's
    // accept count shows whether they did.
    halvern::http::client::Client client = halvern::http::client::Client::make();
    for (auto _ : *state) {
        auto started = Clock::now();
        auto sending = client.get(url).send();
        auto response = co_await std::move(sending);
        if (!response || response->body().size() != 1024) {
            state->SkipWithError("the request failed");
            break;
        }
        samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
}

void BM_ClientGet(benchmark::State& state) {
    Server server;
    auto config = std::make_shared<halvern::config::Config>();
    auto app = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config,
        .services = std::make_shared<halvern::container::services::Services>(
            halvern::container::services::Services::make({}, config, {})),
    });
    std::vector<double> samples;
    {
        halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
        auto loop = client_loop(&state, fmt::format("http://127.0.0.1:{}/one-kib", server.port()), &samples);
        runtime.block_on(halvern::context::Context::make(app).scope(std::move(loop)));
    }
    state.counters["p99_us"] = p99_us(samples);
    state.counters["accepts"] = static_cast<double>(server.accepts());
}
// Real time is used because much of the work runs on the server's thread, which the benchmark
// thread's CPU time would not count.
BENCHMARK(BM_ClientGet)->UseRealTime();

asio::awaitable<void> beast_loop(benchmark::State* state, std::uint16_t port, std::vector<double>* samples) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    auto [connect_code] = co_await stream.socket().async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kTuple);
    if (connect_code) co_return;
    stream.socket().set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    for (auto _ : *state) {
        auto started = Clock::now();
        // Version 11 is HTTP/1.1, which keeps the connection open by default and requires the Host
        // field.
        bhttp::request<bhttp::empty_body> request{bhttp::verb::get, "/one-kib", 11};
        request.set(bhttp::field::host, "127.0.0.1");
        auto [write_code, written] = co_await bhttp::async_write(stream, request, kTuple);
        bhttp::response<bhttp::string_body> response;
        auto [read_code, read] = co_await bhttp::async_read(stream, buffer, response, kTuple);
        // The write's code is checked only here, together with the read's, so a failed write shows
        // up as one failed request.
        if (write_code || read_code || response.body().size() != 1024) {
            state->SkipWithError("the request failed");
            break;
        }
        samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
}

void BM_BeastLoop(benchmark::State& state) {
    Server server;
    std::vector<double> samples;
    // With a concurrency hint of 1, only this thread runs the loop, and run() returns once
    // beast_loop ends.
    asio::io_context io(1);
    asio::co_spawn(io, beast_loop(&state, server.port(), &samples), asio::detached);
    io.run();
    state.counters["p99_us"] = p99_us(samples);
    state.counters["accepts"] = static_cast<double>(server.accepts());
}
BENCHMARK(BM_BeastLoop)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The names end in /real_time because UseRealTime adds that suffix to the reported benchmark
    // names.
    return bench::run(argc, argv,
                      {{"sequential 1 KiB GET, client / plain Beast loop", "BM_ClientGet/real_time", "BM_BeastLoop/real_time", 1.25}});
}
