// One page's props (20, one of them a list of 50 posts) served through the `web` group, once as
// an Inertia visit through the group's Inertia middleware and once as a plain JSON answer of a
// route without it, in one application: what the page protocol adds to a request of the group.
// Both go through the kernel as the server hands requests to it, with the session's cookies of
// an earlier answer (the memory session store) and a built front end's manifest.

#include "ratio_reporter.hpp"

#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/kernel.hpp>
#include <halvern/inertia/middleware.hpp>
#include <halvern/inertia/render.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/task/runtime.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace bench_pages {

namespace json = halvern::json;

// The page's data: 19 scalars and texts, and "posts", 50 objects of six members each.
const json::Object& page_data() {
    // Built once by the lambda on the first call; the language runs a static local's initializer a
    // single time, and every later call returns the same object.
    static const json::Object data = [] {
        json::Object object;
        // Indices 0 to 18: the ten even ones give text settings and the nine odd ones give integer
        // counts, so with "posts" the object holds 20 members, the count same_props checks.
        for (int i = 0; i < 19; ++i) {
            if (i % 2 == 0) {
                object.insert_or_assign(fmt::format("setting_{}", i), json::Value(fmt::format("value of setting {}", i)));
            } else {
                // An odd index i stores i times 37, so count_5 is 185.
                object.insert_or_assign(fmt::format("count_{}", i), json::Value(static_cast<std::int64_t>(i * 37)));
            }
        }
        json::Array posts;
        // Fifty posts with ids 1 to 50. Every index divisible by 4 (0, 4, …, 48) is unpublished,
        // 13 posts in all.
        for (int i = 0; i < 50; ++i) {
            json::Object post;
            post.insert_or_assign("id", json::Value(static_cast<std::int64_t>(i + 1)));
            post.insert_or_assign("title", json::Value(fmt::format("Notes on the week, part {}", i)));
            post.insert_or_assign("slug", json::Value(fmt::format("notes-on-the-week-{}", i)));
            post.insert_or_assign("excerpt", json::Value(fmt::format("What happened in week {} & what comes next.", i)));
            post.insert_or_assign("published", json::Value(i % 4 != 0));
            post.insert_or_assign("published_at", json::Value("2026-12-16T10:00:00Z"));
            posts.emplace_back(std::move(post));
        }
        object.insert_or_assign("posts", json::Value(std::move(posts)));
        return object;
    }();
    return data;
}

halvern::task::Task<halvern::inertia::InertiaResponse> inertia_page() {
    halvern::inertia::props::Props props;
    // Each of the 20 members is copied into the props in the object's order, so the Inertia page
    // carries the same values as the plain answer.
    for (const json::Member& member : page_data()) props.insert(member.key, member.value);
    co_return halvern::inertia::render("Posts/Index", std::move(props));
}

// The same object, returned as a plain JSON value with no component, shared props or page wrapper;
// that absence is what makes it the baseline.
halvern::task::Task<json::Value> json_page() { co_return json::Value(page_data()); }

}  // namespace bench_pages

namespace {

using halvern::http::request::Request;
using halvern::http::response::Response;

// The journal's shape without its database: nothing shared but the application's name.
class PageInertia final : public halvern::inertia::InertiaMiddleware {
public:
    // Shared props join every Inertia page of the group. This extra "name" member is why
    // same_props only asks that the plain answer's members appear among the page's props, not that
    // the two objects be equal.
    halvern::task::Task<halvern::Result<halvern::inertia::props::Props>> share(const Request&) const override {
        halvern::inertia::props::Props props;
        props.insert("name", "Halvern");
        co_return props;
    }
    std::optional<std::string> error_component() const override { return "Error"; }
};

struct Site {
    Site() {
        // The process id in the directory name keeps two runs at once from sharing a base path.
        base = std::filesystem::temp_directory_path() / fmt::format("bench-inertia-{}", ::getpid());
        std::filesystem::create_directories(base / "resources/views");
        // A built front end, as in production: the version comes from its manifest.
        std::filesystem::create_directories(base / "public/build");
        // An empty JSON object is enough for the manifest to exist; it lists no build output.
        std::ofstream(base / "public/build/manifest.json") << "{}";
        auto built =
            halvern::foundation::ApplicationBuilder::configure()
                .with_env(halvern::config::env::Env(std::map<std::string, std::string>{
                    {"APP_URL", "http://site.test"},
                    {"APP_KEY", "base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="},
                    {"APP_BASE_PATH", base.string()},
                    {"SESSION_DRIVER", "memory"},
                    {"LOG_LEVEL", "error"}}))
                .with_registration([](halvern::foundation::Components& components, const halvern::config::Config&) {
                    // Both routes sit in the web group, so both pay for the group's other
                    // middleware and its session; only the Inertia middleware separates them.
                    components.routes().web([](halvern::routing::table::RouteGroup& routes) {
                        routes.get("/inertia", HALVERN_HANDLER(bench_pages::inertia_page));
                        // Taking PageInertia off this route leaves the rest of the group in place,
                        // so the ratio isolates the Inertia layer.
                        routes.get("/json", HALVERN_HANDLER(bench_pages::json_page)).without_middleware<PageInertia>();
                    });
                    // The Inertia middleware list is appended to the web group's list, after
                    // whatever the group already holds.
                    components.middleware().web.append_list(halvern::inertia::middleware(PageInertia()));
                })
                .build();
        // A failed build exits at once, since no benchmark can run without the application.
        if (!built) {
            std::fprintf(stderr, "the application did not build: %s\n", built.error().report().c_str());
            std::exit(1);
        }
        app.emplace(std::move(*built));
        // The session's cookies, as a browser sends them back.
        Response first = send("/json");
        // Only each header's name=value part is kept, cut at the first semicolon, and the pairs
        // are joined with "; " as in a Cookie header: "a=1; Path=/" and "b=2; HttpOnly" become
        // "a=1; b=2".
        for (std::string_view line : first.headers().get_all("set-cookie")) {
            if (!cookies.empty()) cookies += "; ";
            cookies += line.substr(0, line.find(';'));
        }
    }
    ~Site() {
        // The application goes first, while the files under its base path still exist; only then
        // is the directory tree removed.
        app.reset();
        std::filesystem::remove_all(base);
    }

