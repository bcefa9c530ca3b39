// HTML escaping of a 64 KiB page against copying the same bytes in a plain loop.

#include "ratio_reporter.hpp"

#include <halvern/html/escape.hpp>

#include <string>

namespace {

// The chunk repeats until the text is at least 64 KiB, then is cut to exactly 65,536 bytes. It
// contains the characters the escaper rewrites.
std::string page() {
    const std::string chunk =
        "<p class=\"lead\">Tom &amp; Jerry's notes on the 3 < 4 rule, written in plain prose with "
        "some longer runs of ordinary text between the special characters.</p>\n";
    std::string text;
    while (text.size() < 64 * 1024) text += chunk;
    text.resize(64 * 1024);
    return text;
}

void BM_Escape(benchmark::State& state) {
    const std::string text = page();
    for (auto _ : state) {
        std::string out = halvern::html::escape(text);
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes processed counts input bytes, iterations × 65,536, and not the longer escaped output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Escape);

void BM_CopyLoop(benchmark::State& state) {
    const std::string text = page();
    for (auto _ : state) {
        std::string out;
        // Reserving the input size means the copy loop never reallocates.
        out.reserve(text.size());
        for (char c : text) {
            // DoNotOptimize on each character keeps the compiler from turning the loop into a
            // single bulk copy.
            benchmark::DoNotOptimize(c);
            out += c;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CopyLoop);

}  // namespace

int main(int argc, char** argv) {
    // The reporter compares the escape benchmark against the copy loop, with 1.5 as the figure
    // passed for this pair.
    return bench::run(argc, argv, {{"html::escape 64 KiB vs copy loop", "BM_Escape", "BM_CopyLoop", 1.5}});
}
