// Decoding request bodies into the input tree: a 1,000-field form, a 1 MiB JSON body, and a
// 16 MiB multipart upload streamed to a temporary file, with the process's peak memory growth
// while the upload is read (the body arrives in 64 KiB chunks and is never whole in memory).
// The rates are of wall time: the decoding runs on the runtime's worker, not the calling thread.

#include "ratio_reporter.hpp"

#include <halvern/config/config.hpp>
#include <halvern/http/request.hpp>
#include <halvern/task/runtime.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using halvern::http::request::Request;

Request post(std::string_view type, halvern::http::body::Body body) {
    halvern::http::headers::HeaderMap headers;
    headers.append("content-type", std::string(type));
    return Request("POST", halvern::http::uri::Uri(), std::move(headers), std::move(body));
}

halvern::task::Runtime& runtime() {
    static halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    return runtime;
}

// Settings that let a body of many fields through: the 1 MiB JSON body holds about 80,000.
const std::shared_ptr<const halvern::config::Config>& many_fields() {
    static const auto config = [] {
        auto made = std::make_shared<halvern::config::Config>();
        made->server.max_input_vars = 1'000'000;
        return std::shared_ptr<const halvern::config::Config>(std::move(made));
    }();
    return config;
}

void load(Request& request) {
    if (!runtime().block_on(request.load_body())) std::abort();
}

// A multipart body of one file of `size` bytes, made chunk by chunk as it is read.
class GeneratedUpload final : public halvern::http::body::Stream {
public:
    // A body of `size` bytes in all, headers and boundaries included.
    explicit GeneratedUpload(std::size_t size) : left_(size - kHead.size() - kTail.size()), chunk_(64 << 10, 'u') {}
    halvern::task::Task<halvern::Result<std::string_view>> read() override {
        if (stage_ == 0) {
            stage_ = 1;
            co_return std::string_view(kHead);
        }
        if (left_ > 0) {
            std::size_t size = std::min(left_, chunk_.size());
            left_ -= size;
            co_return std::string_view(chunk_).substr(0, size);
        }
        if (stage_ == 1) {
            stage_ = 2;
            co_return std::string_view(kTail);
        }
        co_return std::string_view();
    }

    static constexpr std::string_view kHead =
        "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nA title\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
    static constexpr std::string_view kTail = "\r\n--b--\r\n";

private:
    std::size_t left_;
    std::string chunk_;
    int stage_ = 0;
};

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

void BM_Multipart16MiB(benchmark::State& state) {
    constexpr std::size_t kSize = std::size_t{16} << 20;
    long before = peak_rss_kib();
    for (auto _ : state) {
        Request request = post("multipart/form-data; boundary=b",
                               halvern::http::body::Body(std::make_unique<GeneratedUpload>(kSize)));
        load(request);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(BM_Multipart16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeForm1000Fields(benchmark::State& state) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += fmt::format("{}field_{}=value+number+{}%21", i == 0 ? "" : "&", i, i);
    for (auto _ : state) {
        Request request = post("application/x-www-form-urlencoded", std::string(body));
        load(request);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeForm1000Fields)->UseRealTime();

void BM_DecodeJson1MiB(benchmark::State& state) {
    std::string body = "{\"items\":[";
    for (int i = 0; body.size() < (1 << 20); ++i) {
        body += fmt::format(R"({}{{"id":{},"title":"post {}","score":{}.25,"tags":["a","b"],"draft":false}})",
                            i == 0 ? "" : ",", i, i, i % 100);
    }
    body += "]}";
    for (auto _ : state) {
        Request request = post("application/json", std::string(body));
        request.extensions().insert(many_fields());
        load(request);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeJson1MiB)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {}); }