    Response send(std::string_view path, bool inertia = false) {
        Request request("GET", *halvern::http::uri::Uri::parse(std::string(path)));
        request.headers().append("host", "site.test");
        // The plain request asks for JSON, while the Inertia visit sends a browser's Accept
        // together with the X-Inertia headers.
        request.headers().append("accept", inertia ? "text/html, application/xhtml+xml" : "application/json");
        if (inertia) {
            request.headers().append("x-inertia", "true");
            request.headers().append("x-inertia-version", "08f44b07b5901a25");
        }
        // Sending back the first answer's cookies makes every timed request a returning visitor's.
        if (!cookies.empty()) request.headers().append("cookie", cookies);
        // The kernel's handling runs as a task and block_on waits for its response, so each timed
        // iteration is one full request.
        return runtime.block_on(halvern::foundation::kernel::handle_request(app->http(), std::move(request)));
    }

    std::filesystem::path base;
    halvern::task::Runtime runtime{halvern::task::RuntimeOptions{.blocking_threads = 2, .on_calling_thread = true}};
    std::optional<halvern::foundation::Application> app;
    std::string cookies;
};

Site& site() {
    // Built once on first use and shared by same_props and both benchmarks, so setup and the first
    // cookies stay out of the timings.
    static Site* shared = new Site();
    return *shared;
}

void BM_InertiaVisit(benchmark::State& state) {
    for (auto _ : state) {
        Response answer = site().send("/inertia", true);
        // DoNotOptimize on the body keeps the building of the response from being optimized away.
        benchmark::DoNotOptimize(answer.body().data());
    }
}
BENCHMARK(BM_InertiaVisit);

void BM_PlainJson(benchmark::State& state) {
    for (auto _ : state) {
        Response answer = site().send("/json");
        benchmark::DoNotOptimize(answer.body().data());
    }
}
BENCHMARK(BM_PlainJson);

// Both answers must be pages of the same props, or the ratio means nothing.
bool same_props() {
    Response visit = site().send("/inertia", true);
    Response plain = site().send("/json");
    // A status other than 200 prints both bodies, so whatever answered instead can be read.
    if (visit.status() != 200 || plain.status() != 200) {
        std::fprintf(stderr, "statuses %d and %d, not 200\n%s\n%s\n", visit.status(), plain.status(),
                     visit.body().c_str(), plain.body().c_str());
        return false;
    }
    auto page = halvern::json::parse(visit.body());
    auto values = halvern::json::parse(plain.body());
    // Either body failing to parse as an object fails the check without printing.
    if (!page || !values || !page->is_object() || !values->is_object()) return false;
    const halvern::json::Value* props = page->as_object().find("props");
    if (props == nullptr || !props->is_object()) return false;
    // Every plain member must appear in the page's props with an equal value. The props may hold
    // more, such as the shared name, so the test runs one way only.
    for (const halvern::json::Member& member : values->as_object()) {
        const halvern::json::Value* found = props->as_object().find(member.key);
        if (found == nullptr || *found != member.value) {
            std::fprintf(stderr, "the Inertia page lacks the prop %s\n", member.key.c_str());
            return false;
        }
    }
    // With all members found, the count pins the plain answer to page_data's 20, so an empty plain
    // object can't pass vacuously.
    return values->as_object().size() == 20;
}

}  // namespace

int main(int argc, char** argv) {
    // The check runs before any timing, so a mismatch never yields a ratio.
    if (!same_props()) {
        std::fprintf(stderr, "the Inertia visit and the plain answer differ\n");
        return 1;
    }
    // Both benchmark names go to the reporter under one label, the visit first and the plain
    // answer second.
    return bench::run(argc, argv, {{"inertia visit / plain json, per request", "BM_InertiaVisit", "BM_PlainJson", 1.3}});
}
