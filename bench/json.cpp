// JSON reading and compact writing of a 1 MB document of mixed records, against Boost.JSON's own
// parse and serialize of the same text.

#include "ratio_reporter.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Records of every kind of value: short and escaped strings, small and 21-digit integers,
// fractions, booleans, nulls, nested arrays and objects; one record per line.
std::string mixed_document() {
    // Whole records are appended until the text reaches 1 MiB (1,048,576 bytes), so the document
    // ends a little past that size, on a record boundary.
    std::string text = "[\n";
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        // A comma goes only before the second and later records, which keeps the array valid JSON.
        if (i != 0) text += ",\n";
        // {0} is the record index and {1} alternates true and false; {2} is i % 100, so i = 7
        // gives a score of 7.5; {3} adds a last digit to the balance, so i = 13 gives
        // -12345678901234567893, and the ratio 0.13e-3.
        fmt::format_to(std::back_inserter(text),
                       R"({{"id":{0},"name":"user {0}","email":"user{0}@example.com","active":{1},)"
                       R"("score":{2}.5,"tags":["alpha","beta","gamma"],)"
                       R"("bio":"Line one\nLine \"two\" caf\u00e9 {0}","balance":-1234567890123456789{3},)"
                       R"("meta":{{"created":"2024-01-01T00:00:00Z","visits":[1,22,333,{0}],)"
                       R"("ratio":0.{0}e-3,"note":null,"nested":{{"deep":[{{"x":1}},{{"y":[true,false]}}]}}}}}})",
                       i, i % 2 == 0 ? "true" : "false", i % 100, i % 10);
    }
    text += "\n]";
    return text;
}

const std::string& document() {
    // The function-local static is built on the first call only; every later call, from any
    // benchmark, returns the same text.
    static const std::string text = mixed_document();
    return text;
}

void BM_ParseOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto value = halvern::json::parse(document());
        // A failed parse stops the run, so a parser that gives up early can't show up as a fast
        // one.
        if (!value) std::abort();
        // Keeping the result stops the compiler from dropping the parse as unused.
        benchmark::DoNotOptimize(value);
    }
    // Throughput is counted in input bytes, iterations times document size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseOurs);

void BM_ParseBoost(benchmark::State& state) {
    for (auto _ : state) {
        auto value = boost::json::parse(document());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseBoost);

void BM_WriteOurs(benchmark::State& state) {
    // Only the write is timed; the value is parsed once before the loop, and the dereference
    // expects that parse to succeed.
    const halvern::json::Value value = *halvern::json::parse(document());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = halvern::json::write(value);
        // The output is compact, so its size can differ from the input's, which has a newline
        // between records; throughput is counted in output bytes.
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteOurs);

void BM_WriteBoost(benchmark::State& state) {
    const boost::json::value value = boost::json::parse(document());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = boost::json::serialize(value);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteBoost);

}  // namespace

int main(int argc, char** argv) {
    // Each entry pairs this library's benchmark with Boost's for the same operation, under a
    // label.
    return bench::run(argc, argv, {{"json parse", "BM_ParseOurs", "BM_ParseBoost", 1.5},
                                   {"json write", "BM_WriteOurs", "BM_WriteBoost", 1.5}});
}
