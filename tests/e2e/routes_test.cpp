/*
 * Starts the routes fixture and the journal, both as one-shot commands and as HTTP servers. Route
 * tables that conflict must make `list` exit with 1 and describe the conflict. A running `Server`
 * is found through `port_of`, sent raw requests with `send`, and its replies are split with
 * `body_of`. The `route:list` checks compare the full text and JSON output under several filters.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using namespace e2e;

TEST(JournalRoutes, TwoRoutesForOneMethodAndPathStopTheBuild) {
    Workdir dir;
    // The `twice` fixture registers `GET /posts` for two handlers; the message must name both.
    Outcome twice = run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=twice");
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_NE(twice.output.find("the application's routes are invalid:\n  - `GET /posts` is registered twice: by "
                                "routes_fixture::index and by routes_fixture::other"),
              std::string::npos)
        << twice.output;
    // The `health` fixture registers `GET /up`, a path the health check already answers. The
    // `health-post` variant must be accepted.
    Outcome health = run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=health");
    EXPECT_EQ(health.exit_code, 1);
    EXPECT_NE(health.output.find("the application's routes are invalid:\n  - `GET /up` can't be reached, since the "
                                 "health check answers `/up`: give one of them another path"),
              std::string::npos)
        << health.output;
    EXPECT_EQ(run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "list", "ROUTES_FIXTURE=health-post").exit_code, 0);
}

TEST(JournalRoutes, AnswersMethodsThePathDoesNotHaveAndParametersThatDoNotParse) {
    Workdir dir;
    // The server is started with `kAppKey` as its only environment entry.
    Server server(dir.path, {kAppKey}, ROUTES_FIXTURE_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    // `/posts` has only GET and HEAD routes, so a POST gets 405 with an `allow` header listing
    // them, and OPTIONS gets 200 with the same header.
    std::string refused = send(port, "POST", "/posts");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << refused;
    EXPECT_NE(refused.find("\r\nallow: GET, HEAD\r\n"), std::string::npos) << refused;
    std::string options = send(port, "OPTIONS", "/posts");
    EXPECT_TRUE(options.starts_with("HTTP/1.1 200 OK\r\n")) << options;
    EXPECT_NE(options.find("\r\nallow: GET, HEAD\r\n"), std::string::npos) << options;
    std::string head = send(port, "HEAD", "/posts");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    // HEAD answers 200 with the headers but an empty body.
    EXPECT_EQ(body_of(head), "");
    // A leading plus sign parses to the same ID.
    EXPECT_EQ(body_of(send(port, "GET", "/posts/+42")), body_of(send(port, "GET", "/posts/42")));
    EXPECT_EQ(body_of(send(port, "GET", "/posts/42")), "post 42");
    // Text, and a number too long for the parameter, both get 404 rather than a server error.
    EXPECT_TRUE(send(port, "GET", "/posts/abc").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(send(port, "GET", "/posts/99999999999999999999").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRoutes, TheApiAnswersItsVersionAnd404Elsewhere) {
    Workdir dir;
    Server server(dir.path, {}, JOURNAL_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    std::string version = send(port, "GET", "/api/version");
    EXPECT_TRUE(version.starts_with("HTTP/1.1 200 OK\r\n")) << version;
    EXPECT_EQ(body_of(version), R"({"halvern":"0.1.4"})");
    EXPECT_TRUE(send(port, "GET", "/api/nowhere").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(send(port, "POST", "/nowhere").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRoutes, FilesOfThePublicDirectoryAnswerPathsNoRouteHas) {
    Workdir dir;
    fs::create_directories(dir.path / "public" / "docs");
    // Writes `public/robots.txt`, which no route covers, so only the public directory can answer
    // it.
    std::FILE* file = std::fopen((dir.path / "public" / "robots.txt").c_str(), "w");
    std::fputs("User-agent: *\n", file);
    std::fclose(file);
    Server server(dir.path, {}, JOURNAL_EXECUTABLE);
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    std::string robots = send(port, "GET", "/robots.txt");
    EXPECT_TRUE(robots.starts_with("HTTP/1.1 200 OK\r\n")) << robots;
    EXPECT_NE(robots.find("content-type: text/plain"), std::string::npos) << robots;
    EXPECT_EQ(body_of(robots), "User-agent: *\n");
    // A path that climbs out of the public directory gets 404, and so does a POST to a file that
    // exists.
    EXPECT_TRUE(send(port, "GET", "/../etc/passwd").starts_with("HTTP/1.1 404 ")) ;
    EXPECT_TRUE(send(port, "POST", "/robots.txt").starts_with("HTTP/1.1 404 "));
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalRouteList, PrintsTheTableThroughAPipeWithoutEscapes) {
    Workdir dir;
    // The columns are padded with spaces, and there are no terminal escape codes because the
    // output goes to a pipe.
    Outcome listed = run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list");
    EXPECT_EQ(listed.exit_code, 0);
    // The framework adds the workflows' resume endpoint to every application's routes.
    EXPECT_EQ(listed.output,
              "Method         URI                Handler                \n"
              "GET|POST|HEAD  /_workflow/resume  halvern::url::accept   \n"
              "GET|HEAD       /posts             routes_fixture::index  \n"
              "GET|HEAD       /posts/{id}        routes_fixture::show   \n");
    // The filters combine; `--method get` is given in lower case and still matches GET.
    Outcome filtered = run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list --path '{id}' --method get --handler show");
    EXPECT_EQ(filtered.output,
              "Method    URI          Handler               \n"
              "GET|HEAD  /posts/{id}  routes_fixture::show  \n");
    EXPECT_EQ(run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list --method post --path posts").output,
              "No routes found.\n");
    // With `--json`, an empty match prints an empty array instead of the "No routes found." line.
    EXPECT_EQ(run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list --method post --path posts --json").output, "[]\n");
    EXPECT_EQ(run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list --method post --json").output,
              "[{\"methods\":[\"GET\",\"POST\",\"HEAD\"],\"uri\":\"/_workflow/resume\",\"domain\":null,"
              "\"handler\":\"halvern::workflow::url::accept\",\"middleware\":[]}]\n");
    EXPECT_EQ(run(dir.path, ROUTES_FIXTURE_EXECUTABLE, "route:list -q").output, "");
}

TEST(JournalRouteList, PrintsJsonAndMiddlewareLines) {
    Workdir dir;
    // `--path fallback` matches both catch-all routes. The middleware is listed by its full names
    // in JSON.
    Outcome json = run(dir.path, JOURNAL_EXECUTABLE, "route:list --json --path fallback");
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.output,
              R"([{"methods":["ANY"],"uri":"/{fallback}","domain":null,"handler":"app::routes::web::routes::{{closure}}",)"
              R"("middleware":["app::http::middleware::HandleInertiaRequests","app::http::middleware::example_middleware"]},)"
              R"({"methods":["ANY"],"uri":"/api/{fallback}",)"
              R"("domain":null,"handler":"app::routes::api::routes::{{closure}}","middleware":[]}])"
              "\n");
    std::string verbose = run(dir.path, JOURNAL_EXECUTABLE, "route:list -v --path '/{fallback}'").output;
    EXPECT_TRUE(verbose.starts_with("Method  URI              Handler                  \nANY     /{fallback}      Closure"))
        << verbose;
    // With `-v`, each middleware gets its own line under the handler, marked with U+21C2 and given
    // by its short name.
    EXPECT_NE(verbose.find("\u21c2 HandleInertiaRequests  \n                         \u21c2 example_middleware"), std::string::npos)
        << verbose;
    // `--middleware` must give exactly the same output as `-v`.
    EXPECT_EQ(run(dir.path, JOURNAL_EXECUTABLE, "route:list --middleware --path '/{fallback}'").output, verbose);
}

}  // namespace
