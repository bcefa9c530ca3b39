// One Resend send of an e-mail with a 25 MiB attachment held in memory, to an in-process server
// that reads and drops the body and answers 201, against the floor of that work: OpenSSL's
// EVP_EncodeBlock of the same bytes into a Boost.JSON string. The send also prints the peak
// resident-memory growth of one send (VmHWM after a reset, less VmRSS before), in MiB.

#include "ratio_reporter.hpp"

#include <halvern/clock/clock.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/mail/resend.hpp>
#include <halvern/task/runtime.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBytes = 26'214'400;

// A keep-alive server that reads each request's body in pieces, keeps none of it, and answers
// Resend's 201.
class Server {
public:
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(this), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    static asio::awaitable<void> accept(Server* server) {
        while (true) {
            auto [code, socket] = co_await server->acceptor_.async_accept(kTuple);
            if (code) co_return;
            asio::co_spawn(server->io_, serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        std::string piece(1 << 20, '\0');
        while (true) {
            bhttp::request_parser<bhttp::buffer_body> parser;
            parser.body_limit(boost::none);
            auto [head_code, head] = co_await bhttp::async_read_header(socket, buffer, parser, kTuple);
            if (head_code) co_return;
            while (!parser.is_done()) {
                parser.get().body().data = piece.data();
                parser.get().body().size = piece.size();
                auto [code, read] = co_await bhttp::async_read(socket, buffer, parser, kTuple);
                if (code && code != bhttp::error::need_buffer) co_return;
            }
            bhttp::response<bhttp::string_body> response{bhttp::status::created, 11};
            response.set(bhttp::field::content_type, "application/json");
            response.body() = R"({"id":"abc"})";
            response.prepare_payload();
            auto [write_code, written] = co_await bhttp::async_write(socket, response, kTuple);
            if (write_code) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

std::size_t status_kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
    }
    return 0;
}

halvern::mail::email::Email email_with_attachment(std::string bytes) {
    halvern::mail::email::Parts parts;
    parts.id = "bench-1";
    parts.from = halvern::mail::address::Address("news@journal.test");
    parts.to = {halvern::mail::address::Address("ann@journal.test")};
    parts.subject = "The archive";
    parts.text = "Attached.";
    parts.attachments = {halvern::mail::attachment::Attachment::from_bytes(std::move(bytes)).named("archive.bin")};
    return halvern::mail::email::Email(std::move(parts));
}

halvern::task::Task<void> send_loop(benchmark::State* state, halvern::mail::resend::ResendTransport transport,
                                    halvern::mail::email::Email email, double* peak_mib) {
    bool first = true;
    for (auto _ : *state) {
        std::size_t before = 0;
        if (first) {
            std::ofstream("/proc/self/clear_refs") << "5";
            before = status_kib("VmRSS:");
        }
        auto sending = transport.send(email);
        auto sent = co_await std::move(sending);
        if (!sent || sent->provider_message_id != "abc") {
            state->SkipWithError("the send failed");
            break;
        }
        if (first) {
            *peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
            first = false;
        }
    }
}

void BM_ResendSend(benchmark::State& state) {
    Server server;
    auto config = std::make_shared<halvern::config::Config>();
    auto app = std::make_shared<halvern::context::AppState>(halvern::context::AppState::Parts{
        .config = config,
        .services = std::make_shared<halvern::container::services::Services>(
            halvern::container::services::Services::make({}, config, {})),
        .clock = std::make_shared<halvern::clock::Clock>(),
    });
    halvern::mail::resend::ResendTransport transport(halvern::config::mail::ResendSettings{
        "key", fmt::format("http://127.0.0.1:{}", server.port()), std::chrono::seconds(60)});
    double peak_mib = 0;
    {
        halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
        auto loop = send_loop(&state, transport, email_with_attachment(std::string(kBytes, 'a')), &peak_mib);
        runtime.block_on(halvern::context::Context::make(app).scope(std::move(loop)));
    }
    state.counters["peak_rss_growth_mib"] = peak_mib;
}
BENCHMARK(BM_ResendSend)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EncodeBaseline(benchmark::State& state) {
    const std::string bytes(kBytes, 'a');
    for (auto _ : state) {
        std::string encoded(((bytes.size() + 2) / 3) * 4 + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                           reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        boost::json::string text(encoded.data(), static_cast<std::size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_EncodeBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"Resend send of a 25 MiB attachment / EVP_EncodeBlock into a Boost.JSON string",
                        "BM_ResendSend/real_time", "BM_EncodeBaseline/real_time", 2.5}});
}
