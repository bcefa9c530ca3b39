// Route matching: 200 routes over two domains (literal, parameter and wildcard patterns mixed),
// each request first trying the domain router (its host pattern, then its paths) and then the
// generic one, as dispatch does; beside it a std::unordered_map lookup of the same literal
// paths, the floor any matcher stands on. The target is a median of at most 1 µs per match.

#include "ratio_reporter.hpp"

#include <halvern/routing/matcher.hpp>
#include <halvern/routing/pattern.hpp>

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace routing = halvern::routing;

struct Fixture {
    routing::matcher::Matcher generic;
    routing::matcher::Matcher domain_paths;
    routing::pattern::Domain domain = *routing::pattern::parse_domain("{account}.journal.test");
    std::vector<std::pair<std::string, std::string>> requests;  // (host, path)
    std::unordered_map<std::string, std::size_t> literal;
    std::vector<std::string> literal_paths;

    Fixture() {
        std::size_t value = 0;
        // 150 generic routes: 60 literal, 60 with parameters, 30 behind wildcards.
        for (int i = 0; i < 60; ++i) {
            std::string path = fmt::format("/section{}/page{}", i % 12, i);
            (void)generic.insert(path, value++);
            literal.emplace(path, value);
            literal_paths.push_back(path);
            requests.emplace_back("journal.test", path);
        }
        for (int i = 0; i < 60; ++i) {
            (void)generic.insert(fmt::format("/items{}/{{id}}/part{}/{{slug}}", i % 15, i), value++);
            requests.emplace_back("journal.test", fmt::format("/items{}/{}/part{}/some-slug", i % 15, 1000 + i, i));
        }
        for (int i = 0; i < 30; ++i) {
            (void)generic.insert(fmt::format("/files{}/{{*path}}", i), value++);
            requests.emplace_back("journal.test", fmt::format("/files{}/a/b/c{}.txt", i, i));
        }
        // 50 routes of the domain router.
        for (int i = 0; i < 25; ++i) {
            std::string path = fmt::format("/account/settings{}", i);
            (void)domain_paths.insert(path, value++);
            requests.emplace_back("acme.journal.test", path);
        }
        for (int i = 0; i < 25; ++i) {
            (void)domain_paths.insert(fmt::format("/projects{}/{{project}}", i), value++);
            requests.emplace_back("acme.journal.test", fmt::format("/projects{}/p{}", i, i));
        }
    }

    std::size_t route(const std::string& host, const std::string& path) const {
        if (auto captures = routing::pattern::match_domain(domain, host)) {
            if (auto found = domain_paths.match(path)) return found->value + captures->size();
        }
        auto found = generic.match(path);
        return found ? found->value + found->captures.size() : 0;
    }
};

void BM_RouteMatch(benchmark::State& state) {
    static const Fixture fixture;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& [host, path] = fixture.requests[next];
        benchmark::DoNotOptimize(fixture.route(host, path));
        next = next + 1 == fixture.requests.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_RouteMatch)->Repetitions(5);

void BM_UnorderedMapLookup(benchmark::State& state) {
    static const Fixture fixture;
    std::size_t next = 0;
    for (auto _ : state) {
        auto found = fixture.literal.find(fixture.literal_paths[next]);
        benchmark::DoNotOptimize(found);
        next = next + 1 == fixture.literal_paths.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_UnorderedMapLookup)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    // The matcher's own target is absolute (at most 1 µs a match); the ratio shows how far it
    // stands above a hash lookup of literal paths.
    return bench::run(argc, argv, {{"route match vs unordered_map lookup", "BM_RouteMatch/repeats:5", "BM_UnorderedMapLookup/repeats:5", 20.0}});
}
