// The load generator of bench/journal_login.sh: wrk can't choose a connection's source address, and
// a server that throttles by client address would refuse most of a run from one. CONNECTIONS
// threads each send the same POST, one request per connection, every connection from the next
// address of 127.0.0.0/8 (Linux takes any of them as a local source), without cookies. Answers
// are counted by status and location; the rate counts those that end inside a window of SECONDS
// after WARMUP_SECONDS of load, so the run's ramp-up and its in-flight tail are left out.
// Usage: login_load PORT CONNECTIONS SECONDS WARMUP_SECONDS PATH BODY LOCATION [HEADER...]
// Prints the count of each answer ("302 LOCATION N"), the sources used and "rate N" (requests/s);
// exits 1 when an answer isn't a 302 to LOCATION (a form sent back with errors is a 302 too) or a
// request fails.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kFailed = "failed";  // counted for a request that got no answer

// The next source address of 127.0.0.0/8 that names a host: 127.0.0.1 up to 127.255.255.254.
asio::ip::address_v4 source_address(std::uint64_t index) {
    constexpr std::uint32_t kHosts = (1u << 24) - 2;
    return asio::ip::address_v4((127u << 24) + 1 + static_cast<std::uint32_t>(index % kHosts));
}

// The value of the header `name` (lower case, with its colon) in `head`, or "".
std::string header_value(const std::string& head, std::string_view name) {
    for (std::size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
         line = head.find("\r\n", line + 2)) {
        std::string found = head.substr(line + 2, name.size());
        for (char& c : found) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (found != name) continue;
        std::size_t begin = line + 2 + name.size();
        while (begin < head.size() && head[begin] == ' ') ++begin;
        return head.substr(begin, head.find("\r\n", begin) - begin);
    }
    return "";
}

// Sends `request` from `source` to 127.0.0.1:`port` and returns the answer's status and location
// (the body is read to its end, as its content-length gives it).
std::string exchange(asio::io_context& context, asio::ip::address_v4 source, unsigned short port,
                     const std::string& request) {
    tcp::socket socket(context);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(source, 0));
    socket.set_option(tcp::no_delay(true));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    asio::streambuf buffer;
    const std::size_t head_bytes = asio::read_until(socket, buffer, "\r\n\r\n");
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_bytes);
    buffer.consume(head_bytes);
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return std::string(kFailed);
    const std::size_t length = std::strtoull(header_value(head, "content-length:").c_str(), nullptr, 10);
    if (length > buffer.size()) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()));
    return head.substr(9, 3) + " " + header_value(head, "location:");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS WARMUP_SECONDS PATH BODY LOCATION [HEADER...]\n",
                     argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int connections = std::atoi(argv[2]);
    const std::chrono::duration<double> seconds(std::atof(argv[3]));
    const std::chrono::duration<double> warmup(std::atof(argv[4]));
    const std::string body = argv[6];
    const std::string expected = std::string("302 ") + argv[7];
    std::string request = std::string("POST ") + argv[5] + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nconnection: close\r\ncontent-type: application/x-www-form-urlencoded\r\n";
    for (int i = 8; i < argc; ++i) request.append(argv[i]).append("\r\n");
    request += "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    const Clock::time_point start = Clock::now();
    const auto from = start + std::chrono::duration_cast<Clock::duration>(warmup);
    const auto until = from + std::chrono::duration_cast<Clock::duration>(seconds);
    std::atomic<std::uint64_t> next_source{0};
    std::atomic<std::uint64_t> in_window{0};
    std::mutex counts_mutex;
    std::map<std::string, std::uint64_t> counts;
    std::string first_failure;

    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            asio::io_context context;
            std::map<std::string, std::uint64_t> mine;
            std::string failure;
            while (Clock::now() < until) {
                std::string answer(kFailed);
                try {
                    answer = exchange(context, source_address(next_source++), port, request);
                } catch (const std::exception& error) {
                    if (failure.empty()) failure = error.what();
                }
                ++mine[answer];
                const Clock::time_point done = Clock::now();
                if (done >= from && done < until) ++in_window;
            }
            std::lock_guard lock(counts_mutex);
            for (const auto& [status, count] : mine) counts[status] += count;
            if (first_failure.empty()) first_failure = failure;
        });
    }
    for (std::thread& thread : threads) thread.join();

    bool all_expected = true;
    for (const auto& [answer, count] : counts) {
        std::printf("%s %llu\n", answer.c_str(), static_cast<unsigned long long>(count));
        all_expected = all_expected && answer == expected;
    }
    if (!first_failure.empty()) std::fprintf(stderr, "login_load: a request failed: %s\n", first_failure.c_str());
    std::printf("sources %llu\n", static_cast<unsigned long long>(next_source.load()));
    std::printf("rate %.2f\n", static_cast<double>(in_window.load()) / seconds.count());
    return all_expected && !counts.empty() ? 0 : 1;
}
